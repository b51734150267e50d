// The sliding buffer through which a job passes, and its exclusion ranges.
#pragma once

#include <limits.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "byte_area.h"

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
  // Ranges not closed that began before the buffer are alike in every way: one
  // stands for all of them, `depth` counting them, so that a job of begins that are
  // never ended holds one range, not one per begin it ever had.
  long depth = 1;
};

// A fill stops when no more than this many bytes of room are left.
constexpr long kFillMinimumRoom = 1024;

// The sliding window through which the filter passes a job: it is filled, edited
// in place, written out up to a tail, and filled again, so a job never has to fit
// in memory.
//
// The engine works on it in four ways only: it finds (the content to search, where
// a line ends, positions that stay comparable across writes), keeps (writes the
// job's bytes on, holds a tail back for the next cycle), inserts (texts between the
// job's bytes, or into the content) and drops (removes bytes). How the bytes are
// moved, batched and copied on their way out stays behind these members.
class FilterIOBuffer {
 public:
  FilterIOBuffer(long capacity, FILE* outputCopy, FILE* inputCopy, bool outputToFileOnly,
                 FILE* standardOutput = stdout);
  virtual ~FilterIOBuffer();  // sends what batched output is still pending
  FilterIOBuffer(const FilterIOBuffer&) = delete;
  FilterIOBuffer& operator=(const FilterIOBuffer&) = delete;

  // --- find ---
  // The content: valid until the next change (a fill, write, deletion or insertion).
  char* GetBufferPtr() { return storage_.data() + head_; }
  long GetBufferSize() const { return size_; }
  long GetCapacity() const { return capacity_; }
  // Index just after the first carriage return or line feed at or after `from`, or -1.
  long FindNextLineStart(long from) const;
  // For positions found in an earlier look at the content: Consumed() counts every
  // byte written from the buffer so far, EditCount() every fill, deletion and
  // insertion. While EditCount() stays the same, a byte found at index i then is
  // at index i - (Consumed() now - Consumed() then).
  long Consumed() const { return consumed_; }
  unsigned long EditCount() const { return editCount_; }

  // --- keep ---
  bool FillBuffer(FILE* input);
  // Writes the first n bytes (at most the content) and drops them.
  bool WriteBuffer(long n);
  void WriteButLeaveSome(long keep);
  // Holds the last `bytes` of the content back for the next cycle. False, holding
  // nothing, when that would leave the next fill no room to read (a fill reads only
  // into more than kFillMinimumRoom bytes): the job would stall on the same bytes.
  bool HoldTail(long bytes);
  void SetMinimumReserve(long n) { minimumReserve_ = n; }
  long GetMinimumReserve() const { return minimumReserve_; }

  // --- insert ---
  // Writes bytes that are not part of the content to the same destinations.
  void WriteInjectionData(const char* text, long length);
  // One site's output in one go: the first `site` bytes, `before`, the bytes up to
  // `through`, then `after` - the same bytes as WriteBuffer and WriteInjectionData
  // in that order.
  void WriteAround(long site, const std::string& before, long through, const std::string& after);
  // WriteAround for the sites of one comment in turn, given as ascending positions
  // found in the content when Consumed() was `consumedThen` (the content unedited
  // since): each site's bytes go out through its comment (the
  // `patternLength` bytes at the site), or through the end of the comment's line when
  // `throughLineEnd`, with `before` and `after` around them. A site within bytes
  // already written with an earlier site's line is skipped. Takes the sites while
  // they are cheap to batch (short stretches, whole lines) and returns how many it
  // took, 0 when it wrote nothing (also when output is not batched); the caller
  // writes the rest one at a time.
  size_t WriteAroundSites(const long* sites, size_t count, long consumedThen, long patternLength,
                          bool throughLineEnd, const std::string& before, const std::string& after);
  // Inserts `length` bytes of `text` into the content at `position`.
  void ExpandRange(long position, long length, const char* text);

  // --- drop ---
  // Removes the content's bytes [start, end).
  void DeleteRange(long start, long end);

  // Embedded documents, in which no comment counts. An end closes the latest range
  // not yet closed that begins before it, if any.
  void AddExclusionBegin(long index);
  void AddExclusionEnd(long index);
  bool HaveExclusions() const { return !exclusions_.empty(); }
  bool IsInExclusionZone(long index) const { return !exclusions_.empty() && InSomeRange(index); }
  const std::vector<std::unique_ptr<ExclusionRange>>& Exclusions() const { return exclusions_; }

  // Batched output: written bytes are collected (the buffer's own bytes by
  // reference, injected texts as copies) and go out with one writev per cycle
  // instead of one stdio write, and copy, per piece. The filter switches it on;
  // by default every write reaches the streams at once.
  void SetBatchedOutput(bool batched);
  void FlushOutput();

 private:
  // writev takes at most IOV_MAX pieces; a 128 KiB cycle of an ordinary job needs
  // a few hundred.
  static constexpr size_t kMaxPendingPieces = IOV_MAX < 1024 ? IOV_MAX : 1024;
  // Short pieces (the inserted texts, the bytes between two close sites) are
  // copied together: the kernel then handles a few long pieces instead of
  // thousands of short ones, which costs it more than the copy. Long runs of the
  // job's own bytes go out from the buffer itself.
  static constexpr size_t kTextCopyCapacity = 256 * 1024;
  static constexpr size_t kCopyBelow = 2048;
  // A cycle's copies rarely outgrow two buffers, so a small buffer setting takes a
  // copy area to match (the filter's own buffer takes the whole kTextCopyCapacity).
  static size_t CopyCapacityFor(long capacity);

  void Emit(const char* data, size_t length);
  void EmitCopy(const char* data, size_t length);
  char* StageCopy(size_t length);
  void DropWritten(long m);
  void EmitPiece(const char* data, size_t length);
  void EmitNow(const char* data, size_t length);
  void WriteLongText(const char* text, size_t length);
  void ShiftExclusions(long m);
  long LineStartAfter(long from) const;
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
  ByteArea storage_;
  long head_ = 0;
  FILE* outputCopy_;
  FILE* inputCopy_;
  long minimumReserve_ = 0;
  long consumed_ = 0;
  unsigned long editCount_ = 0;
  bool outputToFileOnly_;
  FILE* standardOutput_;
  std::vector<std::unique_ptr<ExclusionRange>> exclusions_;
  // The ranges of exclusions_ not yet closed, in the same order: an end looks among
  // these only, and most often takes the last.
  std::vector<ExclusionRange*> open_;

  bool batched_ = false;
  // Pending pieces point into storage_ before head_ (kept intact until the next
  // fill or expansion, which flush first) or into copies_, which is emptied only by
  // the flush.
  std::vector<iovec> pending_;
  std::vector<iovec> sendScratch_;
  std::unique_ptr<ByteArea> copies_;
  size_t copyCapacity_;
  size_t copiesUsed_ = 0;
};

}  // namespace tavro::psfilter
