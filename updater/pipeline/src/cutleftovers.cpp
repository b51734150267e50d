// The start's clearing of what a cut run of the updater, or of its update tool, left behind.
#include "pipeline/cutleftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "foundation/authorization.h"
#include "foundation/wzmlogger.h"
#include "pipeline/packageinstaller.h"
#include "pipeline/selfupdater.h"
#include "platform/driver_guard.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/root_folder.h"
#include "platform/update_tool_lock.h"

namespace tavro::pipeline {

namespace {

void Log(const std::string& text) { WriteLog(wxString::FromUTF8(text), WZMLogger::WZM_LOG_INFO); }

std::string Native(const wxString& text) { return std::string(text.utf8_str()); }

bool Present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Only what root (the rights the updater's work runs with) or this user made can be a run's
// own: anything another user put at one of these names stays theirs.
bool OwnOfKind(const std::string& path, mode_t kind) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind &&
         (st.st_uid == 0 || st.st_uid == ::getuid());
}

bool RunWithRights(AuthorizationRef auth, const std::vector<std::string>& argv) {
  const tavro::privilege::RunResult r = tavro::privilege::Run(auth, argv);
  return r.started && r.exitCode() == 0;
}

// The installed updater (mapped), whose hidden copy and lock the update tool keeps beside it.
std::string InstalledUpdaterPath() {
  return tavro::paths::MapPath(Native(SelfUpdater::kDestinationFolder)) + "/" +
         Native(SelfUpdater::kApplicationName);
}

// Whether the folder of `path` is root's alone (or this user's, whose rights the work is
// done with). The clearing acts there by name with the rights (the tools it runs through the
// administrator prompt take names, never a descriptor of ours), which then reaches only what
// they put there. In a folder others may write (its group, another user, everyone) a link or
// a folder swapped in between a look and the act would be followed by root: nothing there is
// touched, and the log says why.
bool FolderRootsAlone(const std::string& path) {
  const std::string folder = path.substr(0, path.rfind('/'));
  std::string why;
  const int fd =
      tavro::root_folder::OpenRootsAlone(folder.empty() ? "/" : folder, &why, ::getuid());
  if (fd < 0) {
    Log("Start: what a cut run left stays: " + path + ": " + why);
    return false;
  }
  ::close(fd);
  return true;
}

// The update tool's lock as the tool makes it, or missing (answered as true with *missing
// set): a folder of mode 0700 of root's or of the Applications folder's owner. Anything else
// at its name is not the tool's lock, and nothing is removed under it. Asked only in a folder
// root's alone (FolderRootsAlone), where nothing can change at its name meanwhile.
bool ToolLockAsMade(const std::string& lock, bool* missing) {
  struct stat folder {};
  struct stat st {};
  *missing = false;
  if (::stat(lock.substr(0, lock.rfind('/')).c_str(), &folder) != 0) return false;
  if (::lstat(lock.c_str(), &st) != 0) {
    *missing = errno == ENOENT;
    return *missing;
  }
  return S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0 &&
         (st.st_uid == 0 || st.st_uid == folder.st_uid);
}

}  // namespace

std::vector<std::string> MountPointsOfVolume(const wxString& volumeName) {
  const std::string name = Native(volumeName);
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(tavro::paths::VolumesDirectory(), ec)) {
    const std::string entryName = entry.path().filename().string();
    if (entryName == name || entryName.rfind(name + ".", 0) == 0)
      found.push_back(entry.path().string());
  }
  return found;
}

std::string UpdateToolCopyPath() {
  return tavro::update_tool_lock::HiddenCopyPath(InstalledUpdaterPath());
}

bool UpdateToolKnownAtWork() {
  std::string why;
  bool busy = false;
  // Taken and let go at once: only whether another holds it counts.
  (void)tavro::update_tool_lock::TryTake(InstalledUpdaterPath(), &why, &busy);
  return busy;
}

