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
  // Opens the folder without following a link. It is usable only when it is owned by root
  // or by this process's user and, when others may write into it, carries the sticky bit
  // (else any user could swap the files of another).
  explicit SharedFolder(const std::string& mappedPath);
  ~SharedFolder();
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;

  // False when the folder is missing, is itself a symbolic link, or fails the checks above.
  bool valid() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Gives the file `name` the content, creating it or replacing what was there: the text
  // goes into a new file made with O_EXCL under a temporary name, which is then renamed.
  bool ReplaceFile(const std::string& name, const std::string& content, mode_t mode = 0777);
  // Removes the file (a link is removed itself, never what it points to).
  bool RemoveFile(const std::string& name);
  // Removes the file only when it is a regular file with a single link, owned by `owner`
  // or by root: a job may delete its own transfer file, never another user's file or a
  // link planted under the name it gave.
  bool RemoveOwnedFile(const std::string& name, uid_t owner);
  // The first line of the file without its line end, at most maxBytes bytes. False when
  // the file cannot be opened, is a link, or is not a regular file (a FIFO would block).
  bool ReadFirstLine(const std::string& name, size_t maxBytes, std::string* line) const;
  // The whole file, when it is a regular file of at most maxBytes bytes. False otherwise,
  // with `content` empty.
  bool ReadWholeFile(const std::string& name, size_t maxBytes, std::string* content) const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace tavro::shared_folder
