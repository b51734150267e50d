// hdiutil: the macOS disk-image tool's stand-in. A disk image of the Linux build is a tar
// archive (compressed ones too, as tar reads them); attaching extracts it into a mount point
// the tool creates, detaching removes that folder again.
//
//   hdiutil attach <image> -mountpoint <folder> [-nobrowse] [-noverify] [-quiet] ...
//   hdiutil detach <folder> [-force] [-quiet]
//
// Mount points lie beneath the system root (TAVRO_SYSTEM_ROOT; the real "/" is refused). Each
// attached mount point is recorded, as its user's, in <root>/private/var/run/hdiutil.mounts,
// so that detach removes only what that user's attach made (root's detach: anyone's).
// Status 1 on any failure, with a line on stderr.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shared_folder.h"

namespace fs = std::filesystem;

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "hdiutil: %s\n", why.c_str());
  return 1;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The canonical form of a path whose last component may not exist yet; empty when a
// folder above it cannot be resolved.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return {};
  fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) return {};
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return {};
  return (parent / name).string();
}

bool Beneath(const std::string& path, const std::string& root) {
  return path.size() > root.size() + 1 && path.compare(0, root.size() + 1, root + "/") == 0;
}

// An archive entry is extracted only when it stays inside the mount point.
bool SafeEntry(std::string name) {
  if (name.empty() || name[0] == '/') return false;
  std::stringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") return false;
  }
  return true;
}

// The records of attached mount points: one file per mount point in a shared folder
// (<root>/private/var/run/hdiutil.mounts, sticky and open to every user's runs), each the
// attaching user's own (mode 0600), named after the mount point and holding its path. Only
// its owner (or root) can open a record, so no other user can take its lock, rewrite it or
// remove it, and a user's detach finds only what that user's attach made; root may detach
// anyone's. The record's lock, held for the life of the object, keeps two runs at one mount
// point apart.
class MountRecord {
 public:
  enum class State { kMade, kHeld, kMissing, kBusy, kForeign, kFailed };

  MountRecord(const std::string& root, const std::string& mountPoint)
      : mountPoint_(mountPoint), name_(tavro::md5::OfBytes(mountPoint) + ".mount") {
    const std::string folder = root + "/private/var/run/hdiutil.mounts";
    if (!tavro::shared_folder::EnsureSharedFolder(folder)) return;
    dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_ >= 0 && !Trusted(folder)) {
      ::close(dir_);
      dir_ = -1;
    }
  }
  ~MountRecord() {
    if (fd_ >= 0) ::close(fd_);
    if (dir_ >= 0) ::close(dir_);
  }
  MountRecord(const MountRecord&) = delete;
  MountRecord& operator=(const MountRecord&) = delete;

  bool usable() const { return dir_ >= 0; }

  // For attach: records the mount point as this user's, whole (written beside, then renamed
  // to its name only where no record stands: kMade), or holds this user's record that a cut
  // run left (kHeld). kBusy: another run holds it; kForeign: someone else's record.
  State Make() {
    if (dir_ < 0) return State::kFailed;
    const std::string temp = "." + name_ + "." + std::to_string(::getpid());
    (void)::unlinkat(dir_, temp.c_str(), 0);
    int fd = ::openat(dir_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return State::kFailed;
    const std::string text = mountPoint_ + "\n";
    const bool written =
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, 0600) == 0 &&
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    if (written && ::renameat2(dir_, temp.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) == 0) {
      fd_ = fd;
      return State::kMade;
    }
    const int error = errno;
    ::close(fd);
    (void)::unlinkat(dir_, temp.c_str(), 0);
    if (!written || error != EEXIST) return State::kFailed;
    const State state = Open(/*anyones=*/false);
    return state == State::kMissing ? State::kFailed : state;
  }

  // For detach: holds the record of the mount point, this user's (root: anyone's): kHeld.
  State Find() { return dir_ < 0 ? State::kFailed : Open(/*anyones=*/::geteuid() == 0); }

  // Removes the record held (after its mount point is gone).
  bool Remove() {
    if (fd_ < 0 || ::unlinkat(dir_, name_.c_str(), 0) != 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
  }

 private:
  // Root's, this user's, or that of the folder above it (who could replace it anyway); and
  // where others may write in it, sticky: nobody removes or replaces another's record.
  bool Trusted(const std::string& folder) const {
    struct stat st {};
    struct stat parent {};
    if (::fstat(dir_, &st) != 0 ||
        ::stat(folder.substr(0, folder.rfind('/')).c_str(), &parent) != 0)
      return false;
    const bool owner = st.st_uid == 0 || st.st_uid == ::geteuid() || st.st_uid == parent.st_uid;
    return owner && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
  }

  State Open(bool anyones) {
    int fd = ::openat(dir_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? State::kMissing : State::kForeign;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (!anyones && st.st_uid != ::geteuid())) {
      ::close(fd);
      return State::kForeign;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return State::kBusy;
    }
    // A record names its mount point; one of another name (a planted file) is not this one.
    char buffer[4097];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n < 0 || std::string(buffer, static_cast<size_t>(n)) != mountPoint_ + "\n") {
      ::close(fd);
      return State::kForeign;
    }
    fd_ = fd;
    return State::kHeld;
  }

  std::string mountPoint_;
  std::string name_;
  int dir_ = -1;
  int fd_ = -1;
};

std::string Root() {
  std::string root = tavro::paths::SystemRoot();
  if (root.empty()) return {};
  std::error_code ec;
  std::string canonical = fs::weakly_canonical(root, ec).string();
  if (ec || canonical == "/") return {};
  return canonical;
}

