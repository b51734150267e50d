// The main window's construction, layout and event table, its status line, warnings and
// notifications, showing and hiding, the tabs and the window-level commands.
#include "mainwindow/updaterwindow.h"

#include <wx/accel.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "controls/ZUTabMenuButton.h"
#include "controls/ZUVListRowPanel.h"
#include "controls/ZUVStaticBitmap.h"
#include "foundation/authorization.h"
#include "foundation/systemqueries.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "mainwindow_embedded_images.h"
#include "shell/preferencespanel.h"
#include "shell/warningdialog.h"
#include "shell/zutaskbaricon.h"
#include "boxwatch.h"
#include "workerlinks.h"

namespace {

wxFont PlainFont(int pointSize) { return tavro::foundation::PointFont(pointSize); }

// A separator line of the updates page.
wxPanel* SeparatorLine(wxWindow* parent) {
  // The line is as wide as the window, 650, and 3 high; the sizer flags decide its final width.
  auto* line = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(650, 3), wxBORDER_NONE);
  line->SetBackgroundColour(COLOR_MAIN_ROW_BACKGROUND);
  return line;
}

wxString ImageFile(const wxString& name) {
  // The full path is built whether or not the file exists; callers check for the file themselves.
  return wxFileName(GetLocalImagesDir(), name).GetFullPath();
}

// What downloaders that outlive their window still use (their slots with the lock, the
// products they point into) stays for the rest of the process, reachable from here: the
// leak checker at exit sees it held, not lost.
struct KeptForLiveWorkers {
  // Each product vector is owned here, so that it stays at the same address for as long as the
  // process runs.
  std::vector<std::unique_ptr<std::vector<Product>>> products;
  std::vector<tavro::mainwindow::DownloadSlots*> slots;
  std::vector<tavro::mainwindow::EventRelay*> relays;
};

