// What the status-icon controller asks of the main window. The program's window is
// UpdaterWindow (updater/app/mainwindow); the controller reaches it only through these
// operations and creates it through one factory, so its tests run with a recording window.
#pragma once

#include <wx/frame.h>
#include <wx/string.h>

#include <chrono>
#include <functional>

#include "foundation/product.h"

class ZUTaskBarIcon;

namespace tavro::shell {

class UpdaterWindowOps {
 public:
  virtual ~UpdaterWindowOps() = default;

  // The window as a toolkit frame: the application's top window, the popup's parent, and
  // what the controller destroys at quit.
  virtual wxFrame* GetFrame() = 0;

  virtual void SetWZMInvokingSource(int launchFlag) = 0;
  virtual void ShowAppWindow() = 0;
  // Shows or hides the window together with its warning dialog.
  virtual bool ShowWindow(bool show) = 0;
  virtual void ShowWindowAfterSelfUpdate(wxString previousVersion) = 0;
  virtual int CheckIfUpdatesAvailable(bool silent) = 0;
  virtual bool IsOkToCheckForUpdates() = 0;
  // The update interval has been reached: a check starts now, or, while a download or an
  // installation runs, once that work has ended; while a check runs, none (its result is
  // the news). The log says which.
  virtual void CheckAtTheInterval() = 0;
  // The result is the window's own copy: it keeps it as its last result.
  virtual void ShowUpdateCheckResult(int code, UpdateCheckResult result) = 0;
  virtual bool IsInstallInProgress() = 0;
  virtual bool IsDownloadInProgress() = 0;
  virtual void PauseAllDownloadsOnAppExit() = 0;

  // The quit sequence's wait: returns as soon as no downloader thread is alive, at the
  // latest after `limit`, dispatching no events. True when all had ended.
  virtual bool WaitForDownloadersToEnd(std::chrono::milliseconds limit) = 0;
  // Before the window is destroyed: cuts the event target and instance slot of every
  // downloader still alive and the event target of a running update checker, so nothing a
  // worker does later reaches the deleted window or controller.
  virtual void CutRunningWorkers() = 0;
};

// Makes the main window for the status-icon controller `statusIcon` (not shown). The
// program installs the factory of UpdaterWindow; tests install a recording window.
using UpdaterWindowFactory = std::function<UpdaterWindowOps*(ZUTaskBarIcon* statusIcon)>;

}  // namespace tavro::shell
