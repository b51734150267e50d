#include "platform/sysinfo.h"

#include <cstdio>

#include "platform/paths.h"
#include "platform/plist.h"

namespace tavro::sysinfo {

std::string ProductVersion() {
  plist::Value root;
  if (!plist::ReadFile(paths::MapPath("/System/Library/CoreServices/SystemVersion.plist"), root))
    return {};
  const plist::Value* v = root.Find("ProductVersion");
  if (v == nullptr || v->type != plist::Type::String) return {};
  return v->bytes;
}

std::string KernelReleaseForProductVersion(const std::string& productVersion) {
  int major = 0, minor = 0, patch = 0;
  int n = std::sscanf(productVersion.c_str(), "%d.%d.%d", &major, &minor, &patch);
  if (n < 1 || major < 10 || major > 99 || minor < 0 || minor > 99 || patch < 0) return {};
  if (n < 2) minor = 0;
  if (n < 3) patch = 0;
  // Darwin's minor number runs one behind the product's update number (10.15.7 ran on
  // Darwin 19.6), which is why readers of "kern.osrelease" add one back to recover it.
  int darwinMajor, darwinMinor;
  if (major == 10) {
    // Mac OS X 10.x ran on Darwin x+4.
    darwinMajor = minor + 4;
    darwinMinor = patch > 0 ? patch - 1 : 0;
  } else {
    // From macOS 11 on, Darwin is the product major plus 9.
    darwinMajor = major + 9;
    darwinMinor = minor > 0 ? minor - 1 : 0;
  }
  return std::to_string(darwinMajor) + "." + std::to_string(darwinMinor) + ".0";
}

std::string KernelOsRelease() { return KernelReleaseForProductVersion(ProductVersion()); }

}  // namespace tavro::sysinfo
