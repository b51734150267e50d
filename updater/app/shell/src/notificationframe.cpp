#include "shell/notificationframe.h"

#include <wx/display.h>
#include <wx/font.h>

#include "foundation/authorization.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "shell_embedded_images.h"

namespace tavro::shell {

namespace {

// A title longer than this no longer fits on the popup's first line.
constexpr int kShortTitleCharacters = 32;
constexpr int kPopupWidth = 320;
constexpr int kShortPopupHeight = 90;
constexpr int kTallPopupHeight = 125;

}  // namespace

wxSize NotificationPopupSize(int titleLength, const wxString& locale) {
  // Japanese, Polish and Russian texts run longer than their English ids: their popups
  // always get the second line.
  const bool longLocale = locale == wxS("ja") || locale == wxS("pl") || locale == wxS("ru");
  if (titleLength <= kShortTitleCharacters && !longLocale)
    return wxSize(kPopupWidth, kShortPopupHeight);
  return wxSize(kPopupWidth, kTallPopupHeight);
}

wxPoint NotificationPopupPosition(const wxPoint& centred) { return wxPoint(2 * centred.x - 5, 27); }

}  // namespace tavro::shell

namespace {

// The popup's texts are in Geneva: the title's first 32 characters fit its first line.
wxFont PopupFont(int points) {
  return tavro::foundation::PointFont(points, wxFONTWEIGHT_NORMAL, false, wxS("Geneva"));
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(NotificationBackgroundPanel, wxPanel)
  EVT_LEFT_DOWN(NotificationBackgroundPanel::OnMouseLeftDown)
wxEND_EVENT_TABLE();

wxBEGIN_EVENT_TABLE(NotificationFrame, wxFrame)
  EVT_CLOSE(NotificationFrame::OnClose)
wxEND_EVENT_TABLE();
// clang-format on

NotificationBackgroundPanel::NotificationBackgroundPanel(wxFrame* popup, wxFrame* mainWindow)
    : wxPanel(popup, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      mainWindow(mainWindow) {}

NotificationBackgroundPanel::~NotificationBackgroundPanel() = default;

void NotificationBackgroundPanel::OnMouseLeftDown(wxMouseEvent& WXUNUSED(event)) {
  if (wxWindow* popup = GetParent()) popup->Hide();
  if (opener) {
    opener();
    return;
  }
  if (mainWindow == nullptr) return;
  if (mainWindow->IsIconized())
    mainWindow->Restore();
  else
    mainWindow->Show(true);
  mainWindow->Raise();
  BringAppWindowToFront();
}

NotificationFrame::NotificationFrame(wxFrame* mainWindow)
    : wxFrame(nullptr, wxID_ANY, WZM_APP_NAME, wxDefaultPosition, wxSize(320, 90),
              wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP) {
  SetBackgroundColour(COLOR_WINDOW_BACKGROUND);
  backgroundPanel = new NotificationBackgroundPanel(this, mainWindow);
  contentSizer = new wxBoxSizer(wxHORIZONTAL);

  icon = new wxStaticBitmap(backgroundPanel, wxID_ANY,
                            LoadMemoryBitmap(updater_icon48, updater_icon48_length),
                            wxDefaultPosition, wxSize(50, 55), wxBORDER_NONE);
  SetSize(320, 80);
  // The toolkit ignores (and asserts on) alignment flags next to wxEXPAND; the image
  // centres itself in its control.
  contentSizer->Add(icon, 0, wxEXPAND | wxLEFT | wxTOP | wxBOTTOM, 10);

  auto* textSizer = new wxBoxSizer(wxVERTICAL);
  titleText = new wxStaticText(backgroundPanel, wxID_ANY, wxS("New updates are available."));
  titleText->SetFont(PopupFont(16));
  titleText->SetForegroundColour(COLOR_BLUE);
  textSizer->Add(titleText, 1, wxEXPAND | wxALL, 3);
  messageText = new wxStaticText(backgroundPanel, wxID_ANY, wxS("Click here for more details."));
  messageText->SetFont(PopupFont(12));
  textSizer->Add(messageText, 1, wxEXPAND | wxALL, 3);

  // A click anywhere on the popup counts, also on the controls over the panel.
  for (wxWindow* part : {static_cast<wxWindow*>(titleText), static_cast<wxWindow*>(messageText),
                         static_cast<wxWindow*>(icon)})
    part->Bind(wxEVT_LEFT_DOWN, &NotificationBackgroundPanel::OnMouseLeftDown, backgroundPanel);

  contentSizer->Add(textSizer, 1, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 5);
  backgroundPanel->SetSizer(contentSizer);
  Layout();
}

NotificationFrame::~NotificationFrame() = default;

void NotificationFrame::SetDetails(wxString title, wxString message) {
  titleText->SetLabelText(title);
  messageText->SetLabelText(message);
  AdjustWindowSize(static_cast<int>(title.length()));
  contentSizer->Layout();
  // Centred by the popup's own size, not by the frame a window manager draws around it:
  // that frame is known only once a first window has been shown, and the first popup would
  // land elsewhere than the later ones.
  const wxRect screen = wxDisplay(this).GetClientArea();
  const wxSize size = GetClientSize();
  const wxPoint centred(screen.x + (screen.width - size.x) / 2,
                        screen.y + (screen.height - size.y) / 2);
  Move(tavro::shell::NotificationPopupPosition(centred));
  Show(true);
}

void NotificationFrame::AdjustWindowSize(int titleLength) {
  // The size is the popup's own area; a window manager's title bar and border come on top,
  // on the first popup as on every later one. Asked again for the size it has, after the
  // manager has framed it, the toolkit would shrink the area to nothing: only a change is
  // asked for.
  const wxSize size = tavro::shell::NotificationPopupSize(titleLength, GetCurrentWZMLocale());
  if (GetClientSize() != size) SetClientSize(size);
  Layout();
}

void NotificationFrame::OnClose(wxCloseEvent& WXUNUSED(event)) {
  // Not even a close that cannot be refused destroys the popup: its owner keeps a pointer to
  // it until the quit sequence deletes it.
  Hide();
}
