// The data lines of a command job file. The print dialog extension writes a header line
// first (CUPS's "#CUPS-COMMAND"), so the first line is skipped.
#pragma once

#include <cstdio>
#include <string>

namespace tavro::cffilter {

constexpr size_t kMaxJobLineBytes = 1023;

class JobFileReader {
 public:
  // Opens the job file and skips its first line. A null path, a file that cannot be
  // opened, a symbolic link, or anything but a plain file (a FIFO would block the filter
  // for ever) leaves the reader without lines, as a job file that cannot be opened.
  explicit JobFileReader(const char* path);
  ~JobFileReader();
  JobFileReader(const JobFileReader&) = delete;
  JobFileReader& operator=(const JobFileReader&) = delete;

  bool opened() const { return file_ != nullptr; }
  // The next data line without its line end. A line longer than 1023 bytes is handed
  // out in pieces of 1023 bytes, each counting as a line of its own.
  bool Next(std::string* line);

 private:
  bool ReadPiece(std::string* piece, bool* endedLine);
  FILE* file_ = nullptr;
};

}  // namespace tavro::cffilter
