// The uninstaller tool's installed-drivers report read as INI text.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

namespace tavro::analytics {

// One driver group of the report.
struct DriverReportEntry {
  wxString name;     // the group name
  wxString plugins;  // the "plugins" value: the driver's plug-in bundle
  wxString models;   // the "models" value as it stands, commas kept
};

// Whether a group name may stand for a driver: one plain path component (not empty, no
// "/", not "." or "..", no NUL), because it later names a report file and a backup folder.
bool IsAcceptableDriverName(const wxString& name);

// Whether a "plugins" value is an absolute path with no ".." component and no NUL.
bool IsAcceptablePluginPath(const wxString& path);

// Reads the report (the tool's standard output, its encoding detected: a byte-order mark,
// else UTF-8, else Latin-1) with the toolkit's file-configuration reader: one entry per
// group, in the reader's order (ascending by name ignoring case; names that differ only in
// case are one group, a later value of a key wins). Keys are matched ignoring case, a
// missing key reads as the empty text, values are taken literally ("$HOME" stays as it
// is). Groups with an unacceptable name or "plugins" value are left out, as are the lines
// of such a group. Never fails: unreadable text gives fewer or no entries. Toolkit
// messages are the caller's to suppress.
std::vector<DriverReportEntry> ReadDriverReport(const std::string& output);

}  // namespace tavro::analytics
