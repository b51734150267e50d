// The copy of a page's short pieces into the buffer's batched output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavro::psfilter {

// Copies n bytes between buffers that do not overlap. The pieces of a page are a
// few dozen bytes: copied with a few moves that may overlap each other, they cost
// less than a call, and less than the string instruction the compiler may put in
// for a plain memcpy of a size it does not know.
inline void CopySmall(char* to, const char* from, size_t n) {
  auto move = [&](size_t at, auto block) {
    std::memcpy(&block, from + at, sizeof block);
    std::memcpy(to + at, &block, sizeof block);
  };
  struct Block16 {
    char bytes[16];
  };
  if (n >= 16) {
    if (n > 128) return (void)std::memcpy(to, from, n);
    if (n > 64) {
      // A short page's body: eight moves, the last four ending at n.
      for (size_t at = 0; at < 64; at += 16) move(at, Block16{});
      for (size_t at = n - 64; at < n; at += 16) move(at, Block16{});
      return;
    }
    if (n > 32) {
      move(0, Block16{});
      move(16, Block16{});
      move(n - 32, Block16{});
    }
    move(0, Block16{});
    move(n - 16, Block16{});
  } else if (n >= 8) {
    move(0, uint64_t{});
    move(n - 8, uint64_t{});
  } else if (n >= 4) {
    move(0, uint32_t{});
    move(n - 4, uint32_t{});
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace tavro::psfilter
