// The status-icon controller: the main window's first state, the update checks and their
// results, the notification popup and the quit sequence.
#include "application/updatertaskbaricon.h"

#include <wx/any.h>
#include <wx/modalhook.h>
#include <wx/platinfo.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <utility>

#include "analytics/datareporter.h"
#include "application/messagebox.h"
#include "application/updaterapp.h"
#include "eventids/eventids.h"
#include "foundation/downloadlocations.h"
#include "foundation/preferences.h"
#include "foundation/systemqueries.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "shell/notificationframe.h"
#include "statusitem/statusitem.h"

namespace tavro::application {

namespace {

tavro::shell::UpdaterWindowFactory& WindowFactory() {
  static tavro::shell::UpdaterWindowFactory factory;
  return factory;
}

// The result event's payload, read only when it is what the checker sends: reading a
// payload of another type as a result would read foreign memory.
struct PayloadAccess : wxEventAnyPayloadMixin {
  static const wxAny& Of(const wxThreadEvent& event) { return event.*(&PayloadAccess::m_payload); }
};

UpdateCheckResult ResultOf(const wxThreadEvent& event) {
  const wxAny& payload = PayloadAccess::Of(event);
  if (payload.CheckType<UpdateCheckResult>()) return payload.As<UpdateCheckResult>();
  return UpdateCheckResult();
}

}  // namespace

void SetUpdaterWindowFactory(tavro::shell::UpdaterWindowFactory factory) {
  WindowFactory() = std::move(factory);
}

// Counts the modal dialogs and message boxes that are open (the toolkit reports every one
// of them, native message boxes included) and says when the last one has closed.
class ModalDialogWatch : public wxModalDialogHook {
 public:
  explicit ModalDialogWatch(std::function<void()> allClosed) : allClosed_(std::move(allClosed)) {
    Register();
  }
  bool AnyOpen() const { return open_ > 0; }

