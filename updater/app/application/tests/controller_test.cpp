// The status-icon controller against a recording main window on a private X server: the
// window's first state by launch mode, the check results, the daily timer, the popup
// requests and the quit sequence.
#include "application/updatertaskbaricon.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/messagebox.h"
#include "controls/boxlabels.h"
#include "eventids/eventids.h"
#include "foundation/preferences.h"
#include "foundation/systemqueries.h"
#include "shell/notificationframe.h"
#include "testsupport/recording_updater_window.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_catalogue.h"
#include "testsupport/wx_gui_environment.h"

namespace {

using tavro::testing::RecordingUpdaterWindow;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::UpdaterWindowRecord;
using Log = std::vector<std::string>;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxWidgetTestEnvironment);

// The controller with the application's exit recorded instead of performed.
class TestController : public UpdaterTaskBarIcon {
 public:
  TestController(int launchFlag, const wxString& previousVersion, bool selfUpdateFailed = false)
      : UpdaterTaskBarIcon(nullptr, launchFlag, previousVersion, selfUpdateFailed) {}
  int exitRequests = 0;

 protected:
  void RequestApplicationExit() override { ++exitRequests; }
};

class Controller : public ::testing::Test {
 protected:
  Controller()
      : home_("HOME", temp_.mkdir("home").c_str()),
        root_("TAVRO_SYSTEM_ROOT", temp_.mkdir("root").c_str()),
        record_(std::make_shared<UpdaterWindowRecord>()) {
    temp_.mkdir("home/Library/Preferences");
    temp_.mkdir("home/Library/Application Support");
    auto record = record_;
    tavro::application::SetUpdaterWindowFactory(
        [record](ZUTaskBarIcon*) { return new RecordingUpdaterWindow(record); });
  }
  ~Controller() override {
    delete controller_;
    tavro::application::SetUpdaterWindowFactory(nullptr);
    tavro::testing::PumpEvents(20);
  }

  TestController* Make(int launchFlag, const wxString& previousVersion = wxString(),
                       bool selfUpdateFailed = false) {
    controller_ = new TestController(launchFlag, previousVersion, selfUpdateFailed);
    return controller_;
  }
  void Result(int code, const UpdateCheckResult& result = UpdateCheckResult()) {
    wxThreadEvent event(wxEVT_THREAD, ID_UPDATE_CHECK_COMPLETED);
    event.SetExtraLong(code);
    event.SetPayload(result);
    controller_->ProcessEvent(event);
    tavro::testing::PumpEvents(20);  // a posted quit runs here
  }
  void Menu(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    controller_->ProcessEvent(event);
  }
  void Notification(long extraLong, const wxString& text) {
    wxCommandEvent event(wxEVT_BUTTON, ID_SHOW_NOTIFICATION);
    event.SetExtraLong(extraLong);
    event.SetString(text);
    controller_->ProcessEvent(event);
  }
  std::string Stdout(const std::function<void()>& action) {
    ::testing::internal::CaptureStdout();
    action();
    return ::testing::internal::GetCapturedStdout();
  }

  TempDir temp_;
  ScopedEnv home_;
  ScopedEnv root_;
  std::shared_ptr<UpdaterWindowRecord> record_;
  TestController* controller_ = nullptr;
};

