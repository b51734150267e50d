// The memory of a parsed document: large blocks (mapped with huge pages where the
// system offers them) from which the tree is carved, released in one step.
#include "qrnxmlarena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace tavro::qrncore {

namespace {

// Regions from this size on are mapped directly rather than taken from malloc.
const std::size_t kMapFrom = std::size_t{1} << 20;
const std::size_t kHugePage = std::size_t{2} << 20;
const std::size_t kFirstBlock = std::size_t{16} << 10;
const std::size_t kLargestBlock = std::size_t{64} << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Mapped memory that a released document gave back is kept for the next one,
// up to a bound, as malloc keeps its heap: memory that is already in place
// costs nothing to touch again, while every fresh page costs a fault (and on
// some virtual machines the host's work to back it). Regions are whole huge
// pages, neighbours are merged, and what does not fit goes back to the system.
// Any thread may read documents, so the list has a lock.
class SpareMemory {
 public:
  // A spare run of exactly bytes (a multiple of kHugePage); null when none.
  char* Take(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i)
      if (runs_[i].length >= bytes && (best == count_ || runs_[i].length < runs_[best].length))
        best = i;
    if (best == count_) return nullptr;
    char* base = runs_[best].base;
    total_ -= bytes;
    if (runs_[best].length > bytes) {
      runs_[best].base += bytes;
      runs_[best].length -= bytes;
    } else {
      runs_[best] = runs_[--count_];
    }
    return base;
  }

  // Keeps the run [base, base + length) for later, or unmaps it.
  void Give(char* base, std::size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (total_ + length <= kLimit) {
      for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < count_; ++i) {
          if (runs_[i].base + runs_[i].length == base || base + length == runs_[i].base) {
            base = std::min(base, runs_[i].base);
            length += runs_[i].length;
            total_ -= runs_[i].length;
            runs_[i] = runs_[--count_];
            merged = true;
            break;
          }
        }
      }
      if (count_ < kRuns) {
        runs_[count_++] = Run{base, length};
        total_ += length;
        return;
      }
    }
    lock.unlock();
    ::munmap(base, length);
  }

 private:
  static const std::size_t kLimit = std::size_t{512} << 20;
  static const std::size_t kRuns = 16;
  struct Run {
    char* base;
    std::size_t length;
  };
  std::mutex mutex_;
  Run runs_[kRuns] = {};
  std::size_t count_ = 0;
  std::size_t total_ = 0;
};

SpareMemory& spares() {
  // Never destroyed: documents may be released while the process exits.
  static SpareMemory* s = new SpareMemory;
  return *s;
}

}  // namespace

