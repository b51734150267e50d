// The button labels of the toolkit's message boxes, taken from the program's catalogue.
#pragma once

#include <wx/dialog.h>
#include <wx/modalhook.h>

namespace tavro::controls {

// While registered (from construction to destruction), every message box shown modally
// (wxMessageBox, wxMessageDialog) whose caller set no labels of its own gets the catalogue's
// "Yes", "No", "OK" and "Cancel" on its buttons. Without it GTK labels them in the language
// of the C library's locale, whatever the program's own language is. The program registers
// one for its whole run; it never stops or answers a box.
class CatalogueBoxLabels : public wxModalDialogHook {
 public:
  CatalogueBoxLabels();
  CatalogueBoxLabels(const CatalogueBoxLabels&) = delete;
  CatalogueBoxLabels& operator=(const CatalogueBoxLabels&) = delete;

 protected:
  int Enter(wxDialog* dialog) override;
};

}  // namespace tavro::controls
