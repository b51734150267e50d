// The driver's backup, the install's record and the recovery of cut work, run with rights.
//
// The backup folder's content is moved into the system's driver folder as root, so the
// folder belongs to root and nobody else may write in it; a backup with anything not owned
// by root is never restored. Every privileged step is judged by its exit status and by what
// the file system shows afterwards: a tool that starts is not a tool that did its work.
#include "platform/driver_work.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/package_format.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/shared_folder.h"
#include "platform/text_file.h"

namespace tavro::driver_work {

namespace {

using privilege::Handle;

// The most of a status or record file that is read: a few lines.
constexpr size_t kMaxRecordBytes = 64 * 1024;
constexpr char kStagedSuffix[] = ".tavro-staged";

void ConsoleLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// A real folder, not a link to one.
bool IsDir(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && std::strchr(" \t\r\n\f\v", text.back()) != nullptr) text.pop_back();
  return text;
}

bool SameIgnoringCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && ::strncasecmp(a.c_str(), b, a.size()) == 0;
}

// The value of `key` (any case) in a file of "key=value" lines; nothing when the file is not
// a bounded plain file or has no such line.
std::optional<std::string> ReadEntry(const std::string& path, const char* key) {
  std::string bytes;
  if (!text_file::ReadPlainFile(path, kMaxRecordBytes, &bytes)) return std::nullopt;
  for (const std::string& line : text_file::SplitLines(bytes)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameIgnoringCase(TrimEnd(line.substr(0, eq)), key)) return TrimEnd(line.substr(eq + 1));
  }
  return std::nullopt;
}

// --- the driver's folders ---

struct DriverPaths {
  std::string plugin;  // ".../<name>/<name> (KP).plugin"; empty where only the folder is known
  std::string driver;  // the folder that holds the plug-in
  std::string name;    // its last component
  std::string parent;  // the folder above it
};

