// The updater's single-copy lock: a lock file in the user's home that the kernel holds for
// the copy that runs, and drops with it however it ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavro::application {

class SingleCopyLock {
 public:
  // What taking the lock found.
  enum class Outcome {
    kHeld,           // this process holds the lock now
    kHeldElsewhere,  // a running process holds it
    kUnavailable,    // no lock could be made (an unwritable folder, a link or a folder at
                     // the lock's place, a file of another user)
  };

  SingleCopyLock() = default;
  // Removes the lock file (when it is still this lock's) and releases the lock.
  ~SingleCopyLock();
  SingleCopyLock(const SingleCopyLock&) = delete;
  SingleCopyLock& operator=(const SingleCopyLock&) = delete;

  // Takes an exclusive lock (flock) on the file at `path`, created with mode 0600 when
  // missing, without following a link and without waiting. A lock file that a process left
  // behind is taken over whatever process id it names: only a process that holds the lock
  // stops another. Once held, the file names this process's id in decimal.
  Outcome Acquire(const std::string& path);

  bool held() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace tavro::application
