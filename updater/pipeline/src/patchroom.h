// The room a driver patch takes before it starts: the driver's backup, copied whole into the
// backup folder, and the payload staged beside the driver, each judged on the file system it
// is written to, by blocks and entries rather than by bytes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tavro::pipeline {

// What a copy of a folder tree takes on a file system: bytes in whole blocks, and entries
// (each file, folder and link needs one of the file system's inodes).
struct CopyCost {
  unsigned long long bytes = 0;
  unsigned long long entries = 0;
};

// What copying the tree at `top` (links not followed, `top` itself included) takes on a file
// system of `blockSize`-byte blocks: a file its bytes rounded up to whole blocks, a folder
// its listing's size rounded up and at least one block, a link one block, anything else no
// block; each of them one entry. A file of 100 bytes takes a whole block of 4,096, so a tree
// of many small files takes many times its bytes. What cannot be read counts as far as it
// was read; a missing `top` costs nothing.
CopyCost CostOfCopy(const std::string& top, unsigned long long blockSize);

// One entry of a tree as a listing names it: its kind (the file-type bits of a stat mode:
// S_IFREG, S_IFDIR, S_IFLNK; 0 for anything else) and its size in bytes.
struct ListedEntry {
  mode_t type = 0;
  unsigned long long bytes = 0;
};

// The entries of the disk image `image` (a tar archive, compressed or not, as hdiutil attaches
// it), read from its listing (`tar -tv`) before anything of it is extracted. Nothing when tar
// cannot list it.
std::optional<std::vector<ListedEntry>> ListImage(const std::string& image);

// What the listed entries take on a file system of `blockSize`-byte blocks, counted as
// CostOfCopy counts a tree on disk.
CopyCost CostOfListing(const std::vector<ListedEntry>& entries, unsigned long long blockSize);

// The free room of the file system that holds `path` or, where that does not exist yet, the
// nearest folder above it that does: what an unprivileged writer may still use (statvfs'
// f_bavail and f_favail). Nothing when no folder on the way can be examined.
struct Room {
  unsigned long long device = 0;     // the file system's device: two paths share it or not
  unsigned long long blockSize = 0;  // its fundamental block (f_frsize)
  unsigned long long freeBytes = 0;
  // Free entries, where the file system has a limit on them (f_files is not 0).
  std::optional<unsigned long long> freeEntries;
};
std::optional<Room> RoomAt(const std::string& path);

enum class PatchRoom {
  Fits,
  NoRoomForBackup,   // the backup's copy alone does not fit where it goes
  NoRoomForPayload,  // the backup fits, the staged payload does not fit beside it
};

// Whether a patch of the driver folder `driver` can start: a copy of that folder in
// `backupFolder` and the `payload` entries staged beside the driver, each judged by blocks and
// entries. Where both go to one file system, both must fit there together; where a file
// system cannot be examined, nothing is judged on it.
PatchRoom JudgePatchRoom(const std::string& driver, const std::string& backupFolder,
                         const std::vector<ListedEntry>& payload);

}  // namespace tavro::pipeline
