/*
 * Reads interface-language texts from the application bundle's string tables.
 */
#include "localized.h"

#include "foundation/authorization.h"

namespace tavro::controls {

wxString BundleString(const wxString& key) { return GetLocalizedStringFromMacBundle(key); }

}  // namespace tavro::controls
