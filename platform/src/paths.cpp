// The macOS folders beneath the system root (TAVRO_SYSTEM_ROOT) and the home folder.
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tavro::paths {

namespace {

// Strips every trailing slash, so "/opt/root//" becomes "/opt/root" and a later join with a path
// that starts with "/" gives one separator; a string of only slashes becomes "".
std::string WithoutTrailingSlashes(std::string p) {
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

// Folder part of a path, the way dirname(3) would give it but without touching
// the argument; "" for a bare name.
std::string ParentOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // A name directly under the root, such as "/Apps", keeps "/" as its folder instead of becoming
  // empty.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Last component after the final slash: the whole input when there is no slash, and "" when the
// path ends in one.
std::string_view NameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Guards the override, which ResourcesDirectory reads and OverrideResourcesDirectory writes,
// possibly from different threads.
std::mutex g_resourcesMutex;
std::string g_resourcesOverride;

}  // namespace

std::string SystemRoot() {
  const char* root = std::getenv("TAVRO_SYSTEM_ROOT");
  // Unset or empty means no prefix, so MapPath returns absolute paths unchanged.
  if (root == nullptr || *root == '\0') return {};
  return WithoutTrailingSlashes(root);
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return WithoutTrailingSlashes(home);
  // Without HOME the password database is asked; sysconf answers -1 when it has no bound, and then
  // a 16384-byte buffer is used.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return WithoutTrailingSlashes(found->pw_dir);
  // With neither source the home is "", so "~/Library" maps to "/Library".
  return {};
}

// Only "~" and a "~/" prefix are home-relative; "~user/x" and relative paths come back as given.
// With TAVRO_SYSTEM_ROOT set to "/sandbox/", "/Library" becomes "/sandbox/Library".
std::string MapPath(std::string_view macPath) {
  if (macPath == "~") return HomeDirectory();
  if (macPath.substr(0, 2) == "~/") return HomeDirectory() + std::string(macPath.substr(1));
  if (!macPath.empty() && macPath.front() == '/') return SystemRoot() + std::string(macPath);
  return std::string(macPath);
}

std::string UserLibraryDirectory() { return MapPath("~/Library"); }
std::string UserPreferencesDirectory() { return MapPath("~/Library/Preferences"); }
std::string UserApplicationSupportDirectory() { return MapPath("~/Library/Application Support"); }

std::string UserDataDirectory(std::string_view appName) {
  // appName is appended as it stands, so a name holding "/" adds further folders.
  return UserApplicationSupportDirectory() + "/" + std::string(appName);
}

std::string UserLogsDirectory(std::string_view appName) {
  return UserDataDirectory(appName) + "/Logs";
}

std::string SystemLibraryDirectory() { return MapPath("/Library"); }
std::string SystemApplicationSupportDirectory() { return MapPath("/Library/Application Support"); }
std::string SystemPreferencesDirectory() { return MapPath("/Library/Preferences"); }
std::string SystemCachesDirectory() { return MapPath("/Library/Caches"); }
std::string CacheFolderDirectory() { return MapPath(kCacheFolderMacPath); }
std::string SharedUsersFolderDirectory() { return MapPath("/Users/Shared/ZUV"); }
std::string LaunchAgentsDirectory() { return MapPath("/Library/LaunchAgents"); }
std::string UpdaterLaunchAgentPath() { return LaunchAgentsDirectory() + "/com.zuv.trqx.plist"; }
std::string ManagedPreferencesDirectory() { return MapPath("/Library/Managed Preferences"); }
std::string PrintersDirectory() { return MapPath("/Library/Printers"); }
std::string ApplicationsDirectory() { return MapPath("/Applications"); }
std::string SoftwareManagerApplicationPath() {
  return ApplicationsDirectory() + "/Tavro/Tavro Software Manager/Tavro Software Manager.app";
}
std::string VolumesDirectory() { return MapPath("/Volumes"); }
std::string DriverGuardFilePath() {
  return MapPath("/Library/Application Support/Tavro/driver.lock");
}
std::string QueueLockFilePath() { return MapPath("/var/run/tavro-installer-queue.lock"); }
std::string SystemVersionFilePath() {
  return MapPath("/System/Library/CoreServices/SystemVersion.plist");
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink writes no terminator and truncates without saying so; a result that fills the
    // buffer may be cut, so the buffer doubles (4096, 8192, ...) until the answer is shorter than
    // it.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

// "/A/Foo.app/Contents/MacOS/foo" gives "/A/Foo.app/Contents/Resources"; any other layout, such as
// "/usr/bin/foo", gives the executable's own folder "/usr/bin".
std::string BundleResourcesDirectory(std::string_view executablePath) {
  std::string folder = ParentOf(executablePath);
  std::string contents = ParentOf(folder);
  if (NameOf(folder) == "MacOS" && NameOf(contents) == "Contents") return contents + "/Resources";
  return folder;
}

std::string ResourcesDirectory() {
  {
    // The inner scope releases the lock before ExecutablePath runs; an empty override falls
    // through to the bundle layout.
    std::lock_guard<std::mutex> lock(g_resourcesMutex);
    if (!g_resourcesOverride.empty()) return g_resourcesOverride;
  }
  return BundleResourcesDirectory(ExecutablePath());
}

void OverrideResourcesDirectory(std::string dir) {
  std::lock_guard<std::mutex> lock(g_resourcesMutex);
  // Kept without trailing slashes; passing "" clears the override.
  g_resourcesOverride = WithoutTrailingSlashes(std::move(dir));
}

}  // namespace tavro::paths
