// The package-version plist, the version marker of flat packages, copies of resources, and
// the driver backup that lets a driver patch be rolled back.
#pragma once

#include <wx/string.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "foundation/authorization.h"
#include "foundation/product.h"

// --- package-version plist (~/Library/Preferences/com.zuv.packageversion.plist) ---
// The file is read fresh by every call; a missing or unparsable file reads as empty.

// Sets entry[name] = value in the product's entry for each pair with a name (a later pair
// with the same name wins) and writes the file back whole. Always true.
bool AddProductInfoToPackageVersionPlist(wxString productKey,
                                         std::vector<std::pair<wxString, wxString>> namesAndValues);
// Removes the product's entry; the file goes when no entry is left. Always true.
bool DeleteItemFromPackageVersionPlist(wxString productKey);
// One value of a product's entry, empty when any of it is missing.
wxString GetValueForKeyInPackageVersionPlist(wxString productKey, wxString entryKey);
// A product's entry as texts, empty when missing.
std::map<wxString, wxString> GetAllInfoForProductFromPackageVersionPlist(wxString productKey);
// Every product key of the file, in the file's order.
std::vector<wxString> GetAllInstalledProductKeys();

// --- packages and resources ---

// The version a driver package carries as the name of its file in
// "/Applications/Tavro/zuv_pkg_version/" (first match, at most 49 bytes, blanks cut), from
// "pkgutil --payload-files"; empty when there is none or pkgutil cannot run.
wxString GetFlatPackageVersion(const char* packagePath);

// Copies a file or folder tree to `destination` (which must not exist yet), making missing
// parent folders with mode 0755. An item that cannot be copied is skipped when its name
// begins with "." and stops the copy otherwise. Afterwards, whatever the outcome, nothing of
// the copy may be written by group or others. True when the copy succeeded.
bool CopyResourcesForMac(wxString source, wxString destination);

// --- driver backup and rollback (each says whether it takes the driver guard or needs it held) ---

// The backup folder, "/Library/Application Support/ZUV/Tavro Driver Updater/Backup" mapped.
std::string GetDriverBackupDirectory();

// Writes the status file "RESULT_<name>" ("BackupStatus=1") into the backup folder with the
// rights of `auth` (from a private temporary file). False, changing nothing, when it exists
// already, `name` is not one plain name, or it could not be written.
bool WriteoutDriverBackupStatus(wxString driverFolderName, AuthorizationRef& auth);
// Whether "RESULT_<name>" has a line BackupStatus=1 (either in any case).
bool GetDriverBackupStatus(wxString driverFolderName);

// Copies the folder that holds the product's plug-in into the backup folder with the rights
// of `auth`, and marks it complete. The caller holds the driver guard (driver_guard::TryTake).
// What a cut backup, rollback or install left is put right first (as
// RecoverEveryCutDriverWorkUnderGuard does); false, touching nothing more, when that cannot be
// done. The driver folder must lie beneath the printers folder, reached without a link or "..". A
// complete new copy (modes and times kept) with its status, on disk (the copy's file system
// synced once after the copy, then the status), replaces an earlier one; on any failure the earlier
// backup and its status stay as they were. True when backed up.
bool backUpCurrentMacDriver(Product* product, AuthorizationRef& auth);

// Whether some process has the file open or mapped; false for a null, empty or missing path.
// Sees the processes the caller may see: all of them only for root.
bool isCurrentDriverBusy(const char* path);
// The same over the processes of every user, with the rights of `auth` (the busy test's
// program in the updater's Resources folder); true as well when that cannot be run.
bool isCurrentDriverBusy(const char* path, AuthorizationRef& auth);

// Puts the backed-up driver folder in place of the installed one with rights of its own,
// telling the user the outcome, after putting right what a cut run left. Takes the driver
// guard itself for the whole rollback; while another program holds it, nothing is touched
// and the user is told the driver is in use. Refuses a backup that is incomplete or has any entry
// not owned by root. On failure the installed driver folder, the backup and its status are as they
// were. A driver in use is found before anything is touched. The replaced driver and the spent
// status are removed, and the outcome synced to disk, before the answer: nothing of the
// rollback runs once it returns, and a power cut after it brings back neither the replaced
// driver nor the spent backup. The driver steps aside under a name inside the backup folder,
// so no folder of anyone else's beside the driver is in its way. True when rolled back.
bool rollbackCurrentMacDriver(Product* product);

// What a window says when another program holds the driver (another user's update or
// rollback, the installer) and when the driver is no longer the version its row was listed
// with; marked for the catalogue here.
extern const wxString kDriverInUseMessage;
extern const wxString kDriverChangedMessage;

// Whether the driver of `product` is, on disk now, the version its row was listed with (the
// plug-in's CFBundleVersion): another user's updater may have changed it since the list was
// read. A product without a plug-in path has nothing to compare and passes.
bool DriverStillAsListed(const Product& product);

// --- cut work: found with no rights and no guard, put right only under the driver guard ---
// Each step of a backup, a rollback and an install is one rename or removal between names of
// its own, in the backup folder and beside the driver, so what a cut run left can be finished
// or undone at the next start or before the next backup, rollback or install.