// An absolute path of plain names, none of them holding a line break or another control
// character: a path is written as one line of the install's record.
bool PlainComponents(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (std::any_of(path.begin(), path.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return false;
  std::stringstream parts(path.substr(1));
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// The driver folder at `driver` when it lies beneath the printers folder with no "." or ".."
// component and no link on the way: its content is replaced as root.
std::optional<DriverPaths> DriverFolderAt(std::string driver) {
  while (driver.size() > 1 && driver.back() == '/') driver.pop_back();
  if (!PlainComponents(driver)) return std::nullopt;
  DriverPaths d;
  d.driver = driver;
  d.name = LastComponent(d.driver);
  d.parent = ParentOf(d.driver);
  const std::string printers = paths::PrintersDirectory();
  if (d.driver.size() <= printers.size() + 1 ||
      d.driver.compare(0, printers.size() + 1, printers + "/") != 0 ||
      !shared_folder::IsPlainFileName(d.name)) {
    return std::nullopt;
  }
  std::string walk = printers;
  std::stringstream below(d.driver.substr(printers.size() + 1));
  std::string part;
  while (std::getline(below, part, '/')) {
    walk += "/" + part;
    struct stat st {};
    if (::lstat(walk.c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) return std::nullopt;
  }
  return d;
}

// The driver folder of a plug-in path (the folder that holds it), by the same rule.
std::optional<DriverPaths> DriverFolderOf(std::string plugin) {
  while (plugin.size() > 1 && plugin.back() == '/') plugin.pop_back();
  if (!PlainComponents(plugin)) return std::nullopt;
  std::optional<DriverPaths> d = DriverFolderAt(ParentOf(plugin));
  if (d) d->plugin = plugin;
  return d;
}

// --- privileged steps, judged ---

struct Outcome {
  bool started = false;
  int exitCode = -1;
  bool ok() const { return started && exitCode == 0; }
};

Outcome RunPrivileged(Handle rights, const std::vector<std::string>& argv,
                      const char* failure = nullptr) {
  Outcome o;
  if (rights == nullptr) return o;
  privilege::RunResult r = privilege::Run(rights, argv, /*captureOutput=*/true);
  if (!r.started && failure != nullptr) ConsoleLine(failure);
  o.started = r.started;
  o.exitCode = r.started ? r.exitCode() : -1;
  return o;
}

Outcome Remove(Handle rights, const std::string& path) {
  return RunPrivileged(rights, {"/bin/rm", "-rf", "-v", path},
                       "TRX removeAuthorization: Remove authorization fails!");
}

Outcome Copy(Handle rights, const std::string& from, const std::string& to) {
  return RunPrivileged(rights, {"/bin/cp", "-R", "-v", from, to},
                       "TRX copyAuthorization: Copy authorization fails!");
}

// A copy of the tree at `from` made at `to`, keeping the files' modes and times, as the file
// manager's copy does: a driver put back is the driver that was installed, not one with new
// dates.
Outcome CopyTree(Handle rights, const std::string& from, const std::string& to) {
  return RunPrivileged(rights, {"/bin/cp", "-R", "--preserve=mode,timestamps", "-v", from, to},
                       "TRX copyAuthorization: Copy authorization fails!");
}

// The mount `path` lies on (for a missing path, the one of the folder that would hold it);
// nothing when it cannot be read. rename(2) works only within one mount: across two, mv
// copies and then removes, and a cut inside leaves half a tree at each name.
std::optional<std::pair<uint64_t, dev_t>> MountOf(const std::string& path) {
  struct statx sx {};
  const std::string at = Exists(path) ? path : ParentOf(path);
  if (at.empty() || ::statx(AT_FDCWD, at.c_str(), AT_SYMLINK_NOFOLLOW,
                            STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
    return std::nullopt;
  const uint64_t mount = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
  return std::make_pair(mount, ::makedev(sx.stx_dev_major, sx.stx_dev_minor));
}

// Whether a move from `from` to `to` is one rename within one mount.
bool OneStepMove(const std::string& from, const std::string& to) {
  const auto a = MountOf(from);
  const auto b = MountOf(to);
  return a && b && *a == *b;
}

// Every move of this work must be one step: a move that would be a copy and a removal is
// refused before it starts, never begun.
Outcome Move(Handle rights, const std::string& from, const std::string& to) {
  if (!OneStepMove(from, to)) {
    ConsoleLine("TRX Move: " + from + " and " + to +
                " lie on different file systems; a move between them is not one step");
    return Outcome{true, 1};
  }
  return RunPrivileged(rights, {"/bin/mv", "-v", from, to},
                       "TRX moveAuthorization: Move authorization fails!");
}

// Makes `folder` and each missing folder above it with mode 0755, from the top down: mkdir
// -p gives only the last level the mode.
bool MakeFolder(Handle rights, const std::string& folder) {
  std::vector<std::string> levels{folder};
  for (std::string above = folder; above.size() > 1;) {
    size_t slash = above.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    above.resize(slash);
    if (Exists(above)) break;
    levels.push_back(above);
  }
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    if (!RunPrivileged(rights, {"/bin/mkdir", "-p", "-m", "755", "-v", *level},
                       "TRX removeAuthorization: Create directory authorization fails!")
             .ok())
      return false;
  }
  return true;
}

bool Gone(Handle rights, const std::string& path) {
  return !Exists(path) || (Remove(rights, path).ok() && !Exists(path));
}

bool Moved(Handle rights, const std::string& from, const std::string& to) {
  return Move(rights, from, to).ok() && Exists(to) && !Exists(from);
}

// Puts on disk everything the copy just wrote beneath `tree`: one sync of its file system
// (syncfs), so every file's data and every name of the copy is there before anything that
// relies on the copy (its status) is written.
bool SyncedTree(Handle rights, const std::string& tree) {
  return RunPrivileged(rights, {"/bin/sync", "-f", tree}).ok();
}

// Puts on disk the names the folders hold now: the moves, copies and removals within them.
bool SyncedFolders(Handle rights, const std::vector<std::string>& folders) {
  std::vector<std::string> argv{"/bin/sync"};
  argv.insert(argv.end(), folders.begin(), folders.end());
  return RunPrivileged(rights, argv).ok();
}

bool SyncedFolder(Handle rights, const std::string& folder) {
  return SyncedFolders(rights, {folder});
}

bool IsRootOnlyFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The uid of the system root's owner (root on a real machine), or root when it cannot be read.
uid_t SystemRootOwner() {
  struct stat st {};
  const std::string root = paths::SystemRoot();
  if (::stat(root.empty() ? "/" : root.c_str(), &st) != 0) return 0;
  return st.st_uid;
}

// A folder only root (or the system root's owner) may write in: nobody else can have put a
// name there, nor take one away.
bool IsRootsAloneFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_uid == 0 || st.st_uid == SystemRootOwner()) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes the backup folder a folder of root's that nobody else may write into: made when
// missing, taken over when someone else owns it or may write in it, replaced when it is a
// link or a file. The same holds for each of the updater's folders above it (ZUV and
// Tavro Driver Updater): whoever may write in one of them could put a folder of their own in
// the backup's place. A link or a file at one of those is refused, never followed.
bool PrepareBackupFolder(Handle rights) {
  const std::string backup = BackupFolder();
  const std::string zuv = paths::SystemApplicationSupportDirectory() + "/ZUV";
  const std::string chain[] = {zuv, ParentOf(backup), backup};
  for (const std::string& folder : chain) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (folder != backup) return false;
      if (!Remove(rights, folder).ok() || Exists(folder)) return false;
    }
    if (!Exists(folder) && !MakeFolder(rights, folder)) return false;
    if (IsRootOnlyFolder(folder)) continue;
    if (!RunPrivileged(rights, {"/bin/chown", "-h", "0:0", folder}).ok() ||
        !RunPrivileged(rights, {"/bin/chmod", "go-w", folder}).ok() || !IsRootOnlyFolder(folder)) {
      return false;
    }
  }
  return true;
}

// Every entry of the tree at `path` (links not followed) is owned by root.
int g_foreignEntries = 0;
int CountForeign(const char*, const struct stat* st, int, struct FTW*) {
  if (st->st_uid != 0) ++g_foreignEntries;
  return 0;
}
std::mutex g_walkMutex;
bool TreeOwnedByRoot(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_walkMutex);
  g_foreignEntries = 0;
  if (::nftw(path.c_str(), CountForeign, 32, FTW_PHYS) != 0) return false;
  return g_foreignEntries == 0;
}

// The backup may be restored as root only when nobody but root could have put it there.
bool BackupBelongsToRoot(const std::string& copy, const std::string& status) {
  struct stat st {};
  if (!IsRootOnlyFolder(BackupFolder())) return false;
  if (::lstat(status.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return false;
  return IsDir(copy) && TreeOwnedByRoot(copy);
}

// The name a status or record is written under before it is renamed to its own: hidden in
// the same folder, so the rename is one step and a cut leaves this name, never a cut record.
std::string Beside(const std::string& target) {
  return ParentOf(target) + "/." + LastComponent(target) + ".writing";
}

// Writes `text` as the caller into a private folder and puts it at `target` (inside the
// root-only backup folder) with the rights, whole: copied beside, synced, renamed over, and
// the folder synced. True when the file is there and on disk: a power cut or a kill at any
// moment leaves at `target` the earlier file or this one, never an empty or a cut one (which
// would read as no backup at all, or as a run it was not).
bool PutLines(Handle rights, const std::string& name, const std::string& target,
              const std::string& text) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavro-status-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  const std::string draft = pattern + "/RESULT_" + name;
  const std::string beside = Beside(target);
  bool ok = atomicfile::ReplaceFile(draft, text, 0644);
  if (ok) ok = Gone(rights, beside) && Copy(rights, draft, beside).ok();
  ::unlink(draft.c_str());
  ::rmdir(pattern.c_str());
  struct stat st {};
  ok = ok && ::lstat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
       RunPrivileged(rights, {"/bin/sync", beside}).ok() && Moved(rights, beside, target) &&
       ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
       SyncedFolder(rights, ParentOf(target));
  if (!ok) Gone(rights, beside);
  return ok;
}

// Every name the backup, the rollback and the install of one driver use. Each step of them
// is one rename (or one removal) between these names, so the names on disk say how far a
// cut run came, and RecoverWork finishes or undoes it from them alone.
struct WorkNames {
  std::string copy;            // the complete backup's copy
  std::string status;          // its status line
  std::string partial;         // a backup's copy being made
  std::string newStatus;       // its status line, made before the swap
  std::string earlier;         // the earlier copy, aside during the swap
  std::string earlierStatus;   // its status, aside during the swap
  std::string statusAside;     // the status, aside while a rollback moves its copy
  std::string installing;      // an install that began and has not ended
  std::string nextRecord;      // the install's record being replaced whole
  std::string unreadRecord;    // a record that could not be read, kept for a person
  std::string outgoing;        // the driver, aside while the backup's copy moves in
  std::string formerOutgoing;  // where an earlier updater set the driver aside
  // Where the driver and the backup folder lie on different file systems, the backup's copy
  // cannot move in: it is copied beside the driver and renamed into its place.
  std::string aside;          // the driver, aside beside its place
  std::string incoming;       // the backup's copy being copied beside the driver
  std::string statusPlacing;  // the status aside once that copy is whole and moves in
};

WorkNames NamesOf(const DriverPaths& d) {
  const std::string backup = BackupFolder();
  WorkNames n;
  n.copy = backup + "/" + d.name;
  n.status = backup + "/RESULT_" + d.name;
  n.partial = backup + "/." + d.name + ".partial";
  n.newStatus = backup + "/.RESULT_" + d.name + ".new";
  n.earlier = backup + "/." + d.name + ".earlier";
  n.earlierStatus = backup + "/.RESULT_" + d.name + ".earlier";
  n.statusAside = backup + "/.RESULT_" + d.name + ".rollback";
  n.installing = backup + "/.RESULT_" + d.name + ".installing";
  n.nextRecord = backup + "/.RESULT_" + d.name + ".record";
  n.unreadRecord = backup + "/.RESULT_" + d.name + ".unread";
  // Inside the backup folder, which only root writes: no folder of anyone else's can stand
  // at this name and be taken for the driver, or be in the way of its move.
  n.outgoing = backup + "/." + d.name + ".outgoing";
  n.formerOutgoing = d.driver.empty() ? std::string() : d.driver + "_old";
  n.statusPlacing = backup + "/.RESULT_" + d.name + ".placing";
  if (!d.driver.empty()) {
    n.aside = d.parent + "/." + d.name + ".aside";
    n.incoming = d.parent + "/." + d.name + ".incoming";
  }
  return n;
}

// Whether the names beside the driver are the work's own: they are used only in a folder
// nobody but root may write, so in any other they were put there by someone else.
bool BesideTheDriverIsOurs(const WorkNames& n) {
  return !n.aside.empty() && IsRootsAloneFolder(ParentOf(n.aside));
}

bool WorkWasCut(const WorkNames& n) {
  // The former "_old" is the updater's own only while a rollback's status stands aside: a
  // folder of that name without it is someone else's and no cut work.
  for (const std::string* name :
       {&n.partial, &n.newStatus, &n.earlier, &n.earlierStatus, &n.statusAside, &n.installing,
        &n.nextRecord, &n.outgoing, &n.statusPlacing}) {
    if (Exists(*name)) return true;
  }
  return BesideTheDriverIsOurs(n) && (Exists(n.aside) || Exists(n.incoming));
}

// The earlier backup, kept aside while an install runs, back at its place as the way back,
// and the install's record gone. The order lets a cut between any two steps be read from
// the names alone: the new pair's status goes first (a record beside a copy without a
// status is a backup being given up), and the record goes before the earlier status
// returns (a record beside a complete pair with nothing aside is the install's own backup).
bool EarlierBackupReturned(Handle rights, const WorkNames& n) {
  if (Exists(n.earlierStatus) && !Gone(rights, n.status)) return false;
  if (Exists(n.earlier) && !(Gone(rights, n.copy) && Moved(rights, n.earlier, n.copy)))
    return false;
  if (!Gone(rights, n.installing)) return false;
  return !Exists(n.earlierStatus) || Moved(rights, n.earlierStatus, n.status);
}

std::string PluginVersion(const DriverPaths& d) {
  if (d.plugin.empty()) return {};
  plist::Value info;
  if (!plist::ReadFile(d.plugin + "/Contents/Info.plist", info) || info.type != plist::Type::Dict)
    return {};
  const plist::Value* version = info.Find("CFBundleVersion");
  if (version == nullptr) return {};
  if (version->type == plist::Type::String) return version->bytes;
  if (version->type == plist::Type::Integer) return std::to_string(version->integer);
  return {};
}

// What the install's record says, and whether it can be read for what it is.
struct Record {
  enum class Shape {
    kUnknown,  // empty, cut, or with a line this system never wrote: nothing is known
    kEarlier,  // an earlier updater's: "InstallStatus=begun" and the driver's version alone
    kCurrent,  // with its "Backup=" line, and the package where one was named
  };
  Shape shape = Shape::kUnknown;
  bool keptBackup = false;
  std::string driverVersion;  // the version the driver had when the record was written
  std::string package;
  std::string packageVersion;
};

// A record is read only for what it says whole: every line one of the keys this system
// writes, "InstallStatus=begun" among them, and either the "Backup=" line of the present
// shape or the earlier updater's shape (its driver's version, no package). Anything else,
// an empty file after a power cut or a copy cut short included, is unknown: it neither
// says that a backup was kept (which would put it over the driver) nor that none was.
Record ReadRecord(const std::string& path) {
  Record r;
  std::string bytes;
  if (!text_file::ReadPlainFile(path, kMaxRecordBytes, &bytes)) return r;
  std::optional<std::string> status, plugin, driverVersion, package, packageVersion, backup;
  for (const std::string& raw : text_file::SplitLines(bytes)) {
    const std::string line = TrimEnd(raw);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return r;
    const std::string key = TrimEnd(line.substr(0, eq));
    const std::string value = TrimEnd(line.substr(eq + 1));
    std::optional<std::string>* slot = nullptr;
    for (auto [name, field] :
         {std::pair{"InstallStatus", &status}, std::pair{"Plugin", &plugin},
          std::pair{"DriverVersion", &driverVersion}, std::pair{"Package", &package},
          std::pair{"PackageVersion", &packageVersion}, std::pair{"Backup", &backup}}) {
      if (SameIgnoringCase(key, name)) slot = field;
    }
    if (slot == nullptr || slot->has_value()) return r;
    *slot = value;
  }
  if (!status || !SameIgnoringCase(*status, "begun")) return r;
  r.driverVersion = driverVersion.value_or("");
  r.package = package.value_or("");
  r.packageVersion = packageVersion.value_or("");
  if (backup) {
    if (SameIgnoringCase(*backup, "kept")) {
      r.keptBackup = true;
    } else if (!SameIgnoringCase(*backup, "none")) {
      return r;
    }
    if (package.has_value() != packageVersion.has_value()) return r;
    r.shape = Record::Shape::kCurrent;
    return r;
  }
  // The earlier updater kept a backup before every install it recorded.
  if (r.driverVersion.empty() || package || packageVersion) return r;
  r.keptBackup = true;
  r.shape = Record::Shape::kEarlier;
  return r;
}

std::string RecordText(const DriverPaths& d, bool keptBackup, const std::string& package,
                       const std::string& packageVersion, const std::string& driverVersion) {
  std::string text = "InstallStatus=begun\nPlugin=" + d.plugin + "\n";
  if (!driverVersion.empty()) text += "DriverVersion=" + driverVersion + "\n";
  if (!package.empty()) text += "Package=" + package + "\nPackageVersion=" + packageVersion + "\n";
  text += std::string("Backup=") + (keptBackup ? "kept" : "none") + "\n";
  return text;
}

// The receipt at `path` when it is a plain file newer than the record at `record`:
// its package's identifier and version.
std::optional<std::pair<std::string, std::string>> ReceiptNewerThan(const std::string& path,
                                                                    const struct stat& record) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_mtim.tv_sec < record.st_mtim.tv_sec ||
      (st.st_mtim.tv_sec == record.st_mtim.tv_sec && st.st_mtim.tv_nsec < record.st_mtim.tv_nsec))
    return std::nullopt;
  plist::Value value;
  if (!plist::ReadFile(path, value) || value.type != plist::Type::Dict) return std::nullopt;
  const plist::Value* id = value.Find("PackageIdentifier");
  const plist::Value* version = value.Find("PackageVersion");
  if (id == nullptr || id->type != plist::Type::String || version == nullptr ||
      version->type != plist::Type::String)
    return std::nullopt;
  return std::make_pair(id->bytes, version->bytes);
}

