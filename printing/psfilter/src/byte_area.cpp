#include "byte_area.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tavro::psfilter {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Below this an area is ordinary heap memory: a huge page would be mostly unused, its
// few small pages fault in cheaply, and mapping and unmapping two megabytes for it
// costs more than the whole job (the fuzz target's small buffers run thousands of jobs
// a second). The filter's own buffers are well above it.
constexpr size_t kHeapBelow = size_t{64} << 10;

// A mapping of `bytes` (a multiple of kHugePage) that starts on a huge-page
// boundary, so that the system can back it with whole huge pages.
char* MapAligned(size_t bytes) {
  void* raw =
      mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const size_t before = aligned - start;
  // The unused ends were never touched: giving them back costs no page.
  if (before > 0) munmap(raw, before);
  if (kHugePage - before > 0) munmap(reinterpret_cast<char*>(aligned) + bytes, kHugePage - before);
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the mapping is used as it is.
  (void)madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(aligned);
}

// The bytes held for an area of `size`: the size itself on the heap, else whole huge pages.
size_t Held(size_t size) {
  const size_t n = size == 0 ? 1 : size;
  if (n < kHeapBelow) return n;
  return (n + kHugePage - 1) & ~(kHugePage - 1);
}

char* Obtain(size_t held) {
  if (held >= kHeapBelow) return MapAligned(held);
  void* p = std::calloc(held, 1);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void Release(char* data, size_t held) {
  if (data == nullptr) return;
  if (held >= kHeapBelow)
    munmap(data, held);
  else
    std::free(data);
}

}  // namespace

ByteArea::ByteArea(size_t size) : size_(size), mapped_(Held(size)) { data_ = Obtain(mapped_); }

ByteArea::~ByteArea() { Release(data_, mapped_); }

void ByteArea::resize(size_t size) {
  if (size <= size_) return;
  if (size > mapped_) {
    const size_t held = Held(size);
    char* grown = Obtain(held);
    std::memcpy(grown, data_, size_);
    Release(data_, mapped_);
    data_ = grown;
    mapped_ = held;
  }
  size_ = size;
}

}  // namespace tavro::psfilter
