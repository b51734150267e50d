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

// Copies what `in` holds from its offset to its end onto `out`, going on after
// interruptions; false on any read or write error.
bool CopyAll(int in, int out);

// Replaces the file at `path` with `data` and the permission bits `mode`: the
// bytes go to a hidden temporary file in the same folder (".<name>.XXXXXX"), are
// flushed to disk and then renamed over `path`, and the folder is flushed after the
// rename, so a crash or a full disk leaves the old file or the new one, whole. The temporary stays
// locked until it is renamed; the temporaries of `path` that a killed writer left behind are
// removed first. False when the file could not be replaced (the old one then stands).
bool ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

// Flushes the folder opened as `folderFd` to disk, so that a rename just made in it survives
// a power cut. False when the flush failed (a file system that cannot flush a folder counts as
// done).
bool SyncFolder(int folderFd);

// Removes the temporaries that ReplaceFile made for `path` and that no living writer
// holds: only regular files named ".<name>.XXXXXX" in the folder of `path`, never a
// link, another file's temporary or a temporary whose writer is still at work.
void RemoveStaleTemporaries(const std::string& path);

}  // namespace tavro::atomicfile