// Whether the package the record names was installed whole after the record was written: by
// the package run by hand, by another program, or by this very install cut before it
// cleared its record. The system installer writes its receipt only once the payload is in
// place and the scripts have run, so that package's receipt, newer than the record and with
// the version the record names, with the driver no longer the version the record names, is
// an install that ended. No other package's receipt says anything of this driver.
bool InstalledWholeSinceTheRecord(const DriverPaths& d, const Record& r, const WorkNames& n) {
  if (r.package.empty() || r.packageVersion.empty() || !shared_folder::IsPlainFileName(r.package))
    return false;
  const std::string now = PluginVersion(d);
  if (r.driverVersion.empty() || now.empty() || now == r.driverVersion) return false;
  struct stat record {};
  if (::lstat(n.installing.c_str(), &record) != 0) return false;
  const auto receipt = ReceiptNewerThan(
      paths::MapPath("/private/var/db/receipts") + "/" + r.package + ".plist", record);
  return receipt && receipt->first == r.package && receipt->second == r.packageVersion;
}

// The same judgment for an earlier updater's record, which names no package: the driver is
// no longer the version recorded, and a receipt newer than the record names a package of
// exactly the version the driver has now. A package of another version says nothing of this
// driver; without such a receipt the install is taken as not ended and undone, as before.
bool InstalledWholeSinceTheEarlierRecord(const DriverPaths& d, const Record& r,
                                         const WorkNames& n) {
  const std::string now = PluginVersion(d);
  if (r.driverVersion.empty() || now.empty() || now == r.driverVersion) return false;
  struct stat record {};
  if (::lstat(n.installing.c_str(), &record) != 0) return false;
  const std::string receipts = paths::MapPath("/private/var/db/receipts");
  DIR* dir = ::opendir(receipts.c_str());
  if (dir == nullptr) return false;
  bool whole = false;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const auto receipt = ReceiptNewerThan(receipts + "/" + e->d_name, record);
    if (receipt && receipt->second == now) {
      whole = true;
      break;
    }
  }
  ::closedir(dir);
  return whole;
}

