// A child's output cut the way a fixed-size line buffer reads it.
#pragma once

#include <string>
#include <vector>

namespace tavro::foundation {

// The lines of `output` as fgets with a buffer of `maxBytes` + 1 bytes hands them out: a
// line (with its line feed) longer than `maxBytes` comes in pieces of `maxBytes` bytes,
// and a zero byte ends the text of its piece.
inline std::vector<std::string> ReadPieces(const std::string& output, size_t maxBytes) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (pos < output.size()) {
    const size_t eol = output.find('\n', pos);
    size_t end = eol == std::string::npos ? output.size() : eol + 1;
    if (end - pos > maxBytes) end = pos + maxBytes;
    pieces.emplace_back(output.substr(pos, end - pos).c_str());
    pos = end;
  }
  return pieces;
}

}  // namespace tavro::foundation
