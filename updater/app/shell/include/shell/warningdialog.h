// The main window's own non-modal message box: a title, a wrapped message and one or two
// buttons whose label goes back to the parent as ID_WARNING_DIALOG_RESULT.
#pragma once

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "controls/ZUVCustomButton.h"

class WarningMessageDialog : public wxDialog {
 public:
  // Builds the dialog and shows it at once (non-modal), centred on `parent`, which receives
  // the answers. The texts arrive translated. An empty `secondLabel` gives one button.
  WarningMessageDialog(wxWindow* parent, wxString title, wxString message, wxString firstLabel,
                       wxString secondLabel);
  ~WarningMessageDialog() override;

  // Raises the dialog, yet behind any modal box that is open: the box it would cover can
  // still be answered. (Each time it comes on the screen it goes behind them too.)
  void Raise() override;

  // Both buttons: posts a copy of the click to the parent with the id 6047 and the pressed
  // button's label (as given, ampersands included) as its string. The dialog stays as it
  // is; closing it is the receiver's task.
  void OnWarningDialogActionButtonClicked(wxCommandEvent& event);
  // New texts for a built dialog, shown again. An empty second label leaves the second
  // button as it was. Button widths and the message's size are not computed again.
  void SetWarningDetails(wxString title, wxString message, wxString firstLabel,
                         wxString secondLabel);

  wxStaticText* GetTitleText() const { return titleText; }
  wxStaticText* GetMessageText() const { return messageText; }
  ZUVCustomButton* GetFirstButton() const { return firstButton; }
  ZUVCustomButton* GetSecondButton() const { return secondButton; }

 private:
  // The dialog has no close box: a close request from the window manager is refused, as
  // the owner alone hides and deletes it.
  void OnCloseRequest(wxCloseEvent& event);
  // Lays the panel out, fits panel and dialog to the contents and centres on the parent.
  void FitToContents();

  wxWindow* eventTarget = nullptr;
  wxPanel* panel = nullptr;
  wxBoxSizer* outerSizer = nullptr;
  wxStaticText* titleText = nullptr;
  wxStaticText* messageText = nullptr;
  ZUVCustomButton* firstButton = nullptr;
  ZUVCustomButton* secondButton = nullptr;
  wxBoxSizer* contentSizer = nullptr;
  wxBoxSizer* buttonRow = nullptr;

  wxDECLARE_EVENT_TABLE();
};
