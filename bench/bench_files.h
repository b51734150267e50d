// Input files of the benchmarks that time programs over a file, and what a tree holds.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <random>
#include <string>
#include <vector>

namespace tavro::bench {

// Writes `bytes` pseudo-random bytes (from `seed`, so both sides of a run see the same
// file) to `path`, replacing it; false when it cannot be written whole.
inline bool MakeRandomFile(const std::string& path, size_t bytes, std::uint64_t seed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  std::mt19937_64 rng(seed);
  for (size_t done = 0; done < bytes;) {
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(&block[i], &v, 8);
    }
    const size_t n = std::min(block.size(), bytes - done);
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      return false;
    }
    done += n;
  }
  return ::close(fd) == 0;
}

// Every entry below `top` (links not followed): its kind, mode, modification time and bytes
// or link target. With `foldersAsBackedUp` every folder's mode reads 0555, as the backup
// leaves the folders of its copy.
inline std::map<std::string, std::string> TreeSnapshot(const std::string& top,
                                                       bool foldersAsBackedUp) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::end(it); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    mode_t mode = st.st_mode & 07777;
    std::ostringstream entry;
    if (S_ISDIR(st.st_mode)) {
      entry << "d";
      if (foldersAsBackedUp) mode = 0555;
    } else if (S_ISLNK(st.st_mode)) {
      entry << "l:" << std::filesystem::read_symlink(it->path()).string();
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      entry << "f:" << in.rdbuf();
    }
    entry << " mode " << std::oct << mode << std::dec << " mtime " << st.st_mtim.tv_sec << "."
          << st.st_mtim.tv_nsec;
    tree[std::filesystem::relative(it->path(), top).string()] = entry.str();
  }
  return tree;
}

}  // namespace tavro::bench
