// The macOS version facts from the system version file beneath the system root.
#include "platform/sysinfo.h"

#include <climits>
#include <cstdio>
#include <mutex>

#include "platform/paths.h"
#include "platform/plist.h"

namespace tavro::sysinfo {

namespace {

std::mutex g_overrideMutex;
std::function<std::optional<SystemVersion>()> g_override;

std::string StringEntry(const plist::Value& dict, const char* key) {
  const plist::Value* v = dict.Find(key);
  if (v == nullptr || v->type != plist::Type::String) return {};
  return v->bytes;
}

// A leading run of decimal digits as a non-negative int; false when there is none or it
// does not fit.
bool LeadingNumber(const char*& p, int& out) {
  if (*p < '0' || *p > '9') return false;
  long value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return false;
    ++p;
  }
  out = static_cast<int>(value);
  return true;
}

std::optional<SystemVersion> ReadFromFile() {
  plist::Value root;
  if (!plist::ReadFile(paths::SystemVersionFilePath(), root)) return std::nullopt;
  if (root.type != plist::Type::Dict) return std::nullopt;
  SystemVersion facts;
  facts.productName = StringEntry(root, "ProductName");
  facts.productVersion = StringEntry(root, "ProductVersion");
  facts.buildVersion = StringEntry(root, "ProductBuildVersion");
  SplitMajorMinor(facts.productVersion, facts.major, facts.minor);
  return facts;
}

}  // namespace

bool SplitMajorMinor(const std::string& productVersion, int& major, int& minor) {
  major = minor = -1;
  const char* p = productVersion.c_str();
  int ma = 0;
  if (!LeadingNumber(p, ma)) return false;
  int mi = 0;
  if (*p == '.') {
    ++p;
    if (!LeadingNumber(p, mi)) mi = 0;
  }
  major = ma;
  minor = mi;
  return true;
}

std::optional<SystemVersion> ReadSystemVersion() {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (g_override) return g_override();
  }
  return ReadFromFile();
}

std::string ProductName() {
  auto facts = ReadSystemVersion();
  return facts ? facts->productName : std::string();
}

std::string ProductVersion() {
  auto facts = ReadSystemVersion();
  return facts ? facts->productVersion : std::string();
}

std::string BuildVersion() {
  auto facts = ReadSystemVersion();
  return facts ? facts->buildVersion : std::string();
}

int ProductMajorVersion() {
  auto facts = ReadSystemVersion();
  return facts ? facts->major : -1;
}

int ProductMinorVersion() {
  auto facts = ReadSystemVersion();
  return facts ? facts->minor : -1;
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

ScopedSystemVersion::ScopedSystemVersion(std::optional<SystemVersion> facts) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  previous_ = g_override;
  g_override = [facts] { return facts; };
}

ScopedSystemVersion::~ScopedSystemVersion() {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_override = previous_;
}

}  // namespace tavro::sysinfo
