// hdiutil: the macOS disk-image tool's stand-in. A disk image of the Linux build is a tar
// archive (compressed ones too, as tar reads them); attaching extracts it into a mount point
// the tool creates, detaching removes that folder again.
//
//   hdiutil attach <image> -mountpoint <folder> [-nobrowse] [-noverify] [-quiet] ...
//   hdiutil detach <folder> [-force] [-quiet]
//
// Mount points lie beneath the system root (TAVRO_SYSTEM_ROOT; the real "/" is refused). Each
// attached mount point is recorded, as its user's, in <root>/private/var/run (MountRecord), so
// that detach removes only what that user's attach made (root's detach: anyone's).
// Status 1 on any failure, with a line on stderr.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/lock_opener.h"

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

// The run folder <root>/private/var/run, each folder opened from the one above it and made
// where missing, never through a link another user put on the way (root's own link in a
// folder of root's is followed, as /var/run leads to /run on Linux). -1 when it cannot be.
int OpenRunFolder(const std::string& root) {
  int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A system root this user may walk through but not list will do.
  if (top < 0 && errno == EACCES) top = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return -1;
  tavro::lock_opener::Rules rules;
  rules.owner = ::geteuid();
  rules.followRootsLinks = true;
  rules.judgeFolders = false;
  std::string why;
  const int run =
      tavro::lock_opener::OpenFolderBeneath(top, {"private", "var", "run"}, rules, &why);
  ::close(top);
  return run;
}

bool OthersWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Eight letters no one can foresee.
std::string Letters() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::string letters;
  for (int i = 0; i < 8; ++i) letters += kLetters[source() % (sizeof kLetters - 1)];
  return letters;
}

// The records of attached mount points: one file per mount point, the attaching user's own
// (mode 0600), named after the mount point and holding its path. Only its owner (or root) can
// open a record, so no other user can take its lock or rewrite it, and a user's detach finds
// only what that user's attach made; root may detach anyone's. The record's lock, held for the
// life of the object, keeps two runs at one mount point apart.
//
// A record lies where no other user can remove or replace it. The shared folder
// <run>/hdiutil.mounts (sticky, open to every user) serves every user while it is root's or
// the run folder's owner's (who could replace it anyway). A plain user never makes it: the
// first to come would own it and could remove everyone's records. A plain user whose shared
// folder is missing, or is another plain user's, keeps its records in a folder of its own,
// <run>/hdiutil.mounts.<uid> (mode 0700), which the run folder's sticky bit keeps from everyone
// else. Root makes the shared folder, and takes back one a plain user made.
class MountRecord {
 public:
  enum class State { kMade, kHeld, kMissing, kBusy, kForeign, kFailed };

  MountRecord(int run, const std::string& mountPoint)
      : mountPoint_(mountPoint), name_(tavro::md5::OfBytes(mountPoint) + ".mount") {
    struct stat st {};
    if (run < 0 || ::fstat(run, &st) != 0) return;
    // Where others may write without the sticky bit, anyone could swap the records' folders.
    if (OthersWrite(st) && (st.st_mode & S_ISVTX) == 0) return;
    run_ = ::fcntl(run, F_DUPFD_CLOEXEC, 0);
    runOwner_ = st.st_uid;
    if (run_ < 0) return;
    shared_ = OpenFolder(kShared);
    if (shared_ >= 0 && me_ == 0 && ::fstat(shared_, &st) == 0 && st.st_uid != 0 &&
        st.st_uid != runOwner_) {
      // A plain user's (an earlier version let the first user make it): root's from here on,
      // so that its maker can no longer remove what others record in it. Through its
      // descriptor: whatever stands at its name by now is never changed.
      (void)!::fchown(shared_, 0, 0);
      (void)!::fchmod(shared_, 01777);
    }
    // This user's own folders (root: everyone's).
    if (DIR* listing = ::fdopendir(::fcntl(run_, F_DUPFD_CLOEXEC, 0))) {
      while (const dirent* entry = ::readdir(listing)) {
        uid_t uid = 0;
        if (OwnFolderOf(entry->d_name, &uid) && (me_ == 0 || uid == me_))
          own_.push_back({OpenFolder(entry->d_name), uid});
      }
      ::closedir(listing);
    }
  }
  ~MountRecord() {
    if (fd_ >= 0) ::close(fd_);
    for (const Own& own : own_)
      if (own.fd >= 0) ::close(own.fd);
    if (shared_ >= 0) ::close(shared_);
    if (run_ >= 0) ::close(run_);
  }
  MountRecord(const MountRecord&) = delete;
  MountRecord& operator=(const MountRecord&) = delete;

