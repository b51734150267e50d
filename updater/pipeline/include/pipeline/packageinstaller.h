// The installer thread: installs downloaded driver patches with administrator rights and
// reports every step to the main window as posted thread events. It also carries the
// request-driven operations (pending queue, config.xml installations, the extended
// applications, uninstallations, zip extraction) that share its state and its rights.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/authorization.h"
#include "foundation/product.h"
#include "pipeline/workerthreads.h"

class wxEvtHandler;

namespace tavro::pipeline {
class EventTarget;
}

class PackageInstaller : private tavro::pipeline::WorkerThreadToken, public wxThread {
 public:
  using RequestMap = std::map<wxString, int>;
  using RequestQueue = std::deque<RequestMap>;

  // The fixed names of the driver patch: the image's mount point below "/Volumes" and the
  // package at the top of the mounted image.
  static const wxString kPatchVolumeName;   // "Tavro Printer Driver patch"
  static const wxString kPatchPackageName;  // "Tavro_Printer_Driver_patch.pkg"
  // The patch folder note: the driver's folder, which the patch's scripts read while it
  // installs, a macOS path (mapped beneath the system root when used).
  static const wxString kPatchFolderNote;  // "/Applications/.dpatch.log"

  // A detached thread over the owner's product list and install queue (neither owned; the
  // owner keeps both alive and unchanged in shape while the thread runs) and a copy of the
  // owner's request map. Every event goes to `frame` (a window, or any handler in tests).
  PackageInstaller(wxEvtHandler* frame, std::vector<Product>* products, RequestQueue* installQueue,
                   RequestMap requestMap);
  // 6055's long when the run found no patch to install: neither a success nor a failure.
  static constexpr long kNothingInstalled = 1;
  // 6055's long when the run failed and found a driver changed since the list was shown
  // (another user's updater installed or rolled it back): the owner's list is stale.
  static constexpr long kListOutdated = 2;

  // Clears the owner's slot under the owner's lock, then posts 6055: long 0 only when every
  // selected patch was installed, kNothingInstalled when the run selected none,
  // kListOutdated when a driver was no longer the one listed, else -1 (an installer
  // destroyed unrun reports -1 with the names it would have installed), int = restart
  // needed, string = the failed names / error lines.
  ~PackageInstaller() override;

  // Asks for administrator rights once (a prompt may show); true while they are held.
  // Call on the main thread before the thread runs.
  bool RegisterUser();

  // The owner's installer slot (nulled by the destructor) and its install lock.
  void SetCurrentInstanceAndCriticalSectionLocker(PackageInstaller** slot, wxCriticalSection* lock);

  // --- the driver-patch path (run by Entry) ---

  // Installs every sub-product whose workflow is 3, download status 4 and install status 0
  // or 3, one after the other.
  void InitiateInstallation();
  // Installs one patch: backup, patch folder note, verification, mount, installer, detach.
  // The outcome is the product's install status and the 6046 event.
  void InstallDriverPatch(Product* product, int subId, int operation);
  // Mounts folder/fileName through hdiutil at a mount point of this run's own below
  // "/Volumes" (mapped), named "<volumeName>.<six random letters>" (MountPointOf answers
  // it). For the driver's patch, mounts of it that ended runs left are detached first.
  // False when the image is missing, this run's earlier mount of the volume stays after
  // detaching it, or hdiutil fails.
  bool ExtractPackage(wxString folder, wxString fileName, wxString volumeName);
  // Where ExtractPackage mounted volumeName in this run; empty when it is not mounted.
  wxString MountPointOf(const wxString& volumeName) const;
  // Runs the system installer on the package with the rights and maps its output to
  // progress. True only when it started, exited 0 and printed no failure line.
  bool InstallPKG(wxString& packagePath);
  // Posts progress with `text` translated here: a text written in the sources is passed
  // as wxTRANSLATE("..."), so that it reaches the catalogue.
  void SendProgressEvent(long percent, wxString text);
  void SendComponentInstallationStartedEvent(int mainId, int subId, int operation);
  void SendComponentInstallationCompleteEvent(int mainId, int subId, int operation, int status);
  // Reporting values after an installation: the summaries, the package code and version.
  void CollectReportingDataAfterInstallation();

