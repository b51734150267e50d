// The self-update file: the work a user asked for before the updater replaced itself,
// as lines "name:operation" (1 download, 2 install), read back after the relaunch.
#pragma once

#include <wx/string.h>

#include <map>
#include <string>

namespace tavro::mainwindow {

// Replaces the file's content with the line name ":" operation and a line feed (UTF-8) and
// the line that names the running version (SelfUpdateHandOverLine), through a temporary file. False for an empty name (a product without a PC file
// name names no row) or a name holding a line break or ":", and when the file cannot be
// written: the file is then removed, so that the entry of an earlier self-update, cut
// before its restart, is never resumed in place of this one.
bool SaveSelfUpdateEntry(const wxString& path, const wxString& name, int operation);

// Removes the file; true when it is gone (or was never there).
bool ClearSelfUpdateFile(const wxString& path);

// The entries of the file's text: per line, in order, lines that are empty or hold no ":"
// skipped; name and value split at the first ":", each with trailing blanks cut; a value
// that is not a whole base-10 integer drops the line, and so does an empty name or one
// holding a control character; a later line of a name wins.
std::map<wxString, int> ParseSelfUpdateText(const std::string& text);

// Reads the file into `work` (entries added or replaced); true when at least one entry
// was stored. A missing or unreadable file gives false.
bool ReadSelfUpdateFile(const wxString& path, std::map<wxString, int>* work);

}  // namespace tavro::mainwindow
