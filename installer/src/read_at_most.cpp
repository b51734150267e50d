// The installer's bounded reader of a regular file that links, FIFOs and writers still at
// work cannot stand in for.
#include "read_at_most.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tavro::installer {

namespace {

// The flags of every open here: nothing followed, nothing waited on, no terminal taken.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;

int OpenAt(int folder, const std::string& name, int flags) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), kOpenFlags | flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool Refuse(int error, const std::string& reason, std::string* out, std::string* why) {
  out->clear();
  *why = reason;
  errno = error;
  return false;
}

// Why an open of the file itself failed, from its errno.
std::string OpenFailure(int error) {
  return error == ELOOP ? "a symbolic link, not followed" : std::strerror(error);
}

// The same bytes as they were: a writer at work moves the file's size or its modification
// time, one that sets that time back moves its change time. A name given to another file or
// taken away (an editor's save renames its new file over this one) moves the change time as
// well, but with the link count, and leaves what the descriptor reads as it was.
bool Unchanged(const struct stat& a, const struct stat& b) {
  const bool sameContentTime = a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
                               a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
  const bool sameChangeTime =
      a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  return sameContentTime && (sameChangeTime || a.st_nlink != b.st_nlink);
}

// Reads the opened file `fd` (closed here) by ReadAtMost's rules.
bool ReadOpened(int fd, size_t limit, std::string* out, std::string* why, const Settle& settle) {
  out->clear();
  struct stat before;
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    ::close(fd);
    return Refuse(EINVAL, "not a regular file", out, why);
  }
  char buffer[65536];
  while (out->size() < limit) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A failed read is no end of the file: what came before it is only part of the file.
      const int error = errno;
      ::close(fd);
      return Refuse(error, std::strerror(error), out, why);
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  // A writer still at work: the file changed while it was read, or changes while the reader
  // settles (a writer that paused while the read ran), or the end came elsewhere than its
  // size said. What was read then ends wherever the writer was and is not the file.
  struct stat after;
  bool statted = ::fstat(fd, &after) == 0;
  bool same = statted && Unchanged(before, after);
  if (settle) {
    for (std::chrono::milliseconds waited{0}; same && waited < kSettle;
         waited += kSettleLookEvery) {
      settle(std::min(kSettleLookEvery, kSettle - waited));
      statted = ::fstat(fd, &after) == 0;
      same = statted && Unchanged(before, after);
    }
  }
  const int statError = errno;
  ::close(fd);
  if (!statted) return Refuse(statError, std::strerror(statError), out, why);
  const size_t size = static_cast<size_t>(before.st_size);
  if (!same || out->size() != std::min(size, limit)) {
    return Refuse(EAGAIN, "it changed while it was read (still being written?)", out, why);
  }
  return true;
}

}  // namespace

bool ReadAtMost(const std::string& path, size_t limit, std::string* out, std::string* why,
                const Settle& settle) {
  const int fd = OpenAt(AT_FDCWD, path, O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return Refuse(error, OpenFailure(error), out, why);
  }
  return ReadOpened(fd, limit, out, why, settle);
}

bool ReadAtMostBeneath(const std::string& root, const std::string& relative, size_t limit,
                       std::string* out, std::string* why, const Settle& settle) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= relative.size();) {
    const size_t slash = std::min(relative.find('/', at), relative.size());
    parts.push_back(relative.substr(at, slash - at));
    at = slash + 1;
  }
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") {
      return Refuse(EINVAL, "not a path beneath the folder", out, why);
    }
  }
  // The root is trusted as given; O_NOFOLLOW is left out for it alone.
  int folder;
  do {
    folder = ::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOCTTY);
  } while (folder < 0 && errno == EINTR);
  if (folder < 0) {
    const int error = errno;
    return Refuse(error, "its folder '" + root + "': " + std::strerror(error), out, why);
  }
  // Each folder on the way is held open while the next is opened from it: a link put in the
  // place of one already opened changes nothing, one put there before is refused.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = OpenAt(folder, parts[i], O_DIRECTORY);
    int error = errno;
    // With O_DIRECTORY a link is refused as no folder (ENOTDIR); it is named for what it is.
    struct stat st;
    if (next < 0 && error == ENOTDIR &&
        ::fstatat(folder, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      error = ELOOP;
    }
    ::close(folder);
    if (next < 0) {
      return Refuse(error, "its folder '" + parts[i] + "': " + OpenFailure(error), out, why);
    }
    folder = next;
  }
  const int fd = OpenAt(folder, parts.back(), O_NONBLOCK);
  const int error = errno;
  ::close(folder);
  if (fd < 0) return Refuse(error, OpenFailure(error), out, why);
  return ReadOpened(fd, limit, out, why, settle);
}

}  // namespace tavro::installer
