// Whole-file access to the updater's small text files of key=value lines.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <vector>

namespace tavro::keyvalue {

struct Line {
  wxString text;
  wxString eol;  // "\n", "\r\n", "\r", or empty for a last line without one
};

// Missing: no file. Refused: something that is not a plain file of at most the limit (a
// link, a FIFO, a device, a folder, a file too large): readers count it as missing, writers
// leave it as it is. Unreadable: a plain file that cannot be opened, read or decoded.
enum class ReadResult { Ok, Missing, Refused, Unreadable };

// The bound of the updater's own key=value files.
constexpr size_t kMaxKeyValueFileBytes = 1 << 20;

// Reads and decodes (a byte-order mark is honoured, else UTF-8) the file into lines,
// each with the line ending it had. The file is read by the plain-file rule of
// platform/text_file.h: never through a link, never waiting on a FIFO, at most `limit` bytes.
ReadResult ReadLines(const wxString& path, std::vector<Line>& lines,
                     size_t limit = kMaxKeyValueFileBytes);

// Writes the lines as UTF-8 without a byte-order mark through a temporary file in
// the same folder that then replaces the file, so that a crash or a full disk leaves
// either the old or the new content. A line that lost its place as the last line
// gets a line feed. The file keeps its permissions; a new one gets 0666 less the umask.
bool WriteLinesAtomically(const wxString& path, const std::vector<Line>& lines);

// Splits at the first "="; false for a line without one.
bool SplitEntry(const wxString& line, wxString& key, wxString& value);

// Blanks are the white space that the toolkit's Trim cuts.
wxString TrimEnd(const wxString& text);
wxString TrimBoth(const wxString& text);

}  // namespace tavro::keyvalue