// Collects beneath the folder open at `dir` the files a cut package installer staged and
// never put in place: regular files named ".<name>.tavro-staged" of root's or the system
// root's owner's. Folders are entered without following a link.
void CollectStaged(int dir, const std::string& path, uid_t owner, int depth,
                   std::vector<std::string>* found) {
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  const size_t suffix = sizeof kStagedSuffix - 1;
  while (const dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= 64) continue;
      const int sub =
          ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) CollectStaged(sub, path + "/" + name, owner, depth + 1, found);
      continue;
    }
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != owner)) continue;
    if (name.size() > suffix + 1 && name[0] == '.' &&
        name.compare(name.size() - suffix, suffix, kStagedSuffix) == 0)
      found->push_back(path + "/" + name);
  }
  ::closedir(listing);
}

// What a cut package installer staged inside the driver's folder.
std::vector<std::string> StagedIn(const DriverPaths& d) {
  std::vector<std::string> staged;
  if (!IsDir(d.driver)) return staged;
  const int dir = ::open(d.driver.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) CollectStaged(dir, d.driver, SystemRootOwner(), 0, &staged);
  return staged;
}

// Removes what a cut package installer staged inside the driver's folder, so that no backup
// copies it and no later run takes it for a file of the driver. Runs a tool only when there
// is something to remove. True when none is left.
bool DropStagedLeftovers(Handle rights, const DriverPaths& d) {
  if (!IsDir(d.driver)) return true;
  const int dir = ::open(d.driver.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  std::vector<std::string> staged;
  CollectStaged(dir, d.driver, SystemRootOwner(), 0, &staged);
  if (staged.empty()) return true;
  ConsoleLine("TRX Recovery: removing what a cut install staged in " + d.name);
  std::vector<std::string> argv{"/bin/rm", "-f", "--"};
  argv.insert(argv.end(), staged.begin(), staged.end());
  RunPrivileged(rights, argv);
  return std::none_of(staged.begin(), staged.end(), Exists);
}

// The status mark of a Revert across two file systems back to the plain status aside (or gone
// beside one): from then on nothing at the driver's place is taken for the backup's. True
// when no mark is left.
bool Unmarked(Handle rights, const WorkNames& n) {
  if (!Exists(n.statusPlacing)) return true;
  if (Exists(n.statusAside)) return Gone(rights, n.statusPlacing);
  return Moved(rights, n.statusPlacing, n.statusAside);
}

// PutInPlace where the driver and the backup folder lie on different file systems: a move
// between them would be a copy and a removal, which a cut leaves half at each name. So every
// rename stays inside one file system: the status steps aside in the backup folder, the
// driver steps aside beside its place, the backup's copy is copied beside it (a copy, which a
// cut leaves partial and the recovery removes), synced, and only then the status aside says
// so (".placing") and the copy is renamed into the driver's place. From that mark on, with the
// copy gone from its name beside the driver, whatever stands at the driver's place is the
// backup's: the driver aside, the backup's copy and the status mark go, in that order, the
// mark last, so every name beside the driver is found from the backup folder's marks.
bool PutInPlaceAcross(Handle rights, const DriverPaths& d, const WorkNames& n) {
  if (!IsRootsAloneFolder(d.parent)) {
    ConsoleLine("TRX Rollback: " + d.parent +
                " may be written by others than root; the driver is not set aside there");
    return false;
  }
  for (const std::string* name : {&n.aside, &n.incoming, &n.statusPlacing}) {
    if (Exists(*name)) {
      ConsoleLine("TRX Rollback: " + *name + " is in the way; not touching it");
      return false;
    }
  }
  auto putStatusBack = [&] {
    Unmarked(rights, n);
    if (Exists(n.statusAside) && !Exists(n.status)) {
      if (!Move(rights, n.statusAside, n.status).ok() || !Exists(n.status))
        ConsoleLine("TRX Rollback: Fail to put the backup status back!");
    } else if (Exists(n.statusAside)) {
      Remove(rights, n.statusAside);  // a partial duplicate beside the status that stayed
    }
  };
  auto driverBack = [&] {
    if (IsDir(n.aside) && !Exists(d.driver)) Move(rights, n.aside, d.driver);
  };
  if (!Gone(rights, n.statusAside)) return false;
  if (!Move(rights, n.status, n.statusAside).ok() || Exists(n.status) || !Exists(n.statusAside)) {
    putStatusBack();
    return false;
  }
  const bool hadDriver = Exists(d.driver);
  if (hadDriver && (!Move(rights, d.driver, n.aside).ok() || !IsDir(n.aside) || Exists(d.driver))) {
    if (!Exists(d.driver)) {
      driverBack();
    } else if (Exists(n.aside)) {
      Remove(rights, n.aside);  // a partial copy beside the untouched driver
    }
    putStatusBack();
    return false;
  }
  // The copy whole on disk, and its name, before the mark says it is.
  if (!CopyTree(rights, n.copy, n.incoming).ok() || !IsDir(n.incoming) ||
      !SyncedTree(rights, n.incoming) || !Move(rights, n.statusAside, n.statusPlacing).ok() ||
      !Exists(n.statusPlacing) || !SyncedFolder(rights, BackupFolder())) {
    // While the mark stands, the driver stays aside: the driver back under the mark would be
    // taken for the backup's copy. What is left, the next recovery undoes.
    if (!Unmarked(rights, n)) return false;
    Gone(rights, n.incoming);
    driverBack();
    putStatusBack();
    return false;
  }
  if (!Move(rights, n.incoming, d.driver).ok() || !IsDir(d.driver) || Exists(n.incoming)) {
    // Not moved: whatever the move left at the driver's place is half of the copy. The mark
    // goes first, so nothing at that place is taken for the backup's. A copy gone from its
    // name and a folder in the driver's place is the move done, whatever the tool said.
    if (Exists(n.incoming) || !IsDir(d.driver)) {
      if (!Unmarked(rights, n)) return false;
      if (Exists(n.incoming)) {
        Gone(rights, d.driver);
        Gone(rights, n.incoming);
      }
      driverBack();
      putStatusBack();
      return false;
    }
  }
  // The backup's copy is the driver now. The driver aside and the backup's copy go before
  // the mark: what a failed removal leaves, the next recovery finishes from the mark.
  std::vector<std::string> spent{"/bin/rm", "-rf"};
  if (hadDriver) spent.push_back(n.aside);
  spent.push_back(n.copy);
  RunPrivileged(rights, spent);
  if (Exists(n.aside)) ConsoleLine("TRX Rollback: Fail to remove the current driver package!");
  if (!Exists(n.aside) && !Exists(n.copy)) Remove(rights, n.statusPlacing);
  if (Exists(n.copy) || Exists(n.statusPlacing))
    ConsoleLine("TRX Rollback: Fail to remove the backup package after rollback!");
  if (!SyncedFolders(rights, {d.parent, BackupFolder()}))
    ConsoleLine("TRX Rollback: the rolled-back driver could not be synced to disk");
  return true;
}

// The backup's copy moved into the driver's place, each step undone on a failure: the status
// steps aside before its copy leaves, so no "complete" status ever stands without its copy,
// the driver steps aside, the copy moves in, and the replaced driver and the spent status go
// in one removal. A cut between any two of these RecoverWork finishes or undoes. What is done
// is synced before the answer.
bool PutInPlace(Handle rights, const DriverPaths& d, const WorkNames& n) {
  if (!OneStepMove(d.driver, n.outgoing)) return PutInPlaceAcross(rights, d, n);
  auto putStatusBack = [&] {
    if (Exists(n.statusAside) && !Exists(n.status)) {
      if (!Move(rights, n.statusAside, n.status).ok() || !Exists(n.status))
        ConsoleLine("TRX Rollback: Fail to put the backup status back!");
    } else if (Exists(n.statusAside)) {
      Remove(rights, n.statusAside);  // a partial duplicate beside the status that stayed
    }
  };
  // The aside name is the backup folder's own: something there is a leftover the recovery
  // could not remove, and the driver's move would land inside it.
  if (Exists(n.outgoing)) {
    ConsoleLine("TRX Rollback: " + n.outgoing + " is in the way; not touching it");
    return false;
  }
  if (!Gone(rights, n.statusAside)) return false;
  if (!Move(rights, n.status, n.statusAside).ok() || Exists(n.status) || !Exists(n.statusAside)) {
    putStatusBack();
    return false;
  }
  const bool hadDriver = Exists(d.driver);
  if (hadDriver &&
      (!Move(rights, d.driver, n.outgoing).ok() || !IsDir(n.outgoing) || Exists(d.driver))) {
    if (!Exists(d.driver) && IsDir(n.outgoing)) {
      Move(rights, n.outgoing, d.driver);
    } else if (Exists(n.outgoing)) {
      Remove(rights, n.outgoing);  // a partial copy beside the untouched driver
    }
    putStatusBack();
    return false;
  }
  if (!Move(rights, n.copy, d.driver).ok() || !IsDir(d.driver) || Exists(n.copy)) {
    if (Exists(d.driver)) {
      if (!Exists(n.copy)) {
        // It did move: the backup goes back whole.
        if (!Move(rights, d.driver, n.copy).ok() || !IsDir(n.copy))
          ConsoleLine("TRX Rollback: Fail to put the backup package back!");
      } else {
        Remove(rights, d.driver);  // half a replacement beside the untouched backup
      }
    }
    if (IsDir(n.outgoing) && !Exists(d.driver)) Move(rights, n.outgoing, d.driver);
    putStatusBack();
    return false;
  }
  // The backup's copy needs no removal: it is the driver now. Whatever a failed removal
  // leaves, a driver aside and a status aside without its copy, the next recovery removes.
  // The driver aside goes first: the status aside is what marks a rollback under way.
  std::vector<std::string> spent{"/bin/rm", "-rf"};
  if (hadDriver) spent.push_back(n.outgoing);
  spent.push_back(n.statusAside);
  RunPrivileged(rights, spent);
  if (Exists(n.outgoing)) ConsoleLine("TRX Rollback: Fail to remove the current driver package!");
  if (Exists(n.statusAside))
    ConsoleLine("TRX Rollback: Fail to remove the backup package after rollback!");
  // The new names on disk before anyone is told: a power cut must not bring back the driver
  // that was replaced with its way back still offered.
  if (!SyncedFolders(rights, {d.parent, BackupFolder()}))
    ConsoleLine("TRX Rollback: the rolled-back driver could not be synced to disk");
  return true;
}

// An install that began (its record stands) and was cut or failed: brought back to the
// driver and the way back it had before, unless its package was installed whole since (only
// where `judgeReceipt`). A record of a run that kept no backup is dropped. Each rule reads only
// names on disk, so a recovery that is itself cut is finished by the next one.
void RecoverCutInstall(Handle rights, const DriverPaths& d, const WorkNames& n, bool judgeReceipt) {
  const Record record = ReadRecord(n.installing);
  if (record.shape == Record::Shape::kUnknown) {
    // Whether that run kept a backup, and whether its install ended, is not known: the
    // backup is neither spent over the driver nor given up. The record is set aside for a
    // person under a name that marks no cut work, so the driver's later work may go on, and
    // Revert stays offered for the backup there is.
    ConsoleLine("TRX Recovery: the record of an install of " + d.name +
                " cannot be read; leaving the driver and its backup as they are (the record "
                "is kept as " +
                n.unreadRecord + ")");
    if (Gone(rights, n.unreadRecord) && Moved(rights, n.installing, n.unreadRecord))
      SyncedFolder(rights, BackupFolder());
    return;
  }
  if (!record.keptBackup) {
    if (judgeReceipt && InstalledWholeSinceTheRecord(d, record, n)) {
      ConsoleLine("TRX Recovery: " + d.name + " was installed whole since by " + record.package);
    } else {
      ConsoleLine("TRX Recovery: an install of " + d.name +
                  " did not finish and kept no backup; nothing to put back, leaving the driver "
                  "as it is");
    }
    if (Gone(rights, n.installing)) SyncedFolder(rights, BackupFolder());
    return;
  }
  // The backup's swap did not end: no install started, the driver is as it was. A copy in
  // place beside an earlier one aside is the new one.
  if (Exists(n.partial) || Exists(n.newStatus)) {
    if (EarlierBackupReturned(rights, n)) {
      Gone(rights, n.partial);
      Gone(rights, n.newStatus);
    }
    return;
  }
  // Without its status the new backup was used up (put back in the driver's place) or was
  // being dropped before the install began: the earlier one returns.
  if (!Exists(n.status)) {
    if (!Exists(n.earlier) && !Exists(n.earlierStatus) && IsDir(n.copy))
      ConsoleLine("TRX Recovery: the backup of " + d.name + " is not complete; not restoring it");
    EarlierBackupReturned(rights, n);
    return;
  }
  if (judgeReceipt &&
      (record.shape == Record::Shape::kEarlier ? InstalledWholeSinceTheEarlierRecord(d, record, n)
                                               : InstalledWholeSinceTheRecord(d, record, n))) {
    ConsoleLine("TRX Recovery: " + d.name + " was installed whole since; keeping it");
    if (Gone(rights, n.installing) && SyncedFolder(rights, BackupFolder())) {
      Gone(rights, n.earlier);
      Gone(rights, n.earlierStatus);
    }
    return;
  }
  const bool complete =
      IsDir(n.copy) && BackupStatusComplete(d.name) && BackupBelongsToRoot(n.copy, n.status);
  if (!complete) {
    ConsoleLine("TRX Recovery: the backup of " + d.name + " is not complete; not restoring it");
    EarlierBackupReturned(rights, n);
    return;
  }
  ConsoleLine("TRX Recovery: an install of " + d.name + " did not finish; putting the backup back");
  if (PutInPlace(rights, d, n)) EarlierBackupReturned(rights, n);
}

// What a Revert across two file systems (PutInPlaceAcross) left beside the driver, finished
// or undone; true when nothing of it is left there. A copy beside the driver is whole only
// once it has been renamed into the driver's place, so one still there is removed and the
// driver comes back from its aside. The aside is removed only where the status mark says the
// copy was whole and the copy has left its name: then what stands in the driver's place is
// the backup's. Beside anything else at the driver's place both stay, for a person to judge.
bool RecoverBesideTheDriver(Handle rights, const DriverPaths& d, const WorkNames& n) {
  if (!BesideTheDriverIsOurs(n)) {
    if (!Exists(n.statusPlacing)) return true;
    ConsoleLine("TRX Recovery: the folder that holds " + d.driver +
                " may be written by others than root; leaving what a Revert left beside it");
    return false;
  }
  auto unmark = [&] { return Unmarked(rights, n); };
  if (Exists(n.incoming)) {
    if (!unmark()) return false;
    if (!Exists(d.driver) && IsDir(n.aside)) Moved(rights, n.aside, d.driver);
    if (!Gone(rights, n.incoming)) return false;
  }
  const bool placed = Exists(n.statusPlacing);
  if (Exists(n.aside) && !Exists(d.driver)) {
    if (!unmark() || !Moved(rights, n.aside, d.driver)) return false;
  }
  if (Exists(n.aside)) {
    if (!placed) {
      ConsoleLine("TRX Recovery: " + d.driver + " stands where the driver set aside as " + n.aside +
                  " was, and is not its backup; leaving both");
      return false;
    }
    if (!Gone(rights, n.aside)) return false;
  }
  if (Exists(n.statusPlacing)) {
    if (!Exists(d.driver)) return unmark();
    // The backup's copy is the driver now: the copy in the backup folder is spent.
    if (!Gone(rights, n.copy) || !Gone(rights, n.statusPlacing)) return false;
    SyncedFolders(rights, {d.parent, BackupFolder()});
  }
  return true;
}

// Brings what a cut backup, rollback or install left to a whole driver with its way back;
// true when nothing of a cut run is left. Each rule reads only names on disk, so a recovery
// that is itself cut is finished by the next one.
bool RecoverWork(Handle rights, const DriverPaths& d, const WorkNames& n) {
  if (!RecoverBesideTheDriver(rights, d, n)) return false;
  // An earlier updater set the driver aside beside it, as "<driver>_old", and only while a
  // rollback's status stood aside: with no aside of the backup folder's own, that is its
  // driver aside when the driver is missing, and the driver it replaced when the backup's
  // copy already left for the driver's place. Any other such folder is someone else's.
  const bool formerOutgoingOurs = Exists(n.statusAside) && !Exists(n.outgoing) &&
                                  IsDir(n.formerOutgoing) && (!Exists(d.driver) || !Exists(n.copy));
  // A rollback (or a put-back) cut between its moves: the driver is aside and the backup's
  // copy not yet in its place, so the driver comes back. The aside is the replaced driver
  // only where the backup's copy is known to have taken its place: the copy gone from the
  // backup folder with its status still aside (the removal takes the aside before the
  // status). Anything else at the driver's place (a folder another program made there since
  // the cut) is not what replaced it: both stay, for a person to judge, and the driver's
  // work stops here.
  bool asideKept = false;
  if (Exists(n.outgoing)) {
    if (!Exists(d.driver) && IsDir(n.outgoing)) Moved(rights, n.outgoing, d.driver);
    if (Exists(n.outgoing) && Exists(d.driver)) {
      if (!Exists(n.copy) && Exists(n.statusAside)) {
        Gone(rights, n.outgoing);
      } else {
        ConsoleLine("TRX Recovery: " + d.driver + " stands where the driver set aside as " +
                    n.outgoing + " was, and is not its backup; leaving both");
        asideKept = true;
      }
    }
  }
  if (asideKept) return false;
  if (formerOutgoingOurs) {
    if (!Exists(d.driver)) Moved(rights, n.formerOutgoing, d.driver);
    if (Exists(d.driver)) Gone(rights, n.formerOutgoing);
  }
  // A status aside returns to its copy; without its copy the rollback used it up.
  if (Exists(n.statusAside)) {
    if (IsDir(n.copy) && !Exists(n.status)) {
      Moved(rights, n.statusAside, n.status);
    } else {
      Gone(rights, n.statusAside);
    }
  }
  // A record cut while it was being replaced: the one standing still holds. A status or
  // record cut while it was written beside its name never stood for anything.
  Gone(rights, n.nextRecord);
  for (const std::string* written : {&n.status, &n.newStatus, &n.installing, &n.nextRecord})
    Gone(rights, Beside(*written));
  if (Exists(n.installing)) RecoverCutInstall(rights, d, n, /*judgeReceipt=*/true);
  if (!Exists(n.installing)) {
    // A backup cut during its swap, or an install that ended before its earlier backup was
    // given up: an earlier copy or status aside returns to an empty place; a new copy
    // already in place is complete (it moves in only whole), and the status lines all read
    // the same.
    if (Exists(n.earlier) && !Exists(n.copy)) Moved(rights, n.earlier, n.copy);
    if (Exists(n.earlierStatus) && !Exists(n.status)) Moved(rights, n.earlierStatus, n.status);
    if (IsDir(n.copy) && !Exists(n.status) && Exists(n.newStatus))
      Moved(rights, n.newStatus, n.status);
    Gone(rights, n.partial);
    Gone(rights, n.newStatus);
    Gone(rights, n.earlier);
    Gone(rights, n.earlierStatus);
  }
  DropStagedLeftovers(rights, d);
  return Exists(d.driver) && !WorkWasCut(n);
}

// Copies the driver into the backup folder and puts the copy with its status in place of
// the earlier pair, which steps aside and stays there (the caller gives it up or brings it
// back). With `installRecord`, the install's record is written before the swap, so that
// from the swap on a cut finds the earlier pair brought back at the next start. Everything of
// it is on disk before the earlier pair steps aside. On a failure the earlier pair is back in
// place and nothing new is left.
bool TakeBackupKeepingTheEarlier(Handle rights, const DriverPaths& d, const WorkNames& n,
                                 const std::string& installRecord) {
  const std::string backup = BackupFolder();
  auto gone = [&](const std::string& path) { return Gone(rights, path); };
  auto moved = [&](const std::string& from, const std::string& to) {
    return Moved(rights, from, to);
  };

  // Copy first; only a complete copy with its status line replaces the earlier backup.
  auto dropNew = [&] {
    gone(n.installing);
    gone(n.partial);
    gone(n.newStatus);
    return false;
  };
  if (!CopyTree(rights, d.driver, n.partial).ok() || !IsDir(n.partial)) return dropNew();
  if (!RunPrivileged(rights, {"/usr/bin/find", n.partial, "-mindepth", "1", "-type", "d", "-exec",
                              "/bin/chmod", "0555", "{}", "+"})
           .ok()) {
    return dropNew();
  }
  // The copy whole on disk before its status says it is complete.
  if (!SyncedTree(rights, n.partial)) return dropNew();
  if (!PutLines(rights, d.name, n.newStatus, "BackupStatus=1\n")) return dropNew();
  if (!installRecord.empty() &&
      (!gone(n.installing) || !PutLines(rights, d.name, n.installing, installRecord)))
    return dropNew();
  if (!SyncedFolder(rights, backup)) return dropNew();

  // Swap. Once the earlier pair stands aside, whatever is at the copy's or the status's
  // place is the new one, and a failure takes it out again before the earlier pair returns.
  const bool hadStatus = Exists(n.status);
  const bool hadCopy = Exists(n.copy);
  bool statusAside = false, copyAside = false;
  bool newCopyPlaced = false, newStatusPlaced = false;
  auto restore = [&] {
    if (newStatusPlaced && Exists(n.status)) gone(n.status);
    if (newCopyPlaced && Exists(n.copy)) gone(n.copy);
    // Before the earlier pair returns: a record beside a complete pair with nothing aside
    // reads as the install's own backup.
    gone(n.installing);
    if (Exists(n.earlier) && !Exists(n.copy)) moved(n.earlier, n.copy);
    if (Exists(n.earlierStatus) && !Exists(n.status)) moved(n.earlierStatus, n.status);
    // A move that failed half-way leaves a partial duplicate beside an original that never
    // left its place.
    if (!statusAside) gone(n.earlierStatus);
    if (!copyAside) gone(n.earlier);
    return dropNew();
  };
  if (hadStatus && !(statusAside = moved(n.status, n.earlierStatus))) return restore();
  if (hadCopy && !(copyAside = moved(n.copy, n.earlier))) return restore();
  newCopyPlaced = true;
  if (!moved(n.partial, n.copy) || !IsDir(n.copy)) return restore();
  newStatusPlaced = true;
  if (!moved(n.newStatus, n.status)) return restore();
  if (!SyncedFolder(rights, backup)) return restore();
  return BackupStatusComplete(d.name) || restore();
}

// The driver paths of a plug-in whose driver (or a driver aside) is there to back up, with
// the backup folder made root's and whatever a cut run left put right first: a leftover
// taken for this run's own would be removed with the way back it holds.
std::optional<DriverPaths> ReadyToBackUp(Handle rights, const std::string& pluginPath) {
  if (rights == nullptr) return std::nullopt;
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  if (!d) return std::nullopt;
  const WorkNames n = NamesOf(*d);
  if (!IsDir(d->driver) && !IsDir(n.outgoing) && !IsDir(n.formerOutgoing) && !IsDir(n.aside))
    return std::nullopt;
  if (!PrepareBackupFolder(rights)) return std::nullopt;
  if (!RecoverWork(rights, *d, n) || !IsDir(d->driver)) return std::nullopt;
  // Across two file systems the backup is put back by a copy beside the driver and a rename
  // there, which only a folder of root's alone may hold: a backup that cannot be put back is
  // no way back, and no install starts on it.
  if (!OneStepMove(d->driver, n.outgoing) && !IsRootsAloneFolder(d->parent)) {
    ConsoleLine("TRX Backup: " + d->driver +
                " lies on another file system than the backup folder, in a folder others than "
                "root may write; the backup could not be put back");
    return std::nullopt;
  }
  return d;
}

// The driver a mark of the backup folder belongs to, found from the plug-in the install's
// record names, else among `known` by its name.
std::optional<DriverPaths> DriverOfMarks(const std::string& name,
                                         const std::vector<std::string>& known) {
  DriverPaths bare;
  bare.name = name;
  const WorkNames n = NamesOf(bare);
  if (const std::optional<std::string> plugin = ReadEntry(n.installing, "Plugin")) {
    std::optional<DriverPaths> d = DriverFolderOf(*plugin);
    if (d && d->name == name) return d;
  }
  for (const std::string& plugin : known) {
    std::optional<DriverPaths> d = DriverFolderOf(plugin);
    if (d && d->name == name) return d;
  }
  return std::nullopt;
}

// The names of the drivers whose marks of cut work are in the backup folder. Every mark is a
// hidden name with the driver's name inside: "." or ".RESULT_" before it and one suffix
// after. Each candidate is tested with the very names the recovery reads, so no mark is
// judged two ways.
std::set<std::string> DriversWithMarks() {
  std::set<std::string> names;
  DIR* dir = ::opendir(BackupFolder().c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    const size_t dot = entry.rfind('.');
    if (entry.size() < 2 || entry[0] != '.' || dot == 0 || dot == std::string::npos) continue;
    const std::string inner = entry.substr(1, dot - 1);
    // ".RESULT_<name>.earlier" also reads as the earlier copy of a driver "RESULT_<name>":
    // a status's mark is taken for what it is first.
    std::vector<std::string> candidates;
    if (inner.compare(0, 7, "RESULT_") == 0) candidates.push_back(inner.substr(7));
    candidates.push_back(inner);
    for (const std::string& name : candidates) {
      if (!shared_folder::IsPlainFileName(name)) continue;
      DriverPaths d;
      d.name = name;
      if (WorkWasCut(NamesOf(d))) {
        names.insert(name);
        break;
      }
    }
  }
  ::closedir(dir);
  return names;
}

// Whether a payload path beneath the printers folder has a folder named `name` on its way.
bool PayloadPassesThrough(const std::vector<std::string>& payload, const std::string& name) {
  const std::string printers = paths::PrintersDirectory();
  for (const std::string& entry : payload) {
    if (entry.size() < 3 || entry.compare(0, 2, "./") != 0) continue;
    const std::string path = paths::MapPath(entry.substr(1));
    if (path.compare(0, printers.size() + 1, printers + "/") != 0) continue;
    std::stringstream parts(path.substr(printers.size() + 1));
    std::string part;
    while (std::getline(parts, part, '/')) {
      if (part == name) return true;
    }
  }
  return false;
}

// The plug-ins a payload installs: "<...>.plugin" entries (not inside another plug-in) of a
// folder beneath the printers folder.
std::vector<std::string> PayloadPlugins(const std::vector<std::string>& payload) {
  const std::string printers = paths::PrintersDirectory();
  std::vector<std::string> plugins;
  for (const std::string& entry : payload) {
    if (entry.size() < 3 || entry.compare(0, 2, "./") != 0) continue;
    const std::string mac = entry.substr(1);
    const size_t first = mac.find(".plugin");
    if (first == std::string::npos || first + 7 != mac.size()) continue;
    const std::string plugin = paths::MapPath(mac);
    std::optional<DriverPaths> d = DriverFolderOf(plugin);
    if (d && std::find(plugins.begin(), plugins.end(), plugin) == plugins.end())
      plugins.push_back(plugin);
  }
  return plugins;
}

}  // namespace