TEST_F(Controller, FirstStateAndCheckByLaunchMode) {
  struct Case {
    int launchFlag;
    Log log;
  } cases[] = {
      {0, {"SetWZMInvokingSource 0", "ShowAppWindow", "CheckIfUpdatesAvailable interactive"}},
      {1, {"SetWZMInvokingSource 1", "CheckIfUpdatesAvailable silent"}},
      {2, {"SetWZMInvokingSource 2", "ShowAppWindow", "CheckIfUpdatesAvailable interactive"}},
      {3, {"SetWZMInvokingSource 3", "CheckIfUpdatesAvailable silent"}},
      {4, {"SetWZMInvokingSource 4", "ShowWindowAfterSelfUpdate 1.0.7"}},
      {5, {"SetWZMInvokingSource 5", "CheckIfUpdatesAvailable interactive"}},
      {6, {"SetWZMInvokingSource 6", "ShowAppWindow", "CheckIfUpdatesAvailable interactive"}},
      {-1, {"SetWZMInvokingSource -1", "ShowAppWindow", "CheckIfUpdatesAvailable interactive"}},
  };
  for (const Case& c : cases) {
    record_->Clear();
    Make(c.launchFlag, wxS("1.0.7"));
    EXPECT_EQ(record_->Log(), c.log) << c.launchFlag;
    EXPECT_EQ(controller_->GetWZMWindow()->GetFrame(), record_->window);
    EXPECT_EQ(controller_->GetUpdateScheduleTimer(), nullptr) << "no timer before a result";
    delete controller_;
    controller_ = nullptr;
    EXPECT_EQ(record_->window, nullptr) << "the controller's end takes the window with it";
    EXPECT_EQ(record_->Log().back(), "deleted");
  }
}

// Started again by the update tool after a failed replacement: the start is the one after a
// self-update (its handed-over work is taken up), and the popup says the update failed.
TEST_F(Controller, AFailedSelfUpdateIsSaidAtTheStart) {
  for (bool failed : {true, false}) {
    SCOPED_TRACE(failed);
    record_->Clear();
    Make(4, wxS("1.0.7"), failed);
    EXPECT_EQ(record_->Log(), (Log{"SetWZMInvokingSource 4", "ShowWindowAfterSelfUpdate 1.0.7"}));
    NotificationFrame* popup = controller_->GetNotificationFrame();
    if (failed) {
      ASSERT_NE(popup, nullptr);
      EXPECT_EQ(popup->GetTitleText()->GetLabelText().utf8_string(), "Update failed.");
      EXPECT_EQ(popup->GetMessageText()->GetLabelText().utf8_string(),
                "Failed to update Tavro Driver Updater.Please try again.");
      popup->Hide();
    } else {
      EXPECT_EQ(popup, nullptr);
    }
    delete controller_;
    controller_ = nullptr;
  }
}

// Launch mode 5: only the first result decides whether the updater quits.
TEST_F(Controller, FirstResultInLaunchModeFive) {
  struct Case {
    const char* notifyAll;  // null: never set
    int code;
    bool quits;
  } cases[] = {
      {"1", 0, true},  {"1", 1, false}, {"1", -1, false},   {"0", 1, true},
      {"0", -1, true}, {"", 1, true},   {nullptr, 1, true}, {"yes", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " NotifyAll " + (c.notifyAll ? c.notifyAll : "unset"));
    SetUpdatePreferences(wxS("NotifyAll"), c.notifyAll ? c.notifyAll : "");
    record_->Clear();
    Make(5);
    record_->Clear();
    UpdateCheckResult result;
    result.Text = wxS("two updates");
    Result(c.code, result);
    if (c.quits) {
      EXPECT_EQ(record_->Count("ShowUpdateCheckResult"), 0);
      EXPECT_EQ(record_->window, nullptr);
      EXPECT_EQ(controller_->exitRequests, 1);
    } else {
      EXPECT_EQ(record_->Log(),
                (Log{"ShowAppWindow", "ShowUpdateCheckResult " + std::to_string(c.code)}));
      EXPECT_EQ(record_->lastResult.Text, wxS("two updates"));
      EXPECT_EQ(controller_->exitRequests, 0);
      // the mode is spent: a later result with nothing new never quits
      EXPECT_EQ(controller_->GetLaunchFlag(), 0);
      record_->Clear();
      Result(0);
      EXPECT_EQ(record_->Log(), Log{"ShowUpdateCheckResult 0"});
      EXPECT_EQ(controller_->exitRequests, 0);
    }
    delete controller_;
    controller_ = nullptr;
  }
}

