// Download folders, disk space checks, removal of old downloads and the one-file download.
#pragma once

#include <wx/longlong.h>
#include <wx/string.h>

#include <functional>
#include <vector>

#include "foundation/product.h"

// A disk and its free space; the table is kept for the updater's layout, nothing fills it.
struct DiskInfo {
  wxString path;
  wxLongLong space;
};
extern DiskInfo availableDisks[10];
extern int totalAvailableDisks;

// The package's download folder <base>/Downloads/<name>/<version>, created (each level
// 0755 whatever the umask: packages run as root from there). The base is the
// PkgBaseLocation preference when it names a folder, else the user data folder, else
// <temporary folder>/Tavro Driver Updater (0700, used only when it is a real folder owned
// by the user); a base chosen here is stored as the preference. With `deleteOthers` every
// other version folder of the name except "Resources" is removed. The name and the
// version must each be one plain path component (not empty, ".", "..", no "/" and no
// control character); otherwise nothing is created and the answer is the empty text, as
// it is when no base can be had.
wxString GetDownloadSaveLocationForPackage(wxString name, wxString version, bool deleteOthers);

// The user data folder (created), or the empty text when it cannot be made.
wxString GetLocationOnDriveWithMostSpace();

// False only when the folder exists, its free space can be read, and that space in whole
// MB is below `neededMB`.
bool CheckIfFreeSpaceAvailable(wxString folder, long neededMB);

// The file's size in whole MB; 0 when it cannot be read.
int GetFileSizeInMB(wxString path);

// Room for the rest of the product's package plus 10 MB in <base>/Downloads (logged).
bool CheckIfSpaceAvailableForDownload(Product* product);
// Room for `sizeText` bytes (1436 MB when it is not a number) plus 100 MB in `folder`.
bool CheckIfSpaceAvailableForExtraction(wxString folder, wxString sizeText);
// Room on the applications folder: 2048 MB for "GXB", else the product's own need.
bool CheckIfSpaceAvailableForInstallation(Product* product, int workflow, wxString* ignored);

// Removes <user data folder>/WZM when it exists; whether the removal was made.
bool DeleteLegacyDownloadLocationAfterInstallation();

// Removes the folder and everything in it, in-process and without following symbolic
// links (a link inside is removed, its target stays). A path of at most four characters
// is refused and logged; a missing folder is logged. True when the removal was made.
bool ZuvRemoveDir(wxString folder);

// Removes every subfolder of `folder` (hidden ones excepted) other than `keep` and
// "Resources"; nothing when `keep` is empty or the folder is missing.
void DeleteAllDownloadFoldersExceptCurrentlyInUse(wxString folder, wxString keep);

// Deletes the file, trying 12 times at most, 500 ms apart.
void DeleteExistingPackageForProduct(wxString path);

// Downloads `address` with curl into `outputPath` (through the system proxy when there
// is one, certificates verified, http and https only, the address taken literally, no
// redirect followed). The transfer goes to a temporary file beside the output that
// replaces it only when curl succeeds with a 200 answer that has a body (the whole file);
// otherwise (an error, a redirect, an empty answer, any other 2xx such as a part or a
// delta) it is removed and an existing output stays. Every fetch ends: it
// fails when the connection is not made within SIDE_FETCH_CONNECT_TIMEOUT_MS, when no byte
// arrives for SIDE_FETCH_STALL_MS, when it takes longer than SIDE_FETCH_TIMEOUT_MS, and at
// once after StopSideFetches. Answers false always: callers judge by the file.
bool DownloadURLUsingCURL(wxString address, wxString outputPath);

// For the program's quit: ends every running DownloadURLUsingCURL (curl's whole process
// group, its temporary file removed by the fetch) and refuses every later one, so that no
// update check or download waits on a side fetch while the program ends.
void StopSideFetches();

// The Windows installer below an extracted folder, or the empty text.
wxString GetMIPathInExtractedFolder(wxString folder, int mode);
// <user data folder>/packages when there is a manage-mode resources folder, else empty.
wxString GetManageModeResourcesForStandalonePackages();
// Whether a product may be managed from the manage-mode resources.
bool CheckIfProductCanBeManaged(Product& product, bool& flag);

namespace tavro::foundation {

// Free space available to the user on the disk of `folder`, in bytes; false when it
// cannot be read. Tests stand in for the disk while a ScopedFreeSpace is alive.
using FreeSpaceFunction = std::function<bool(const wxString& folder, wxLongLong& freeBytes)>;
bool GetFreeSpace(const wxString& folder, wxLongLong& freeBytes);
class ScopedFreeSpace {
 public:
  explicit ScopedFreeSpace(FreeSpaceFunction function);
  ~ScopedFreeSpace();
  ScopedFreeSpace(const ScopedFreeSpace&) = delete;
  ScopedFreeSpace& operator=(const ScopedFreeSpace&) = delete;

 private:
  FreeSpaceFunction previous_;
};

// One plain path component: not empty, not "." or "..", no "/" and no control character.
bool IsPlainPathComponent(const wxString& name);

// Prunes old downloads once a check's result is listed: beside each folder in `listed`
// (download folders <base>/Downloads/<name>/<version> of the listed products), every
// other version folder of the name goes except "Resources", the listed ones and those in
// `inUse` (the folders that running or pending work reads or writes). Names no listed
// folder belongs to are left alone.
void PruneDownloadFolders(const std::vector<wxString>& listed, const std::vector<wxString>& inUse);

// Removes `path` and, for a folder, everything in it, without following a symbolic link
// anywhere below the path's parent; true when nothing of it is left.
bool RemoveTreeNoFollow(const std::string& path);

}  // namespace tavro::foundation
