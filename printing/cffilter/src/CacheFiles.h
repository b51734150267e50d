// How command jobs name files of the shared cache folder.
#pragma once

#include <functional>
#include <string>

namespace cffilter {

// A printer identifier from a job, usable inside a cache file name.
bool IsPlainIdentifier(const std::string& id);

// A file path from a job names a file of the cache folder only when it is the folder's
// macOS path or its mapped path followed by one plain file name. Returns that name, or ""
// for any other path (another folder, "..", a sub-folder, a relative path).
std::string CacheFileNameFromJobPath(const std::string& path);

// Runs a shell command text silently (tavro::shell::RunSilently); tests replace it to
// see the commands.
extern std::function<int(const std::string& command)> gRunShellCommand;

}  // namespace cffilter
