// Reading the data lines of a command job file.
#include "job_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::cffilter {

JobFileReader::JobFileReader(const char* path) {
  if (path == nullptr || *path == '\0') return;
  // O_NONBLOCK only for the open itself: opening a FIFO for reading would wait for a
  // writer. What opened is checked before a byte is read.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (file_ = fdopen(fd, "r")) == nullptr) {
    close(fd);
    return;
  }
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
  if (!*endedLine && piece->size() == kMaxJobLineBytes) {
    // A line of exactly the limit ends here rather than leaving an empty piece behind.
    c = std::getc(file_);
    if (c == '\n') {
      *endedLine = true;
    } else if (c != EOF) {
      std::ungetc(c, file_);
    }
  }
  if (!*endedLine && piece->empty() && c == EOF) return false;
  if (!*endedLine && c == EOF) *endedLine = true;
  return true;
}

bool JobFileReader::Next(std::string* line) {
  bool ended = false;
  if (!ReadPiece(line, &ended)) return false;
  if (ended && !line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace tavro::cffilter