// Every result restarts the daily timer, whatever its code and the window's state.
TEST_F(Controller, EveryResultRestartsTheDailyTimer) {
  Make(0);
  for (int code : {1, 0, -1, 7}) {
    if (wxTimer* timer = controller_->GetUpdateScheduleTimer()) timer->Stop();
    record_->downloadInProgress = code == 0;
    record_->Clear();
    Result(code);
    wxTimer* timer = controller_->GetUpdateScheduleTimer();
    ASSERT_NE(timer, nullptr) << code;
    EXPECT_TRUE(timer->IsRunning()) << code;
    EXPECT_FALSE(timer->IsOneShot()) << code;
    EXPECT_EQ(timer->GetInterval(), 86400000) << code;
    EXPECT_EQ(record_->Log(), Log{"ShowUpdateCheckResult " + std::to_string(code)});
  }
}

// Results that do not carry a check result reach the window as an empty result.
TEST_F(Controller, ResultWithoutItsPayload) {
  Make(0);
  record_->Clear();
  wxThreadEvent bare(wxEVT_THREAD, ID_UPDATE_CHECK_COMPLETED);
  bare.SetExtraLong(1);
  controller_->ProcessEvent(bare);
  wxThreadEvent foreign(wxEVT_THREAD, ID_UPDATE_CHECK_COMPLETED);
  foreign.SetExtraLong(-1);
  foreign.SetPayload(wxString("not a result"));
  controller_->ProcessEvent(foreign);
  EXPECT_EQ(record_->Log(), (Log{"ShowUpdateCheckResult 1", "ShowUpdateCheckResult -1"}));
  EXPECT_TRUE(record_->lastResult.Products.empty());
  EXPECT_TRUE(record_->lastResult.Text.empty());
}

// What the tick does (check, set aside, skip) is the window's to decide: it knows what runs.
TEST_F(Controller, DailyTimerHandsEachTickToTheWindow) {
  Make(0);
  Result(1);
  wxTimer* timer = controller_->GetUpdateScheduleTimer();
  ASSERT_NE(timer, nullptr);
  record_->Clear();
  wxTimerEvent expiry(*timer);
  controller_->ProcessEvent(expiry);
  EXPECT_EQ(record_->Log(), (Log{"CheckAtTheInterval"}));
  EXPECT_TRUE(timer->IsRunning()) << "the next attempt comes a day later";
}

// Event 6016: "title:message" splits at the first colon; 2 hides; other values do nothing.
TEST_F(Controller, NotificationRequests) {
  Make(1);
  struct Case {
    long extraLong;
    const char* text;
    bool shown;
    const char* title;
    const char* message;
  } cases[] = {
      {1, "Updates available:Two drivers can be updated.", true, "Updates available",
       "Two drivers can be updated."},
      {1, "a:b:c", true, "a", "b:c"},
      {1, ":only a message", true, "", "only a message"},
      {1, "only a title:", true, "only a title", ""},
      {1, "no colon at all", false, nullptr, nullptr},
      {1, "", false, nullptr, nullptr},
      {0, "x:y", false, nullptr, nullptr},
      {3, "x:y", false, nullptr, nullptr},
      {-1, "x:y", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (NotificationFrame* popup = controller_->GetNotificationFrame()) popup->Hide();
    Notification(c.extraLong, wxString::FromUTF8(c.text));
    NotificationFrame* popup = controller_->GetNotificationFrame();
    EXPECT_EQ(popup != nullptr && popup->IsShown(), c.shown);
    if (c.shown) {
      EXPECT_EQ(popup->GetTitleText()->GetLabelText().utf8_string(), c.title);
      EXPECT_EQ(popup->GetMessageText()->GetLabelText().utf8_string(), c.message);
    }
  }
  Notification(1, wxS("Title:Message"));
  NotificationFrame* popup = controller_->GetNotificationFrame();
  ASSERT_TRUE(popup->IsShown());
  Notification(2, wxS("ignored"));
  EXPECT_FALSE(popup->IsShown());
  EXPECT_EQ(controller_->GetNotificationFrame(), popup) << "one popup, made once";

  // Opening the window from the status menu, a click on the icon, a click on the popup: the
  // popup hidden, the window up, each through the one way of showing it.
  for (int way = 0; way < 3; ++way) {
    Notification(1, wxS("Title:Message"));
    record_->Clear();
    if (way == 0) {
      Menu(ID_OPEN_UPDATER_WINDOW);
    } else if (way == 1) {
      wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DOWN, controller_);
      controller_->ProcessEvent(click);
    } else {
      wxMouseEvent click(wxEVT_LEFT_DOWN);
      popup->GetMessageText()->GetEventHandler()->ProcessEvent(click);
    }
    EXPECT_FALSE(popup->IsShown()) << way;
    EXPECT_EQ(record_->Log(), Log{"ShowAppWindow"}) << way;
  }
}

