// The updater's one main window: the tab bar, the updates page with the product list, the
// preferences page, and the work behind them (update checks, downloads, the installation
// and the self-update hand-off), driven by the workers' and the rows' posted events.
#pragma once

#include <wx/animate.h>
#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/product.h"
#include "shell/updaterwindowops.h"

class PackageInstaller;
class PreferencesPanel;
class UpdateChecker;
class WarningMessageDialog;
class ZUDownloader;
class ZUTabMenuButton;
class ZUTaskBarIcon;
class ZUVListRowPanel;

namespace tavro::mainwindow {
class BoxWatch;
class DownloadSlots;
class EventRelay;
}  // namespace tavro::mainwindow

class UpdaterWindow : public wxFrame, public tavro::shell::UpdaterWindowOps {
 public:
  // Builds the hidden 650 x 650 frame with its whole interface. `icon` (not owned) receives
  // the quit, restart and notification events and the icon-state calls; it may be null in
  // tests that need no status item.
  explicit UpdaterWindow(ZUTaskBarIcon* icon);
  // Cuts every worker still running from the window first (see CutRunningWorkers).
  ~UpdaterWindow() override;

  // --- construction (the layout and the initial values) ---
  void CreateUI();
  void InitControls();
  // The title carries " (Test Mode) - <version>" while a test endpoint of the update
  // service is selected.
  void ChangeWindowTitleIfTestMode();

  // --- status line, warnings, notifications, showing the window ---
  void SetMainInfoMessage(wxString text, bool showAnimation);
  // Disables the content and shows the warning, or keeps it pending while the window is
  // hidden or minimised. A dialog already on screen keeps its texts.
  void ShowWarningMessageWindow(wxString title, wxString message, wxString firstButton,
                                wxString secondButton);
  void CloseWarningMessageWindow();
  // The frame's Show, keeping the warning dialog in step; answers the frame's result.
  bool Show(bool show = true) override;
  // Asks the status-icon controller for its popup, unless the window is on screen.
  void ShowNotification(wxString title, wxString message);

  // --- update check, result and product list ---
  bool IsUpdateCheckInProgress();
  // Brings the rows in line with the last result: a row of a product that is still listed
  // and reads the same is kept as it is (it would be built the same), every other row is
  // built afresh, and the rows of products no longer listed go. What waits by a row's ids
  // (queued and retried downloads) waits by the ids of the row that stands for its product
  // now, kept or built afresh.
  void ShowProductsList();
  void ClearListUI();
  void RefreshExistingProductsList();
  void EnableProductRowList(bool enable);
  void EnableAllActionButtons(bool enable);
  // The first top-level row whose product has this button id, or null.
  ZUVListRowPanel* GetRowListItemForPackage(int buttonId);

  // --- downloads ---
  // 0 when the downloader thread was started, or when a download of this id or of its
  // package file runs already (no second one starts, whoever asks: a row whose package
  // file another row downloads waits for that download and its installation); -1 when it
  // could not be, when no product of the last result (removed ones skipped) has this id, or
  // when its product offers no download (tavro::foundation::OffersDownload: the rule the
  // rows show their download buttons by).
  int DownloadUpdate(bool resume, int packageId);
  void AddPackageToDownloadQueueAtFront(int packageId);
  // Arms the retry a failed download asks for, a whole interval from now.
  void StartDownloadRetryTimer();

  // --- installation and reporting data ---
  void InitiateInstallation(bool unused);
  void StartPackageInstallationInBackground();
  void StartInstallOperationsAfterDownload(std::map<wxString, int>& operations,
                                           ZUVListRowPanel* row);
  void CollectReportingDataBeforeInstallation();
  void UpdatePreferencesData();

  // --- self-update hand-off ---
  void SaveDataBeforeSelfUpdate(wxString name, int operation);
  void DownloadWZMForSelfUpdate();
  // True when the update tool was started (or the rights were refused, see the self-updater).
  bool InitiateSelfUpdate();
  // The updater's downloaded package handed to the update tool, once nothing else runs (a
  // download, an installation, or an installation asked for and not yet begun) and no box
  // is open: the program must be able to quit at once when the tool starts. Until then the
  // hand-over waits and is tried again as that work ends or the last box closes.
  void HandOverSelfUpdateWhenIdle();
  // The updater's row while its downloaded image waits for the hand-over: "Waiting".
  void ShowSelfUpdateWaiting();
  bool RestoreDataAfterSelfUpdate(std::map<wxString, int>& work);
  void StartSelectedOperationsAfterSelfUpdate(std::map<wxString, int>& work);

