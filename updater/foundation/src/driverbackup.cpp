// The package-version plist, flat package versions, resource copies, and the driver backup
// and rollback run with administrator rights.
//
// The backup folder's content is moved into the system's driver folder as root, so the
// folder belongs to root and nobody else may write in it; a backup with anything not owned
// by root is never restored. Every privileged step is judged by its exit status and by what
// the file system shows afterwards: a tool that starts is not a tool that did its work.
#include "foundation/driverbackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/pathtext.h"
#include "foundation/systemqueries.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "foundation/keyvaluefile.h"
#include "platform/atomicfile.h"
#include "platform/driver_guard.h"
#include "platform/filebusy.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/shared_folder.h"
#include "platform/shell.h"

using tavro::pathtext::PathFromNative;
using tavro::pathtext::PathToNative;
namespace plist = tavro::plist;

namespace {

void ConsoleLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A real folder, not a link to one.
bool IsDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

// --- package-version plist ---

std::mutex g_plistMutex;

std::string PackageVersionPlistPath() {
  return tavro::paths::UserPreferencesDirectory() + "/com.zuv.packageversion.plist";
}

bool ReadPackageVersions(plist::Value* root) {
  return plist::ReadFile(PackageVersionPlistPath(), *root) && root->type == plist::Type::Dict;
}

std::optional<wxString> AsText(const plist::Value& v) {
  switch (v.type) {
    case plist::Type::String:
      return wxString::FromUTF8(v.bytes.data(), v.bytes.size());
    case plist::Type::Integer:
      return wxString::Format("%lld", static_cast<long long>(v.integer));
    case plist::Type::Real:
      return wxString::FromCDouble(v.real);
    default:
      return std::nullopt;
  }
}

// --- the driver's folders ---

struct DriverPaths {
  std::string plugin;  // ".../<name>/<name> (KP).plugin"
  std::string driver;  // the folder that holds the plug-in
  std::string name;    // its last component
  std::string parent;  // the folder above it
};

// The driver folder of a plug-in path, when it lies beneath the printers folder with no
// "." or ".." component and no link on the way: its content is replaced as root.
std::optional<DriverPaths> DriverFolderOf(const wxString& pluginPath) {
  DriverPaths d;
  d.plugin = PathToNative(pluginPath);
  while (d.plugin.size() > 1 && d.plugin.back() == '/') d.plugin.pop_back();
  if (d.plugin.empty() || d.plugin[0] != '/') return std::nullopt;
  std::stringstream parts(d.plugin.substr(1));
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  d.driver = ParentOf(d.plugin);
  d.name = LastComponent(d.driver);
  d.parent = ParentOf(d.driver);
  const std::string printers = tavro::paths::PrintersDirectory();
  if (d.driver.size() <= printers.size() + 1 ||
      d.driver.compare(0, printers.size() + 1, printers + "/") != 0 ||
      !tavro::shared_folder::IsPlainFileName(d.name)) {
    return std::nullopt;
  }
  std::string walk = printers;
  std::stringstream below(d.driver.substr(printers.size() + 1));
  while (std::getline(below, part, '/')) {
    walk += "/" + part;
    struct stat st {};
    if (::lstat(walk.c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) return std::nullopt;
  }
  return d;
}

// --- privileged steps, judged ---

struct Outcome {
  bool started = false;
  int exitCode = -1;
  bool ok() const { return started && exitCode == 0; }
};

Outcome Remove(AuthorizationRef& auth, const std::string& path) {
  Outcome o;
  o.started = removeFileOrDirWithAuthorization(auth, path.c_str(), &o.exitCode);
  return o;
}

Outcome Copy(AuthorizationRef& auth, const std::string& from, const std::string& to) {
  Outcome o;
  o.started = copyFileOrDirWithAuthorization(auth, from.c_str(), to.c_str(), &o.exitCode);
  return o;
}

Outcome Move(AuthorizationRef& auth, const std::string& from, const std::string& to) {
  Outcome o;
  o.started = moveFileOrDirWithAuthorization(auth, from.c_str(), to.c_str(), &o.exitCode);
  return o;
}

Outcome RunPrivileged(AuthorizationRef& auth, const std::vector<std::string>& argv) {
  tavro::privilege::RunResult r = tavro::privilege::Run(auth, argv);
  return Outcome{r.started, r.exitCode()};
}

bool IsRootOnlyFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes the backup folder a folder of root's that nobody else may write into: made when
// missing, taken over when someone else owns it or may write in it, replaced when it is a
// link or a file. The same holds for each of the updater's folders above it (ZUV and
// Tavro Driver Updater): whoever may write in one of them could put a folder of their own in
// the backup's place. A link or a file at one of those is refused, never followed.
bool PrepareBackupFolder(AuthorizationRef& auth, const std::string& backup) {
  const std::string zuv = tavro::paths::SystemApplicationSupportDirectory() + "/ZUV";
  const std::string chain[] = {zuv, ParentOf(backup), backup};
  for (const std::string& folder : chain) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (folder != backup) return false;
      if (!Remove(auth, folder).ok() || Exists(folder)) return false;
    }
    if (!Exists(folder)) {
      int code = -1;
      if (!createDirWithAuthorization(auth, folder.c_str(), "755", &code) || code != 0)
        return false;
    }
    if (IsRootOnlyFolder(folder)) continue;
    if (!RunPrivileged(auth, {"/bin/chown", "-h", "0:0", folder}).ok() ||
        !RunPrivileged(auth, {"/bin/chmod", "go-w", folder}).ok() || !IsRootOnlyFolder(folder)) {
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
bool BackupBelongsToRoot(const std::string& backup, const std::string& copy,
                         const std::string& status) {
  struct stat st {};
  if (!IsRootOnlyFolder(backup)) return false;
  if (::lstat(status.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return false;
  return IsDir(copy) && TreeOwnedByRoot(copy);
}

// --- messages ---

std::mutex g_hookMutex;
tavro::foundation::MessageBoxHook& CurrentMessageHook() {
  static tavro::foundation::MessageBoxHook hook;
  return hook;
}

void ShowMessage(const wxString& message, const wxString& caption = wxS("Message")) {
  tavro::foundation::MessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = CurrentMessageHook();
  }
  if (hook) {
    hook(wxGetTranslation(message), caption);
  } else {
    wxMessageBox(wxGetTranslation(message), caption, wxOK | wxCENTRE);
  }
}

// Marked for the catalogue here, where they are written: ShowMessage translates whichever
// one it is handed.
const wxString kBrokenMessage =
    wxTRANSLATE("The printer driver package is broken. Please reinstall the driver.");
const wxString kFailedMessage =
    wxTRANSLATE("The printer driver rollback failed. Please contact technical support.");
const wxString kInUseMessage = wxTRANSLATE(
    "The driver files are currently in use.  Please close all applications and try "
    "again. If this message still occurs, try restarting your computer.");
const wxString kRolledBackMessage =
    wxTRANSLATE("The printer driver has been rolled back successfully.");

// --- copying resources ---

class ResourceCopier {
 public:
  // Copies one item; false stops the whole copy.
  bool CopyItem(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return Failed(from, "cannot read " + from);
    if (S_ISDIR(st.st_mode)) return CopyFolder(from, to, st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
      if (n < 0) return Failed(from, "cannot read link " + from);
      target.resize(static_cast<size_t>(n));
      if (::symlink(target.c_str(), to.c_str()) != 0) return Failed(from, "cannot make " + to);
      return true;
    }
    if (S_ISREG(st.st_mode)) return CopyFile(from, to, st.st_mode);
    return Failed(from, "cannot copy " + from + ": not a file, folder or link");
  }

  const std::string& error() const { return error_; }

 private:
  // The copy's error filter: items whose name begins with "." (.DS_Store and the like)
  // are left out; any other error stops the copy.
  bool Failed(const std::string& item, const std::string& why) {
    if (LastComponent(item).compare(0, 1, ".") == 0) return true;
    ConsoleLine("Got error while copying:: " + why);
    error_ = why;
    return false;
  }

  bool CopyFolder(const std::string& from, const std::string& to, mode_t mode) {
    if (::mkdir(to.c_str(), 0700) != 0) return Failed(from, "cannot make " + to);
    bool ok = true;
    if (DIR* dir = ::opendir(from.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!CopyItem(from + "/" + name, to + "/" + name)) {
          ok = false;
          break;
        }
      }
      ::closedir(dir);
    } else {
      ok = Failed(from, "cannot read " + from);
    }
    // Also after a failure: what was copied never stays writable by others.
    ::chmod(to.c_str(), mode & 07755);
    return ok;
  }

  bool CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return Failed(from, "cannot read " + from);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      ::close(in);
      return Failed(from, "cannot make " + to);
    }
    char buf[65536];
    bool ok = true;
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (!tavro::atomicfile::WriteAll(out, buf, static_cast<size_t>(n))) {
        ok = false;
        break;
      }
    }
    ::fchmod(out, mode & 07755);
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
      ::unlink(to.c_str());
      return Failed(from, "cannot copy " + from + " to " + to);
    }
    return true;
  }

  std::string error_;
};

