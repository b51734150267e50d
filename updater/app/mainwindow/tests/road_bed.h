// The road's bed for a main window run in the test's own process, with the real workers:
// prepared and started, this process's environment pointing at it and the updater's
// resources read from its installed bundle, for as long as the object lives.
#pragma once

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/eventfilter.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/datareporter.h"
#include "eventids/eventids.h"
#include "mainwindow/updaterwindow.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "shell/warningdialog.h"
#include "shell/zutaskbaricon.h"
#include "statusitem/recordingstatusitem.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"
// Last: it brings Xlib, whose macros would change the headers above.
#include "testsupport/updater_road.h"

namespace tavro::mainwindow::testing {

class InProcessBed {
 public:
  explicit InProcessBed(const std::string& prefix)
      : bed_(tavro::testing::UpdaterRoadPaths{TAVRO_UPDATER_APP, TAVRO_TOOLS_DIR,
                                              TAVRO_UPDATESERVICE_SCRIPT,
                                              TAVRO_ANALYTICSSERVICE_SCRIPT},
             prefix) {}
  ~InProcessBed() {
    tavro::paths::OverrideResourcesDirectory("");
    env_.clear();
  }

  // False, with the bed's error(), when the bed cannot be made or its services not started.
  bool Open() {
    if (!bed_.Prepare() || !bed_.Start()) return false;
    for (const std::string& entry : bed_.Environment()) {
      const size_t eq = entry.find('=');
      env_.push_back(std::make_unique<tavro::testing::ScopedEnv>(entry.substr(0, eq).c_str(),
                                                                 entry.substr(eq + 1).c_str()));
    }
    tavro::paths::OverrideResourcesDirectory(bed_.installedApp() + "/Contents/Resources");
    return true;
  }

  tavro::testing::UpdaterRoadBed& bed() { return bed_; }