 protected:
  int Enter(wxDialog*) override {
    ++open_;
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {
    if (open_ > 0 && --open_ == 0) allClosed_();
  }

 private:
  std::function<void()> allClosed_;
  int open_ = 0;
};

}  // namespace tavro::application

// clang-format off
wxBEGIN_EVENT_TABLE(UpdaterTaskBarIcon, ZUTaskBarIcon)
  EVT_TASKBAR_LEFT_DOWN(UpdaterTaskBarIcon::OnLeftButtonDown)
  EVT_TASKBAR_BALLOON_CLICK(UpdaterTaskBarIcon::OnLeftButtonDown)
  EVT_TIMER(ID_ICON_ANIMATION_TIMER, UpdaterTaskBarIcon::OnIconAnimationTimer)
  EVT_TIMER(ID_UPDATE_SCHEDULE_TIMER, UpdaterTaskBarIcon::OnUpdateScheduleTimer)
  EVT_THREAD(ID_UPDATE_CHECK_COMPLETED, UpdaterTaskBarIcon::OnUpdateCheckCompleted)
  EVT_BUTTON(ID_SHOW_NOTIFICATION, UpdaterTaskBarIcon::OnShowNotification)
  EVT_MENU(ID_OPEN_UPDATER_WINDOW, UpdaterTaskBarIcon::OnOpenUpdaterWindow)
  EVT_MENU(ID_QUIT_APPLICATION, UpdaterTaskBarIcon::OnExitApplication)
  EVT_MENU(ID_QUIT_AND_RESTART, UpdaterTaskBarIcon::OnExitApplication)
wxEND_EVENT_TABLE();
// clang-format on

UpdaterTaskBarIcon::UpdaterTaskBarIcon(UpdaterApp* application, int launchMode, wxString previous,
                                       bool failedSelfUpdate)
    : app(application),
      launchFlag(launchMode),
      previousVersion(std::move(previous)),
      selfUpdateFailed(failedSelfUpdate) {
  modalWatch = std::make_unique<tavro::application::ModalDialogWatch>([this] {
    // Runs once the dialog's caller has returned to the event loop, so that the caller
    // finishes with the rows and products it saw before the box.
    if (pendingQuit != 0) {
      CallAfter([this] {
        const int id = pendingQuit;
        pendingQuit = 0;
        if (id != 0) RunQuitSequence(id);
      });
    } else if (heldResult) {
      CallAfter([this] {
        // Another box may have opened meanwhile: its close delivers the result.
        if (!heldResult || modalWatch->AnyOpen()) return;
        std::pair<int, UpdateCheckResult> held = std::move(*heldResult);
        heldResult.reset();
        WriteLog(wxS("Check result delivered after the last dialog closed."),
                 WZMLogger::WZM_LOG_INFO);
        DeliverCheckResult(held.first, std::move(held.second));
      });
    }
  });
  SetSystemArchitecture(wxIsPlatform64Bit());
  DataReporter::InitDataReporter();
  CreateAndSetStatusItemMenu();
  if (const auto& factory = tavro::application::WindowFactory()) window = factory(this);
  if (window != nullptr) window->SetWZMInvokingSource(launchFlag);
  ShowWindowBasedOnLaunchFlag();
}

UpdaterTaskBarIcon::~UpdaterTaskBarIcon() {
  modalWatch.reset();
  delete updateScheduleTimer;
  updateScheduleTimer = nullptr;
  if (window != nullptr) {
    window->CutRunningWorkers();
    delete window->GetFrame();
    window = nullptr;
  }
  delete notificationFrame;
  notificationFrame = nullptr;
}

void UpdaterTaskBarIcon::ShowAppWindow() {
  HideNotification();
  if (window != nullptr) window->ShowAppWindow();
  // Opened while a box is up (the status menu works during one), the window comes up under
  // the box, which the user must still be able to answer: the program to the front again,
  // its boxes in front of its windows.
  if (modalWatch->AnyOpen()) tavro::statusitem::ActivateApplication();
}

void UpdaterTaskBarIcon::HideNotification() {
  if (notificationFrame != nullptr) notificationFrame->Hide();
}

void UpdaterTaskBarIcon::ShowNotification(const wxString& title, const wxString& message) {
  if (notificationFrame == nullptr) {
    notificationFrame = new NotificationFrame(window != nullptr ? window->GetFrame() : nullptr);
    // A click on the popup opens the window as the status menu's Open does: one way of
    // showing it, with one size and one place whichever road the user takes.
    notificationFrame->GetBackgroundPanel()->SetOpener([this] { ShowAppWindow(); });
  }
  notificationFrame->SetDetails(title, message);
}

void UpdaterTaskBarIcon::StartUpdateScheduleTimer() {
  if (updateScheduleTimer == nullptr)
    updateScheduleTimer = new wxTimer(this, ID_UPDATE_SCHEDULE_TIMER);
  if (updateScheduleTimer->IsRunning()) updateScheduleTimer->Stop();
  updateScheduleTimer->Start(UPDATE_CHECK_INTERVAL_MS.MillisecondsSetting(), wxTIMER_CONTINUOUS);
}

void UpdaterTaskBarIcon::ShowWindowBasedOnLaunchFlag() {
  if (window == nullptr) return;
  switch (launchFlag) {
    case 1:
    case 3:
      window->CheckIfUpdatesAvailable(true);
      break;
    case 5:
      window->CheckIfUpdatesAvailable(false);
      break;
    case 4:
      window->ShowWindowAfterSelfUpdate(previousVersion);
      // The update tool could not put the new copy in place and started this one again:
      // the work handed over is taken up as after a self-update, and the user learns why
      // the updater is still the old one.
      if (selfUpdateFailed)
        ShowNotification(_("Update failed."),
                         _("Failed to update Tavro Driver Updater.Please try again."));
      break;
    default:
      ShowAppWindow();
      window->CheckIfUpdatesAvailable(false);
      break;
  }
}

void UpdaterTaskBarIcon::DoPrematureExit() {
  RemoveIcon();
  RequestApplicationExit();
}

void UpdaterTaskBarIcon::RequestApplicationExit() {
  if (app != nullptr)
    app->ExitMainLoop();
  else if (wxTheApp != nullptr)
    wxTheApp->ExitMainLoop();
}

void UpdaterTaskBarIcon::OnLeftButtonDown(wxTaskBarIconEvent&) {
  HideNotification();
  ShowAppWindow();
}

void UpdaterTaskBarIcon::OnOpenUpdaterWindow(wxCommandEvent&) {
  HideNotification();
  ShowAppWindow();
}

void UpdaterTaskBarIcon::OnIconAnimationTimer(wxTimerEvent&) {
  if (animationFrameIndex > 3) animationFrameIndex = 0;
  SetAnimatedIconFrame(animationFrameIndex);
  ++animationFrameIndex;
}

void UpdaterTaskBarIcon::OnUpdateScheduleTimer(wxTimerEvent&) {
  if (window != nullptr) window->CheckAtTheInterval();
}

void UpdaterTaskBarIcon::OnUpdateCheckCompleted(wxThreadEvent& event) {
  const int code = static_cast<int>(event.GetExtraLong());
  if (modalWatch->AnyOpen()) {
    // The result replaces the rows and products that the box's caller still works on:
    // it waits until the last box has closed (a later result replaces a waiting one).
    heldResult.emplace(code, tavro::application::ResultOf(event));
    WriteLog(wxS("Check result waits for the open dialog to close."), WZMLogger::WZM_LOG_INFO);
    return;
  }
  DeliverCheckResult(code, tavro::application::ResultOf(event));
}

void UpdaterTaskBarIcon::DeliverCheckResult(int code, UpdateCheckResult result) {
  // The next check comes one interval after the result the user is shown: a result held
  // behind a box for most of an interval would otherwise be replaced at once.
  StartUpdateScheduleTimer();
  if (launchFlag == 5) {
    if (GetUpdatePreference(wxS("NotifyAll")) != wxS("1") || code == 0) {
      wxCommandEvent quit(wxEVT_MENU, ID_QUIT_APPLICATION);
      AddPendingEvent(quit);
    } else if (window != nullptr) {
      ShowAppWindow();
      window->ShowUpdateCheckResult(code, std::move(result));
    }
  } else if (window != nullptr) {
    window->ShowUpdateCheckResult(code, std::move(result));
  }
  launchFlag = 0;
}

void UpdaterTaskBarIcon::OnShowNotification(wxCommandEvent& event) {
  if (event.GetExtraLong() == 1) {
    const wxString text = event.GetString();
    const int colon = text.Find(':');
    if (colon == wxNOT_FOUND) return;
    ShowNotification(text.Left(colon), text.Mid(colon + 1));
  } else if (event.GetExtraLong() == 2) {
    HideNotification();
  }
}

void UpdaterTaskBarIcon::OnExitApplication(wxCommandEvent& event) {
  RunQuitSequence(event.GetId());
}

void UpdaterTaskBarIcon::RunQuitSequence(int id) {
  if (quitting) return;
  if (modalWatch->AnyOpen()) {
    pendingQuit = id;
    WriteLog(wxS("Quit waits for the open dialog to close."), WZMLogger::WZM_LOG_INFO);
    return;
  }
  quitting = true;
  if (window != nullptr && window->IsInstallInProgress()) {
    tavro::application::ShowMessageBox(
        _("Installation is in progress. Tavro Driver Updater can not be closed."), WZM_APP_NAME,
        wxOK | wxCENTRE);
    quitting = false;
    return;
  }
  if (window != nullptr && window->IsDownloadInProgress()) {
    ShowAppWindow();
    const int answer = tavro::application::ShowMessageBox(
        _("Download is in progress. Do you want to quit?"), _("Confirm"), wxYES_NO | wxCENTRE);
    if (answer != wxYES) {
      quitting = false;
      return;
    }
    WriteLog(wxS("Pausing downloads..."), WZMLogger::WZM_LOG_INFO);
    window->PauseAllDownloadsOnAppExit();
    window->ShowWindow(false);
    WriteLog(wxS("Waiting for download threads to return..."), WZMLogger::WZM_LOG_INFO);
  }
  // A side fetch (product master, icon, config.xml) holds its worker: it ends now, so that
  // the waits below do not wait on a host that never answers.
  StopSideFetches();
  if (window != nullptr) {
    // Ends as soon as the last downloader has ended, also one that has reported its
    // outcome and still pauses before its thread ends; events they post meanwhile stay
    // queued and go with the window.
    window->WaitForDownloadersToEnd(std::chrono::milliseconds(QUIT_WAIT_MS.MillisecondsSetting()));
  }
  delete updateScheduleTimer;
  updateScheduleTimer = nullptr;
  if (window != nullptr) {
    // Nothing a worker still running does may reach the window or this controller.
    window->CutRunningWorkers();
    wxFrame* frame = window->GetFrame();
    window = nullptr;
    delete frame;
  }
  delete notificationFrame;
  notificationFrame = nullptr;
  RemoveIcon();
  if (id == ID_QUIT_AND_RESTART) InvokeSystemRestart();
  RequestApplicationExit();
}