ClearedLeftovers ClearLeftoversOfCutRuns() {
  ClearedLeftovers out;
  std::vector<std::string> mounts;
  for (const std::string& mountPoint : MountPointsOfVolume(PackageInstaller::kPatchVolumeName))
    if (OwnOfKind(mountPoint, S_IFDIR)) mounts.push_back(mountPoint);
  const std::string folderNote = tavro::paths::MapPath(Native(PackageInstaller::kPatchFolderNote));
  const bool folderNoteLeft = OwnOfKind(folderNote, S_IFREG);
  const std::string toolCopy = UpdateToolCopyPath();
  const bool toolCopyLeft = OwnOfKind(toolCopy, S_IFDIR) && !UpdateToolKnownAtWork();

  out.found = mounts;
  if (folderNoteLeft) out.found.push_back(folderNote);
  if (toolCopyLeft) out.found.push_back(toolCopy);
  if (out.found.empty()) return out;

  // An install whose caller was killed may still run (its installer and scripts keep the
  // guard), reading the folder note from its mounted image: nothing is touched under it.
  tavro::driver_guard::Guard guard = tavro::driver_guard::TryTake();
  if (!guard.held()) {
    out.guardRefused = true;
    Log("Start: another program is changing the driver; what a cut run left stays for now.");
    return out;
  }
  auto cleared = [&out](const std::string& path) {
    if (Present(path)) {
      Log("Start: cannot clear what a cut run left: " + path);
      return;
    }
    out.cleared.push_back(path);
    Log("Start: cleared what a cut run left: " + path);
  };

  tavro::process::Options options;
  options.mergeError = true;
  for (const std::string& mountPoint : mounts) {
    // hdiutil detaches only what its attach made; a folder anyone else put there stays.
    const tavro::process::Result r =
        tavro::process::Run({"hdiutil", "detach", mountPoint}, options);
    if (!r.succeeded()) Log("Start: hdiutil detach " + mountPoint + ": " + r.output);
    cleared(mountPoint);
  }

  const bool clearFolderNote = folderNoteLeft && FolderRootsAlone(folderNote);
  const bool clearToolCopy = toolCopyLeft && FolderRootsAlone(toolCopy);
  if (!clearFolderNote && !clearToolCopy) return out;
  AuthorizationRef auth = nullptr;
  if (!registerAuthorizations(auth)) {
    Log("Start: no administrator rights to clear what a cut run left.");
    return out;
  }
  if (clearFolderNote && OwnOfKind(folderNote, S_IFREG)) {
    RunWithRights(auth, {"/bin/rm", "-f", "--", folderNote});
    cleared(folderNote);
  }
  if (clearToolCopy) {
    // Removed only under the update tool's own lock, taken with the rights the tool works
    // with (the only ones that can open it): a tool that began meanwhile keeps its copy, and
    // none begins while it goes. The lock is made where missing, as the tool makes it.
    const std::string lock = tavro::update_tool_lock::LockPath(InstalledUpdaterPath());
    bool missing = false;
    if (ToolLockAsMade(lock, &missing) && missing)
      RunWithRights(auth, {"/bin/mkdir", "-m", "0700", "--", lock});
    if (!ToolLockAsMade(lock, &missing) || missing) {
      Log("Start: the update tool's lock is not as it makes it; its copy stays: " + lock);
    } else if (OwnOfKind(toolCopy, S_IFDIR)) {
      const tavro::privilege::RunResult r =
          tavro::privilege::Run(auth, {"/usr/bin/flock", "--nonblock", "--conflict-exit-code", "75",
                                       "--", lock, "/bin/rm", "-rf", "--", toolCopy});
      if (r.started && r.exitCode() == 75) {
        Log("Start: an update tool is at work on " + toolCopy + "; it stays.");
      } else {
        cleared(toolCopy);
      }
    }
  }
  unregisterAuthorizations(auth);
  return out;
}

}  // namespace tavro::pipeline
