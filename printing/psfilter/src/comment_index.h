// Where the DSC comments the filter looks for stand in a buffer, found for all of
// them in one pass over the buffer.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro::psfilter {

// Every occurrence of a set of comment patterns in one block of bytes. All the
// filter's comments begin with "%%" or "%!", so one pass that stops only at those
// two-byte marks finds them all, where a search per pattern would read the block
// once for each.
class CommentIndex {
 public:
  static constexpr int kMaxPatterns = 32;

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

 private:
  void BuildTable();
  struct Pattern {
    const char* bytes;
    long length;
    // Bytes 3 to 10 of the pattern and a mask of those it has: most candidates are
    // told apart by one 8-byte comparison.
    uint64_t word;
    uint64_t mask;
  };
  std::vector<Pattern> patterns_;
  uint32_t active_ = 0;
  bool tableValid_ = false;
  // Active patterns by their second byte ('!' or not) and third byte.
  uint32_t byMark_[512] = {};
  std::vector<long> found_[kMaxPatterns];
};

}  // namespace tavro::psfilter
