// The package-version plist, flat package versions, resource copies, and the updater's face of
// the driver backup and rollback: the guard, the rights, the user's messages. The backup, the
// install's record and the recovery of cut work are platform/driver_work.h's, which the
// installer shares.
#include "foundation/driverbackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "platform/atomicfile.h"
#include "platform/driver_guard.h"
#include "platform/driver_work.h"
#include "platform/filebusy.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/privilege.h"
#include "platform/process.h"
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
    if (std::filesystem::path(item).filename().string().compare(0, 1, ".") == 0) return true;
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
  if (!MakeFoldersUpTo(std::filesystem::path(folder).parent_path().string())) return false;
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

// --- driver backup (the work itself is platform/driver_work.h's, shared with the installer) ---

std::string GetDriverBackupDirectory() { return tavro::driver_work::BackupFolder(); }

bool WriteoutDriverBackupStatus(wxString driverFolderName, AuthorizationRef& auth) {
  return tavro::driver_work::WriteBackupStatus(auth, PathToNative(driverFolderName));
}

bool GetDriverBackupStatus(wxString driverFolderName) {
  return tavro::driver_work::BackupStatusComplete(PathToNative(driverFolderName));
}

bool backUpCurrentMacDriver(Product* product, AuthorizationRef& auth) {
  if (product == nullptr) return false;
  return tavro::driver_work::TakeBackup(auth, PathToNative(product->GetPluginPath()));
}

bool BackUpDriverBeforeInstall(Product* product, AuthorizationRef& auth) {
  if (product == nullptr) return false;
  return tavro::driver_work::BackUpBeforeInstall(auth, PathToNative(product->GetPluginPath()));
}

bool NameDriverInstallPackage(Product* product, AuthorizationRef& auth, wxString packagePath) {
  if (product == nullptr) return false;
  return tavro::driver_work::NameInstallPackage(auth, PathToNative(product->GetPluginPath()),
                                                PathToNative(packagePath));
}

bool KeepDriverInstall(Product* product, AuthorizationRef& auth) {
  if (product == nullptr) return false;
  return tavro::driver_work::KeepInstall(auth, PathToNative(product->GetPluginPath()));
}

bool UndoDriverInstall(Product* product, AuthorizationRef& auth, bool installerRan) {
  if (product == nullptr) return false;
  return tavro::driver_work::UndoInstall(auth, PathToNative(product->GetPluginPath()),
                                         installerRan);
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
  return tavro::driver_work::WorkWasCut(PathToNative(pluginPath));
}

bool AnyDriverWorkWasCut() { return tavro::driver_work::AnyWorkWasCut(); }

bool RecoverEveryCutDriverWorkUnderGuard(const wxString& knownPlugin, AuthorizationRef& auth) {
  const std::string plugin = PathToNative(knownPlugin);
  // The guard's holder puts right the cut work on every driver, as each program that takes
  // it does; this one is found among them even where its marks name no plug-in.
  if (tavro::driver_work::AnyWorkWasCut()) tavro::driver_work::RecoverEveryCutWork(auth, {plugin});
  return tavro::driver_work::RecoverCutWork(auth, plugin);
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
  const bool done = RecoverEveryCutDriverWorkUnderGuard(pluginPath, auth);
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

bool RecoverEveryCutDriverWork(const std::vector<wxString>& pluginPaths) {
  std::vector<std::string> plugins;
  for (const wxString& plugin : pluginPaths) plugins.push_back(PathToNative(plugin));
  // Staged files are looked for again under the guard: before it, they may be another
  // program's install under way.
  auto staged = [&plugins] {
    return std::any_of(plugins.begin(), plugins.end(), tavro::driver_work::StagedLeftoversIn);
  };
  if (!AnyDriverWorkWasCut() && !staged()) return true;
  tavro::driver_guard::Guard guard = tavro::driver_guard::TryTake();
  if (!guard.held()) return false;
  if (!AnyDriverWorkWasCut() && !staged()) return true;
  AuthorizationRef auth = nullptr;
  if (!registerAuthorizations(auth)) {
    ConsoleLine("TRX Recovery: Couldn't get authorization for privilege escalating!");
    return false;
  }
  const bool done = tavro::driver_work::RecoverEveryCutWork(auth, plugins);
  unregisterAuthorizations(auth);
  return done;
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
  const std::string plugin = PathToNative(product->GetPluginPath());
  switch (tavro::driver_work::CheckRestore(plugin)) {
    case tavro::driver_work::Restore::kMay:
      break;
    case tavro::driver_work::Restore::kNotADriver:
    case tavro::driver_work::Restore::kNoCopy:
      return false;
    case tavro::driver_work::Restore::kNoDriver:
    case tavro::driver_work::Restore::kIncomplete:
      ShowMessage(kBrokenMessage);
      return false;
    case tavro::driver_work::Restore::kNotRootsAlone:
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
  const std::string name = tavro::driver_work::DriverFolderName(plugin);
  const std::string executable = plugin + "/Contents/MacOS/" + name + " (KP)";
  // Every user's processes count, so the scan runs with the rights just granted, and before
  // anything is touched: a busy driver costs nothing but the scan.
  if (isCurrentDriverBusy(executable.c_str(), auth)) return fail(kInUseMessage);
  // The backup comes in by a move, not a copy: its copy would be removed at the end anyway,
  // and a move within one file system neither copies nor later removes a whole tree. The
  // removals and the sync end before the answer, so nothing of the rollback runs once it has
  // answered, and a power cut after it does not bring the replaced driver back.
  if (!tavro::driver_work::PutBackupInPlace(auth, plugin)) return fail(kFailedMessage);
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
