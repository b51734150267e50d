// The self-updater: mounts the downloaded disk image of a newer updater, hands the update
// tool out of it the job of putting the new application in place, and asks the
// status-icon controller to quit so that the tool can replace the running one.
#pragma once

#include <wx/string.h>

#include "foundation/authorization.h"
#include "foundation/product.h"

class wxEvtHandler;

class SelfUpdater {
 public:
  // The fixed names of a self-update (macOS paths, mapped beneath the system root when
  // used): the image in the product's download folder, its mount point, the application
  // inside it, the update tool inside that, and where the application is installed.
  static const wxString kImageName;          // "Tavro Driver Updater.dmg"
  static const wxString kMountPoint;         // "/Volumes/zuv_WZMPackage"
  static const wxString kApplicationName;    // "Tavro Driver Updater.app"
  static const wxString kToolInApplication;  // "/Contents/Resources/ZuvUpdateHelper"
  static const wxString kToolName;           // "ZuvUpdateHelper"
  static const wxString kDestinationFolder;  // "/Applications"
  // The longest source, destination or version text the privileged start passes on.
  static constexpr size_t kMaxToolArgumentBytes = 255;

  // `statusIcon` receives the quit request (menu command 6010); not owned, may be null.
  explicit SelfUpdater(wxEvtHandler* statusIcon);
  // Frees the rights that RegisterUser obtained.
  ~SelfUpdater();
  SelfUpdater(const SelfUpdater&) = delete;
  SelfUpdater& operator=(const SelfUpdater&) = delete;

  // Mounts the product's "Tavro Driver Updater.dmg" (at kMountPoint, or where another user's
  // volume holds that name, at kMountPoint + "." + this user's uid), copies the update tool of the
  // new application (else the running updater's) into the download folder as 0755 and starts it
  // with "-update <pid> <new application> <installed application> <running version>": as the
  // user when `invokingSource` is 2 on a system reporting 10.9 or a later 10.x, otherwise
  // with administrator rights, and only when neither the tool nor a folder above it may be
  // written by others; right before the tool starts, the self-update file is marked handed
  // over by the running version. Then posts the quit request and answers true.
  // Also true, without a quit and with the image detached, when the rights are refused.
  // False, without a quit, when the product is null, the image is missing or is not the
  // package the update service described (size, MD5), a mount point stays after its
  // detach, hdiutil fails, the new application is missing from the image (the volume
  // stays mounted for the next attempt's detach), or the tool cannot be started (the image
  // is then detached).
  bool InitiateSelfUpdate(Product* product, int invokingSource);

  // Detaches this user's own volumes at the self-update's mount points (the fixed one and
  // this user's), as the restarted updater does; another user's volume there stays theirs.
  // True when none of this user's is left mounted.
  bool DetachOwnVolumes();

  // Asks for administrator rights (a prompt may show); true while they are held.
  bool RegisterUser();

  // Work saved before a self-update is read back by the main window itself from the
  // self-update file, which this leaves untouched; answers true.
  bool RestoreAppDataAfterSelfUpdate(wxString previousVersion);

  // The first sub-folder X of `folder` (in listing order) for which
  // folder + "\" + X + "\Windows_User_SW\Tavro Software Manager" is an existing folder:
  // that joined path; the empty text when `folder` is missing or no sub-folder qualifies.
  wxString GetWZMPathInExtractedFolder(wxString folder);

 private:
  // Runs "hdiutil detach <mount point>"; true when the mount point is gone afterwards.
  bool DetachImage(const wxString& mountPoint);
  // Adds the line "handed over by <this version>" to the self-update file, right before the
  // update tool starts (a failure is only logged: the tool still runs).
  void MarkHandOver();
  // Posts the quit menu command to the status icon.
  void RequestQuit();

  wxEvtHandler* statusIcon;
  AuthorizationRef authorization = nullptr;
};
