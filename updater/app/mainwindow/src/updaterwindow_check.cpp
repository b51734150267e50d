// The main window's update check, its result and the product list built from it.
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "checkresultplan.h"
#include "controls/ZUVListRowPanel.h"
#include "foundation/downloadlocations.h"
#include "foundation/preferences.h"
#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "foundation/wzmlogger.h"
#include "mainwindow/updaterwindow.h"
#include "pipeline/updatechecker.h"
#include "shell/zutaskbaricon.h"
#include "productlist.h"
#include "workerlinks.h"

namespace {

// The download folders of every product of a list, sub-products too.
std::vector<wxString> ListedDownloadFolders(const std::vector<Product>& products) {
  std::vector<wxString> folders;
  for (const Product& p : products) {
    if (!p.GetPkgSaveDir().empty()) folders.push_back(p.GetPkgSaveDir());
    const std::vector<wxString> below = ListedDownloadFolders(p.SubProducts);
    folders.insert(folders.end(), below.begin(), below.end());
  }
  return folders;
}

}  // namespace

bool UpdaterWindow::IsUpdateCheckInProgress() { return m_updateChecker != nullptr; }

bool UpdaterWindow::IsOkToCheckForUpdates() {
  return !IsDownloadInProgress() && !IsInstallInProgress() && !IsUpdateCheckInProgress();
}

int UpdaterWindow::CheckIfUpdatesAvailable(bool automatic) {
  if (!IsDownloadInProgress() && !IsInstallInProgress() && IsUpdateCheckInProgress()) {
    // Asked while a check runs (a rollback's refresh, made under a box while that check's
    // result waited): the running check may have read the installed drivers before what led
    // to this request changed them, so its result is not listed and this check runs instead.
    CheckAgainAfterTheRunningCheck(automatic);
    WriteLog(wxS("Check for updates: a check runs; its result will not be listed. Will check "
                 "again."),
             WZMLogger::WZM_LOG_INFO);
    return 0;
  }
  if (!IsOkToCheckForUpdates()) {
    // The work that runs may change what a check finds (an installation), or a check was
    // asked because the list no longer holds (a driver changed under it): the check runs
    // once that work has ended.
    SetCheckAside(automatic);
    WriteLog(wxS("Check for updates: WZM is busy. Will check once the running work has ended."),
             WZMLogger::WZM_LOG_INFO);
    return 0;
  }
  m_checkAgain = false;
  m_checkSetAside = false;
  WriteLog(wxS("Checking for updates..."), WZMLogger::WZM_LOG_INFO);
  m_automaticCheck = automatic;
  SetMainInfoMessage(_("Checking for updates..."), true);
  m_refreshButton->Disable();
  EnableProductRowList(false);
  m_listScroller->Refresh();
  UpdatePreferencesData();
  m_downloadQueue.clear();
  m_installQueue.clear();
  // Downloads that wait for an installation (the updater's own, which the user accepted,
  // among them) stay: the installation's end starts them, and a result listed meanwhile
  // carries them over to its rows.
  // A retry would start a download under the check, whose result would then not be listed:
  // it waits, and ticks again once the check has ended.
  if (m_downloadRetryTimer != nullptr) m_downloadRetryTimer->Stop();

  const tavro::pipeline::CheckerServices* services = tavro::mainwindow::CurrentCheckerServices();
  auto* checker = services != nullptr ? new UpdateChecker(m_checkerRelay, *services)
                                      : new UpdateChecker(m_checkerRelay);
  m_updateChecker = checker;
  if (checker->Create() != wxTHREAD_NO_ERROR || checker->Run() != wxTHREAD_NO_ERROR) {
    // A detached thread that never ran is deleted by its creator.
    delete checker;
    m_updateChecker = nullptr;
    // Nothing will deliver a result: give the user the controls back.
    EnableProductRowList(true);
    m_refreshButton->Enable();
    m_loadingAnimation->Stop();
    m_loadingAnimation->SetAnimation(wxNullAnimation);
    ResumePendingRetry();
    wxLogError(wxS("Can't create thread for checking updates!"));
  }
  return 0;
}

