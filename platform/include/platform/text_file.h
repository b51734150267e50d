// Reading text files that others may have planted or swapped, and the line and word
// handling the print-time programs apply to PPDs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavro::text_file {

// The largest PPD the print-time programs read; a queue's PPD is a few hundred kilobytes.
inline constexpr size_t kMaxPpdBytes = 16u * 1024u * 1024u;

// What reading a plain file found.
enum class PlainFile {
  kRead,     // a regular file of at most the limit, read whole
  kMissing,  // nothing at the path (or a folder on the way is missing)
  kRefused,  // something that is not such a file: a symbolic link, a FIFO, a device, a
             // folder, a file larger than the limit or one that grows past it
  kFailed,   // a plain file that could not be opened or read (no permission, I/O error)
};

// The one rule for the files a program keeps for itself (its settings, records, state): the
// whole file when the path names a regular file of at most `limit` bytes, opened without
// following a symbolic link and without waiting on a FIFO or a device; `bytes` is empty for
// every other answer. Callers count kRefused as a missing file and write nothing over it.
PlainFile ReadPlain(const std::string& path, size_t limit, std::string* bytes);

// ReadPlain answering only whether the file was read.
bool ReadPlainFile(const std::string& path, size_t limit, std::string* bytes);

// The lines of a text as the Mac's line reader gives them: a line ends at LF, CR or CR LF,
// and the last line needs no line end.
std::vector<std::string> SplitLines(const std::string& text);

// `text` with every occurrence of `what` (not empty) replaced by `with`, left to right.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with);

}  // namespace tavro::text_file
