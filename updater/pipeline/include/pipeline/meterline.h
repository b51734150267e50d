// Reading curl's progress meter: the lines it writes while a package downloads, turned
// into a percentage and a progress text, and the zero-speed readings that end a stall.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro::pipeline {

// The zero-speed watch of one transfer. A zero reading counts only when the reading
// before it was zero too, so after a non-zero reading the first zero only resets the
// previous speed and eleven zeros in a row are needed.
struct MeterSpeedWatch {
  int zeroSpeedCount = 0;  // counted zero readings in a row
  int lastSpeed = 0;       // whole-number part of the previous counted reading's speed

  // Ten counted zero readings: the transfer is taken as stalled.
  bool Stalled() const { return zeroSpeedCount >= 10; }
};

// Evaluates one meter line of a package of `packageMB` whole megabytes (-1 when its size
// is unknown). curl's columns are split at runs of blanks (at most 12 fields, each cut to
// 31 characters): 0 percent, 1 total size, 3 received size, 10 time left, 11 current
// speed. Sizes are read in curl's own units: no letter is bytes, "k" KiB, "M" MiB, "G"
// GiB, "T" TiB, "P" PiB. The speed's unit is spelled one way ("kB/s" whether curl wrote
// "k" or "K" or the speed in bytes was scaled, "MB/s" for "M" or "m") and joined to its
// figure by no-break spaces. Answers the progress text (empty with percentage 0 for a header
// line, an error text, a line before the total is known and a transfer at or past the
// package size: none of those touches `watch`) and sets `*percent`.
wxString FormatMeterLine(std::string_view line, int packageMB, MeterSpeedWatch& watch,
                         long* percent);

// Cuts curl's output into meter lines at carriage returns. A line longer than
// kMaxLineBytes is handed on in pieces of that size, so no output grows the buffer.
class MeterLineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 1024;

  // Adds output bytes as they were read.
  void Feed(std::string_view bytes);
  // The next complete line (without its carriage return); false when none is complete.
  bool Next(std::string* line);
  // What is left after the last carriage return, once the output has ended; the
  // splitter is empty afterwards.
  std::string TakeRest();

 private:
  std::string pending_;
  std::size_t start_ = 0;
};

}  // namespace tavro::pipeline