bool MakeFoldersUpTo(const std::string& folder) {
  if (folder.empty() || IsDir(folder)) return true;
  if (!MakeFoldersUpTo(ParentOf(folder))) return false;
  if (::mkdir(folder.c_str(), 0755) != 0) return IsDir(folder);
  return ::chmod(folder.c_str(), 0755) == 0;  // whatever the umask says
}

}  // namespace

// --- package-version plist ---

bool AddProductInfoToPackageVersionPlist(
    wxString productKey, std::vector<std::pair<wxString, wxString>> namesAndValues) {
  std::lock_guard<std::mutex> lock(g_plistMutex);
  plist::Value root;
  if (!ReadPackageVersions(&root)) root = plist::Value::MakeDict();
  const std::string key = PathToNative(productKey);
  plist::Value* entry = nullptr;
  for (auto& item : root.dict) {
    if (item.first == key) {
      entry = &item.second;
      break;
    }
  }
  if (entry == nullptr) {
    root.dict.emplace_back(key, plist::Value::MakeDict());
    entry = &root.dict.back().second;
  } else if (entry->type != plist::Type::Dict) {
    *entry = plist::Value::MakeDict();
  }
  for (const auto& [name, value] : namesAndValues) {
    if (name.empty()) continue;
    const std::string n = PathToNative(name);
    plist::Value v = plist::Value::MakeString(PathToNative(value));
    bool set = false;
    for (auto& item : entry->dict) {
      if (item.first == n) {
        item.second = v;
        set = true;
        break;
      }
    }
    if (!set) entry->dict.emplace_back(n, v);
  }
  std::string folder = tavro::paths::UserPreferencesDirectory();
  tavro::pathtext::ZuvMakeDirWithParents(PathFromNative(folder), 0755);
  plist::WriteFileAtomic(PackageVersionPlistPath(), root);
  return true;
}

