// The lock files' opener: each folder from the system root down opened from the one before it,
// made and given away only through its own descriptor, judged before the next is opened.
#include "platform/lock_opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro::lock_opener {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

int OpenAt(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A folder is opened for reading where the caller may, else only as a place to walk through
// (search permission is all a walk needs: a folder of root's mode 0711 on the way).
int OpenFolderAt(int dir, const std::string& name, int flags) {
  const int fd = OpenAt(dir, name, flags);
  return fd < 0 && errno == EACCES ? OpenAt(dir, name, flags | O_PATH) : fd;
}

bool OthersWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// A link that root put in a folder of root's that no one else may change is root's word, as
// the folder is; any other may have been put there by someone who wants root's hand moved.
bool RootsLink(int dir, const std::string& name) {
  struct stat in {
  }, link{};
  return ::fstat(dir, &in) == 0 && in.st_uid == 0 && !OthersWrite(in) &&
         ::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
         link.st_uid == 0;
}

// Opens the folder `name` in `dir`, made where missing, and judges it. With `exactMode`, a
// folder made here gets `mode` itself, the umask aside; otherwise `mode` less the umask.
int OpenFolder(int dir, const std::string& name, bool last, const Rules& rules, mode_t mode,
               bool exactMode, bool* madeHere, std::string* why) {
  // The last folder is "its folder" of the lock; the others are named.
  const std::string called = last ? "its folder" : "the folder " + name;
  int fd = OpenFolderAt(dir, name, kFolderFlags | O_NOFOLLOW);
  bool made = false;
  if (fd < 0 && errno == ENOENT) {
    // Made written by no one else, then given the mode it is meant to have through its
    // descriptor: a run cut in between leaves a folder that every user may read, as the
    // package's folders are read, and no other may write.
    made = ::mkdirat(dir, name.c_str(), exactMode ? (mode & 0755) : mode) == 0;
    // Made here, or by another taker meanwhile: what stands there now is opened and judged.
    if (made || errno == EEXIST) fd = OpenFolderAt(dir, name, kFolderFlags | O_NOFOLLOW);
    // Given away through its descriptor: what stands at the name by now is never touched.
    if (made && fd >= 0 && ::geteuid() != rules.owner)
      (void)!::fchown(fd, rules.owner, static_cast<gid_t>(-1));
  }
  // With O_DIRECTORY a link is refused as no folder (ENOTDIR), without it as a link (ELOOP).
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
    const int error = errno;
    if (rules.followRootsLinks && RootsLink(dir, name)) {
      fd = OpenFolderAt(dir, name, kFolderFlags);
    } else {
      struct stat st {};
      const bool link =
          ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      *why = called + (link ? " is a link, not followed" : " is no folder");
      errno = error;
      return -1;
    }
  }
  if (fd < 0) {
    *why = called + " cannot be opened: " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = called + " cannot be looked at: " + std::strerror(errno);
  } else if (rules.judgeFolders && rules.ownerOnly && last && st.st_uid != rules.owner) {
    *why = called + " is user " + std::to_string(st.st_uid) + "'s, not the system root's owner's";
  } else if (rules.judgeFolders && st.st_uid != 0 && st.st_uid != rules.owner) {
    *why = called + " belongs to another user";
  } else if (rules.judgeFolders && OthersWrite(st) && (last || (st.st_mode & S_ISVTX) == 0)) {
    *why = called + " may be written by other users";
  } else if (made && exactMode && st.st_uid == ::geteuid() && ::fchmod(fd, mode) != 0) {
    *why = called + " cannot be given its mode: " + std::strerror(errno);
  } else {
    if (madeHere) *madeHere = made;
    return fd;
  }
  ::close(fd);
  return -1;
}

// Opens the lock file `name` in `dir`, made where missing, and judges it.
int OpenFile(int dir, const std::string& name, const Rules& rules, std::string* why) {
  int fd = OpenAt(dir, name, kFileFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    struct stat in {};
    // Root in a folder of another owner makes the file that owner's, as the owner would.
    if (::geteuid() != rules.owner &&
        (::fstat(dir, &in) != 0 || ::fchown(fd, rules.owner, in.st_gid) != 0)) {
      *why = "it cannot be given to its folder's owner: " + std::string(std::strerror(errno));
      ::close(fd);
      return -1;
    }
  } else if (errno == EEXIST) {
    fd = OpenAt(dir, name, kFileFlags);
  }
  if (fd < 0) {
    *why = errno == ELOOP ? "a link stands in its place" : std::strerror(errno);
    return -1;
  }
  // One link: a hard link to it elsewhere would be a second way in, which no one should have.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_uid == rules.owner || (!rules.ownerOnly && st.st_uid == 0)) &&
      (st.st_mode & 077) == 0 && st.st_nlink == 1) {
    return fd;
  }
  *why = "what stands there is no lock file of user " + std::to_string(rules.owner) +
         " with mode 0600 and no other name";
  ::close(fd);
  return -1;
}

}  // namespace

std::vector<std::string> PathNames(const std::string& path) {
  std::vector<std::string> names;
  for (size_t at = 0; at < path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return names;
}

namespace {

// The folder of the first `count` names beneath `root`, each opened from the one before; the
// one at `lastAt` is judged as the lock's own folder.
int WalkFolders(int root, const std::vector<std::string>& names, size_t count, size_t lastAt,
                const Rules& rules, std::string* why) {
  int dir = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (dir < 0) {
    *why = std::string("the system root cannot be held: ") + std::strerror(errno);
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    const int next = OpenFolder(dir, names[i], i == lastAt, rules, 0755, false, nullptr, why);
    ::close(dir);
    if (next < 0) return -1;
    dir = next;
  }
  return dir;
}

}  // namespace

int OpenBeneath(int root, const std::vector<std::string>& names, const Rules& rules,
                std::string* why) {
  if (names.empty()) {
    *why = "no lock file named";
    return -1;
  }
  const int dir = WalkFolders(root, names, names.size() - 1, names.size() - 2, rules, why);
  if (dir < 0) return -1;
  const int fd = OpenFile(dir, names.back(), rules, why);
  ::close(dir);
  return fd;
}

int OpenFolderBeneath(int root, const std::vector<std::string>& names, const Rules& rules,
                      std::string* why) {
  if (names.empty()) {
    *why = "no folder named";
    return -1;
  }
  // Every folder is one on the way: the last may be sticky and open to others.
  return WalkFolders(root, names, names.size(), names.size(), rules, why);
}

int OpenFolderIn(int dir, const std::string& name, const Rules& rules, mode_t mode, bool* made,
                 std::string* why) {
  if (made) *made = false;
  return OpenFolder(dir, name, false, rules, mode & 01777, true, made, why);
}

}  // namespace tavro::lock_opener
