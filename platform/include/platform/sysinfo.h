// The macOS version facts the system asks of sw_vers and sysctl.
#pragma once

#include <functional>
#include <optional>
#include <string>

// What the system asks of `sw_vers` and of sysctl "kern.osrelease". On Linux the
// answer comes from a macOS-shaped system version file beneath the system root,
// <root>/System/Library/CoreServices/SystemVersion.plist, which is also how tests
// choose the version they want. The kernel's own version is never consulted: the
// system compares macOS versions, and Linux's numbers would mean nothing to it.
namespace tavro::sysinfo {

// The facts of the system version file. `major` and `minor` are the first two numbers
// of the product version ("10.13.6" gives 10 and 13, "11" gives 11 and 0); -1 when the
// version does not start with a number.
struct SystemVersion {
  std::string productName;     // "ProductName" ("Mac OS X", "macOS")
  std::string productVersion;  // "ProductVersion" ("10.13.6")
  std::string buildVersion;    // "ProductBuildVersion" ("17G65")
  int major = -1;
  int minor = -1;
};

// The system version file's facts; nothing (std::nullopt) when the file is missing,
// does not parse or is not a dictionary: then nothing about the system is known. A
// key that the file lacks or holds as anything but a string reads as the empty text.
std::optional<SystemVersion> ReadSystemVersion();

// Single facts of ReadSystemVersion(), empty (or -1) when unknown.
std::string ProductName();
// "ProductVersion" of the system version file ("10.15.7"), empty when unknown.
std::string ProductVersion();
std::string BuildVersion();
int ProductMajorVersion();
int ProductMinorVersion();

// The first two numbers of a version text, as SystemVersion holds them; false (and
// -1, -1) when the text does not begin with a number.
bool SplitMajorMinor(const std::string& productVersion, int& major, int& minor);

// The Darwin kernel release that belongs to the product version ("19.6.0" for
// 10.15.7, "20.2.0" for 11.3), empty when the version is unknown.
std::string KernelOsRelease();

// The release for a given product version; exposed so that the mapping can be
// checked without a file.
std::string KernelReleaseForProductVersion(const std::string& productVersion);

// Test double: while one is alive, every question above is answered from `facts`
// (std::nullopt: nothing known) instead of the file. Scopes nest.
class ScopedSystemVersion {
 public:
  explicit ScopedSystemVersion(std::optional<SystemVersion> facts);
  ~ScopedSystemVersion();
  ScopedSystemVersion(const ScopedSystemVersion&) = delete;
  ScopedSystemVersion& operator=(const ScopedSystemVersion&) = delete;

 private:
  std::function<std::optional<SystemVersion>()> previous_;
};

}  // namespace tavro::sysinfo