void UpdaterWindow::CheckAtTheInterval() {
  if (IsUpdateCheckInProgress()) {
    WriteLog(wxS("Update interval reached. Will skip update check since updater is not in idle "
                 "state."),
             WZMLogger::WZM_LOG_INFO);
    return;
  }
  // A timed check that the running work would set aside is remembered like any other: a day
  // may pass before the next tick, and what this one would find must not wait for it.
  WriteLog(IsOkToCheckForUpdates()
               ? wxS("Update interval reached. Will check for updates.")
               : wxS("Update interval reached while a download or installation runs."),
           WZMLogger::WZM_LOG_INFO);
  CheckIfUpdatesAvailable(true);
}

void UpdaterWindow::SetCheckAside(bool automatic) {
  // The requests set aside run as one check, the user's when any of them was: a tick after
  // the user's own request must not make it a check that downloads by itself.
  m_checkSetAsideAutomatic = (m_checkSetAside ? m_checkSetAsideAutomatic : true) && automatic;
  m_checkSetAside = true;
}

void UpdaterWindow::CheckAgainAfterTheRunningCheck(bool automatic) {
  // As for a check set aside: the user's request among them makes it the user's check.
  m_checkAgainAutomatic = (m_checkAgain ? m_checkAgainAutomatic : true) && automatic;
  m_checkAgain = true;
}

void UpdaterWindow::RunCheckSetAsideWhenIdle() {
  if (!m_checkSetAside) return;
  if (IsDownloadInProgress() || IsInstallInProgress() || m_installStarting ||
      !m_installQueue.empty() || m_selfUpdateReady)
    return;  // the end of that work tries again
  if (IsUpdateCheckInProgress()) {
    // A check began after the work ended: its result is listed (or set aside again).
    m_checkSetAside = false;
    return;
  }
  WriteLog(wxS("Check for updates: the running work has ended. Will check now."),
           WZMLogger::WZM_LOG_INFO);
  CheckIfUpdatesAvailable(m_checkSetAsideAutomatic);
}

void UpdaterWindow::ResumePendingRetry() {
  if (m_retryPackageId == -1) return;
  if (m_downloadRetryTimer != nullptr && m_downloadRetryTimer->IsRunning()) return;
  if (IsInstallInProgress() || m_installStarting) {
    WaitForInstallationToDownload(m_retryPackageId);
    return;
  }
  if (m_retryDue == std::chrono::steady_clock::time_point())
    StartDownloadRetryTimer();
  else
    ArmRetryTimerUntilDue();
}

void UpdaterWindow::OnRefreshButtonClicked(wxCommandEvent&) { CheckIfUpdatesAvailable(false); }

void UpdaterWindow::RetireProductsIfWorkersAlive() {
  wxCriticalSectionLocker hold(m_downloadLock);
  if (!m_downloadSlots->AnyAlive()) {
    m_retiredProducts.clear();
    return;
  }
  // Moving the vector keeps its elements where they are.
  m_retiredProducts.push_back(
      std::make_unique<std::vector<Product>>(std::move(m_lastCheckResult.Products)));
}

void UpdaterWindow::EndCheckUnlisted() {
  m_updateChecker = nullptr;
  ResumePendingRetry();
  m_loadingAnimation->Stop();
  m_loadingAnimation->SetAnimation(wxNullAnimation);
  m_updatesPage->GetSizer()->Show(m_statusSizer, false, true);
  m_updatesPage->Layout();
  // No row is enabled while an installation runs; its end enables them.
  if (!IsInstallInProgress()) EnableProductRowList(true);
  if (!IsDownloadInProgress() && !IsInstallInProgress()) m_refreshButton->Enable();
}