  // --- the request-driven path ---

  void StartInstallationOfProductsInPendingQueue();
  void StartPackageInstallation(RequestMap request);
  void StartDummyInstallationOfPackage(RequestMap request);
  void StartInstallationOfPatch(Product* product);
  void StartInstallationBasedOnConfigFile(Product* product);
  void StartInstallationOfGXB(RequestMap request);
  void MoveGXBResourcesAndCleanupAfterInstallation(wxString unused);
  void UninstallPackage(wxString shortName, int deletePreferences);
  void InstallPackage(wxString executable);
  void UninstallStandaloneProduct(Product* product);
  void CollectReportingDataBeforeInstallation();
  void RunCommandWithAuthorization(wxString script, wxString argument);
  bool CopyResources(wxString source, wxString destination, int& code);
  void AddProductInformationToRegistry(wxString key,
                                       std::vector<std::pair<wxString, wxString>> list);
  bool DeleteInstalledVersionFromRegistry(wxString key);
  void RemoveFileWithAuthorization(wxString path);
  bool ExtractZipFiles(const wxString& archive, const wxString& destination);

 protected:
  ExitCode Entry() override;
  void OnExit() override {}

  // The state of one installer, in the order the system declares it.
  std::unique_ptr<tavro::pipeline::EventTarget> eventTarget;
  PackageInstaller** instanceSlot = nullptr;
  bool overallSuccess = true;
  wxString errorSummary;
  Product* currentProduct = nullptr;
  std::vector<Product>* products = nullptr;
  RequestQueue* pendingQueue = nullptr;
  RequestMap requestMap;
  wxCriticalSection* installLock = nullptr;
  int progressId = -1;
  bool noPackageInstalled = true;
  wxString selectedGXBApps;
  wxString selectedStandaloneApps;
  bool restartRequired = false;
  bool reportingDataCollected = false;
  AuthorizationRef authorization = nullptr;
  int systemVersionMajor = 0;
  int systemVersionMinor = 0;
  bool bundleImageMounted = false;

 private:
  // Writes the plug-in folder into the patch folder note with the rights (root's, mode 0644),
  // only where the note's folder is root's alone or this user's. Empty when done, else the
  // permission text to show (the reason in the log).
  wxString PreparePatchFolderNote(const wxString& pluginFolder);
  // Detaches this run's mount point of volumeName made by ExtractPackage, else the volume's
  // fixed mount point below "/Volumes"; true when it is gone afterwards.
  bool DetachVolume(const wxString& volumeName);
  // A fresh name for a mount point of volumeName, not yet made.
  std::string RunMountPoint(const wxString& volumeName);
  // Asks hdiutil to detach every mount of volumeName below "/Volumes" (the fixed name too):
  // only what its attach made goes, anything else stays. Call only while no other run can
  // be using one (the driver guard held).
  void DetachVolumesOfEndedRuns(const wxString& volumeName);
  // Posts a permission text, translated here, to the owner (6060), which shows it in a
  // message box; a text written in the sources is passed as wxTRANSLATE("...").
  void ShowMessageOnMainThread(const wxString& text);
  // Records a failed patch for the thread-completed event.
  void NotePatchFailed(const Product& product);

  // Where this run mounted each volume (ExtractPackage), mapped.
  std::map<wxString, std::string> mountPoints_;
  std::random_device nameSource_;
  bool ran_ = false;           // Entry ran: an installer destroyed unrun reports failure
  bool selectedAny_ = false;   // the run found at least one patch to install
  bool listOutdated_ = false;  // a driver was no longer the version its row was listed with
  // The last InstallPKG's run may still be working: its end was never told, and a process of
  // it still held the driver guard when the wait for it ended.
  bool installEndUnknown_ = false;
  // The last InstallPKG's run is over, but nothing told how it ended (its keeper's word
  // never came): what it left is judged as a start judges a cut install.
  bool installEndedUntold_ = false;
  // The request being handled by the request-driven path failed: its 6046 carries 1.
  bool requestFailed_ = false;
};
