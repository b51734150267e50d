// The controller behind the status item: it makes the main window, starts the first update
// check and the daily one, hands every check result to the window, shows the notification
// popup and runs the quit sequence.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <memory>
#include <optional>
#include <utility>

#include "foundation/product.h"

#include "shell/updaterwindowops.h"
#include "shell/zutaskbaricon.h"

class NotificationFrame;
class UpdaterApp;

namespace tavro::application {

// The maker of the main window for every controller made afterwards. The program installs
// UpdaterWindow's; tests install a recording window. Without one the controller runs
// without a window.
void SetUpdaterWindowFactory(tavro::shell::UpdaterWindowFactory factory);

class ModalDialogWatch;

}  // namespace tavro::application

class UpdaterTaskBarIcon : public ZUTaskBarIcon {
 public:
  // `app` (not owned, may be null) is asked to end its main loop at quit. The constructor
  // initialises the data reporter, builds the status menu, makes the main window, gives it
  // its first state by `launchFlag` and starts the first update check. `selfUpdateFailed`
  // (launch mode 4 only): the update tool could not replace this copy and started it again,
  // which the popup says.
  UpdaterTaskBarIcon(UpdaterApp* app, int launchFlag, wxString previousVersion,
                     bool selfUpdateFailed = false);
  ~UpdaterTaskBarIcon() override;

  tavro::shell::UpdaterWindowOps* GetWZMWindow() const { return window; }
  // Hides the popup and brings the main window up.
  void ShowAppWindow();
  void HideNotification();
  // Makes the popup on first use and shows `title` and `message` in it.
  void ShowNotification(const wxString& title, const wxString& message);
  // (Re)starts the repeating check timer (UPDATE_CHECK_INTERVAL_MS, a day by default).
  void StartUpdateScheduleTimer();
  // The main window's first state and the first check, by launch mode.
  void ShowWindowBasedOnLaunchFlag();
  // Removes the icon and asks the application to exit; no flow of the updater calls it.
  void DoPrematureExit();

  void OnLeftButtonDown(wxTaskBarIconEvent& event);
  void OnIconAnimationTimer(wxTimerEvent& event);
  void OnUpdateScheduleTimer(wxTimerEvent& event);
  // While a modal box of the program is open the result is held, and delivered once the
  // last box has closed; the next timed check comes one interval after the delivery.
  void OnUpdateCheckCompleted(wxThreadEvent& event);
  void OnShowNotification(wxCommandEvent& event);
  void OnOpenUpdaterWindow(wxCommandEvent& event);
  // The quit sequence (6010, and 6051 with a restart). While a modal dialog of the
  // updater is open it runs once the dialog has closed: deleting the window under the
  // dialog would return the dialog's caller into freed memory.
  void OnExitApplication(wxCommandEvent& event);

  NotificationFrame* GetNotificationFrame() const { return notificationFrame; }
  wxTimer* GetUpdateScheduleTimer() const { return updateScheduleTimer; }
  int GetLaunchFlag() const { return launchFlag; }
  int GetAnimationFrameIndex() const { return animationFrameIndex; }

 protected:
  // The toolkit's own pop-up menu is never used: the status item has its own.
  wxMenu* CreatePopupMenu() override { return nullptr; }
  // Asks the application to end its main loop (the last step of the quit sequence).
  virtual void RequestApplicationExit();

 private:
  void RunQuitSequence(int id);
  // Hands a check result to the window (or ends a launch that shows only news) and restarts
  // the check timer from now.
  void DeliverCheckResult(int code, UpdateCheckResult result);

  tavro::shell::UpdaterWindowOps* window = nullptr;
  UpdaterApp* app = nullptr;
  NotificationFrame* notificationFrame = nullptr;
  int animationFrameIndex = 0;
  wxTimer* updateScheduleTimer = nullptr;
  int launchFlag = 0;
  wxString previousVersion;
  bool selfUpdateFailed = false;
  // Set while the quit sequence runs, so that a second request cannot enter it.
  bool quitting = false;
  // A quit that waits for a modal dialog to close (its menu id), 0 for none.
  int pendingQuit = 0;
  // A check result that came while a modal box was open: delivered when the last closes.
  std::optional<std::pair<int, UpdateCheckResult>> heldResult;
  std::unique_ptr<tavro::application::ModalDialogWatch> modalWatch;

  wxDECLARE_EVENT_TABLE();
};