  bool usable() const { return run_ >= 0; }

  // For attach: records the mount point as this user's, whole (written beside, then renamed
  // to its name only where no record stands: kMade), or holds this user's record that a cut
  // run left (kHeld). kBusy: another run holds it; kForeign: someone else's record.
  State Make() {
    if (run_ < 0) return State::kFailed;
    const State found = Search(/*anyones=*/false);
    if (found != State::kMissing) return found;
    const int home = Home();
    if (home < 0) return State::kFailed;
    const std::string temp = "." + name_ + "." + std::to_string(::getpid());
    (void)::unlinkat(home, temp.c_str(), 0);
    int fd = ::openat(home, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return State::kFailed;
    const std::string text = mountPoint_ + "\n";
    const bool written =
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, 0600) == 0 &&
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    if (written && ::renameat2(home, temp.c_str(), home, name_.c_str(), RENAME_NOREPLACE) == 0) {
      fd_ = fd;
      in_ = home;
      return State::kMade;
    }
    const int error = errno;
    ::close(fd);
    (void)::unlinkat(home, temp.c_str(), 0);
    if (!written || error != EEXIST) return State::kFailed;
    const State state = Open(home, /*anyones=*/false);
    return state == State::kMissing ? State::kFailed : state;
  }

  // For detach: holds the record of the mount point, this user's (root: anyone's): kHeld.
  State Find() { return run_ < 0 ? State::kFailed : Search(/*anyones=*/me_ == 0); }