bool DeleteItemFromPackageVersionPlist(wxString productKey) {
  std::lock_guard<std::mutex> lock(g_plistMutex);
  plist::Value root;
  if (!ReadPackageVersions(&root)) return true;
  const std::string key = PathToNative(productKey);
  auto& items = root.dict;
  size_t before = items.size();
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const auto& item) { return item.first == key; }),
              items.end());
  if (items.size() == before) return true;
  if (items.empty()) {
    std::remove(PackageVersionPlistPath().c_str());
  } else {
    plist::WriteFileAtomic(PackageVersionPlistPath(), root);
  }
  return true;
}

std::map<wxString, wxString> GetAllInfoForProductFromPackageVersionPlist(wxString productKey) {
  std::map<wxString, wxString> info;
  plist::Value root;
  {
    std::lock_guard<std::mutex> lock(g_plistMutex);
    if (!ReadPackageVersions(&root)) return info;
  }
  const plist::Value* entry = root.Find(PathToNative(productKey));
  if (entry == nullptr || entry->type != plist::Type::Dict) return info;
  for (const auto& [name, value] : entry->dict) {
    if (auto text = AsText(value)) info[wxString::FromUTF8(name.data(), name.size())] = *text;
  }
  return info;
}

wxString GetValueForKeyInPackageVersionPlist(wxString productKey, wxString entryKey) {
  auto info = GetAllInfoForProductFromPackageVersionPlist(productKey);
  auto it = info.find(entryKey);
  return it == info.end() ? wxString() : it->second;
}

std::vector<wxString> GetAllInstalledProductKeys() {
  std::vector<wxString> keys;
  plist::Value root;
  {
    std::lock_guard<std::mutex> lock(g_plistMutex);
    if (!ReadPackageVersions(&root)) return keys;
  }
  for (const auto& item : root.dict)
    keys.push_back(wxString::FromUTF8(item.first.data(), item.first.size()));
  return keys;
}

// --- packages and resources ---

wxString GetFlatPackageVersion(const char* packagePath) {
  if (packagePath == nullptr) return {};
  // pkgutil's payload list filtered here, not through a shell: the path is outside input.
  tavro::process::Result r = tavro::process::Run({"pkgutil", "--payload-files", packagePath});
  if (!r.started) return {};
  const std::string marker = "/Applications/Tavro/zuv_pkg_version/";
  std::stringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(marker) == std::string::npos) continue;
    std::string version = line.substr(line.rfind('/') + 1).substr(0, 49);
    size_t b = version.find_first_not_of(" \t\r\n");
    size_t e = version.find_last_not_of(" \t\r\n");
    version = b == std::string::npos ? std::string() : version.substr(b, e - b + 1);
    return wxString::FromUTF8(version.data(), version.size());
  }
  return {};
}

bool CopyResourcesForMac(wxString source, wxString destination) {
  const std::string from = PathToNative(source);
  const std::string to = PathToNative(destination);
  const std::string parent = PathToNative(GetDirectoryForFile(destination));
  MakeFoldersUpTo(parent);
  ResourceCopier copier;
  bool ok;
  std::string error;
  if (Exists(to)) {
    ok = false;
    error = to + " exists already";
  } else {
    ok = copier.CopyItem(from, to);
    error = copier.error();
  }
  if (ok) {
    WriteLog(wxS("Files copy successful::") + source + wxS(" to ") + destination,
             WZMLogger::WZM_LOG_INFO);
  } else {
    WriteLog(wxS("Files copy failed::") + PathFromNative(error), WZMLogger::WZM_LOG_INFO);
  }
  return ok;
}

// --- driver backup ---

std::string GetDriverBackupDirectory() {
  return tavro::paths::SystemApplicationSupportDirectory() + "/ZUV/Tavro Driver Updater/Backup";
}

namespace {

// Writes the one status line as the caller into a private folder and copies it to `target`
// (inside the root-only backup folder) with the rights; true when the file is there.
bool PutStatusLine(AuthorizationRef& auth, const std::string& name, const std::string& target,
                   const std::string& line = "BackupStatus=1\n") {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavro-status-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  const std::string draft = pattern + "/RESULT_" + name;
  bool ok = tavro::atomicfile::ReplaceFile(draft, line, 0644);
  if (ok) ok = Copy(auth, draft, target).ok();
  ::unlink(draft.c_str());
  ::rmdir(pattern.c_str());
  struct stat st {};
  // A status that a power cut can leave empty would read as no backup at all.
  return ok && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         RunPrivileged(auth, {"/bin/sync", target}).ok();
}

}  // namespace

bool WriteoutDriverBackupStatus(wxString driverFolderName, AuthorizationRef& auth) {
  const std::string name = PathToNative(driverFolderName);
  if (auth == nullptr || !tavro::shared_folder::IsPlainFileName(name)) return false;
  const std::string status = GetDriverBackupDirectory() + "/RESULT_" + name;
  if (Exists(status)) return false;
  return PutStatusLine(auth, name, status);
}

