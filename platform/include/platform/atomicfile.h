// Replacing a file whole, so that no reader sees it half-written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// Files that must never be seen half-written (preferences, property lists)
// are replaced, not rewritten in place.
namespace tavro::atomicfile {

// Writes all `size` bytes to `fd`, going on after interruptions; false on any
// error or a write that makes no progress.
bool WriteAll(int fd, const void* data, std::size_t size);

// Replaces the file at `path` with `data` and the permission bits `mode`: the
// bytes go to a hidden temporary file in the same folder, are flushed to disk
// and then renamed over `path`, so a crash or a full disk leaves the old file.
bool ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace tavro::atomicfile
