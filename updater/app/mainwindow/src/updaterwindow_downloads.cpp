// The main window's downloads: starting, stopping and retrying downloader threads, and
// the handlers of their events.
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <thread>

#include "controls/ZUMessageDialog.h"
#include "controls/ZUVListRowPanel.h"
#include "downloadoutcome.h"
#include "foundation/downloadlocations.h"
#include "foundation/pathtext.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "mainwindow/updaterwindow.h"
#include "pipeline/worker_events.h"
#include "pipeline/zudownloader.h"
#include "shell/zutaskbaricon.h"
#include "boxwatch.h"
#include "workerlinks.h"

namespace {

wxString PackageFile(const Product& product) {
  return product.GetPkgSaveDir() + ZUV_PATH_SEPARATOR + product.GetDownloadFileName();
}

int SizeInMB(const wxString& sizeText) {
  long long bytes = 0;
  if (!sizeText.ToLongLong(&bytes) || bytes < 0) return 0;
  return static_cast<int>(bytes / 1048576);
}

}  // namespace

bool UpdaterWindow::IsDownloadInProgress() {
  return std::any_of(m_downloaders.begin(), m_downloaders.end(),
                     [](const auto& entry) { return entry.second != nullptr; });
}

void UpdaterWindow::AddPackageToDownloadQueueAtFront(int packageId) {
  if (packageId == -1) return;
  const auto it = std::find(m_downloadQueue.begin(), m_downloadQueue.end(), packageId);
  if (it != m_downloadQueue.end()) m_downloadQueue.erase(it);
  m_downloadQueue.push_front(packageId);
}

int UpdaterWindow::DownloadUpdate(bool resume, int packageId) {
  // One download of a package at a time, whoever asks for it (the user, the retry, a resume,
  // the downloads that waited for an installation): a second would write the same file under
  // the first, and each would then check what the other wrote.
  const auto running = m_downloaders.find(packageId);
  if (running != m_downloaders.end() && running->second != nullptr) {
    WriteLog(wxString::Format(wxS("Download of %d runs already: no second one starts."), packageId),
             WZMLogger::WZM_LOG_INFO);
    return 0;
  }
  if (const Product* listed = FindProduct(packageId);
      listed != nullptr && !tavro::foundation::OffersDownload(*listed)) {
    // The row offers no download of this product (the rule its display follows): a request
    // that comes anyway (a queue, a resume, a retry from before the listing) starts nothing,
    // and nothing failed.
    WriteLog(wxString::Format(wxS("Download refused: the listing offers no package of %s."),
                              listed->GetShortName()),
             WZMLogger::WZM_LOG_INFO);
    if (packageId == m_retryPackageId) EndPendingRetry();
    EnableAllActionButtons(true);
    return -1;
  }
  if (Product* asked = FindProduct(packageId); asked != nullptr) {
    const int writer = RunningDownloadOfFile(PackageFileToDownload(*asked));
    if (writer != -1) {
      // Rows of drivers that one patch updates share its file: a second download would
      // write it under the first, and a second installation would back up the driver the
      // first one updated. This row waits for that download and its installation.
      WriteLog(wxString::Format(wxS("The package of %d downloads already for %d: no second "
                                    "download starts."),
                                packageId, writer),
               WZMLogger::WZM_LOG_INFO);
      if (packageId == m_retryPackageId) EndPendingRetry();
      m_joinedDownloads[packageId] = writer;
      if (ZUVListRowPanel* row = GetRowListItemForPackage(packageId))
        row->SetWaitingMode(3, packageId, true);
      return 0;
    }
  }
  if (IsInstallInProgress()) {
    // The installer works on the products as they were when it started; a download now
    // waits for its end, as an install request does.
    WaitForInstallationToDownload(packageId);
    return 0;
  }
  WriteLog(wxS("Starting download..."), WZMLogger::WZM_LOG_INFO);
  if (m_downloadRetryTimer != nullptr) m_downloadRetryTimer->Stop();
  ZUVListRowPanel* row = GetRowListItemForPackage(packageId);
  if (row == nullptr) {
    WriteLog(wxS("Current active row is NULL during download"), WZMLogger::WZM_LOG_WARNING);
  } else {
    const wxString status = resume ? _("Resuming download...") : _("Connecting to server...");
    row->SetShortStatusMsg(_("Downloading"));
    row->SetProgressStatus(-2, status);
  }
  Product* product = FindProduct(packageId);
  if (product == nullptr) {
    // Only listed rows ask; an id of no product starts nothing.
    WriteLog(wxString::Format(wxS("No product with id %d to download."), packageId),
             WZMLogger::WZM_LOG_ERROR);
    if (row != nullptr) row->SetDownloadErrorStatus();
    return -1;
  }
  // The icon animates while work runs: only from here on does a download start.
  SetIconAnimated();
  // The download folder is chosen on the window's thread, like the download status: the
  // downloader only reads it.
  const wxString file = PackageFileToDownload(*product);
  product->SetDownloadStatus(1);
  auto* downloader = new ZUDownloader(this, product);
  AddPackageToDownloadQueueAtFront(packageId);
  // Nothing runs when the thread cannot start: the product and its row show the failure
  // and the controls come back, so that no window stays disabled for good.
  auto startFailed = [&](const wxString& why) {
    wxLogError(why);
    product->SetDownloadStatus(5);
    if (row != nullptr) {
      row->SetDownloadErrorStatus();
      row->EnableAllActionButtons(true, true);
    }
    EnableAllActionButtons(true);
    if (!IsDownloadInProgress() && !IsInstallInProgress()) {
      m_refreshButton->Enable();
      // As after a download that ended in an error.
      SetIconNotify();
    }
    return -1;
  };
  if (downloader->Create() != wxTHREAD_NO_ERROR) {
    delete downloader;
    return startFailed(wxS("Can't create thread for downloading package!"));
  }
  {
    wxCriticalSectionLocker hold(m_downloadLock);
    m_downloaders[packageId] = downloader;
    m_downloadFiles[packageId] = file;
    tavro::mainwindow::DownloadSlots::Slot* slot = m_downloadSlots->Add(downloader, packageId);
    downloader->SetCurrentInstanceAndCriticalSectionLocker(&slot->thread, &m_downloadLock);
  }
  m_refreshButton->Disable();
  if (downloader->Run() != wxTHREAD_NO_ERROR) {
    // A detached thread that never ran is its creator's to delete; its destructor frees
    // the slot and posts the thread-completed event.
    m_downloaders.erase(packageId);
    m_downloadFiles.erase(packageId);
    delete downloader;
    return startFailed(wxS("Can't run thread for downloading package!"));
  }
  return 0;
}