std::string BackupFolder() {
  return paths::SystemApplicationSupportDirectory() + "/ZUV/Tavro Driver Updater/Backup";
}

std::string DriverFolderName(const std::string& pluginPath) {
  const std::string driver = ParentOf(pluginPath);
  return driver.empty() ? std::string() : LastComponent(driver);
}

bool WriteBackupStatus(Handle rights, const std::string& name) {
  if (rights == nullptr || !shared_folder::IsPlainFileName(name)) return false;
  const std::string status = BackupFolder() + "/RESULT_" + name;
  if (Exists(status)) return false;
  return PutLines(rights, name, status, "BackupStatus=1\n");
}

bool BackupStatusComplete(const std::string& name) {
  if (!shared_folder::IsPlainFileName(name)) return false;
  const std::optional<std::string> value =
      ReadEntry(BackupFolder() + "/RESULT_" + name, "BackupStatus");
  return value && *value == "1";
}

bool WorkWasCut(const std::string& pluginPath) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  return d && WorkWasCut(NamesOf(*d));
}

bool AnyWorkWasCut() { return !DriversWithMarks().empty(); }

bool StagedLeftoversIn(const std::string& pluginPath) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  return d && !StagedIn(*d).empty();
}

bool RecoverCutWork(Handle rights, const std::string& pluginPath) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  if (!d || rights == nullptr) return false;
  const WorkNames n = NamesOf(*d);
  if (!WorkWasCut(n)) return DropStagedLeftovers(rights, *d);
  return RecoverWork(rights, *d, n);
}