  // --- what the status-icon controller uses (tavro::shell::UpdaterWindowOps) ---
  wxFrame* GetFrame() override { return this; }
  void SetWZMInvokingSource(int source) override;
  void ShowAppWindow() override;
  bool ShowWindow(bool show) override { return Show(show); }
  void ShowWindowAfterSelfUpdate(wxString oldVersion) override;
  // Starts a check unless a download, an installation or a check runs; answers 0. Asked
  // while only a check runs, it starts once that check has ended, whose result is then not
  // listed. Asked while a download or an installation runs, it starts once that work has
  // ended.
  int CheckIfUpdatesAvailable(bool automatic) override;
  bool IsOkToCheckForUpdates() override;
  void CheckAtTheInterval() override;
  // Lists the result, unless a download or an installation runs, the self-update waits to
  // hand over, or a check was asked for while this one ran: then the check ends unlisted (and
  // the check asked for starts, or, set aside, a check starts again once that work has ended
  // or the self-update has checked by itself).
  void ShowUpdateCheckResult(int code, UpdateCheckResult result) override;
  bool IsInstallInProgress() override;
  bool IsDownloadInProgress() override;
  void PauseAllDownloadsOnAppExit() override;
  bool WaitForDownloadersToEnd(std::chrono::milliseconds limit) override;
  void CutRunningWorkers() override;

