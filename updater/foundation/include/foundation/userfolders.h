// The updater's per-user folders: what its log, its preferences and its other files stand on.
#pragma once

#include <wx/string.h>

// <home>/Library/Application Support/<application name>, created (mode 0777 less the
// umask, missing parents 0755) when missing; no trailing separator. A failed creation is
// not reported: callers find out when they open files in it.
wxString GetUserDataDirectory();

namespace tavro::foundation {

// The toolkit's application name: the application object's, else the executable's name.
wxString ApplicationName();

// <home>/Library/Preferences, the toolkit's per-user configuration folder; never created.
wxString GetUserConfigDirectory();

}  // namespace tavro::foundation
