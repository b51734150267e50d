// The single definition of the updater's program-wide constants.
#include "foundation/wzmconstants.h"

#include <wx/dcscreen.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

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

namespace {

// What a font is made of besides its size.
using FontKind = std::tuple<wxString, int, bool>;  // face, weight, underlined

// Every pixel-size font made so far, and the character height the screen gave each point size
// of each kind measured: the toolkit's own search asks the screen at about five point sizes,
// each of which loads a font of that size, the first use of a face or weight costing most.
struct PixelFonts {
  std::mutex lock;
  std::map<std::pair<FontKind, int>, wxFont> made;
  std::map<FontKind, std::map<int, int>> heights;
};

PixelFonts& Fonts() {
  // Never destroyed: fonts outlive the toolkit's clean-up at exit otherwise.
  static PixelFonts* fonts = new PixelFonts;
  return *fonts;
}

// The largest point size whose character height is at most `pixels` on the screen, as the
// toolkit's search finds it (the height grows with the size), asking the screen only at the
// sizes it must: the search starts where the heights measured before (of this kind, else of
// any) put it, then steps to the size where the height passes `pixels`. 0 when none fits.
int PointSizeForPixels(wxFont& font, const FontKind& kind, int pixels,
                       std::map<FontKind, std::map<int, int>>& heights) {
  std::map<int, int>& known = heights[kind];
  std::unique_ptr<wxScreenDC> dc;
  auto heightAt = [&](int size) {
    const auto found = known.find(size);
    if (found != known.end()) return found->second;
    if (!dc) dc = std::make_unique<wxScreenDC>();
    font.SetPointSize(size);
    dc->SetFont(font);
    return known[size] = dc->GetCharHeight();
  };
  // The estimate comes from the largest size measured (its ratio is the most exact).
  const std::map<int, int>* from = &known;
  if (from->empty())
    for (const auto& [other, sizes] : heights)
      if (!sizes.empty() && (from->empty() || std::get<0>(other) == std::get<0>(kind)))
        from = &sizes;
  int size = 10;  // where the toolkit's own search starts
  if (!from->empty() && from->rbegin()->second > 0)
    size = std::max(1, pixels * from->rbegin()->first / from->rbegin()->second);
  constexpr int kLargest = 1000;
  if (heightAt(size) <= pixels) {
    while (size < kLargest && heightAt(size + 1) <= pixels) ++size;
    return size;
  }
  while (size > 1 && heightAt(size) > pixels) --size;
  return heightAt(size) <= pixels ? size : 0;
}

}  // namespace

wxFont tavro::foundation::PointFont(int points, wxFontWeight weight, bool underlined,
                                    const wxString& face) {
  PixelFonts& fonts = Fonts();
  const std::lock_guard<std::mutex> hold(fonts.lock);
  const FontKind kind{face, static_cast<int>(weight), underlined};
  const auto made = fonts.made.find({kind, points});
  if (made != fonts.made.end()) return made->second;
  // A pixel size (width 0: the face's own proportions) instead of a point size: made at 10
  // points as the toolkit makes it, then set to the size its search would pick.
  wxFont font(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, weight, underlined, face,
              wxFONTENCODING_DEFAULT);
  const int size = points > 0 ? PointSizeForPixels(font, kind, points, fonts.heights) : 0;
  if (size > 0)
    font.SetPointSize(size);
  else
    font.SetPixelSize(wxSize(0, points));  // nothing fits: the toolkit's own answer
  fonts.made.emplace(std::make_pair(kind, points), font);
  return font;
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
const tavro::reporting::ReportingSetting PACKAGE_INSTALL_LIMIT_MS("PACKAGE_INSTALL_LIMIT_MS",
                                                                  "3600000");
