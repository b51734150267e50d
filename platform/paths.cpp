/*
 * Maps macOS-style paths onto the Linux tree. SystemRoot and HomeDirectory each read their base
 * and drop its trailing slashes. MapPath then chooses which base to prefix by looking at the
 * path's first characters.
 */
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavro::paths {

namespace {

std::string WithoutTrailingSlashes(std::string p) {
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::string SystemRoot() {
  const char* root = std::getenv("TAVRO_SYSTEM_ROOT");
  // An unset or empty variable gives "", so "/Library" maps to itself.
  if (root == nullptr || *root == '\0') return {};
  return WithoutTrailingSlashes(root);
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return WithoutTrailingSlashes(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no bound, and the buffer then takes 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return WithoutTrailingSlashes(found->pw_dir);
  return {};
}

std::string MapPath(std::string_view macPath) {
  if (macPath == "~") return HomeDirectory();
  // With HOME "/home/u/", "~/Library" becomes "/home/u" plus "/Library".
  if (macPath.substr(0, 2) == "~/") return HomeDirectory() + std::string(macPath.substr(1));
  if (!macPath.empty() && macPath.front() == '/') return SystemRoot() + std::string(macPath);
  return std::string(macPath);
}

}  // namespace tavro::paths
