// The sliding buffer through which a job passes, and its exclusion ranges.
#pragma once

#include <limits.h>
#include <sys/uio.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tavro::psfilter {

// Bytes of an embedded document ("%%BeginDocument" .. "%%EndDocument"), in which
// no DSC comment counts. A begin of -1 means the range began before the buffer,
// an end of -1 that no end is known yet.
class ExclusionRange {
 public:
  ExclusionRange(long begin, long end) : begin(begin), end(end) {}
  virtual ~ExclusionRange() = default;
  long begin;
  long end;
  bool closed = false;
  bool discard = false;
};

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

// A fill stops when no more than this many bytes of room are left.
constexpr long kFillMinimumRoom = 1024;

// The sliding window through which the filter passes a job: it is filled, edited
// in place, written out up to a tail, and filled again, so a job never has to fit
// in memory.
class FilterIOBuffer {
 public:
  FilterIOBuffer(long capacity, FILE* outputCopy, FILE* inputCopy, bool outputToFileOnly,
                 FILE* standardOutput = stdout);
  virtual ~FilterIOBuffer();  // sends what batched output is still pending
  FilterIOBuffer(const FilterIOBuffer&) = delete;
  FilterIOBuffer& operator=(const FilterIOBuffer&) = delete;

  char* GetBufferPtr() { return storage_.data() + head_; }
  long GetBufferSize() const { return size_; }
  long GetCapacity() const { return capacity_; }

  bool FillBuffer(FILE* input);
  // Writes the first n bytes (at most the content) and drops them. Inline: the
  // filter calls it several times for every page.
  bool WriteBuffer(long n) {
    const long m = n < size_ ? n : size_;
    if (m <= 0) return true;
    Emit(GetBufferPtr(), static_cast<size_t>(m));
    Drop(m);
    return true;
  }
  void WriteButLeaveSome(long keep);
  void WriteInjectionData(const char* text, long length) {
    if (text == nullptr || length <= 0) return;
    const size_t n = static_cast<size_t>(length);
    // The caller's text need not outlive this call: batch a copy.
    if (batched_ && n <= kTextCopyCapacity) return EmitCopy(text, n);
    WriteLongText(text, n);
  }
  // One site's output in one go: the first `site` bytes, `before`, the bytes up to
  // `through`, then `after` - the same bytes as WriteBuffer and WriteInjectionData
  // in that order, with one piece of bookkeeping for the lot. The filter calls it
  // for every page.
  void WriteAround(long site, const std::string& before, long through, const std::string& after) {
    const size_t texts = before.size() + after.size();
    if (batched_ && site >= 0 && through >= site && through <= size_ &&
        static_cast<size_t>(through) < kCopyBelow && texts < kCopyBelow) {
      char* out = StageCopy(static_cast<size_t>(through) + texts);
      const char* p = GetBufferPtr();
      CopySmall(out, p, static_cast<size_t>(site));
      out += site;
      CopySmall(out, before.data(), before.size());
      out += before.size();
      CopySmall(out, p + site, static_cast<size_t>(through - site));
      out += through - site;
      CopySmall(out, after.data(), after.size());
      Drop(through);
      return;
    }
    WriteBuffer(site);
    WriteInjectionData(before.data(), static_cast<long>(before.size()));
    WriteBuffer(through - site);
    WriteInjectionData(after.data(), static_cast<long>(after.size()));
  }
  // WriteAround for `count` sites in turn, given as positions in the buffer as it is
  // now: sites[k] <= ends[k] <= sites[k + 1]. The job's bytes are copied with the
  // texts, so each stretch from one end to the next site's end, texts included,
  // must be short (below kCopyBelow). Returns false, writing nothing, when output is
  // not batched or the lot does not fit the copies; the caller then writes the
  // sites one at a time.
  bool WriteAroundEach(const long* sites, const long* ends, size_t count, const std::string& before,
                       const std::string& after) {
    if (!batched_ || count == 0 || ends[count - 1] > size_) return false;
    const size_t texts = before.size() + after.size();
    const size_t total = static_cast<size_t>(ends[count - 1]) + count * texts;
    if (total > kTextCopyCapacity) return false;
    char* out = StageCopy(total);
    const char* p = GetBufferPtr();
    long w = 0;
    for (size_t k = 0; k < count; ++k) {
      CopySmall(out, p + w, static_cast<size_t>(sites[k] - w));
      out += sites[k] - w;
      CopySmall(out, before.data(), before.size());
      out += before.size();
      CopySmall(out, p + sites[k], static_cast<size_t>(ends[k] - sites[k]));
      out += ends[k] - sites[k];
      CopySmall(out, after.data(), after.size());
      out += after.size();
      w = ends[k];
    }
    Drop(w);
    return true;
  }
  static constexpr size_t kCopyBelow = 2048;
  void DeleteRange(long start, long end);
  void ExpandRange(long position, long length, const char* text);
  // Index just after the first carriage return or line feed at or after `from`, or
  // -1. Inline: most lines behind a comment are short, and a plain loop finds their
  // end sooner than a call.
  long FindNextLineStart(long from) const {
    if (from < 0) from = 0;
    if (from >= size_) return -1;
    const char* p = storage_.data() + head_;
#ifdef __SSE2__
    // A DSC line is short: its end is mostly within the next 16 bytes.
    if (size_ - from >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
      const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
      if (ends != 0) return from + __builtin_ctz(static_cast<unsigned>(ends)) + 1;
      from += 16;
    }
#endif
    const long near = size_ - from < 64 ? size_ : from + 64;
    for (long i = from; i < near; ++i)
      if (p[i] == '\n' || p[i] == '\r') return i + 1;
    return near == size_ ? -1 : FindLineStartFar(near);
  }