bool GetDriverBackupStatus(wxString driverFolderName) {
  const std::string name = PathToNative(driverFolderName);
  if (!tavro::shared_folder::IsPlainFileName(name)) return false;
  // Read by the rule of the updater's own files: anything but a bounded plain file in the
  // status's place (a FIFO, a link to a device) is no status, and is never waited on.
  std::vector<tavro::keyvalue::Line> lines;
  if (tavro::keyvalue::ReadLines(wxString::FromUTF8(GetDriverBackupDirectory() + "/RESULT_" + name),
                                 lines) != tavro::keyvalue::ReadResult::Ok)
    return false;
  for (const tavro::keyvalue::Line& line : lines) {
    wxString key, value;
    if (!tavro::keyvalue::SplitEntry(line.text, key, value)) continue;
    if (tavro::keyvalue::TrimEnd(key).IsSameAs(wxS("BackupStatus"), false) &&
        tavro::keyvalue::TrimEnd(value).IsSameAs(wxS("1"), false))
      return true;
  }
  return false;
}

namespace {

// Every name the backup, the rollback and the install of one driver use. Each step of them
// is one rename (or one removal) between these names, so the names on disk say how far a
// cut run came, and RecoverCutWork finishes or undoes it from them alone.
struct WorkNames {
  std::string copy;           // the complete backup's copy
  std::string status;         // its status line
  std::string partial;        // a backup's copy being made
  std::string newStatus;      // its status line, made before the swap
  std::string earlier;        // the earlier copy, aside during the swap
  std::string earlierStatus;  // its status, aside during the swap
  std::string statusAside;    // the status, aside while a rollback moves its copy
  std::string installing;     // an install that began and has not ended
  std::string outgoing;       // the driver, aside while the backup's copy moves in
};

WorkNames NamesOf(const DriverPaths& d) {
  const std::string backup = GetDriverBackupDirectory();
  WorkNames n;
  n.copy = backup + "/" + d.name;
  n.status = backup + "/RESULT_" + d.name;
  n.partial = backup + "/." + d.name + ".partial";
  n.newStatus = backup + "/.RESULT_" + d.name + ".new";
  n.earlier = backup + "/." + d.name + ".earlier";
  n.earlierStatus = backup + "/.RESULT_" + d.name + ".earlier";
  n.statusAside = backup + "/.RESULT_" + d.name + ".rollback";
  n.installing = backup + "/.RESULT_" + d.name + ".installing";
  n.outgoing = d.driver + "_old";
  return n;
}

bool WorkWasCut(const WorkNames& n) {
  // The driver aside ("_old") is the updater's own only while its status stands aside: a
  // folder of that name without it is someone else's and no cut work.
  for (const std::string* name : {&n.partial, &n.newStatus, &n.earlier, &n.earlierStatus,
                                   &n.statusAside, &n.installing}) {
    if (Exists(*name)) return true;
  }
  return false;
}

bool Gone(AuthorizationRef& auth, const std::string& path) {
  return !Exists(path) || (Remove(auth, path).ok() && !Exists(path));
}

bool Moved(AuthorizationRef& auth, const std::string& from, const std::string& to) {
  return Move(auth, from, to).ok() && Exists(to) && !Exists(from);
}

// Puts on disk what the copies wrote beneath `tree`: each file, then each folder after
// everything in it, so that no name is kept that a power cut would leave naming an empty
// file. Links and special files are left out (sync would open what they name); their
// names are in the folders synced.
bool SyncedTree(AuthorizationRef& auth, const std::string& tree) {
  return RunPrivileged(auth, {"/usr/bin/find", tree, "-depth", "(", "-type", "f", "-o", "-type",
                              "d", ")", "-exec", "/bin/sync", "{}", "+"})
      .ok();
}

// Puts on disk the names a folder holds now: the moves, copies and removals within it.
bool SyncedFolder(AuthorizationRef& auth, const std::string& folder) {
  return RunPrivileged(auth, {"/bin/sync", folder}).ok();
}

// The earlier backup, kept aside while an install runs, back at its place as the way back,
// and the install's record gone. The order lets a cut between any two steps be read from
// the names alone: the new pair's status goes first (a record beside a copy without a
// status is a backup being given up), and the record goes before the earlier status
// returns (a record beside a complete pair with nothing aside is the install's own backup).
bool EarlierBackupReturned(AuthorizationRef& auth, const WorkNames& n) {
  if (Exists(n.earlierStatus) && !Gone(auth, n.status)) return false;
  if (Exists(n.earlier) && !(Gone(auth, n.copy) && Moved(auth, n.earlier, n.copy))) return false;
  if (!Gone(auth, n.installing)) return false;
  return !Exists(n.earlierStatus) || Moved(auth, n.earlierStatus, n.status);
}

std::string PluginVersion(const DriverPaths& d) {
  return PathToNative(GetAttributeValueFromPlist(
      "CFBundleVersion", wxString::FromUTF8(d.plugin + "/Contents/Info.plist")));
}

// The driver's version the install record names: the one the install replaces.
std::string RecordedDriverVersion(const WorkNames& n) {
  std::vector<tavro::keyvalue::Line> lines;
  if (tavro::keyvalue::ReadLines(wxString::FromUTF8(n.installing), lines) !=
      tavro::keyvalue::ReadResult::Ok)
    return {};
  for (const tavro::keyvalue::Line& line : lines) {
    wxString key, value;
    if (tavro::keyvalue::SplitEntry(line.text, key, value) &&
        tavro::keyvalue::TrimEnd(key).IsSameAs(wxS("DriverVersion"), false))
      return PathToNative(tavro::keyvalue::TrimEnd(value));
  }
  return {};
}

// Whether the driver was installed whole after the install record was written: by the
// package run by hand, by another program, or by this very install cut before it cleared
// its record. The system installer writes its receipt only once the payload is in place
// and the scripts have run, so a receipt newer than the record, with the driver no longer
// the version the record names, is an install that ended.
bool InstalledWholeSinceTheRecord(const DriverPaths& d, const WorkNames& n) {
  const std::string before = RecordedDriverVersion(n);
  const std::string now = PluginVersion(d);
  if (before.empty() || now.empty() || now == before) return false;
  struct stat record {};
  if (::lstat(n.installing.c_str(), &record) != 0) return false;
  const std::string receipts = tavro::paths::MapPath("/private/var/db/receipts");
  DIR* dir = ::opendir(receipts.c_str());
  if (dir == nullptr) return false;
  bool newer = false;
  while (dirent* e = ::readdir(dir)) {
    struct stat st {};
    if (e->d_name[0] == '.' || ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    if (st.st_mtim.tv_sec > record.st_mtim.tv_sec ||
        (st.st_mtim.tv_sec == record.st_mtim.tv_sec &&
         st.st_mtim.tv_nsec >= record.st_mtim.tv_nsec)) {
      newer = true;
      break;
    }
  }
  ::closedir(dir);
  return newer;
}

// The backup's copy moved into the driver's place, each step undone on a failure: the status
// steps aside before its copy leaves, so no "complete" status ever stands without its copy,
// the driver steps aside to "_old", the copy moves in, and the replaced driver and the spent
// status go in one removal. A cut between any two of these RecoverCutWork finishes or undoes.
bool PutBackupInPlace(AuthorizationRef& auth, const DriverPaths& d, const WorkNames& n) {
  auto putStatusBack = [&] {
    if (Exists(n.statusAside) && !Exists(n.status)) {
      if (!Move(auth, n.statusAside, n.status).ok() || !Exists(n.status))
        ConsoleLine("TRX Rollback: Fail to put the backup status back!");
    } else if (Exists(n.statusAside)) {
      Remove(auth, n.statusAside);  // a partial duplicate beside the status that stayed
    }
  };
  // A folder at the driver's aside name that this run did not make is not ours to remove,
  // and the driver's move would land inside it.
  if (Exists(n.outgoing)) {
    ConsoleLine("TRX Rollback: " + n.outgoing + " is in the way; not touching it");
    return false;
  }
  if (!Gone(auth, n.statusAside)) return false;
  if (!Move(auth, n.status, n.statusAside).ok() || Exists(n.status) || !Exists(n.statusAside)) {
    putStatusBack();
    return false;
  }
  const bool hadDriver = Exists(d.driver);
  if (hadDriver &&
      (!Move(auth, d.driver, n.outgoing).ok() || !IsDir(n.outgoing) || Exists(d.driver))) {
    if (!Exists(d.driver) && IsDir(n.outgoing)) {
      Move(auth, n.outgoing, d.driver);
    } else if (Exists(n.outgoing)) {
      Remove(auth, n.outgoing);  // a partial copy beside the untouched driver
    }
    putStatusBack();
    return false;
  }
  if (!Move(auth, n.copy, d.driver).ok() || !IsDir(d.driver) || Exists(n.copy)) {
    if (Exists(d.driver)) {
      if (!Exists(n.copy)) {
        // It did move: the backup goes back whole.
        if (!Move(auth, d.driver, n.copy).ok() || !IsDir(n.copy))
          ConsoleLine("TRX Rollback: Fail to put the backup package back!");
      } else {
        Remove(auth, d.driver);  // half a replacement beside the untouched backup
      }
    }
    if (IsDir(n.outgoing) && !Exists(d.driver)) Move(auth, n.outgoing, d.driver);
    putStatusBack();
    return false;
  }
  // The backup's copy needs no removal: it is the driver now. Whatever a failed removal
  // leaves, an "_old" folder beside a driver and a status aside without its copy, the next
  // recovery removes.
  // The driver aside goes first: the status aside is what marks it as this run's own.
  std::vector<std::string> spent{"/bin/rm", "-rf"};
  if (hadDriver) spent.push_back(n.outgoing);
  spent.push_back(n.statusAside);
  RunPrivileged(auth, spent);
  if (Exists(n.outgoing))
    ConsoleLine("TRX Rollback: Fail to remove the current driver package!");
  if (Exists(n.statusAside))
    ConsoleLine("TRX Rollback: Fail to remove the backup package after rollback!");
  return true;
}

// An install that began (its record stands) and was cut or failed: brought back to the
// driver and the way back it had before, unless the driver was installed whole since.
// Each rule reads only names on disk, so a recovery that is itself cut is finished by the
// next one.
void RecoverCutInstall(AuthorizationRef& auth, const DriverPaths& d, const WorkNames& n) {
  // The backup's swap did not end: no install started, the driver is as it was. A copy in
  // place beside an earlier one aside is the new one.
  if (Exists(n.partial) || Exists(n.newStatus)) {
    if (EarlierBackupReturned(auth, n)) {
      Gone(auth, n.partial);
      Gone(auth, n.newStatus);
    }
    return;
  }
  // Without its status the new backup was used up (put back in the driver's place) or was
  // being dropped before the install began: the earlier one returns.
  if (!Exists(n.status)) {
    if (!Exists(n.earlier) && !Exists(n.earlierStatus) && IsDir(n.copy))
      ConsoleLine("TRX Recovery: the backup of " + d.name + " is not complete; not restoring it");
    EarlierBackupReturned(auth, n);
    return;
  }
  if (InstalledWholeSinceTheRecord(d, n)) {
    ConsoleLine("TRX Recovery: " + d.name + " was installed whole since; keeping it");
    if (Gone(auth, n.installing) && SyncedFolder(auth, GetDriverBackupDirectory())) {
      Gone(auth, n.earlier);
      Gone(auth, n.earlierStatus);
    }
    return;
  }
  const bool complete = IsDir(n.copy) && GetDriverBackupStatus(wxString::FromUTF8(d.name)) &&
                        BackupBelongsToRoot(GetDriverBackupDirectory(), n.copy, n.status);
  if (!complete) {
    ConsoleLine("TRX Recovery: the backup of " + d.name + " is not complete; not restoring it");
    EarlierBackupReturned(auth, n);
    return;
  }
  ConsoleLine("TRX Recovery: an install of " + d.name + " did not finish; putting the backup back");
  if (PutBackupInPlace(auth, d, n)) EarlierBackupReturned(auth, n);
}

// Brings what a cut backup, rollback or install left to a whole driver with its way back;
// true when nothing of a cut run is left. Each rule reads only names on disk, so a recovery
// that is itself cut is finished by the next one.
bool RecoverCutWork(AuthorizationRef& auth, const DriverPaths& d, const WorkNames& n) {
  // A rollback (or a put-back) cut between its moves: the driver is aside and the backup's
  // copy not yet in its place, so the driver comes back; beside a driver in place, "_old"
  // is the replaced one. Only while the status stands aside is "_old" the updater's own.
  if (Exists(n.statusAside)) {
    if (!Exists(d.driver) && IsDir(n.outgoing)) Moved(auth, n.outgoing, d.driver);
    if (Exists(d.driver)) Gone(auth, n.outgoing);
  }
  // A status aside returns to its copy; without its copy the rollback used it up.
  if (Exists(n.statusAside)) {
    if (IsDir(n.copy) && !Exists(n.status)) {
      Moved(auth, n.statusAside, n.status);
    } else {
      Gone(auth, n.statusAside);
    }
  }
  if (Exists(n.installing)) {
    RecoverCutInstall(auth, d, n);
  } else {
    // A backup cut during its swap, or an install that ended before its earlier backup was
    // given up: an earlier copy or status aside returns to an empty place; a new copy
    // already in place is complete (it moves in only whole), and the status lines all read
    // the same.
    if (Exists(n.earlier) && !Exists(n.copy)) Moved(auth, n.earlier, n.copy);
    if (Exists(n.earlierStatus) && !Exists(n.status)) Moved(auth, n.earlierStatus, n.status);
    if (IsDir(n.copy) && !Exists(n.status) && Exists(n.newStatus))
      Moved(auth, n.newStatus, n.status);
    Gone(auth, n.partial);
    Gone(auth, n.newStatus);
    Gone(auth, n.earlier);
    Gone(auth, n.earlierStatus);
  }
  return Exists(d.driver) && !WorkWasCut(n);
}

// Copies the driver into the backup folder and puts the copy with its status in place of
// the earlier pair, which steps aside and stays there (the caller gives it up or brings it
// back). With `installRecord`, the install's record is written before the swap, so that
// from the swap on a cut finds the earlier pair brought back at the next start. Every file
// and folder of it is on disk before the earlier pair steps aside. On a failure the earlier
// pair is back in place and nothing new is left.
bool TakeBackupKeepingTheEarlier(AuthorizationRef& auth, const DriverPaths& d, const WorkNames& n,
                                 const std::string& installRecord) {
  const std::string backup = GetDriverBackupDirectory();
  auto gone = [&](const std::string& path) { return Gone(auth, path); };
  auto moved = [&](const std::string& from, const std::string& to) {
    return Moved(auth, from, to);
  };

  // Copy first; only a complete copy with its status line replaces the earlier backup.
  auto dropNew = [&] {
    gone(n.installing);
    gone(n.partial);
    gone(n.newStatus);
    return false;
  };
  // The copy keeps the files' modes and times, as the file manager's copy does: the
  // rolled-back driver is the driver that was installed, not one with new dates.
  if (!RunPrivileged(auth,
                     {"/bin/cp", "-R", "--preserve=mode,timestamps", "-v", d.driver, n.partial})
           .ok() ||
      !IsDir(n.partial))
    return dropNew();
  if (!RunPrivileged(auth, {"/usr/bin/find", n.partial, "-mindepth", "1", "-type", "d", "-exec",
                            "/bin/chmod", "0555", "{}", "+"})
           .ok()) {
    return dropNew();
  }
  if (!SyncedTree(auth, n.partial)) return dropNew();
  if (!PutStatusLine(auth, d.name, n.newStatus)) return dropNew();
  if (!installRecord.empty() &&
      (!gone(n.installing) || !PutStatusLine(auth, d.name, n.installing, installRecord)))
    return dropNew();
  if (!SyncedFolder(auth, backup)) return dropNew();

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
  if (!SyncedFolder(auth, backup)) return restore();
  return GetDriverBackupStatus(wxString::FromUTF8(d.name)) || restore();
}

// The driver paths of a product whose driver (or a driver aside) is there to back up, with
// the backup folder made root's and whatever a cut run left put right first: a leftover
// taken for this run's own would be removed with the way back it holds.
std::optional<DriverPaths> ReadyToBackUp(Product* product, AuthorizationRef& auth) {
  if (product == nullptr || auth == nullptr) return std::nullopt;
  std::optional<DriverPaths> d = DriverFolderOf(product->GetPluginPath());
  if (!d || (!IsDir(d->driver) && !IsDir(NamesOf(*d).outgoing))) return std::nullopt;
  if (!PrepareBackupFolder(auth, GetDriverBackupDirectory())) return std::nullopt;
  if (!RecoverCutWork(auth, *d, NamesOf(*d)) || !IsDir(d->driver)) return std::nullopt;
  return d;
}

}  // namespace

bool backUpCurrentMacDriver(Product* product, AuthorizationRef& auth) {
  std::optional<DriverPaths> d = ReadyToBackUp(product, auth);
  if (!d) return false;
  const WorkNames n = NamesOf(*d);
  if (!TakeBackupKeepingTheEarlier(auth, *d, n, std::string())) return false;
  // The earlier pair is no longer needed; a leftover is hidden and the next backup removes it.
  Gone(auth, n.earlier);
  Gone(auth, n.earlierStatus);
  return true;
}

bool BackUpDriverBeforeInstall(Product* product, AuthorizationRef& auth) {
  std::optional<DriverPaths> d = ReadyToBackUp(product, auth);
  if (!d) return false;
  return TakeBackupKeepingTheEarlier(
      auth, *d, NamesOf(*d), "InstallStatus=begun\nDriverVersion=" + PluginVersion(*d) + "\n");
}

bool KeepDriverInstall(Product* product, AuthorizationRef& auth) {
  if (product == nullptr || auth == nullptr) return false;
  std::optional<DriverPaths> d = DriverFolderOf(product->GetPluginPath());
  if (!d) return false;
  const WorkNames n = NamesOf(*d);
  // The record's removal on disk first: a record that a power cut brings back would put the
  // backup back over the install that succeeded.
  if (Exists(n.installing) &&
      (!Gone(auth, n.installing) || !SyncedFolder(auth, GetDriverBackupDirectory())))
    return false;
  return Gone(auth, n.earlier) && Gone(auth, n.earlierStatus);
}

bool UndoDriverInstall(Product* product, AuthorizationRef& auth, bool installerRan) {
  if (product == nullptr || auth == nullptr) return false;
  std::optional<DriverPaths> d = DriverFolderOf(product->GetPluginPath());
  if (!d) return false;
  const WorkNames n = NamesOf(*d);
  if (!Exists(n.installing)) return true;
  if (!installerRan) {
    // The driver was never touched: the new pair goes, its status first (the recovery reads
    // a record without a status as a backup being given up), and the earlier pair returns.
    const bool hadEarlier = Exists(n.earlier) || Exists(n.earlierStatus);
    if (!Gone(auth, n.status)) return false;
    if (!hadEarlier && !Gone(auth, n.copy)) return false;
  }
  RecoverCutInstall(auth, *d, n);
  return !Exists(n.installing) && Exists(d->driver);
}

bool isCurrentDriverBusy(const char* path) {
  if (path == nullptr || *path == '\0' || !Exists(path)) return false;
  return tavro::filebusy::IsFileBusy(path);
}

bool isCurrentDriverBusy(const char* path, AuthorizationRef& auth) {
  if (path == nullptr || *path == '\0' || !Exists(path)) return false;
  return tavro::filebusy::IsFileBusyWithRights(
      auth, tavro::paths::ResourcesDirectory() + "/filebusy", path);
}

const wxString kDriverInUseMessage = kInUseMessage;
const wxString kDriverChangedMessage =
    wxTRANSLATE("The printer driver was changed since this list was shown. Please check for "
                "updates again.");

bool DriverStillAsListed(const Product& product) {
  const wxString plugin = product.GetPluginPath();
  if (plugin.empty()) return true;
  return GetAttributeValueFromPlist("CFBundleVersion", plugin + wxS("/Contents/Info.plist")) ==
         product.GetInstalledVersion();
}

bool DriverWorkWasCut(wxString pluginPath) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  return d && WorkWasCut(NamesOf(*d));
}

