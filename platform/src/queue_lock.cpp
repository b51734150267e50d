// The installers' queue lock: an exclusive flock on a 0600 file in the run folder, opened by
// its owner (root on a machine) directly and by an administrator through the limit keeper.
#include "platform/queue_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/paths.h"
#include "platform/privilege.h"

namespace tavro::queue_lock {

namespace {

constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// The lock file's path beneath `systemRoot`, which is "" or "/" for the machine's own.
std::string PathBeneath(const std::string& systemRoot) {
  const std::string macPath = paths::QueueLockFilePath().substr(paths::SystemRoot().size());
  return (systemRoot == "/" ? std::string() : systemRoot) + macPath;
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Makes the folders from the system root to the run folder where missing, the system root
// owner's (`owner`), without write rights for others whatever the umask; what stands there
// already is judged later.
void MakeFolders(const std::string& systemRoot, const std::string& folder, uid_t owner) {
  for (size_t at = systemRoot.size() + 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string made = folder.substr(0, at);
    if (::mkdir(made.c_str(), 0755) == 0 && ::geteuid() != owner)
      (void)!::lchown(made.c_str(), owner, static_cast<gid_t>(-1));
  }
}

// Opens the lock file `name` in `dir` of `owner`, made new where missing, and judges it.
int OpenFile(int dir, const char* name, uid_t owner, gid_t group, std::string* why) {
  int fd = ::openat(dir, name, kFlags | O_CREAT | O_EXCL, 0600);
  // Root in a folder of another owner makes the file that owner's, as the owner would.
  if (fd >= 0 && ::geteuid() != owner && ::fchown(fd, owner, group) != 0) {
    *why = "it cannot be given to its folder's owner: " + std::string(std::strerror(errno));
    ::close(fd);
    return -1;
  }
  if (fd < 0 && errno == EEXIST) fd = ::openat(dir, name, kFlags);
  if (fd < 0) {
    *why = errno == ELOOP ? "a link stands in its place" : std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner ||
      (st.st_mode & 077) != 0 || st.st_nlink != 1) {
    *why = "what stands there is no lock file of user " + std::to_string(owner) + " with mode 0600";
    ::close(fd);
    return -1;
  }
  return fd;
}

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
  const std::string root = systemRoot == "/" ? std::string() : systemRoot;
  const std::string path = PathBeneath(root);
  const std::string folder = Folder(path);
  struct stat rootStat {};
  if (::stat(root.empty() ? "/" : root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) {
    *why = "the system root is no folder";
    return -1;
  }
  MakeFolders(root, folder, rootStat.st_uid);
  // The run folder may be reached through a link (/var/run is one on Linux); what counts is
  // the folder it is, judged through its descriptor: one of the system root's owner, so that a
  // link in a system root of someone else's never leads root's rights into a folder of root's.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat folderStat {};
  if (dir < 0 || ::fstat(dir, &folderStat) != 0) {
    *why = "its folder cannot be opened: " + std::string(std::strerror(errno));
    if (dir >= 0) ::close(dir);
    return -1;
  }
  const uid_t owner = folderStat.st_uid;
  const uid_t me = ::geteuid();
  int fd = -1;
  if ((folderStat.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = "its folder may be written by other users";
  } else if (owner != rootStat.st_uid) {
    *why = "its folder is user " + std::to_string(owner) + "'s, not the system root's owner's";
  } else if (me != 0 && me != owner) {
    *why = "it is user " + std::to_string(owner) + "'s and this is user " + std::to_string(me);
  } else {
    fd = OpenFile(dir, path.c_str() + folder.size() + 1, owner, folderStat.st_gid, why);
  }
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
  const std::string folder = Folder(paths::QueueLockFilePath());
  const uid_t me = ::geteuid();
  // The folder's owner makes it where missing; another user cannot, and asks for rights.
  if (me != 0) MakeFolders(root, folder, me);
  struct stat st {};
  bool busy = false;
  if (me == 0 || (::stat(folder.c_str(), &st) == 0 && st.st_uid == me)) {
    lock.fd_ = OpenAndLock(root, bound, waiting, &lock.why_, &busy);
  } else {
    lock.fd_ = privilege::OpenQueueLock(root, bound, waiting, &lock.why_, &busy);
  }
  return lock;
}

}  // namespace tavro::queue_lock
