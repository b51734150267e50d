// installer: the macOS package installer's stand-in. Installs a package of the format of
// platform/tools/README.md beneath the system root, printing the "-verboseR" progress.
//
//   installer [-allow] -pkg <package> -target <volume> [-verboseR]
//
// The target "/" is the system root (TAVRO_SYSTEM_ROOT); the real "/" is never written.
// Knobs for tests, from the environment or from "installer.knobs" beside the tool (lines
// key=value; the environment wins): TAVRO_INSTALLER_EXIT_STATUS (fail with that status after
// the payload), TAVRO_INSTALLER_OUTPUT_BYTES (that many bytes of extra log lines first),
// TAVRO_INSTALLER_OPENED_BY_USER=1 (the package was opened as a user opens it, not installed
// from the command line: its scripts get no COMMAND_LINE_INSTALL).
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/lock_opener.h"
#include "platform/package_format.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// A signal that asks the installation to stop (SIGINT, SIGTERM, SIGHUP), and the process
// group of the script that runs meanwhile, which the signal ends at once.
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gScriptGroup = 0;

extern "C" void OnStopSignal(int signal) {
  gStopSignal = signal;
  if (gScriptGroup > 0) ::kill(-static_cast<pid_t>(gScriptGroup), SIGTERM);
}

// Stops are taken between the steps, where the work folder can still be removed; a caller
// that went away (its end of the output closed) costs a write, not the installation.
void HandleStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// The descriptors the installer was given beyond the standard three (a lock its caller
// holds while the driver changes, say): its scripts get them as a shell's commands would, so
// whatever the caller's descriptor stands for lasts while a script of the run lives.
std::vector<int> gGiven;

void NoteGivenDescriptors() {
  const int self = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (self < 0) return;
  std::vector<int> open;
  if (DIR* dir = ::fdopendir(self)) {
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (*end == '\0' && end != entry->d_name && fd > 2 && fd != ::dirfd(dir)) open.push_back(fd);
    }
    ::closedir(dir);
  } else {
    ::close(self);
  }
  for (int fd : open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
      // Ours to pass on, to scripts only: no other program this one starts gets it.
      ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
      gGiven.push_back(fd);
    }
  }
}

const char kFailed[] =
    "installer: The install failed (The Installer encountered an error that caused the "
    "installation to fail. Contact the software manufacturer for assistance.)\n";

int Fail(const std::string& why) {
  std::fprintf(stderr, "installer: Error - %s\n", why.c_str());
  std::fputs(kFailed, stdout);
  std::fflush(stdout);
  return 1;
}

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

std::map<std::string, std::string> Knobs() {
  std::map<std::string, std::string> knobs;
  std::string self = tavro::paths::ExecutablePath();
  std::ifstream file(self.substr(0, self.rfind('/') + 1) + "installer.knobs");
  std::string line;
  while (std::getline(file, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != '#') knobs[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* name : {"TAVRO_INSTALLER_EXIT_STATUS", "TAVRO_INSTALLER_OUTPUT_BYTES",
                           "TAVRO_INSTALLER_OPENED_BY_USER"}) {
    if (const char* value = std::getenv(name)) knobs[name] = value;
  }
  return knobs;
}

// Writes `from` whole and synced to the new file `name` in the open folder `dir`, with its
// mode (set-id bits dropped). The file is made private, never through a link, and given the
// payload's mode through its descriptor: the caller's umask has no say.
bool StageFile(const fs::path& from, int dir, const std::string& name, std::error_code* ec) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0) {
    *ec = std::error_code(errno, std::generic_category());
    if (in >= 0) ::close(in);
    return false;
  }
  const int out =
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    *ec = std::error_code(errno, std::generic_category());
    ::close(in);
    return false;
  }
  bool ok = tavro::atomicfile::CopyAll(in, out) && ::fchmod(out, st.st_mode & 0777) == 0 &&
            ::fsync(out) == 0;
  if (!ok) *ec = std::error_code(errno, std::generic_category());
  ok = ::close(out) == 0 && ok;
  if (!ok && !*ec) *ec = std::error_code(errno, std::generic_category());
  ::close(in);
  return ok;
}

constexpr char kStagedSuffix[] = ".tavro-staged";