bool AnyDriverWorkWasCut() {
  DIR* dir = ::opendir(GetDriverBackupDirectory().c_str());
  if (dir == nullptr) return false;
  bool cut = false;
  // Every mark of cut work is a hidden name in the backup folder with the driver's name
  // inside: "." or ".RESULT_" before it and one suffix after. Each candidate is tested with
  // the very names the recovery reads, so no mark is judged two ways.
  while (!cut) {
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string entry = e->d_name;
    const size_t dot = entry.rfind('.');
    if (entry.size() < 2 || entry[0] != '.' || dot == 0 || dot == std::string::npos) continue;
    const std::string inner = entry.substr(1, dot - 1);
    std::vector<std::string> candidates{inner};
    if (inner.compare(0, 7, "RESULT_") == 0) candidates.push_back(inner.substr(7));
    for (const std::string& name : candidates) {
      if (!tavro::shared_folder::IsPlainFileName(name)) continue;
      DriverPaths d;
      d.name = name;
      if (WorkWasCut(NamesOf(d))) cut = true;
    }
  }
  ::closedir(dir);
  return cut;
}

bool RecoverCutDriverWorkUnderGuard(wxString pluginPath, AuthorizationRef& auth) {
  std::optional<DriverPaths> d = DriverFolderOf(pluginPath);
  if (!d || auth == nullptr) return false;
  const WorkNames n = NamesOf(*d);
  if (!WorkWasCut(n)) return true;
  return RecoverCutWork(auth, *d, n);
}

