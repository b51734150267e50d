/*
 * Reads a command job's data file line by line. The constructor opens the file and skips its first
 * line as a header, whatever its length. Each Next then returns one data line without its line
 * feed or trailing carriage return. Lines are read in pieces of at most kMaxJobLineBytes, so an
 * overlong line comes back as several lines.
 */
#include "JobFile.h"

namespace cffilter {

JobFileReader::JobFileReader(const char* path) {
  if (path == nullptr || *path == '\0') return;
  file_ = std::fopen(path, "re");
  if (file_ == nullptr) return;
  std::string header;
  bool ended = false;
  while (ReadPiece(&header, &ended) && !ended) {
  }
}

JobFileReader::~JobFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool JobFileReader::ReadPiece(std::string* piece, bool* endedLine) {
  piece->clear();
  *endedLine = false;
  if (file_ == nullptr) return false;
  int c = 0;
  while (piece->size() < kMaxJobLineBytes && (c = std::getc(file_)) != EOF) {
    if (c == '\n') {
      *endedLine = true;
      break;
    }
    piece->push_back(static_cast<char>(c));
  }
  // With limit 4, "abcd\n" is a single ended piece instead of "abcd" followed by an empty line.
  if (!*endedLine && piece->size() == kMaxJobLineBytes) {
    // A line of exactly the limit ends here rather than leaving an empty piece behind.
    c = std::getc(file_);
    if (c == '\n') {
      *endedLine = true;
    } else if (c != EOF) {
      std::ungetc(c, file_);
    }
  }
  // False only when nothing was read and the file is at its end.
  if (!*endedLine && piece->empty() && c == EOF) return false;
  if (!*endedLine && c == EOF) *endedLine = true;
  return true;
}

bool JobFileReader::Next(std::string* line) {
  bool ended = false;
  if (!ReadPiece(line, &ended)) return false;
  // A carriage return is dropped only at a line end, never at a piece cut by the limit.
  if (ended && !line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace cffilter