wxString UpdaterWindow::PackageFileToDownload(Product& product) {
  if (product.GetPkgSaveDir().empty() || !tavro::pathtext::ZuvDirExists(product.GetPkgSaveDir()))
    product.SetPkgSaveDir(GetDownloadSaveLocationForPackage(product.GetShortName(),
                                                            product.GetAvailableVersion(), false));
  return PackageFile(product);
}

int UpdaterWindow::RunningDownloadOfFile(const wxString& file) const {
  for (const auto& [id, written] : m_downloadFiles) {
    const auto running = m_downloaders.find(id);
    if (written == file && running != m_downloaders.end() && running->second != nullptr)
      return id;
  }
  return -1;
}

bool UpdaterWindow::SharePackageFile(int firstId, int secondId) {
  if (firstId == secondId) return true;
  Product* first = FindProduct(firstId);
  Product* second = FindProduct(secondId);
  if (first == nullptr || second == nullptr) return false;
  if (first->GetDownloadFileName().empty() ||
      first->GetDownloadFileName() != second->GetDownloadFileName())
    return false;
  return PackageFileToDownload(*first) == PackageFileToDownload(*second);
}

void UpdaterWindow::EndPendingRetry() {
  if (m_retryPackageId == -1) return;
  const auto waiting = std::find(m_downloadsAfterInstall.begin(), m_downloadsAfterInstall.end(),
                                 m_retryPackageId);
  // An installation that began moved the retry here: it ends all the same.
  if (waiting != m_downloadsAfterInstall.end()) m_downloadsAfterInstall.erase(waiting);
  m_retryPackageId = -1;
  if (m_downloadRetryTimer != nullptr) m_downloadRetryTimer->Stop();
}

void UpdaterWindow::ReleaseJoinedRows(int leaderId) {
  for (auto it = m_joinedDownloads.begin(); it != m_joinedDownloads.end();) {
    if (it->second != leaderId) {
      ++it;
      continue;
    }
    if (ZUVListRowPanel* row = GetRowListItemForPackage(it->first))
      row->CancelInstallationWaitingState(-1);
    it = m_joinedDownloads.erase(it);
  }
}

