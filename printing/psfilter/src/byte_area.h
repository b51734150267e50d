// Memory for the filter's large buffers, in huge pages where the system gives them.
#pragma once

#include <cstddef>

namespace tavro::psfilter {

// A growable run of bytes in memory of its own, which the system is asked to back
// with huge pages. A job touches a few hundred kilobytes of fresh memory for its
// sliding buffer and its batched copies: in small pages that is a hundred page
// faults, each of which can cost as much as copying tens of kilobytes on a
// virtual machine; in a huge page it is one. Where the system gives no huge pages
// the memory behaves as any other. Small areas (a small buffer setting) are plain
// heap memory.
class ByteArea {
 public:
  // Room for `size` bytes, all zero. Throws std::bad_alloc when no memory is left.
  explicit ByteArea(size_t size);
  ~ByteArea();
  ByteArea(const ByteArea&) = delete;
  ByteArea& operator=(const ByteArea&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  // Grows to `size` bytes (never shrinks), keeping the bytes held; the new bytes
  // are zero unless earlier contents of the same memory are still there. The data
  // may move. Throws std::bad_alloc when no memory is left.
  void resize(size_t size);

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes held at data_: heap memory or a mapping
};

}  // namespace tavro::psfilter
