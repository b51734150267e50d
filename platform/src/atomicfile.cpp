// Replacing a file whole through a temporary file in the same folder, and removing the
// temporaries that a killed writer left behind.
#include "platform/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavro::atomicfile {

namespace {

constexpr char kTemplateTail[] = "XXXXXX";
constexpr size_t kTailLength = sizeof kTemplateTail - 1;
// A fresh temporary can be taken by a cleaner between its creation and its lock; the
// writer then simply makes another.
constexpr int kCreateAttempts = 8;

struct SplitPath {
  std::string folder;  // "" for the working folder, else ends with "/"
  std::string name;
};

SplitPath Split(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool IsTemplateCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "." + name + "." + six characters of mkstemp's alphabet: exactly the names ReplaceFile
// gives its temporaries for `name`.
bool IsTemporaryNameOf(const std::string& entry, const std::string& name) {
  if (entry.size() != name.size() + 2 + kTailLength || entry[0] != '.' ||
      entry.compare(1, name.size(), name) != 0 || entry[name.size() + 1] != '.')
    return false;
  for (size_t i = name.size() + 2; i < entry.size(); ++i)
    if (!IsTemplateCharacter(entry[i])) return false;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary `entry` of the folder `dirFd` when no writer holds it: a writer
// keeps its temporary locked until it is renamed, and the lock dies with the writer.
void RemoveIfAbandoned(int dirFd, const char* entry) {
  const int fd = ::openat(dirFd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened, named;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dirFd, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named))
    ::unlinkat(dirFd, entry, 0);
  ::close(fd);
}

// A new temporary beside `path`, locked and still under its name; -1 when none can be made.
int CreateLockedTemporary(const std::string& path, std::string* temporary) {
  const SplitPath parts = Split(path);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    *temporary = parts.folder + "." + parts.name + "." + kTemplateTail;
    const int fd = ::mkostemp(temporary->data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(temporary->c_str(), &named) == 0 && SameFile(opened, named))
      return fd;
    // A cleaner took it before the lock; the name is no longer ours to remove.
    ::close(fd);
  }
  return -1;
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CopyAll(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !WriteAll(out, buffer, static_cast<std::size_t>(n))) return false;
  }
}

void RemoveStaleTemporaries(const std::string& path) {
  const SplitPath parts = Split(path);
  if (parts.name.empty()) return;
  const std::string folder = parts.folder.empty() ? std::string(".") : parts.folder;
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(::dup(dirFd));
  if (dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      if (IsTemporaryNameOf(entry->d_name, parts.name)) RemoveIfAbandoned(dirFd, entry->d_name);
    }
    ::closedir(dir);
  }
  ::close(dirFd);
}

bool ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  RemoveStaleTemporaries(path);
  std::string temporary;
  const int fd = CreateLockedTemporary(path, &temporary);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  // Renamed while still locked, so that no cleaner takes it on the way.
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  ::close(fd);
  if (ok) {
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
      SyncFolder(folderFd);
      ::close(folderFd);
    }
  }
  return ok;
}

bool SyncFolder(int folderFd) {
  int result;
  do {
    result = ::fsync(folderFd);
  } while (result != 0 && errno == EINTR);
  // Some file systems cannot sync a folder at all; the rename stands as it would without.
  return result == 0 || errno == EINVAL || errno == EROFS;
}

}  // namespace tavro::atomicfile