// The quit sequence: refused during an installation, asked during a download, and at its
// end the window is cut from its workers and deleted before the application is asked to
// exit.
TEST_F(Controller, QuitSequence) {
  const std::string refused =
      "Tavro Driver Updater: Installation is in progress. Tavro Driver Updater can not be closed.";
  const std::string question = "Confirm: Download is in progress. Do you want to quit?";
  struct Case {
    const char* what;
    int id;
    bool install;
    bool download;
    int answer;
    std::vector<std::string> boxes;
    Log log;
    bool ends;
    int restarts;
  } cases[] = {
      {"installation running",
       ID_QUIT_APPLICATION,
       true,
       true,
       wxYES,
       {refused},
       {"IsInstallInProgress"},
       false,
       0},
      {"download running, No",
       ID_QUIT_APPLICATION,
       false,
       true,
       wxNO,
       {question},
       {"IsInstallInProgress", "IsDownloadInProgress", "ShowAppWindow"},
       false,
       0},
      {"download running, closed",
       ID_QUIT_APPLICATION,
       false,
       true,
       wxCANCEL,
       {question},
       {"IsInstallInProgress", "IsDownloadInProgress", "ShowAppWindow"},
       false,
       0},
      {"download running, Yes",
       ID_QUIT_APPLICATION,
       false,
       true,
       wxYES,
       {question},
       {"IsInstallInProgress", "IsDownloadInProgress", "ShowAppWindow",
        "PauseAllDownloadsOnAppExit", "ShowWindow false", "WaitForDownloadersToEnd 10000",
        "CutRunningWorkers", "deleted"},
       true,
       0},
      {"nothing running",
       ID_QUIT_APPLICATION,
       false,
       false,
       wxYES,
       {},
       {"IsInstallInProgress", "IsDownloadInProgress", "WaitForDownloadersToEnd 10000",
        "CutRunningWorkers", "deleted"},
       true,
       0},
      {"quit and restart",
       ID_QUIT_AND_RESTART,
       false,
       false,
       wxYES,
       {},
       {"IsInstallInProgress", "IsDownloadInProgress", "WaitForDownloadersToEnd 10000",
        "CutRunningWorkers", "deleted"},
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(0);
    Result(1);
    Notification(1, wxS("Title:Message"));
    ASSERT_NE(controller_->GetNotificationFrame(), nullptr);
    record_->installInProgress = c.install;
    record_->downloadInProgress = c.download;
    record_->Clear();
    std::vector<std::string> boxes;
    tavro::application::ScopedMessageBox answer(
        [&](const wxString& message, const wxString& caption, long) {
          boxes.push_back((caption + wxS(": ") + message).utf8_string());
          return c.answer;
        });
    int restarts = 0;
    tavro::foundation::ScopedRestartFunction restart([&] { ++restarts; });
    {
      // The restart double is reached only without a system root (with one, the restart is
      // never asked for); the double stands in for the machine's restart meanwhile.
      ScopedEnv machine("TAVRO_SYSTEM_ROOT", c.restarts > 0 ? nullptr : temp_.file("root").c_str());
      Menu(c.id);
    }
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(record_->Log(), c.log);
    EXPECT_EQ(controller_->exitRequests, c.ends ? 1 : 0);
    EXPECT_EQ(restarts, c.restarts);
    if (c.ends) {
      EXPECT_EQ(controller_->GetWZMWindow(), nullptr);
      EXPECT_EQ(controller_->GetNotificationFrame(), nullptr);
      EXPECT_EQ(controller_->GetUpdateScheduleTimer(), nullptr);
    } else {
      ASSERT_NE(record_->window, nullptr);
      EXPECT_EQ(record_->window->IsShown(), c.download) << "a declined quit shows the window";
      EXPECT_NE(controller_->GetUpdateScheduleTimer(), nullptr);
    }
    delete controller_;
    controller_ = nullptr;
  }
}

// A quit chosen while a modal dialog of the updater is open waits until it has closed: the
// dialog's caller returns into a window that still exists.
TEST_F(Controller, QuitDuringAModalDialogRunsAfterItCloses) {
  Make(0);
  ASSERT_NE(record_->window, nullptr);
  wxDialog dialogOnStack(nullptr, wxID_ANY, wxS("question"));
  wxDialog* dialog = &dialogOnStack;
  bool windowAliveInDialog = false;
  int exitsInDialog = -1;
  dialog->CallAfter([&] {
    Menu(ID_QUIT_APPLICATION);
    tavro::testing::PumpEvents(50);
    windowAliveInDialog = record_->window != nullptr;
    exitsInDialog = controller_->exitRequests;
    dialog->EndModal(wxID_OK);
  });
  dialog->ShowModal();
  EXPECT_TRUE(windowAliveInDialog);
  EXPECT_EQ(exitsInDialog, 0);
  ASSERT_NE(record_->window, nullptr) << "the dialog's caller still has its window";
  ASSERT_TRUE(tavro::testing::WaitFor([&] { return controller_->exitRequests == 1; },
                                      tavro::testing::kSignBound));
  EXPECT_EQ(record_->window, nullptr);
  EXPECT_EQ(record_->Count("CutRunningWorkers"), 1);
}

// What a message box of GTK shows: its text and its buttons' visible texts by response.
struct ShownBox {
  std::string text;
  std::map<int, std::string> buttons;
};

// The visible text below `widget` (a button's label, with or without an image beside it).
std::string VisibleText(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  std::string text;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr; c = c->next) text += VisibleText(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return text;
}

// Reads the first message box on the screen from inside its modal loop, then answers it
// with `answer`.
class BoxReader : public wxTimer {
 public:
  explicit BoxReader(int answer) : answer_(answer) {}
  std::optional<ShownBox> box;

  void Notify() override {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr && !box; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
      GtkDialog* dialog = GTK_DIALOG(w->data);
      ShownBox shown;
      gchar* text = nullptr;
      g_object_get(dialog, "text", &text, nullptr);
      shown.text = text != nullptr ? text : "";
      g_free(text);
      for (int response : {GTK_RESPONSE_YES, GTK_RESPONSE_NO, GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL})
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response))
          shown.buttons[response] = VisibleText(button);
      box = shown;
      Stop();
      gtk_dialog_response(dialog, answer_);
    }
    g_list_free(windows);
  }

 private:
  int answer_;
};

