// The driver guard: an exclusive flock on a lock file that only the system root's owner can
// open, taken directly by that owner and through the rights keeper by an administrator.
#include "platform/driver_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/lock_opener.h"
#include "platform/paths.h"
#include "platform/privilege.h"

namespace tavro::driver_guard {

namespace {

// The guard held by this process, which tools run with rights inherit; one at most.
std::mutex& HeldMutex() {
  static std::mutex m;
  return m;
}
int g_held = -1;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The owner of the system root, or false when it is no folder.
bool RootOwner(const std::string& systemRoot, uid_t* owner) {
  struct stat st {};
  if (::stat(systemRoot.empty() ? "/" : systemRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  *owner = st.st_uid;
  return true;
}

}  // namespace

Guard::~Guard() { Release(); }

Guard::Guard(Guard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Guard::Release() {
  if (fd_ < 0) return;
  std::lock_guard<std::mutex> lock(HeldMutex());
  if (g_held == fd_) g_held = -1;
  CloseFd(fd_);  // this process's hold ends with its descriptor; a tool's copy lives on
}

int OpenAndLock(const std::string& systemRoot, std::string* why, bool* busy) {
  *busy = false;
  const std::string rootPath = systemRoot.empty() ? "/" : systemRoot;
  int dir = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (dir < 0 || ::fstat(dir, &st) != 0) {
    *why = "cannot open the system root " + rootPath;
    CloseFd(dir);
    return -1;
  }
  const uid_t owner = st.st_uid;
  if (::geteuid() != 0 && ::geteuid() != owner) {
    *why = "only root or the owner of " + rootPath + " may open the lock file";
    CloseFd(dir);
    return -1;
  }
  // No link is followed on the way: the guard's folders are the system root's own.
  lock_opener::Rules rules;
  rules.owner = owner;
  const std::string macPath = paths::DriverGuardFilePath().substr(paths::SystemRoot().size());
  int fd = lock_opener::OpenBeneath(dir, lock_opener::PathNames(macPath), rules, why);
  CloseFd(dir);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *busy = errno == EWOULDBLOCK;
    *why =
        *busy ? "another program holds it" : std::string("cannot lock it: ") + std::strerror(errno);
    CloseFd(fd);
    return -1;
  }
  return fd;
}

Guard TryTake(bool* busyOut, std::string* whyOut) {
  Guard guard;
  const std::string root = paths::SystemRoot();
  std::string why;
  bool busy = false;
  uid_t owner = 0;
  int fd = -1;
  if (!RootOwner(root, &owner)) {
    why = "the system root is no folder";
  } else if (::geteuid() == 0 || ::geteuid() == owner) {
    fd = OpenAndLock(root, &why, &busy);
  } else {
    fd = privilege::OpenDriverGuard(root, &why, &busy);
  }
  if (fd < 0) {
    // Held by another: the caller says so in its own words.
    if (!busy) std::fprintf(stderr, "The driver guard cannot be taken: %s.\n", why.c_str());
    if (busyOut != nullptr) *busyOut = busy;
    if (whyOut != nullptr) *whyOut = why;
    return guard;
  }
  std::lock_guard<std::mutex> lock(HeldMutex());
  guard.fd_ = fd;
  g_held = fd;
  return guard;
}

bool OpensItself() {
  uid_t owner = 0;
  return RootOwner(paths::SystemRoot(), &owner) && (::geteuid() == 0 || ::geteuid() == owner);
}

int DuplicateHeld() {
  std::lock_guard<std::mutex> lock(HeldMutex());
  return g_held < 0 ? -1 : ::fcntl(g_held, F_DUPFD_CLOEXEC, 3);
}

namespace {

// The mark's lock: one byte, so that a shared lock of each run and the holder's probe for an
// exclusive one meet there and nowhere else.
struct flock MarkLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

}  // namespace

int OpenRunMark(int guardFd) {
  if (guardFd < 0) return -1;
  // A new open description of the very file: through the descriptor, never by its name, which
  // may lead elsewhere by now.
  const std::string self = "/proc/self/fd/" + std::to_string(guardFd);
  const int fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat guard {};
  struct stat mark {};
  struct flock lock = MarkLock(F_RDLCK);
  if (::fstat(guardFd, &guard) != 0 || ::fstat(fd, &mark) != 0 || !S_ISREG(mark.st_mode) ||
      guard.st_dev != mark.st_dev || guard.st_ino != mark.st_ino ||
      ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool RunLeft() {
  std::lock_guard<std::mutex> lock(HeldMutex());
  if (g_held < 0) return false;
  // The holder's own description holds no such lock: whatever an exclusive one would meet is
  // a run's.
  struct flock probe = MarkLock(F_WRLCK);
  if (::fcntl(g_held, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

bool RunEndsBy(std::chrono::steady_clock::time_point deadline) {
  // No descriptor tells of a lock's end: a look every 100 ms, for a wait that is rare.
  for (;;) {
    if (!RunLeft()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tavro::driver_guard
