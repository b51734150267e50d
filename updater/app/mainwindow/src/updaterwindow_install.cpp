// The main window's installation (rights, the installer thread and its events), the
// reporting data it records first, and the self-update hand-off.
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>

#include "analytics/datareporter.h"
#include "controls/ZUVListRowPanel.h"
#include "foundation/authorization.h"
#include "foundation/downloadlocations.h"
#include "foundation/pathtext.h"
#include "foundation/preferences.h"
#include "foundation/selfupdatefile.h"
#include "foundation/systemqueries.h"
#include "foundation/userfolders.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "mainwindow/updaterwindow.h"
#include "pipeline/packageinstaller.h"
#include "pipeline/selfupdater.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "reportingvalues.h"
#include "shell/preferencespanel.h"
#include "shell/zutaskbaricon.h"

// --- installation ---

bool UpdaterWindow::IsInstallInProgress() { return m_packageInstaller != nullptr; }

void UpdaterWindow::InitiateInstallation(bool) {
  // The yield below may run a waiting self-update's hand-over: this installation counts as
  // running work from here on.
  m_installStarting = true;
  SetIconAnimated();
  CollectReportingDataBeforeInstallation();
  wxSafeYield(nullptr, true);
  StartPackageInstallationInBackground();
  m_installStarting = false;
  if (m_selfUpdateReady && !IsInstallInProgress())
    CallAfter(&UpdaterWindow::HandOverSelfUpdateWhenIdle);
}

void UpdaterWindow::StartPackageInstallationInBackground() {
  // A retry that would start a download during the installation waits for its end.
  if (m_downloadRetryTimer != nullptr && m_downloadRetryTimer->IsRunning()) {
    m_downloadRetryTimer->Stop();
    if (m_retryPackageId != -1 &&
        std::find(m_downloadsAfterInstall.begin(), m_downloadsAfterInstall.end(),
                  m_retryPackageId) == m_downloadsAfterInstall.end())
      m_downloadsAfterInstall.push_back(m_retryPackageId);
  }
  // The installer works on its own copy of the products and of the waiting requests, as
  // they are now: nothing the window does during the run (a download ending, a request
  // joining the queue) changes what this run installs.
  m_installProducts = std::make_unique<std::vector<Product>>(m_lastCheckResult.Products);
  m_installRequests = std::make_unique<std::deque<std::map<wxString, int>>>(m_installQueue);
  auto* installer = new PackageInstaller(this, m_installProducts.get(), m_installRequests.get(),
                                         m_installOptions);
  m_packageInstaller = installer;
  const bool granted = installer->RegisterUser();
  wxMilliSleep(1000);
  BringAppWindowToFront();
  SetFocus();
  Raise();
  WriteLog(wxS("After getting user permissions!"), WZMLogger::WZM_LOG_INFO);

  if (!granted) {
    // Deleted unrun, the installer reports the installation as failed (6055 with -1).
    delete installer;
    m_packageInstaller = nullptr;
    for (const auto& request : m_installQueue) {
      const auto main = request.find(wxS("MAIN_PKG_ID"));
      const auto sub = request.find(wxS("SUB_PKG_ID"));
      ZUVListRowPanel* row = GetRowListItemForPackage(main != request.end() ? main->second : -1);
      if (row != nullptr)
        row->CancelInstallationWaitingState(sub != request.end() ? sub->second : -1);
    }
    CheckIfUpdatesAvailable(false);
    m_installQueue.clear();
    SetIconNotify();
    return;
  }
  if (installer->Create() != wxTHREAD_NO_ERROR) {
    wxLogError(wxS("Can't create thread for installing package!"));
    delete installer;
    m_packageInstaller = nullptr;
    SetIconNotify();
    return;
  }
  m_refreshButton->Disable();
  installer->SetCurrentInstanceAndCriticalSectionLocker(&m_packageInstaller, &m_installLock);
  if (installer->Run() != wxTHREAD_NO_ERROR) {
    wxLogError(wxS("Can't run thread for installing package!"));
    delete installer;  // clears m_packageInstaller under the lock
    SetIconNotify();
  }
}