bool RecoverEveryCutWork(Handle rights, const std::vector<std::string>& knownPlugins) {
  if (rights == nullptr) return false;
  bool whole = true;
  for (const std::string& name : DriversWithMarks()) {
    std::optional<DriverPaths> d = DriverOfMarks(name, knownPlugins);
    if (!d) {
      ConsoleLine("TRX Recovery: cut work on " + name +
                  " was found, but not where that driver lies; leaving it");
      whole = false;
      continue;
    }
    whole = RecoverWork(rights, *d, NamesOf(*d)) && whole;
  }
  for (const std::string& plugin : knownPlugins) {
    std::optional<DriverPaths> d = DriverFolderOf(plugin);
    if (d) whole = DropStagedLeftovers(rights, *d) && whole;
  }
  return whole;
}

bool TakeBackup(Handle rights, const std::string& pluginPath) {
  std::optional<DriverPaths> d = ReadyToBackUp(rights, pluginPath);
  if (!d) return false;
  const WorkNames n = NamesOf(*d);
  if (!TakeBackupKeepingTheEarlier(rights, *d, n, std::string())) return false;
  // The earlier pair is no longer needed; a leftover is hidden and the next backup removes it.
  Gone(rights, n.earlier);
  Gone(rights, n.earlierStatus);
  return true;
}

