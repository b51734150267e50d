#ifndef TAVRO_PLATFORM_SYSINFO_H
#define TAVRO_PLATFORM_SYSINFO_H

#include <string>

// What the system asks of `sw_vers` and of sysctl "kern.osrelease". On Linux the
// answer comes from a macOS-shaped system version file beneath the system root,
// <root>/System/Library/CoreServices/SystemVersion.plist, which is also how tests
// choose the version they want.
namespace tavro::sysinfo {

// "ProductVersion" of the system version file ("10.15.7"), empty when unknown.
std::string ProductVersion();

// The Darwin kernel release that belongs to the product version ("19.6.0" for
// 10.15.7, "20.2.0" for 11.3), empty when the version is unknown.
std::string KernelOsRelease();

// The release for a given product version; exposed so that the mapping can be
// checked without a file.
std::string KernelReleaseForProductVersion(const std::string& productVersion);

}  // namespace tavro::sysinfo

#endif
