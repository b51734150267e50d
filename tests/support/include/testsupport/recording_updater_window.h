// A main window for tests of the status-icon controller: a plain frame that records every
// operation the controller asks of it, with its arguments, and answers from settings the
// test chooses.
#pragma once

#include <wx/frame.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/updaterwindowops.h"

namespace tavro::testing {

// What the window was asked, in order, and what it answers. It outlives the window, so a
// test can read it after the controller has deleted the window.
struct UpdaterWindowRecord {
  struct Call {
    std::string operation;
    std::string argument;  // the arguments as text ("" for none)
  };
  std::vector<Call> calls;

  // Answers of the window's queries.
  bool okToCheck = true;
  bool installInProgress = false;
  bool downloadInProgress = false;
  // What WaitForDownloadersToEnd answers.
  bool downloadersEnded = true;

  // The result handed over by the last ShowUpdateCheckResult.
  UpdateCheckResult lastResult;
  // The window that is alive, null once it was deleted.
  wxFrame* window = nullptr;

  // The operations in order, each with its argument after a blank when it has one.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const Call& c : calls)
      out.push_back(c.argument.empty() ? c.operation : c.operation + " " + c.argument);
    return out;
  }
  int Count(const std::string& operation) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const Call& c) { return c.operation == operation; }));
  }
  void Clear() { calls.clear(); }
};

class RecordingUpdaterWindow : public wxFrame, public tavro::shell::UpdaterWindowOps {
 public:
  explicit RecordingUpdaterWindow(std::shared_ptr<UpdaterWindowRecord> record)
      : wxFrame(nullptr, wxID_ANY, wxS("recording updater window"), wxPoint(0, 0),
                wxSize(650, 650)),
        record_(std::move(record)) {
    record_->window = this;
  }
  ~RecordingUpdaterWindow() override {
    record_->window = nullptr;
    Record("deleted");
  }

  wxFrame* GetFrame() override { return this; }
  void SetWZMInvokingSource(int launchFlag) override {
    Record("SetWZMInvokingSource", std::to_string(launchFlag));
  }
  void ShowAppWindow() override {
    Record("ShowAppWindow");
    Show(true);
  }
  bool ShowWindow(bool show) override {
    Record("ShowWindow", show ? "true" : "false");
    return Show(show);
  }
  void ShowWindowAfterSelfUpdate(wxString previousVersion) override {
    Record("ShowWindowAfterSelfUpdate", previousVersion.utf8_string());
  }
  int CheckIfUpdatesAvailable(bool silent) override {
    Record("CheckIfUpdatesAvailable", silent ? "silent" : "interactive");
    return 0;
  }
  bool IsOkToCheckForUpdates() override {
    Record("IsOkToCheckForUpdates");
    return record_->okToCheck;
  }
  void CheckAtTheInterval() override { Record("CheckAtTheInterval"); }
  void ShowUpdateCheckResult(int code, UpdateCheckResult result) override {
    Record("ShowUpdateCheckResult", std::to_string(code));
    record_->lastResult = std::move(result);
  }
  bool IsInstallInProgress() override {
    Record("IsInstallInProgress");
    return record_->installInProgress;
  }
  bool IsDownloadInProgress() override {
    Record("IsDownloadInProgress");
    return record_->downloadInProgress;
  }
  void PauseAllDownloadsOnAppExit() override { Record("PauseAllDownloadsOnAppExit"); }
  bool WaitForDownloadersToEnd(std::chrono::milliseconds limit) override {
    Record("WaitForDownloadersToEnd", std::to_string(limit.count()));
    return record_->downloadersEnded;
  }
  void CutRunningWorkers() override { Record("CutRunningWorkers"); }

 private:
  void Record(const std::string& operation, const std::string& argument = std::string()) {
    record_->calls.push_back({operation, argument});
  }

  std::shared_ptr<UpdaterWindowRecord> record_;
};

}  // namespace tavro::testing