void UpdaterWindow::StartInstallOperationsAfterDownload(std::map<wxString, int>& operations,
                                                        ZUVListRowPanel* row) {
  m_listScroller->Update();
  for (const auto& entry : operations) {
    if (row == nullptr || row->GetProduct()->GetShortName() != entry.first) continue;
    row->EnableAllActionButtons(true, false);
    row->SendAutomaticInstallationEventForPackage(-1);
  }
}

void UpdaterWindow::UpdatePreferencesData() {
  const ZuvStringMap prefs = m_preferencesPanel->GetPreferenceSettings();
  for (const auto& [key, value] : tavro::mainwindow::PreferenceReportingValues(prefs))
    DataReporter::AddReportingDataValue(key, value);
}

void UpdaterWindow::CollectReportingDataBeforeInstallation() {
  UpdatePreferencesData();
  DataReporter::AddReportingDataValue(
      wxS("jqvInstalledVersion"),
      GetAttributeValueFromPlist(
          "CFBundleVersion",
          tavro::pathtext::PathFromNative(tavro::paths::MapPath(
              "/Applications/Tavro Software Uninstaller.app/Contents/Info.plist"))));
}

void UpdaterWindow::OnAppsListRowActionButtonInstallClicked(wxThreadEvent& event) {
  wxCriticalSectionLocker hold(m_installLock);
  const ZuvRequestMapList requests = event.GetPayload<ZuvRequestMapList>();
  if (requests.empty()) {
    WriteLog(wxS("Installation details list is empty."), WZMLogger::WZM_LOG_ERROR);
    return;
  }
  ZuvRequestMap request = requests.front();
  if (m_packageInstaller == nullptr) {
    InitiateInstallation(true);
    return;
  }
  // The running installer may not reach this request: it waits in the queue, and the
  // installation's end starts one more run for it.
  m_installQueue.push_back(request);
  if (ZUVListRowPanel* row = GetRowListItemForPackage(request[wxS("MAIN_PKG_ID")]))
    row->SetWaitingMode(4, request[wxS("SUB_PKG_ID")], true);
}

void UpdaterWindow::OnAppsListRowCancelWaitingInstallItemClicked(wxCommandEvent& event) {
  wxCriticalSectionLocker hold(m_installLock);
  const int main = static_cast<int>(event.GetExtraLong());
  const int sub = event.GetInt();
  for (auto it = m_installQueue.begin(); it != m_installQueue.end(); ++it) {
    auto request = *it;
    if (request[wxS("MAIN_PKG_ID")] == main && request[wxS("SUB_PKG_ID")] == sub) {
      m_installQueue.erase(it);
      return;
    }
  }
}

void UpdaterWindow::OnComponentInstallProgressStarted(wxThreadEvent& event) {
  ZuvRequestMap payload = event.GetPayload<ZuvRequestMap>();
  m_currentInstallRow = GetRowListItemForPackage(payload[wxS("MAIN_PKG_ID")]);
  if (m_currentInstallRow != nullptr)
    m_currentInstallRow->SetProgressStartedMode(payload[wxS("OPERATION")],
                                                payload[wxS("SUB_PKG_ID")]);
}

void UpdaterWindow::OnInstallThreadUpdate(wxThreadEvent& event) {
  if (m_currentInstallRow == nullptr) return;
  const int percent = static_cast<int>(event.GetExtraLong());
  const wxString text = event.GetString();
  if (percent == -1 || m_currentInstallRow->GetProgressStatus() < percent || !text.empty())
    m_currentInstallRow->SetInstallProgressStatus(event.GetInt(), percent, text);
}

