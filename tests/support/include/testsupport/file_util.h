// Reading and writing whole files in tests.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace tavro::testing {

// The file's bytes; empty when it cannot be read (tests compare with the expected
// content, so a missing file shows as a mismatch).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with `bytes`, making the file when needed; false when it
// cannot be written.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

}  // namespace tavro::testing