Restore CheckRestore(const std::string& pluginPath) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  if (!d) return Restore::kNotADriver;
  if (!IsDir(d->parent) || !IsDir(d->driver)) return Restore::kNoDriver;
  const WorkNames n = NamesOf(*d);
  if (!IsDir(n.copy)) return Restore::kNoCopy;
  if (!BackupStatusComplete(d->name)) return Restore::kIncomplete;
  if (!BackupBelongsToRoot(n.copy, n.status)) return Restore::kNotRootsAlone;
  return Restore::kMay;
}

bool PutBackupInPlace(Handle rights, const std::string& pluginPath) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  if (!d || rights == nullptr) return false;
  return PutInPlace(rights, *d, NamesOf(*d));
}

bool BackUpBeforeInstall(Handle rights, const std::string& pluginPath) {
  std::optional<DriverPaths> d = ReadyToBackUp(rights, pluginPath);
  if (!d) return false;
  return TakeBackupKeepingTheEarlier(rights, *d, NamesOf(*d),
                                     RecordText(*d, true, {}, {}, PluginVersion(*d)));
}

bool NameInstallPackage(Handle rights, const std::string& pluginPath,
                        const std::string& packagePath) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  if (!d || rights == nullptr) return false;
  const WorkNames n = NamesOf(*d);
  if (!Exists(n.installing)) return false;
  package_format::Package package;
  package_format::PackageInfo info;
  std::string why;
  if (!package.Open(packagePath, &why) || !package.ReadInfo(&info, &why)) {
    ConsoleLine("TRX Install: the package cannot be read: " + why);
    return false;
  }
  const Record before = ReadRecord(n.installing);
  if (before.shape != Record::Shape::kCurrent) return false;
  // Replaced by a rename: the record on disk is the earlier one or this one, whole.
  if (!Gone(rights, n.nextRecord) ||
      !PutLines(
          rights, d->name, n.nextRecord,
          RecordText(*d, before.keptBackup, info.identifier, info.version, before.driverVersion)) ||
      !Moved(rights, n.nextRecord, n.installing) || !SyncedFolder(rights, BackupFolder())) {
    Gone(rights, n.nextRecord);
    return false;
  }
  return true;
}

