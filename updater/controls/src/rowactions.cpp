// What a product row asks of the main window: downloads, installations, rollback,
// cancelling and removal.
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "controls/ZUMessageDialog.h"
#include "controls/ZUVListRowPanel.h"
#include "controls/rowservices.h"
#include "eventids/eventids.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "rowdecisions.h"

// --- actions and requests ---

void ZUVListRowPanel::OnRowActionButtonClicked(wxCommandEvent& event) {
  // The services are fetched on each click rather than kept by the row.
  const tavro::controls::RowServices& services = tavro::controls::CurrentRowServices();
  // Buttons go off before any check; each branch that gives up below turns them back on.
  EnableAllActionButtons(false, false);
  // ExtraLong carries the main product id and Int this row's product id; the same event is
  // re-posted to the main window under a request id.
  event.SetExtraLong(mainProductId);
  // The button's current label alone decides between download and installation.
  if (tavro::controls::IsDownloadLabel(actionButton->GetLabelText())) {
    if (services.spaceForDownload(product)) {
      // A main row's download also turns off all its sub-rows' buttons.
      if (rowType == tavro::controls::kMainRow)
        for (ZUVListRowPanel* sub : subRows) sub->EnableAllActionButtons(false, false);
      event.SetId(ID_ROW_DOWNLOAD_REQUEST);
      event.SetInt(product->GetButtonId());
      wxPostEvent(mainWindow, event);
    } else {
      wxMessageBox(
          _("There is not enough space available to download the package on the Startup Disk."),
          WZM_APP_NAME, wxOK | wxCENTRE, nullptr);
      EnableAllActionButtons(true, false);
    }
    return;
  }
  wxString unused;
  // Space is checked for the owner row's product, the main row for a sub-row and the row itself
  // otherwise, with this row's workflow. The message the check writes out is not used here.
  if (services.spaceForInstallation(ownerRow->product, product->GetInstallationWorkflow(),
                                    &unused)) {
    SendPackageInstallationEvent();
  } else {
    wxMessageBox(_("There is not enough space available to install the selected component(s) "
                   "on the Startup Disk."),
                 WZM_APP_NAME, wxOK | wxCENTRE, nullptr);
    EnableAllActionButtons(true, false);
  }
}

// Gathers this row's, its owner's and its sub-rows' facts into a plain struct, lets
// BuildInstallationRequest decide, then puts the chosen sub-rows into waiting mode and queues the
// request maps to the main window.
void ZUVListRowPanel::SendPackageInstallationEvent() {
  tavro::controls::InstallRequestFacts f;
  f.rowType = rowType;
  f.mainProductId = mainProductId;
  f.buttonId = product->GetButtonId();
  f.workflow = product->GetInstallationWorkflow();
  f.patchAvailable = product->IsPatchAvailable();
  f.ownerWorkflow = ownerRow->product->GetInstallationWorkflow();
  f.ownerInstalled = ownerRow->product->GetInstalledVersion();
  f.ownerAvailable = ownerRow->product->GetAvailableVersion();
  f.ownerPatchAvailable = ownerRow->product->IsPatchAvailable();
  // Sub-row facts go in subRows order, so the indices in plan.waitingSubRows address subRows
  // directly.
  for (const ZUVListRowPanel* sub : subRows)
    f.subRows.push_back({sub->GetProductId(), sub->product->GetInstallationWorkflow(),
                         !sub->product->GetInstalledVersion().empty()});
  const tavro::controls::InstallRequestPlan plan = tavro::controls::BuildInstallationRequest(f);
  for (size_t index : plan.waitingSubRows) {
    ZUVListRowPanel* sub = subRows[index];
    sub->EnableAllActionButtons(false, false);
    sub->SetWaitingMode(tavro::controls::kRowWaitingInstall, sub->GetProductId(), false);
  }
  if (plan.maps.empty()) {
    WriteLog(wxS("SendPackageInstallationEvent(): AppsList for installation is empty."),
             WZMLogger::WZM_LOG_INFO);
    return;
  }
  wxThreadEvent request(wxEVT_THREAD, ID_ROW_INSTALL_REQUEST);
  request.SetPayload(plan.maps);
  // wxQueueEvent takes ownership of the event it is given, hence the heap copy from Clone.
  wxQueueEvent(mainWindow, request.Clone());
}

void ZUVListRowPanel::SendAutomaticInstallationEventForPackage(int productId) {
  // A non-main row, or -1, installs this row itself; a main row otherwise forwards to the matching
  // sub-row and does nothing for an unknown id.
  if (rowType != tavro::controls::kMainRow || productId == -1) {
    SendPackageInstallationEvent();
    return;
  }
  if (ZUVListRowPanel* sub = FindSubRow(productId)) sub->SendPackageInstallationEvent();
}

