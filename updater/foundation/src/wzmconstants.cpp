// The single definition of the updater's program-wide constants.
#include "foundation/wzmconstants.h"

const wxString WZM_APP_NAME = wxS("Tavro Driver Updater");
const wxString APPLICATION_NAME = wxS("Tavro Driver Updater");
const wxString ZUV_PATH_SEPARATOR = wxS("/");

const wxColour COLOR_MAIN_HEADING(112, 113, 115, 255);
const wxColour COLOR_STATUS_MSG(127, 138, 148, 255);
const wxColour COLOR_APP_LABEL(64, 76, 86, 255);
const wxColour COLOR_BLUE(20, 144, 240, 255);
const wxColour COLOR_WHITE(253, 253, 254, 255);
const wxColour COLOR_GREY_DARK(44, 44, 44, 255);
const wxColour COLOR_MAIN_ROW_BACKGROUND(231, 231, 231, 255);
const wxColour COLOR_WINDOW_BACKGROUND(253, 253, 254, 255);
const wxColour COLOR_HELP_LINK(10, 118, 210, 255);

const wxString FONT_WZM_DEFAULT = wxS("");

const wxFont& tavro::foundation::LazyFont::Get() const {
  std::call_once(once_, [this] { font_ = new wxFont(factory_()); });
  return *font_;
}

wxFont tavro::foundation::PointFont(int points, wxFontWeight weight, bool underlined,
                                    const wxString& face) {
  // A pixel size (width 0: the face's own proportions) instead of a point size.
  return wxFont(wxSize(0, points), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, weight, underlined,
                face, wxFONTENCODING_DEFAULT);
}

namespace {

wxFont MakeMainHeadingFont() { return tavro::foundation::PointFont(24); }

}  // namespace

const tavro::foundation::LazyFont FONT_MAIN_HEADING(&MakeMainHeadingFont);

const tavro::reporting::ReportingSetting REPORTING_URL(
    "REPORTING_URL", "https://analytics.tavro.example/api/v1/analytics/driver/");
const tavro::reporting::ReportingSetting REPORTING_QA_URL(
    "REPORTING_QA_URL", "https://qa-analytics.tavro.example/api/v1/analytics/driver/");
const tavro::reporting::ReportingSetting REPORTING_API_KEY("REPORTING_API_KEY", "");
const tavro::reporting::ReportingSetting REPORTING_AUTHORIZATION_HASH(
    "REPORTING_AUTHORIZATION_HASH", "");

const tavro::reporting::ReportingSetting UPDATE_CHECK_INTERVAL_MS("UPDATE_CHECK_INTERVAL_MS",
                                                                  "86400000");
const tavro::reporting::ReportingSetting ICON_ANIMATION_INTERVAL_MS("ICON_ANIMATION_INTERVAL_MS",
                                                                    "300");
const tavro::reporting::ReportingSetting QUIT_WAIT_MS("QUIT_WAIT_MS", "10000");
const tavro::reporting::ReportingSetting DOWNLOAD_RETRY_INTERVAL_MS("DOWNLOAD_RETRY_INTERVAL_MS",
                                                                    "120000");
const tavro::reporting::ReportingSetting SIDE_FETCH_CONNECT_TIMEOUT_MS(
    "SIDE_FETCH_CONNECT_TIMEOUT_MS", "30000");
const tavro::reporting::ReportingSetting SIDE_FETCH_STALL_MS("SIDE_FETCH_STALL_MS", "10000");
const tavro::reporting::ReportingSetting SIDE_FETCH_TIMEOUT_MS("SIDE_FETCH_TIMEOUT_MS", "120000");
