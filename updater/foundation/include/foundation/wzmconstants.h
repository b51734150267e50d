// The updater's program-wide constants: names, version, colours, fonts, analytics service.
#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include <map>
#include <mutex>

#include "foundation/reportingsettings.h"

// Key=value texts as the preferences and download records hand them out.
using ZuvStringMap = std::map<wxString, wxString>;

extern const wxString WZM_APP_NAME;
extern const wxString WZM_APP_VERSION;
extern const wxString APPLICATION_NAME;
extern const wxString ZUV_PATH_SEPARATOR;

extern const wxColour COLOR_MAIN_HEADING;
extern const wxColour COLOR_STATUS_MSG;
extern const wxColour COLOR_APP_LABEL;
extern const wxColour COLOR_BLUE;
extern const wxColour COLOR_WHITE;
extern const wxColour COLOR_GREY_DARK;
extern const wxColour COLOR_MAIN_ROW_BACKGROUND;
extern const wxColour COLOR_WINDOW_BACKGROUND;
extern const wxColour COLOR_HELP_LINK;

extern const wxString FONT_WZM_DEFAULT;

namespace tavro::foundation {

// A font that is made the first time it is used: fonts need the toolkit, which
// is not running yet while the program's constants are initialised. It stays
// alive until the process ends.
class LazyFont {
 public:
  using Factory = wxFont (*)();
  constexpr explicit LazyFont(Factory factory) : factory_(factory) {}
  LazyFont(const LazyFont&) = delete;
  LazyFont& operator=(const LazyFont&) = delete;

  const wxFont& Get() const;
  operator const wxFont&() const { return Get(); }

 private:
  Factory factory_;
  mutable std::once_flag once_;
  mutable const wxFont* font_ = nullptr;
};

// The font of every text of the updater's windows whose size is given in points: drawn
// `points` pixels high (its em), in the default family and normal style, `weight`,
// underlined or not, in the face FONT_WZM_DEFAULT unless `face` names another. The windows'
// fixed sizes were measured with their texts on screens of one pixel to the point; this
// toolkit draws a point a third larger (96 dots per inch), and texts so enlarged outgrow
// the places the windows keep for them. Made once per set of arguments (the GUI thread's
// work: finding the size asks the screen) and handed out again after that.
wxFont PointFont(int points, wxFontWeight weight = wxFONTWEIGHT_NORMAL, bool underlined = false,
                 const wxString& face = FONT_WZM_DEFAULT);

}  // namespace tavro::foundation

// The heading font: 24 points (PointFont).
extern const tavro::foundation::LazyFont FONT_MAIN_HEADING;

// The analytics service. The addresses and the credential are settings read
// from the application's resources (see reportingsettings.h); these names are
// the code's handle on them.
extern const tavro::reporting::ReportingSetting REPORTING_URL;
extern const tavro::reporting::ReportingSetting REPORTING_QA_URL;
extern const tavro::reporting::ReportingSetting REPORTING_API_KEY;
extern const tavro::reporting::ReportingSetting REPORTING_AUTHORIZATION_HASH;

// The updater's intervals, in milliseconds, are settings of the same file, so that tests
// and the demo can run a day's check or a two-minute retry in seconds. Read them with
// MillisecondsSetting().
extern const tavro::reporting::ReportingSetting UPDATE_CHECK_INTERVAL_MS;    // 86400000
extern const tavro::reporting::ReportingSetting ICON_ANIMATION_INTERVAL_MS;  // 300
extern const tavro::reporting::ReportingSetting QUIT_WAIT_MS;                // 10000
extern const tavro::reporting::ReportingSetting DOWNLOAD_RETRY_INTERVAL_MS;  // 120000
// The side fetches (product master, icons, config.xml): the connection, the longest run
// without a byte (as a package download's stall rule), the whole fetch.
extern const tavro::reporting::ReportingSetting SIDE_FETCH_CONNECT_TIMEOUT_MS;  // 30000
extern const tavro::reporting::ReportingSetting SIDE_FETCH_STALL_MS;            // 10000
extern const tavro::reporting::ReportingSetting SIDE_FETCH_TIMEOUT_MS;          // 120000
// The system installer's run of a package: past it the installer and what it started are
// ended and the installation counts as failed.
extern const tavro::reporting::ReportingSetting PACKAGE_INSTALL_LIMIT_MS;  // 3600000
