// The paths a test program or benchmark was built with (see cmake/TavroBuildPaths.cmake),
// read at run time so that the compiled text names no folder. The table is
// <build>/tavro-build-paths.txt, found from the program's own place upwards, or named by
// TAVRO_BUILD_PATHS; one line per path: target, name and path, separated by tabs.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace tavro::build_paths {

inline std::string TableFile() {
  if (const char* named = std::getenv("TAVRO_BUILD_PATHS"); named && *named) return named;
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, static_cast<size_t>(n));
  for (auto slash = dir.rfind('/'); slash != std::string::npos && slash > 0;
       slash = dir.rfind('/')) {
    dir.erase(slash);
    std::string candidate = dir + "/tavro-build-paths.txt";
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return {};
}

using Table = std::map<std::pair<std::string, std::string>, std::string>;

inline Table Load() {
  Table table;
  const std::string file = TableFile();
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto first = line.find('\t');
    auto second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    table[{line.substr(0, first), line.substr(first + 1, second - first - 1)}] =
        line.substr(second + 1);
  }
  return table;
}

// The path `name` of `target`. A missing one ends the program: a test run against an empty
// path would test something else than it says.
inline const char* Get(const char* target, const char* name) {
  static const Table table = Load();
  auto found = table.find({target, name});
  if (found == table.end()) {
    std::fprintf(stderr, "%s: no path %s for %s in the build's tavro-build-paths.txt (%s)\n",
                 target, name, target, TableFile().c_str());
    std::abort();
  }
  return found->second.c_str();
}

}  // namespace tavro::build_paths
