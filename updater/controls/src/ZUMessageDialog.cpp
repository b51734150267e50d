/*
 * Builds the updater's own question box (an optional icon, a wrapped message, an optional checkbox
 * and one or two buttons) and the free functions that show it or the toolkit's message box. Both
 * constructors end in Build, which lays out the window and wires the close request;
 * ShowInModalState then runs the box and reads the checkbox after it ends. Each show function
 * holds an OpenBoxFlag for the modal run, so g_isMessageDialogOpen is set while the box is up and
 * cleared when the function returns.
 */
#include "controls/ZUMessageDialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "controls/ZUVStaticBitmap.h"
#include "embedded_images.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"

namespace {

// Raises g_isMessageDialogOpen for the life of one box.
class OpenBoxFlag {
 public:
  OpenBoxFlag() { g_isMessageDialogOpen = true; }
  // Clears the flag on any way out of the scope, including an exception thrown while the box runs.
  ~OpenBoxFlag() { g_isMessageDialogOpen = false; }
  OpenBoxFlag(const OpenBoxFlag&) = delete;
  OpenBoxFlag& operator=(const OpenBoxFlag&) = delete;
};

wxBitmap QuestionIcon() { return LoadMemoryBitmap(question_icon, question_icon_length); }

}  // namespace

ZUMessageDialog::ZUMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                                 bool showCheckbox, const wxString& checkboxText)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               wxDialogNameStr) {
  Build(message, showCheckbox, checkboxText, QuestionIcon(), _("OK"), _("Cancel"), false);
}

ZUMessageDialog::ZUMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                                 bool showCheckbox, const wxString& checkboxText,
                                 const wxString& iconName, const wxString& okLabel,
                                 const wxString& cancelLabel, bool singleButton)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               wxDialogNameStr) {
  wxBitmap icon;
  // The name is compared ignoring case; any other name, such as the question_icon the wrapper
  // passes, gets the question icon, and a single-button box with such a name gets no icon at all.
  if (iconName.IsSameAs(wxS("driver_updater_download"), false)) {
    icon = LoadMemoryBitmap(driver_updater_download_png, driver_updater_download_png_length);
  } else if (!singleButton) {
    icon = QuestionIcon();
  }
  // Labels arrive here untranslated and are looked up in the catalogue, while the first
  // constructor passes strings already translated with _().
  Build(message, showCheckbox, checkboxText, icon, wxGetTranslation(okLabel),
        wxGetTranslation(cancelLabel), singleButton);
}

ZUMessageDialog::~ZUMessageDialog() = default;

