#include "platform/shared_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/lock_opener.h"

namespace tavro::shared_folder {

namespace {

std::string TemporaryName(const std::string& name) {
  static std::mt19937_64 generator{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kDigits[generator() % 36];
  // Stay within NAME_MAX even for a long name.
  return "." + name.substr(0, 200) + "." + suffix;
}

}  // namespace

bool EnsureSharedFolder(const std::string& mappedPath) {
  std::vector<std::string> names = lock_opener::PathNames(mappedPath);
  if (names.empty()) return false;
  const std::string last = names.back();
  names.pop_back();
  // Parents are ordinary folders, each made and opened from the one before it: a link that
  // another user put on the way is never made into (only root's own, in a folder of root's
  // that no one else may change, is followed, as /var/run leads to /run).
  const char* start = mappedPath[0] == '/' ? "/" : ".";
  int top = ::open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0 && errno == EACCES) top = ::open(start, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return false;
  lock_opener::Rules rules;
  rules.owner = ::geteuid();
  rules.followRootsLinks = true;
  rules.judgeFolders = false;
  std::string why;
  const int parent = names.empty() ? ::fcntl(top, F_DUPFD_CLOEXEC, 0)
                                   : lock_opener::OpenFolderBeneath(top, names, rules, &why);
  ::close(top);
  if (parent < 0) return false;
  // Only the shared folder itself is open to everyone; an existing one is left as it is.
  struct stat st;
  bool ok;
  if (::mkdirat(parent, last.c_str(), 0700) != 0) {
    ok = errno == EEXIST && ::fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
  } else {
    // mkdir's mode passes through the umask; the sticky, world-writable mode goes on the
    // folder made here through its descriptor, never by name.
    const int fd = ::openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ok = fd >= 0 && ::fchmod(fd, 01777) == 0;
    if (fd >= 0) ::close(fd);
  }
  ::close(parent);
  return ok;
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

SharedFolder::SharedFolder(const std::string& mappedPath) : path_(mappedPath) {
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st;
  const bool trusted = fstat(fd_, &st) == 0 && (st.st_uid == 0 || st.st_uid == geteuid()) &&
                       (!(st.st_mode & S_IWOTH) || (st.st_mode & S_ISVTX));
  if (!trusted) {
    close(fd_);
    fd_ = -1;
  }
}

SharedFolder::~SharedFolder() {
  if (fd_ >= 0) close(fd_);
}

bool SharedFolder::ReplaceFile(const std::string& name, const std::string& content, mode_t mode) {
  if (fd_ < 0 || !IsPlainFileName(name)) return false;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = TemporaryName(name);
    fd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // On disk before it takes the name, and the name on disk after: a power cut leaves the
  // old file or the new one, never a new name over bytes not yet written.
  bool ok = tavro::atomicfile::WriteAll(fd, content.data(), content.size()) &&
            fchmod(fd, mode) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && renameat(fd_, temp.c_str(), fd_, name.c_str()) == 0) {
    tavro::atomicfile::SyncFolder(fd_);
    return true;
  }
  unlinkat(fd_, temp.c_str(), 0);
  return false;
}

bool SharedFolder::RemoveFile(const std::string& name) {
  if (fd_ < 0 || !IsPlainFileName(name)) return false;
  return unlinkat(fd_, name.c_str(), 0) == 0;
}

bool SharedFolder::RemoveOwnedFile(const std::string& name, uid_t owner) {
  if (fd_ < 0 || !IsPlainFileName(name)) return false;
  struct stat st;
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_uid != owner && st.st_uid != 0)) {
    return false;
  }
  return unlinkat(fd_, name.c_str(), 0) == 0;
}

namespace {

// A descriptor of the regular, singly linked file `name` in the folder, opened without
// following a link and without blocking on a FIFO, then switched back to blocking I/O;
// -1 with errno for anything else. `st` receives the file's status.
int OpenRegularFile(int folderFd, const std::string& name, int flags, struct stat* st) {
  if (folderFd < 0 || !IsPlainFileName(name)) {
    errno = EINVAL;
    return -1;
  }
  int fd = openat(folderFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  int refusal = 0;
  if (fstat(fd, st) != 0)
    refusal = errno;
  else if (!S_ISREG(st->st_mode))
    refusal = EINVAL;
  else if (st->st_nlink != 1)
    refusal = EMLINK;
  const int fl = refusal == 0 ? fcntl(fd, F_GETFL) : -1;
  if (refusal == 0 && (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)) refusal = errno;
  if (refusal != 0) {
    close(fd);
    errno = refusal;
    return -1;
  }
  return fd;
}

}  // namespace

bool SharedFolder::ReadWholeFile(const std::string& name, size_t maxBytes,
                                 std::string* content) const {
  content->clear();
  struct stat st;
  int fd = OpenRegularFile(fd_, name, O_RDONLY, &st);
  if (fd < 0) return false;
  if (static_cast<uintmax_t>(st.st_size) > maxBytes) {
    close(fd);
    errno = EFBIG;
    return false;
  }
  content->reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (content->size() + static_cast<size_t>(n) > maxBytes) {
      errno = EFBIG;
      ok = false;
      break;
    }
    content->append(buf, static_cast<size_t>(n));
  }
  const int saved = errno;
  close(fd);
  if (!ok) {
    content->clear();
    errno = saved;
  }
  return ok;
}

bool SharedFolder::ReadFirstLine(const std::string& name, size_t maxBytes,
                                 std::string* line) const {
  line->clear();
  struct stat st;
  int fd = OpenRegularFile(fd_, name, O_RDONLY, &st);
  if (fd < 0) return false;
  char buf[512];
  bool done = false;
  while (!done && line->size() < maxBytes) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n' || line->size() >= maxBytes) {
        done = true;
        break;
      }
      line->push_back(buf[i]);
    }
  }
  close(fd);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

int SharedFolder::OpenForRewrite(const std::string& name, IfMissing ifMissing) const {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  struct stat st;
  // Bounded: each round either opens the name or sees it appear or vanish under a rival.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = OpenRegularFile(fd_, name, O_WRONLY, &st);
    if (fd >= 0) {
      if (ftruncate(fd, 0) == 0) return fd;
      const int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    if (errno != ENOENT || ifMissing == IfMissing::kFail) return -1;
    fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace tavro::shared_folder
