// Texts of the application bundle's per-language string tables.
#pragma once

#include <wx/string.h>

namespace tavro::controls {

// The bundle's text for `key` in the interface language; the key itself when none.
wxString BundleString(const wxString& key);

}  // namespace tavro::controls
