// The installer thread's driver-patch path: selection, backup, patch folder note, verification,
// mounting, the system installer and its output, reporting.
#include "pipeline/packageinstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "analytics/datareporter.h"
#include "eventids/eventids.h"
#include "foundation/driverbackup.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "patchroom.h"
#include "pipeline/cutleftovers.h"
#include "pipeline/installeroutput.h"
#include "pipeline/packagecheck.h"
#include "pipeline/worker_events.h"
#include "platform/driver_guard.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/root_folder.h"
#include "platform/shared_folder.h"
#include "platform/text_file.h"

const wxString PackageInstaller::kPatchVolumeName = wxS("Tavro Printer Driver patch");
const wxString PackageInstaller::kPatchPackageName = wxS("Tavro_Printer_Driver_patch.pkg");
const wxString PackageInstaller::kPatchFolderNote = wxS("/Applications/.dpatch.log");

namespace {

// The system installer hands its output over in pieces of at most this many bytes.
constexpr size_t kPieceSize = 127;

void Log(const wxString& text) { WriteLog(text, WZMLogger::WZM_LOG_INFO); }

std::string Native(const wxString& text) { return std::string(text.utf8_str()); }

bool Present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string MappedVolume(const wxString& volumeName) {
  return tavro::paths::MapPath("/Volumes/" + Native(volumeName));
}

// A privileged tool run that counts only when it started and exited 0.
bool RunWithRights(AuthorizationRef auth, const std::vector<std::string>& argv) {
  tavro::privilege::RunResult r = tavro::privilege::Run(auth, argv);
  return r.started && r.exitCode() == 0;
}

// The copy just written, read back as a plain file of at most 1 MiB (a settings text).
bool ReadWhole(const std::string& path, std::string* out) {
  return tavro::text_file::ReadPlainFile(path, 1024 * 1024, out);
}

// The product's name for the thread-completed event's text.
wxString NameOf(const Product& product) {
  wxString name = product.GetDisplayName();
  if (name.empty()) name = product.GetPCFileName();
  if (name.empty()) name = product.GetShortName();
  return name;
}

const wxString kNoBackupMessage = wxTRANSLATE(
    "The installed printer driver could not be backed up, so the update was not installed: "
    "it could not have been undone. Please make sure the startup disk has free space and try "
    "again.");
const wxString kInstallEndUnknownMessage = wxTRANSLATE(
    "It is not known whether the printer driver update finished: its installer may still be "
    "running. Nothing was undone. Please wait a few minutes, then check for updates again.");
const wxString kNotMountedMessage = wxTRANSLATE(
    "The downloaded printer driver update could not be opened, so it was not installed: its "
    "disk image could not be mounted. Please try again.");
const wxString kNoRoomMessage = wxTRANSLATE(
    "There is not enough free space on the startup disk to install the printer driver update. "
    "Please free some space and try again.");

// The folder that holds the product's plug-in: what its backup copies.
std::string DriverFolderOf(const Product& product) {
  wxString folder = product.GetPluginPath();
  while (folder.size() > 1 && folder.EndsWith(wxS("/"))) folder.RemoveLast();
  return Native(folder.BeforeLast('/'));
}

// Whether the backup folder is root's and closed to others: the rights reached root, so a
// backup could be kept. Only such a backup is ever restored; rights that cannot give the
// folder to root (a user's own grant) keep no backup.
bool BackupFolderIsRoots() {
  struct stat st {};
  return ::lstat(GetDriverBackupDirectory().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsSelected(const Product& sub) {
  const int status = sub.GetInstallStatus();
  return sub.GetInstallationWorkflow() == 3 && sub.GetDownloadStatus() == 4 &&
         (status == 0 || status == 3);
}

}  // namespace

PackageInstaller::PackageInstaller(wxEvtHandler* frame, std::vector<Product>* productList,
                                   RequestQueue* installQueue, RequestMap request)
    : wxThread(wxTHREAD_DETACHED),
      eventTarget(std::make_unique<tavro::pipeline::EventTarget>(frame)),
      products(productList),
      pendingQueue(installQueue),
      requestMap(std::move(request)) {}

PackageInstaller::~PackageInstaller() {
  if (!ran_) {
    // Rights refused (or never asked for): nothing selected was installed, which must not
    // read as success.
    overallSuccess = false;
    if (products != nullptr) {
      for (const Product& main : *products) {
        for (const Product& sub : main.SubProducts) {
          if (IsSelected(sub)) errorSummary += NameOf(sub) + wxS("\n");
        }
      }
    }
  }
  if (installLock != nullptr) {
    wxCriticalSectionLocker locker(*installLock);
    if (instanceSlot != nullptr) *instanceSlot = nullptr;
  } else if (instanceSlot != nullptr) {
    *instanceSlot = nullptr;
  }
  unregisterAuthorizations(authorization);
  long outcome = overallSuccess ? 0 : -1;
  if (ran_ && !selectedAny_) outcome = kNothingInstalled;
  if (listOutdated_) outcome = kListOutdated;
  eventTarget->Post(ID_INSTALL_THREAD_COMPLETED, outcome, restartRequired ? 1 : 0, errorSummary);
}

bool PackageInstaller::RegisterUser() {
  if (authorization != nullptr) return true;
  if (!registerAuthorizations(authorization)) {
    authorization = nullptr;
    return false;
  }
  return true;
}

void PackageInstaller::SetCurrentInstanceAndCriticalSectionLocker(PackageInstaller** slot,
                                                                  wxCriticalSection* lock) {
  instanceSlot = slot;
  installLock = lock;
}

wxThread::ExitCode PackageInstaller::Entry() {
  ran_ = true;
  WZMLogger::InitializeLoggerSubThread(wxS("PkgInstaller"));
  InitiateInstallation();
  return 0;
}

// --- events ---

void PackageInstaller::SendProgressEvent(long percent, wxString text) {
  const wxString shown = text.empty() ? wxString() : wxGetTranslation(text);
  eventTarget->Post(ID_INSTALL_THREAD_UPDATE, percent, progressId, shown);
}

void PackageInstaller::SendComponentInstallationStartedEvent(int mainId, int subId, int operation) {
  ZuvRequestMap payload{
      {wxS("MAIN_PKG_ID"), mainId}, {wxS("SUB_PKG_ID"), subId}, {wxS("OPERATION"), operation}};
  eventTarget->PostPayload(ID_INSTALL_COMPONENT_STARTED, payload);
}

void PackageInstaller::SendComponentInstallationCompleteEvent(int mainId, int subId, int operation,
                                                              int status) {
  ZuvRequestMap payload{{wxS("MAIN_PKG_ID"), mainId},
                        {wxS("SUB_PKG_ID"), subId},
                        {wxS("STATUS"), status},
                        {wxS("OPERATION"), operation}};
  eventTarget->PostPayload(ID_INSTALL_COMPONENT_COMPLETED, payload);
}

void PackageInstaller::ShowMessageOnMainThread(const wxString& text) {
  eventTarget->Post(ID_INSTALL_MESSAGE, 0, 0, wxGetTranslation(text));
}

void PackageInstaller::NotePatchFailed(const Product& product) {
  overallSuccess = false;
  errorSummary += NameOf(product) + wxS("\n");
}

// --- selection ---

void PackageInstaller::InitiateInstallation() {
  if (products == nullptr) return;
  for (Product& main : *products) {
    for (Product& sub : main.SubProducts) {
      currentProduct = &sub;
      if (!IsSelected(sub)) continue;
      selectedAny_ = true;
      Log(wxS("Analytics ==> Driver new version info captured."));
      try {
        DataReporter::AddReportingDataValue(wxS("driverVersionUpdated"),
                                            sub.GetAvailableVersionDisplayString());
      } catch (...) {
        Log(wxS("Analytics ==> Driver new version info capture failed."));
      }
      Log(wxS("Before driver patch installation") + sub.GetDownloadFileName());
      InstallDriverPatch(&sub, sub.GetButtonId(), 1);
      wxMilliSleep(500);
    }
  }
}

// --- one patch ---

void PackageInstaller::InstallDriverPatch(Product* product, int subId, int operation) {
  if (product == nullptr) return;
  const wxString pcFileName = product->GetPCFileName();
  DataReporter::driverShortNameForAnalytics = product->GetModelName();
  const int mainId = product->GetButtonId();
  SendComponentInstallationStartedEvent(mainId, subId, operation);

  const std::string folderNote = tavro::paths::MapPath(Native(kPatchFolderNote));
  auto fail = [&](const wxString& why) {
    product->SetInstallStatus(3);
    Log(why);
    SendProgressEvent(100, wxString());
    SendComponentInstallationCompleteEvent(mainId, subId, operation, 1);
    NotePatchFailed(*product);
  };
  auto removeFolderNote = [&] {
    if (Present(folderNote)) deleteFile(authorization, wxString::FromUTF8(folderNote));
  };
  // Held across backup, install and detach: another user's updater, a rollback or the
  // installer touches the driver, its backup, the mount point and the patch folder note only
  // once this run is done with them. A killed holder's guard ends with it.
  tavro::driver_guard::Guard guard = tavro::driver_guard::TryTake();
  if (!guard.held()) {
    ShowMessageOnMainThread(kDriverInUseMessage);
    fail(wxS("PackageInstaller::InstallDriverPatch -> another program is changing the driver"));
    return;
  }
  // Another program's run cut mid-way (a rollback with the driver aside, a backup with its
  // earlier copy aside) is no driver changed since the list: it is brought whole first.
  if (!RecoverEveryCutDriverWorkUnderGuard(product->GetPluginPath(), authorization))
    Log(wxS("PackageInstaller::InstallDriverPatch -> Cut work left on the driver stays"));
  // The row may have been listed before another updater installed this very version: its
  // backup would then replace the way back to the version before.
  if (!DriverStillAsListed(*product)) {
    listOutdated_ = true;
    ShowMessageOnMainThread(kDriverChangedMessage);
    fail(wxS("PackageInstaller::InstallDriverPatch -> the installed driver is no longer ") +
         product->GetInstalledVersion());
    return;
  }
  // A package that is not the one the update service described is never installed; finding
  // out before the backup leaves an earlier backup as it was.
  const wxString image = product->GetPkgSaveDir() + wxS("/") + product->GetDownloadFileName();
  wxString why;
  if (!tavro::pipeline::VerifyPackageFile(image, *product, &why)) {
    fail(wxS("PackageInstaller::InstallDriverPatch -> Package verification failed: ") + why);
    return;
  }

  // Room for the payload, staged beside the driver before it replaces it, and for the new
  // backup beside the earlier one, which stays until the install has succeeded: where the
  // disks cannot hold both, nothing is touched. A driver too big to back up is why the
  // update could not have been undone; otherwise the payload is what does not fit.
  const std::string driverFolder = DriverFolderOf(*product);
  // What the image holds, as its files take blocks and entries; an image that cannot be
  // listed counts as one file of its size (the attach refuses it later).
  std::vector<tavro::pipeline::ListedEntry> payload;
  if (auto listed = tavro::pipeline::ListImage(Native(image))) {
    payload = std::move(*listed);
  } else {
    struct stat imageStat {};
    if (::stat(Native(image).c_str(), &imageStat) == 0)
      payload.push_back({S_IFREG, static_cast<unsigned long long>(imageStat.st_size)});
  }
  switch (tavro::pipeline::JudgePatchRoom(driverFolder, GetDriverBackupDirectory(), payload)) {
    case tavro::pipeline::PatchRoom::Fits:
      break;
    case tavro::pipeline::PatchRoom::NoRoomForBackup:
      ShowMessageOnMainThread(kNoBackupMessage);
      fail(
          wxS("PackageInstaller::InstallDriverPatch -> No room to back up the installed "
              "driver; not installing"));
      return;
    case tavro::pipeline::PatchRoom::NoRoomForPayload:
      ShowMessageOnMainThread(kNoRoomMessage);
      fail(
          wxS("PackageInstaller::InstallDriverPatch -> No room for the staged payload beside "
              "the backup; not installing"));
      return;
  }

  // Every refusal above comes before the backup; from here on the install's record stands
  // until it is kept or undone. An installed driver whose backup could be taken and was not
  // is never updated: the update could not be undone. Rights that cannot reach root keep no
  // backup at all, and install as they always did.
  Log(wxS("PackageInstaller::InstallDriverPatch -> Backing up the installed driver."));
  SendProgressEvent(-1, wxTRANSLATE("Backing up the installed printer driver..."));
  const bool backedUp = BackUpDriverBeforeInstall(product, authorization);
  struct stat driverStat {};
  const bool driverThere = ::lstat(driverFolder.c_str(), &driverStat) == 0;
  if (!backedUp && driverThere && (::geteuid() == 0 || BackupFolderIsRoots())) {
    ShowMessageOnMainThread(kNoBackupMessage);
    fail(
        wxS("PackageInstaller::InstallDriverPatch -> The installed driver could not be backed "
            "up; not installing"));
    return;
  }
  if (!backedUp) Log(wxS("PackageInstaller::InstallDriverPatch -> Installing without a backup."));
  // A refusal or failure before the installer runs: the driver is untouched, and the earlier
  // backup returns.
  auto undoBackup = [&] {
    if (backedUp && !UndoDriverInstall(product, authorization, false))
      Log(wxS("PackageInstaller::InstallDriverPatch -> The earlier backup could not be brought "
              "back yet"));
  };

  Log(wxS("PackageInstaller::InstallDriverPatch -> Initializing installer..."));
  SendProgressEvent(0, wxTRANSLATE("Initializing installer..."));

  wxString pluginFolder = product->GetPluginPath();
  while (pluginFolder.size() > 1 && pluginFolder.EndsWith(wxS("/"))) pluginFolder.RemoveLast();
  pluginFolder = pluginFolder.BeforeLast('/');
  Log(wxS("PackageInstaller::InstallDriverPatch -> Initializing"));
  SendProgressEvent(5, wxString());

  const wxString refused = PreparePatchFolderNote(pluginFolder);
  if (!refused.empty()) {
    ShowMessageOnMainThread(refused);
    fail(wxS("PackageInstaller::InstallDriverPatch -> ") + refused);
    removeFolderNote();
    undoBackup();
    return;
  }
  Log(wxS("PackageInstaller::InstallDriverPatch -> Progressing"));
  SendProgressEvent(10, wxString());

  // Once more right before the mount: the file may have changed during the backup.
  if (!tavro::pipeline::VerifyPackageFile(image, *product, &why)) {
    fail(wxS("PackageInstaller::InstallDriverPatch -> Package verification failed: ") + why);
    removeFolderNote();
    undoBackup();
    return;
  }

  const bool mounted =
      ExtractPackage(product->GetPkgSaveDir(), product->GetDownloadFileName(), kPatchVolumeName);
  wxString package = MountPointOf(kPatchVolumeName) + wxS("/") + kPatchPackageName;
  if (!mounted || !Present(Native(package))) {
    fail(wxS("PackageInstaller::InstallDriverPatch -> Upgrade failed as PKG file does not exist"));
    if (!mounted) ShowMessageOnMainThread(kNotMountedMessage);
    if (mounted) DetachVolume(kPatchVolumeName);
    removeFolderNote();
    undoBackup();
    return;
  }

  // The record written with the backup stands while the installer runs: an install that is
  // cut, or fails having changed who knows what, finds the backup put back and the earlier
  // one returned, now or at the next start.
  // The record names the package about to run: only its receipt shows a later start that
  // this install ended, however it was cut.
  if (backedUp && !NameDriverInstallPackage(product, authorization, package))
    Log(wxS("PackageInstaller::InstallDriverPatch -> The install's record names no package"));
  Log(wxS("PackageInstaller::InstallDriverPatch -> Installing patch."));
  SendProgressEvent(25, wxString());
  bool installed = InstallPKG(package);
  if (!installed && installEndedUntold_ && backedUp) {
    // The run is over, but its end was never told: only what it left says how far it came.
    // It is judged as the next start would judge a cut install, by the receipt of the
    // package its record names: a whole install is kept, anything less gets the backup back.
    Log(wxS("PackageInstaller::InstallDriverPatch -> Judging the install by what it left"));
    RecoverEveryCutDriverWorkUnderGuard(product->GetPluginPath(), authorization);
    installed = !DriverWorkWasCut(product->GetPluginPath()) && !DriverStillAsListed(*product);
  }
  if (!installed && installEndUnknown_) {
    // Processes of the run still hold the guard and may still be writing the driver: nothing
    // is undone, detached or removed under them. The record and the mount stay for the next
    // holder of the guard, which finds the run ended.
    ShowMessageOnMainThread(kInstallEndUnknownMessage);
    fail(
        wxS("PackageInstaller::InstallDriverPatch -> The installer's end is unknown: its "
            "record, its backup and its mount are left to the next start"));
    return;
  }
  if (installed && !KeepDriverInstall(product, authorization))
    Log(wxS("PackageInstaller::InstallDriverPatch -> The record of the install could not be "
            "removed; the next start judges the driver on disk"));
  if (installed) {
    Log(wxS("PackageInstaller::InstallDriverPatch -> About to complete patch installation."));
    SendProgressEvent(90, wxString());
    product->SetInstallStatus(2);
    product->SetInstalledVersion(product->GetAvailableVersion());
    wxMilliSleep(1000);
    wxMilliSleep(700);
    try {
      Log(wxS("PackageInstaller::InstallDriverPatch -> Successfully Installed patch."));
      Log(wxS("Sending Driver Updater Patch Analytics Data to Server."));
      Log(wxS("Analytics ==>Driver Updated and Driver name is captured."));
      DataReporter::AddReportingDataValue(wxS("driverNameUpdated"), pcFileName);
      CollectReportingDataAfterInstallation();
      DataReporter::SendInstallationDataToServer();
    } catch (...) {
      Log(wxS("Sending Driver Updater Patch Analytics Data to Server Failed."));
    }
    SendProgressEvent(100, wxString());
    SendComponentInstallationCompleteEvent(mainId, subId, operation, 0);
  } else {
    if (backedUp && !UndoDriverInstall(product, authorization, true))
      Log(wxS("PackageInstaller::InstallDriverPatch -> The backup could not be put back yet"));
    fail(wxS("PackageInstaller::InstallDriverPatch -> Upgrade failed"));
  }
  DetachVolume(kPatchVolumeName);
  removeFolderNote();
}

wxString PackageInstaller::PreparePatchFolderNote(const wxString& pluginFolder) {
  const wxString cannotCreate =
      wxTRANSLATE("Permission denied when tring to create file under /Application!");
  const wxString cannotWrite =
      wxTRANSLATE("Permission denied when tring to write content to file under /Application!");
  const std::string target = tavro::paths::MapPath(Native(kPatchFolderNote));
  const std::string content = Native(pluginFolder);

  // The note is removed, copied and given its mode by name with the rights (the tools run
  // through the administrator prompt take names): only in a folder root's alone (or this
  // user's, whose rights they are) does that name reach what they put there. Where its group,
  // another user or everyone may write, a link swapped in at the note's name would take
  // root's copy and mode elsewhere.
  {
    const std::string folderPath = target.substr(0, target.rfind('/'));
    std::string why;
    const int folder = tavro::root_folder::OpenRootsAlone(folderPath.empty() ? "/" : folderPath,
                                                          &why, ::getuid());
    if (folder < 0) {
      Log(wxS("PackageInstaller::PreparePatchFolderNote -> No patch folder note at ") +
          wxString::FromUTF8(target) + wxS(": ") + wxString::FromUTF8(why));
      return cannotCreate;
    }
    ::close(folder);
  }

  // The content is written by the updater into a folder of its own and copied into place
  // with the rights: the file is root's, mode 0644, and nobody else can change what the
  // patch package's scripts will read.
  const char* base = std::getenv("TMPDIR");
  std::string draftDir = std::string(base && *base ? base : "/tmp") + "/tavro-dpatch-XXXXXX";
  if (::mkdtemp(draftDir.data()) == nullptr) return cannotWrite;
  const std::string draft = draftDir + "/.dpatch.log";
  bool drafted = false;
  {
    std::ofstream out(draft, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    drafted = static_cast<bool>(out);
  }
  auto dropDraft = [&] {
    ::unlink(draft.c_str());
    ::rmdir(draftDir.c_str());
  };
  if (!drafted) {
    dropDraft();
    return cannotWrite;
  }
  ::chmod(draft.c_str(), 0644);

  if (Present(target)) RunWithRights(authorization, {"/bin/rm", "-f", target});
  const bool copied = !Present(target) && RunWithRights(authorization, {"/bin/cp", draft, target});
  dropDraft();
  if (!copied || !Present(target)) return cannotCreate;
  if (!RunWithRights(authorization, {"/bin/chmod", "0644", target})) return cannotWrite;
  std::string written;
  if (!ReadWhole(target, &written) || written != content) return cannotWrite;
  return wxString();
}

// --- mounting ---

bool PackageInstaller::ExtractPackage(wxString folder, wxString fileName, wxString volumeName) {
  Log(wxS("PackageInstaller::ExtractPackage -> Mounting the dmg."));
  SendProgressEvent(15, wxString());
  const std::string image = Native(folder + wxS("/") + fileName);
  if (!Present(image)) {
    Log(wxS("Failed to mount DMG. File not found."));
    return false;
  }
  if (!tavro::shared_folder::IsPlainFileName(Native(volumeName))) {
    Log(wxS("PackageInstaller::ExtractPackage -> Not a volume name: ") + volumeName);
    return false;
  }
  if (mountPoints_.count(volumeName) != 0 && !DetachVolume(volumeName)) {
    Log(wxS("PackageInstaller::ExtractPackage -> The earlier mount stays: ") +
        wxString::FromUTF8(mountPoints_[volumeName]));
    return false;
  }
  // The driver's patch is mounted only while this run holds the driver guard: another mount
  // of it is what a run that ended left.
  if (volumeName == kPatchVolumeName) DetachVolumesOfEndedRuns(volumeName);

  // Each run mounts at a name of its own, so that what another user's run holds or a killed
  // run left never stands in the way. hdiutil makes the folder and refuses one that is
  // there: a name taken meanwhile, by anyone, is never used, and another one is tried.
  tavro::process::Options options;
  options.mergeError = true;
  constexpr int kNamesTried = 8;
  for (int tried = 0; tried < kNamesTried; ++tried) {
    const std::string mountPoint = RunMountPoint(volumeName);
    if (Present(mountPoint)) continue;
    tavro::process::Result r =
        tavro::process::Run({"hdiutil", "attach", image, "-mountpoint", mountPoint}, options);
    if (r.succeeded()) {
      mountPoints_[volumeName] = mountPoint;
      Log(wxS("PackageInstaller::ExtractPackage -> Mounted the dmg at ") +
          wxString::FromUTF8(mountPoint));
      SendProgressEvent(25, wxString());
      return true;
    }
    Log(wxString::Format(wxS("PackageInstaller::ExtractPackage -> hdiutil attach failed (%d): "),
                         r.exitCode()) +
        wxString::FromUTF8(r.output));
    if (!Present(mountPoint)) return false;
  }
  return false;
}

wxString PackageInstaller::MountPointOf(const wxString& volumeName) const {
  auto it = mountPoints_.find(volumeName);
  return it == mountPoints_.end() ? wxString() : wxString::FromUTF8(it->second);
}

std::string PackageInstaller::RunMountPoint(const wxString& volumeName) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string tail;
  for (int i = 0; i < 6; ++i) tail += kLetters[nameSource_() % (sizeof kLetters - 1)];
  return MappedVolume(volumeName) + "." + tail;
}

void PackageInstaller::DetachVolumesOfEndedRuns(const wxString& volumeName) {
  const std::vector<std::string> found = tavro::pipeline::MountPointsOfVolume(volumeName);
  if (found.empty()) return;
  Log(wxS("Same dmg already mounted. Will unmount it."));
  Log(wxS("PackageInstaller::ExtractPackage -> Unmounting the old dmg."));
  SendProgressEvent(20, wxString());
  tavro::process::Options options;
  options.mergeError = true;
  for (const std::string& mountPoint : found) {
    // hdiutil detaches only what its own attach made; a folder anyone else put there stays
    // as it is, and no longer stands in this run's way.
    tavro::process::Result r = tavro::process::Run({"hdiutil", "detach", mountPoint}, options);
    if (!r.succeeded())
      Log(wxS("PackageInstaller::ExtractPackage -> Left in place: ") +
          wxString::FromUTF8(mountPoint) + wxS(": ") + wxString::FromUTF8(r.output));
  }
}

bool PackageInstaller::DetachVolume(const wxString& volumeName) {
  // A volume this run did not mount through ExtractPackage (the extended applications'
  // image, attached at its fixed name) is detached at that name.
  auto it = mountPoints_.find(volumeName);
  const std::string mountPoint = it != mountPoints_.end() ? it->second : MappedVolume(volumeName);
  tavro::process::Options options;
  options.mergeError = true;
  tavro::process::Result r = tavro::process::Run({"hdiutil", "detach", mountPoint}, options);
  if (!r.succeeded()) {
    Log(wxString::Format(wxS("hdiutil detach failed (%d): "), r.exitCode()) +
        wxString::FromUTF8(r.output));
  }
  if (Present(mountPoint)) return false;
  if (it != mountPoints_.end()) mountPoints_.erase(it);
  return true;
}

// --- the system installer ---

bool PackageInstaller::InstallPKG(wxString& packagePath) {
  installEndUnknown_ = false;
  installEndedUntold_ = false;
  const std::string tool = tavro::paths::MapPath("/usr/sbin/installer");
  tavro::pipeline::InstallerOutputScanner scanner(
      [this](long percent, const wxString& messageId) { SendProgressEvent(percent, messageId); });
  // Each line is read while the installer runs, so that each phase's progress reaches the
  // row as it happens. The run ends with its last process, not with the installer: what a
  // package's script left running (in a session of its own, its descriptors closed) may still
  // change the driver, so the run returns, and the install is judged, kept or undone, only
  // once none of it is left; whatever still runs at the limit is ended there.
  tavro::privilege::RunResult r = tavro::privilege::RunStreamed(
      authorization, {tool, "-pkg", Native(packagePath), "-target", "/", "-verboseR"},
      [&scanner](const std::string& line) {
        // A piece of a longer line arrives at the full length and goes on in the next one.
        const std::string withEnd =
            line.size() >= tavro::process::kMaxStreamedLine ? line : line + "\n";
        for (size_t at = 0; at < withEnd.size(); at += kPieceSize)
          scanner.Feed(withEnd.data() + at, std::min(kPieceSize, withEnd.size() - at));
      },
      std::chrono::milliseconds(PACKAGE_INSTALL_LIMIT_MS.MillisecondsSetting()));
  if (r.started) scanner.Finish();
  SendProgressEvent(80, wxString());
  if (!r.started) {
    Log(wxS("PackageInstaller::InstallPKG -> The installer could not be started."));
    return false;
  }
  if (r.timedOut) {
    Log(
        wxS("PackageInstaller::InstallPKG -> The installer did not end within its limit and "
            "was stopped."));
    return false;
  }
  if (r.endUnknown) {
    // Nothing said how it ended, and a process of its run still holds the driver guard: it
    // may still be working.
    installEndUnknown_ = true;
    Log(
        wxS("PackageInstaller::InstallPKG -> The installer's end is unknown: a process of its "
            "run is still running."));
    return false;
  }
  if (r.rawStatus == -1) {
    // Nothing said how it ended (its keeper's word never came), and no process of its run
    // holds the guard any more: the caller judges what it left.
    installEndedUntold_ = true;
    Log(
        wxS("PackageInstaller::InstallPKG -> The installer's run is over, but nothing told how "
            "it ended."));
    return false;
  }
  if (r.exitCode() != 0) {
    Log(wxString::Format(wxS("PackageInstaller::InstallPKG -> The installer ended with %d."),
                         r.exitCode()));
    return false;
  }
  return !scanner.failed();
}

// --- reporting ---

void PackageInstaller::CollectReportingDataAfterInstallation() {
  DataReporter::AddReportingDataValue(wxS("selectedGXBApps"), selectedGXBApps);
  DataReporter::AddReportingDataValue(wxS("selectedStandaloneApps"), selectedStandaloneApps);
  if (currentProduct == nullptr) return;
  DataReporter::AddReportingDataValue(
      wxS("availablePkgCode"),
      noPackageInstalled ? wxString() : currentProduct->GetAvailablePkgCode());
  DataReporter::AddReportingDataValue(
      wxS("availablePkgVersion"),
      noPackageInstalled ? wxString() : currentProduct->GetAvailableVersion());
  if (selectedGXBApps.empty()) DataReporter::AddReportingDataValue(wxS("workflow"), wxString());
}
