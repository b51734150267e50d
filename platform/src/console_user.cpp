// The console user: the active session of the first seat, else the owner of the console
// device or of an X display socket.
#include "platform/console_user.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace tavro::console_user {

namespace {

// gOverridden tells "no override" apart from "override to no user": with the flag set and
// gOverride empty, ConsoleUser answers nullopt without reading any source.
bool gOverridden = false;
std::optional<std::string> gOverride;

// getpwuid_r keeps the entry's strings in `buffer`. An error (a buffer smaller than the entry
// needs included) or a uid with no entry gives nullopt.
std::optional<std::string> NameOfUser(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return std::string(found->pw_name);
}

// lstat judges a link by its own owner, not its target's. A root-owned path gives nullopt unless
// rootCounts is set.
std::optional<std::string> NameOfOwner(const std::string& path, bool rootCounts = false) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || (st.st_uid == 0 && !rootCounts)) return std::nullopt;
  return NameOfUser(st.st_uid);
}

// The user of the seat's active session: the digits of its ACTIVE_UID line.
std::optional<std::string> ActiveSeatUser(const std::string& seatFile) {
  std::ifstream in(seatFile);
  std::string line;
  while (std::getline(in, line)) {
    static const std::string kKey = "ACTIVE_UID=";
    // A line shorter than the key compares unequal and is skipped.
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    const std::string digits = line.substr(kKey.size());
    // Only the first ACTIVE_UID line counts: a malformed value ends the search rather than trying
    // a later line.
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    // Ten digits reach beyond a user id; such a value must not wrap round to another user.
    const unsigned long long uid = std::strtoull(digits.c_str(), nullptr, 10);
    // The top value of uid_t is refused as well. With a 32-bit uid_t, both 4294967295 and
    // 9999999999 give nullopt instead of being cast to some other id.
    if (uid >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) return std::nullopt;
    return NameOfUser(static_cast<uid_t>(uid));
  }
  // A missing or unreadable file yields no lines and ends here.
  return std::nullopt;
}

// The socket of a local display ":N" or ":N.S"; empty for a remote or malformed one.
std::string DisplaySocket(const std::string& folder, const std::string& display) {
  if (display.size() < 2 || display[0] != ':') return {};
  // With no screen part, find returns npos, and npos - 1 as a length takes the rest: ":0" gives
  // "0". For ":10.2", find gives 3, so the length is 2 and the result is "10". ":.1" gives an
  // empty number and is refused.
  const std::string number = display.substr(1, display.find('.') - 1);
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return {};
  return folder + "/X" + number;
}

}  // namespace

std::string Sources::DisplayFromEnvironment() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

std::optional<std::string> ConsoleUser(const Sources& sources) {
  if (gOverridden) return gOverride;
  if (auto user = ActiveSeatUser(sources.seatFile)) return user;
  const std::string socket = DisplaySocket(sources.displaySocketFolder, sources.display);
  // The socket of the environment's own display counts even when root owns it. The console device
  // and the other sockets below do not.
  if (!socket.empty())
    if (auto owner = NameOfOwner(socket, /*rootCounts=*/true)) return owner;
  if (auto owner = NameOfOwner(sources.consoleDevice)) return owner;
  std::vector<long> displays;
  if (DIR* dir = ::opendir(sources.displaySocketFolder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      // Accepts "X" plus one to five digits: "X0" and "X1024" pass, while "X" and "X0-lock" do
      // not.
      if (name.size() < 2 || name[0] != 'X' ||
          name.find_first_not_of("0123456789", 1) != std::string::npos || name.size() > 6)
        continue;
      displays.push_back(std::strtol(name.c_str() + 1, nullptr, 10));
    }
    ::closedir(dir);
  }
  // Numeric order tries the lowest display first, so X2 comes before X10, whatever order readdir
  // gives.
  std::sort(displays.begin(), displays.end());
  for (long display : displays)
    if (auto owner = NameOfOwner(sources.displaySocketFolder + "/X" + std::to_string(display)))
      return owner;
  return std::nullopt;
}

std::vector<std::string> AdministratorGroupMembers() {
  std::vector<std::string> members;
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(65536);
  // When the group is missing or the lookup fails, the list is empty and only "root" counts as an
  // administrator.
  if (::getgrnam_r("sudo", &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return members;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
    members.emplace_back(*member);
  return members;
}

bool IsAdministrator(const std::string& user, const std::vector<std::string>& administrators) {
  return user == "root" ||
         std::find(administrators.begin(), administrators.end(), user) != administrators.end();
}

bool IsPlainUserName(const std::string& name) {
  // Allows up to 32 letters, digits, '.', '_' or '-', not starting with '-' or '.'. For example,
  // "-x" and ".." are refused.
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