// The quit question while a download runs, in German: its buttons show the catalogue's
// "Ja" and "Nein", read from the box GTK put on the screen (left alone, GTK would label them
// in the C library's language). "Nein" keeps the program running.
TEST_F(Controller, QuitQuestionButtonsComeFromTheCatalogue) {
  tavro::testing::ScopedCatalogue catalogue(std::string(TAVRO_SHIPPED_CATALOGUES) + "/de/trqx.mo",
                                            wxS("de"));
  ASSERT_TRUE(catalogue.loaded());
  // As the application registers it for its whole run.
  tavro::controls::CatalogueBoxLabels labels;
  record_->downloadInProgress = true;
  Make(0);
  BoxReader reader(GTK_RESPONSE_NO);
  reader.Start(100);
  Menu(ID_QUIT_APPLICATION);
  ASSERT_TRUE(reader.box.has_value()) << "no message box was shown";
  EXPECT_EQ(reader.box->text,
            "Ein Download l\xc3\xa4uft. M\xc3\xb6"
            "chten Sie das Programm beenden?");
  EXPECT_EQ(reader.box->buttons,
            (std::map<int, std::string>{{GTK_RESPONSE_YES, "Ja"}, {GTK_RESPONSE_NO, "Nein"}}));
  EXPECT_EQ(controller_->exitRequests, 0) << "No keeps the program";
  EXPECT_EQ(record_->Count("PauseAllDownloadsOnAppExit"), 0);
}