bool KeepInstall(Handle rights, const std::string& pluginPath) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  if (!d || rights == nullptr) return false;
  const WorkNames n = NamesOf(*d);
  // The record's removal on disk first: a record that a power cut brings back would put the
  // backup back over the install that succeeded.
  if (Exists(n.installing) &&
      (!Gone(rights, n.installing) || !SyncedFolder(rights, BackupFolder())))
    return false;
  return Gone(rights, n.earlier) && Gone(rights, n.earlierStatus);
}

bool UndoInstall(Handle rights, const std::string& pluginPath, bool installerRan) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  if (!d || rights == nullptr) return false;
  const WorkNames n = NamesOf(*d);
  if (!Exists(n.installing)) return true;
  if (!installerRan) {
    // The driver was never touched: the new pair goes, its status first (the recovery reads
    // a record without a status as a backup being given up), and the earlier pair returns.
    const bool hadEarlier = Exists(n.earlier) || Exists(n.earlierStatus);
    if (!Gone(rights, n.status)) return false;
    if (!hadEarlier && !Gone(rights, n.copy)) return false;
  }
  // A failed install is never kept for a receipt it wrote: the caller knows it failed.
  RecoverCutInstall(rights, *d, n, /*judgeReceipt=*/false);
  return !Exists(n.installing) && Exists(d->driver);
}

bool DescribePackage(const std::string& packagePath, PackageRun* run, std::string* why) {
  package_format::Package package;
  package_format::PackageInfo info;
  if (!package.Open(packagePath, why) || !package.ReadInfo(&info, why)) return false;
  run->identifier = info.identifier;
  run->version = info.version;
  run->plugins = PayloadPlugins(package.PayloadFiles());
  return true;
}

PackageRunRecord::PackageRunRecord(Handle rights, const std::string& packagePath)
    : rights_(rights) {
  if (rights_ == nullptr) {
    if (::geteuid() != 0) return;
    own_ = privilege::Acquire();
    rights_ = own_;
    if (rights_ == nullptr) return;
  }
  PackageRun run;
  std::string why;
  std::vector<std::string> payload;
  const bool described = DescribePackage(packagePath, &run, &why);
  if (!described) {
    run = PackageRun{};
  } else {
    package_format::Package package;
    if (package.Open(packagePath, &why)) payload = package.PayloadFiles();
  }
  if (AnyWorkWasCut() || !run.plugins.empty()) RecoverEveryCutWork(rights_, run.plugins);
  // Marks the recovery could not put right stop the run where they may belong to what its
  // payload changes: a folder of that driver's name on a payload path beneath the printers
  // folder (or any, when the payload cannot be read). A package that makes a new folder in
  // the place of a driver set aside would have that driver's aside taken for replaced.
  for (const std::string& name : DriversWithMarks()) {
    if (described && !PayloadPassesThrough(payload, name)) continue;
    refusal_ = "cut work on " + name + " could not be put right; not changing the driver";
    ConsoleLine("TRX Install: " + refusal_);
    return;
  }
  if (run.plugins.empty() || !PrepareBackupFolder(rights_)) return;
  for (const std::string& plugin : run.plugins) {
    std::optional<DriverPaths> d = DriverFolderOf(plugin);
    if (!d) continue;
    const WorkNames n = NamesOf(*d);
    if (PutLines(rights_, d->name, n.installing,
                 RecordText(*d, false, run.identifier, run.version, PluginVersion(*d)))) {
      recorded_.push_back(plugin);
    } else {
      Gone(rights_, n.installing);
      ConsoleLine("TRX Install: the install of " + d->name + " could not be recorded");
    }
  }
}

PackageRunRecord::~PackageRunRecord() {
  bool cleared = false;
  for (const std::string& plugin : recorded_) {
    std::optional<DriverPaths> d = DriverFolderOf(plugin);
    if (d && Gone(rights_, NamesOf(*d).installing)) cleared = true;
  }
  if (cleared) SyncedFolder(rights_, BackupFolder());
  privilege::Release(own_);
}

}  // namespace tavro::driver_work
