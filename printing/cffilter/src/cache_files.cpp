// Names of cache files in command jobs, and the owner of a job.
#include "cache_files.h"

#include <pwd.h>

#include <vector>

#include "platform/paths.h"
#include "platform/shared_folder.h"

namespace tavro::cffilter {

// Only '/' and NUL are refused. The id always sits between a fixed prefix and ".txt", so ".."
// gives "BidiDataFile...txt", which is still one name.
bool IsPlainIdentifier(const std::string& id) {
  return id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

std::string CacheFileNameFromJobPath(const std::string& path) {
  for (const std::string& folder :
       {std::string(tavro::paths::kCacheFolderMacPath), tavro::paths::CacheFolderDirectory()}) {
    std::string prefix = folder + "/";
    // Needs at least one byte after the slash. "<folder>/a.txt" yields "a.txt", while
    // "<folder>/sub/a.txt" is refused by IsPlainFileName.
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      std::string name = path.substr(prefix.size());
      if (tavro::shared_folder::IsPlainFileName(name)) return name;
    }
  }
  return {};
}

bool JobUserId(const std::string& userName, uid_t* uid) {
  // An embedded NUL is refused because c_str() would look up only the part before it.
  if (userName.empty() || userName.find('\0') != std::string::npos) return false;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return false;
  *uid = found->pw_uid;
  return true;
}

}  // namespace tavro::cffilter
