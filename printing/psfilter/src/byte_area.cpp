#include "byte_area.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace tavro::psfilter {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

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

size_t Rounded(size_t size) {
  const size_t n = size == 0 ? 1 : size;
  return (n + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

ByteArea::ByteArea(size_t size) : size_(size), mapped_(Rounded(size)) {
  data_ = MapAligned(mapped_);
}

ByteArea::~ByteArea() {
  if (data_ != nullptr) munmap(data_, mapped_);
}

void ByteArea::resize(size_t size) {
  if (size <= size_) return;
  if (size > mapped_) {
    const size_t mapped = Rounded(size);
    char* grown = MapAligned(mapped);
    std::memcpy(grown, data_, size_);
    munmap(data_, mapped_);
    data_ = grown;
    mapped_ = mapped;
  }
  size_ = size;
}

}  // namespace tavro::psfilter