std::vector<wxString> UpdaterWindow::DownloadFoldersInUse() {
  std::set<int> asked(m_downloadQueue.begin(), m_downloadQueue.end());
  asked.insert(m_downloadsAfterInstall.begin(), m_downloadsAfterInstall.end());
  asked.insert(m_retryPackageId);
  for (const auto& [id, downloader] : m_downloaders)
    if (downloader != nullptr) asked.insert(id);
  std::set<wxString> installing;
  for (const auto& request : m_installQueue)
    for (const auto& entry : request) installing.insert(entry.first);
  std::vector<wxString> folders;
  std::function<void(const std::vector<Product>&, bool)> walk =
      [&](const std::vector<Product>& products, bool all) {
        for (const Product& p : products) {
          const int download = p.GetDownloadStatus();
          const bool used = all || asked.count(p.GetButtonId()) != 0 || download == 1 ||
                            download == 2 || download == 4 || p.GetInstallStatus() == 1 ||
                            installing.count(p.GetShortName()) != 0 ||
                            (m_selfUpdateDownloading && &p == m_selfUpdateProduct);
          if (used && !p.GetPkgSaveDir().empty()) folders.push_back(p.GetPkgSaveDir());
          walk(p.SubProducts, all);
        }
      };
  walk(m_lastCheckResult.Products, false);
  // Lists kept for workers still alive, and the installer's own copy: all of it may be read.
  for (const auto& retired : m_retiredProducts) walk(*retired, true);
  if (m_installProducts != nullptr) walk(*m_installProducts, true);
  return folders;
}