namespace {
// The recovery of a caller that already holds the driver guard, asking for rights only when
// something was cut.
bool RecoverCutDriverWorkUnderGuardWithOwnRights(const wxString& pluginPath) {
  if (!DriverWorkWasCut(pluginPath)) return true;
  AuthorizationRef auth = nullptr;
  if (!registerAuthorizations(auth)) {
    ConsoleLine("TRX Recovery: Couldn't get authorization for privilege escalating!");
    return false;
  }
  const bool done = RecoverCutDriverWorkUnderGuard(pluginPath, auth);
  unregisterAuthorizations(auth);
  return done;
}
}  // namespace

bool RecoverCutDriverWork(wxString pluginPath) {
  if (!DriverWorkWasCut(pluginPath)) return true;
  // What reads as cut may be another program's work under way (another user's backup,
  // install or rollback, with its driver or status aside): only the guard's holder may finish
  // or undo it, and that holder puts it right itself.
  tavro::driver_guard::Guard guard = tavro::driver_guard::TryTake();
  if (!guard.held()) return false;
  return RecoverCutDriverWorkUnderGuardWithOwnRights(pluginPath);
}

bool rollbackCurrentMacDriver(Product* product) {
  if (product == nullptr) return false;
  // Held to the end: another user's update or rollback, or the installer, changes the
  // driver and its backup only after this one is done.
  tavro::driver_guard::Guard guard = tavro::driver_guard::TryTake();
  if (!guard.held()) {
    ShowMessage(kInUseMessage);
    return false;
  }
  // A cut run is brought whole first: a driver aside, or a status aside, is not a driver
  // changed since the list, a broken driver or a missing backup.
  RecoverCutDriverWorkUnderGuardWithOwnRights(product->GetPluginPath());
  if (!DriverStillAsListed(*product)) {
    ShowMessage(kDriverChangedMessage);
    return false;
  }
  std::optional<DriverPaths> d = DriverFolderOf(product->GetPluginPath());
  if (!d) return false;
  if (!IsDir(d->parent) || !IsDir(d->driver)) {
    ShowMessage(kBrokenMessage);
    return false;
  }
  const std::string backup = GetDriverBackupDirectory();
  const WorkNames n = NamesOf(*d);
  if (!IsDir(n.copy)) return false;
  if (!GetDriverBackupStatus(wxString::FromUTF8(d->name))) {
    ShowMessage(kBrokenMessage);
    return false;
  }
  if (!BackupBelongsToRoot(backup, n.copy, n.status)) {
    ConsoleLine("TRX Rollback: the backup is not owned by root; not restoring it");
    ShowMessage(kFailedMessage);
    return false;
  }
  AuthorizationRef auth = nullptr;
  if (!registerAuthorizations(auth)) {
    ConsoleLine("TRX Rollback: Couldn't get authorization for privilege escalating!");
    return false;
  }
  BringAppWindowToFront();
  auto fail = [&](const wxString& message) {
    ShowMessage(message);
    unregisterAuthorizations(auth);
    return false;
  };
  const std::string executable = d->plugin + "/Contents/MacOS/" + d->name + " (KP)";
  // Every user's processes count, so the scan runs with the rights just granted, and before
  // anything is touched: a busy driver costs nothing but the scan.
  if (isCurrentDriverBusy(executable.c_str(), auth)) return fail(kInUseMessage);
  // The backup comes in by a move, not a copy: its copy would be removed at the end anyway,
  // and a move within one file system neither copies nor later removes a whole tree. The
  // removals end before the answer, so nothing of the rollback runs once it has answered.
  if (!PutBackupInPlace(auth, *d, n)) return fail(kFailedMessage);
  ShowMessage(kRolledBackMessage, WZM_APP_NAME);
  unregisterAuthorizations(auth);
  return true;
}

void DeleteQuillomPreferences() {
  const std::string app =
      tavro::paths::ApplicationsDirectory() + "/Tavro/Quillom/InstallerHelperUtility.app";
  if (!IsDir(app)) return;
  tavro::shell::RunSilently(tavro::shell::Quote(app + "/Contents/MacOS/InstallerHelperUtility") +
                            "  yes");
}

namespace tavro::foundation {

ScopedMessageBoxHook::ScopedMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  previous_ = std::move(CurrentMessageHook());
  CurrentMessageHook() = std::move(hook);
}

ScopedMessageBoxHook::~ScopedMessageBoxHook() {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  CurrentMessageHook() = std::move(previous_);
}

}  // namespace tavro::foundation
