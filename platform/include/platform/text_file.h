// Reading text files that others may have planted or swapped, and the line and word
// handling the print-time programs apply to PPDs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavro::text_file {

// The whole file when it is a regular file of at most `limit` bytes, opened without
// following a symbolic link and without waiting on a FIFO. False (and `bytes` empty) for
// anything else, also when the file grows past the limit while it is read.
bool ReadPlainFile(const std::string& path, size_t limit, std::string* bytes);

// The lines of a text as the Mac's line reader gives them: a line ends at LF, CR or CR LF,
// and the last line needs no line end.
std::vector<std::string> SplitLines(const std::string& text);

// `text` with every occurrence of `what` (not empty) replaced by `with`, left to right.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with);

}  // namespace tavro::text_file
