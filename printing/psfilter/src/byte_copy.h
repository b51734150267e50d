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
__attribute__((always_inline)) inline void CopySmall(char* to, const char* from, size_t n) {
  auto move = [&](size_t at, auto block) {
    std::memcpy(&block, from + at, sizeof block);
    std::memcpy(to + at, &block, sizeof block);
  };
  struct Block16 {
    char bytes[16];
  };
  // Wider blocks are one move where the function is built for wider vectors, and
  // two or four 16-byte moves otherwise.
  struct Block32 {
    char bytes[32];
  };
  struct Block64 {
    char bytes[64];
  };
  if (n >= 16) {
    if (n > 128) return (void)std::memcpy(to, from, n);
    if (n > 64) {
      // A short page's body: two moves, the second ending at n.
      move(0, Block64{});
      move(n - 64, Block64{});
      return;
    }
    if (n > 32) {
      move(0, Block32{});
      move(n - 32, Block32{});
      return;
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
