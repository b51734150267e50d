/*
 * Maps a file path taken from a job to a bare file name in the cache folder, accepting either the
 * macOS path or the mapped path. It also holds the shell runner that tests replace.
 */
#include "CacheFiles.h"

#include "platform/paths.h"
#include "platform/shared_folder.h"
#include "platform/shell.h"

namespace cffilter {

bool IsPlainIdentifier(const std::string& id) {
  return id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

std::string CacheFileNameFromJobPath(const std::string& path) {
  for (const std::string& folder : {std::string(tavro::paths::kCacheFolderMacPath), tavro::paths::CacheFolderDirectory()}) {
    std::string prefix = folder + "/";
    // The path must be longer than the prefix, so the folder path alone, ending in "/", gives no
    // name.
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      std::string name = path.substr(prefix.size());
      if (tavro::shared_folder::IsPlainFileName(name)) return name;
    }
  }
  return {};
}

std::function<int(const std::string&)> gRunShellCommand = tavro::shell::RunSilently;

}  // namespace cffilter
