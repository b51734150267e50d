// The crash-report plug-in: checked before it is loaded, uninstalled before it is unloaded.
#include "application/crashreportdynlib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "platform/paths.h"

namespace {

// A plug-in runs inside the updater with the user's rights: only code that nobody else
// could have placed or changed is loaded.
bool SafeOwnerAndMode(const struct stat& st) {
  // A root-owned or own-user entry passes only when neither group nor others may write it: mode
  // 0755 passes, 0775 or 0757 does not.
  const bool owner = st.st_uid == 0 || st.st_uid == ::geteuid();
  return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Closes its descriptor on every return from LoadFrom; copying is deleted so one descriptor is
// never closed twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

CrashReportDynLib::~CrashReportDynLib() { Unload(); }

std::string CrashReportDynLib::PluginPath() {
  return tavro::paths::SystemApplicationSupportDirectory() + "/ZUV/crashreport.dll";
}

bool CrashReportDynLib::Load() { return LoadFrom(PluginPath()); }

bool CrashReportDynLib::LoadFrom(const std::string& path) {
  // Any plug-in already loaded is uninstalled and unloaded first, so a failed load leaves nothing
  // loaded and both function pointers null.
  Unload();
  ResetFunctions();
  const size_t slash = path.rfind('/');
  // A path without a slash, or ending in one, is refused. "/x/crashreport.dll" splits into "/x"
  // and "crashreport.dll", and "/a.dll" into "/" and "a.dll".
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);

  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !SafeOwnerAndMode(st)) return false;
  // The file is opened relative to the checked folder's descriptor, so it is looked up in that
  // very folder and not in whatever the path names by then.
  Descriptor file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !SafeOwnerAndMode(st))
    return false;

  // Loading through the descriptor loads the very file that was checked.
  const wxString byDescriptor = wxString::Format("/proc/self/fd/%d", file.get());
  {
    wxLogNull quiet;
    // The descriptor in file stays open until the function returns, which keeps the /proc path
    // valid while the library loads.
    if (!library.Load(byDescriptor, wxDL_NOW | wxDL_VERBATIM | wxDL_QUIET)) return false;
  }
  // Both entry points must resolve, or the library is unloaded again.
  if (!InitializeFunctions()) {
    library.Unload();
    return false;
  }
  return true;
}

void CrashReportDynLib::ResetFunctions() {
  InstallCrashReporter = nullptr;
  UninstallCrashReporter = nullptr;
}

bool CrashReportDynLib::InitializeFunctions() {
  ResetFunctions();
  if (!library.IsLoaded()) return false;
  wxLogNull quiet;
  bool haveInstall = false;
  bool haveUninstall = false;
  void* install = library.GetSymbol(wxS("InstallCrashReporter"), &haveInstall);
  void* uninstall = library.GetSymbol(wxS("UninstallCrashReporter"), &haveUninstall);
  if (!haveInstall || !haveUninstall || install == nullptr || uninstall == nullptr) return false;
  InstallCrashReporter = reinterpret_cast<Function>(install);
  UninstallCrashReporter = reinterpret_cast<Function>(uninstall);
  return true;
}

void CrashReportDynLib::Install() {
  if (!library.IsLoaded() || InstallCrashReporter == nullptr) return;
  InstallCrashReporter();
  installed = true;
}

void CrashReportDynLib::Uninstall() {
  if (!installed) return;
  // installed is cleared before the call, so repeated calls, as from Unload in the destructor,
  // reach the plug-in only once.
  installed = false;
  if (library.IsLoaded() && UninstallCrashReporter != nullptr) UninstallCrashReporter();
}

void CrashReportDynLib::Unload() {
  // Uninstall runs before the pointers are cleared and the library is unloaded, because the
  // uninstall function lives in the library.
  Uninstall();
  ResetFunctions();
  if (library.IsLoaded()) library.Unload();
}
