// Captures what the code under test writes to file descriptor 2.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

class StderrCapture {
 public:
  // Flushes first so output buffered earlier reaches the real stderr, then points descriptor 2 at
  // a temporary file and keeps a copy of the old descriptor.
  StderrCapture() {
    std::fflush(stderr);
    m_file = std::tmpfile();
    m_saved = ::dup(2);
    ::dup2(fileno(m_file), 2);
  }
  ~StderrCapture() { Restore(); if (m_file) std::fclose(m_file); }

  std::string Finish() {
    Restore();
    std::string text;
    std::rewind(m_file);
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  // m_saved of -1 makes later calls, including the destructor's, do nothing.
  void Restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
  }
  std::FILE* m_file = nullptr;
  int m_saved = -1;
};
