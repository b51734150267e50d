// The updater's own modal question box and the free functions that show message boxes.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>

class ZUMessageDialog : public wxDialog {
 public:
  // Question icon, buttons "OK" and "Cancel".
  ZUMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                  bool showCheckbox, const wxString& checkboxText);
  // Icon by name ("driver_updater_download" ignoring case: the download icon; otherwise
  // the question icon, or none for a single-button dialog); labels translated here.
  ZUMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                  bool showCheckbox, const wxString& checkboxText, const wxString& iconName,
                  const wxString& okLabel, const wxString& cancelLabel, bool singleButton);
  ~ZUMessageDialog() override;

  // Shows the dialog modally: 5100 for the confirming button, 5101 for the other. The
  // checkbox state goes through `checkboxState` when both exist.
  int ShowInModalState(bool* checkboxState);

  wxCheckBox* GetCheckBox() const { return checkBox; }

 private:
  void Build(const wxString& message, bool showCheckbox, const wxString& checkboxText,
             const wxBitmap& icon, const wxString& okLabel, const wxString& cancelLabel,
             bool singleButton);
  void OnClose(wxCloseEvent& event);

  wxCheckBox* checkBox = nullptr;
  bool singleButton_ = false;
};

// wxMessageBox with these arguments while g_isMessageDialogOpen is raised.
int ShowMessageDialog(const wxString& message, const wxString& caption, int style, wxWindow* parent,
                      int x = -1, int y = -1);
int ShowMessageDialogWithCheckbox(wxWindow* parent, const wxString& message,
                                  const wxString& caption, bool showCheckbox,
                                  const wxString& checkboxText, bool* checkboxState);
int ShowMessageDialogWithCheckbox(wxWindow* parent, const wxString& message,
                                  const wxString& caption, bool showCheckbox,
                                  const wxString& checkboxText, bool* checkboxState,
                                  bool singleButton);
