// The updater's administrator rights and privileged file operations, the start of the update
// tool, parental controls, single instance, preferred language and bundle texts.
#pragma once

#include <sys/types.h>

#include <wx/string.h>

#include <optional>

#include "platform/privilege.h"

// Held administrator rights; null means none. Each holder frees its own handle.
using AuthorizationRef = tavro::privilege::Handle;

// --- rights ---

// Asks for administrator rights ("system.privilege.admin"); a prompt may be shown. True with
// a new handle in `auth` when granted; false with `auth` null when refused.
bool registerAuthorizations(AuthorizationRef& auth);
// Frees the handle and clears it, so a second call frees nothing; a null handle gives true.
bool unregisterAuthorizations(AuthorizationRef& auth);

// --- privileged runs of the file tools ---
// Each runs its tool with the rights of `auth` from an argument vector (a path with blanks
// stays one item) and reads its output to the end. The answer is whether the tool started;
// when `exitCode` is given it receives the tool's exit code (-1 when it did not exit
// normally), for callers that must know whether the work was done. A null handle or a null
// path runs nothing and answers false; a tool that cannot start writes its console line.

// "/bin/mkdir -p -m <mode> -v <path>"; without a mode "755".
bool createDirWithAuthorization(AuthorizationRef& auth, const char* path,
                                const char* mode = nullptr, int* exitCode = nullptr);
// "/bin/rm -rf -v <path>"
bool removeFileOrDirWithAuthorization(AuthorizationRef& auth, const char* path,
                                      int* exitCode = nullptr);
// "/bin/cp -R -v <source> <destination>"
bool copyFileOrDirWithAuthorization(AuthorizationRef& auth, const char* source,
                                    const char* destination, int* exitCode = nullptr);
// "/bin/mv -v <source> <destination>"
bool moveFileOrDirWithAuthorization(AuthorizationRef& auth, const char* source,
                                    const char* destination, int* exitCode = nullptr);
// removeFileOrDirWithAuthorization on `path`.
bool deleteFile(AuthorizationRef& auth, wxString path);

// --- stopping processes ---

// "/bin/kill <pid>" with the rights; nothing for a null handle or a pid below 2 (which
// would reach a whole group or every process).
void KillProcessWithPid(int pid, AuthorizationRef auth);
// Stops the caller's running Dravonel, Tavro Quillom, Tavro Morvish and Tavro Software
// Uninstaller applications (never the Tavro Software Installer, never another user's).
void KillAllRunningTavroApplications(AuthorizationRef auth);

// --- files ---

// Writes `content` as UTF-8 into `path` in place (not through a link); true when no
// error was reported.
bool writeContentToFile(wxString content, wxString path);
// Whether the calling process may execute the file.
bool CheckIfFileHasExecutePermission(wxString path);

// --- the update tool ---

// Starts "<tool> -update <own pid> <new app> <installed app> <old version>" as an ordinary
// process and returns at once with its pid, or -1 when it could not start.
pid_t LaunchUpdateHelperUtility(wxString toolPath, wxString newApp, wxString installedApp,
                                wxString oldVersion);
// The same with the rights of `auth`. Nothing starts (a console line says why) for a null
// handle, or when the tool is not one that tavro::privilege::IsTrustedTool trusts: a file
// owned by root or the user that nobody else may write or replace.
void LaunchUpdateHelperUtilityWithAuth(wxString toolPath, wxString newApp, wxString installedApp,
                                       wxString oldVersion, AuthorizationRef& auth);

// --- parental controls (the user's managed preferences) ---
// A null user or one that is not a single plain name gives false, as does any missing,
// unreadable or unparsable file or missing key.

// "com.apple.Dictionary" / "parentalControl" / "value" of complete.plist.
bool isManagedUser(const char* user);
// "com.apple.applicationaccess.new" / "familyControlsEnabled" / "value" of complete.plist.
bool isLimitApplicationAllowed(const char* user);
// Whether com.apple.applicationaccess.new.plist white-lists the updater's installed path.
bool isTRXAlwaysAllowed(const char* user);

// --- the running updater ---

// True when a second copy of the updater (by bundle identifier, else by name) runs among
// the caller's processes.
bool CheckIfWZMRunningOnMac();
// Raises the updater's top window.
void BringAppWindowToFront();
// Whether the updater runs from the software manager's disk image.
bool CheckIfWZMRunningFromDMG();

// --- language and texts ---

// The user's preferred language as the toolkit language it stands for (wxLANGUAGE_...);
// English for any language the updater is not translated into.
int GetLocaleForMac();
// The text for `key` in the bundle's folder for the current interface locale (pt-BR,
// zh-Hans or English when that folder is missing); the key itself when there is none.
wxString GetLocalizedStringFromMacBundle(const wxString& key);
// The text for `key` in "<language>.lproj" of the bundle (the key itself when the table
// lacks it); nothing when the folder is missing or `language` is not one plain name.
std::optional<wxString> GetLocalizedStringForLanguage(const char* language, const wxString& key);

// --- system facts ---

// The default browser's name, empty when unknown.
wxString GetDefaultBrowserNameForMac();
// The machine's identifier as an upper-case UUID text, empty when unknown.
wxString GetSystemUUIDForMac();
