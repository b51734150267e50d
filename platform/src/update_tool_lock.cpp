// The update tool's lock: a folder of mode 0700 beside the installed updater, flock'ed.
#include "platform/update_tool_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/root_folder.h"

namespace tavro::update_tool_lock {

namespace {

bool Split(const std::string& installedApp, std::string* folder, std::string* name) {
  const size_t slash = installedApp.rfind('/');
  if (slash == std::string::npos || slash + 1 >= installedApp.size()) return false;
  *folder = slash == 0 ? "/" : installedApp.substr(0, slash);
  *name = installedApp.substr(slash + 1);
  return *name != "." && *name != "..";
}

// Opens the lock folder `name` in `dir` (made where missing), never through a link, and
// judges what was opened: a folder of mode 0700 of root's or `owner`'s.
int OpenLockFolder(int dir, const std::string& name, uid_t owner, std::string* why) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && ::mkdirat(dir, name.c_str(), 0700) == 0)
    fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open the lock " + name + " (" + std::strerror(errno) + ")";
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != owner)) {
    *why = "the lock " + name + " belongs to another user";
  } else if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0) {
    *why = "the lock " + name + " is open to others";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

std::string HiddenCopyPath(const std::string& installedApp) {
  std::string folder, name;
  if (!Split(installedApp, &folder, &name)) return {};
  return (folder == "/" ? "" : folder) + "/." + name + ".update";
}

std::string LockPath(const std::string& installedApp) {
  const std::string copy = HiddenCopyPath(installedApp);
  return copy.empty() ? copy : copy + ".lock";
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

Lock::Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Lock TryTake(const std::string& installedApp, std::string* why, bool* busy) {
  Lock lock;
  *busy = false;
  std::string folder, name;
  if (!Split(installedApp, &folder, &name)) {
    *why = "no folder and name in " + installedApp;
    return lock;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (dir < 0 || ::fstat(dir, &st) != 0) {
    *why = "cannot open the folder " + folder;
    if (dir >= 0) ::close(dir);
    return lock;
  }
  // Where everyone may write beside the application, anyone could have put the lock there.
  if ((st.st_mode & S_IWOTH) != 0) {
    *why = "the folder " + folder + " is writable by everyone";
  } else if (::geteuid() != 0 && ::geteuid() != st.st_uid) {
    *why = "only root or the owner of " + folder + " may take the lock";
  } else {
    // Where others than root may write beside the application, a folder of another user's at
    // the lock's name may be one of theirs: root takes only its own there.
    const uid_t owner = ::geteuid() == 0 && tavro::root_folder::OthersMayWrite(st) ? 0 : st.st_uid;
    const int fd = OpenLockFolder(dir, "." + name + ".update.lock", owner, why);
    if (fd >= 0) {
      int rc;
      do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
      } while (rc != 0 && errno == EINTR);
      if (rc == 0) {
        lock.fd_ = fd;
      } else {
        *busy = errno == EWOULDBLOCK;
        *why = *busy ? "another update tool holds it"
                     : std::string("cannot lock it: ") + std::strerror(errno);
        ::close(fd);
      }
    }
  }
  ::close(dir);
  return lock;
}

Lock Take(const std::string& installedApp, std::chrono::milliseconds bound,
          const std::function<void()>& waiting, std::string* why, bool* busy) {
  const auto until = std::chrono::steady_clock::now() + bound;
  bool told = false;
  for (;;) {
    Lock lock = TryTake(installedApp, why, busy);
    if (lock.held() || !*busy || std::chrono::steady_clock::now() >= until) return lock;
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tavro::update_tool_lock