// Whether a backup, rollback or install of the driver that holds the plug-in at `pluginPath`
// was cut and left names to put right. Reads only; needs no rights.
bool DriverWorkWasCut(wxString pluginPath);
// Whether the backup folder holds what a cut backup, rollback or install of any driver left
// (the names DriverWorkWasCut looks for), without knowing where the driver lies: a check
// asks for the drivers' places only then. Reads only; needs no rights; false when the
// folder cannot be read.
bool AnyDriverWorkWasCut();
// For a caller that holds the driver guard (driver_guard::TryTake) already: what reads as
// cut is then no other program's work under way. Without the guard, use RecoverCutDriverWork.
// Brings what a cut run left to a whole driver with its way back, with the rights of `auth`,
// on every driver whose marks are in the backup folder (each found from its install's
// record, else as the driver of `knownPlugin` by its folder's name), and removes what a cut
// package installer staged inside the driver of `knownPlugin`:
// a driver aside returns to its place, a backup's status aside returns to its copy, a
// backup cut in its swap keeps one complete copy, and an install that began and did not end
// gets the complete backup taken before it back in the driver's place and the earlier
// backup back as the way back, unless the driver was installed whole since (the receipt of
// the package the record names, with its version, newer than the record, and the driver no
// longer the version it names; no other package's receipt counts): then that install is
// kept. A record of a run that kept no backup (the installer's) is dropped; a record that
// cannot be read says nothing, and the driver and its backup stay as they are. A driver set
// aside by a cut rollback beside something else at its place stays aside. A "<driver>_old"
// folder is touched only where a rollback's status aside says an earlier updater set the
// driver aside there. True when nothing of a cut run is left and the driver of `knownPlugin`
// is in place; false for a path not beneath the printers folder, without rights, or when a
// step failed (what it could not do stays for the next).
bool RecoverEveryCutDriverWorkUnderGuard(const wxString& knownPlugin, AuthorizationRef& auth);
// The same for a caller without the guard: takes the driver guard for the recovery and asks
// for rights only when something was cut. While another program holds the guard, what reads
// as cut is that program's work under way, left to it, and the answer is false. True when
// nothing is left to do.
bool RecoverCutDriverWork(wxString pluginPath);
// The same for every driver whose marks are in the backup folder (each found from its
// install's record, else among `pluginPaths` by its folder's name), as the installer's runs
// do before theirs, and for the files a cut package installer staged inside the drivers of
// `pluginPaths`: one guard and one grant of rights for all of them, asked for only when
// something was cut or staged. True when nothing is left to do.
bool RecoverEveryCutDriverWork(const std::vector<wxString>& pluginPaths);

// --- the way back of an install (under the driver guard) ---
// An install of a driver patch keeps the earlier backup aside until it has succeeded, so a
// refused, failed or cut install leaves the driver and its way back as they were. The caller
// holds the driver guard from before BackUpDriverBeforeInstall until after KeepDriverInstall
// or UndoDriverInstall.

// Takes the backup an install needs, with the rights of `auth`, after putting right what a
// cut run left: a complete copy of the driver with its status takes the backup's place, the
// earlier pair steps aside and stays there, and a record that the install begins (naming
// the driver's plug-in and version now) is written; all of it is on disk (synced) before the
// earlier pair steps aside. From then on, until KeepDriverInstall or
// UndoDriverInstall, a start counts the install as cut and recovers it. False, with the
// earlier backup in place and nothing new left, when it could not be done: then no install
// may count on a way back.
bool BackUpDriverBeforeInstall(Product* product, AuthorizationRef& auth);
// Names in the install's record the package about to run (its identifier and version, read
// from the package at `packagePath`): only that package's receipt shows later that the
// install ended. False, the record as it was, when there is no record or the package cannot
// be read.
bool NameDriverInstallPackage(Product* product, AuthorizationRef& auth, wxString packagePath);
// The install succeeded: its record goes (on disk before anything else), then the earlier
// backup kept aside. True when both are gone.
bool KeepDriverInstall(Product* product, AuthorizationRef& auth);
// The install did not happen: refused after the backup, failed, or stopped. When the
// installer ran (`installerRan`) the backup goes back in the driver's place, whatever the
// installer left and whatever receipt it wrote; otherwise the driver is untouched and the new
// backup is dropped. Either way the earlier backup returns as the way back and the record goes.
// True when that is done; what a failed step left stays for the next start's recovery.
bool UndoDriverInstall(Product* product, AuthorizationRef& auth, bool installerRan);

// Runs the Quillom product's clean-up tool with "yes" when it is installed.
void DeleteQuillomPreferences();

namespace tavro::foundation {

// Where the rollback's messages go: by default a modal message box with an OK button.
using MessageBoxHook = std::function<void(const wxString& message, const wxString& caption)>;
class ScopedMessageBoxHook {
 public:
  explicit ScopedMessageBoxHook(MessageBoxHook hook);
  ~ScopedMessageBoxHook();
  ScopedMessageBoxHook(const ScopedMessageBoxHook&) = delete;
  ScopedMessageBoxHook& operator=(const ScopedMessageBoxHook&) = delete;

 private:
  MessageBoxHook previous_;
};

}  // namespace tavro::foundation