// Whether what stands at `name` in the open folder `dir` can only be a file this tool staged:
// a regular file of this user's with one link (no other user makes a file of ours, and no
// name of theirs leads to it), in a folder where no one else may take our entry's name away
// (root's or this user's, written by no one else or sticky). Anything else is someone's own,
// whatever its name: a folder shared by all users (Users/Shared) holds files of theirs, and
// the names are theirs.
bool OwnStaged(int dir, const std::string& name) {
  struct stat in {
  }, st{};
  if (::fstat(dir, &in) != 0 || (in.st_uid != 0 && in.st_uid != ::geteuid()) ||
      ((in.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (in.st_mode & S_ISVTX) == 0))
    return false;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Removes the files a cut run of this tool staged in the open folder `dir` and never put in
// place: hidden names of its own making (".<name>.tavro-staged") that are its own files. A
// later backup of the folder would otherwise keep them, a new Info.plist among them.
void DropStaleStaged(int dir) {
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = listed < 0 ? nullptr : ::fdopendir(listed);
  if (folder == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    const size_t suffix = sizeof kStagedSuffix - 1;
    if (name.size() > suffix + 1 && name[0] == '.' &&
        name.compare(name.size() - suffix, suffix, kStagedSuffix) == 0)
      names.push_back(name);
  }
  ::closedir(folder);
  for (const std::string& name : names) {
    if (OwnStaged(dir, name)) ::unlinkat(dir, name.c_str(), 0);
  }
}

// The folders of the target that one payload copy goes into, each opened from the one above
// it, from the system root down, and held until the copy is over: the files are staged and
// put in place through these descriptors, so a link or a folder that another user swaps in
// at a name on the way afterwards leads nowhere.
class TargetFolders {
 public:
  ~TargetFolders() {
    for (const Folder& f : folders_) ::close(f.fd);
  }
  // Holds the top of the target, trusted as the caller named it.
  bool OpenTop(const fs::path& target) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    folders_.push_back({fd, 0, "", false});
    index_[fs::path()] = 0;
    return true;
  }
  // Opens, or makes with `mode`, the folder at `relative` (below the top), whose parent is
  // held already. False with `why` when something else stands on the way.
  bool Open(const fs::path& relative, mode_t mode, std::string* why) {
    const auto parent = index_.find(relative.parent_path());
    if (parent == index_.end()) {
      *why = "the folder above " + relative.string() + " is not open";
      return false;
    }
    tavro::lock_opener::Rules rules;
    // A link is refused wherever it stands. Folders that others may write (Users/Shared, an
    // Applications folder of a group or of a plain user) take the package's files as the
    // package says, only through the held descriptor: by names made with O_EXCL and renames
    // within the folder, which replace what stands at a name, a link included, never follow it.
    rules.owner = ::geteuid();
    rules.judgeFolders = false;
    bool made = false;
    std::string opener;
    const int fd = tavro::lock_opener::OpenFolderIn(
        folders_[parent->second].fd, relative.filename().string(), rules, mode, &made, &opener);
    if (fd < 0) {
      *why = "cannot install into " + relative.string() + ": " + opener;
      return false;
    }
    index_[relative] = folders_.size();
    folders_.push_back({fd, parent->second, relative.filename().string(), made});
    return true;
  }
  // The held folder at `relative`, or -1.
  int Fd(const fs::path& relative) const {
    const auto it = index_.find(relative);
    return it == index_.end() ? -1 : folders_[it->second].fd;
  }
  // Removes the folders this copy made that are empty, deepest first: each is made after the
  // folder above it, so the reverse order has every folder before its parent.
  void RemoveMade() {
    for (size_t i = folders_.size(); i-- > 1;) {
      const Folder& f = folders_[i];
      if (f.made) ::unlinkat(folders_[f.parent].fd, f.name.c_str(), AT_REMOVEDIR);
    }
  }

 private:
  struct Folder {
    int fd;
    size_t parent;
    std::string name;
    bool made;
  };
  std::vector<Folder> folders_;
  std::map<fs::path, size_t> index_;
};

// A copy holds a descriptor for every folder of the payload: a payload of thousands of folders
// needs the hard limit of descriptors, not the soft one. The soft limit returns afterwards,
// for the scripts.
class ManyDescriptors {
 public:
  ManyDescriptors() {
    if (::getrlimit(RLIMIT_NOFILE, &before_) == 0) {
      rlimit raised = before_;
      raised.rlim_cur = raised.rlim_max;
      raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
  }
  ~ManyDescriptors() {
    if (raised_) ::setrlimit(RLIMIT_NOFILE, &before_);
  }

 private:
  rlimit before_{};
  bool raised_ = false;
};

// Copies the payload folder's content beneath the target: folders made with the payload's
// modes (set-id bits dropped) where missing, regular files copied with their mode (set-id bits
// dropped); anything else (links, devices) refused. Every folder is opened from the one above
// it, from the target down, never through a link (a link where the payload has a folder fails
// the copy). Every file is first written whole, and synced, under a hidden name beside its
// place; only when all of them are written do they take their places, by renames within their
// held folder, each bundle's Info.plist last. A copy that fails (a full disk) removes what it
// staged and leaves every file it would have replaced as it was; a cut run leaves hidden names
// only, or (during the renames) new files under a version that is still the old one.
bool CopyPayload(const fs::path& payload, const fs::path& target, std::string* why) {
  struct Staged {
    fs::path folder;  // relative to the target
    std::string staged, name;
  };
  std::vector<Staged> staged;
  ManyDescriptors descriptors;
  TargetFolders folders;
  if (!folders.OpenTop(target)) {
    *why = "cannot open " + target.string() + ": " + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  auto dropStaged = [&] {
    // The last one may be another's file that stood in the way of staging: it stays.
    for (const Staged& s : staged) {
      const int dir = folders.Fd(s.folder);
      if (dir >= 0 && OwnStaged(dir, s.staged)) ::unlinkat(dir, s.staged.c_str(), 0);
    }
    folders.RemoveMade();
  };
  for (auto it = fs::recursive_directory_iterator(payload, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(payload);  // below it by construction
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      ec = std::error_code(errno, std::generic_category());
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!folders.Open(relative, st.st_mode, why)) {
        dropStaged();
        return false;
      }
      // What a cut run of this tool left in a folder of the package's is no one's now.
      DropStaleStaged(folders.Fd(relative));
    } else if (S_ISREG(st.st_mode)) {
      const int dir = folders.Fd(relative.parent_path());
      const std::string name = relative.filename().string();
      const std::string hidden = "." + name + kStagedSuffix;
      // A staged file of a cut run goes; another's file of that name stays, and the staging
      // then fails on it rather than take it away.
      if (OwnStaged(dir, hidden) && ::unlinkat(dir, hidden.c_str(), 0) != 0) {
        ec = std::error_code(errno, std::generic_category());
        break;
      }
      staged.push_back({relative.parent_path(), hidden, name});
      if (!StageFile(it->path(), dir, hidden, &ec)) break;
    } else {
      *why = "payload entry '" + relative.string() + "' is neither a folder nor a file";
      dropStaged();
      return false;
    }
  }
  if (ec) {
    *why = ec.message();
    dropStaged();
    return false;
  }
  std::stable_partition(staged.begin(), staged.end(),
                        [](const Staged& s) { return s.name != "Info.plist"; });
  for (size_t i = 0; i < staged.size(); ++i) {
    // A link in the file's place is replaced, never followed: rename takes the name itself,
    // in the folder held since it was judged.
    const int dir = folders.Fd(staged[i].folder);
    if (::renameat(dir, staged[i].staged.c_str(), dir, staged[i].name.c_str()) != 0) {
      *why = "cannot put " + (target / staged[i].folder / staged[i].name).string() +
             " in place: " + std::strerror(errno);
      for (size_t j = i; j < staged.size(); ++j) {
        const int in = folders.Fd(staged[j].folder);
        if (OwnStaged(in, staged[j].staged)) ::unlinkat(in, staged[j].staged.c_str(), 0);
      }
      return false;
    }
  }
  return true;
}

// Puts `text` whole and synced as the file `name` in the open folder `dir`, with `mode`:
// written under its hidden staging name, never through a link, then renamed in place within the
// folder, and the folder synced. False when any step fails, the staged file removed.
bool PlaceText(int dir, const std::string& name, const std::string& text, mode_t mode) {
  const std::string hidden = "." + name + kStagedSuffix;
  if (OwnStaged(dir, hidden)) ::unlinkat(dir, hidden.c_str(), 0);
  const int out =
      ::openat(dir, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return false;
  bool ok = tavro::atomicfile::WriteAll(out, text.data(), text.size()) &&
            ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  ok = ok && ::renameat(dir, hidden.c_str(), dir, name.c_str()) == 0;
  if (!ok) {
    if (OwnStaged(dir, hidden)) ::unlinkat(dir, hidden.c_str(), 0);
    return false;
  }
  return tavro::atomicfile::SyncFolder(dir);
}

// Writes the receipt `name` with `text` in the receipts' folder beneath the target, each
// folder on the way opened from the one above it (made 0755 where missing), as the payload's.
bool WriteReceipt(const fs::path& target, const std::string& name, const std::string& text,
                  std::string* why) {
  TargetFolders folders;
  if (!folders.OpenTop(target)) {
    *why = "cannot open " + target.string() + ": " + std::strerror(errno);
    return false;
  }
  fs::path receipts;
  for (const char* folder : {"private", "var", "db", "receipts"}) {
    receipts /= folder;
    if (!folders.Open(receipts, 0755, why)) return false;
  }
  if (!PlaceText(folders.Fd(receipts), name, text, 0644)) {
    *why = "cannot write the receipt " + (target / receipts / name).string() + ": " +
           std::strerror(errno);
    return false;
  }
  return true;
}

// What every script of one installation is told, as the macOS installer tells it: a
// private temporary folder shared by the scripts of the installation (INSTALLER_TEMP), and
// COMMAND_LINE_INSTALL=1 unless a user opened the package.
struct ScriptEnvironment {
  std::string temporaryFolder;
  bool openedByUser = false;
};

bool RunScript(const fs::path& script, const std::string& package, const std::string& target,
               const ScriptEnvironment& environment) {
  if (!fs::exists(script)) return true;
  tavro::process::Options options;
  options.captureOutput = false;
  options.environment.push_back("INSTALLER_TEMP=" + environment.temporaryFolder);
  if (!environment.openedByUser) options.environment.push_back("COMMAND_LINE_INSTALL=1");
  options.keepFds = gGiven;
  // A script does not outlive an installer that is killed: the run it belongs to is over.
  options.endWithCaller = SIGKILL;
  tavro::process::Child child;
  if (!child.Start({script.string(), package, target, target}, options)) return false;
  gScriptGroup = child.pid();
  // A stop that came while the script started finds no group to end: it is ended here.
  if (gStopSignal != 0) child.Stop(SIGTERM);
  const int status = child.Wait();
  gScriptGroup = 0;
  return gStopSignal == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr char kWorkPrefix[] = "tavro-installer-work-";

// Locks a run's work folder for the life of the run (the descriptor is never closed before
// the end): a folder whose lock is free belongs to a run that ended without removing it.
// False when the folder is not the one at `path` any more (another run's sweep removed it
// before the lock was taken).
bool LockWorkFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held {};
  struct stat named {};
  if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    ::close(fd);
    return false;
  }
  return true;
}

// Removes the work folders in `base` that killed runs of this user left: named as this tool
// names them, plain folders of this user, and not locked by a live run.
void DropStaleWorkFolders(const std::string& base) {
  const size_t prefix = sizeof kWorkPrefix - 1;
  std::error_code ec;
  for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix + 6 || name.compare(0, prefix, kWorkPrefix) != 0) continue;
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // What this tool makes has modes of its own or the package's: a caller's umask of 000 would
  // otherwise leave root's folders open to every user (the receipts', the unpacked package's
  // folders that its archive lists only through their files).
  ::umask(022);
  NoteGivenDescriptors();
  HandleStopSignals();
  std::string package, target;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-pkg" && i + 1 < argc) {
      package = argv[++i];
    } else if (arg == "-target" && i + 1 < argc) {
      target = argv[++i];
    } else if (arg == "-verboseR" || arg == "-verbose") {
      verbose = true;
    } else if (arg == "-allow" || arg == "-dumplog") {
    } else {
      std::fprintf(stderr, "installer: unknown argument '%s'\n", arg.c_str());
      return 1;
    }
  }
  if (package.empty() || target.empty()) {
    std::fputs("Usage: installer -pkg <package> -target <volume> [-verboseR]\n", stderr);
    return 1;
  }
  std::string root = tavro::paths::SystemRoot();
  if (root.empty() || fs::weakly_canonical(root) == "/") {
    return Fail("the target is the real root folder; set TAVRO_SYSTEM_ROOT");
  }
  // Another target volume is a folder beneath the system root, never a place outside it.
  if (target != "/") {
    std::error_code bad;
    std::string canonicalRoot = fs::weakly_canonical(root, bad).string();
    std::string canonicalTarget = fs::weakly_canonical(target, bad).string();
    if (bad || canonicalTarget.compare(0, canonicalRoot.size() + 1, canonicalRoot + "/") != 0 ||
        !fs::is_directory(canonicalTarget)) {
      return Fail("the target " + target + " is not a volume beneath the system root");
    }
    root = canonicalTarget;
  }
  std::map<std::string, std::string> knobs = Knobs();

  tavro::package_format::Package pkg;
  std::string why;
  if (!pkg.Open(package, &why)) return Fail(why);
  tavro::package_format::PackageInfo info;
  if (!pkg.ReadInfo(&info, &why)) return Fail(why);
  // The receipt is named after the identifier, in the receipts' folder and nowhere else.
  if (info.identifier.find('/') != std::string::npos)
    return Fail("the package identifier '" + info.identifier + "' is no plain name");

  if (verbose) Say("installer:PHASE:Preparing for installation\xE2\x80\xA6\n");
  if (verbose) Say("installer:%5.0\n");
  if (auto it = knobs.find("TAVRO_INSTALLER_OUTPUT_BYTES"); it != knobs.end()) {
    long long bytes = std::atoll(it->second.c_str());
    std::string line(99, '.');
    line = "installer:STATUS:" + line.substr(17) + "\n";
    for (long long done = 0; done < bytes; done += static_cast<long long>(line.size()))
      Say(line.c_str());
  }

  // In TMPDIR, as the system's own programs make theirs: a run that is killed leaves its
  // folder where the caller keeps its temporary files, not in /tmp whatever the caller said.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
  DropStaleWorkFolders(base);
  std::string work;
  for (int tried = 0; tried < 8 && work.empty(); ++tried) {
    work = base + "/" + kWorkPrefix + "XXXXXX";
    if (::mkdtemp(work.data()) == nullptr) return Fail("cannot make a work folder");
    if (!LockWorkFolder(work)) work.clear();
  }
  if (work.empty()) return Fail("cannot make a work folder");
  std::string folder = pkg.Unpack(work, &why);
  std::error_code ec;
  auto cleanup = [&work, &ec] { fs::remove_all(work, ec); };
  // A stop asked for: the work folder goes, and the caller learns how the run ended.
  auto stopped = [&cleanup] {
    if (gStopSignal == 0) return false;
    cleanup();
    std::fprintf(stderr, "installer: stopped by signal %d\n", static_cast<int>(gStopSignal));
    return true;
  };
  if (stopped()) return 128 + gStopSignal;
  if (folder.empty()) {
    cleanup();
    return Fail(why);
  }
  if (verbose) Say("installer:%20.0\n");
  // Whether the package has a payload is known from its opening: a payload folder that is gone
  // by the time it is copied is a package that went away mid-run, never a scripts-only one.
  const bool hasPayload = !pkg.PayloadFiles().empty();
  ScriptEnvironment scriptEnvironment;
  scriptEnvironment.temporaryFolder = work + "/temp";
  if (auto it = knobs.find("TAVRO_INSTALLER_OPENED_BY_USER"); it != knobs.end())
    scriptEnvironment.openedByUser = std::atoi(it->second.c_str()) != 0;
  if (::mkdir(scriptEnvironment.temporaryFolder.c_str(), 0700) != 0) {
    cleanup();
    return Fail("cannot make the scripts' temporary folder");
  }
  const bool preinstallOk =
      RunScript(fs::path(folder) / "Scripts" / "preinstall", package, root, scriptEnvironment);
  if (stopped()) return 128 + gStopSignal;
  if (!preinstallOk) {
    cleanup();
    return Fail("the preinstall script failed");
  }
  if (verbose) Say("installer:PHASE:Writing files\xE2\x80\xA6\n");
  if (verbose) Say("installer:%40.0\n");
  if (hasPayload) {
    std::error_code gone;
    if (!fs::is_directory(fs::symlink_status(fs::path(folder) / "Payload", gone))) {
      why = "the package's payload is gone: " + (fs::path(folder) / "Payload").string();
    } else if (CopyPayload(fs::path(folder) / "Payload", root, &why)) {
      why.clear();
    }
    if (!why.empty()) {
      cleanup();
      return Fail(why);
    }
  }
  if (stopped()) return 128 + gStopSignal;
  if (verbose) Say("installer:%70.0\n");
  if (verbose) Say("installer:PHASE:Running package scripts\xE2\x80\xA6\n");
  bool scriptsOk =
      RunScript(fs::path(folder) / "Scripts" / "postinstall", package, root, scriptEnvironment);
  if (stopped()) return 128 + gStopSignal;
  cleanup();
  if (!scriptsOk) return Fail("the postinstall script failed");
  if (auto it = knobs.find("TAVRO_INSTALLER_EXIT_STATUS");
      it != knobs.end() && std::atoi(it->second.c_str()) != 0) {
    Fail("failure requested by TAVRO_INSTALLER_EXIT_STATUS");
    return std::atoi(it->second.c_str());
  }

  // The receipt, where the system keeps them.
  std::string receipt =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>PackageIdentifier</key>\n\t<string>" +
      info.identifier +
      "</string>\n"
      "\t<key>PackageVersion</key>\n\t<string>" +
      info.version +
      "</string>\n"
      "\t<key>InstallPrefixPath</key>\n\t<string>/</string>\n</dict>\n</plist>\n";
  if (!WriteReceipt(root, info.identifier + ".plist", receipt, &why)) return Fail(why);
  if (verbose) Say("installer:%97.0\n");
  if (verbose) Say("installer:%100.0\n");
  Say("installer: The install was successful.\n");
  return 0;
}
