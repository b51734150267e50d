// pkgutil stand-in: "pkgutil --payload-files <package>" lists a package's payload paths.
#include <cstdio>
#include <string>

#include "platform/package_format.h"

int main(int argc, char** argv) {
  // Exactly the option and one package are accepted; any other command line is a usage error with
  // status 1.
  if (argc != 3 || std::string(argv[1]) != "--payload-files") {
    std::fprintf(stderr, "usage: pkgutil --payload-files <package>\n");
    return 1;
  }
  tavro::package_format::Package package;
  std::string error;
  if (!package.Open(argv[2], &error)) {
    std::fprintf(stderr, "pkgutil: %s\n", error.c_str());
    return 1;
  }
  for (const auto& file : package.PayloadFiles()) std::printf("%s\n", file.c_str());
  // A failed flush of the listing, such as a write to a closed pipe, turns into status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
