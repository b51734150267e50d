// Where the DSC comments the filter looks for stand in a buffer, found for all of
// them in one pass over the buffer.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro::psfilter {

// Every occurrence of a set of comment patterns in one block of bytes. All the
// filter's comments begin with '%', so one pass finds them all, where a search per
// pattern would read the block once for each. A page holds several comments the
// filter does not look for ("%%BeginPageSetup", "%%EndPageSetup"): the pass tests
// each pattern's '%' together with a second byte of it at its place, 32 positions
// at a time, so that those comments cost nothing beyond the pass itself.
class CommentIndex {
 public:
  static constexpr int kMaxPatterns = 32;
  // How far behind a pattern's start the byte that picks its candidates may lie.
  static constexpr int kMaxProbeOffset = 31;

  // True for a pattern the index can hold: at least three bytes, beginning with
  // "%%" or "%!".
  static bool Indexable(const char* pattern, long length);

  // Registers a pattern (Indexable, kept by pointer: it must outlive the index) and
  // returns its id; -1 when the index is full.
  int Add(const char* pattern, long length);

  // A pattern that is not active is not looked for by Scan (its list stays empty).
  void SetActive(int id, bool active);

  // Finds every occurrence of every active pattern in data[0, size), overlapping
  // ones included. Earlier results are dropped.
  void Scan(const char* data, long size);

  // The positions of the pattern's occurrences in the last scan, ascending.
  const std::vector<long>& Occurrences(int id) const { return found_[id]; }

  // Single bytes that other searches of the buffer begin with: the scan notes,
  // while it reads the bytes anyway, whether each occurs at all, so that a search
  // for a text without any of them is settled without reading the buffer again.
  // False when the index holds kMaxWatched bytes already.
  static constexpr int kMaxWatched = 2;
  bool Watch(unsigned char byte);
  // False only when the last scan saw that `byte`, a watched byte, does not occur in
  // the data; true for a byte that is not watched, or when the scan could not tell.
  bool MayHold(unsigned char byte) const;

 private:
  void BuildTable();
  void ScanTail(const unsigned char* d, long from, long size);
  void Verify(const unsigned char* d, long at, long size);
  struct Pattern {
    const char* bytes;
    long length;
    // Bytes 3 to 10 of the pattern and a mask of those it has: most candidates are
    // told apart by one 8-byte comparison.
    uint64_t word;
    uint64_t mask;
    // The byte that, with the '%' at the start, tells this pattern's occurrences
    // from the many other comments of a page: its last byte (or the one at
    // kMaxProbeOffset for longer patterns).
    int probeOffset;
    unsigned char probe;
  };
  std::vector<Pattern> patterns_;
  uint32_t active_ = 0;
  bool tableValid_ = false;
  // The distinct (offset, byte) probes of the active patterns: a position is a
  // candidate when it holds '%' and at least one probe matches behind it.
  struct Probe {
    int offset;
    unsigned char byte;
  };
  std::vector<Probe> probes_;
  int maxProbeOffset_ = 0;
  bool bangActive_ = false;  // some active pattern begins with "%!"
  // Active patterns by their second byte ('!' or not) and third byte, for the
  // check of a candidate.
  uint32_t byMark_[512] = {};
  std::vector<long> found_[kMaxPatterns];
  unsigned char watched_[kMaxWatched] = {};
  int watchedCount_ = 0;
  bool watchKnown_ = false;  // the last scan noted the watched bytes
  bool watchSeen_[kMaxWatched] = {};
  // Positions that the vector pass found worth checking in one stretch of the data.
  static constexpr long kStretch = 4096;
  uint32_t candidates_[kStretch + 64];
};

}  // namespace tavro::psfilter