void UpdaterWindow::OnInstallComponentCompleted(wxThreadEvent& event) {
  ZuvRequestMap payload = event.GetPayload<ZuvRequestMap>();
  const int status = payload[wxS("STATUS")];
  const int mainId = payload[wxS("MAIN_PKG_ID")];
  const int subId = payload[wxS("SUB_PKG_ID")];
  const int operation = payload[wxS("OPERATION")];
  const int installStatus = status == 0 ? 2 : 3;
  // The installer changed its own copy: the window's record follows before the row reads it.
  Product* product = FindProduct(mainId);
  if (product != nullptr) {
    product->SetInstallStatus(installStatus);
    if (status == 0) product->SetInstalledVersion(product->GetAvailableVersion());
  }
  if (status == 0 && m_currentInstallRow != nullptr) {
    m_currentInstallRow->ShowProgressCompleteStatus(operation, subId);
    EnableAllActionButtons(true);
  }
  if (status == 0 && product != nullptr) {
    // The drivers whose rows share this package file were updated by the same patch: their
    // rows say so, and none installs it again.
    for (ZUVListRowPanel* row : m_productRows) {
      Product* other = row->GetProduct();
      const int otherId = row->GetProductId();
      if (otherId == mainId || m_removedProducts.count(otherId) != 0 ||
          other->GetAvailableVersion() != product->GetAvailableVersion() ||
          !SharePackageFile(otherId, mainId))
        continue;
      m_joinedDownloads.erase(otherId);
      other->SetInstallStatus(2);
      other->SetInstalledVersion(other->GetAvailableVersion());
      row->ShowProgressCompleteStatus(operation, otherId);
      row->ShowRollbackButton();
    }
  }
  ReleaseJoinedRows(mainId);
  if (status != 0 && m_currentInstallRow != nullptr) {
    // The progress display ends here too and shows the failed state.
    m_currentInstallRow->ShowProgressCompleteStatus(operation, subId);
    EnableAllActionButtons(true);
  }
  if (m_lastCheckFailed && product != nullptr && product->GetShortName() != wxS("GXB")) {
    // The product leaves the list; its record stays where the installer may still read it.
    m_removedProducts.insert(mainId);
    if (m_currentInstallRow != nullptr) m_currentInstallRow->Hide();
    m_currentInstallRow = nullptr;
  }
}

void UpdaterWindow::OnInstallMessage(wxThreadEvent& event) {
  wxMessageBox(event.GetString(), wxS("Message"), wxOK | wxCENTRE);
}

void UpdaterWindow::OnInstallCompleted(wxThreadEvent& event) {
  {
    wxCriticalSectionLocker hold(m_installLock);
    // The installer that posted this has cleared its slot: its copy is no longer read.
    if (m_packageInstaller == nullptr) {
      m_installProducts.reset();
      m_installRequests.reset();
    }
  }
  if (IsUpdateCheckInProgress() && event.GetExtraLong() != PackageInstaller::kNothingInstalled) {
    // The running check may have read the installed drivers before this installation changed
    // them: as after a rollback made during a check, its result is not listed and a check
    // runs again once it arrives.
    CheckAgainAfterTheRunningCheck(m_automaticCheck);
    WriteLog(wxS("Install ended while a check runs: its result will not be listed. Will check "
                 "again."),
             WZMLogger::WZM_LOG_INFO);
  }
  if (!IsDownloadInProgress() && !IsUpdateCheckInProgress()) m_refreshButton->Enable();
  if (event.GetExtraLong() == PackageInstaller::kNothingInstalled) {
    // A run that found nothing to install: no success to tell, no failure either.
    WriteLog(wxS("Install: nothing to install."), WZMLogger::WZM_LOG_INFO);
    SetIconNotify();
    m_installOptions.clear();
    RefreshExistingProductsList();
    FinishInstallationRun();
    return;
  }
  if (m_invokingSource == 4) {
    for (Product& p : m_lastCheckResult.Products) {
      if (p.GetShortName() != wxS("TRQX")) continue;
      if (!p.GetPkgSaveDir().empty() && tavro::pathtext::ZuvDirExists(p.GetPkgSaveDir()))
        ZuvRemoveDir(p.GetPkgSaveDir());
      break;
    }
    m_invokingSource = 0;
  }
  m_installOptions.clear();
  RefreshExistingProductsList();
  if (event.GetExtraLong() != 0) {
    WriteLog(wxS("Install failed."), WZMLogger::WZM_LOG_INFO);
    SetIconNotify();
    ShowNotification(_("Update failed."), _("Click here for more details."));
    // The failed run's backup may have replaced the earlier one, or gone back into the
    // driver's place: the row offers only the way back that is on disk now.
    if (m_currentInstallRow != nullptr) m_currentInstallRow->ShowRollbackButton();
    // Another user's updater changed the driver under this list: the rows would go on
    // offering what no longer applies, and what waited in the queues was asked of them.
    if (event.GetExtraLong() == PackageInstaller::kListOutdated) {
      WriteLog(wxS("The installed driver changed since the list was shown. Will check again."),
               WZMLogger::WZM_LOG_INFO);
      CheckIfUpdatesAvailable(false);
    }
  } else {
    WriteLog(wxS("Install succeeded."), WZMLogger::WZM_LOG_INFO);
    ShowNotification(_("Update succeeded."), _("Tavro applications are up to date."));
    wxMessageBox(_("The printer driver updated successfully."), WZM_APP_NAME, wxOK | wxCENTRE,
                 this);
    SetIconNormal();
    if (m_currentInstallRow != nullptr) m_currentInstallRow->ShowRollbackButton();
    RefreshExistingProductsList();
  }
  FinishInstallationRun();
}

