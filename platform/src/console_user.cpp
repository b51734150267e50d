// The console user: the owner of the console device or of an X display socket.
#include "platform/console_user.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tavro::console_user {

namespace {

bool gOverridden = false;
std::optional<std::string> gOverride;

std::optional<std::string> NameOfOwner(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid == 0) return std::nullopt;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return std::nullopt;
  return std::string(found->pw_name);
}

}  // namespace

std::optional<std::string> ConsoleUser(const Sources& sources) {
  if (gOverridden) return gOverride;
  if (auto owner = NameOfOwner(sources.consoleDevice)) return owner;
  std::vector<long> displays;
  if (DIR* dir = ::opendir(sources.displaySocketFolder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() < 2 || name[0] != 'X' ||
          name.find_first_not_of("0123456789", 1) != std::string::npos || name.size() > 6)
        continue;
      displays.push_back(std::strtol(name.c_str() + 1, nullptr, 10));
    }
    ::closedir(dir);
  }
  std::sort(displays.begin(), displays.end());
  for (long display : displays)
    if (auto owner = NameOfOwner(sources.displaySocketFolder + "/X" + std::to_string(display)))
      return owner;
  return std::nullopt;
}

bool IsPlainUserName(const std::string& name) {
  if (name.empty() || name.size() > 32 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

ScopedConsoleUser::ScopedConsoleUser(std::optional<std::string> user)
    : hadPrevious_(gOverridden), previous_(gOverride) {
  gOverridden = true;
  gOverride = std::move(user);
}

ScopedConsoleUser::~ScopedConsoleUser() {
  gOverridden = hadPrevious_;
  gOverride = previous_;
}

}  // namespace tavro::console_user
