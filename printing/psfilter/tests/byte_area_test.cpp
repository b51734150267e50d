// The memory of the sliding buffer keeps its bytes when it grows past what it holds
// (heap memory or a huge-page mapping), whatever the system does with the advice.
#include <gtest/gtest.h>

#include <string>

#include "byte_area.h"

namespace {

using tavro::psfilter::ByteArea;

constexpr size_t kHuge = size_t{2} << 20;

TEST(ByteArea, GrowingKeepsTheBytesHeld) {
  struct Case {
    size_t first;
    size_t grown;
  };
  const Case cases[] = {
      {0, 1},                     // from nothing
      {2048 + 64, 4096},          // a small buffer setting: heap memory
      {60000, 65536},             // from the heap to a mapping
      {131136, 131136 + 58},      // an expansion within the mapping
      {kHuge - 1, kHuge},         // to the end of the first huge page
      {kHuge, kHuge + 1},         // one byte into a second
      {131136, 3 * kHuge + 123},  // several huge pages at once
  };
  for (const Case& c : cases) {
    ByteArea area(c.first);
    ASSERT_EQ(area.size(), c.first);
    for (size_t i = 0; i < c.first; ++i) area.data()[i] = static_cast<char>(i * 7 + 1);
    area.resize(c.grown);
    ASSERT_EQ(area.size(), c.grown);
    size_t wrong = 0;
    for (size_t i = 0; i < c.first; ++i) wrong += area.data()[i] != static_cast<char>(i * 7 + 1);
    EXPECT_EQ(wrong, 0u) << c.first << " to " << c.grown;
    // The new bytes can be written to the last one.
    area.data()[c.grown - 1] = 'x';
    area.resize(c.first);  // never shrinks
    EXPECT_EQ(area.size(), c.grown);
    EXPECT_EQ(area.data()[c.grown - 1], 'x');
  }
}

TEST(ByteArea, StartsZeroed) {
  for (size_t size : {size_t{4096}, kHuge + 5}) {
    ByteArea area(size);
    size_t nonZero = 0;
    for (size_t i = 0; i < area.size(); ++i) nonZero += area.data()[i] != 0;
    EXPECT_EQ(nonZero, 0u) << size;
  }
}

}  // namespace
