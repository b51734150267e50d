// The installer's request-driven path: the pending queue, config.xml installations, the
// extended-applications package, uninstallations, privileged scripts and copies, the
// package-version entries and zip extraction. Everything from a config.xml or a package is
// outside input: paths may not leave the folder they belong to, commands get the download
// folder single-quoted, and a tool runs with administrator rights only from a folder that
// others cannot write.
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/thread.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analytics/datareporter.h"
#include "eventids/eventids.h"
#include "foundation/authorization.h"
#include "foundation/downloadlocations.h"
#include "foundation/driverbackup.h"
#include "foundation/pathtext.h"
#include "foundation/productmaster.h"
#include "foundation/systemqueries.h"
#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "pipeline/installeroutput.h"
#include "pipeline/packagecheck.h"
#include "pipeline/packageinstaller.h"
#include "pipeline/worker_events.h"
#include "pipeline/zip.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/shared_folder.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"

using tavro::pathtext::PathFromNative;
using tavro::pathtext::PathToNative;

namespace {

// The extended-applications package's volume below "/Volumes".
const wxString kGXBVolume = wxS("zuv_UpdaterPackage");
// The longest argument the privileged runs pass on; a longer one is refused, never cut.
constexpr size_t kMaxArgumentBytes = 1023;
// The longest attach command of the extended-applications image.
constexpr size_t kMaxAttachCommandBytes = 511;
// Output pieces: at most this many bytes, ending at a line end.
constexpr size_t kInstallerPiece = 127;
// The uninstaller's output is cut into larger pieces than the installer's. Only the number of
// pieces is used, as one progress pulse each, so this limit decides how many pulses a long output
// yields.
constexpr size_t kUninstallerPiece = 1023;

// Every message in this file goes to the log at the info level.
void Log(const wxString& text) { WriteLog(text, WZMLogger::WZM_LOG_INFO); }

// A key that is missing from the request reads as 0. A request without "OPERATION" is therefore
// never an uninstall (2), and one without "PATCH" is never a patch.
int Get(const PackageInstaller::RequestMap& request, const wxChar* key) {
  auto it = request.find(key);
  return it == request.end() ? 0 : it->second;
}

// Uses lstat, so a symbolic link counts as present even when what it points to is gone, and the
// link itself is never followed.
bool Present(const wxString& path) {
  struct stat st {};
  return ::lstat(PathToNative(path).c_str(), &st) == 0;
}

// The path must itself be a folder: because lstat does not follow links, a link to a folder is not
// a folder here.
bool IsFolder(const wxString& path) {
  struct stat st {};
  return ::lstat(PathToNative(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The volume's mount point below "/Volumes", passed through the platform's path mapping so that it
// lands where this system keeps volumes.
wxString MappedVolume(const wxString& volumeName) {
  return PathFromNative(tavro::paths::MapPath("/Volumes/" + PathToNative(volumeName)));
}

// A path from a config.xml that is joined below a volume: it may not climb out of it.
bool StaysInside(const wxString& relative) {
  // The check works on the native bytes, so it sees the same text that is later joined to the
  // volume path.
  const std::string path = PathToNative(relative);
  if (path.empty()) return false;
  size_t start = 0;
  // The loop runs with start equal to the size as well, so a trailing slash yields one last empty
  // component. For example, "a/" checks "a" and then "", and both pass.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Only a component that is exactly ".." is refused. "a/../b" and "../x" fail, while "a..b" and
    // "..." pass.
    if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  return true;
}

// The output as the system's line reader hands it over: up to a line end or `limit`
// bytes, whichever comes first.
std::vector<std::string> Pieces(const std::string& output, size_t limit) {
  std::vector<std::string> pieces;
  size_t at = 0;
  // Example with limit 3 and output "ab\ncdef": the first piece "ab\n" ends at the line end. The
  // rest has no line end, so its 4 bytes are cut at 3 into "cde", and "f" follows. That gives
  // three pieces in all.
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    // A piece keeps its newline. Text after the last newline becomes a piece of its own.
    size_t length = end == std::string::npos ? output.size() - at : end - at + 1;
    if (length > limit) length = limit;
    pieces.push_back(output.substr(at, length));
    at += length;
  }
  return pieces;
}

// The tool may be run with administrator rights: nobody but its owner (root or the user)
// can change it or the folders above it.
bool TrustedForRights(const std::string& tool) {
  std::string why;
  // On refusal the helper fills `why`, and the reason is logged so that a skipped privileged run
  // can be traced.
  if (tavro::privilege::IsTrustedTool(tool, ::getuid(), &why)) return true;
  Log(wxS("Not running with administrator rights: ") + PathFromNative(why));
  return false;
}

// The measure is bytes in native form, not characters, so text outside ASCII reaches the limit
// sooner.
bool TooLong(const wxString& text) { return PathToNative(text).size() > kMaxArgumentBytes; }

// The application comes to the front on the main thread, as every window call must.
void BringToFront(const tavro::pipeline::EventTarget& target) {
  // If the target has no handler any more, nothing is scheduled and the window stays where it is.
  if (wxEvtHandler* handler = target.Get()) handler->CallAfter([] { BringAppWindowToFront(); });
}

// "Installing %s..." translated and filled.
wxString Installing(const wxString& name) {
  return wxString::Format(wxGetTranslation(wxS("Installing %s...")), name);
}

// The product of the list with this button id, or null.
Product* FindProduct(std::vector<Product>* products, int buttonId) {
  if (products == nullptr) return nullptr;
  for (Product& p : *products)
    if (p.GetButtonId() == buttonId) return &p;
  return nullptr;
}

}  // namespace

// --- the queue ---

void PackageInstaller::StartInstallationOfProductsInPendingQueue() {
  // Each queue run starts with fresh summaries. The reset flag lets the extended-applications path
  // tell whether anything at all was installed during this run.
  noPackageInstalled = true;
  selectedGXBApps.clear();
  selectedStandaloneApps.clear();
  for (;;) {
    RequestMap front;
    {
      // The owner changes the queue only under the same lock.
      std::unique_ptr<wxCriticalSectionLocker> locker;
      if (installLock != nullptr) locker = std::make_unique<wxCriticalSectionLocker>(*installLock);
      if (pendingQueue == nullptr || pendingQueue->empty()) break;
      // The front is copied and the lock is released before installing, so the owner can add
      // requests while a long installation runs. The entry stays at the front until it is
      // finished.
      front = pendingQueue->front();
    }
    StartPackageInstallation(front);
    {
      std::unique_ptr<wxCriticalSectionLocker> locker;
      if (installLock != nullptr) locker = std::make_unique<wxCriticalSectionLocker>(*installLock);
      // The entry is popped only after its installation completes. The empty check keeps this step
      // from popping when the queue was emptied in the meantime.
      if (!pendingQueue->empty()) pendingQueue->pop_front();
    }
  }
  // The separate tool is handled once, after every queued request, and only when the check returns
  // exactly 1.
  if (products != nullptr && CheckIfWZMNeedsInstallOrUninstall(products) == 1) InstallWZM();
  // The extended-applications image stays mounted across requests of one run and is detached here
  // once, at the end.
  if (bundleImageMounted) {
    DetachVolume(kGXBVolume);
    bundleImageMounted = false;
  }
}

void PackageInstaller::StartPackageInstallation(RequestMap request) {
  const int mainId = Get(request, wxS("MAIN_PKG_ID"));
  const int subId = Get(request, wxS("SUB_PKG_ID"));
  const int operation = Get(request, wxS("OPERATION"));
  const int patch = Get(request, wxS("PATCH"));
  // Progress events carry the sub-package id that is in flight, so it is stored before any event
  // is sent.
  progressId = subId;
  DeleteMIRebootKeyIfPresent();
  // Reset per request: every step below only sets this flag, and the completion event reports it
  // as 1 (failed) or 0.
  requestFailed_ = false;

  // A request goes the standalone way when no current product is set, when it names another
  // product, or when it is a patch. Only a non-patch request for the current product's own id
  // takes the extended-applications way.
  if (currentProduct == nullptr || mainId != currentProduct->GetButtonId() || patch != 0) {
    Product* product = FindProduct(products, mainId);
    if (product == nullptr) {
      Log(wxString::Format(wxS("Install request for an unknown product %d dropped."), mainId));
      return;
    }
    SendComponentInstallationStartedEvent(product->GetButtonId(), subId, operation);
    product->SetInstallStatus(1);
    // Operation 2 uninstalls. Otherwise workflow 2 installs nothing, and the request still ends
    // with a version refresh and a completion event.
    if (operation == 2) {
      UninstallStandaloneProduct(product);
    } else if (product->GetInstallationWorkflow() != 2) {
      if (!reportingDataCollected) CollectReportingDataBeforeInstallation();
      // Patch example: short name "ABC" with patch version "2.1" appends "ABCSP:2.1," to the
      // summary, whereas a full install appends "ABC:<available version>,".
      if (patch != 0) {
        StartInstallationOfPatch(product);
        selectedStandaloneApps +=
            product->GetShortName() + wxS("SP:") + product->GetAvailablePatchVersion() + wxS(",");
      } else {
        StartInstallationBasedOnConfigFile(product);
        selectedStandaloneApps +=
            product->GetShortName() + wxS(":") + product->GetAvailableVersion() + wxS(",");
      }
    }
    // Versions are read again after any outcome, so the product's workflow reflects what is now
    // installed before completion is reported.
    GetApplicationVersionsAndSetWorkflowForProduct(product);
    SendComponentInstallationCompleteEvent(product->GetButtonId(), subId, operation,
                                           requestFailed_ ? 1 : 0);
    return;
  }

  SendComponentInstallationStartedEvent(currentProduct->GetButtonId(), subId, operation);
  StartInstallationOfGXB(request);
  GetApplicationVersionsAndSetWorkflowForProduct(currentProduct);
  SendComponentInstallationCompleteEvent(currentProduct->GetButtonId(), subId, operation,
                                         requestFailed_ ? 1 : 0);
}

// Installs nothing for the current product: it only plays ten progress steps from 0 to 90, one
// second apart. Other products go through the real config.xml path.
void PackageInstaller::StartDummyInstallationOfPackage(RequestMap request) {
  const int mainId = Get(request, wxS("MAIN_PKG_ID"));
  const int subId = Get(request, wxS("SUB_PKG_ID"));
  const int operation = Get(request, wxS("OPERATION"));
  progressId = subId;

  if (currentProduct != nullptr && mainId == currentProduct->GetButtonId()) {
    const int currentId = currentProduct->GetButtonId();
    for (size_t i = 0; i < currentProduct->SubProducts.size(); ++i) {
      const int childId = currentProduct->SubProducts[i].GetButtonId();
      // A sub-id equal to the main id matches on every child, so the simulation, with its start
      // and complete events, runs once per sub-product. A child's own id runs it once.
      if (subId != currentId && subId != childId) continue;
      SendComponentInstallationStartedEvent(mainId, progressId, operation);
      for (int step = 0; step < 10; ++step) {
        SendProgressEvent(step * 10,
                          wxString::Format(wxGetTranslation(wxS("Progress message: %d ")), step));
        wxThread::Sleep(1000);
      }
      GetApplicationVersionsAndSetWorkflowForProduct(currentProduct);
      SendComponentInstallationCompleteEvent(mainId, progressId, operation, 0);
    }
    return;
  }

  Product* product = FindProduct(products, mainId);
  if (product == nullptr) return;
  requestFailed_ = false;
  const int id = product->GetButtonId();
  // The product's id is used both as main and sub id, because a standalone product has no
  // sub-package.
  SendComponentInstallationStartedEvent(id, id, operation);
  product->SetInstallStatus(1);
  if (operation == 2) {
    UninstallStandaloneProduct(product);
  } else if (product->GetInstallationWorkflow() != 2) {
    if (!reportingDataCollected) CollectReportingDataBeforeInstallation();
    StartInstallationBasedOnConfigFile(product);
    selectedStandaloneApps +=
        product->GetShortName() + wxS(":") + product->GetAvailableVersion() + wxS(",");
  }
  GetApplicationVersionsAndSetWorkflowForProduct(product);
  SendComponentInstallationCompleteEvent(id, id, operation, requestFailed_ ? 1 : 0);
}

void PackageInstaller::StartInstallationOfPatch(Product* product) {
  // A product that reports no available patch is skipped without marking the request failed.
  if (product != nullptr && product->IsPatchAvailable())
    StartInstallationBasedOnConfigFile(product);
}

// --- installation from a package's config.xml ---

void PackageInstaller::StartInstallationBasedOnConfigFile(Product* product) {
  if (product == nullptr) return;
  const wxString folder = product->GetPkgSaveDir();
  const wxString config = folder + wxS("/config.xml");
  // An empty save folder is caught first, because it would turn the config path into
  // "/config.xml".
  if (folder.empty() || !Present(config)) {
    // Nothing says what to install: that is no successful installation.
    Log(wxS("No installation details in ") + config);
    overallSuccess = false;
    requestFailed_ = true;
    return;
  }
  // The parsed details are stored on the product, and the reference below reads them from there
  // for the rest of this run.
  ParseConfigFileAndGetInstallationDetails(config, wxString(), &product->Configuration);
  const ConfigurationAttributes& attributes = product->Configuration;
  bool result = true;
  const wxString extract = attributes.extract_folder;
  wxString volume;  // where this run mounted the image
  bool mounted = false;

  SendProgressEvent(-1, wxTRANSLATE("Extracting files..."));
  if (!extract.empty()) {
    wxString why;
    // The extract name becomes a volume name, so it must be a single plain file name and never a
    // path.
    if (!tavro::shared_folder::IsPlainFileName(PathToNative(extract))) {
      Log(wxS("Not a volume name: ") + extract);
      result = false;
    } else if (!tavro::pipeline::VerifyPackageFile(
                   folder + wxS("/") + product->GetDownloadFileName(), *product, &why)) {
      // Checked again right before the image is mounted: what runs must be what was
      // downloaded and verified.
      Log(wxS("The package is not the one described by the update service: ") + why);
      result = false;
    } else {
      // `mounted` records that this run attached the image, and only then is it detached at the
      // end. `volume` is the mount point that executables and copies are joined below.
      mounted = ExtractPackage(folder, product->GetDownloadFileName(), extract);
      volume = MountPointOf(extract);
      result = mounted;
    }
  }

  auto runCommand = [&](const wxString& command, bool withProgress) {
    wxString text = ResolveConfigFileCommand(command);
    // The placeholder becomes the download folder, not the mounted volume, and it is single-quoted
    // so that spaces or shell characters in it stay one word.
    text.Replace(wxS("WZM_EXTRACT_FOLDER"),
                 PathFromNative(tavro::shell::Quote(PathToNative(folder))));
    Log(wxS("Will run command: ") + text);
    if (withProgress) SendProgressEvent(-1, wxTRANSLATE("PHASE_RunInstallActions"));
    // The result of a pre- or post-install command is not checked, so a failing command never
    // marks the request failed.
    tavro::shell::RunSilently(PathToNative(text));
  };

  // Nothing of a package that could not be verified and mounted runs.
  if (result) {
    for (const wxString& command : attributes.preinstall_cmds) runCommand(command, true);

    SendProgressEvent(3, Installing(product->GetDisplayName()));

    for (const auto& executable : attributes.executables) {
      Log(wxS("Will run command: \"") + folder + wxS("/") + extract + wxS("/") + executable.first +
          wxS("\" ") + executable.second);
      // An executable needs a mounted volume and a path that stays inside it. A refused one fails
      // the request, but the remaining executables still run.
      if (extract.empty() || !StaysInside(executable.first)) {
        Log(wxS("Not a path inside the package: ") + executable.first);
        result = false;
        continue;
      }
      RunCommandWithAuthorization(volume + wxS("/") + executable.first, executable.second);
    }

    for (const auto& copy : attributes.copies) {
      const wxString& source = copy.first.first;
      const wxString& destination = copy.first.second;
      int code = 0;
      bool copied = false;
      if (!extract.empty() && StaysInside(source)) {
        // A macOS path lies beneath the system root; the placeholders expand to folders
        // of this system already.
        wxString target = GetExpandedPath(destination);
        // Destinations that start with the two placeholders already expand to this system's
        // folders. Every other destination is mapped below the system root first.
        if (!destination.StartsWith(wxS("WZM_MANAGE_PATH")) &&
            !destination.StartsWith(wxS("WZM_BASE_PATH"))) {
          target = PathFromNative(tavro::paths::MapPath(PathToNative(target)));
        }
        copied = CopyResources(volume + wxS("/") + source, target, code);
      } else {
        Log(wxS("Not a path inside the package: ") + source);
        // The error summary tells the causes apart by code: -1 is a source that is refused or not
        // a folder, -2 a refused destination, and 1 a failed copy.
        code = -1;
      }
      if (!copied) {
        result = false;
        // Each failed copy adds one line such as "Name: #-1" to the summary shown later.
        errorSummary += product->GetDisplayName() + wxString::Format(wxS(": #%d\n"), code);
      }
    }

    for (const wxString& command : attributes.postinstall_cmds) runCommand(command, false);
  }

  SendProgressEvent(96, wxTRANSLATE("PHASE_FinishInstall"));

  // The version entries are written only after a run in which every executable and copy succeeded.
  // The fixed keys come first, followed by any extra pairs from the config.xml.
  if (result) {
    std::vector<std::pair<wxString, wxString>> entries{
        {wxS("version"), product->GetAvailableVersion()},
        {wxS("short_name"), product->GetShortName()},
        {wxS("installed_path"), GetExpandedPath(attributes.target_path)},
        {wxS("installedBy"), attributes.installed_by}};
    entries.insert(entries.end(), attributes.registry.begin(), attributes.registry.end());
    AddProductInformationToRegistry(product->GetDisplayName(), entries);
  }

  // The image is detached and the download folder removed whether the run succeeded or not, so a
  // failed package is not kept for a retry.
  if (mounted) DetachVolume(extract);
  wxThread::Sleep(700);
  ZuvRemoveDir(folder);

  // Only the value 2 asks for a restart. The flag is only ever set here and is not cleared.
  if (attributes.system_restart == 2) restartRequired = true;
  if (!result) {
    overallSuccess = false;
    requestFailed_ = true;
  }
}

// --- the extended-applications package ---

void PackageInstaller::StartInstallationOfGXB(RequestMap request) {
  const int subId = Get(request, wxS("SUB_PKG_ID"));
  const int operation = Get(request, wxS("OPERATION"));
  // A request whose sub-id matches no sub-product returns without any failure flag, but the caller
  // still sends a completion event.
  if (currentProduct == nullptr) return;
  Product application;
  bool found = false;
  for (const Product& sub : currentProduct->SubProducts) {
    if (sub.GetButtonId() == subId) {
      application = sub;
      found = true;
      break;
    }
  }
  if (!found) return;

  // An uninstall counts as workflow 2, so it never mounts the image or collects installation data.
  const int workflow = operation == 2 ? 2 : application.GetInstallationWorkflow();
  if (workflow != 2) {
    noPackageInstalled = false;
    if (!reportingDataCollected) CollectReportingDataBeforeInstallation();
  }
  // Once any install has happened in this queue run, later requests of the run, uninstalls
  // included, are appended to the summary too.
  if (!noPackageInstalled) {
    selectedGXBApps +=
        application.GetShortName() + wxS(":") + application.GetAvailableVersion() + wxS(",");
  }

  const wxString folder = currentProduct->GetPkgSaveDir();
  // The image is attached only once per queue run. Workflow 2 takes the resources from the save
  // folder instead and never mounts.
  if (workflow != 2 && !bundleImageMounted) {
    const wxString image = folder + wxS("/") + currentProduct->GetDownloadFileName();
    const wxString mountPoint = MappedVolume(kGXBVolume);
    // This string is built only to measure its length. The attach itself passes the same parts as
    // separate arguments, so no shell ever sees it.
    const std::string command = "hdiutil attach \"" + PathToNative(image) + "\" -mountpoint \"" +
                                PathToNative(mountPoint) + "\"";
    wxString why;
    if (command.size() > kMaxAttachCommandBytes) {
      Log(wxS("The image path is too long to mount: ") + image);
      requestFailed_ = true;
      overallSuccess = false;
      return;
    }
    // The image is verified right before attaching, so what gets mounted is the file that was
    // checked.
    if (!tavro::pipeline::VerifyPackageFile(image, *currentProduct, &why)) {
      Log(wxS("The package is not the one described by the update service: ") + why);
      requestFailed_ = true;
      overallSuccess = false;
      return;
    }
    // A mount point that stays after its detach is someone else's: never used.
    if (Present(mountPoint) && !DetachVolume(kGXBVolume)) {
      Log(wxS("The mount point is still in use: ") + mountPoint);
      requestFailed_ = true;
      overallSuccess = false;
      return;
    }
    tavro::process::Options options;
    options.mergeError = true;
    tavro::process::Result attached = tavro::process::Run(
        {"hdiutil", "attach", PathToNative(image), "-mountpoint", PathToNative(mountPoint)},
        options);
    if (!attached.succeeded()) {
      Log(wxS("hdiutil attach failed: ") + PathFromNative(attached.output));
      requestFailed_ = true;
      overallSuccess = false;
      return;
    }
    // These lines go to standard output and are flushed at once, for whatever reads this process's
    // output. Either way the image counts as mounted.
    if (Present(mountPoint + wxS("/Tavro Quillom.app"))) {
      std::printf(
          "Possibly Resource Busy: Same dmg already mounted at default path: "
          "/Volumes/zuv_UpdaterPackage\n");
    } else {
      std::printf("Mounted successfully\n");
    }
    std::fflush(stdout);
    bundleImageMounted = true;
  }

  SendProgressEvent(5, wxTRANSLATE("Preparing for installation..."));
  if (operation == 2) {
    UninstallPackage(application.GetShortName(), Get(request, wxS("DELETE_PREF")));
  } else {
    // The system version is stored for the installer run below, which picks its progress route
    // from it. If it cannot be read, the earlier values stay.
    if (auto version = tavro::sysinfo::ReadSystemVersion()) {
      systemVersionMajor = version->major;
      systemVersionMinor = version->minor;
    }
    const wxString shortName = application.GetShortName();
    Log(wxS("Will install: ") + shortName);
    const wxString root =
        workflow == 2 ? GetManageModeResourcesPathIfAvailable(folder) : MappedVolume(kGXBVolume);
    Log(wxS("Install path::") + root);
    SendProgressEvent(2, Installing(application.GetDisplayName()));
    wxString executable;
    // An unknown short name leaves the executable empty. The installer then never starts, and the
    // request fails.
    if (shortName == wxS("KDQ")) {
      executable = root + wxS("/Tavro Dravonel.app/Contents/MacOS/Tavro Dravonel");
    } else if (shortName == wxS("QLM")) {
      executable = root + wxS("/Tavro Quillom.app/Contents/MacOS/Tavro Quillom");
    } else if (shortName == wxS("QJP")) {
      executable = root + wxS("/Tavro Morvish.app/Contents/MacOS/Tavro Morvish");
    }
    InstallPackage(executable);
  }

  wxThread::Sleep(1000);
  // Cleanup removes the whole save folder after every request that was not workflow 2, so each
  // later request in the same run mounts nothing new but relies on the image that is already
  // attached.
  if (workflow != 2) MoveGXBResourcesAndCleanupAfterInstallation(wxString());
}

// The short pause before removing the folder follows the one-second pause the caller has just
// made.
void PackageInstaller::MoveGXBResourcesAndCleanupAfterInstallation(wxString /*unused*/) {
  wxThread::Sleep(500);
  if (currentProduct != nullptr && !currentProduct->GetPkgSaveDir().empty()) {
    ZuvRemoveDir(currentProduct->GetPkgSaveDir());
  }
  DeleteLegacyDownloadLocationAfterInstallation();
}

void PackageInstaller::UninstallPackage(wxString shortName, int deletePreferences) {
  wxString productName;
  if (shortName == wxS("KDQ")) {
    productName = wxS("Dravonel 5");
  } else if (shortName == wxS("QLM")) {
    productName = wxS("Quillom");
  } else if (shortName == wxS("QJP")) {
    productName = wxS("Tavro Morvish");
  } else {
    // An unknown short name is only logged. The request is not marked failed.
    Log(wxS("Unknown package selected for uninstall: ") + shortName);
    return;
  }
  Log(wxS("\nWill Uninstall: ") + shortName);
  // The preferences are deleted before the uninstaller runs, and only for this one package.
  if (shortName == wxS("QLM") && deletePreferences != 0) DeleteQuillomPreferences();

  const wxString user = tavro::foundation::CurrentUserFullName();
  if (TooLong(user)) {
    Log(wxS("The user name is too long for the uninstaller."));
    requestFailed_ = true;
    return;
  }
  const std::string tool = PathToNative(tavro::foundation::GetUninstallerToolPath());
  tavro::privilege::RunResult r;
  // An untrusted tool is never run. The result then stays default-constructed, and it is judged
  // only by its started flag below.
  if (TrustedForRights(tool)) {
    r = tavro::privilege::Run(authorization,
                              {tool, "-s", PathToNative(user),
                               deletePreferences != 0 ? "-a" : "-arp", PathToNative(productName)},
                              true);
  }
  // The privileged run can put a system prompt in front, so the application is brought back in
  // every case.
  BringToFront(*eventTarget);
  if (!r.started) {
    requestFailed_ = true;
    return;
  }
  SendProgressEvent(5, wxTRANSLATE("Uninstalling..."));
  // The uninstaller's output carries no percentages. Each piece only moves the progress on with
  // the same text.
  for (size_t i = 0; i < Pieces(r.output, kUninstallerPiece).size(); ++i) {
    SendProgressEvent(-1, wxTRANSLATE("Uninstalling..."));
  }
}

void PackageInstaller::InstallPackage(wxString executable) {
  Log(wxS("Installer cmd: ") + executable);
  const std::string tool = PathToNative(executable);
  tavro::privilege::RunResult r;
  if (!executable.empty() && TrustedForRights(tool)) {
    r = tavro::privilege::Run(authorization, {tool, "-s", "-UPDATER"}, true);
  }
  // Old systems show the installer's own texts as they come.
  const bool translate = !(systemVersionMajor == 10 && systemVersionMinor <= 7);
  BringToFront(*eventTarget);
  if (!r.started) {
    Log(wxS("Authorization failure. Exiting installation..."));
    requestFailed_ = true;
    overallSuccess = false;
    return;
  }
  SendProgressEvent(5, wxTRANSLATE("PHASE_PrepareInstall"));
  for (const std::string& piece : Pieces(r.output, kInstallerPiece)) {
    long percent = 0;
    wxString message;
    // Pieces that do not parse as a progress line are skipped, so only recognised lines move the
    // bar.
    if (!tavro::pipeline::ParseExecutableProgressPiece(piece, &percent, &message)) continue;
    if (translate) {
      SendProgressEvent(percent, message);
    } else {
      eventTarget->Post(ID_INSTALL_THREAD_UPDATE, percent, progressId, message);
    }
  }
  // A run that started but ended with a nonzero code also fails the request and the overall
  // result.
  if (r.exitCode() != 0) {
    Log(wxString::Format(wxS("The installer ended with %d."), r.exitCode()));
    requestFailed_ = true;
    overallSuccess = false;
  }
}

void PackageInstaller::UninstallStandaloneProduct(Product* product) {
  if (product == nullptr) return;
  SendProgressEvent(3, wxTRANSLATE("Uninstalling..."));
  wxString pack;
  // Only two short names have a folder to remove. Any other product returns here, and its version
  // entry stays.
  if (product->GetShortName() == wxS("XJB")) {
    pack = wxS("Tavro Integration Pack");
  } else if (product->GetShortName() == wxS("QJL")) {
    pack = wxS("Tavro Language Pack");
  } else {
    return;
  }
  const wxString folder = GetUserDataDirectory() + wxS("/packages/") + pack;
  // The removal starts detached and is not waited for, so the version entry is deleted while the
  // folder may still be present.
  if (IsFolder(folder)) RemoveFileWithAuthorization(folder);
  DeleteInstalledVersionFromRegistry(product->GetDisplayName());
}

void PackageInstaller::CollectReportingDataBeforeInstallation() {
  // Set first, so data collected once holds what was installed before any request of the run
  // changed it. Callers check this flag.
  reportingDataCollected = true;
  wxString standalone, applications;
  if (products != nullptr) {
    for (const Product& p : *products) {
      if (p.IsStandalone() && !p.GetInstalledVersion().empty()) {
        // Each installed product adds "SHORT:VERSION,". A product without an installed version
        // adds nothing.
        standalone += p.GetShortName() + wxS(":") + p.GetInstalledVersion() + wxS(",");
      }
      for (const Product& sub : p.SubProducts) {
        if (!sub.GetInstalledVersion().empty()) {
          applications += sub.GetShortName() + wxS(":") + sub.GetInstalledVersion() + wxS(",");
        }
      }
    }
  }
  const wxString jqv = DataReporter::GetReportingDataValue(wxS("jqvInstalledVersion"));
  // This value is appended without a trailing comma, unlike the entries before it.
  if (!jqv.empty()) applications += wxS("jqv:") + jqv;
  DataReporter::AddReportingDataValue(wxS("installedGXBApps"), applications);
  DataReporter::AddReportingDataValue(wxS("installedStandaloneApps"), standalone);
  if (currentProduct != nullptr) {
    DataReporter::AddReportingDataValue(wxS("installedPkgCode"),
                                        currentProduct->GetInstalledPkgCode());
    DataReporter::AddReportingDataValue(wxS("installedPkgVersion"),
                                        currentProduct->GetInstalledVersion());
    const int workflow = currentProduct->GetInstallationWorkflow();
    // Workflow 1 reports "clean_install" and 3 reports "update". Any other workflow reports an
    // empty value.
    DataReporter::AddReportingDataValue(wxS("workflow"), workflow == 1   ? wxS("clean_install")
                                                         : workflow == 3 ? wxS("update")
                                                                         : wxString());
  }
}

// --- privileged runs ---

void PackageInstaller::RunCommandWithAuthorization(wxString script, wxString argument) {
  // Both the script path and its argument must fit in 1023 native bytes. Longer ones are refused
  // instead of being shortened.
  if (TooLong(script) || TooLong(argument)) {
    Log(wxS("A script or its argument is too long to run: ") + script);
    requestFailed_ = true;
    return;
  }
  // The shell runs as root whatever the script holds: the script must be as safe as a tool.
  if (!TrustedForRights(PathToNative(script))) {
    requestFailed_ = true;
    return;
  }
  // The shell is given the script as a file and the argument as one word, so the argument is never
  // parsed as shell text.
  tavro::privilege::RunResult r = tavro::privilege::Run(
      authorization, {"/bin/sh", PathToNative(script), PathToNative(argument)}, true);
  if (!r.started) {
    requestFailed_ = true;
    return;
  }
  // Only the number of output pieces is used: one empty progress pulse every 200 ms per piece.
  for (size_t i = 0; i < Pieces(r.output, kInstallerPiece).size(); ++i) {
    SendProgressEvent(-1, wxString());
    wxThread::Sleep(200);
  }
}

bool PackageInstaller::CopyResources(wxString source, wxString destination, int& code) {
  Log(wxS("Copying files:: SRC=") + source + wxS("\nDEST=") + destination);
  code = 0;
  if (!IsFolder(source)) {
    code = -1;
    return false;
  }
  // A destination from a config.xml: a folder of its own, never the system root, a top-level
  // folder or anything reached through "..", since what is there is removed with rights.
  const std::string native = PathToNative(destination);
  // The destination is measured below the system root. With root "/r", "/r/a/b" counts as "/a/b",
  // depth 2, and is accepted, while "/r/a" has depth 1 and is refused.
  const std::string root = tavro::paths::SystemRoot();
  std::string below = native;
  if (!root.empty() && (native == root || native.compare(0, root.size() + 1, root + "/") == 0))
    below = native.substr(root.size());
  int depth = 0;
  for (size_t start = 0; start < below.size();) {
    size_t slash = below.find('/', start);
    if (slash == std::string::npos) slash = below.size();
    // Empty components from doubled or trailing slashes are not counted, so "/a//" has depth 1.
    if (slash > start) ++depth;
    start = slash + 1;
  }
  // The destination must be absolute and free of ".." and at least two levels deep. For example,
  // "/Applications" is refused and "/Applications/X" accepted.
  if (native.empty() || native[0] != '/' || !StaysInside(destination) || depth < 2) {
    Log(wxS("Not a destination to copy to: ") + destination);
    code = -2;
    return false;
  }
  if (Present(destination)) {
    RemoveFileWithAuthorization(destination);
    // The removal runs detached, so this loop polls up to 21 times at 500 ms, about 10.5 seconds,
    // and the copy is attempted even if the old folder is still there.
    for (int i = 0; i < 21 && Present(destination); ++i) wxThread::Sleep(500);
  }
  if (!CopyResourcesForMac(source, destination)) {
    code = 1;
    return false;
  }
  return true;
}

void PackageInstaller::RemoveFileWithAuthorization(wxString path) {
  if (TooLong(path)) {
    Log(wxS("A path is too long to remove: ") + path);
    return;
  }
  // Started detached: nothing here waits or learns whether the removal succeeded. Callers check
  // with Present.
  tavro::privilege::StartDetached(authorization, {"/bin/rm", "-fdR", PathToNative(path)});
}

// --- package-version entries ---

void PackageInstaller::AddProductInformationToRegistry(
    wxString key, std::vector<std::pair<wxString, wxString>> list) {
  // The entries go to the package-version plist under the product's display name.
  AddProductInfoToPackageVersionPlist(key, list);
}

bool PackageInstaller::DeleteInstalledVersionFromRegistry(wxString key) {
  // An empty key is refused and reported as false. Any other key reports true, whatever the
  // deletion itself does.
  if (key.empty()) return false;
  DeleteItemFromPackageVersionPlist(key);
  return true;
}

// --- zip ---

bool PackageInstaller::ExtractZipFiles(const wxString& archive, const wxString& destination) {
  // Each percent the extraction reports becomes one progress event with the patch-extraction text.
  return tavro::pipeline::ExtractZipArchive(archive, destination, [this](int percent) {
    SendProgressEvent(percent, wxTRANSLATE("Extracting Patch"));
  });
}
