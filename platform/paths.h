#ifndef TAVRO_PLATFORM_PATHS_H
#define TAVRO_PLATFORM_PATHS_H

#include <string>
#include <string_view>

// The system was written against absolute macOS paths (/Library/..., /Applications,
// ~/Library/...). On Linux those folders live beneath a system root taken from
// TAVRO_SYSTEM_ROOT (default "/") and beneath $HOME, so that tests and the demo
// never touch the real system. Map every such path before using it or putting it
// on a command line.
namespace tavro::paths {

// The system root without a trailing slash; empty when it is "/".
std::string SystemRoot();

// The user's home folder: $HOME, else the password database entry.
std::string HomeDirectory();

// "~" and "~/..." go beneath the home folder, other absolute paths beneath the
// system root; relative paths are returned unchanged.
std::string MapPath(std::string_view macPath);

}  // namespace tavro::paths

#endif