  // For positions found in an earlier look at the content: Consumed() counts every
  // byte written from the buffer so far, EditCount() every fill, deletion and
  // insertion. While EditCount() stays the same, a byte found at index i then is
  // at index i - (Consumed() now - Consumed() then).
  long Consumed() const { return consumed_; }
  unsigned long EditCount() const { return editCount_; }

  // Batched output: written bytes are collected (the buffer's own bytes by
  // reference, injected texts as copies) and go out with one writev per cycle
  // instead of one stdio write, and copy, per piece. The filter switches it on;
  // by default every write reaches the streams at once.
  void SetBatchedOutput(bool batched);
  void FlushOutput();

  // True when `bytes` held back for the next cycle leave the next fill room to read
  // (a fill reads only into more than kFillMinimumRoom bytes): holding more would
  // stall the job on the same bytes for ever.
  bool CanHold(long bytes) const { return capacity_ - bytes > kFillMinimumRoom; }
  void SetMinimumReserve(long n) { minimumReserve_ = n; }
  long GetMinimumReserve() const { return minimumReserve_; }
  void AddExclusionBegin(long index);
  void AddExclusionEnd(long index);
  bool HaveExclusions() const { return !exclusions_.empty(); }
  bool IsInExclusionZone(long index) const { return !exclusions_.empty() && InSomeRange(index); }
  const std::vector<std::unique_ptr<ExclusionRange>>& Exclusions() const { return exclusions_; }

 private:
  // writev takes at most IOV_MAX pieces; a 128 KiB cycle of an ordinary job needs
  // a few hundred.
  static constexpr size_t kMaxPendingPieces = IOV_MAX < 1024 ? IOV_MAX : 1024;
  // Short pieces (the inserted texts, the bytes between two close sites) are
  // copied together: the kernel then handles a few long pieces instead of
  // thousands of short ones, which costs it more than the copy. Long runs of the
  // job's own bytes go out from the buffer itself.
  static constexpr size_t kTextCopyCapacity = 256 * 1024;

  void Emit(const char* data, size_t length) {
    if (length == 0) return;
    if (batched_ && length < kCopyBelow) return EmitCopy(data, length);
    EmitPiece(data, length);
  }
  void EmitCopy(const char* data, size_t length) { CopySmall(StageCopy(length), data, length); }
  // Room for `length` (at most kTextCopyCapacity) bytes at the end of the pending
  // output, to be filled by the caller before the next flush.
  char* StageCopy(size_t length) {
    // The flush comes first when the copies are full, as it empties them.
    if (pending_.size() == kMaxPendingPieces || copiesUsed_ + length > kTextCopyCapacity)
      FlushOutput();
    char* copy = copies_.get() + copiesUsed_;
    copiesUsed_ += length;
    if (!pending_.empty()) {
      iovec& last = pending_.back();
      if (static_cast<char*>(last.iov_base) + last.iov_len == copy) {
        last.iov_len += length;
        return copy;
      }
    }
    pending_.push_back(iovec{copy, length});
    return copy;
  }
  // Drops the first m (0 < m <= size_) bytes, which have been written.
  void Drop(long m) {
    head_ += m;
    consumed_ += m;
    size_ -= m;
    if (size_ == 0) head_ = 0;
    if (!exclusions_.empty()) ShiftExclusions(m);
  }
  void EmitPiece(const char* data, size_t length);
  void EmitNow(const char* data, size_t length);
  void WriteLongText(const char* text, size_t length);
  void ShiftExclusions(long m);
  long FindLineStartFar(long from) const;
  bool InSomeRange(long index) const;
  void SendPieces(FILE* stream);
  void Compact();
  void AlignForFill();
  static constexpr long kFillAlignment = 64;

  long size_ = 0;
  long capacity_;
  // The content starts at head_ so that writing a prefix needs no block move; the
  // content is moved to the storage start only before a fill.
  std::vector<char> storage_;
  long head_ = 0;
  FILE* outputCopy_;
  FILE* inputCopy_;
  long minimumReserve_ = 0;
  long consumed_ = 0;
  unsigned long editCount_ = 0;
  bool outputToFileOnly_;
  FILE* standardOutput_;
  std::vector<std::unique_ptr<ExclusionRange>> exclusions_;

  bool batched_ = false;
  // Pending pieces point into storage_ before head_ (kept intact until the next
  // fill or expansion, which flush first) or into copies_, which is emptied only by
  // the flush.
  std::vector<iovec> pending_;
  std::vector<iovec> sendScratch_;
  std::unique_ptr<char[]> copies_;
  size_t copiesUsed_ = 0;
};

}  // namespace tavro::psfilter
