// Paths of the updater between toolkit strings and the file system's bytes.
#pragma once

#include <wx/string.h>

#include <string>

// The updater's paths travel as toolkit strings but reach the file system as
// UTF-8 bytes, whatever the process's locale says, so that a home folder with
// non-ASCII letters works also under the C locale.
namespace tavro::pathtext {

// The toolkit string of a byte path: UTF-8, else the toolkit's file-name encoding,
// else Latin-1, so that no byte path turns into an empty text.
wxString PathFromNative(const std::string& bytes);
// The UTF-8 bytes of a path.
std::string PathToNative(const wxString& path);

// Whether `path` names an existing folder / any existing file system entry (a dangling
// link included).
bool ZuvDirExists(const wxString& path);
bool ZuvPathExists(const wxString& path);

// Makes one folder level with `mode` whatever the umask, except that group and others never
// get write permission (0777 gives 0755); whether the folder exists afterwards. An existing
// folder is left as it is.
bool ZuvMakeDir(const wxString& path, int mode);

// The same, creating missing parent folders first (each 0755, whatever the umask): a Linux
// home lacks the ~/Library folders that every Mac home has.
bool ZuvMakeDirWithParents(const wxString& path, int mode);

}  // namespace tavro::pathtext
