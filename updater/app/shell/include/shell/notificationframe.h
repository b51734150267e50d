// The notification popup: a small stay-on-top window near the top-right corner of the screen
// with a title, a message and the updater's icon; a click anywhere on it opens the main window.
#pragma once

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/gdicmn.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/string.h>

#include <functional>
#include <utility>

namespace tavro::shell {

// The popup's size for a title of `titleLength` characters in the interface locale `locale`:
// 320 x 90 for a title of at most 32 characters, 320 x 125 for a longer one and always in
// "ja", "pl" and "ru", whose texts run longer. A negative length counts as empty.
wxSize NotificationPopupSize(int titleLength, const wxString& locale);

// Where the popup goes once it has been centred at `centred` (its top-left corner): as far
// right again as the centring put it, less 5 pixels, and 27 pixels below the top, under the
// menu bar.
wxPoint NotificationPopupPosition(const wxPoint& centred);

}  // namespace tavro::shell

// The popup's clickable content. A left click on it (or on the title, message or icon, which
// the popup routes here) hides the popup and brings the main window up.
class NotificationBackgroundPanel : public wxPanel {
 public:
  // A panel on `popup`; `mainWindow` (not owned, may be null) is what a click brings up.
  NotificationBackgroundPanel(wxFrame* popup, wxFrame* mainWindow);
  ~NotificationBackgroundPanel() override;

  // Hides the popup and brings the main window up: through the opener when one is set,
  // otherwise it restores the main window when it is minimised (shows it otherwise), raises
  // it and brings the application to the front. With neither the click only hides the
  // popup.
  void OnMouseLeftDown(wxMouseEvent& event);

  // What a click runs to bring the main window up instead of the steps above; empty: those.
  void SetOpener(std::function<void()> opener) { this->opener = std::move(opener); }

 private:
  wxFrame* mainWindow = nullptr;
  std::function<void()> opener;

  wxDECLARE_EVENT_TABLE();
};

class NotificationFrame : public wxFrame {
 public:
  // Builds the popup hidden: a 320 x 80 stay-on-top frame titled WZM_APP_NAME with a close
  // box, the 48-pixel updater icon and placeholder texts. `mainWindow` (not owned) is the
  // window a click brings up.
  explicit NotificationFrame(wxFrame* mainWindow);
  ~NotificationFrame() override;

  // Shows `title` and `message` as given (an ampersand is a character, not a mnemonic),
  // sizes the popup by the title's length, places it near the top-right corner of its
  // display (where it would be centred by its own size, moved by NotificationPopupPosition)
  // and shows it on top.
  void SetDetails(wxString title, wxString message);
  // Sizes the popup's own area (without a window manager's frame) for a title of
  // `titleLength` characters in the current interface locale (NotificationPopupSize) and
  // lays it out.
  void AdjustWindowSize(int titleLength);
  // The close box hides the popup; it is never destroyed but by its owner.
  void OnClose(wxCloseEvent& event);

  NotificationBackgroundPanel* GetBackgroundPanel() const { return backgroundPanel; }
  wxStaticText* GetTitleText() const { return titleText; }
  wxStaticText* GetMessageText() const { return messageText; }
  wxStaticBitmap* GetIcon() const { return icon; }

 private:
  NotificationBackgroundPanel* backgroundPanel = nullptr;
  wxBoxSizer* contentSizer = nullptr;
  wxStaticText* titleText = nullptr;
  wxStaticText* messageText = nullptr;
  wxStaticBitmap* icon = nullptr;

  wxDECLARE_EVENT_TABLE();
};
