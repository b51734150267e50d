// The analytics data values the main window derives from the preference switches.
#pragma once

#include <wx/string.h>

#include <utility>
#include <vector>

#include "foundation/wzmconstants.h"

namespace tavro::mainwindow {

// "startAtLogin", "autoDownload", "showAllNotifications", "sendUsageInformation" with
// "true"/"false", in that order, from the preference map (an absent key reads as empty).
std::vector<std::pair<wxString, wxString>> PreferenceReportingValues(const ZuvStringMap& prefs);

}  // namespace tavro::mainwindow
