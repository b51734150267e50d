// The start's clearing of what a cut run of the updater, or of its update tool, left behind.
#include "pipeline/cutleftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/authorization.h"
#include "foundation/wzmlogger.h"
#include "pipeline/packageinstaller.h"
#include "pipeline/selfupdater.h"
#include "platform/driver_guard.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "platform/process.h"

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

// The update tool's copy, opened without following a link and locked as the tool locks it:
// -1 while a tool holds it or when it cannot be opened.
int LockIdleToolCopy(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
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
  return tavro::paths::MapPath(Native(SelfUpdater::kDestinationFolder)) + "/." +
         Native(SelfUpdater::kApplicationName) + ".update";
}

bool UpdateToolWorksOn(const std::string& path) {
  const int fd = LockIdleToolCopy(path);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

ClearedLeftovers ClearLeftoversOfCutRuns() {
  ClearedLeftovers out;
  std::vector<std::string> mounts;
  for (const std::string& mountPoint : MountPointsOfVolume(PackageInstaller::kPatchVolumeName))
    if (OwnOfKind(mountPoint, S_IFDIR)) mounts.push_back(mountPoint);
  const std::string handOver = tavro::paths::MapPath(Native(PackageInstaller::kHandOverFile));
  const bool handOverLeft = OwnOfKind(handOver, S_IFREG);
  const std::string toolCopy = UpdateToolCopyPath();
  const bool toolCopyLeft = OwnOfKind(toolCopy, S_IFDIR) && !UpdateToolWorksOn(toolCopy);

  out.found = mounts;
  if (handOverLeft) out.found.push_back(handOver);
  if (toolCopyLeft) out.found.push_back(toolCopy);
  if (out.found.empty()) return out;

  // An install whose caller was killed may still run (its installer and scripts keep the
  // guard), reading the hand-over file from its mounted image: nothing is touched under it.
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

  if (!handOverLeft && !toolCopyLeft) return out;
  AuthorizationRef auth = nullptr;
  if (!registerAuthorizations(auth)) {
    Log("Start: no administrator rights to clear what a cut run left.");
    return out;
  }
  if (handOverLeft && OwnOfKind(handOver, S_IFREG)) {
    RunWithRights(auth, {"/bin/rm", "-f", "--", handOver});
    cleared(handOver);
  }
  if (toolCopyLeft) {
    // Held while it goes: an update tool that began meanwhile finds it locked.
    const int hold = LockIdleToolCopy(toolCopy);
    if (hold >= 0 && OwnOfKind(toolCopy, S_IFDIR)) {
      RunWithRights(auth, {"/bin/rm", "-rf", "--", toolCopy});
      cleared(toolCopy);
    }
    if (hold >= 0) ::close(hold);
  }
  unregisterAuthorizations(auth);
  return out;
}

}  // namespace tavro::pipeline
