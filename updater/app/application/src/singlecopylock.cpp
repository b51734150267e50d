// A process id written in a file says nothing once its process is gone: after a crash and a
// reboot the id may belong to any process of the user. The kernel's lock on the file, which
// ends with its holder, is what decides here; the id in the file is for people.
#include "application/singlecopylock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavro::application {

namespace {

// A holder that ends removes the file while a newcomer may have it open: the newcomer's
// lock is then on a file no longer at the path, and it tries again. Two rounds suffice for
// one such exit; a few more cover starts that come one after the other.
constexpr int kTries = 8;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

SingleCopyLock::~SingleCopyLock() {
  if (fd_ < 0) return;
  // Removed while still held, and only when the path still names this file: a newcomer
  // that opened it meanwhile finds it gone once it has the lock, and makes its own.
  struct stat atPath {};
  if (::lstat(path_.c_str(), &atPath) == 0 && atPath.st_dev == device_ && atPath.st_ino == inode_)
    ::unlink(path_.c_str());
  ::close(fd_);
}

SingleCopyLock::Outcome SingleCopyLock::Acquire(const std::string& path) {
  if (fd_ >= 0) return Outcome::kHeld;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Close-on-exec: a tool the updater starts must not keep the lock after it has ended.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return Outcome::kUnavailable;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      ::close(fd);
      return Outcome::kUnavailable;
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const bool elsewhere = errno == EWOULDBLOCK;
      ::close(fd);
      return elsewhere ? Outcome::kHeldElsewhere : Outcome::kUnavailable;
    }
    struct stat atPath {};
    if (::lstat(path.c_str(), &atPath) != 0 || !SameFile(atPath, opened)) {
      ::close(fd);  // its holder removed it on the way out
      continue;
    }
    const std::string id = std::to_string(::getpid());
    if (::ftruncate(fd, 0) == 0) {
      (void)!::pwrite(fd, id.data(), id.size(), 0);
    }
    ::fchmod(fd, 0600);
    path_ = path;
    fd_ = fd;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    return Outcome::kHeld;
  }
  return Outcome::kUnavailable;
}

}  // namespace tavro::application