void UpdaterWindow::FinishInstallationRun() {
  bool more = false;
  {
    wxCriticalSectionLocker hold(m_installLock);
    more = !m_installQueue.empty() && m_packageInstaller == nullptr;
    if (more) m_installQueue.clear();
  }
  // Requests that waited while the installer ran get one more run.
  if (more) {
    InitiateInstallation(true);
    return;
  }
  if (IsInstallInProgress()) return;
  if (m_warningDialog == nullptr && !m_warningPending) EnableProductRowList(true);
  // Downloads asked for during the installation start now.
  StartDownloadsThatWaitedForInstallation();
  // A self-update that waited for this installation goes on, unless those downloads run.
  if (m_selfUpdateReady) CallAfter(&UpdaterWindow::HandOverSelfUpdateWhenIdle);
  // So does a check set aside for it (after the self-update, which checks by itself).
  if (m_checkSetAside) CallAfter(&UpdaterWindow::RunCheckSetAsideWhenIdle);
}

// --- self-update hand-off ---

void UpdaterWindow::SaveDataBeforeSelfUpdate(wxString name, int operation) {
  GetUserDataDirectory();  // made when missing: the file lives in it
  // A name that names no row (the updater's own) leaves nothing to resume, which the file,
  // now gone, says as well.
  // Saved as a request: the file says a hand-over only once the update tool is started, so
  // that a start after a quit or a failed download of the updater never reads this as a
  // failed self-update.
  if (!tavro::foundation::SaveSelfUpdateRequest(GetSelfUpdateFileSavePath(), name, operation,
                                                WZM_APP_VERSION) &&
      !name.empty())
    WriteLog(wxS("Self Update:: the work to resume could not be saved."),
             WZMLogger::WZM_LOG_WARNING);
}

void UpdaterWindow::DownloadWZMForSelfUpdate() {
  if (m_selfUpdateProduct == nullptr) return;
  m_selfUpdateDownloading = true;
  for (ZUVListRowPanel* row : m_productRows)
    if (row->GetProduct()->GetShortName() != wxS("TRQX")) row->Hide();
  m_listSizer->Layout();
  m_listScroller->FitInside();
  m_listScroller->Layout();
  if (DownloadUpdate(false, m_selfUpdateProduct->GetButtonId()) == 0) return;
  // Nothing downloads: the rows come back, and no saved work waits for a relaunch that
  // will not come.
  m_selfUpdateDownloading = false;
  RefreshExistingProductsList();
  const wxString saved = GetSelfUpdateFileSavePath();
  if (wxFileExists(saved) && !wxRemoveFile(saved))
    WriteLog(wxS("Self Update:: the saved work could not be removed."), WZMLogger::WZM_LOG_WARNING);
  EnableAllActionButtons(true);
}