void UpdaterWindow::PauseAllDownloadsOnAppExit() {
  WriteLog(wxS("Pausing download..."), WZMLogger::WZM_LOG_INFO);
  wxCriticalSectionLocker hold(m_downloadLock);
  for (auto& slot : m_downloadSlots->slots()) {
    if (slot.thread == nullptr) continue;
    const auto row = m_downloadRows.find(slot.packageId);
    if (row != m_downloadRows.end() && row->second != nullptr)
      row->second->SetShortStatusMsg(_("Pausing"));
    slot.thread->AbortCurrentDownload(-4);
  }
}

bool UpdaterWindow::WaitForDownloadersToEnd(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      wxCriticalSectionLocker hold(m_downloadLock);
      if (!m_downloadSlots->AnyAlive()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void UpdaterWindow::CutRunningWorkers() {
  {
    wxCriticalSectionLocker hold(m_downloadLock);
    // A thread still alive holds its slot (it writes it under this lock) and cannot end
    // while we hold the lock, so its event target may be cut safely here.
    for (auto& slot : m_downloadSlots->slots())
      if (slot.thread != nullptr) slot.thread->target().Set(nullptr);
  }
  if (m_checkerRelay != nullptr) m_checkerRelay->Cut();
}

void UpdaterWindow::StartDownloadRetryTimer() {
  const int interval = DOWNLOAD_RETRY_INTERVAL_MS.MillisecondsSetting();
  m_retryDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
  // Closed without OK, the question resumes the retry itself.
  if (m_selfUpdateAsking) return;
  if (m_downloadRetryTimer == nullptr)
    m_downloadRetryTimer = new wxTimer(this, ID_DOWNLOAD_RETRY_TIMER);
  m_downloadRetryTimer->Start(interval, wxTIMER_CONTINUOUS);
}

void UpdaterWindow::ArmRetryTimerUntilDue() {
  if (m_downloadRetryTimer == nullptr)
    m_downloadRetryTimer = new wxTimer(this, ID_DOWNLOAD_RETRY_TIMER);
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(m_retryDue - std::chrono::steady_clock::now());
  // Checks that keep stopping the timer would otherwise hold the retry off for good: each
  // would start a whole interval again. Its tick goes on at whole intervals.
  m_downloadRetryTimer->Start(static_cast<int>(std::max<long long>(1, left.count())),
                              wxTIMER_ONE_SHOT);
}

void UpdaterWindow::OnDownloadRetryTimerEvent(wxTimerEvent&) {
  if (m_retryPackageId == -1) {
    if (m_downloadRetryTimer != nullptr) m_downloadRetryTimer->Stop();
    return;
  }
  // The next tick comes a whole interval on, unless a download that starts now stops it.
  if (m_downloadRetryTimer != nullptr && m_downloadRetryTimer->IsOneShot())
    StartDownloadRetryTimer();
  else
    m_retryDue = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(DOWNLOAD_RETRY_INTERVAL_MS.MillisecondsSetting());
  // The timed retry starts a fresh run of immediate restarts.
  m_immediateRestarts.erase(m_retryPackageId);
  DownloadUpdate(false, m_retryPackageId);
}

void UpdaterWindow::WaitForInstallationToDownload(int packageId) {
  if (m_downloadRetryTimer != nullptr) m_downloadRetryTimer->Stop();
  if (std::find(m_downloadsAfterInstall.begin(), m_downloadsAfterInstall.end(), packageId) ==
      m_downloadsAfterInstall.end())
    m_downloadsAfterInstall.push_back(packageId);
  WriteLog(wxString::Format(wxS("Download of %d waits for the installation."), packageId),
           WZMLogger::WZM_LOG_INFO);
  if (ZUVListRowPanel* row = GetRowListItemForPackage(packageId))
    row->SetWaitingMode(3, packageId, true);
}

void UpdaterWindow::StartDownloadsThatWaitedForInstallation() {
  std::deque<int> waiting;
  waiting.swap(m_downloadsAfterInstall);
  for (int id : waiting) {
    if (FindProduct(id) == nullptr) continue;
    const auto running = m_downloaders.find(id);
    if (running != m_downloaders.end() && running->second != nullptr) continue;
    DownloadUpdate(false, id);
  }
}

void UpdaterWindow::OnAppsListRowActionButtonDownloadClicked(wxCommandEvent& event) {
  EnableAllActionButtons(false);
  // The downloaders' lock is held while a download starts, never while a box waits for the
  // user: a downloader that ends meanwhile takes it in its destructor.
  auto underLock = [this](auto start) {
    wxCriticalSectionLocker hold(m_downloadLock);
    start();
  };
  const int id = static_cast<int>(event.GetExtraLong());
  ZUVListRowPanel* row = GetRowListItemForPackage(id);
  Product* product = row != nullptr ? row->GetProduct() : FindProduct(id);
  if (product == nullptr) {
    EnableAllActionButtons(true);
    return;
  }
  // A box leaves the row and the product to whatever happened while it was open: both are
  // looked up again by the product's id after each one.
  auto findAgain = [&] {
    row = GetRowListItemForPackage(id);
    product = row != nullptr ? row->GetProduct() : FindProduct(id);
    return product != nullptr;
  };
  m_immediateRestarts.erase(id);
  if (m_retryPackageId != -1 && SharePackageFile(m_retryPackageId, id)) {
    // The user's own request takes the place of the retry a failed download of the same
    // package file armed (this row's, or another driver's the one patch updates): a tick
    // while this request's box waits would start the download behind it, and the answer a
    // second one.
    EndPendingRetry();
  }
  if (m_selfUpdateProduct != nullptr && m_invokingSource != 4) {
    if (IsInstallInProgress()) {
      ShowMessageDialog(_("Tavro Driver Updater requires an update. Please try the Update after "
                          "the current process is complete."),
                        WZM_APP_NAME, wxOK, nullptr);
      if (findAgain() && row != nullptr) row->EnableAllActionButtons(true, true);
      return;
    }
    // The question has only OK, which ends a pending retry (the self-update would wait for
    // the download and installation it starts): no tick starts one behind the question.
    if (m_downloadRetryTimer != nullptr) m_downloadRetryTimer->Stop();
    m_selfUpdateAsking = true;
    const int answer = ShowMessageDialog(
        _("Tavro Driver Updater requires an update to continue installation. It will be closed "
          "and relaunched from the Applications folder."),
        WZM_APP_NAME, wxOK, nullptr);
    m_selfUpdateAsking = false;
    // Closed without its OK, the question leaves the retry as it was.
    if (answer != wxOK) ResumePendingRetry();
    if (!findAgain()) {
      EnableAllActionButtons(true);
      return;
    }
    if (answer == wxOK) {
      // The updater replaces itself once the work that runs has ended: a retry would start
      // more behind it.
      EndPendingRetry();
      SaveDataBeforeSelfUpdate(product->GetPCFileName(), 1);
      underLock([this] { DownloadWZMForSelfUpdate(); });
      return;
    }
  }
  if (product->GetShortName() == wxS("KR5")) {
    const int answer = ShowMessageDialogWithCheckbox(
        this,
        _("The Tavro Driver cannot be updated while it is in use.  Please close all applications "
          "before proceeding."),
        _("Confirm"), false, wxEmptyString, nullptr);
    if (!findAgain()) {
      EnableAllActionButtons(true);
      return;
    }
    if (answer == wxID_OK) {
      underLock([&] { DownloadUpdate(false, id); });
    } else {
      if (row != nullptr) row->EnableAllActionButtons(true, false);
      EnableAllActionButtons(true);
    }
    return;
  }
  underLock([&] { DownloadUpdate(false, id); });
}

void UpdaterWindow::OnComponentDownloadProgressStarted(wxThreadEvent& event) {
  ZuvRequestMap payload = event.GetPayload<ZuvRequestMap>();
  const int id = payload[wxS("PKG_ID")];
  ZUVListRowPanel* row = GetRowListItemForPackage(id);
  m_downloadRows[id] = row;
  if (row != nullptr) {
    row->SetProgressStartedMode(0, -1);
    if (row->GetProgressStatus() < 1)
      row->SetProgressStatus(0, _("Validating existing package..."));
  }
  m_listScroller->FitInside();
}

void UpdaterWindow::OnDownloadThreadUpdate(wxThreadEvent& event) {
  const int percent = event.GetInt();
  if (percent == 0) return;
  ZUVListRowPanel* row = GetRowListItemForPackage(static_cast<int>(event.GetExtraLong()));
  if (row != nullptr) row->SetProgressStatus(percent, event.GetString());
}

void UpdaterWindow::OnDownloadComponentCompleted(wxThreadEvent& event) {
  ZuvRequestMap payload = event.GetPayload<ZuvRequestMap>();
  const int status = payload[wxS("STATUS")];
  const int id = payload[wxS("PKG_ID")];
  ZUVListRowPanel* row = GetRowListItemForPackage(id);
  Product* product = row != nullptr ? row->GetProduct() : FindProduct(id);
  m_downloaders.erase(id);
  m_downloadFiles.erase(id);
  const int restarts = m_immediateRestarts.count(id) ? m_immediateRestarts[id] : 0;
  const tavro::mainwindow::DownloadOutcome outcome = tavro::mainwindow::DecideDownloadOutcome(
      status, product != nullptr ? product->GetShortName() : wxString(), restarts);
  using tavro::mainwindow::DownloadStep;
  if (outcome.step == DownloadStep::ExitOnly) return;
  // Rows that waited for this download wait on for its installation, or for its restart;
  // otherwise their wait ends here.
  const bool goesOn = (outcome.step == DownloadStep::Completed && outcome.installAfter) ||
                      outcome.step == DownloadStep::RestartNow;
  if (product == nullptr || !goesOn) ReleaseJoinedRows(id);
  if (product == nullptr) {
    // A package no row or product names any more: only the controls come back.
    FinishDownloadCompletion(nullptr, nullptr);
    return;
  }
  if (outcome.productStatus >= 0) product->SetDownloadStatus(outcome.productStatus);
  if (outcome.notifyLost)
    ShowNotification(_("Connection to server was lost."), _("Click here for more details."));
  if (outcome.deletePartialFile) DeleteExistingPackageForProduct(PackageFile(*product));

  switch (outcome.step) {
    case DownloadStep::Completed:
      m_immediateRestarts.erase(id);
      if (id == m_retryPackageId) {
        // The retry the warning announced has worked: the warning goes with it.
        m_retryPackageId = -1;
        if (m_downloadRetryTimer != nullptr) m_downloadRetryTimer->Stop();
        if (m_warningIsRetry) CloseWarningMessageWindow();
      }
      if (row != nullptr) row->ShowProgressCompleteStatus(0, id);
      WriteLog(wxS("Driver patch download successful"), WZMLogger::WZM_LOG_INFO);
      if (outcome.installAfter) {
        std::map<wxString, int> operations{{product->GetShortName(), 2}};
        StartInstallOperationsAfterDownload(operations, row);
        return;
      }
      ShowNotification(_("Updates are ready to install."), _("Click here for more details."));
      break;
    case DownloadStep::Cancelled:
      WriteLog(wxS("Download cancelled."), WZMLogger::WZM_LOG_INFO);
      if (row != nullptr) {
        row->SetProgressStatus(0, wxEmptyString);
        row->SetActionButtonMode(wxEmptyString);
        row->EnableAllActionButtons(true, true);
      }
      break;
    case DownloadStep::Paused:
      WriteLog(wxS("Download paused."), WZMLogger::WZM_LOG_INFO);
      if (row != nullptr) row->SetShortStatusMsg(_("Paused"));
      break;
    case DownloadStep::RestartNow:
      m_immediateRestarts[id] = restarts + 1;
      DownloadUpdate(false, id);
      return;
    case DownloadStep::WriteError:
      if (row != nullptr) row->SetShortStatusMsg(_("Error"));
      ShowWarningMessageWindow(_("Error"), outcome.warning, _("OK"), wxEmptyString);
      EndDownloadOnError(row, product);
      // No retry comes after a write error (a full disk, a folder that cannot be written):
      // the row offers the download again, and its click downloads once there is room.
      if (row != nullptr) {
        row->SetActionButtonMode(wxEmptyString);
        row->EnableAllActionButtons(true, true);
      }
      break;
    case DownloadStep::RetryLater:
      m_immediateRestarts.erase(id);
      m_retryPackageId = id;
      StartDownloadRetryTimer();
      {
        // A warning already up keeps its texts: only a new one is the retry's own.
        const bool newWarning = m_warningDialog == nullptr && !m_warningPending;
        ShowWarningMessageWindow(_("Error"), outcome.warning, _("OK"), wxEmptyString);
        if (newWarning) m_warningIsRetry = true;
      }
      WriteLog(wxS("ERROR:: ") + outcome.warning, WZMLogger::WZM_LOG_INFO);
      EndDownloadOnError(row, product);
      break;
    case DownloadStep::ErrorOnly:
      EndDownloadOnError(row, product);
      break;
    case DownloadStep::Refused:
      WriteLog(wxString::Format(wxS("Download of %d refused: the listing names nothing to "
                                    "download. No retry."),
                                id),
               WZMLogger::WZM_LOG_INFO);
      if (id == m_retryPackageId) {
        // A retry would be refused the same way: it ends here.
        m_retryPackageId = -1;
        if (m_downloadRetryTimer != nullptr) m_downloadRetryTimer->Stop();
      }
      EndDownloadOnError(row, product);
      break;
    case DownloadStep::ExitOnly:
      return;
  }
  FinishDownloadCompletion(row, product);
}

void UpdaterWindow::EndDownloadOnError(ZUVListRowPanel* row, Product*) {
  if (row != nullptr) row->SetDownloadErrorStatus();
  EnableAllActionButtons(true);
}

void UpdaterWindow::FinishDownloadCompletion(ZUVListRowPanel* row, Product* product) {
  if (row != nullptr && product != nullptr &&
      (product->GetDownloadStatus() == 2 || product->GetDownloadStatus() == 5)) {
    const wxString text =
        wxString::Format(_("%d MB of %d MB done."), GetFileSizeInMB(PackageFile(*product)),
                         SizeInMB(product->GetPkgSize()));
    row->SetProgressStatus(-2, text);
  }
  m_listScroller->FitInside();
  if (!IsInstallInProgress() && !IsDownloadInProgress()) {
    m_refreshButton->Enable();
    SetIconNotify();
  }
  EnableAllActionButtons(true);
}

void UpdaterWindow::OnDownloadCompleted(wxThreadEvent& event) {
  const int result = event.GetInt();
  const int id = static_cast<int>(event.GetExtraLong());
  {
    wxCriticalSectionLocker hold(m_downloadLock);
    m_downloadSlots->ReleaseEnded(id);
    if (!m_downloadSlots->AnyAlive()) m_retiredProducts.clear();
  }
  if (result == -4) return;
  // After the install request a completed download posts (queued before this call).
  if (m_selfUpdateReady) CallAfter(&UpdaterWindow::HandOverSelfUpdateWhenIdle);
  if (m_checkSetAside) CallAfter(&UpdaterWindow::RunCheckSetAsideWhenIdle);
  if (!IsInstallInProgress() && !IsDownloadInProgress()) m_refreshButton->Enable();
  if (result != 0) return;
  if (m_selfUpdateDownloading && m_selfUpdateProduct != nullptr &&
      m_selfUpdateProduct->GetButtonId() == id) {
    ZUVListRowPanel* row = GetRowListItemForPackage(id);
    if (row == nullptr) return;
    wxString version;
    {
      std::lock_guard<std::mutex> hold(AnalyticsPostHelper::DRIVER_UPDATE_VERSION_LOCK);
      version = wxString(AnalyticsPostHelper::DRIVER_UPDATE_VERSION.wc_str());
    }
    AnalyticsPostHelper::SendAnalyticsInfoForSelfUpdate(wxS("Tavro Driver Updater"), version);
    row->EnableAllActionButtons(false, false);
    // The update tool replaces the program, which must then quit: it starts once no
    // download or installation runs, whose end tries again.
    m_selfUpdateReady = true;
    CallAfter(&UpdaterWindow::HandOverSelfUpdateWhenIdle);
  }
}

void UpdaterWindow::HandOverSelfUpdateWhenIdle() {
  if (!m_selfUpdateReady) return;
  if (m_selfUpdateProduct == nullptr) {
    m_selfUpdateReady = false;
    return;
  }
  if (IsInstallInProgress() || m_installStarting || IsDownloadInProgress() ||
      !m_installQueue.empty()) {
    WriteLog(wxS("Self Update:: waits for the running download or installation to end."),
             WZMLogger::WZM_LOG_INFO);
    ShowSelfUpdateWaiting();
    return;
  }
  // The update tool replaces the program, which must quit at once for it: a box still open
  // (an installation's failure or success, a question) would hold the quit while the tool
  // goes on. The last box's close tries again.
  if (m_boxWatch->AnyOpen()) {
    WriteLog(wxS("Self Update:: waits for the open dialog to close."), WZMLogger::WZM_LOG_INFO);
    ShowSelfUpdateWaiting();
    return;
  }
  m_selfUpdateReady = false;
  // A download that failed meanwhile armed a retry: nothing starts behind the hand-over.
  EndPendingRetry();
  if (!InitiateSelfUpdate()) {
    wxMessageBox(_("Failed to update Tavro Driver Updater.Please try again."),
                 wxMessageBoxCaptionStr, wxOK | wxCENTRE, nullptr);
    wxCommandEvent quit(wxEVT_MENU, ID_QUIT_APPLICATION);
    PostToIcon(quit);
  }
}

void UpdaterWindow::ShowSelfUpdateWaiting() {
  // The image is downloaded: the row's download texts ("Downloading", the package's check)
  // no longer say what happens. It waits, as a row whose work waits for another's does.
  if (ZUVListRowPanel* row = GetRowListItemForPackage(m_selfUpdateProduct->GetButtonId()))
    row->SetShortMessageMode(_("Waiting"));
}

void UpdaterWindow::OnCancelDownload(wxCommandEvent& event) {
  const int answer = ShowMessageDialog(_("Are you sure you want to cancel the download?"),
                                       _("Confirm"), wxYES_NO | wxCENTRE, this);
  if (answer != wxYES) return;
  WriteLog(wxS("Cancelling download..."), WZMLogger::WZM_LOG_INFO);
  const int id = static_cast<int>(event.GetExtraLong());
  ZUVListRowPanel* row = GetRowListItemForPackage(id);
  Product* product = row != nullptr ? row->GetProduct() : FindProduct(id);
  if (row != nullptr) row->SetShortStatusMsg(_("Cancelling"));
  if (product != nullptr && product->GetDownloadStatus() == 2) {
    DeleteExistingPackageForProduct(PackageFile(*product));
    if (row != nullptr) row->SetProgressStatus(0, wxEmptyString);
    product->SetDownloadStatus(3);
    if (row != nullptr) {
      row->SetActionButtonMode(wxEmptyString);
      row->EnableAllActionButtons(true, true);
    }
    return;
  }
  const auto it = m_downloaders.find(id);
  if (it != m_downloaders.end() && it->second != nullptr) {
    wxCriticalSectionLocker hold(m_downloadLock);
    for (auto& slot : m_downloadSlots->slots())
      if (slot.packageId == id && slot.thread != nullptr) slot.thread->AbortCurrentDownload(-1);
  }
}

void UpdaterWindow::OnPauseDownload(wxCommandEvent& event) {
  const int id = static_cast<int>(event.GetExtraLong());
  ZUVListRowPanel* row = GetRowListItemForPackage(id);
  Product* product = row != nullptr ? row->GetProduct() : FindProduct(id);
  if (product != nullptr) product->SetDownloadStatus(2);
  WriteLog(wxS("Pausing download..."), WZMLogger::WZM_LOG_INFO);
  if (row != nullptr) row->SetShortStatusMsg(_("Pausing"));
  wxCriticalSectionLocker hold(m_downloadLock);
  for (auto& slot : m_downloadSlots->slots())
    if (slot.packageId == id && slot.thread != nullptr) slot.thread->AbortCurrentDownload(-2);
}

void UpdaterWindow::OnResumeDownload(wxCommandEvent& event) {
  WriteLog(wxS("Resuming download..."), WZMLogger::WZM_LOG_INFO);
  wxCriticalSectionLocker hold(m_downloadLock);
  DownloadUpdate(true, static_cast<int>(event.GetExtraLong()));
}

void UpdaterWindow::OnAppsListRowCancelWaitingDownloadItemClicked(wxCommandEvent& event) {
  wxCriticalSectionLocker hold(m_downloadLock);
  const int id = static_cast<int>(event.GetExtraLong());
  const auto it = std::find(m_downloadQueue.begin(), m_downloadQueue.end(), id);
  if (it != m_downloadQueue.end()) m_downloadQueue.erase(it);
  const auto waiting =
      std::find(m_downloadsAfterInstall.begin(), m_downloadsAfterInstall.end(), id);
  if (waiting != m_downloadsAfterInstall.end()) m_downloadsAfterInstall.erase(waiting);
  // A row that waited for another row's download of its package file waits no more.
  m_joinedDownloads.erase(id);
}