// Set-id bits never come out of an image.
void DropSetIdBits(const std::string& top) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
        (st.st_mode & (S_ISUID | S_ISGID)) != 0) {
      ::chmod(it->path().c_str(), st.st_mode & 01777);
    }
  }
}

int Attach(const std::string& image, const std::string& requested) {
  const std::string root = Root();
  if (root.empty()) return Fail("attach failed - no system root set (TAVRO_SYSTEM_ROOT)");
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail("attach failed - No such file or directory: " + image);
  }
  const std::string mountPoint = Canonical(requested);
  if (mountPoint.empty() || !Beneath(mountPoint, root)) {
    return Fail("attach failed - mount point outside the system root: " + requested);
  }

  tavro::process::Options options;
  options.captureError = true;
  tavro::process::Result listing = tavro::process::Run({"tar", "-tf", image}, options);
  if (!listing.succeeded()) return Fail("attach failed - image not recognized: " + image);
  std::stringstream names(listing.output);
  std::string name;
  while (std::getline(names, name)) {
    if (!SafeEntry(name)) return Fail("attach failed - image entry leaves the volume: " + name);
  }

  MountRecord record(root, mountPoint);
  // The mount point is recorded before it is made: a run cut at any later step leaves a
  // mount point that the next detach knows as its own, or only the record, which the next
  // attach there takes up again. Made first, a cut before the record left a folder that no
  // later attach or detach would touch.
  struct stat existing {};
  const bool present = ::lstat(mountPoint.c_str(), &existing) == 0;
  const MountRecord::State state = record.Make();
  if (state == MountRecord::State::kBusy || state == MountRecord::State::kForeign ||
      (state == MountRecord::State::kHeld && present)) {
    return Fail("attach failed - Resource busy: " + mountPoint);
  }
  if (state != MountRecord::State::kMade && state != MountRecord::State::kHeld) {
    return Fail("attach failed - cannot record the mount");
  }
  std::error_code ec;
  auto undo = [&](bool made) {
    if (made) fs::remove_all(mountPoint, ec);
    record.Remove();
  };
  fs::create_directories(fs::path(mountPoint).parent_path(), ec);
  if (::mkdir(mountPoint.c_str(), 0700) != 0) {
    undo(false);
    return Fail("attach failed - Resource busy: " + mountPoint);
  }
  ::chmod(mountPoint.c_str(), 0700);
  tavro::process::Result r = tavro::process::Run(
      {"tar", "-xf", image, "-C", mountPoint, "--no-same-owner", "--no-same-permissions"}, options);
  if (!r.succeeded()) {
    undo(true);
    return Fail("attach failed - " + Trim(r.error));
  }
  DropSetIdBits(mountPoint);
  // The image's own "." entry gives the mount point its mode as tar extracts it (0777 under
  // umask 000); a mounted volume is the attaching user's alone.
  if (::chmod(mountPoint.c_str(), 0700) != 0) {
    undo(true);
    return Fail("attach failed - cannot protect the mount point");
  }
  std::printf("/dev/disk9s1\t\t\t%s\n", mountPoint.c_str());
  return 0;
}

int Detach(const std::string& requested) {
  const std::string root = Root();
  if (root.empty()) return Fail("detach failed - no system root set (TAVRO_SYSTEM_ROOT)");
  const std::string mountPoint = Canonical(requested);
  if (mountPoint.empty() || !Beneath(mountPoint, root)) {
    return Fail("detach failed - No such file or directory: " + requested);
  }
  MountRecord record(root, mountPoint);
  if (!record.usable()) return Fail("detach failed - cannot read the mounts");
  switch (record.Find()) {
    case MountRecord::State::kHeld:
      break;
    case MountRecord::State::kBusy:
      return Fail("detach failed - Resource busy: " + requested);
    default:
      return Fail("detach failed - not a mounted volume: " + requested);
  }
  std::error_code ec;
  struct stat st {};
  if (::lstat(mountPoint.c_str(), &st) == 0) {
    // remove_all removes links themselves, never what they point at.
    fs::remove_all(mountPoint, ec);
    if (ec) return Fail("detach failed - " + ec.message());
  }
  if (!record.Remove()) return Fail("detach failed - cannot remove the record of " + requested);
  std::printf("\"%s\" ejected.\n", mountPoint.c_str());
  return 0;
}

bool IsIgnoredOption(const std::string& arg) {
  return arg == "-nobrowse" || arg == "-noverify" || arg == "-quiet" || arg == "-noautoopen" ||
         arg == "-force" || arg == "-readonly";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty())
    return Fail("usage: hdiutil attach <image> -mountpoint <folder> | detach <folder>");
  const std::string verb = args[0];
  std::vector<std::string> plain;
  std::string mountPoint;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-mountpoint" && i + 1 < args.size()) {
      mountPoint = args[++i];
    } else if (IsIgnoredOption(args[i])) {
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Fail("unknown option " + args[i]);
    } else {
      plain.push_back(args[i]);
    }
  }
  if (verb == "attach") {
    if (plain.size() != 1 || mountPoint.empty()) {
      return Fail("usage: hdiutil attach <image> -mountpoint <folder>");
    }
    return Attach(plain[0], mountPoint);
  }
  if (verb == "detach" || verb == "eject") {
    if (plain.size() != 1 || !mountPoint.empty()) return Fail("usage: hdiutil detach <folder>");
    return Detach(plain[0]);
  }
  return Fail("unknown verb " + verb);
}
