// The sliding buffer through which a job passes, and its exclusion ranges.
#pragma once

#include <sys/uio.h>

#include <cstdio>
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
  bool WriteBuffer(long n);
  void WriteButLeaveSome(long keep);
  void WriteInjectionData(const char* text, long length);
  void DeleteRange(long start, long end);
  void ExpandRange(long position, long length, const char* text);
  long FindNextLineStart(long from) const;

  // Batched output: written bytes are collected (the buffer's own bytes by
  // reference, injected texts as copies) and go out with one writev per cycle
  // instead of one stdio write, and copy, per piece. The filter switches it on;
  // by default every write reaches the streams at once.
  void SetBatchedOutput(bool batched);
  void FlushOutput();

  void SetMinimumReserve(long n) { minimumReserve_ = n; }
  long GetMinimumReserve() const { return minimumReserve_; }
  void AddExclusionBegin(long index);
  void AddExclusionEnd(long index);
  bool HaveExclusions() const { return !exclusions_.empty(); }
  bool IsInExclusionZone(long index) const;
  const std::vector<std::unique_ptr<ExclusionRange>>& Exclusions() const { return exclusions_; }

 private:
  void Emit(const char* data, size_t length);
  void EmitNow(const char* data, size_t length);
  void EmitCopy(const char* data, size_t length);
  void SendPieces(FILE* stream);
  void Compact();

  long size_ = 0;
  long capacity_;
  // The content starts at head_ so that writing a prefix needs no block move; the
  // content is moved to the storage start only before a fill.
  std::vector<char> storage_;
  long head_ = 0;
  FILE* outputCopy_;
  FILE* inputCopy_;
  long minimumReserve_ = 0;
  bool outputToFileOnly_;
  FILE* standardOutput_;
  std::vector<std::unique_ptr<ExclusionRange>> exclusions_;

  bool batched_ = false;
  // Pending pieces point into storage_ before head_ (kept intact until the next
  // fill or expansion, which flush first) or into textCopies_, whose capacity is
  // reserved once so that the pointers stay valid until the flush.
  std::vector<iovec> pending_;
  std::string textCopies_;
};

}  // namespace tavro::psfilter
