#include "shell/preferencespanel.h"

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "analytics/vorq_switch.h"
#include "eventids/eventids.h"
#include "foundation/preferences.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"

namespace {

// Fonts of the panel other than the heading: the default family in a given size.
wxFont PanelFont(int pointSize, bool underlined = false) {
  return tavro::foundation::PointFont(pointSize, wxFONTWEIGHT_NORMAL, underlined);
}

// The grey frame around the scrolled area, at fixed coordinates of the panel, and the space
// above and around the area in the layout.
constexpr int kFrameLeft = 13;
constexpr int kFrameTop = 58;
constexpr int kTopSpace = 15;
constexpr int kAreaBorder = 15;

// Measures every control below `window` afresh and lays the window out again.
void FitTexts(wxWindow* window) {
  for (wxWindow* child : window->GetChildren()) {
    if (dynamic_cast<wxScrolledWindow*>(child) != nullptr) {
      FitTexts(child);
      continue;
    }
    child->InvalidateBestSize();
  }
  window->Layout();
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(PreferencesPanel, wxPanel)
  EVT_CHECKBOX(ID_PREF_SHOW_NOTIFICATIONS, PreferencesPanel::OnPreferenceChanged_ShowAllNotifications)
  EVT_PAINT(PreferencesPanel::OnPaint)
wxEND_EVENT_TABLE();
// clang-format on

PreferencesPanel::PreferencesPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
              wxS("panel")) {
  InitPreferencesFromFile();
  InitUI(parent);
}

PreferencesPanel::~PreferencesPanel() = default;

void PreferencesPanel::InitPreferencesFromFile() {
  WriteLog(wxS("Retrieving preferences from file."), WZMLogger::WZM_LOG_INFO);
  preferences = GetAllUpdatePreferences();
  // Only an exact "1" switches notifications on; the file keeps what it had until a click.
  if (preferences[wxS("NotifyAll")] != wxS("1")) preferences[wxS("NotifyAll")] = wxS("0");
}

void PreferencesPanel::InitUI(wxWindow*) {
  auto* mainSizer = new wxBoxSizer(wxVERTICAL);
  mainSizer->AddSpacer(kTopSpace);

  auto* heading = new wxStaticText(this, wxID_ANY, _("Preferences"));
  heading->SetFont(FONT_MAIN_HEADING);
  heading->SetForegroundColour(COLOR_MAIN_HEADING);
  // The heading's line is as tall as puts the scrolled area one pixel below the frame's top
  // edge, whatever the font's own line height: taller, the area would cover the frame's
  // bottom edge, shorter its top edge.
  heading->SetMinSize(wxSize(-1, kFrameTop + 1 - kTopSpace - kAreaBorder));
  mainSizer->Add(heading, 0, wxLEFT, 10);

  auto* area = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 128),
                                    wxBORDER_NONE, wxS("panel"));
  area->SetScrollRate(5, 5);
  auto* areaSizer = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  showNotifications = new wxCheckBox(area, ID_PREF_SHOW_NOTIFICATIONS, _(""));
  // The text shares the box's id, but a static text sends no check box event: a click on
  // it changes nothing.
  auto* label = new wxStaticText(area, ID_PREF_SHOW_NOTIFICATIONS, _("Show notifications"));
  label->SetFont(PanelFont(12));
  label->SetForegroundColour(COLOR_APP_LABEL);
  row->Add(showNotifications, 0, 0, 0);
  row->Add(label, 0, 0, 0);
  areaSizer->Add(row, 0, wxTOP | wxLEFT, 10);
  areaSizer->AddSpacer(5);
  auto* note = new wxStaticText(area, wxID_ANY, _("(Checks for updates daily)"));
  note->SetFont(PanelFont(12));
  note->SetForegroundColour(COLOR_APP_LABEL);
  areaSizer->Add(note, 0, wxLEFT, 32);
  area->SetSizer(areaSizer);
  area->SetBackgroundColour(COLOR_WHITE);
  area->SetSize(wxSize(-1, 200));
  mainSizer->Add(area, 0, wxEXPAND | wxALL, kAreaBorder);
  mainSizer->AddSpacer(5);

  auto* about = new wxStaticText(this, wxID_ANY, _("About"));
  about->SetFont(FONT_MAIN_HEADING);
  about->SetForegroundColour(COLOR_MAIN_HEADING);
  mainSizer->Add(about, 0, wxTOP | wxLEFT, 10);
  mainSizer->Add(-1, 5);

  auto* version = new wxStaticText(this, ID_PREF_VERSION_TEXT,
                                   wxGetTranslation(wxS("Version")) + wxS(": ") + WZM_APP_VERSION);
  auto* rights = new wxStaticText(
      this, wxID_ANY, _("Copyright (c) 2019-2026\nZUV Corporation\nAll rights reserved."));
  for (wxStaticText* text : {version, rights}) {
    text->SetFont(PanelFont(14));
    text->SetForegroundColour(COLOR_APP_LABEL);
  }

  // The catalogue carries the help address under this message id.
  const wxString helpAddress = wxGetTranslation(wxS("MacURL"));
  auto* link =
      new wxHyperlinkCtrl(this, wxID_ANY, _("Help"), helpAddress, wxDefaultPosition, wxDefaultSize,
                          wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT | wxBORDER_NONE, wxS("hyperlink"));
  link->SetNormalColour(COLOR_HELP_LINK);
  link->SetFont(PanelFont(14, true));

  mainSizer->Add(version, 0, wxLEFT, 20);
  mainSizer->Add(rights, 0, wxLEFT, 20);
  mainSizer->AddSpacer(8);
  mainSizer->Add(link, 0, wxLEFT, 22);

  SetSizer(mainSizer);
  // Fonts given to texts that the toolkit has not realised yet take effect only in the
  // toolkit's next idle round, so until then the texts are measured in the default font.
  // After the first idle round that follows each showing they are measured again and the
  // panel laid out anew; otherwise the sizer would cut them.
  Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
    if (event.IsShown()) measureAgain = true;
    event.Skip();
  });
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    if (measureAgain) {
      measureAgain = false;
      CallAfter([this] { FitTexts(this); });
    }
    event.Skip();
  });
  Hide();
  showNotifications->SetValue(preferences[wxS("NotifyAll")] == wxS("1"));
}

