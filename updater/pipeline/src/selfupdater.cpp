// The self-update: mount the new image, copy the update tool out of it, start the tool and
// quit. Every step that could leave the updater half-updated is checked: a tool that did
// not start means the updater keeps running with the image detached.
#include "pipeline/selfupdater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/event.h>

#include <cstdio>
#include <string>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/downloadlocations.h"
#include "foundation/driverbackup.h"
#include "foundation/pathtext.h"
#include "foundation/preferences.h"
#include "foundation/selfupdatefile.h"
#include "foundation/userfolders.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "pipeline/packagecheck.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/update_tool_session.h"

using tavro::pathtext::PathFromNative;
using tavro::pathtext::PathToNative;

const wxString SelfUpdater::kImageName = wxS("Tavro Driver Updater.dmg");
const wxString SelfUpdater::kMountPoint = wxS("/Volumes/zuv_WZMPackage");
const wxString SelfUpdater::kApplicationName = wxS("Tavro Driver Updater.app");
const wxString SelfUpdater::kToolInApplication = wxS("/Contents/Resources/ZuvUpdateHelper");
const wxString SelfUpdater::kToolName = wxS("ZuvUpdateHelper");
const wxString SelfUpdater::kDestinationFolder = wxS("/Applications");

namespace {

void Log(const wxString& text) { WriteLog(text, WZMLogger::WZM_LOG_INFO); }

wxString Mapped(const wxString& macPath) {
  return PathFromNative(tavro::paths::MapPath(PathToNative(macPath)));
}

bool Exists(const wxString& path) {
  struct stat st {};
  return ::lstat(PathToNative(path).c_str(), &st) == 0;
}

// A regular file (not a link that could lead out of the image) that this process may run.
bool IsExecutableFile(const wxString& path) {
  struct stat st {};
  const std::string native = PathToNative(path);
  return ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(native.c_str(), X_OK) == 0;
}

// One run of the image tool; its exit status 0 is its success. `said`: what it wrote.
bool RunHdiutil(const std::vector<std::string>& arguments, std::string* said = nullptr) {
  std::vector<std::string> argv{"hdiutil"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  tavro::process::Options options;
  options.mergeError = true;
  tavro::process::Result result = tavro::process::Run(argv, options);
  if (said != nullptr) *said = result.output;
  if (!result.succeeded()) {
    Log(wxS("hdiutil ") + PathFromNative(arguments.front()) + wxS(" failed: ") +
        PathFromNative(result.output));
    return false;
  }
  return true;
}

// Whether something stands at `path` that is not a folder of this user's: what another
// user's run mounted there is theirs, never detached from here.
bool OthersAt(const wxString& path) {
  struct stat st {};
  return ::lstat(PathToNative(path).c_str(), &st) == 0 &&
         (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid());
}

// The names the image is mounted at, the fixed one first (what the update tool and earlier
// versions know), then one of this user's own for when another user's mount holds the fixed
// one.
std::vector<wxString> MountPoints(const wxString& fixed) {
  return {fixed, fixed + wxString::Format(wxS(".%lu"), static_cast<unsigned long>(::geteuid()))};
}

}  // namespace

SelfUpdater::SelfUpdater(wxEvtHandler* statusIcon) : statusIcon(statusIcon) {}

SelfUpdater::~SelfUpdater() {
  // The started tool does not need the rights any more; holding them beyond this object
  // would only leak them.
  unregisterAuthorizations(authorization);
}

bool SelfUpdater::DetachImage(const wxString& mountPoint) {
  // Nothing there: nothing is mounted to detach.
  if (!Exists(mountPoint)) return true;
  RunHdiutil({"detach", PathToNative(mountPoint)});
  return !Exists(mountPoint);
}

bool SelfUpdater::DetachOwnVolumes() {
  bool detached = true;
  for (const wxString& name : MountPoints(Mapped(kMountPoint)))
    if (!OthersAt(name) && !DetachImage(name)) detached = false;
  return detached;
}

void SelfUpdater::MarkHandOver() {
  // From here on the work saved is the update tool's: a start that finds the file after a
  // cut tells by this line that the tool was at work, and by its version where it was cut.
  GetUserDataDirectory();  // made when missing: the file lives in it
  if (!tavro::foundation::MarkSelfUpdateHandedOver(GetSelfUpdateFileSavePath(), WZM_APP_VERSION))
    Log(wxS("Self update: the hand-over could not be noted in the self-update file."));
}

void SelfUpdater::RequestQuit() {
  if (statusIcon == nullptr) return;
  wxCommandEvent quit(wxEVT_MENU, ID_QUIT_APPLICATION);
  wxPostEvent(statusIcon, quit);
}

bool SelfUpdater::InitiateSelfUpdate(Product* product, int invokingSource) {
  if (product == nullptr) {
    Log(wxS("Self update: no updater product to update from."));
    return false;
  }
  const wxString folder = product->GetPkgSaveDir();
  const wxString image = folder + wxS("/") + kImageName;
  const wxString copiedTool = folder + wxS("/") + kToolName;
  wxString mountPoint = Mapped(kMountPoint);
  const wxString installedApplication = Mapped(kDestinationFolder) + wxS("/") + kApplicationName;

  // 1. A tool copied by an earlier attempt never runs again, nor is its session read by
  // another.
  if (!folder.empty() && Exists(copiedTool)) {
    tavro::foundation::RemoveTreeNoFollow(PathToNative(copiedTool));
  }
  const std::string oldSession = tavro::update_tool_session::PathBeside(PathToNative(copiedTool));
  if (!folder.empty() && Exists(PathFromNative(oldSession)))
    tavro::foundation::RemoveTreeNoFollow(oldSession);

  // 2. The image.
  struct stat st {};
  if (folder.empty() || ::lstat(PathToNative(image).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Log(wxS("Tavro Driver Updater not found in the download location...Wrong path::") + image);
    return false;
  }
  // Right before it is mounted, the image must still be the package the service described.
  wxString why;
  if (!tavro::pipeline::VerifyPackageFile(image, *product, &why)) {
    Log(wxS("Self update: the downloaded image is not the expected package: ") + why);
    return false;
  }

  // 3. Mount: an earlier mount of this user's goes first, and a mount point that stays is
  // never reused. A name another user's run holds (their mount, or only its record) is passed
  // by for this user's own: one user's leftover never blocks another's update.
  const std::vector<wxString> names = MountPoints(Mapped(kMountPoint));
  for (const wxString& name : names)
    if (!OthersAt(name)) DetachImage(name);
  bool mounted = false;
  for (const wxString& name : names) {
    mountPoint = name;
    if (OthersAt(mountPoint)) {
      Log(wxS("Self update: another user's volume is mounted at ") + mountPoint);
      continue;
    }
    if (Exists(mountPoint)) {
      Log(wxS("Failed to mount WZM: ") + image + wxS(" (") + mountPoint +
          wxS(" is still present after its detach)"));
      return false;
    }
    std::string said;
    if (RunHdiutil({"attach", PathToNative(image), "-mountpoint", PathToNative(mountPoint)},
                   &said)) {
      mounted = true;
      break;
    }
    DetachImage(mountPoint);
    if (said.find("Resource busy") == std::string::npos || Exists(mountPoint)) break;
  }
  if (!mounted) {
    Log(wxS("Failed to mount WZM: ") + image);
    return false;
  }
  const wxString newApplication = mountPoint + wxS("/") + kApplicationName;

  // 4. The new application. Its volume stays mounted; the next attempt detaches it.
  if (::lstat(PathToNative(newApplication).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Log(wxS("Failed to mount WZM: ") + image);
    return false;
  }

  // 5. The tool: the new application's, else the running updater's.
  std::printf("Mounted successfully\n");
  std::fflush(stdout);
  wxString tool = newApplication + kToolInApplication;
  if (!IsExecutableFile(tool)) {
    tool = PathFromNative(tavro::paths::ResourcesDirectory()) + wxS("/") + kToolName;
  }

  // 6. The copy in the download folder, runnable by everyone and writable by its owner only.
  if (CopyResourcesForMac(tool, copiedTool) &&
      ::chmod(PathToNative(copiedTool).c_str(), 0755) == 0 && IsExecutableFile(copiedTool)) {
    tool = copiedTool;
    Log(wxS("Will invoke helper utility from copied location."));
  }

  // 7.
  Log(wxS("Self update: Saved application data. Will invoke command: "));

  const std::vector<std::string> argv{PathToNative(tool),
                                      "-update",
                                      std::to_string(::getpid()),
                                      PathToNative(newApplication),
                                      PathToNative(installedApplication),
                                      PathToNative(WZM_APP_VERSION)};

  // 8. Started by the print-server workstation on 10.9 or a later 10.x: no password dialog.
  const auto version = tavro::sysinfo::ReadSystemVersion();
  const bool asUser = invokingSource == 2 && version && version->major >= 10 && version->minor >= 9;
  if (asUser) {
    Log(wxString::Format(wxS("\"%s\" -update %ld \"%s\" \"%s\" \"%s\""), tool,
                         static_cast<long>(::getpid()), newApplication, installedApplication,
                         WZM_APP_VERSION));
    MarkHandOver();
    if (tavro::process::StartDetached(argv) < 0) {
      Log(wxS("Self update: the update tool could not be started: ") + tool);
      DetachImage(mountPoint);
      return false;
    }
  } else {
    // 9. With administrator rights.
    Log(tool);
    Log(wxS("Source: ") + mountPoint + wxS("; Destination: ") + Mapped(kDestinationFolder));
    if (!RegisterUser()) {
      DetachImage(mountPoint);
      Log(wxS("Permission is not provided correctly for self update!"));
      return true;
    }
    for (size_t i = 3; i < argv.size(); ++i) {
      if (argv[i].size() > kMaxToolArgumentBytes) {
        Log(wxS("Self update: an argument of the update tool is too long: ") +
            PathFromNative(argv[i]));
        DetachImage(mountPoint);
        return false;
      }
    }
    std::string untrusted;
    if (!tavro::privilege::IsTrustedTool(argv[0], ::getuid(), &untrusted)) {
      Log(wxS("Self update: the update tool may be changed by others; not running it with "
              "administrator rights: ") +
          PathFromNative(untrusted));
      DetachImage(mountPoint);
      return false;
    }
    // Behind the prompt the tool may start long after this updater has quit: what the
    // updater started again by the tool needs of this session goes beside the tool, in the
    // folder judged above, for the tool to read as this user.
    if (::geteuid() != 0 && !tavro::update_tool_session::Write(
                                tavro::update_tool_session::PathBeside(argv[0]), environ)) {
      Log(wxS("Self update: the session could not be handed to the update tool: ") +
          PathFromNative(tavro::update_tool_session::PathBeside(argv[0])));
    }
    MarkHandOver();
    if (!tavro::privilege::StartDetached(authorization, argv)) {
      Log(wxS("Self update: the update tool could not be started: ") + tool);
      DetachImage(mountPoint);
      return false;
    }
  }

  // 10.
  Log(wxS("Will quit itself"));
  RequestQuit();
  return true;
}

bool SelfUpdater::RegisterUser() {
  if (authorization != nullptr) return true;
  return registerAuthorizations(authorization);
}

bool SelfUpdater::RestoreAppDataAfterSelfUpdate(wxString /*previousVersion*/) { return true; }

wxString SelfUpdater::GetWZMPathInExtractedFolder(wxString folder) {
  if (!wxDirExists(folder)) return wxString();
  wxDir dir(folder);
  if (!dir.IsOpened()) return wxString();
  wxString name;
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS | wxDIR_HIDDEN); more;
       more = dir.GetNext(&name)) {
    const wxString candidate =
        folder + wxS("\\") + name + wxS("\\Windows_User_SW\\Tavro Software Manager");
    if (wxDirExists(candidate)) return candidate;
  }
  return wxString();
}
