// Folders that several users write into, above all the shared cache folder
// (paths::CacheFolderDirectory()) that every user's print jobs share. Every file a
// program touches there is reached through the folder's own descriptor, never through a
// symbolic link: a name that a job or another user supplies can neither leave the folder
// nor make the program write through a link that someone planted in it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tavro::shared_folder {

// Creates the folder (mapped path) with its missing parents when it does not exist. A
// folder created here gets mode 01777: every user's jobs write into it, and the sticky
// bit keeps them from removing or replacing each other's files. An existing folder is
// left as it is. Each folder is made and opened from the one above it, never through a
// link (but root's own in a folder of root's that no one else may change, as /var/run):
// nothing is made in a folder that a planted link names. False when the path cannot be
// made a folder that way.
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
  // goes into a new file made with O_EXCL under a temporary name, flushed to disk, then
  // renamed, and the folder flushed: after a power cut the old file or the new one stands.
  bool ReplaceFile(const std::string& name, const std::string& content, mode_t mode = 0777);
  // Removes the file (a link is removed itself, never what it points to).
  bool RemoveFile(const std::string& name);
  // Removes the file only when it is a regular file with a single link, owned by `owner`
  // or by root: a job may delete its own transfer file, never another user's file or a
  // link planted under the name it gave.
  bool RemoveOwnedFile(const std::string& name, uid_t owner);
  // The first line of the file without its line end, at most maxBytes bytes. False when
  // the file cannot be opened, is a link, is not a regular file (a FIFO would block) or
  // has more than one link (a hard link planted under the name would let a job read a
  // file from elsewhere).
  bool ReadFirstLine(const std::string& name, size_t maxBytes, std::string* line) const;
  // The whole file, when it is a regular file with a single link of at most maxBytes
  // bytes. False otherwise (errno EFBIG when it is or grows larger than maxBytes while
  // being read), with `content` empty; nothing larger than maxBytes is ever held.
  bool ReadWholeFile(const std::string& name, size_t maxBytes, std::string* content) const;

  // How OpenForRewrite treats a name that does not exist yet.
  enum class IfMissing { kFail, kCreate };
  // A descriptor (blocking, close-on-exec, owned by the caller) for writing the file
  // `name` from its start, for output that is streamed rather than held in memory. An
  // existing file is used only when it is a regular file with a single link, and is then
  // emptied; with IfMissing::kCreate a missing name is made with O_CREAT|O_EXCL (mode
  // 0600 before the umask; the caller sets the final mode through the descriptor).
  // Returns -1 with errno set when the folder is not usable, the name is not plain, the
  // name is missing with IfMissing::kFail (ENOENT), is a symbolic link (ELOOP), is not a
  // regular file (EINVAL; ENXIO for a FIFO that nobody reads, EISDIR for a folder), or has
  // more than one link (EMLINK).
  //
  // Safety: the name is opened through the folder's descriptor with O_NOFOLLOW, and a FIFO
  // is opened with O_NONBLOCK so that it can be refused instead of waited on. The checks
  // are made on the opened file itself (fstat), so a name swapped after the check cannot
  // redirect the writes: a planted hard link is the only way a name in the folder can
  // reach a file elsewhere, and it shows as a second link. A link someone makes to the
  // file after it was opened reaches this file, never the other way round.
  int OpenForRewrite(const std::string& name, IfMissing ifMissing) const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace tavro::shared_folder