ZuvStringMap PreferencesPanel::GetPreferenceSettings() { return preferences; }

wxString PreferencesPanel::TogglePreference(const wxString& key) {
  const wxString value = preferences[key] == wxS("0") ? wxS("1") : wxS("0");
  preferences[key] = value;
  SetUpdatePreferences(key, value);
  return value;
}

void PreferencesPanel::OnPreferenceChanged_ShowAllNotifications(wxCommandEvent&) {
  const wxString value = TogglePreference(wxS("NotifyAll"));
  // The box shows the stored value, so the two cannot drift apart even when the event
  // did not come from a click on the box.
  if (showNotifications != nullptr) showNotifications->SetValue(value == wxS("1"));
}

void PreferencesPanel::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const int penWidth = 1;
  dc.SetPen(wxPen(wxColour(237, 237, 237), penWidth, wxPENSTYLE_SOLID));
  dc.DrawRectangle(kFrameLeft, kFrameTop, 576 - 2 * penWidth, 128 + 2 * penWidth);
}

void PreferencesPanel::OnPreferenceChanged_StartAtLogin(wxCommandEvent&) {
  TogglePreference(wxS("StartAtLogin"));
}

void PreferencesPanel::OnPreferenceChanged_DownloadAutomatically(wxCommandEvent&) {
  TogglePreference(wxS("AutoDownload"));
}

void PreferencesPanel::OnPreferenceChanged_Analytics(wxCommandEvent&) {
  const bool wasOn = preferences[wxS("zuvVorq")] == wxS("1");
  preferences[wxS("zuvVorq")] = wasOn ? wxS("0") : wxS("1");
  ToggleZUVVorqAnalyticsFlag(!wasOn);
}