void UpdaterWindow::ShowUpdateCheckResult(int code, UpdateCheckResult result) {
  if (m_checkAgain) {
    // Taken before the installed drivers changed: the rows would show what is no longer
    // installed. The check asked for meanwhile runs now.
    m_checkAgain = false;
    WriteLog(wxS("Check result not listed: it was taken before a change to the installed "
                 "drivers."),
             WZMLogger::WZM_LOG_INFO);
    EndCheckUnlisted();
    CheckIfUpdatesAvailable(m_checkAgainAutomatic);
    return;
  }
  if (IsDownloadInProgress() || IsInstallInProgress()) {
    // A check that began before a box whose answer started a download: its products carry
    // ids of their own, so its list would leave the running work reporting on products and
    // rows that are gone (a driver's patch downloaded and never installed). The list stays
    // the one the work was asked from; only the check ends.
    WriteLog(wxS("Check result not listed: a download or installation runs."),
             WZMLogger::WZM_LOG_INFO);
    // What it found (a newer version, a newer updater) is looked for again once that work
    // has ended, against the drivers the work leaves installed.
    SetCheckAside(m_automaticCheck);
    EndCheckUnlisted();
    return;
  }
  if (m_selfUpdateReady) {
    // The updater's image is downloaded and its hand-over waits (for a box, for work to
    // end): a new list would replace the updater's record, and the hand-over would look for
    // the image of that one. Whichever comes first once the last box closes, this result or
    // the hand-over, the hand-over keeps its record; the self-update checks afresh after it.
    WriteLog(wxS("Check result not listed: the self-update waits to hand over."),
             WZMLogger::WZM_LOG_INFO);
    SetCheckAside(m_automaticCheck);
    EndCheckUnlisted();
    return;
  }
  // Taken from the list being replaced, before its products go.
  const std::vector<wxString> inUse = DownloadFoldersInUse();
  m_selfUpdateProduct = nullptr;
  m_installOptions.clear();
  RetireProductsIfWorkersAlive();
  m_lastCheckResult = std::move(result);
  m_lastCheckFailed = false;
  m_removedProducts.clear();
  m_immediateRestarts.clear();
  m_joinedDownloads.clear();

  const tavro::mainwindow::ProductScan scan =
      tavro::mainwindow::ScanProducts(m_lastCheckResult.Products);
  // A newer updater is required first only where its row offers its package (the rule every
  // row shows its download by): one listed without a package leaves each Update its own way.
  if (scan.selfUpdateIndex >= 0 &&
      tavro::foundation::OffersDownload(m_lastCheckResult.Products[scan.selfUpdateIndex]))
    m_selfUpdateProduct = &m_lastCheckResult.Products[scan.selfUpdateIndex];
  Product* candidate =
      scan.candidateIndex >= 0 ? &m_lastCheckResult.Products[scan.candidateIndex] : nullptr;

  ShowProductsList();
  // A retry carried over to this list ticks again; the check's start stopped it.
  ResumePendingRetry();
  // Old versions go only now that this result is listed, and never what work still uses.
  tavro::foundation::PruneDownloadFolders(ListedDownloadFolders(m_lastCheckResult.Products),
                                          inUse);
  EnableProductRowList(true);
  m_refreshButton->Enable();
  m_loadingAnimation->Stop();
  m_loadingAnimation->SetAnimation(wxNullAnimation);
  m_updateChecker = nullptr;

  tavro::mainwindow::CheckFacts facts;
  facts.code = code;
  facts.automatic = m_automaticCheck;
  facts.hasSelfUpdateProduct = m_selfUpdateProduct != nullptr;
  facts.hasCandidate = candidate != nullptr;
  facts.candidateWorkflow = candidate != nullptr ? candidate->GetInstallationWorkflow() : 0;
  facts.news = scan.news;
  facts.previousVersionSet = !m_previousVersion.empty();
  facts.listHasRows = !m_productRows.empty();
  if (code == 1 && facts.automatic && candidate != nullptr)
    facts.autoDownloadPreference = GetUpdatePreference(wxS("AutoDownload"));
  const tavro::mainwindow::CheckPlan plan = tavro::mainwindow::PlanCheckResult(facts);

  if (plan.failed) {
    m_lastCheckFailed = true;
    // A check on a full disk fails before any connection is tried: the product list it
    // fetches cannot be written. Saying so is what the user can act on.
    const wxString why =
        CheckIfFreeSpaceAvailable(GetUserDataDirectory(), 1)
            ? _("Connection error. Please check your network connection and try again.")
            : _("There is not enough space on the disk to check for updates. Please free some "
                "space and try again.");
    if (plan.hideStatusRow) {
      m_updatesPage->GetSizer()->Show(m_statusSizer, false, true);
      m_updatesPage->Layout();
    } else {
      SetMainInfoMessage(why, false);
    }
    if (plan.notifyLost)
      ShowNotification(_("Connection to server was lost."), _("Click here for more details."));
    ShowWarningMessageWindow(_("Error"), why, _("OK"), wxEmptyString);
    m_previousVersion.clear();
  } else {
    m_updatesPage->GetSizer()->Show(m_statusSizer, false, true);
    m_updatesPage->Layout();
    if (plan.tryRestore) {
      std::map<wxString, int> work;
      if (RestoreDataAfterSelfUpdate(work)) {
        m_previousVersion.clear();
        StartSelectedOperationsAfterSelfUpdate(work);
        return;
      }
    }
    m_previousVersion.clear();
    if (plan.tryAutoDownload) {
      ZUVListRowPanel* row = GetRowListItemForPackage(candidate->GetButtonId());
      if (row != nullptr && row->GetCurrentRowAction() == 2) {
        wxCommandEvent press(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
        press.SetExtraLong(candidate->GetButtonId());
        wxPostEvent(row, press);
        return;
      }
    }
    if (plan.notifyNews)
      ShowNotification(_("New updates are available."), _("Click here for more details."));
  }
  if (plan.notifyIcon)
    SetIconNotify();
  else
    SetIconNormal();
}

void UpdaterWindow::ShowProductsList() {
  // Nothing of the list is drawn while rows are built and put in order; a list whose rows
  // all stay is not frozen at all, since thawing it redraws every row.
  std::optional<wxWindowUpdateLocker> frozen;
  const size_t topLevelCount = m_lastCheckResult.Products.size();
  auto listed = [](const Product& p) {
    return p.IsUiVisible() &&
           (!p.GetInstalledVersion().empty() || !p.GetAvailableVersion().empty() ||
            !p.GetManageModeversion().empty());
  };
  std::vector<ZUVListRowPanel*> unrecorded;
  // The rows of the last list by the product they stand for; what is left here at the end
  // goes.
  std::multimap<wxString, ZUVListRowPanel*> previous;
  for (ZUVListRowPanel* row : m_productRows) {
    const auto record = m_rowRecords.find(row);
    // A row the list did not record is never kept.
    if (record != m_rowRecords.end())
      previous.emplace(record->second.identity, row);
    else
      unrecorded.push_back(row);
  }
  std::vector<ZUVListRowPanel*> rows;
  std::map<ZUVListRowPanel*, RowRecord> records;
  // Rows of the last list that a row built afresh for the same product replaces; they go.
  std::vector<ZUVListRowPanel*> replaced;
  // Button ids of the last list's rows whose product this result lists again, whether the
  // row is kept or built afresh in its place: old id to new (the same where it did not
  // change). An id not here was a row's whose product went.
  std::map<int, int> renamed;
  // Sub-products are matched by what they are: a sub-list that changed may hold them in
  // another order.
  auto rename = [&renamed](const RowRecord& old, const RowRecord& now) {
    renamed[old.productId] = now.productId;
    std::vector<bool> taken(now.subIds.size(), false);
    for (size_t i = 0; i < old.subIds.size(); ++i) {
      for (size_t j = 0; j < now.subIds.size(); ++j) {
        if (taken[j] || now.subIdentities[j] != old.subIdentities[i]) continue;
        taken[j] = true;
        renamed[old.subIds[i]] = now.subIds[j];
        break;
      }
    }
  };

  auto place = [&](Product* p, bool updaterRow) {
    const bool expand =
        !updaterRow && !p->IsStandalone() && p->GetShortName() == wxS("GXB") && topLevelCount < 5;
    const wxString listing = tavro::mainwindow::ListingOf(*p, expand);
    RowRecord fresh;
    fresh.identity = tavro::mainwindow::IdentityOf(*p);
    fresh.productId = p->GetButtonId();
    fresh.listing = listing;
    fresh.updaterRow = updaterRow;
    for (const Product& sub : p->SubProducts) {
      fresh.subIdentities.push_back(tavro::mainwindow::IdentityOf(sub));
      fresh.subIds.push_back(sub.GetButtonId());
    }
    const auto [from, to] = previous.equal_range(fresh.identity);
    for (auto it = from; it != to; ++it) {
      ZUVListRowPanel* row = it->second;
      const RowRecord& record = m_rowRecords.at(row);
      if (record.updaterRow != updaterRow || record.subIdentities != fresh.subIdentities) continue;
      // A row whose work goes on (its download runs, or the row says it is in progress or
      // waits) goes on showing it. A row whose work has ended, however it ended, is kept only
      // when a new one would look the same: the result's listing replaces what the work left
      // on it. The old record is gone: the row's ids are read from what the list noted when
      // it placed the row.
      const auto download = m_downloaders.find(record.productId);
      const bool busy = (download != m_downloaders.end() && download->second != nullptr) ||
                        row->IsRowInWaitingOrProgressMode();
      if (!busy && (record.listing != listing || record.look != tavro::mainwindow::LookOf(*row)))
        continue;
      // Built afresh, the row would look as it does: it stays, with the new record and ids.
      rename(record, fresh);
      fresh.look = record.look;
      previous.erase(it);
      row->RebindProduct(p);
      // Whether a rollback is offered is read from the backup folder, as a new row would.
      row->ShowRollbackButton();
      for (ZUVListRowPanel* sub : row->GetSubRows()) sub->ShowRollbackButton();
      rows.push_back(row);
      records[row] = std::move(fresh);
      return;
    }
    // The row built here takes the place of the product's row that was not kept (a row that
    // shows an error never is): what waits by that row's ids, the retry its warning announced
    // and queued downloads, waits by the new ones.
    for (auto it = from; it != to; ++it) {
      if (m_rowRecords.at(it->second).updaterRow != updaterRow) continue;
      rename(m_rowRecords.at(it->second), fresh);
      replaced.push_back(it->second);
      previous.erase(it);
      break;
    }
    if (!frozen) frozen.emplace(m_listScroller);
    auto* row = new ZUVListRowPanel(m_listScroller, this, p, p->GetButtonId());
    row->InitRowUI();
    if (updaterRow) {
      row->ShowRollbackButton();
    } else {
      row->SetRefreshButtonHandlerFromMainWindow(m_refreshButton);
      if (!p->IsStandalone()) {
        for (Product& item : p->SubProducts) row->AddItemRowToSubList(&item);
        if (expand) row->ExpandRowList();
      }
    }
    rows.push_back(row);
    fresh.look = tavro::mainwindow::LookOf(*row);
    records[row] = std::move(fresh);
  };
  for (Product& top : m_lastCheckResult.Products) {
    for (Product& sub : top.SubProducts)
      if (listed(sub)) place(&sub, false);
    if (top.SubProducts.empty() && top.GetShortName() == wxS("TRQX") && listed(top))
      place(&top, true);
  }
  CarryButtonIdsOver(renamed);

  // The same rows in the same order: the list's layout stands as it is.
  const bool sameRows =
      previous.empty() && replaced.empty() && unrecorded.empty() && rows == m_productRows;
  if (!sameRows) {
    if (!frozen) frozen.emplace(m_listScroller);
    // The sizer takes the rows in the new order; the rows of products that went are destroyed.
    m_listSizer->Clear(false);
    for (ZUVListRowPanel* row : rows)
      m_listSizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    m_listSizer->AddSpacer(5);
    for (const auto& [identity, row] : previous) row->Destroy();
    for (ZUVListRowPanel* row : replaced) row->Destroy();
    for (ZUVListRowPanel* row : unrecorded) row->Destroy();
  }
  m_productRows = std::move(rows);
  m_rowRecords = std::move(records);
  m_downloadRows.clear();
  m_currentInstallRow = nullptr;
  if (sameRows) return;
  // The scroller's layout lays out its sizer, the list: once is enough.
  m_listScroller->FitInside();
  m_listScroller->Layout();
}

void UpdaterWindow::CarryButtonIdsOver(const std::map<int, int>& renamed) {
  // The new record at any depth of the result: a sub-product's row is renamed too.
  std::function<const Product*(const std::vector<Product>&, int)> find =
      [&find](const std::vector<Product>& products, int id) -> const Product* {
    for (const Product& p : products) {
      if (p.GetButtonId() == id) return &p;
      if (const Product* sub = find(p.SubProducts, id)) return sub;
    }
    return nullptr;
  };
  // A download follows its product only to a record that still offers it: one the check
  // found current (the driver brought up to date some other way) or that names no package
  // (the service failed for it, or withdrew the update) would download what is installed
  // already, or nothing at all. Such work ends with the row it was asked from (-1), and so
  // does the work of a product this result no longer lists.
  auto carried = [this, &renamed, &find](int id) {
    const auto to = renamed.find(id);
    if (to == renamed.end()) return -1;
    const Product* now = find(m_lastCheckResult.Products, to->second);
    return now != nullptr && tavro::foundation::OffersDownload(*now) ? to->second : -1;
  };
  auto carryQueue = [&carried](std::deque<int>& queue) {
    for (int& id : queue) id = carried(id);
    queue.erase(std::remove(queue.begin(), queue.end(), -1), queue.end());
  };
  carryQueue(m_downloadQueue);
  carryQueue(m_downloadsAfterInstall);
  const bool retrying = m_retryPackageId != -1;
  m_retryPackageId = carried(m_retryPackageId);
  // The retry that ended here ticks no more; its warning stays for the user to close.
  if (retrying && m_retryPackageId == -1 && m_downloadRetryTimer != nullptr)
    m_downloadRetryTimer->Stop();
}

void UpdaterWindow::ClearListUI() {
  m_listSizer->Clear(true);
  m_productRows.clear();
  m_rowRecords.clear();
  m_downloadRows.clear();
  m_currentInstallRow = nullptr;
}

void UpdaterWindow::RefreshExistingProductsList() {
  // No installed-only filter exists in this window: every row is shown again, except the
  // rows of products taken out after a failed check.
  for (ZUVListRowPanel* row : m_productRows) {
    if (m_removedProducts.count(row->GetProductId()) != 0) continue;
    row->ShowOnlyInstalledApps(false);
  }
  m_listSizer->Layout();
  m_listScroller->FitInside();
  m_listScroller->Layout();
}

void UpdaterWindow::EnableProductRowList(bool enable) {
  for (ZUVListRowPanel* row : m_productRows) row->EnableRow(enable);
}

void UpdaterWindow::EnableAllActionButtons(bool enable) {
  for (ZUVListRowPanel* row : m_productRows) row->EnableAllActionButtons(enable, false);
}

ZUVListRowPanel* UpdaterWindow::GetRowListItemForPackage(int buttonId) {
  for (ZUVListRowPanel* row : m_productRows) {
    if (row->GetProductId() == buttonId && m_removedProducts.count(buttonId) == 0) return row;
  }
  return nullptr;
}

Product* UpdaterWindow::FindProduct(int buttonId) {
  if (m_removedProducts.count(buttonId) != 0) return nullptr;
  for (Product& top : m_lastCheckResult.Products)
    if (top.GetButtonId() == buttonId) return &top;
  for (Product& top : m_lastCheckResult.Products)
    for (Product& sub : top.SubProducts)
      if (sub.GetButtonId() == buttonId) return &sub;
  return nullptr;
}
