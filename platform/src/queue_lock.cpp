// The installers' queue lock: an exclusive flock on a 0600 file in the run folder, opened by
// its owner (root on a machine) directly and by an administrator through the rights keeper.
#include "platform/queue_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/lock_opener.h"
#include "platform/paths.h"
#include "platform/privilege.h"

namespace tavro::queue_lock {

namespace {

// Locks `fd`, waiting at most `bound` for another holder.
bool LockWithin(int fd, std::chrono::milliseconds bound, const std::function<void()>& waiting,
                std::string* why, bool* busy) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *why = std::strerror(errno);
      return false;
    }
    if (!told) {
      if (waiting) waiting();
      told = true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *busy = true;
      *why = HeldTooLong(bound);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

Lock::Lock(Lock&& other) noexcept : fd_(other.fd_), why_(std::move(other.why_)) { other.fd_ = -1; }

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    why_ = std::move(other.why_);
    other.fd_ = -1;
  }
  return *this;
}

std::string HeldTooLong(std::chrono::milliseconds bound) {
  return "another installer held it for " + std::to_string(bound.count()) + " ms";
}

int OpenAndLock(const std::string& systemRoot, std::chrono::milliseconds bound,
                const std::function<void()>& waiting, std::string* why, bool* busy) {
  *busy = false;
  const std::string root = systemRoot.empty() ? "/" : systemRoot;
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat rootStat {};
  if (dir < 0 || ::fstat(dir, &rootStat) != 0) {
    *why = "the system root is no folder";
    if (dir >= 0) ::close(dir);
    return -1;
  }
  const uid_t owner = rootStat.st_uid;
  const uid_t me = ::geteuid();
  if (me != 0 && me != owner) {
    ::close(dir);
    *why = "it is user " + std::to_string(owner) + "'s and this is user " + std::to_string(me);
    return -1;
  }
  // Its folders are the system root owner's, made and judged one by one from the root down,
  // never through a link another user could have put there; the run folder may be reached
  // through root's own link (/var/run is one on Linux). The lock file is the owner's alone.
  lock_opener::Rules rules;
  rules.owner = owner;
  rules.ownerOnly = true;
  rules.followRootsLinks = true;
  const std::string macPath = paths::QueueLockFilePath().substr(paths::SystemRoot().size());
  int fd = lock_opener::OpenBeneath(dir, lock_opener::PathNames(macPath), rules, why);
  ::close(dir);
  if (fd >= 0 && !LockWithin(fd, bound, waiting, why, busy)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

Lock Take(std::chrono::milliseconds bound, const std::function<void()>& waiting) {
  Lock lock;
  const std::string root = paths::SystemRoot();
  struct stat st {};
  bool busy = false;
  // Root and the system root's owner open it themselves; another user asks for rights.
  const uid_t me = ::geteuid();
  if (me == 0 || (::stat(root.empty() ? "/" : root.c_str(), &st) == 0 && st.st_uid == me)) {
    lock.fd_ = OpenAndLock(root, bound, waiting, &lock.why_, &busy);
  } else {
    lock.fd_ = privilege::OpenQueueLock(root, bound, waiting, &lock.why_, &busy);
  }
  return lock;
}

}  // namespace tavro::queue_lock
