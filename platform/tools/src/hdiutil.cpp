// hdiutil: the macOS disk-image tool's stand-in. A disk image of the Linux build is a tar
// archive (compressed ones too, as tar reads them); attaching extracts it into a mount point
// the tool creates, detaching removes that folder again.
//
//   hdiutil attach <image> -mountpoint <folder> [-nobrowse] [-noverify] [-quiet] ...
//   hdiutil detach <folder> [-force] [-quiet]
//
// Mount points lie beneath the system root (TAVRO_SYSTEM_ROOT; the real "/" is refused). The
// attached mount points are listed in <root>/private/var/run/hdiutil.attached, so that
// detach removes only what attach made. Status 1 on any failure, with a line on stderr.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_file.h"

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

// The list of attached mount points, read and replaced under a lock held for the life of
// the object. The lock is on the list's folder, not on the list: the list is replaced whole
// by a rename, and a lock on the file renamed away would no longer keep the next one out.
class AttachedList {
 public:
  // Far more than the mount points of every image a machine attaches.
  static constexpr size_t kMostListBytes = 1 << 20;

  explicit AttachedList(const std::string& root) {
    const std::string folder = root + "/private/var/run";
    std::error_code ec;
    fs::create_directories(folder, ec);
    path_ = folder + "/hdiutil.attached";
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) return;
    // A list that cannot be read whole, or something else in its place, is never written
    // over: what it records would be lost.
    std::string text;
    const tavro::text_file::PlainFile read =
        tavro::text_file::ReadPlain(path_, kMostListBytes, &text);
    if (read != tavro::text_file::PlainFile::kRead &&
        read != tavro::text_file::PlainFile::kMissing) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty()) entries_.push_back(line);
    }
  }
  ~AttachedList() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Contains(const std::string& mountPoint) const {
    for (const auto& e : entries_)
      if (e == mountPoint) return true;
    return false;
  }
  bool Add(const std::string& mountPoint) {
    if (!Contains(mountPoint)) entries_.push_back(mountPoint);
    return Save();
  }
  bool Remove(const std::string& mountPoint) {
    std::vector<std::string> kept;
    for (const auto& e : entries_)
      if (e != mountPoint) kept.push_back(e);
    entries_.swap(kept);
    return Save();
  }

 private:
  // Replaced whole: a reader, or the next run after a cut, finds the old list or the new,
  // never one emptied and not yet written again.
  bool Save() {
    std::string text;
    for (const auto& e : entries_) text += e + "\n";
    return tavro::atomicfile::ReplaceFile(path_, text, 0600);
  }

  std::string path_;
  int fd_ = -1;
  std::vector<std::string> entries_;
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

  AttachedList attached(root);
  if (!attached.ok()) return Fail("attach failed - cannot record the mount");
  // The mount point is recorded before it is made: a run cut at any later step leaves a
  // mount point that the next detach knows as its own, or only the record, which the next
  // attach there takes up again. Made first, a cut before the record left a folder that no
  // later attach or detach would touch.
  struct stat existing {};
  const bool present = ::lstat(mountPoint.c_str(), &existing) == 0;
  const bool recorded = attached.Contains(mountPoint);
  if (recorded && present) return Fail("attach failed - Resource busy: " + mountPoint);
  if (!recorded && !attached.Add(mountPoint)) {
    return Fail("attach failed - cannot record the mount");
  }
  std::error_code ec;
  auto undo = [&](bool made) {
    if (made) fs::remove_all(mountPoint, ec);
    attached.Remove(mountPoint);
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
  AttachedList attached(root);
  if (!attached.ok()) return Fail("detach failed - cannot read the mounts");
  if (!attached.Contains(mountPoint)) {
    return Fail("detach failed - not a mounted volume: " + requested);
  }
  std::error_code ec;
  struct stat st {};
  if (::lstat(mountPoint.c_str(), &st) == 0) {
    // remove_all removes links themselves, never what they point at.
    fs::remove_all(mountPoint, ec);
    if (ec) return Fail("detach failed - " + ec.message());
  }
  attached.Remove(mountPoint);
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