 private:
  tavro::testing::UpdaterRoadBed bed_;
  std::vector<std::unique_ptr<tavro::testing::ScopedEnv>> env_;
};

// Clicks the control `find` answers, found afresh at each step: once it is shown and enabled,
// the pointer goes to the middle of its rectangle as read at that moment, and the click is sent
// once the X server has the pointer there and the rectangle has not moved meanwhile. Waits for
// the control's own press (its wxEVT_BUTTON being handled), the sign the click took. False, with
// what was seen in `seen`, when a step's sign has not come within kSignBound. The click is never
// sent twice: one that took late would land on what the press put in the button's place.
inline bool ClickControl(const std::function<wxWindow*()>& find, std::string* seen) {
  using tavro::testing::kSignBound;
  using tavro::testing::WaitFor;
  std::ostringstream saw;
  auto ready = [&] {
    wxWindow* w = find();
    return w != nullptr && w->IsShownOnScreen() && w->IsEnabled();
  };
  const auto deadline = std::chrono::steady_clock::now() + kSignBound;
  wxUIActionSimulator sim;
  wxWeakRef<wxWindow> target;
  for (;;) {
    if (!WaitFor(ready, kSignBound)) {
      wxWindow* w = find();
      saw << "the control " << (w == nullptr ? "was not there" : "was not shown and enabled");
      *seen = saw.str();
      return false;
    }
    target = find();
    const wxRect before = target->GetScreenRect();
    const wxPoint middle = before.GetPosition() + before.GetSize() / 2;
    sim.MouseMove(middle);
    const bool there = WaitFor([&] { return wxGetMousePosition() == middle; }, kSignBound);
    if (there && target && ready() && find() == target.get() && target->GetScreenRect() == before)
      break;
    if (std::chrono::steady_clock::now() >= deadline) {
      saw << "the pointer stood at " << wxGetMousePosition().x << "," << wxGetMousePosition().y
          << ", the control's middle moved or was left (last at " << middle.x << "," << middle.y
          << ")";
      *seen = saw.str();
      return false;
    }
  }
  // The press as the toolkit hands it to its handlers.
  struct PressSeen : wxEventFilter {
    wxWindow* control = nullptr;
    bool pressed = false;
    int FilterEvent(wxEvent& event) override {
      if (event.GetEventType() == wxEVT_BUTTON && event.GetEventObject() == control) pressed = true;
      return Event_Skip;
    }
  } press;
  press.control = target.get();
  wxEvtHandler::AddFilter(&press);
  sim.MouseClick();
  const bool took = WaitFor([&] { return press.pressed; }, kSignBound);
  wxEvtHandler::RemoveFilter(&press);
  if (!took) {
    saw << "no press of the control came within " << kSignBound.count() << " s of the click";
    *seen = saw.str();
  }
  return took;
}

// The warning on the screen now (a failed download's, a retry's announcement), or none.
inline WarningMessageDialog* ShownWarning() {
  for (wxWindow* top : wxTopLevelWindows) {
    auto* warning = dynamic_cast<WarningMessageDialog*>(top);
    if (warning != nullptr && warning->IsShown()) return warning;
  }
  return nullptr;
}

// A warning still up answered with its button, found afresh; true once the warning answered
// has gone. Its going is the sign, not a screen without warnings: a timed retry that fails
// again may put up a new one at once, which is the caller's to judge. False, with what was
// seen in `seen`, when the button's press or the warning's going did not come within
// kSignBound.
inline bool AnswerAShownWarning(std::string* seen) {
  WarningMessageDialog* warning = ShownWarning();
  if (warning == nullptr) return true;
  warning->Raise();
  // The answer hides the warning before it goes; watched from before the click, since the
  // press's own handling may hide it.
  struct Hidden : wxEventFilter {
    bool seen = false;
    int FilterEvent(wxEvent& event) override {
      if (event.GetEventType() == wxEVT_SHOW && !static_cast<wxShowEvent&>(event).IsShown() &&
          dynamic_cast<WarningMessageDialog*>(event.GetEventObject()) != nullptr)
        seen = true;
      return Event_Skip;
    }
  } hidden;
  wxEvtHandler::AddFilter(&hidden);
  const bool pressed = ClickControl(
      [] {
        WarningMessageDialog* shown = ShownWarning();
        return shown == nullptr ? nullptr : shown->FindWindow(ID_WARNING_DIALOG_BUTTON_1);
      },
      seen);
  const bool gone =
      pressed && tavro::testing::WaitFor([&] { return hidden.seen; }, tavro::testing::kSignBound);
  wxEvtHandler::RemoveFilter(&hidden);
  if (!pressed) return false;
  if (!gone) *seen = "the warning was answered and stayed up";
  return gone;
}

// Adds lines (NAME=value) to the settings the installed bundle's updater reads.
inline bool AddSettings(tavro::testing::UpdaterRoadBed& bed, const std::string& lines) {
  const std::string settings = bed.installedApp() + "/Contents/Resources/Reporting.settings";
  return tavro::testing::WriteFile(settings, tavro::testing::ReadFile(settings) + lines);
}

// Answers the program's boxes as a user who confirms each at once, and keeps their texts;
// `whileInUseQuestion` runs once while the driver's in-use question ("Confirm") is open,
// before its answer.
class ConfirmingUser : public wxModalDialogHook {
 public:
  std::vector<std::string> texts;
  std::function<void()> whileInUseQuestion;

