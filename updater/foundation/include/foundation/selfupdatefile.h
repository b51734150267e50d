// The self-update file: the work a user asked for before the updater replaces itself, as
// lines "name:operation" (1 download, 2 install), read back by the start after the update.
// Two lines without ":" say how far the self-update came: "asked by <version>", written with
// the request, and "handed over by <version>", added only once the update tool is started.
#pragma once

#include <wx/string.h>

#include <map>
#include <string>

namespace tavro::foundation {

// What a self-update file holds.
struct SelfUpdateFile {
  // The work to resume, by name.
  std::map<wxString, int> work;
  // The version that saved the request; empty when the file names none (the copies before
  // these lines wrote only the work).
  wxString askedBy;
  // The version that started the update tool; empty while no tool was started.
  wxString handedOverBy;
};

// The file's text read: per line, in order; "asked by " and "handed over by " followed by a
// version set that version (the last such line wins); other lines that are empty or hold no
// ":" are skipped; name and value split at the first ":", each with trailing blanks cut; a
// value that is not a whole base-10 integer drops the line, and so does an empty name or one
// holding a control character or bytes that are not UTF-8; a later line of a name wins.
SelfUpdateFile ParseSelfUpdateText(const std::string& text);

// Reads the file at `path` into `file`; false (and `file` left empty) when it is missing or
// unreadable: not a plain file (a link is not followed, a FIFO not waited on) or above 64 KiB,
// more than the updater ever writes.
bool ReadSelfUpdateFile(const wxString& path, SelfUpdateFile* file);

// Replaces the file's content, through a temporary file, with the request: the line name ":"
// operation and the line that names `version` as the one that asked. It says no hand-over:
// the request has not reached the update tool. False for an empty name (a product without a
// PC file name names no row), one holding a line break or ":" or beginning as a version line
// does (it would be read back as that line), and when the file cannot be
// written: the file is then removed, so that the request of an earlier self-update is never
// resumed in place of this one.
bool SaveSelfUpdateRequest(const wxString& path, const wxString& name, int operation,
                           const wxString& version);

// Adds, through a temporary file, the line that names `version` as the one that handed the
// work over to the update tool, keeping the request the file holds; a missing file is made
// with that line only, so that a cut update tool is still told apart from a request. False
// when the file cannot be read or written (it is then left as it was).
bool MarkSelfUpdateHandedOver(const wxString& path, const wxString& version);

// Removes the file; true when it is gone (or was never there).
bool ClearSelfUpdateFile(const wxString& path);

}  // namespace tavro::foundation
