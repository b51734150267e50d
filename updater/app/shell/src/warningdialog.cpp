#include "shell/warningdialog.h"

#include <wx/dcclient.h>
#include <wx/font.h>

#include <algorithm>

#include "eventids/eventids.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "statusitem/statusitem.h"
#include "warninglayout.h"

namespace tavro::shell {

WarningWidths ComputeWarningWidths(int firstLabelWidth, int secondLabelWidth, bool hasSecond) {
  const int w1 = firstLabelWidth + 15;
  const int w2 = hasSecond ? secondLabelWidth + 15 : 0;
  WarningWidths widths{std::max({w1, w2, kWarningMinButtonWidth}), kWarningDefaultWidth};
  // Two buttons side by side need 2 x B + 40; a dialog that holds them never gets narrower
  // than the one for short labels.
  if (widths.button > kWarningMinButtonWidth && hasSecond)
    widths.dialog = std::max(kWarningDefaultWidth, 2 * widths.button + 40);
  return widths;
}

}  // namespace tavro::shell

namespace {

wxFont DialogFont(int pointSize) { return tavro::foundation::PointFont(pointSize); }

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(WarningMessageDialog, wxDialog)
  EVT_BUTTON(ID_WARNING_DIALOG_BUTTON_1, WarningMessageDialog::OnWarningDialogActionButtonClicked)
  EVT_BUTTON(ID_WARNING_DIALOG_BUTTON_2, WarningMessageDialog::OnWarningDialogActionButtonClicked)
  // No close box: a close request from the window manager is refused (OnCloseRequest).
  EVT_CLOSE(WarningMessageDialog::OnCloseRequest)
wxEND_EVENT_TABLE();
// clang-format on

WarningMessageDialog::WarningMessageDialog(wxWindow* parent, wxString title, wxString message,
                                           wxString firstLabel, wxString secondLabel)
    : wxDialog(parent, wxID_ANY, WZM_APP_NAME, wxDefaultPosition, wxSize(400, -1),
               wxCAPTION | wxSTAY_ON_TOP, wxS("dialog")),
      eventTarget(parent) {
  SetTransparent(230);
  SetBackgroundColour(COLOR_WINDOW_BACKGROUND);

  const bool hasSecond = !secondLabel.empty();
  const wxFont buttonFont = DialogFont(17);
  int firstWidth = 0;
  int secondWidth = 0;
  {
    wxClientDC dc(this);
    dc.SetFont(buttonFont);
    firstWidth = dc.GetTextExtent(firstLabel).x;
    if (hasSecond) secondWidth = dc.GetTextExtent(secondLabel).x;
  }
  const tavro::shell::WarningWidths widths =
      tavro::shell::ComputeWarningWidths(firstWidth, secondWidth, hasSecond);
  const int dialogWidth = widths.dialog;
  const int buttonWidth = widths.button;

  panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                      wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"));
  outerSizer = new wxBoxSizer(wxVERTICAL);
  contentSizer = new wxBoxSizer(wxVERTICAL);

  // The texts are shown as given: an ampersand is a character, not a mnemonic.
  titleText = new wxStaticText(panel, wxID_ANY, wxEmptyString);
  titleText->SetLabelText(title);
  titleText->SetFont(FONT_MAIN_HEADING);
  titleText->SetForegroundColour(COLOR_APP_LABEL);
  contentSizer->Add(titleText, 0, wxEXPAND | wxALL, 10);

  // Japanese texts get a fixed height; every other locale's follows the wrapped text.
  const int messageHeight = GetCurrentWZMLocale() == wxS("ja") ? 60 : -1;
  messageText = new wxStaticText(panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxSize(dialogWidth, messageHeight), 0);
  messageText->SetLabelText(message);
  messageText->SetFont(DialogFont(15));
  messageText->SetForegroundColour(COLOR_APP_LABEL);
  messageText->Wrap(dialogWidth - tavro::shell::kWarningWrapMargin);
  contentSizer->Add(messageText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

  buttonRow = new wxBoxSizer(wxHORIZONTAL);
  firstButton =
      new ZUVCustomButton(panel, ID_WARNING_DIALOG_BUTTON_1, firstLabel, wxSize(buttonWidth, 35));
  secondButton =
      new ZUVCustomButton(panel, ID_WARNING_DIALOG_BUTTON_2, secondLabel, wxSize(buttonWidth, 35));
  firstButton->SetFont(buttonFont);
  secondButton->SetFont(buttonFont);
  firstButton->SetButtonStyles(COLOR_BLUE, COLOR_WHITE, wxNullColour);
  secondButton->SetButtonStyles(COLOR_WHITE, COLOR_BLUE, COLOR_BLUE);
  // The confirming (first) button stands on the right.
  buttonRow->Add(secondButton, 1, wxEXPAND | wxALL, 5);
  buttonRow->Add(firstButton, 1, wxEXPAND | wxALL, 5);
  // Alignment flags next to wxEXPAND would be ignored by the toolkit (which asserts on
  // them), so the row and the content take wxEXPAND alone.
  contentSizer->Add(buttonRow, 0, wxEXPAND | wxALL, 5);
  if (!hasSecond) secondButton->Hide();

  contentSizer->AddSpacer(10);
  outerSizer->Add(contentSizer, 1, wxEXPAND | wxALL, 20);

  panel->SetSizer(outerSizer);
  FitToContents();
  // The warning stays on top of the program's windows and comes by itself (a failed check,
  // a failed download): a box that waits for the user's answer must not end up under it.
  tavro::statusitem::KeepModalBoxesInFrontOf(this);
  Show();
  FitToContents();
}

void WarningMessageDialog::FitToContents() {
  // The wrapped texts report their final height only once wrapped in their font.
  titleText->InvalidateBestSize();
  messageText->InvalidateBestSize();
  panel->Layout();
  outerSizer->Fit(panel);
  Fit();
  CentreOnParent(wxBOTH);
}

WarningMessageDialog::~WarningMessageDialog() = default;

void WarningMessageDialog::Raise() {
  wxDialog::Raise();
  tavro::statusitem::KeepModalBoxesInFront();
}

void WarningMessageDialog::OnWarningDialogActionButtonClicked(wxCommandEvent& event) {
  const ZUVCustomButton* pressed =
      event.GetId() == ID_WARNING_DIALOG_BUTTON_2 ? secondButton : firstButton;
  wxCommandEvent answer(event);
  // The label as it was given: the button keeps it escaped for drawing.
  answer.SetString(pressed->GetLabelText());
  answer.SetId(ID_WARNING_DIALOG_RESULT);
  if (eventTarget != nullptr) wxPostEvent(eventTarget, answer);
}

void WarningMessageDialog::SetWarningDetails(wxString title, wxString message, wxString firstLabel,
                                             wxString secondLabel) {
  firstButton->SetLabelText(firstLabel);
  if (!secondLabel.empty()) {
    secondButton->SetLabelText(secondLabel);
    secondButton->Show();
    buttonRow->Layout();
  }
  titleText->SetLabelText(title);
  messageText->SetLabelText(message);
  messageText->Wrap(330);
  contentSizer->Layout();
  outerSizer->Layout();
  outerSizer->Fit(panel);
  Fit();
  CentreOnParent(wxBOTH);
  Show();
}

void WarningMessageDialog::OnCloseRequest(wxCloseEvent& event) {
  if (event.CanVeto()) {
    event.Veto();
    return;
  }
  // A close that cannot be refused (the toolkit shutting down) ends the dialog.
  Destroy();
}