  // --- event handlers (the static event table) ---
  void OnExitButtonClicked(wxCommandEvent& event);
  void OnCancelDownload(wxCommandEvent& event);
  void OnPauseDownload(wxCommandEvent& event);
  void OnResumeDownload(wxCommandEvent& event);
  void OnRefreshButtonClicked(wxCommandEvent& event);
  void OnAppsListRowActionButtonDownloadClicked(wxCommandEvent& event);
  void OnAppsListRowCancelWaitingDownloadItemClicked(wxCommandEvent& event);
  void OnAppsListRowCancelWaitingInstallItemClicked(wxCommandEvent& event);
  void OnTabPanelButtonClicked(wxCommandEvent& event);
  void OnWarningDialogActionButtonClicked(wxCommandEvent& event);
  void OnQuit(wxCommandEvent& event);
  void OnDownloadRetryTimerEvent(wxTimerEvent& event);
  void OnCloseWindowMenuEvent(wxCommandEvent& event);
  void OnAppsListRowActionButtonInstallClicked(wxThreadEvent& event);
  void OnComponentDownloadProgressStarted(wxThreadEvent& event);
  void OnDownloadComponentCompleted(wxThreadEvent& event);
  void OnComponentInstallProgressStarted(wxThreadEvent& event);
  void OnInstallComponentCompleted(wxThreadEvent& event);
  void OnDownloadThreadUpdate(wxThreadEvent& event);
  void OnDownloadCompleted(wxThreadEvent& event);
  void OnInstallThreadUpdate(wxThreadEvent& event);
  void OnInstallCompleted(wxThreadEvent& event);
  // A message of the installer thread (a permission text), shown in a box.
  void OnInstallMessage(wxThreadEvent& event);
  void OnLicenseTextboxUrlClicked(wxTextUrlEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnMove(wxMoveEvent& event);
  void OnIconized(wxIconizeEvent& event);

 private:
  friend class UpdaterWindowTestAccess;

  // The product of the last result with this button id: top-level products first, then
  // sub-products; products removed after a failed check are skipped. Null when none.
  Product* FindProduct(int buttonId);
  // The product list of the last result, kept alive for workers that may still point into
  // it when a new result replaces it.
  void RetireProductsIfWorkersAlive();
  // Starts a download again at once after a transfer error, at most three times in a row
  // per package; false when that budget is spent.
  bool RestartDownloadAtOnce(int packageId);
  // A download asked for while an installation runs: the row waits, the retry timer
  // stops, and the download starts when the installation has ended.
  void WaitForInstallationToDownload(int packageId);
  void StartDownloadsThatWaitedForInstallation();
  // After an installation's end: one more run for the requests that waited, else the rows
  // back and the downloads that waited started.
  void FinishInstallationRun();
  void EndDownloadOnError(ZUVListRowPanel* row, Product* product);
  // The package file a download of the product writes, its folder chosen as the download
  // chooses it.
  wxString PackageFileToDownload(Product& product);
  // The id of the running download that writes `file`, or -1.
  int RunningDownloadOfFile(const wxString& file) const;
  // Whether the products of these ids download into one package file.
  bool SharePackageFile(int firstId, int secondId);
  // Ends the retry a failed download armed (the timer stops).
  void EndPendingRetry();
  // The rows that joined `leaderId`'s download of their package file go back to what they
  // offer.
  void ReleaseJoinedRows(int leaderId);
  void FinishDownloadCompletion(ZUVListRowPanel* row, Product* product);
  // A row's product came with a new button id (its row kept, or built afresh in its place):
  // what waits by the old id (queued and retried downloads) is carried over to the new one
  // when the product's new record still offers the download, and otherwise ends.
  void CarryButtonIdsOver(const std::map<int, int>& renamed);
  // Ends the running check without listing its result: the status row, the animation, the
  // rows and the refresh button as after a listed one.
  void EndCheckUnlisted();
  // Sets a check aside for the end of the running work, automatic only while every request
  // set aside with it was.
  void SetCheckAside(bool automatic);
  // Asks for a check once the running check's result arrives (which is then not listed),
  // automatic only while every request for it was.
  void CheckAgainAfterTheRunningCheck(bool automatic);
  // A check set aside while a download or an installation ran starts once none runs (nor an
  // installation is asked for, nor the self-update waits to hand over).
  void RunCheckSetAsideWhenIdle();
  // The retry a failed download armed, which a check's start stopped, ticks again when it is
  // due, at once when that time has passed (or waits for the running installation, as a retry
  // does).
  void ResumePendingRetry();
  // Starts the retry's timer for what is left until the retry is due.
  void ArmRetryTimerUntilDue();
  // The download folders that running or pending work of the listed and the retired products
  // reads or writes: downloads running, queued, waiting or paused, packages downloaded and
  // not yet installed, installations, the retry, the self-update.
  std::vector<wxString> DownloadFoldersInUse();
  void SetIconNormal();
  void SetIconNotify();
  void SetIconAnimated();
  void PostToIcon(wxEvent& event);

  wxPanel* m_mainPanel = nullptr;
  wxPanel* m_tabBarPanel = nullptr;
  wxPanel* m_updatesPage = nullptr;
  PreferencesPanel* m_preferencesPanel = nullptr;
  wxScrolledWindow* m_listScroller = nullptr;
  WarningMessageDialog* m_warningDialog = nullptr;
  wxBoxSizer* m_mainSizer = nullptr;
  wxBoxSizer* m_bodySizer = nullptr;
  wxBoxSizer* m_listSizer = nullptr;
  wxBoxSizer* m_pageSizer = nullptr;
  wxBoxSizer* m_statusSizer = nullptr;
  wxBitmapButton* m_refreshButton = nullptr;
  wxStaticText* m_statusText = nullptr;
  ZUTabMenuButton* m_selectedTabButton = nullptr;
  wxAnimationCtrl* m_loadingAnimation = nullptr;
  wxWindow* m_currentPage = nullptr;
  // Running downloads by package id. Each downloader's instance slot lives in
  // m_downloadSlots (not in this map), so erasing an entry here never frees a slot that a
  // thread will still write.
  std::map<int, ZUDownloader*> m_downloaders;
  PackageInstaller* m_packageInstaller = nullptr;
  // The download lock and the downloaders' instance slots share one heap block, which the
  // window leaves behind when a downloader outlives it.
  tavro::mainwindow::DownloadSlots* m_downloadSlots;
  wxCriticalSection& m_downloadLock;
  wxCriticalSection m_installLock;
  UpdateChecker* m_updateChecker = nullptr;
  ZUTaskBarIcon* m_taskBarIcon = nullptr;
  UpdateCheckResult m_lastCheckResult;
  bool m_automaticCheck = false;
  bool m_lastCheckFailed = false;
  bool m_selfUpdateDownloading = false;
  wxTimer* m_downloadRetryTimer = nullptr;
  int m_invokingSource = 0;
  Product* m_selfUpdateProduct = nullptr;
  std::vector<ZUVListRowPanel*> m_productRows;
  ZUVListRowPanel* m_currentInstallRow = nullptr;
  std::deque<int> m_downloadQueue;
  std::deque<std::map<wxString, int>> m_installQueue;
  wxString m_previousVersion;
  std::map<wxString, int> m_installOptions;
  std::map<int, ZUVListRowPanel*> m_downloadRows;
  bool m_warningPending = false;
  wxString m_pendingWarningTitle;
  wxString m_pendingWarningMessage;
  wxString m_pendingWarningFirstButton;
  wxString m_pendingWarningSecondButton;

  // --- state the system's members do not cover ---
  // A check was asked for while one ran: the running one's result is not listed, and a
  // check starts when it arrives, automatic only when every request for it was.
  bool m_checkAgain = false;
  bool m_checkAgainAutomatic = false;
  // A check was refused, or its result not listed, because a download or an installation
  // ran: a check starts when that work has ended, automatic only when every request set
  // aside was.
  bool m_checkSetAside = false;
  bool m_checkSetAsideAutomatic = false;
  // The package whose failed download armed the retry timer (-1 none).
  int m_retryPackageId = -1;
  // When the retry is due: a check that stops its timer meanwhile does not take back the time
  // already waited.
  std::chrono::steady_clock::time_point m_retryDue;
  // The package file each running download writes, by package id: the rows of drivers that
  // one patch updates share one file.
  std::map<int, wxString> m_downloadFiles;
  // Rows whose request found their package file downloading for another row: by their id,
  // the id of that row. They wait for its download and installation.
  std::map<int, int> m_joinedDownloads;
  // The updater's own package is downloaded; the update tool starts once no other work runs.
  bool m_selfUpdateReady = false;
  // An installation is being started (its rights asked for): no installer runs yet.
  bool m_installStarting = false;
  // The warning on screen (or pending) is the one a download's retry put up.
  bool m_warningIsRetry = false;
  // The self-update's question is open: its answer decides a pending retry (OK ends it), so
  // a download failing behind it arms no timer meanwhile.
  bool m_selfUpdateAsking = false;
  // The installer's own copy of the products and of the waiting requests, taken when it
  // starts; kept until its end has been handled.
  std::unique_ptr<std::vector<Product>> m_installProducts;
  std::unique_ptr<std::deque<std::map<wxString, int>>> m_installRequests;
  // Downloads asked for while an installation ran, in the order asked.
  std::deque<int> m_downloadsAfterInstall;
  // Immediate restarts in a row per package (transfer errors 18, 33, 36).
  std::map<int, int> m_immediateRestarts;
  // Products of the last result marked removed after a failed check (by button id).
  std::set<int> m_removedProducts;
  // Product lists of earlier results that a downloader still alive may point into.
  std::vector<std::unique_ptr<std::vector<Product>>> m_retiredProducts;
  // What each row of the list was built from and showed when it was built
  // (productlist.h): a row is kept across a result only while both still hold.
  // The row's product may be gone when the next result arrives: what the list needs of it
  // is noted here.
  struct RowRecord {
    wxString identity;  // the product it stands for (productlist.h)
    int productId = 0;  // the button id the row was given by the result that placed it
    std::vector<wxString> subIdentities;  // its sub-products, in order
    std::vector<int> subIds;              // and their button ids
    wxString listing;
    wxString look;
    bool updaterRow = false;
  };
  std::map<ZUVListRowPanel*, RowRecord> m_rowRecords;
  // The update checker's event target: forwards to the status-icon controller until the
  // window cuts it.
  tavro::mainwindow::EventRelay* m_checkerRelay = nullptr;
  // The boxes open in the program (any modal dialog or message box): the self-update is
  // handed over only when none is.
  std::unique_ptr<tavro::mainwindow::BoxWatch> m_boxWatch;

  wxDECLARE_EVENT_TABLE();
};

// The program's factory of the main window (tavro::shell::UpdaterWindowFactory).
tavro::shell::UpdaterWindowOps* CreateUpdaterWindow(ZUTaskBarIcon* statusIcon);