// Quit refused while an installation runs, in German: the box GTK put on the screen says so
// in the catalogue's words, and the program goes on.
TEST_F(Controller, QuitRefusedDuringAnInstallationSpeaksTheCatalogue) {
  tavro::testing::ScopedCatalogue catalogue(std::string(TAVRO_SHIPPED_CATALOGUES) + "/de/trqx.mo",
                                            wxS("de"));
  ASSERT_TRUE(catalogue.loaded());
  tavro::controls::CatalogueBoxLabels labels;
  record_->installInProgress = true;
  Make(0);
  BoxReader reader(GTK_RESPONSE_OK);
  reader.Start(100);
  Menu(ID_QUIT_APPLICATION);
  ASSERT_TRUE(reader.box.has_value()) << "no message box was shown";
  EXPECT_EQ(reader.box->text,
            "Eine Installation l\xc3\xa4uft. Der Tavro Driver Updater kann nicht beendet "
            "werden.");
  EXPECT_EQ(controller_->exitRequests, 0) << "the installation keeps the program";
}

// A check result that comes while modal dialogs are open waits until the last has closed
// (a later result replaces a waiting one): the dialogs' callers return into the rows and
// products they saw before.
TEST_F(Controller, CheckResultDuringModalDialogsWaitsForTheLastToClose) {
  Make(0);
  record_->Clear();
  wxDialog outer(nullptr, wxID_ANY, wxS("outer"));
  wxDialog inner(nullptr, wxID_ANY, wxS("inner"));
  int deliveredInDialogs = -1;
  outer.CallAfter([&] {
    inner.CallAfter([&] {
      Result(1);
      Result(0);
      tavro::testing::PumpEvents(50);
      deliveredInDialogs = record_->Count("ShowUpdateCheckResult");
      inner.EndModal(wxID_OK);
    });
    inner.ShowModal();
    // The inner one closed, the outer is still open: the result still waits.
    tavro::testing::PumpEvents(50);
    if (record_->Count("ShowUpdateCheckResult") != 0) deliveredInDialogs = 99;
    outer.EndModal(wxID_OK);
  });
  outer.ShowModal();
  EXPECT_EQ(deliveredInDialogs, 0);
  ASSERT_TRUE(tavro::testing::WaitFor([&] { return record_->Count("ShowUpdateCheckResult") == 1; },
                                      tavro::testing::kSignBound));
  tavro::testing::PumpEvents(50);
  EXPECT_EQ(record_->Log(), Log{"ShowUpdateCheckResult 0"}) << "the last result, once";
}

// The check timer restarts when a held result is delivered, not when it is held: restarted
// at the hold, the next check would come anywhere from no time to a whole interval after the
// user is shown the result. Read through the timer itself: stopped before the box, it stays
// stopped while the result waits and runs again once the result is delivered.
TEST_F(Controller, AHeldResultRestartsTheTimerOnlyWhenDelivered) {
  Make(0);
  Result(1);
  wxTimer* timer = controller_->GetUpdateScheduleTimer();
  ASSERT_NE(timer, nullptr);
  timer->Stop();
  wxDialog box(nullptr, wxID_ANY, wxS("box"));
  bool runningWhileHeld = true;
  box.CallAfter([&] {
    Result(0);
    runningWhileHeld = timer->IsRunning();
    box.EndModal(wxID_OK);
  });
  box.ShowModal();
  EXPECT_FALSE(runningWhileHeld) << "the timer restarted when the result was held";
  ASSERT_TRUE(tavro::testing::WaitFor([&] { return record_->Count("ShowUpdateCheckResult") == 2; },
                                      tavro::testing::kSignBound));
  EXPECT_EQ(controller_->GetUpdateScheduleTimer(), timer);
  EXPECT_TRUE(timer->IsRunning()) << "the delivery restarts the timer";
}

}  // namespace
