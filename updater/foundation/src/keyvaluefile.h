// Whole-file access to the updater's small text files of key=value lines.
#pragma once

#include <wx/string.h>

#include <vector>

namespace tavro::keyvalue {

struct Line {
  wxString text;
  wxString eol;  // "\n", "\r\n", "\r", or empty for a last line without one
};

enum class ReadResult { Ok, Missing, Unreadable };

// Reads and decodes (a byte-order mark is honoured, else UTF-8) the file into lines,
// each with the line ending it had.
ReadResult ReadLines(const wxString& path, std::vector<Line>& lines);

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
