// The macOS folders the system names, beneath a system root and the home folder.
#pragma once

#include <string>
#include <string_view>

// The system was written against absolute macOS paths (/Library/..., /Applications,
// ~/Library/...). On Linux those folders live beneath a system root taken from
// TAVRO_SYSTEM_ROOT (default "/") and beneath $HOME, so that tests and the demo
// never touch the real system. Map every such path before using it or putting it
// on a command line.
//
// Every answer is a byte path without a trailing slash; nothing here creates a folder.
namespace tavro::paths {

// The system root without a trailing slash; empty when it is "/".
std::string SystemRoot();

// The user's home folder: $HOME, else the password database entry.
std::string HomeDirectory();

// "~" and "~/..." go beneath the home folder, other absolute paths beneath the
// system root; relative paths are returned unchanged.
std::string MapPath(std::string_view macPath);

// --- the user's folders (beneath the home folder) ---

// ~/Library
std::string UserLibraryDirectory();
// ~/Library/Preferences: the toolkit's per-user configuration folder on the Mac.
std::string UserPreferencesDirectory();
// ~/Library/Application Support
std::string UserApplicationSupportDirectory();
// ~/Library/Application Support/<appName>: the toolkit's per-user data folder.
std::string UserDataDirectory(std::string_view appName);
// <user data folder>/Logs, where the updater keeps its log files.
std::string UserLogsDirectory(std::string_view appName);

// --- the machine's folders (beneath the system root) ---

// /Library
std::string SystemLibraryDirectory();
// /Library/Application Support
std::string SystemApplicationSupportDirectory();
// /Library/Preferences
std::string SystemPreferencesDirectory();
// /Library/Caches
std::string SystemCachesDirectory();
// The macOS path of the cache folder that every user's print jobs share; job data names
// its files in this form, and the job-properties module is told the folder in this form.
inline constexpr const char* kCacheFolderMacPath = "/Library/Caches/ZUV";
// /Library/Caches/ZUV, mapped.
std::string CacheFolderDirectory();
// /Users/Shared/ZUV: the folder the print-time programs share with every user.
std::string SharedUsersFolderDirectory();
// /Library/LaunchAgents
std::string LaunchAgentsDirectory();
// /Library/LaunchAgents/com.zuv.trqx.plist: the updater's launch agent.
std::string UpdaterLaunchAgentPath();
// /Library/Managed Preferences
std::string ManagedPreferencesDirectory();
// /Library/Printers
std::string PrintersDirectory();
// /Applications
std::string ApplicationsDirectory();
// /Applications/Tavro/Tavro Software Manager/Tavro Software Manager.app
std::string SoftwareManagerApplicationPath();
// /Volumes, where disk images are attached.
std::string VolumesDirectory();
// /System/Library/CoreServices/SystemVersion.plist: the system's version file.
std::string SystemVersionFilePath();
// /Library/Application Support/Tavro/driver.lock: the lock file of the driver guard
// (platform/driver_guard.h). It lies in a folder of the machine's own that only the system
// root's owner writes, beside nothing a user may change, so only the rights that change the
// driver can open it; a folder that lasts across starts suits it as well as a run folder
// would, since the kernel's lock ends with its holders whatever the file.
std::string DriverGuardFilePath();
// /var/run/tavro-installer-queue.lock: the installers' queue lock (platform/queue_lock.h), in
// the run folder, which only its owner writes.
std::string QueueLockFilePath();

// --- the running program and its bundle ---

// The absolute path of the running executable; empty when it cannot be read.
std::string ExecutablePath();

// The Resources folder of the bundle that holds `executablePath`
// ("X.app/Contents/MacOS/prog" gives "X.app/Contents/Resources"). An executable
// outside a bundle has its own folder as resources folder, as on the Mac.
std::string BundleResourcesDirectory(std::string_view executablePath);

// The running program's resources folder: the override when one is set,
// else BundleResourcesDirectory(ExecutablePath()).
std::string ResourcesDirectory();

// Lets a test program stand in for an application bundle; empty removes the override.
void OverrideResourcesDirectory(std::string dir);

}  // namespace tavro::paths
