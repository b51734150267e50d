// Administrator rights and privileged file operations over the platform's privilege module,
// and the updater's other queries of the running system.
#include "foundation/authorization.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/window.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/pathtext.h"
#include "foundation/wzmutilities.h"
#include "platform/atomicfile.h"
#include "platform/locale.h"
#include "platform/machine_identity.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/process.h"
#include "platform/processlist.h"
#include "platform/shared_folder.h"
#include "platform/text_file.h"

using tavro::pathtext::PathFromNative;
using tavro::pathtext::PathToNative;

namespace {

// Lets the updater acquire administrator rights once through the platform's privilege module and
// run the system's file tools (mkdir, rm, cp, mv, kill) under them; each run reports whether it
// started and gives the tool's exit code. It also reads a user's managed-preferences property
// lists to answer parental-control questions, scans the user's running applications for the
// updater or the maker's applications, picks the interface language from the system's preferred
// language, and finds localized strings in the bundle's .lproj folders. registerAuthorizations
// must succeed before the privileged calls, which return false or do nothing without a right;
// unregisterAuthorizations releases the right and clears the reference.
constexpr const char kUpdaterBundleId[] = "com.zuv.Tavro-Driver-Updater";
constexpr const char kUpdaterName[] = "Tavro Driver Updater";
constexpr const char kUpdaterInstalledPath[] = "/Applications/Tavro Driver Updater.app";
// The most of a managed-preferences file that is read, the bound of the property-list reader.
constexpr size_t kMaxManagedPlistBytes = 8u * 1024u * 1024u;

// The system console (stderr here, where the platform's log would catch it).
void ConsoleLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// One privileged run of a file tool, with the console line when it cannot start.
bool RunTool(AuthorizationRef& auth, const std::vector<std::string>& argv, const char* failure,
             int* exitCode) {
  // The exit code stays -1 when the tool never ran, so a caller can tell a failed start from a
  // real exit status.
  if (exitCode) *exitCode = -1;
  tavro::privilege::RunResult r = tavro::privilege::Run(auth, argv, /*captureOutput=*/true);
  // False only when the tool could not be started. A tool that ran and failed still returns true,
  // with its nonzero code in *exitCode.
  if (!r.started) {
    ConsoleLine(failure);
    return false;
  }
  if (exitCode) *exitCode = r.exitCode();
  return true;
}

bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four. For example, 0xE2 >> 4 is 14, so the length is 3. A stray continuation byte
    // or a lead of 0xF8 or above gives 0 and fails.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence that the end of the text cuts short also fails.
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// The user's managed-preferences file, or empty when the user is not one plain name.
std::string ManagedFile(const char* user, const char* file) {
  if (user == nullptr || !tavro::shared_folder::IsPlainFileName(user)) return {};
  return tavro::paths::ManagedPreferencesDirectory() + "/" + user + "/" + file;
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  // An empty path, a missing path or a directory all count as no file.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// complete.plist read as UTF-8 text and parsed; null when unreadable. `verbose` writes the
// console lines of isManagedUser.
bool ReadCompletePlist(const char* user, bool verbose, tavro::plist::Value* out) {
  std::string path = ManagedFile(user, "complete.plist");
  if (!IsExistingFile(path)) return false;
  if (verbose) ConsoleLine("Complete.plist file path: " + path);
  // Read as the property-list reader reads: a plain file of at most its bound, no link
  // followed and no wait on a FIFO; anything else counts as unreadable.
  std::string bytes;
  if (!tavro::text_file::ReadPlainFile(path, kMaxManagedPlistBytes, &bytes)) return false;
  // A binary property list is not UTF-8 text: the text read already fails.
  if (bytes.empty() || !IsValidUtf8(bytes)) return false;
  std::string error;
  if (!tavro::plist::Parse(bytes, *out, &error)) {
    if (verbose) ConsoleLine("Serialization error: " + error);
    return false;
  }
  // A list that parses but has no dictionary at its top is rejected, so FindPath always starts
  // from a dictionary.
  return out->type == tavro::plist::Type::Dict;
}

const tavro::plist::Value* FindPath(const tavro::plist::Value& root,
                                    std::initializer_list<const char*> keys) {
  const tavro::plist::Value* v = &root;
  for (const char* key : keys) {
    // Every step must be a dictionary that holds the key. A missing key, or a value that is not a
    // dictionary partway down, gives null.
    if (v->type != tavro::plist::Type::Dict) return nullptr;
    v = v->Find(key);
    if (v == nullptr) return nullptr;
  }
  return v;
}

std::vector<std::string> UpdateToolArguments(const wxString& tool, const wxString& newApp,
                                             const wxString& installedApp,
                                             const wxString& oldVersion) {
  // The argument vector is: tool -update <this process's id> <new app> <installed app> <old
  // version>.
  return {PathToNative(tool),         "-update",
          std::to_string(::getpid()), PathToNative(newApp),
          PathToNative(installedApp), PathToNative(oldVersion)};
}

}  // namespace

bool registerAuthorizations(AuthorizationRef& auth) {
  // Acquire's result is stored as it stands, so a failed acquisition leaves the reference null and
  // returns false.
  auth = tavro::privilege::Acquire();
  return auth != nullptr;
}

bool unregisterAuthorizations(AuthorizationRef& auth) {
  tavro::privilege::Release(auth);
  auth = nullptr;
  // Always true, whatever Release did.
  return true;
}

bool createDirWithAuthorization(AuthorizationRef& auth, const char* path, const char* mode,
                                int* exitCode) {
  if (auth == nullptr || path == nullptr) return false;
  // mkdir -p gives only the last level the mode (the others follow the umask, 0777 under
  // umask 000), so each missing level is made by a run of its own, from the top down.
  std::vector<std::string> levels{path};
  // Walks upward from the path until it finds a level that exists (lstat, so a link counts as
  // existing). For /a/b/c where only /a exists, levels becomes [/a/b/c, /a/b], and the loop below
  // makes /a/b first, then /a/b/c.
  for (std::string above = levels.back(); above.size() > 1;) {
    size_t slash = above.rfind('/');
    // A relative name with no slash, or a top-level path such as "/x", adds no parent levels.
    if (slash == std::string::npos || slash == 0) break;
    above.resize(slash);
    struct stat st {};
    if (::lstat(above.c_str(), &st) == 0) break;
    levels.push_back(above);
  }
  bool started = true;
  int code = 0;
  // Stops at the first run that could not start or exited nonzero. The code passed back is that of
  // the last run tried.
  for (auto level = levels.rbegin(); level != levels.rend() && started && code == 0; ++level) {
    started = RunTool(auth, {"/bin/mkdir", "-p", "-m", mode ? mode : "755", "-v", *level},
                      "TRX removeAuthorization: Create directory authorization fails!", &code);
  }
  if (exitCode != nullptr) *exitCode = code;
  // True when every run tried was started, even if one of them exited nonzero; callers must read
  // exitCode to learn whether the folders were made.
  return started;
}

bool removeFileOrDirWithAuthorization(AuthorizationRef& auth, const char* path, int* exitCode) {
  if (auth == nullptr || path == nullptr) return false;
  return RunTool(auth, {"/bin/rm", "-rf", "-v", path},
                 "TRX removeAuthorization: Remove authorization fails!", exitCode);
}

bool copyFileOrDirWithAuthorization(AuthorizationRef& auth, const char* source,
                                    const char* destination, int* exitCode) {
  if (auth == nullptr || source == nullptr || destination == nullptr) return false;
  return RunTool(auth, {"/bin/cp", "-R", "-v", source, destination},
                 "TRX copyAuthorization: Copy authorization fails!", exitCode);
}

bool moveFileOrDirWithAuthorization(AuthorizationRef& auth, const char* source,
                                    const char* destination, int* exitCode) {
  if (auth == nullptr || source == nullptr || destination == nullptr) return false;
  return RunTool(auth, {"/bin/mv", "-v", source, destination},
                 "TRX moveAuthorization: Move authorization fails!", exitCode);
}

bool deleteFile(AuthorizationRef& auth, wxString path) {
  std::string native = PathToNative(path);
  // The exit code is not asked for, so the result only says whether rm was started; rm -f also
  // exits 0 for a missing path.
  return removeFileOrDirWithAuthorization(auth, native.c_str());
}

void KillProcessWithPid(int pid, AuthorizationRef auth) {
  // Process ids 0 and 1 are never passed to kill (0 would address the whole process group). The
  // default signal is sent and the outcome is not checked.
  if (auth == nullptr || pid < 2) return;
  tavro::privilege::Run(auth, {"/bin/kill", std::to_string(pid)}, /*captureOutput=*/false);
}

void KillAllRunningTavroApplications(AuthorizationRef auth) {
  for (const auto& p : tavro::processlist::UserProcesses()) {
    // The installer is skipped by its bundle identifier even if its name matches the list below.
    if (!p.isApplication || p.bundleIdentifier == "com.zuv.TavroSoftwareInstaller") continue;
    if (p.name == "Dravonel" || p.name == "Tavro Quillom" || p.name == "Tavro Morvish" ||
        p.bundleIdentifier == "com.zuv.TavroSoftwareUninstaller" ||
        p.name == "Tavro Software Uninstaller") {
      KillProcessWithPid(p.pid, auth);
    }
  }
}

bool writeContentToFile(wxString content, wxString path) {
  std::string native = PathToNative(path);
  // O_NOFOLLOW makes the open fail on a symbolic link at the path rather than writing through it.
  // O_TRUNC replaces any earlier content in place, and a new file gets 0644 less the umask.
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const wxScopedCharBuffer utf8 = content.utf8_str();
  bool ok = tavro::atomicfile::WriteAll(fd, utf8.data(), utf8.length());
  // The descriptor is closed even after a failed write, and a failing close also makes the result
  // false.
  return ::close(fd) == 0 && ok;
}

bool CheckIfFileHasExecutePermission(wxString path) {
  // access() checks against the real user id, not the effective one.
  return ::access(PathToNative(path).c_str(), X_OK) == 0;
}

pid_t LaunchUpdateHelperUtility(wxString toolPath, wxString newApp, wxString installedApp,
                                wxString oldVersion) {
  // Returns the started process's id; the child is not waited for.
  return tavro::process::StartDetached(
      UpdateToolArguments(toolPath, newApp, installedApp, oldVersion));
}

void LaunchUpdateHelperUtilityWithAuth(wxString toolPath, wxString newApp, wxString installedApp,
                                       wxString oldVersion, AuthorizationRef& auth) {
  if (auth == nullptr) return;
  std::string why;
  // The tool is started only when privilege::IsTrustedTool accepts it for the real user id. A
  // rejection is logged with its reason and nothing is started.
  if (!tavro::privilege::IsTrustedTool(PathToNative(toolPath), ::getuid(), &why)) {
    ConsoleLine("TRX LaunchUpdateHelperUtilityWithAuth: not starting " + PathToNative(toolPath) +
                ": " + why);
    return;
  }
  // The outcome is not reported back; the caller cannot tell whether the tool started.
  tavro::privilege::StartDetached(auth,
                                  UpdateToolArguments(toolPath, newApp, installedApp, oldVersion));
}

bool isManagedUser(const char* user) {
  tavro::plist::Value root;
  if (!ReadCompletePlist(user, /*verbose=*/true, &root)) return false;
  const tavro::plist::Value* v =
      FindPath(root, {"com.apple.Dictionary", "parentalControl", "value"});
  // A missing or non-boolean value counts as not managed, and no console line is written for it.
  if (v == nullptr || v->type != tavro::plist::Type::Boolean) return false;
  ConsoleLine(std::string("isParentControlEnabled: ") + (v->boolean ? "1" : "0"));
  return v->boolean;
}

bool isLimitApplicationAllowed(const char* user) {
  tavro::plist::Value root;
  if (!ReadCompletePlist(user, /*verbose=*/false, &root)) return false;
  const tavro::plist::Value* v =
      FindPath(root, {"com.apple.applicationaccess.new", "familyControlsEnabled", "value"});
  return v != nullptr && v->type == tavro::plist::Type::Boolean && v->boolean;
}

bool isTRXAlwaysAllowed(const char* user) {
  std::string path = ManagedFile(user, "com.apple.applicationaccess.new.plist");
  tavro::plist::Value root;
  // Unlike complete.plist, this file is read through the property-list reader's own file function,
  // without the UTF-8 check.
  if (!IsExistingFile(path) || !tavro::plist::ReadFile(path, root) ||
      root.type != tavro::plist::Type::Dict) {
    return false;
  }
  const tavro::plist::Value* list = root.Find("whiteList");
  if (list == nullptr || list->type != tavro::plist::Type::Array) return false;
  for (const auto& entry : list->array) {
    if (entry.type != tavro::plist::Type::Dict) continue;
    const tavro::plist::Value* p = entry.Find("path");
    // Only an exact match with the installed bundle path counts. Entries that are not
    // dictionaries, or that have no string "path", are skipped.
    if (p && p->type == tavro::plist::Type::String && p->bytes == kUpdaterInstalledPath)
      return true;
  }
  return false;
}

bool CheckIfWZMRunningOnMac() {
  // Counts matching applications and answers true only once a second one is seen; a single match
  // gives false.
  int matches = 0;
  for (const auto& p : tavro::processlist::UserProcesses()) {
    if (!p.isApplication) continue;
    // A process matching by bundle identifier, by name or by both is counted once.
    if (p.bundleIdentifier == kUpdaterBundleId || p.name == kUpdaterName) {
      if (++matches == 2) return true;
    }
  }
  return false;
}

void BringAppWindowToFront() {
  // Null when the running application object is console-only or missing; nothing is raised then.
  wxApp* app = dynamic_cast<wxApp*>(wxAppConsole::GetInstance());
  if (app == nullptr) return;
  if (wxWindow* top = app->GetTopWindow()) top->Raise();
}

bool CheckIfWZMRunningFromDMG() {
  // A substring test: an executable anywhere under that volume matches, and so does one under a
  // volume whose name only begins with "Tavro Software Manager", such as "Tavro Software Manager
  // 2".
  std::string marker = tavro::paths::VolumesDirectory() + "/Tavro Software Manager";
  return tavro::paths::ExecutablePath().find(marker) != std::string::npos;
}

int GetLocaleForMac() {
  tavro::locale::LocaleParts parts =
      tavro::locale::SplitIdentifier(tavro::locale::PreferredLanguage());
  std::string code = parts.language;
  // Chinese keeps its script, so "zh-Hant-TW" becomes "zh-Hant"; a bare "zh" with no script
  // matches no entry. Regions are dropped otherwise, so any "pt" maps to Brazilian Portuguese, and
  // "nn" is served as Bokmål.
  if (code == "zh" && !parts.script.empty()) code += "-" + parts.script;
  struct Entry {
    const char* code;
    int language;
  };
  // The toolkit's symbols: its numbers changed between versions.
  static const Entry kCodes[] = {
      {"en", wxLANGUAGE_ENGLISH},
      {"es", wxLANGUAGE_SPANISH},
      {"it", wxLANGUAGE_ITALIAN},
      {"ja", wxLANGUAGE_JAPANESE},
      {"nl", wxLANGUAGE_DUTCH},
      {"pt", wxLANGUAGE_PORTUGUESE_BRAZILIAN},
      {"zh-Hans", wxLANGUAGE_CHINESE_SIMPLIFIED},
      {"de", wxLANGUAGE_GERMAN},
      {"fr", wxLANGUAGE_FRENCH},
      {"cs", wxLANGUAGE_CZECH},
      {"pl", wxLANGUAGE_POLISH},
      {"ru", wxLANGUAGE_RUSSIAN},
      {"tr", wxLANGUAGE_TURKISH},
      {"zh-Hant", wxLANGUAGE_CHINESE_TRADITIONAL},
      {"ko", wxLANGUAGE_KOREAN},
      {"da", wxLANGUAGE_DANISH},
      {"sv", wxLANGUAGE_SWEDISH},
      {"fi", wxLANGUAGE_FINNISH},
      {"nb", wxLANGUAGE_NORWEGIAN_BOKMAL},
      {"nn", wxLANGUAGE_NORWEGIAN_BOKMAL},
  };
  for (const auto& e : kCodes) {
    if (code == e.code) return e.language;
  }
  // Any language not in the table, including a bare "zh", falls back to English.
  return wxLANGUAGE_ENGLISH;
}

wxString GetLocalizedStringFromMacBundle(const wxString& key) {
  const std::string resources = tavro::paths::ResourcesDirectory();
  const wxString locale = GetCurrentWZMLocale();
  std::string folder = resources + "/" + PathToNative(locale) + ".lproj";
  // The folder is named after the interface locale, for example "de.lproj". When it is missing,
  // pt_BR uses pt-BR.lproj, zh_CN uses zh-Hans.lproj, and every other locale uses English.lproj.
  if (!tavro::pathtext::ZuvDirExists(PathFromNative(folder))) {
    const char* fallback = locale == wxS("pt_BR")   ? "pt-BR"
                           : locale == wxS("zh_CN") ? "zh-Hans"
                                                    : "English";
    folder = resources + "/" + fallback + ".lproj";
  }
  std::optional<std::string> text = tavro::locale::LocalizedString(folder, PathToNative(key));
  // A missing or empty translation returns the key itself, so the interface shows the key rather
  // than a blank.
  if (!text || text->empty()) return key;
  return wxString::FromUTF8(text->data(), text->size());
}

std::optional<wxString> GetLocalizedStringForLanguage(const char* language, const wxString& key) {
  // The language must be a single plain name, and a missing folder gives no value; there is no
  // fallback here, unlike GetLocalizedStringFromMacBundle.
  if (language == nullptr || !tavro::shared_folder::IsPlainFileName(language)) return std::nullopt;
  std::string folder = tavro::paths::ResourcesDirectory() + "/" + language + ".lproj";
  if (!tavro::pathtext::ZuvDirExists(PathFromNative(folder))) return std::nullopt;
  std::optional<std::string> text = tavro::locale::LocalizedString(folder, PathToNative(key));
  // A missing entry returns the key, but an empty translation is returned empty, unlike
  // GetLocalizedStringFromMacBundle.
  if (!text) return key;
  return wxString::FromUTF8(text->data(), text->size());
}

wxString GetDefaultBrowserNameForMac() {
  return wxString::FromUTF8(tavro::machine_identity::DefaultBrowserName());
}

wxString GetSystemUUIDForMac() {
  return wxString::FromUTF8(tavro::machine_identity::MachineUuid());
}
