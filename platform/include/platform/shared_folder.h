// Folders that several users write into, above all the cache folder /Library/Caches/ZUV
// that every user's print jobs share. Every file a program touches there is reached
// through the folder's own descriptor, never through a symbolic link: a name that a job
// or another user supplies can neither leave the folder nor make the program write
// through a link that someone planted in it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tavro::shared_folder {

// Creates the folder (mapped path) with its missing parents when it does not exist. A
// folder created here gets mode 01777: every user's jobs write into it, and the sticky
// bit keeps them from removing or replacing each other's files. An existing folder is
// left as it is. False when the path cannot be made a folder.
bool EnsureSharedFolder(const std::string& mappedPath);

// A single path component that names a file in a folder: not empty, no "/", not "." or "..".
bool IsPlainFileName(const std::string& name);

class SharedFolder {
 public:
  explicit SharedFolder(const std::string& mappedPath);
  ~SharedFolder();
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;

  // False when the folder is missing or is itself a symbolic link.
  bool valid() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Gives the file `name` the content, creating it or replacing what was there: the text
  // goes into a new file made with O_EXCL under a temporary name, which is then renamed.
  bool ReplaceFile(const std::string& name, const std::string& content, mode_t mode = 0777);
  // Removes the file (a link is removed itself, never what it points to).
  bool RemoveFile(const std::string& name);
  // The first line of the file without its line end, at most maxBytes bytes. False when
  // the file cannot be opened or is a link.
  bool ReadFirstLine(const std::string& name, size_t maxBytes, std::string* line) const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace tavro::shared_folder
