#include "filter_io_buffer.h"

#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>

#include "byte_copy.h"

namespace tavro::psfilter {

FilterIOBuffer::FilterIOBuffer(long capacity, FILE* outputCopy, FILE* inputCopy,
                               bool outputToFileOnly, FILE* standardOutput)
    : capacity_(capacity > 0 ? capacity : 1),
      storage_(static_cast<size_t>(capacity_ + kFillAlignment)),
      outputCopy_(outputCopy),
      inputCopy_(inputCopy),
      outputToFileOnly_(outputToFileOnly),
      standardOutput_(standardOutput),
      copyCapacity_(CopyCapacityFor(capacity_)) {}

size_t FilterIOBuffer::CopyCapacityFor(long capacity) {
  const size_t twice = 2 * static_cast<size_t>(capacity);
  return std::clamp(twice, 2 * kCopyBelow, kTextCopyCapacity);
}

FilterIOBuffer::~FilterIOBuffer() { FlushOutput(); }

// Most lines behind a comment are short: found here, inline in the page loops,
// their ends cost less than a call.
inline __attribute__((always_inline)) long FilterIOBuffer::LineStartAfter(long from) const {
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

// --- the job's bytes out: single writes, batches of sites, texts ---

bool FilterIOBuffer::WriteBuffer(long n) {
  const long m = n < size_ ? n : size_;
  if (m <= 0) return true;
  Emit(GetBufferPtr(), static_cast<size_t>(m));
  DropWritten(m);
  return true;
}

void FilterIOBuffer::WriteInjectionData(const char* text, long length) {
  if (text == nullptr || length <= 0) return;
  const size_t n = static_cast<size_t>(length);
  // The caller's text need not outlive this call: batch a copy.
  if (batched_ && n <= copyCapacity_) return EmitCopy(text, n);
  WriteLongText(text, n);
}

void FilterIOBuffer::WriteAround(long site, const std::string& before, long through,
                                 const std::string& after) {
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
    DropWritten(through);
    return;
  }
  WriteBuffer(site);
  WriteInjectionData(before.data(), static_cast<long>(before.size()));
  WriteBuffer(through - site);
  WriteInjectionData(after.data(), static_cast<long>(after.size()));
}

size_t FilterIOBuffer::WriteAroundSites(const long* sites, size_t count, long consumedThen,
                                        long patternLength, bool throughLineEnd,
                                        const std::string& before, const std::string& after) {
  if (!batched_ || count == 0 || patternLength < 0) return 0;
  const long texts = static_cast<long>(before.size() + after.size());
  // Each taken site's bytes are copied straight to the end of the copy area, in one
  // pass over the sites; what fits there goes in this batch.
  if (copyCapacity_ - copiesUsed_ < kCopyBelow || pending_.size() == kMaxPendingPieces)
    FlushOutput();
  char* const start = copies_->data() + copiesUsed_;
  const long room = static_cast<long>(copyCapacity_ - copiesUsed_);
  char* out = start;
  const char* p = GetBufferPtr();
  size_t used = 0;  // sites looked at, taken or skipped
  long written = 0;
  const long shift = consumed_ - consumedThen;
  for (; used < count; ++used) {
    const long site = sites[used] - shift;
    if (site < written) continue;  // written with an earlier site's line
    long end = site + patternLength;
    if (end > size_) break;
    if (throughLineEnd) {
      end = LineStartAfter(end);
      if (end < 0) break;  // the line may not have fully arrived
    }
    const long need = end - written + texts;
    if (need >= static_cast<long>(kCopyBelow) || (out - start) + need > room) break;
    CopySmall(out, p + written, static_cast<size_t>(site - written));
    out += site - written;
    CopySmall(out, before.data(), before.size());
    out += before.size();
    CopySmall(out, p + site, static_cast<size_t>(end - site));
    out += end - site;
    CopySmall(out, after.data(), after.size());
    out += after.size();
    written = end;
  }
  if (written == 0) return 0;
  // The bytes are in place already: the copy area grows over them.
  [[maybe_unused]] const char* staged = StageCopy(static_cast<size_t>(out - start));
  assert(staged == start);
  DropWritten(written);
  return used;
}

bool FilterIOBuffer::HoldTail(long bytes) {
  if (capacity_ - bytes <= kFillMinimumRoom) return false;
  if (bytes > minimumReserve_) minimumReserve_ = bytes;
  return true;
}

long FilterIOBuffer::FindNextLineStart(long from) const { return LineStartAfter(from); }

void FilterIOBuffer::Emit(const char* data, size_t length) {
  if (length == 0) return;
  if (batched_ && length < kCopyBelow) return EmitCopy(data, length);
  EmitPiece(data, length);
}

void FilterIOBuffer::EmitCopy(const char* data, size_t length) {
  CopySmall(StageCopy(length), data, length);
}

// Room for `length` (at most copyCapacity_) bytes at the end of the pending
// output, to be filled by the caller before the next flush.
char* FilterIOBuffer::StageCopy(size_t length) {
  // The flush comes first when the copies are full, as it empties them.
  if (pending_.size() == kMaxPendingPieces || copiesUsed_ + length > copyCapacity_) FlushOutput();
  char* copy = copies_->data() + copiesUsed_;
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
void FilterIOBuffer::DropWritten(long m) {
  head_ += m;
  consumed_ += m;
  size_ -= m;
  if (size_ == 0) head_ = 0;
  if (!exclusions_.empty()) ShiftExclusions(m);
}

void FilterIOBuffer::SetBatchedOutput(bool batched) {
  FlushOutput();
  batched_ = batched;
  if (batched_) {
    pending_.reserve(kMaxPendingPieces);
    sendScratch_.reserve(kMaxPendingPieces);
    if (!copies_) copies_ = std::make_unique<ByteArea>(copyCapacity_);
  }
}

void FilterIOBuffer::SendPieces(FILE* stream) {
  const int fd = fileno(stream);
  if (fd < 0) {  // a memory stream: no descriptor to write to
    for (const iovec& v : pending_) std::fwrite(v.iov_base, 1, v.iov_len, stream);
    return;
  }
  // Whatever the stream still buffers goes first, so that the order stays.
  std::fflush(stream);
  // A partial write advances the pieces: a copy, as the next stream needs them whole.
  std::vector<iovec>& rest = sendScratch_;
  rest.assign(pending_.begin(), pending_.end());
  size_t first = 0;
  while (first < rest.size()) {
    const int count = static_cast<int>(std::min<size_t>(rest.size() - first, kMaxPendingPieces));
    ssize_t n = writev(fd, rest.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write errors of the output are not the filter's to handle
    size_t done = static_cast<size_t>(n);
    while (first < rest.size() && done >= rest[first].iov_len) done -= rest[first++].iov_len;
    if (done > 0) {
      rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + done;
      rest[first].iov_len -= done;
    }
  }
}

void FilterIOBuffer::FlushOutput() {
  if (pending_.empty()) return;
  if (!outputToFileOnly_ && standardOutput_ != nullptr) SendPieces(standardOutput_);
  if (outputCopy_ != nullptr) SendPieces(outputCopy_);
  pending_.clear();
  copiesUsed_ = 0;
}

void FilterIOBuffer::Compact() {
  if (head_ == 0) return;
  if (size_ > 0) std::memmove(storage_.data(), storage_.data() + head_, static_cast<size_t>(size_));
  head_ = 0;
}

void FilterIOBuffer::AlignForFill() {
  // The kernel copies a read fastest into a destination on a cache-line boundary
  // (as cat's page-aligned buffer is): the content is placed so that its end is one.
  // An expansion can have left more than a buffer's worth: that moves too.
  const size_t need = static_cast<size_t>(std::max(capacity_, size_)) + kFillAlignment;
  if (storage_.size() < need) storage_.resize(need);
  const uintptr_t end =
      reinterpret_cast<uintptr_t>(storage_.data()) + static_cast<uintptr_t>(size_);
  const long head = static_cast<long>((kFillAlignment - end % kFillAlignment) % kFillAlignment);
  if (head == head_) return;
  if (size_ > 0)
    std::memmove(storage_.data() + head, storage_.data() + head_, static_cast<size_t>(size_));
  head_ = head;
}

bool FilterIOBuffer::FillBuffer(FILE* input) {
  if (input == nullptr || std::feof(input)) return false;
  FlushOutput();  // the fill reuses the storage that pending pieces point into
  AlignForFill();
  ++editCount_;
  bool lastReadGotBytes = true;
  bool readAny = false;
  for (;;) {
    long room = capacity_ - size_;
    if (room <= kFillMinimumRoom) break;
    char* to = storage_.data() + head_ + size_;
    size_t n = std::fread(to, 1, static_cast<size_t>(room), input);
    readAny = true;
    if (n > 0) {
      if (inputCopy_ != nullptr) std::fwrite(to, 1, n, inputCopy_);
      size_ += static_cast<long>(n);
    }
    lastReadGotBytes = n > 0;
    if (n == 0 || std::feof(input) || std::ferror(input)) break;
  }
  // A buffer that had no room this time has not seen the end of the input: the
  // job goes on with the next cycle instead of ending here.
  (void)readAny;
  return !std::feof(input) && !std::ferror(input) && lastReadGotBytes && size_ > 0;
}

void FilterIOBuffer::EmitPiece(const char* data, size_t length) {
  if (!batched_) return EmitNow(data, length);
  if (!pending_.empty()) {
    // Consecutive writes of the buffer's bytes are one piece.
    iovec& last = pending_.back();
    if (static_cast<const char*>(last.iov_base) + last.iov_len == data) {
      last.iov_len += length;
      return;
    }
  }
  if (pending_.size() == kMaxPendingPieces) FlushOutput();
  pending_.push_back(iovec{const_cast<char*>(data), length});
}

void FilterIOBuffer::EmitNow(const char* data, size_t length) {
  if (!outputToFileOnly_ && standardOutput_ != nullptr)
    std::fwrite(data, 1, length, standardOutput_);
  if (outputCopy_ != nullptr) std::fwrite(data, 1, length, outputCopy_);
}

void FilterIOBuffer::ShiftExclusions(long m) {
  // One pass that keeps the order: ranges whose end was written go, and a range not
  // closed whose begin was written joins the one before it among those not closed
  // when that one began before the buffer too (an end would take the later of the
  // two, and they are alike).
  size_t kept = 0;
  ExclusionRange* lastOpen = nullptr;
  open_.clear();
  for (size_t i = 0; i < exclusions_.size(); ++i) {
    ExclusionRange& r = *exclusions_[i];
    r.begin = (r.begin == -1 || r.begin - m < 0) ? -1 : r.begin - m;
    if (r.end != -1) {
      if (r.end - m < 0) {
        r.discard = true;
        continue;
      }
      r.end -= m;
    }
    if (!r.closed) {
      if (r.begin == -1 && lastOpen != nullptr && lastOpen->begin == -1) {
        lastOpen->depth += r.depth;
        r.discard = true;
        continue;
      }
      lastOpen = &r;
      open_.push_back(&r);
    }
    if (kept != i) exclusions_[kept] = std::move(exclusions_[i]);
    ++kept;
  }
  exclusions_.resize(kept);
}

void FilterIOBuffer::WriteButLeaveSome(long keep) {
  if (size_ <= keep) return;
  long hold = keep > minimumReserve_ ? keep : minimumReserve_;
  long n = size_ - hold;
  if (n > 0) WriteBuffer(n);
  minimumReserve_ = 0;
}

void FilterIOBuffer::WriteLongText(const char* text, size_t length) {
  FlushOutput();
  EmitNow(text, length);
}

void FilterIOBuffer::DeleteRange(long start, long end) {
  assert(start >= 0 && "startPosition >= 0");
  assert(end >= 0 && "endPosition >= 0");
  assert(end > start && "endPosition > startPosition");
  assert(size_ - end >= 0 && "lenToMove >= 0");
  if (start < 0 || end <= start || end > size_) return;
  char* p = GetBufferPtr();
  std::memmove(p + start, p + end, static_cast<size_t>(size_ - end));
  ++editCount_;
  const long removed = end - start;
  size_ -= removed;
  // Ranges behind the removed bytes move with them.
  for (auto& r : exclusions_) {
    if (r->begin >= end)
      r->begin -= removed;
    else if (r->begin > start)
      r->begin = start;
    if (r->end >= end)
      r->end -= removed;
    else if (r->end > start)
      r->end = start;
  }
}

void FilterIOBuffer::ExpandRange(long position, long length, const char* text) {
  assert(position >= 0 && "startPos >= 0");
  assert(length >= 0 && "expandLen >= 0");
  if (position < 0 || length <= 0 || position > size_) return;
  FlushOutput();  // the storage may move or be rearranged
  Compact();
  size_t need = static_cast<size_t>(size_ + length);
  if (need < static_cast<size_t>(capacity_)) need = static_cast<size_t>(capacity_);
  if (storage_.size() < need) storage_.resize(need);
  char* p = storage_.data();
  std::memmove(p + position + length, p + position, static_cast<size_t>(size_ - position));
  std::memcpy(p + position, text, static_cast<size_t>(length));
  size_ += length;
  ++editCount_;
  for (auto& r : exclusions_) {
    if (r->begin >= position) r->begin += length;
    if (r->end >= position) r->end += length;
  }
}

long FilterIOBuffer::FindLineStartFar(long from) const {
  const char* p = storage_.data() + head_ + from;
  const size_t n = static_cast<size_t>(size_ - from);
  // The first line feed, then a carriage return only in the bytes before it.
  const void* lf = std::memchr(p, '\n', n);
  const size_t upTo = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : n;
  const void* cr = std::memchr(p, '\r', upTo);
  const void* end = cr ? cr : lf;
  if (end == nullptr) return -1;
  return from + (static_cast<const char*>(end) - p) + 1;
}

void FilterIOBuffer::AddExclusionBegin(long index) {
  exclusions_.push_back(std::make_unique<ExclusionRange>(index, -1));
  open_.push_back(exclusions_.back().get());
}

void FilterIOBuffer::AddExclusionEnd(long index) {
  for (size_t i = open_.size(); i > 0; --i) {
    ExclusionRange& r = *open_[i - 1];
    if (r.begin >= index) continue;
    if (r.depth > 1) {
      // One of the alike ranges ends here; the others stay open.
      --r.depth;
      auto ended = std::make_unique<ExclusionRange>(-1, index);
      ended->closed = true;
      exclusions_.push_back(std::move(ended));
      return;
    }
    r.end = index;
    r.closed = true;
    open_.erase(open_.begin() + static_cast<long>(i - 1));
    return;
  }
}

bool FilterIOBuffer::InSomeRange(long index) const {
  // A range not closed reaches to the end of the job: the first of them, most often
  // the one that begins first, settles most questions at once.
  if (!open_.empty() && (open_.front()->begin == -1 || index >= open_.front()->begin)) return true;
  for (const auto& r : exclusions_)
    if ((r->begin == -1 || index >= r->begin) && (r->end == -1 || index <= r->end)) return true;
  return false;
}

}  // namespace tavro::psfilter
