// The room a driver patch takes, judged by blocks and entries on the file system each of its
// copies goes to.
#include "patchroom.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/process.h"

namespace tavro::pipeline {

namespace {

unsigned long long WholeBlocks(unsigned long long bytes, unsigned long long blockSize) {
  return (bytes + blockSize - 1) / blockSize * blockSize;
}

// What one entry takes in the copy. A folder's listing grows with its names, as it does on
// the source; a link may keep its target in a block of its own.
unsigned long long CostOfEntry(const struct stat& st, unsigned long long blockSize) {
  const auto size = static_cast<unsigned long long>(st.st_size > 0 ? st.st_size : 0);
  if (S_ISREG(st.st_mode)) return WholeBlocks(size, blockSize);
  if (S_ISDIR(st.st_mode)) return size > blockSize ? WholeBlocks(size, blockSize) : blockSize;
  if (S_ISLNK(st.st_mode)) return blockSize;
  return 0;
}

}  // namespace

CopyCost CostOfCopy(const std::string& top, unsigned long long blockSize) {
  CopyCost cost;
  if (blockSize == 0) blockSize = 1;
  struct stat st {};
  if (top.empty() || ::lstat(top.c_str(), &st) != 0) return cost;
  cost.bytes += CostOfEntry(st, blockSize);
  cost.entries += 1;
  if (!S_ISDIR(st.st_mode)) return cost;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    cost.bytes += CostOfEntry(st, blockSize);
    cost.entries += 1;
  }
  return cost;
}

std::optional<std::vector<ListedEntry>> ListImage(const std::string& image) {
  process::Options options;
  options.environment = {"LC_ALL=C"};
  const process::Result listing = process::Run({"tar", "-tvf", image, "--numeric-owner"}, options);
  if (!listing.succeeded()) return std::nullopt;
  // "-rw-r--r-- 0/0  100 2026-12-17 13:00 name": the kind is the mode's first letter, the
  // size the third field (a device's "major,minor" is no size, and takes no block).
  std::vector<ListedEntry> entries;
  std::istringstream lines(listing.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string mode, owner, size;
    if (!(fields >> mode >> owner >> size) || mode.empty()) continue;
    ListedEntry entry;
    switch (mode[0]) {
      case '-':
        entry.type = S_IFREG;
        break;
      case 'd':
        entry.type = S_IFDIR;
        break;
      case 'l':
        entry.type = S_IFLNK;
        break;
      default:
        break;
    }
    if (entry.type == S_IFREG && size.find_first_not_of("0123456789") == std::string::npos)
      entry.bytes = std::stoull(size);
    entries.push_back(entry);
  }
  return entries;
}

CopyCost CostOfListing(const std::vector<ListedEntry>& entries, unsigned long long blockSize) {
  CopyCost cost;
  if (blockSize == 0) blockSize = 1;
  for (const ListedEntry& entry : entries) {
    struct stat st {};
    st.st_mode = entry.type;
    st.st_size = static_cast<off_t>(entry.bytes);
    cost.bytes += CostOfEntry(st, blockSize);
    cost.entries += 1;
  }
  return cost;
}

std::optional<Room> RoomAt(const std::string& path) {
  std::string folder = path;
  struct stat st {};
  while (!folder.empty() && folder != "/" && ::lstat(folder.c_str(), &st) != 0) {
    const auto slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash == 0 ? 1 : slash);
  }
  struct statvfs fs {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || ::statvfs(folder.c_str(), &fs) != 0)
    return std::nullopt;
  Room room;
  room.device = static_cast<unsigned long long>(st.st_dev);
  room.blockSize = fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize;
  room.freeBytes = static_cast<unsigned long long>(fs.f_bavail) * room.blockSize;
  if (fs.f_files != 0) room.freeEntries = static_cast<unsigned long long>(fs.f_favail);
  return room;
}

PatchRoom JudgePatchRoom(const std::string& driver, const std::string& backupFolder,
                         const std::vector<ListedEntry>& payload) {
  const std::optional<Room> atBackup = RoomAt(backupFolder);
  const std::optional<Room> atDriver = RoomAt(driver);
  CopyCost backup;
  if (atBackup) {
    backup = CostOfCopy(driver, atBackup->blockSize);
    if (backup.bytes > atBackup->freeBytes ||
        (atBackup->freeEntries && backup.entries > *atBackup->freeEntries))
      return PatchRoom::NoRoomForBackup;
  }
  if (atDriver) {
    CopyCost needed = CostOfListing(payload, atDriver->blockSize);
    // The payload is staged while the new backup stands beside the earlier one.
    if (atBackup && atBackup->device == atDriver->device) {
      needed.bytes += backup.bytes;
      needed.entries += backup.entries;
    }
    if (needed.bytes > atDriver->freeBytes ||
        (atDriver->freeEntries && needed.entries > *atDriver->freeEntries))
      return PatchRoom::NoRoomForPayload;
  }
  return PatchRoom::Fits;
}

}  // namespace tavro::pipeline