bool UpdaterWindow::InitiateSelfUpdate() {
  SetUpdatePreferences(wxS("su_zuvvorq"), wxS("0"));
  bool started = false;
  {
    SelfUpdater updater(m_taskBarIcon);
    started = updater.InitiateSelfUpdate(m_selfUpdateProduct, m_invokingSource);
  }
  // A self-update that does not hand over leaves no work for a later restart to resume.
  if (!started) tavro::foundation::ClearSelfUpdateFile(GetSelfUpdateFileSavePath());
  if (started) {
    CheckIfUpdatesAvailable(false);
    m_installQueue.clear();
    SetIconNotify();
  }
  return started;
}

void UpdaterWindow::ShowWindowAfterSelfUpdate(wxString oldVersion) {
  m_previousVersion = oldVersion.empty() ? wxString(wxS("1.0")) : oldVersion;
  SelfUpdater updater(m_taskBarIcon);
  if (!updater.RestoreAppDataAfterSelfUpdate(m_previousVersion))
    WriteLog(wxS("Self Update:: Data restore failed!"), WZMLogger::WZM_LOG_INFO);
  CheckIfUpdatesAvailable(false);
  ShowAppWindow();
  // The volume the self-update came from is this user's, at the fixed name or at this user's
  // own where another user's held the fixed one; another user's volume is never detached.
  updater.DetachOwnVolumes();
}

bool UpdaterWindow::RestoreDataAfterSelfUpdate(std::map<wxString, int>& work) {
  // The work is resumed once: a later restart, after a self-update of its own, never takes
  // it up again.
  tavro::foundation::SelfUpdateFile saved;
  tavro::foundation::ReadSelfUpdateFile(GetSelfUpdateFileSavePath(), &saved);
  tavro::foundation::ClearSelfUpdateFile(GetSelfUpdateFileSavePath());
  for (const auto& [name, operation] : saved.work) work[name] = operation;
  return !saved.work.empty();
}

void UpdaterWindow::StartSelectedOperationsAfterSelfUpdate(std::map<wxString, int>& work) {
  m_listScroller->Update();
  std::map<wxString, int> started;
  for (const auto& [name, operation] : work) {
    ZUVListRowPanel* match = nullptr;
    const Product* workflowOf = nullptr;
    int subId = -1;
    for (ZUVListRowPanel* row : m_productRows) {
      Product* p = row->GetProduct();
      if (p->GetPCFileName() == name) {
        match = row;
        workflowOf = p;
        break;
      }
      if (!p->IsStandalone()) {
        for (const Product& sub : p->SubProducts) {
          if (sub.GetShortName() == name) {
            match = row;
            workflowOf = &sub;
            subId = sub.GetButtonId();
            break;
          }
        }
        if (match != nullptr) break;
      }
    }
    if (match == nullptr) continue;
    Product* p = match->GetProduct();
    if (operation == 1) {
      wxCommandEvent press(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
      press.SetExtraLong(p->GetButtonId());
      wxPostEvent(match, press);
    } else if (operation == 2 && workflowOf->GetInstallationWorkflow() == 3) {
      if (started.count(p->GetShortName()) != 0 && started[p->GetShortName()] == 1) continue;
      match->ShowProgressCompleteStatus(0, p->GetButtonId());
      match->EnableAllActionButtons(true, false);
      wxCommandEvent empty;
      match->OnRowActionButtonClicked(empty);
      started[p->GetShortName()] = 1;
    } else if (operation == 2) {
      match->ShowProgressCompleteStatus(0, p->GetButtonId());
      match->EnableAllActionButtons(true, false);
      match->SendAutomaticInstallationEventForPackage(subId);
    }
  }
}
