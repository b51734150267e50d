// Input files of the benchmarks that time programs over a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

}  // namespace tavro::bench
