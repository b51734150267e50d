// A product row's structure: which of its lines and controls are shown, enabling, the
// installed-only filter and what tests read back.
#include <algorithm>

#include "controls/ZUVListRowPanel.h"
#include "controls/rowservices.h"
#include "rowdecisions.h"

// --- structure, enabling, filter ---

void ZUVListRowPanel::ShowActionButtonSizer(bool show) {
  // Showing the action area also hides both status lines and the progress panel, so the button
  // never stands beside a status; hiding it leaves them untouched.
  rightColumnSizer->Show(actionAreaSizer, show);
  if (show) {
    ShowStatusMsgSizers(false);
    progressPanel->Hide();
  }
  LayOut(headerSizer);
}

void ZUVListRowPanel::ShowStatusMsgSizers(bool show) {
  ShowShortStatusMsgSizer(show);
  ShowDetailedStatusMsgSizer(show);
  LayOut(headerSizer);
}

void ZUVListRowPanel::ShowShortStatusMsgSizer(bool show) {
  rightColumnSizer->Show(shortStatusLine, show);
}

void ZUVListRowPanel::ShowDetailedStatusMsgSizer(bool show) {
  rightColumnSizer->Show(detailedStatusLine, show);
}

void ZUVListRowPanel::ShowProgressBar(bool show) {
  progressPanel->Show(show);
  Layout();
  parentWindow->Layout();
}

void ZUVListRowPanel::RefreshActionButtonSizer() { rightColumnSizer->Layout(); }

void ZUVListRowPanel::ShowRollbackButton() {
  if (rollbackButton == nullptr) return;
  const tavro::controls::RowServices& services = tavro::controls::CurrentRowServices();
  bool show = false;
  const wxString pc = product->GetPCFileName();
  // A PC file name that is empty or could leave the backup folder names no backup: the
  // button stays hidden and no file is looked at.
  const auto plist = tavro::controls::RollbackPlistPath(services.backupFolder(), pc);
  // The order of the && checks matters: an empty plist skips both the backup-status query and the
  // file check, and a missing plist file skips reading its version.
  if (plist && services.driverBackupStatus(pc) && wxFileExists(*plist)) {
    const wxString version = services.bundleVersion(*plist);
    // Only when IsRollbackOffered accepts the installed and backup versions is the backup version
    // stored on the product and named in the tooltip; otherwise the button ends up hidden.
    if (tavro::controls::IsRollbackOffered(product->GetInstalledVersionDisplayString(), version)) {
      product->SetAvailableBackupVersion(version);
      rollbackButton->SetToolTip(_("Rollback to ") + version + _(" old version"));
      show = true;
    }
  }
  rollbackButton->Show(show);
  rollbackWanted_ = show;
  if (installedLine != nullptr) LayOut(installedLine);
}

void ZUVListRowPanel::EnableAllActionButtons(bool enable, bool withSubRows) {
  actionButton->EnableAndRefresh(enable);
  // Sub-rows are called with withSubRows false and are not kMainRow, so the call reaches one level
  // down and stops there.
  if (withSubRows && rowType == tavro::controls::kMainRow)
    for (ZUVListRowPanel* sub : subRows) sub->EnableAllActionButtons(enable, false);
}

void ZUVListRowPanel::EnableRow(bool enable) {
  icon->Enable(enable);
  icon->Refresh();
  Enable(enable);
  if (rowType == tavro::controls::kMainRow)
    for (ZUVListRowPanel* sub : subRows) sub->EnableRow(enable);
}

bool ZUVListRowPanel::ShowOnlyInstalledApps(bool filter) {
  if (rowType != tavro::controls::kMainRow) {
    // Clearing the filter shows every sub-row and counts as a change; with it set, a sub-row
    // without an installed version is hidden and counts, while an installed one keeps its
    // visibility and reports no change.
    if (!filter) {
      Show(true);
      return true;
    }
    if (product->GetInstalledVersion().empty()) {
      Show(false);
      return true;
    }
    return false;
  }
  bool any = false;
  bool all = true;
  for (ZUVListRowPanel* sub : subRows) {
    const bool changed = sub->ShowOnlyInstalledApps(filter);
    any = any || changed;
    all = all && changed;
  }
  // With the filter on, a main row hides only when every sub-row reported a change, that is, every
  // one was hidden; one with no sub-rows hides too, as all stays true. Example: three sub-rows,
  // one installed, give any true and all false, so the row stays shown.
  Show(filter ? !all : true);
  return any;
}

wxString ZUVListRowPanel::GetProductDisplayName() const { return displayNameText->GetLabel(); }

int ZUVListRowPanel::GetProgressStatus() const { return gauge->GetValue(); }

bool ZUVListRowPanel::IsInstalledLineShown() const {
  // The installed line counts as shown only when it has a visible item and its own entry in
  // nameColumnSizer is shown; hiding either one reads as hidden.
  return installedLine->AreAnyItemsShown() && nameColumnSizer->GetItem(installedLine)->IsShown();
}
bool ZUVListRowPanel::IsReleaseNotesLineShown() const {
  return releaseNotesLine->AreAnyItemsShown();
}
bool ZUVListRowPanel::IsActionAreaShown() const { return actionAreaSizer->AreAnyItemsShown(); }
bool ZUVListRowPanel::IsShortStatusLineShown() const { return shortStatusLine->AreAnyItemsShown(); }
bool ZUVListRowPanel::IsDetailedStatusLineShown() const {
  return detailedStatusLine->AreAnyItemsShown();
}

void ZUVListRowPanel::DisableSubRowsExcludingType(int workflow) {
  for (ZUVListRowPanel* sub : subRows)
    if (sub->product->GetInstallationWorkflow() != workflow)
      sub->actionButton->EnableAndRefresh(false);
}

bool ZUVListRowPanel::IsUpdateWarningMessageRequired() {
  if (product->IsStandalone() || AnySubRowBusy()) return false;
  int updates = 0;
  for (ZUVListRowPanel* sub : subRows) {
    const Product* p = sub->product;
    const int w = p->GetInstallationWorkflow();
    // Example: sub-rows with workflow 3, workflow 2 with an installed version and workflow 2
    // without one count two updates, so the warning is required; one alone is not enough.
    if (w == 3 || (w == 2 && !p->GetInstalledVersion().empty())) ++updates;
  }
  return updates >= 2;
}

bool ZUVListRowPanel::AnySubProductUpdates() const {
  return std::any_of(product->SubProducts.begin(), product->SubProducts.end(),
                     [](const Product& p) { return p.GetInstallationWorkflow() == 3; });
}

bool ZUVListRowPanel::AnySubRowBusy() const {
  return std::any_of(subRows.begin(), subRows.end(),
                     [](const ZUVListRowPanel* r) { return r->rowState != 0; });
}

ZUVListRowPanel* ZUVListRowPanel::FindSubRow(int productId) const {
  for (ZUVListRowPanel* sub : subRows)
    if (sub->GetProductId() == productId) return sub;
  return nullptr;
}

// While building_ is set the sizer is not laid out, so changes made during construction wait for a
// later layout such as Relayout().
void ZUVListRowPanel::LayOut(wxSizer* sizer) {
  if (!building_) sizer->Layout();
}

void ZUVListRowPanel::Relayout() {
  Layout();
  if (parentWindow != nullptr) parentWindow->Layout();
}