 protected:
  int Enter(wxDialog* dialog) override {
    std::string text = dialog->GetTitle().utf8_string();
    int answer = wxID_OK;
    if (auto* message = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      text = message->GetMessage().utf8_string();
      if (message->GetMessageDialogStyle() & wxYES_NO) answer = wxID_YES;
    }
    texts.push_back(text);
    if (dialog->GetTitle() == wxS("Confirm") && whileInUseQuestion)
      std::exchange(whileInUseQuestion, nullptr)();
    return answer;
  }
  void Exit(wxDialog*) override {}
};

// Ends a road's window as the program's quit does: its downloads paused and waited for, an
// installation left to end, its workers cut off.
inline void EndTheWindow(UpdaterWindow* window) {
  using tavro::testing::kSignBound;
  if (window != nullptr) {
    window->PauseAllDownloadsOnAppExit();
    window->WaitForDownloadersToEnd(kSignBound);
    tavro::testing::WaitFor([window] { return !window->IsInstallInProgress(); }, kSignBound);
    window->CutRunningWorkers();
    delete window;
  }
}

// The main window of a road test, as the program's shell builds it on the road's bed: the
// rights stand-in, a status icon that hands each check's outcome to OnCheckResult, the window
// shown with the ends of its downloads and installations recorded; ended as the program's
// quit ends it. `Base` is the test's kind (::testing::Test, or TestWithParam for a table).
template <class Base>
class WindowRoad : public Base {
 protected:
  // `prefix` names the bed's folders.
  explicit WindowRoad(const char* prefix) : road_(prefix) {}

  // Opens the window on the open bed; `user` (null for none) answers the program's boxes
  // until the window has ended. A window not shown within kSignBound fails the test.
  void OpenWindow(wxModalDialogHook* user) {
    rights_ = std::make_shared<tavro::privilege::FakeBackend>();
    rightsScope_ = std::make_unique<tavro::privilege::ScopedBackend>(rights_);
    userHook_ = user;
    if (userHook_ != nullptr) userHook_->Register();
    icon_ = new ZUTaskBarIcon;
    icon_->Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
      if (e.GetId() == ID_UPDATE_CHECK_COMPLETED) OnCheckResult(e);
    });
    window_ = new UpdaterWindow(icon_);
    window_->Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
      if (e.GetId() == ID_DOWNLOAD_COMPONENT_COMPLETED)
        downloadEnds_.push_back(e.GetPayload<ZuvRequestMap>()[wxS("STATUS")]);
      if (e.GetId() == ID_INSTALL_THREAD_COMPLETED) installEnds_.push_back(e.GetExtraLong());
      OnWindowEvent(e);
      e.Skip();
    });
    window_->Show(true);
    ASSERT_TRUE(tavro::testing::WaitFor([this] { return window_->IsShownOnScreen(); },
                                        tavro::testing::kSignBound))
        << "the window is not shown";
  }

  // A check's outcome, by default handed back to the window as the status-icon controller
  // does, and counted.
  virtual void OnCheckResult(wxThreadEvent& e) {
    if (window_ == nullptr) return;
    result_ = e.GetPayload<UpdateCheckResult>();
    window_->ShowUpdateCheckResult(static_cast<int>(e.GetExtraLong()), result_);
    ++delivered_;
  }
  // Any other event of the window's, for what a test records beyond the ends.
  virtual void OnWindowEvent(wxThreadEvent&) {}

  void TearDown() override {
    EndTheWindow(window_);
    window_ = nullptr;
    tavro::testing::PumpEvents(50);
    delete icon_;
    icon_ = nullptr;
    // The installation's report travels on a thread of its own.
    tavro::analytics::WaitForReportPosts(tavro::testing::kSignBound);
    if (userHook_ != nullptr) userHook_->Unregister();
    rightsScope_.reset();
  }

  InProcessBed road_;
  tavro::testing::UpdaterRoadBed& bed_ = road_.bed();
  std::shared_ptr<tavro::privilege::FakeBackend> rights_;
  std::unique_ptr<tavro::privilege::ScopedBackend> rightsScope_;
  tavro::statusitem::RecordingStatusBar statusBar_;
  wxModalDialogHook* userHook_ = nullptr;
  ZUTaskBarIcon* icon_ = nullptr;
  UpdaterWindow* window_ = nullptr;
  int delivered_ = 0;  // outcomes taken by OnCheckResult's default
  UpdateCheckResult result_;
  std::vector<int> downloadEnds_;  // the status of each download's end, in order
  std::vector<long> installEnds_;  // the outcome of each installation's end, in order
};

}  // namespace tavro::mainwindow::testing
