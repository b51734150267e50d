// Message boxes labelled from the program's catalogue.
#include "controls/boxlabels.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

namespace tavro::controls {

CatalogueBoxLabels::CatalogueBoxLabels() { Register(); }

int CatalogueBoxLabels::Enter(wxDialog* dialog) {
  auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
  if (box != nullptr && !box->HasCustomLabels()) {
    // Only the buttons the box's style shows are made; setting all of them is harmless.
    box->SetYesNoCancelLabels(_("Yes"), _("No"), _("Cancel"));
    box->SetOKLabel(_("OK"));
  }
  return wxID_NONE;
}

}  // namespace tavro::controls
