// Captures what the code under test writes to file descriptor 2.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tavro::testing {

// From construction until Finish() (or the end of the scope), everything written to
// descriptor 2 (or to `fd`, 1 for standard output), by stdio or directly, goes to a
// private file in memory (memfd_create): it lies in no folder, so a test or fuzz run
// that keeps TMPDIR or /tmp clean, or gives them no room, is not touched by it.
class StderrCapture {
 public:
  explicit StderrCapture(int fd = 2) : fd_(fd) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int memory = ::memfd_create("stderr-capture", MFD_CLOEXEC);
    if (memory < 0) return;
    file_ = ::fdopen(memory, "w+");
    if (file_ == nullptr) {
      ::close(memory);
      return;
    }
    saved_ = ::dup(fd_);
    ::dup2(fileno(file_), fd_);
  }
  ~StderrCapture() {
    Restore();
    if (file_) std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What was written so far, while the capture goes on (a test waiting for a line a thread of
  // the code under test writes).
  std::string SoFar() const {
    std::string text;
    if (file_ == nullptr || saved_ < 0) return text;
    std::fflush(fd_ == 1 ? stdout : stderr);
    char buffer[65536];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fileno(file_), buffer, sizeof buffer, at)) > 0; at += n)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }

  // Puts descriptor 2 back and answers what was written meanwhile.
  std::string Finish() {
    Restore();
    std::string text;
    if (file_ == nullptr) return text;
    std::rewind(file_);
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_ = 2;
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace tavro::testing