  // Removes the record held (after its mount point is gone).
  bool Remove() {
    if (fd_ < 0 || ::unlinkat(in_, name_.c_str(), 0) != 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
  }

 private:
  static constexpr char kShared[] = "hdiutil.mounts";
  struct Own {
    int fd;
    uid_t uid;
  };

  // A user's own folder is named hdiutil.mounts.<uid>, or hdiutil.mounts.<uid>.<letters>
  // where something else took that name first: whoever plants a name never keeps a user from
  // making a folder of their own.
  static std::string OwnName(uid_t uid) { return std::string(kShared) + "." + std::to_string(uid); }
  static bool OwnFolderOf(const std::string& name, uid_t* uid) {
    const std::string prefix = std::string(kShared) + ".";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t end = name.find('.', prefix.size());
    const std::string digits = name.substr(prefix.size(), end - prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *uid = static_cast<uid_t>(std::stoul(digits));
    return true;
  }

  int OpenFolder(const std::string& name) const {
    return ::openat(run_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }

  // Where this user's new record goes; -1 when nowhere safe.
  int Home() {
    struct stat st {};
    const bool maker = me_ == 0 || me_ == runOwner_;
    if (shared_ < 0 && maker && ::mkdirat(run_, kShared, 0700) == 0) {
      shared_ = OpenFolder(kShared);
      // mkdir's mode passes through the umask: the shared mode is set through the descriptor.
      if (shared_ >= 0 && ::fchmod(shared_, 01777) != 0) {
        ::close(shared_);
        shared_ = -1;
      }
    } else if (shared_ < 0 && maker && errno == EEXIST) {
      shared_ = OpenFolder(kShared);
    }
    if (shared_ >= 0 && ::fstat(shared_, &st) == 0 &&
        (st.st_uid == 0 || st.st_uid == runOwner_ || st.st_uid == me_) &&
        (!OthersWrite(st) || (st.st_mode & S_ISVTX) != 0))
      return shared_;
    if (me_ == 0) return -1;
    for (const Own& own : own_)
      if (OwnFolderTrusted(own)) return own.fd;
    for (int tried = 0; tried < 8; ++tried) {
      const std::string name = tried == 0 ? OwnName(me_) : OwnName(me_) + "." + Letters();
      if (::mkdirat(run_, name.c_str(), 0700) != 0) continue;
      own_.push_back({OpenFolder(name), me_});
      if (OwnFolderTrusted(own_.back())) return own_.back().fd;
    }
    return -1;
  }

  // A user's own folder: that user's, and no one else may write in it.
  bool OwnFolderTrusted(const Own& own) const {
    struct stat st {};
    return own.fd >= 0 && ::fstat(own.fd, &st) == 0 && st.st_uid == own.uid && !OthersWrite(st);
  }

  // The record of the mount point wherever it lies: the first found, held when it is this
  // user's (anyones: anyone's).
  State Search(bool anyones) {
    if (shared_ >= 0) {
      const State state = Open(shared_, anyones);
      if (state != State::kMissing) return state;
    }
    for (const Own& own : own_) {
      if (!OwnFolderTrusted(own)) continue;
      const State state = Open(own.fd, anyones);
      if (state != State::kMissing) return state;
    }
    return State::kMissing;
  }

  State Open(int dir, bool anyones) {
    int fd = ::openat(dir, name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? State::kMissing : State::kForeign;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (!anyones && st.st_uid != me_)) {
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
    in_ = dir;
    return State::kHeld;
  }

  const uid_t me_ = ::geteuid();
  std::string mountPoint_;
  std::string name_;
  int run_ = -1;
  uid_t runOwner_ = 0;
  int shared_ = -1;
  std::vector<Own> own_;
  int fd_ = -1;
  int in_ = -1;  // the folder of the record held
};

// The list of mount points that earlier versions kept (<run>/hdiutil.attached, one a line,
// replaced whole by its last writer). Its mount points are detached still, each only by its
// own user: an entry counts for a plain user when the list is root's, the run folder's owner's
// or that user's and the mount point is gone or a folder of that user's (attach made it as its
// user); for root when the list is root's, the run folder's owner's or the mount point's
// owner's. Its own user's list loses the entry; another's keeps it, naming nothing.
class EarlierList {
 public:
  EarlierList(int run, const std::string& mountPoint) : mountPoint_(mountPoint) {
    struct stat folder {};
    if (run < 0 || ::fstat(run, &folder) != 0) return;
    run_ = ::fcntl(run, F_DUPFD_CLOEXEC, 0);
    if (run_ < 0) return;
    const int fd = ::openat(run_, kName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && !OthersWrite(st) &&
        st.st_size <= kMostBytes) {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0 &&
             text.size() + static_cast<size_t>(n) <= kMostBytes)
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    owner_ = st.st_uid;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) entries_.push_back(line);
    struct stat at {};
    const bool present = ::lstat(mountPoint_.c_str(), &at) == 0;
    const uid_t me = ::geteuid();
    const bool listTrusted =
        owner_ == 0 || owner_ == folder.st_uid || owner_ == (me == 0 && present ? at.st_uid : me);
    const bool mountOurs = me == 0 || !present || (S_ISDIR(at.st_mode) && at.st_uid == me);
    listed_ = listTrusted && mountOurs &&
              std::find(entries_.begin(), entries_.end(), mountPoint_) != entries_.end();
  }

  ~EarlierList() {
    if (run_ >= 0) ::close(run_);
  }
  EarlierList(const EarlierList&) = delete;
  EarlierList& operator=(const EarlierList&) = delete;

  // Whether the mount point is this user's by the earlier list.
  bool Listed() const { return listed_; }

  // Drops the entry from a list of this user's own (replaced whole; removed once empty).
  void Drop() {
    if (!listed_ || owner_ != ::geteuid()) return;
    std::string text;
    for (const std::string& entry : entries_)
      if (entry != mountPoint_) text += entry + "\n";
    if (text.empty()) {
      (void)::unlinkat(run_, kName, 0);
      return;
    }
    const std::string temp = std::string(".") + kName + "." + std::to_string(::getpid());
    (void)::unlinkat(run_, temp.c_str(), 0);
    const int fd =
        ::openat(run_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::renameat(run_, temp.c_str(), run_, kName) != 0)
      (void)::unlinkat(run_, temp.c_str(), 0);
  }

 private:
  static constexpr char kName[] = "hdiutil.attached";
  // Far more than the mount points of every image a machine attaches.
  static constexpr off_t kMostBytes = 1 << 20;

  int run_ = -1;
  std::string mountPoint_;
  uid_t owner_ = 0;
  std::vector<std::string> entries_;
  bool listed_ = false;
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

// The private folder an attach extracts in, beside the mount point (one file system, so the
// volume is moved into place whole): a cut run's is its user's to clear.
std::string StagingFolder(const std::string& mountPoint) {
  return fs::path(mountPoint).parent_path().string() + "/.hdiutil." +
         tavro::md5::OfBytes(mountPoint) + ".attaching";
}

// Clears the staging folder that a cut attach of this user left; false when something else
// (another user's, a link, a file) stands at its name.
bool ClearStaging(const std::string& staging) {
  struct stat st {};
  if (::lstat(staging.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  std::error_code ec;
  fs::remove_all(staging, ec);
  return !ec;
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

  const int run = OpenRunFolder(root);
  MountRecord record(run, mountPoint);
  if (run >= 0) ::close(run);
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
  // The image is extracted inside a folder of mode 0700 that only this user can enter, and the
  // volume moves to the mount point once it is whole and private: tar gives the folder it
  // extracts into the image's own "." mode less the caller's umask (0777 under umask 000),
  // and a mount point open for a moment is one another user may change the package in.
  const std::string staging = StagingFolder(mountPoint);
  const std::string volume = staging + "/" + fs::path(mountPoint).filename().string();
  std::error_code ec;
  auto undo = [&] {
    fs::remove_all(staging, ec);
    record.Remove();
  };
  fs::create_directories(fs::path(mountPoint).parent_path(), ec);
  if (present || !ClearStaging(staging) || ::mkdir(staging.c_str(), 0700) != 0) {
    record.Remove();
    return Fail("attach failed - Resource busy: " + mountPoint);
  }
  if (::mkdir(volume.c_str(), 0700) != 0) {
    undo();
    return Fail("attach failed - cannot make the volume: " + std::string(std::strerror(errno)));
  }
  tavro::process::Result r = tavro::process::Run(
      {"tar", "-xf", image, "-C", volume, "--no-same-owner", "--no-same-permissions"}, options);
  if (!r.succeeded()) {
    undo();
    return Fail("attach failed - " + Trim(r.error));
  }
  DropSetIdBits(volume);
  // A mounted volume is the attaching user's alone, whatever mode its "." entry gave it.
  if (::chmod(volume.c_str(), 0700) != 0) {
    undo();
    return Fail("attach failed - cannot protect the mount point");
  }
  // Never over anything that came to stand at the mount point meanwhile.
  if (::renameat2(AT_FDCWD, volume.c_str(), AT_FDCWD, mountPoint.c_str(), RENAME_NOREPLACE) != 0) {
    undo();
    return Fail("attach failed - Resource busy: " + mountPoint);
  }
  (void)::rmdir(staging.c_str());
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
  const int run = OpenRunFolder(root);
  MountRecord record(run, mountPoint);
  EarlierList earlier(run, mountPoint);
  if (run >= 0) ::close(run);
  if (!record.usable()) return Fail("detach failed - cannot read the mounts");
  const MountRecord::State state = record.Find();
  if (state == MountRecord::State::kBusy)
    return Fail("detach failed - Resource busy: " + requested);
  if (state != MountRecord::State::kHeld &&
      !(state == MountRecord::State::kMissing && earlier.Listed())) {
    return Fail("detach failed - not a mounted volume: " + requested);
  }
  std::error_code ec;
  struct stat st {};
  if (::lstat(mountPoint.c_str(), &st) == 0) {
    // remove_all removes links themselves, never what they point at.
    fs::remove_all(mountPoint, ec);
    if (ec) return Fail("detach failed - " + ec.message());
  }
  // What a cut attach left while it extracted.
  (void)ClearStaging(StagingFolder(mountPoint));
  if (state == MountRecord::State::kHeld) {
    if (!record.Remove()) return Fail("detach failed - cannot remove the record of " + requested);
  } else {
    earlier.Drop();
  }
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
