// sw_vers stand-in: the product name, version and build of the system version file.
#include <cstdio>

#include "platform/sysinfo.h"

int main() {
  const auto facts = tavro::sysinfo::ReadSystemVersion();
  if (!facts) {
    std::fprintf(stderr, "sw_vers: no system version file\n");
    return 1;
  }
  std::printf("ProductName:\t%s\nProductVersion:\t%s\nBuildVersion:\t%s\n",
              facts->productName.c_str(), facts->productVersion.c_str(),
              facts->buildVersion.c_str());
  return 0;
}