void ZUVListRowPanel::RollbackLatestDriverPackage(wxCommandEvent&) {
  const wxString message = _("Would you like to revert to the previous version ") +
                           product->GetAvailableBackupVersion() + _(" of your printer driver?");
  ZUMessageDialog dialog(mainWindow, message, _("Confirm"), false, wxEmptyString,
                         wxS("question_icon"), wxTRANSLATE("Revert"), wxTRANSLATE("Cancel"), false);
  // Any answer other than OK leaves everything as it is.
  if (dialog.ShowInModalState(nullptr) != wxID_OK) return;
  // The list is read again through the window's refresh, as a click on it would.
  auto checkAgain = [this] {
    // Without a refresh button registered by the main window, the list is not checked again.
    if (refreshButton == nullptr) return;
    wxCommandEvent click(wxEVT_BUTTON, refreshButton->GetId());
    click.SetEventObject(refreshButton);
    // The click is processed synchronously through the button's own handler chain.
    refreshButton->GetEventHandler()->ProcessEvent(click);
  };
  const tavro::controls::RowServices& services = tavro::controls::CurrentRowServices();
  // On failure the list is re-read only when the installed driver no longer matches what the row
  // shows.
  if (!services.rollbackDriver(product)) {
    // Another user's updater changed the driver since this list was shown, and the rollback
    // said so: the row would go on offering a way back from a version no longer installed.
    if (!services.driverAsListed(*product)) checkAgain();
    return;
  }
  rollbackButton->Hide();
  rollbackWanted_ = false;
  checkAgain();
}

void ZUVListRowPanel::SetRefreshButtonHandlerFromMainWindow(wxBitmapButton* button) {
  refreshButton = button;
}

void ZUVListRowPanel::OnRowCancelButtonClicked(wxCommandEvent& event) {
  // The cancel id is chosen from the row state; in any other state the event goes out under its
  // original id.
  event.SetInt(product->GetButtonId());
  event.SetExtraLong(mainProductId);
  if (rowState == tavro::controls::kRowInProgress) {
    event.SetId(ID_CANCEL_DOWNLOAD);
  } else if (rowState == tavro::controls::kRowWaitingDownload) {
    event.SetId(ID_CANCEL_WAITING_DOWNLOAD);
    SetActionButtonMode(wxEmptyString);
    EnableAllActionButtons(true, false);
    // Cancelling a waiting download turns the sub-rows' buttons back on too.
    if (rowType == tavro::controls::kMainRow)
      for (ZUVListRowPanel* sub : subRows) sub->actionButton->EnableAndRefresh(true);
  } else if (rowState == tavro::controls::kRowWaitingInstall) {
    event.SetId(ID_CANCEL_WAITING_INSTALL);
    CancelInstallationWaitingState(-1);
    if (rowType == tavro::controls::kMainRow) {
      // A main row posts one cancel for each sub-row that is waiting or in progress, with that
      // sub-row's id, and then returns without posting one for itself.
      for (ZUVListRowPanel* sub : subRows) {
        if (!sub->IsRowInWaitingOrProgressMode()) continue;
        sub->CancelInstallationWaitingState(-1);
        wxCommandEvent copy(event);
        copy.SetInt(sub->GetProductId());
        wxPostEvent(mainWindow, copy);
      }
      return;
    }
    // For a sub-row, its owner's waiting state is also cleared when the owner reports neither
    // waiting nor progress.
    if (rowType == tavro::controls::kSubRow && !ownerRow->IsRowInWaitingOrProgressMode())
      ownerRow->CancelInstallationWaitingState(-1);
  }
  wxPostEvent(mainWindow, event);
}

void ZUVListRowPanel::OnRemoveHyperlinkClicked(wxHyperlinkEvent&) {
  EnableAllActionButtons(false, false);
  // DELETE_PREF is 0 for the product named PDU and 1 for every other product.
  ZuvRequestMap map{{wxS("MAIN_PKG_ID"), mainProductId},
                    {wxS("SUB_PKG_ID"), product->GetButtonId()},
                    {wxS("DELETE_PREF"), product->GetShortName() == wxS("PDU") ? 0 : 1}};
  wxThreadEvent request(wxEVT_THREAD, ID_ROW_UNINSTALL_REQUEST);
  // The payload is a list holding this single request.
  request.SetPayload(ZuvRequestMapList{map});
  wxQueueEvent(mainWindow, request.Clone());
}

void ZUVListRowPanel::SwitchToDownloadModeAfterPackageIsMissing() {
  // The gauge goes back to 0 and the buttons go off; main and top-level rows relabel their button
  // Download, while sub-rows keep their labels.
  EnableAllActionButtons(false, false);
  gauge->SetValue(0);
  if (rowType != tavro::controls::kSubRow) {
    actionButton->SetLabelText(_("Download"));
    actionButton->SetButtonStyles(COLOR_GREY_DARK, COLOR_WHITE, wxNullColour);
  }
  if (rowType == tavro::controls::kMainRow)
    for (ZUVListRowPanel* sub : subRows) sub->actionButton->EnableAndRefresh(false);
}