bool MemoryRegion::Acquire(std::size_t bytes) {
  Release();
  if (bytes < kMapFrom) {
    base = std::malloc(bytes);
    length = bytes;
    mapped = false;
    fresh = false;
    return base != nullptr;
  }
  const std::size_t want = roundUp(bytes, kHugePage);
  if (want < bytes || want + kHugePage < want) return false;
  char* spare = spares().Take(want);
  if (spare) {
    base = spare;
    length = want;
    mapped = true;
    fresh = false;
    return true;
  }
  // Map a huge page more than asked, then cut the mapping down to a run that
  // starts on a huge-page boundary: only aligned runs can use huge pages.
  void* raw =
      ::mmap(nullptr, want + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + want;
  const std::uintptr_t rawEnd = start + want + kHugePage;
  if (rawEnd > tail) ::munmap(reinterpret_cast<void*>(tail), rawEnd - tail);
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the region works the same, just slower to touch.
  ::madvise(reinterpret_cast<void*>(aligned), want, MADV_HUGEPAGE);
#endif
  base = reinterpret_cast<void*>(aligned);
  length = want;
  mapped = true;
  fresh = true;
  return true;
}

void MemoryRegion::Release() {
  if (!base) return;
  if (mapped)
    spares().Give(static_cast<char*>(base), length);
  else
    std::free(base);
  base = nullptr;
  length = 0;
  mapped = false;
}

void MemoryRegion::ReleaseTail(std::size_t used) {
  if (!base || !mapped) return;
  const std::size_t keep = roundUp(std::max<std::size_t>(used, 1), kHugePage);
  if (keep >= length) return;
  spares().Give(static_cast<char*>(base) + keep, length - keep);
  length = keep;
}

XmlArena* XmlArena::Create(std::size_t sizeHint) {
  void* p = std::malloc(sizeof(XmlArena));
  if (!p) return nullptr;
  XmlArena* a = new (p) XmlArena();
  a->nextBlock_ = std::clamp(sizeHint, kFirstBlock, kLargestBlock);
  return a;
}

void XmlArena::Destroy(XmlArena* a) {
  if (!a) return;
  for (Block* b = a->blocks_; b;) {
    Block* next = b->next;
    MemoryRegion region = b->region;
    region.Release();  // the block's own header goes with it
    b = next;
  }
  a->text_.Release();
  a->~XmlArena();
  std::free(a);
}

bool XmlArena::NewBlock(std::size_t atLeast) {
  std::size_t size = std::max(nextBlock_, atLeast + sizeof(Block) + 8);
  if (size < atLeast) return false;
  MemoryRegion region;
  if (!region.Acquire(size)) return false;
  Block* b = static_cast<Block*>(region.base);
  b->next = blocks_;
  b->region = region;
  blocks_ = b;
  cur_ = reinterpret_cast<char*>(b + 1);
  end_ = static_cast<char*>(region.base) + region.length;
  last_ = nullptr;
  nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
  return true;
}

void* XmlArena::Allocate(std::size_t bytes) {
  // Every size asked for is a multiple of 4, so cur_ stays one: the padding is 0 or 4.
  std::size_t pad = (8u - (reinterpret_cast<std::uintptr_t>(cur_) & 7u)) & 7u;
  if (!cur_ || bytes > static_cast<std::size_t>(end_ - cur_) ||
      pad > static_cast<std::size_t>(end_ - cur_) - bytes) {
    if (!NewBlock(bytes)) return nullptr;
    pad = (8u - (reinterpret_cast<std::uintptr_t>(cur_) & 7u)) & 7u;
  }
  char* p = cur_ + pad;
  cur_ = p + bytes;
  last_ = p;
  return p;
}

wchar_t* XmlArena::AllocateText(std::size_t n) {
  if (n >= (~std::size_t{0}) / sizeof(wchar_t) - 1) return nullptr;
  const std::size_t bytes = (n + 1) * sizeof(wchar_t);
  if (!cur_ || bytes > static_cast<std::size_t>(end_ - cur_)) {
    if (!NewBlock(bytes)) return nullptr;
  }
  // Blocks and every allocation keep cur_ at a multiple of 4.
  char* p = cur_;
  cur_ = p + bytes;
  last_ = p;
  return reinterpret_cast<wchar_t*>(p);
}

void XmlArena::GiveBack(void* end) {
  char* e = static_cast<char*>(end);
  if (last_ && e >= last_ && e <= cur_) cur_ = e;
}

wchar_t* XmlArena::TextBuffer(std::size_t chars) {
  if (chars >= (~std::size_t{0}) / sizeof(wchar_t)) return nullptr;
  if (!text_.Acquire(chars * sizeof(wchar_t))) return nullptr;
  return static_cast<wchar_t*>(text_.base);
}

void XmlArena::TrimText(const wchar_t* usedEnd) {
  if (!text_.base) return;
  const char* b = static_cast<const char*>(text_.base);
  const char* e = reinterpret_cast<const char*>(usedEnd);
  if (e < b || e > b + text_.length) return;
  text_.ReleaseTail(static_cast<std::size_t>(e - b));
}

void XmlArena::DropText(const wchar_t* from, const wchar_t* to) {
  if (!text_.base || !text_.mapped || !text_.fresh) return;
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(text_.base);
  std::uintptr_t f = reinterpret_cast<std::uintptr_t>(from);
  std::uintptr_t t = reinterpret_cast<std::uintptr_t>(to);
  if (f < b) f = b;
  if (t > b + text_.length) t = b + text_.length;
  f = roundUp(f, kHugePage);
  t = t / kHugePage * kHugePage;
  if (t <= f) return;
  ::madvise(reinterpret_cast<void*>(f), t - f, MADV_DONTNEED);
}

bool XmlArena::Owns(const void* p) const {
  const char* c = static_cast<const char*>(p);
  auto inside = [c](const MemoryRegion& r) {
    const char* b = static_cast<const char*>(r.base);
    return b && c >= b && c < b + r.length;
  };
  if (inside(text_)) return true;
  for (const Block* b = blocks_; b; b = b->next)
    if (inside(b->region)) return true;
  return false;
}

}  // namespace tavro::qrncore