KeptForLiveWorkers& LeftBehind() {
  // Allocated once and never freed, so that the slots, products and relays stay reachable from
  // threads that are still running while statics are destroyed at exit.
  static auto* const kept = new KeptForLiveWorkers;  // never destroyed: threads may use it
  return *kept;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(UpdaterWindow, wxFrame)
  EVT_BUTTON(ID_QUIT_APPLICATION, UpdaterWindow::OnExitButtonClicked)
  EVT_BUTTON(ID_CANCEL_DOWNLOAD, UpdaterWindow::OnCancelDownload)
  EVT_BUTTON(ID_PAUSE_DOWNLOAD, UpdaterWindow::OnPauseDownload)
  EVT_BUTTON(ID_RESUME_DOWNLOAD, UpdaterWindow::OnResumeDownload)
  EVT_BUTTON(ID_REFRESH_BUTTON, UpdaterWindow::OnRefreshButtonClicked)
  EVT_BUTTON(ID_ROW_DOWNLOAD_REQUEST, UpdaterWindow::OnAppsListRowActionButtonDownloadClicked)
  EVT_BUTTON(ID_CANCEL_WAITING_DOWNLOAD, UpdaterWindow::OnAppsListRowCancelWaitingDownloadItemClicked)
  EVT_BUTTON(ID_CANCEL_WAITING_INSTALL, UpdaterWindow::OnAppsListRowCancelWaitingInstallItemClicked)
  EVT_BUTTON(ID_TAB_UPDATES, UpdaterWindow::OnTabPanelButtonClicked)
  EVT_BUTTON(ID_TAB_PREFERENCES, UpdaterWindow::OnTabPanelButtonClicked)
  EVT_BUTTON(ID_TAB_INFO, UpdaterWindow::OnTabPanelButtonClicked)
  EVT_BUTTON(ID_TAB_NOTIFICATIONS, UpdaterWindow::OnTabPanelButtonClicked)
  EVT_BUTTON(ID_WARNING_DIALOG_RESULT, UpdaterWindow::OnWarningDialogActionButtonClicked)
  EVT_BUTTON(wxID_EXIT, UpdaterWindow::OnQuit)
  EVT_TIMER(ID_DOWNLOAD_RETRY_TIMER, UpdaterWindow::OnDownloadRetryTimerEvent)
  EVT_MENU(ID_HIDE_WINDOW, UpdaterWindow::OnCloseWindowMenuEvent)
  EVT_THREAD(ID_ROW_INSTALL_REQUEST, UpdaterWindow::OnAppsListRowActionButtonInstallClicked)
  EVT_THREAD(ID_ROW_UNINSTALL_REQUEST, UpdaterWindow::OnAppsListRowActionButtonInstallClicked)
  EVT_THREAD(ID_DOWNLOAD_COMPONENT_STARTED, UpdaterWindow::OnComponentDownloadProgressStarted)
  EVT_THREAD(ID_DOWNLOAD_COMPONENT_COMPLETED, UpdaterWindow::OnDownloadComponentCompleted)
  EVT_THREAD(ID_INSTALL_COMPONENT_STARTED, UpdaterWindow::OnComponentInstallProgressStarted)
  EVT_THREAD(ID_INSTALL_COMPONENT_COMPLETED, UpdaterWindow::OnInstallComponentCompleted)
  EVT_THREAD(ID_DOWNLOAD_THREAD_UPDATE, UpdaterWindow::OnDownloadThreadUpdate)
  EVT_THREAD(ID_DOWNLOAD_THREAD_COMPLETED, UpdaterWindow::OnDownloadCompleted)
  EVT_THREAD(ID_INSTALL_THREAD_UPDATE, UpdaterWindow::OnInstallThreadUpdate)
  EVT_THREAD(ID_INSTALL_THREAD_COMPLETED, UpdaterWindow::OnInstallCompleted)
  EVT_THREAD(ID_INSTALL_MESSAGE, UpdaterWindow::OnInstallMessage)
  EVT_TEXT_URL(ID_LICENSE_TEXT_URL, UpdaterWindow::OnLicenseTextboxUrlClicked)
  EVT_CLOSE(UpdaterWindow::OnClose)
  EVT_MOVE(UpdaterWindow::OnMove)
  EVT_ICONIZE(UpdaterWindow::OnIconized)
wxEND_EVENT_TABLE()
    // clang-format on

    UpdaterWindow::UpdaterWindow(ZUTaskBarIcon* icon)
    : wxFrame(nullptr, wxID_ANY, WZM_APP_NAME, wxDefaultPosition, wxSize(650, 650),
              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX, wxS("frame")),
      m_downloadSlots(new tavro::mainwindow::DownloadSlots),
      m_downloadLock(m_downloadSlots->lock) {
  m_warningDialog = nullptr;
  m_taskBarIcon = icon;
  // The relay gets the icon. The destructor deletes the relay when no check is running and keeps
  // it otherwise.
  m_checkerRelay = new tavro::mainwindow::EventRelay(icon);
  // A self-update that waited for a box goes on once the last one has closed.
  m_boxWatch = std::make_unique<tavro::mainwindow::BoxWatch>([this] {
    // This runs from inside the closing of the last box, so it only posts the hand-over through
    // CallAfter, and only while m_selfUpdateReady is set.
    if (m_selfUpdateReady) CallAfter(&UpdaterWindow::HandOverSelfUpdateWhenIdle);
  });
  CreateUI();
  InitControls();
}

UpdaterWindow::~UpdaterWindow() {
  // Resetting the box watch first unregisters its hook, so a box closing during teardown no longer
  // reaches this window through the callback.
  m_boxWatch.reset();
  CutRunningWorkers();
  // The rows point into the product list, a member that dies before the frame would
  // destroy its children: they go first.
  DestroyChildren();
  m_productRows.clear();
  m_warningDialog = nullptr;
  bool downloadersAlive = false;
  {
    // AnyAlive is read under the slots' own lock, the one downloaders write their slots under.
    wxCriticalSectionLocker hold(m_downloadLock);
    downloadersAlive = m_downloadSlots->AnyAlive();
  }
  if (downloadersAlive) {
    // A downloader still alive writes its slot under this lock and reads its product:
    // both stay for the rest of the process.
    KeptForLiveWorkers& kept = LeftBehind();
    // The check's products and every retired list are moved into the kept store together with the
    // slots; none of them is freed, so a live downloader can go on using them.
    kept.products.push_back(
        std::make_unique<std::vector<Product>>(std::move(m_lastCheckResult.Products)));
    for (auto& retired : m_retiredProducts) kept.products.push_back(std::move(retired));
    kept.slots.push_back(m_downloadSlots);
  } else {
    // With no downloader alive, nothing else holds the slots and they are freed here.
    delete m_downloadSlots;
  }
  {
    wxCriticalSectionLocker hold(m_installLock);
    // The installer check runs under the install lock. The product copy moves to the kept store,
    // and the request holder gives up its pointer without deleting it.
    if (m_packageInstaller != nullptr && m_installProducts) {
      // A running installer reads its copy to the end.
      LeftBehind().products.push_back(std::move(m_installProducts));
      static_cast<void>(m_installRequests.release());
    }
  }
  // A running check keeps posting into the relay until it ends; the relay stays behind.
  if (m_updateChecker == nullptr) {
    // A null checker pointer means no check is running, so the relay can be deleted.
    delete m_checkerRelay;
  } else {
    LeftBehind().relays.push_back(m_checkerRelay);
  }
  // m_downloadRetryTimer starts as null in InitControls, and deleting a null pointer does nothing.
  delete m_downloadRetryTimer;
}

void UpdaterWindow::CreateUI() {
  SetSize(650, 650);
  ChangeWindowTitleIfTestMode();

  m_mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxBORDER_NONE | wxTAB_TRAVERSAL);
  m_mainPanel->SetBackgroundColour(COLOR_WINDOW_BACKGROUND);
  m_mainSizer = new wxBoxSizer(wxVERTICAL);
  m_bodySizer = new wxBoxSizer(wxHORIZONTAL);
  // The body row takes the whole height of the main column.
  m_mainSizer->Add(m_bodySizer, 1, wxEXPAND);

  // The toolkit (3.2) refuses alignment flags that expanding overrides: those are left out.
  // The tab bar.
  m_tabBarPanel =
      new wxPanel(m_mainPanel, wxID_ANY, wxDefaultPosition, wxSize(50, -1), wxBORDER_NONE);
  m_tabBarPanel->SetBackgroundColour(COLOR_GREY_DARK);
  // The tab bar is 50 wide. The updates tab sits 10 from the top, and the stretch spacer below it
  // pushes the preferences tab to the bottom.
  auto* tabSizer = new wxBoxSizer(wxVERTICAL);
  auto* updatesTab = new ZUTabMenuButton(
      m_tabBarPanel, ID_TAB_UPDATES,
      LoadMemoryBitmap(driver_updater_Home_png, driver_updater_Home_png_length), wxSize(-1, 40));
  updatesTab->SetBackgroundColour(COLOR_GREY_DARK);
  tabSizer->Add(updatesTab, 0, wxEXPAND | wxTOP, 10);
  tabSizer->AddStretchSpacer(1);
  auto* preferencesTab = new ZUTabMenuButton(
      m_tabBarPanel, ID_TAB_PREFERENCES,
      LoadMemoryBitmap(driver_updater_Gear_png, driver_updater_Gear_png_length), wxSize(-1, 40));
  preferencesTab->SetBackgroundColour(COLOR_GREY_DARK);
  tabSizer->Add(preferencesTab, 0, wxEXPAND | wxTOP, 10);
  m_tabBarPanel->SetSizer(tabSizer);
  // The tab bar keeps its width (proportion 0) while the page sizer takes the rest of the row
  // (proportion 1).
  m_bodySizer->Add(m_tabBarPanel, 0, wxEXPAND);

  m_pageSizer = new wxBoxSizer(wxVERTICAL);
  m_bodySizer->Add(m_pageSizer, 1, wxEXPAND);

  // The updates page.
  m_updatesPage =
      new wxPanel(m_mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  auto* pageSizer = new wxBoxSizer(wxVERTICAL);

  auto* headerBlock = new wxBoxSizer(wxVERTICAL);
  auto* headerRow = new wxBoxSizer(wxHORIZONTAL);
  auto* heading = new wxStaticText(m_updatesPage, wxID_ANY, _("Tavro Drivers"));
  heading->SetFont(FONT_MAIN_HEADING);
  heading->SetForegroundColour(COLOR_MAIN_HEADING);
  headerRow->Add(heading, 0, wxRIGHT | wxTOP | wxBOTTOM, 5);
  headerRow->AddStretchSpacer(1);
  m_refreshButton = new wxBitmapButton(m_updatesPage, ID_REFRESH_BUTTON,
                                       LoadMemoryBitmap(refresh_icon, refresh_icon_length),
                                       wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  m_refreshButton->SetToolTip(_("Check for updates"));
  m_refreshButton->SetBackgroundColour(COLOR_WINDOW_BACKGROUND);
  headerRow->Add(m_refreshButton, 0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, 5);
  headerBlock->Add(headerRow, 0, wxEXPAND);
  headerBlock->AddSpacer(10);
  headerBlock->Add(SeparatorLine(m_updatesPage), 0, wxEXPAND | wxLEFT | wxRIGHT, -5);
  pageSizer->Add(headerBlock, 0, wxEXPAND | wxALL, 10);
  pageSizer->AddSpacer(5);

  auto* scopeRow = new wxBoxSizer(wxHORIZONTAL);
  const wxString infoImage = ImageFile(wxS("info.png"));
  // The info icon and its 47-pixel indent appear only when info.png exists; without it, the note
  // starts 5 from the edge.
  if (wxFileName::FileExists(infoImage)) {
    wxBitmap info(infoImage, wxBITMAP_TYPE_PNG);
    auto* infoIcon = new ZUVStaticBitmap(m_updatesPage, wxID_ANY, info, wxDefaultPosition,
                                         wxSize(16, 16), wxBORDER_NONE, wxS("zuvStaticBitmap"));
    infoIcon->SetName(wxS("zuvStaticBitmap"));
    scopeRow->Add(infoIcon, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 47);
  }
  auto* scopeNote = new wxStaticText(m_updatesPage, wxID_ANY, _("Updates Tavro core driver only"));
  scopeNote->SetFont(PlainFont(16));
  scopeNote->SetForegroundColour(COLOR_MAIN_HEADING);
  scopeRow->Add(scopeNote, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  pageSizer->Add(scopeRow, 0, wxEXPAND | wxRIGHT, 5);
  pageSizer->AddSpacer(10);

  auto* statusBlock = new wxBoxSizer(wxVERTICAL);
  statusBlock->Add(SeparatorLine(m_updatesPage), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
  m_statusSizer = new wxBoxSizer(wxHORIZONTAL);
  m_loadingAnimation = new wxAnimationCtrl(m_updatesPage, wxID_ANY, wxNullAnimation,
                                           wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  m_loadingAnimation->SetBackgroundColour(COLOR_WINDOW_BACKGROUND);
  m_statusSizer->Add(m_loadingAnimation, 0, wxRIGHT, 10);
  m_statusText = new wxStaticText(m_updatesPage, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  m_statusText->SetFont(PlainFont(18));
  // 550 is only the first wrap width; SetMainInfoMessage wraps again to the page's real width.
  m_statusText->Wrap(550);
  m_statusText->SetForegroundColour(COLOR_APP_LABEL);
  m_statusSizer->Add(m_statusText, 0, wxALIGN_CENTER_VERTICAL);
  statusBlock->Add(m_statusSizer, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 10);
  pageSizer->Add(statusBlock, 0, wxEXPAND | wxTOP, 10);

  m_listScroller = new wxScrolledWindow(m_updatesPage, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxVSCROLL | wxHSCROLL);
  m_listScroller->SetScrollRate(5, 5);
  m_listScroller->SetBackgroundColour(COLOR_WINDOW_BACKGROUND);
  m_listSizer = new wxBoxSizer(wxVERTICAL);
  m_listScroller->SetSizer(m_listSizer);
  pageSizer->Add(m_listScroller, 1, wxEXPAND);
  m_updatesPage->SetSizer(pageSizer);
  // The status row starts hidden, and SetMainInfoMessage shows it again; the recursive flag hides
  // the animation and the text as well.
  pageSizer->Show(m_statusSizer, false, true);

  m_pageSizer->Add(m_updatesPage, 1, wxEXPAND);

  // The preferences panel is made here but added to the page sizer only when its tab is chosen.
  m_preferencesPanel = new PreferencesPanel(m_mainPanel);

  m_mainPanel->SetSizer(m_mainSizer);
  m_currentPage = m_updatesPage;
  // The current page and the selected tab both start on the updates tab, which the tab handler
  // hides and clears when it switches.
  m_selectedTabButton = updatesTab;
  updatesTab->ShowPointer(true);
  Layout();
  Centre(wxBOTH);
}

void UpdaterWindow::InitControls() {
  // Runs after CreateUI, so these values are set before any event that reads them can arrive.
  m_invokingSource = 0;
  m_packageInstaller = nullptr;
  m_updateChecker = nullptr;
  m_downloadRetryTimer = nullptr;
  m_currentInstallRow = nullptr;
  m_automaticCheck = false;
  m_lastCheckFailed = false;
  m_selfUpdateDownloading = false;
  m_warningPending = false;
  wxAcceleratorEntry entries[1];
  // Cmd+W sends ID_HIDE_WINDOW, which the event table routes to OnCloseWindowMenuEvent. That
  // handler hides the window and any open warning.
  entries[0].Set(wxACCEL_CMD, 'W', ID_HIDE_WINDOW);
  SetAcceleratorTable(wxAcceleratorTable(1, entries));
}

void UpdaterWindow::ChangeWindowTitleIfTestMode() {
  // Any environment other than 0 adds the test-mode mark and the version to the title.
  if (GetCurrentEnvironment() != 0)
    SetTitle(WZM_APP_NAME + wxS(" (Test Mode) - ") + WZM_APP_VERSION);
  else
    SetTitle(WZM_APP_NAME);
}

// --- status line, warnings, notifications, showing the window ---

void UpdaterWindow::SetMainInfoMessage(wxString text, bool showAnimation) {
  m_statusText->SetLabel(text);
  // Both calls are needed: the first shows the sizer item hidden at construction, the second shows
  // its children, including an animation hidden by an earlier call.
  m_updatesPage->GetSizer()->Show(m_statusSizer, true, true);
  m_statusSizer->ShowItems(true);
  const bool japanese = GetCurrentWZMLocale() == wxS("ja");
  if (showAnimation) {
    // For the Japanese locale the text gets a fixed 550 by 80 size without the animation, and goes
    // back to its default size with it.
    if (japanese) m_statusText->SetInitialSize(wxDefaultSize);
    wxAnimation animation;
    const wxString file = ImageFile(wxS("loading.gif"));
    // The animation plays only when loading.gif exists and loads.
    if (wxFileName::FileExists(file) && animation.LoadFile(file, wxANIMATION_TYPE_ANY)) {
      m_loadingAnimation->SetAnimation(animation);
      m_loadingAnimation->Play();
    }
  } else {
    if (japanese) m_statusText->SetInitialSize(wxSize(550, 80));
    m_loadingAnimation->Hide();
  }
  // The text wraps 60 short of the page width: a page 600 wide wraps at 540.
  m_statusText->Wrap(m_updatesPage->GetClientSize().x - 60);
  m_updatesPage->Layout();
}

void UpdaterWindow::ShowWarningMessageWindow(wxString title, wxString message, wxString firstButton,
                                             wxString secondButton) {
  // The panel and the rows are disabled even when the warning is only stored, so nothing can be
  // clicked until the warning has been answered.
  m_mainPanel->Disable();
  EnableProductRowList(false);
  m_listScroller->Refresh();
  const bool onScreen = IsShown() && !IsIconized();
  if (m_warningDialog == nullptr) {
    if (!onScreen) {
      // While the window is hidden or iconized, the warning is only stored, each call overwriting
      // the last; Show and OnIconized bring it up on return.
      m_warningPending = true;
      m_pendingWarningTitle = title;
      m_pendingWarningMessage = message;
      m_pendingWarningFirstButton = firstButton;
      m_pendingWarningSecondButton = secondButton;
      return;
    }
    // Only one dialog exists at a time. While one is open, a new title and message are dropped and
    // the existing dialog is shown or hidden.
    m_warningDialog = new WarningMessageDialog(this, title, message, firstButton, secondButton);
    m_warningPending = false;
  }
  if (onScreen) {
    m_warningDialog->Show(true);
    m_warningDialog->Raise();
  } else {
    // A dialog that already exists follows the window: hidden while the window is off screen.
    m_warningDialog->Hide();
  }
}

void UpdaterWindow::CloseWarningMessageWindow() {
  if (m_warningDialog != nullptr) {
    m_warningDialog->Hide();
    // Destroy is deferred by the toolkit; the pointer is cleared at once, and the pending and
    // retry flags are cleared with it.
    m_warningDialog->Destroy();
  }
  m_warningDialog = nullptr;
  m_warningPending = false;
  m_warningIsRetry = false;
  m_mainPanel->Enable();
  // The rows stay disabled while an installation runs; its end enables them.
  if (!IsInstallInProgress()) EnableProductRowList(true);
  Refresh(true);
  Update();
}

bool UpdaterWindow::Show(bool show) {
  // The frame is shown first, so that a dialog created for a pending warning finds it on screen.
  const bool result = wxFrame::Show(show);
  if (m_warningDialog != nullptr) {
    m_warningDialog->Show(show);
  } else if (show && m_warningPending) {
    ShowWarningMessageWindow(m_pendingWarningTitle, m_pendingWarningMessage,
                             m_pendingWarningFirstButton, m_pendingWarningSecondButton);
  }
  return result;
}

void UpdaterWindow::ShowNotification(wxString title, wxString message) {
  // A notification goes to the icon only while the window is hidden or iconized. The title and
  // message travel joined by ":", with extra long 1.
  if (IsShown() && !IsIconized()) return;
  wxCommandEvent request(wxEVT_BUTTON, ID_SHOW_NOTIFICATION);
  request.SetString(title + wxS(":") + message);
  request.SetExtraLong(1);
  PostToIcon(request);
}

void UpdaterWindow::ShowAppWindow() {
  // The window is restored, focused and raised before Show, so a pending warning appears over the
  // window in front.
  if (IsIconized()) Iconize(false);
  SetFocus();
  Raise();
  Show(true);
  BringAppWindowToFront();
}

void UpdaterWindow::PostToIcon(wxEvent& event) {
  // Without an icon, every request posted to it is dropped.
  if (m_taskBarIcon != nullptr) wxPostEvent(m_taskBarIcon, event);
}

void UpdaterWindow::SetIconNormal() {
  if (m_taskBarIcon != nullptr) m_taskBarIcon->SetNormalIcon();
}

void UpdaterWindow::SetIconNotify() {
  if (m_taskBarIcon != nullptr) m_taskBarIcon->SetNotifyIcon();
}

void UpdaterWindow::SetIconAnimated() {
  if (m_taskBarIcon != nullptr) m_taskBarIcon->SetAnimatedIcon();
}

void UpdaterWindow::SetWZMInvokingSource(int source) { m_invokingSource = source; }

// --- tabs, the warning's answer and the window-level commands ---

void UpdaterWindow::OnTabPanelButtonClicked(wxCommandEvent& event) {
  wxWindow* target = nullptr;
  switch (event.GetId()) {
    case ID_TAB_UPDATES:
      target = m_updatesPage;
      break;
    case ID_TAB_PREFERENCES:
      target = m_preferencesPanel;
      break;
    // The Info and Notifications tabs only show a message box, and any other id does nothing; in
    // both cases the page stays as it is.
    case ID_TAB_INFO:
      wxMessageBox(wxS("Not Implemented"), wxS("Info Panel"), wxOK | wxCENTRE, nullptr);
      return;
    case ID_TAB_NOTIFICATIONS:
      wxMessageBox(wxS("Not Implemented"), wxS("Notification Panel"), wxOK | wxCENTRE, nullptr);
      return;
    default:
      return;
  }
  // Choosing the tab already shown changes nothing.
  if (target == nullptr || target == m_currentPage) return;
  if (m_selectedTabButton != nullptr) m_selectedTabButton->ShowPointer(false);
  wxWindow* button = m_tabBarPanel->FindWindow(event.GetId());
  if (button != nullptr) {
    if (auto* tab = dynamic_cast<ZUTabMenuButton*>(button->GetParent())) {
      m_selectedTabButton = tab;
      tab->ShowPointer(true);
    }
  }
  m_currentPage->Hide();
  // Clear(false) detaches the old page without destroying it, so the page sizer always holds just
  // the current page.
  m_pageSizer->Clear(false);
  m_currentPage = target;
  m_pageSizer->Add(target, 1, wxEXPAND | wxALL, 0);
  target->Show();
  m_pageSizer->Layout();
}

void UpdaterWindow::OnWarningDialogActionButtonClicked(wxCommandEvent& event) {
  // The dialog closes before its answer is used. The answer arrives as the button's label,
  // compared with the translated labels, so any other label only closes it.
  CloseWarningMessageWindow();
  m_listScroller->Layout();
  const wxString label = event.GetString();
  if (label == _("Restart Now")) {
    Hide();
    // The window hides first; then the icon receives the request to quit and restart.
    wxCommandEvent restart(wxEVT_MENU, ID_QUIT_AND_RESTART);
    PostToIcon(restart);
  } else if (label == _("Exit")) {
    wxCommandEvent quit(wxEVT_MENU, ID_QUIT_APPLICATION);
    PostToIcon(quit);
  }
}

void UpdaterWindow::OnExitButtonClicked(wxCommandEvent& event) {
  // The button's own id is passed on to the icon as a menu command.
  wxCommandEvent quit(wxEVT_MENU, event.GetId());
  PostToIcon(quit);
}

// The wxID_EXIT button only hides the window, unlike ID_QUIT_APPLICATION.
void UpdaterWindow::OnQuit(wxCommandEvent&) { Hide(); }

void UpdaterWindow::OnCloseWindowMenuEvent(wxCommandEvent&) {
  if (m_warningDialog != nullptr) m_warningDialog->Hide();
  Hide();
}

void UpdaterWindow::OnClose(wxCloseEvent& event) {
  // Closing only hides: the updater lives on in the menu bar.
  if (event.CanVeto()) event.Veto();
  if (m_warningDialog != nullptr) m_warningDialog->Hide();
  Hide();
}

void UpdaterWindow::OnMove(wxMoveEvent& event) {
  // The warning stays centred on the frame as it moves, and Skip lets the toolkit's own handling
  // of the move go on.
  if (m_warningDialog != nullptr) m_warningDialog->CentreOnParent(wxBOTH);
  event.Skip();
}

void UpdaterWindow::OnIconized(wxIconizeEvent& event) {
  const bool minimised = event.IsIconized();
  // Iconize is called only when the frame's state differs from the event's.
  if (IsIconized() != minimised) Iconize(minimised);
  if (m_warningDialog != nullptr) {
    // An open dialog follows the frame in and out of the minimised state; a stored warning appears
    // only when the frame is restored.
    m_warningDialog->Show(!minimised);
  } else if (!minimised && m_warningPending) {
    ShowWarningMessageWindow(m_pendingWarningTitle, m_pendingWarningMessage,
                             m_pendingWarningFirstButton, m_pendingWarningSecondButton);
  }
}

void UpdaterWindow::OnLicenseTextboxUrlClicked(wxTextUrlEvent& event) {
  // No control of the window has this id; a text control that did would be the source.
  if (!event.GetMouseEvent().LeftDown()) return;
  auto* text = dynamic_cast<wxTextCtrl*>(event.GetEventObject());
  if (text == nullptr) return;
  // The URL is taken from the source text control, between the start and end positions in the
  // event.
  wxLaunchDefaultBrowser(text->GetRange(event.GetURLStart(), event.GetURLEnd()));
}

tavro::shell::UpdaterWindowOps* CreateUpdaterWindow(ZUTaskBarIcon* statusIcon) {
  // The window is handed back only through its UpdaterWindowOps interface.
  return new UpdaterWindow(statusIcon);
}