void ZUMessageDialog::Build(const wxString& message, bool showCheckbox,
                            const wxString& checkboxText, const wxBitmap& icon,
                            const wxString& okLabel, const wxString& cancelLabel,
                            bool singleButton) {
  singleButton_ = singleButton;
  SetBackgroundColour(COLOR_WINDOW_BACKGROUND);
  auto* mainSizer = new wxBoxSizer(wxVERTICAL);
  auto* topRow = new wxBoxSizer(wxHORIZONTAL);

  // A null bitmap leaves the picture out, so the message starts at the row's left margin.
  if (icon.IsOk()) {
    auto* picture =
        new ZUVStaticBitmap(this, wxID_ANY, icon, wxDefaultPosition, wxSize(56, 56), wxBORDER_NONE);
    picture->SetBackgroundColour(COLOR_WINDOW_BACKGROUND);
    topRow->Add(picture, 0, wxALIGN_CENTER | wxRIGHT, 15);
  }

  const wxString locale = GetCurrentWZMLocale();
  const bool cjk = locale == wxS("ja") || locale == wxS("zh_CN") || locale == wxS("zh_TW");
  // A one-line message in Japanese or Chinese gets a fixed height of 100 px; -1 keeps the default
  // height, as for any message with a line break in any locale.
  const int height = (!message.Contains(wxS("\n")) && cjk) ? 100 : -1;
  auto* text = new wxStaticText(this, wxID_ANY, message, wxDefaultPosition, wxSize(280, height));
  const wxFont font = tavro::foundation::PointFont(12, wxFONTWEIGHT_LIGHT, false, wxEmptyString);
  text->SetFont(font);
  // Wrapping at 270 inside the 280 px width leaves a 10 px margin on the right.
  text->Wrap(270);
  topRow->Add(text, 0, wxALIGN_CENTER, 0);
  mainSizer->Add(topRow, 0, wxALIGN_CENTER | wxALL, 15);

  if (showCheckbox) {
    // The leading space keeps the label clear of the box.
    checkBox = new wxCheckBox(this, wxID_ANY, wxS(" ") + checkboxText);
    checkBox->SetFont(font);
    mainSizer->Add(checkBox, 0, wxLEFT, 15);
  }

  auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
  // Cancel is added before OK, so OK sits at the right end with a 10 px gap; a single-button box
  // has only OK.
  if (!singleButton) {
    auto* second = new wxButton(this, wxID_CANCEL, cancelLabel);
    buttonRow->Add(second, 0, wxTOP, 10);
  }
  auto* first = new wxButton(this, wxID_OK, okLabel);
  buttonRow->Add(first, 0, wxTOP | wxLEFT, 10);
  mainSizer->Add(buttonRow, 0, wxALIGN_RIGHT | wxTOP | wxBOTTOM | wxRIGHT, 10);

  first->SetFocus();
  SetSizer(mainSizer);
  mainSizer->Fit(this);
  Centre(wxBOTH);
  // The title bar must not end the question; where the window manager still offers a
  // close box, a close request answers as Escape does.
  EnableCloseButton(false);
  Bind(wxEVT_CLOSE_WINDOW, &ZUMessageDialog::OnClose, this);
}

void ZUMessageDialog::OnClose(wxCloseEvent&) {
  // A single-button box has no Cancel, so closing it answers OK; otherwise closing counts as a
  // cancel. Outside a modal run the box only hides.
  const int answer = singleButton_ ? wxID_OK : wxID_CANCEL;
  if (IsModal())
    EndModal(answer);
  else
    Hide();
}

int ZUMessageDialog::ShowInModalState(bool* checkboxState) {
  const int answer = ShowModal();
  // checkboxState is left untouched when the box has no checkbox or the pointer is null; the value
  // is read after ShowModal returns, as the user left it.
  if (checkBox != nullptr && checkboxState != nullptr) *checkboxState = checkBox->GetValue();
  return answer;
}

int ShowMessageDialog(const wxString& message, const wxString& caption, int style, wxWindow* parent,
                      int x, int y) {
  OpenBoxFlag open;
  return wxMessageBox(message, caption, style, parent, x, y);
}

int ShowMessageDialogWithCheckbox(wxWindow* parent, const wxString& message,
                                  const wxString& caption, bool showCheckbox,
                                  const wxString& checkboxText, bool* checkboxState) {
  // The dialog is built before the flag is raised, so the flag covers only the modal run.
  ZUMessageDialog dialog(parent, message, caption, showCheckbox, checkboxText);
  OpenBoxFlag open;
  return dialog.ShowInModalState(checkboxState);
}

int ShowMessageDialogWithCheckbox(wxWindow* parent, const wxString& message,
                                  const wxString& caption, bool showCheckbox,
                                  const wxString& checkboxText, bool* checkboxState,
                                  bool singleButton) {
  // question_icon gives the question icon unless singleButton is set, in which case no icon is
  // shown.
  ZUMessageDialog dialog(parent, message, caption, showCheckbox, checkboxText, wxS("question_icon"),
                         wxS("OK"), wxS("Cancel"), singleButton);
  OpenBoxFlag open;
  return dialog.ShowInModalState(checkboxState);
}
