// How command jobs name files of the shared cache folder, and whose files a job may remove.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavro::cffilter {

// A printer identifier from a job, usable inside a cache file name.
bool IsPlainIdentifier(const std::string& id);

// A file path from a job names a file of the cache folder only when it is the folder's
// macOS path or its mapped path followed by one plain file name. Returns that name, or ""
// for any other path (another folder, "..", a sub-folder, a relative path).
std::string CacheFileNameFromJobPath(const std::string& path);

// The user id of the job's user (the name CUPS passes as the filter's second argument).
// False for an empty or unknown name: such a job owns no file.
bool JobUserId(const std::string& userName, uid_t* uid);

}  // namespace tavro::cffilter
