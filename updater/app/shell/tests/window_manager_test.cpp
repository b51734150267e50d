// The shell's windows under a real window manager (openbox): what only a window manager
// makes real — staying on top, a close box or none, requests to close, a minimised main
// window — read back from the X server as the manager left it.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "shell/notificationframe.h"
#include "shell/warningdialog.h"
#include "shell_gui_environment.h"
#include "testsupport/wx_gui_environment.h"
#include "testsupport/window_manager.h"

namespace tavro::shell::testing {
namespace {

using tavro::testing::WaitFor;
using tavro::testing::WindowManager;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Index of `window` in the manager's stacking order (bottom first), -1 when not listed.
int StackingIndex(unsigned long window) {
  const std::vector<unsigned long> order = WindowManager::Stacking();
  const auto at = std::find(order.begin(), order.end(), window);
  return at == order.end() ? -1 : static_cast<int>(at - order.begin());
}

// The tests share one openbox, started once the suite's display is up.
class UnderWindowManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    manager_ = new WindowManager;
    ASSERT_TRUE(manager_->Start()) << manager_->error();
  }
  static void TearDownTestSuite() {
    delete manager_;
    manager_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(manager_, nullptr);
    savedLocale_ = currentWZMLocale;
    currentWZMLocale = wxS("en");
    frame_ = NewMainFrame();
    frame_->SetTitle(wxS("main window under openbox"));
    frame_->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent& e) { answers_.push_back(e.GetString()); },
        ID_WARNING_DIALOG_RESULT);
    ASSERT_TRUE(WaitFor([this] { return (frameClient_ = Client(frame_)) != 0; }));
  }
  void TearDown() override {
    currentWZMLocale = savedLocale_;
    frame_->Hide();
    frame_->Destroy();
    Pump(100);
  }

  // The X client window of a shown top-level window, found by a title of its own; 0 when
  // the manager does not list it yet.
  static unsigned long Client(wxTopLevelWindow* window) {
    return WindowManager::FindClient(window->GetTitle().utf8_string());
  }

  static bool KeptAbove(unsigned long window) {
    return WaitFor([window] {
      return Contains(WindowManager::AtomNames(window, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE");
    });
  }

  static inline WindowManager* manager_ = nullptr;
  wxString savedLocale_;
  wxFrame* frame_ = nullptr;
  unsigned long frameClient_ = 0;
  std::vector<wxString> answers_;
};

TEST_F(UnderWindowManager, WarningDialogStaysOnTopAndCannotBeClosed) {
  auto* dialog = new WarningMessageDialog(frame_, wxS("Error"), wxS("The download failed."),
                                          wxS("OK"), wxEmptyString);
  dialog->SetTitle(wxS("warning dialog under openbox"));
  unsigned long client = 0;
  ASSERT_TRUE(WaitFor([&] { return (client = Client(dialog)) != 0; }));
  ASSERT_TRUE(WaitFor([&] { return WindowManager::Viewable(client); }));

  EXPECT_TRUE(KeptAbove(client)) << "the manager keeps the dialog above other windows";
  // The dialog asks for a title bar without a close box and may only be moved. (openbox
  // keeps a close button on every window whatever a program asks: the request below shows
  // what closing then does.)
  const WindowManager::MotifHints hints = WindowManager::Motif(client);
  EXPECT_EQ(hints.functions, WindowManager::kMotifMove) << "functions: move only";
  EXPECT_EQ(
      hints.decorations & (WindowManager::kMotifDecorMinimize | WindowManager::kMotifDecorMaximize),
      0ul);

  frame_->Raise();
  Pump(300);
  EXPECT_GT(StackingIndex(client), StackingIndex(frameClient_))
      << "the raised main window stays below the dialog";

  // Neither the manager's own close nor a close request from another program closes it:
  // the window under it would stay disabled with no way to answer.
  struct Request {
    const char* what;
    bool (*send)(unsigned long);
  } requests[] = {
      {"close through the window manager", WindowManager::RequestCloseThroughManager},
      {"WM_DELETE_WINDOW from another program", WindowManager::SendDeleteWindow},
  };
  for (const Request& r : requests) {
    ASSERT_TRUE(r.send(client)) << r.what;
    Pump(500);
    EXPECT_TRUE(dialog->IsShown()) << r.what;
    EXPECT_TRUE(WindowManager::Viewable(client)) << r.what;
    EXPECT_EQ(WindowManager::State(client), WindowManager::kNormalState) << r.what;
    EXPECT_TRUE(answers_.empty()) << r.what << ": a refused close answers nothing";
  }
  EXPECT_FALSE(Screenshot(dialog, "wm_warning_dialog_over_main_window").empty());
  dialog->Hide();
  dialog->Destroy();
  Pump();
}

TEST_F(UnderWindowManager, PopupStaysOnTopAndItsCloseBoxOnlyHidesIt) {
  auto* popup = new NotificationFrame(frame_);
  popup->SetTitle(wxS("popup under openbox"));
  popup->SetDetails(wxS("New updates are available."), wxS("Click here for more details."));
  unsigned long client = 0;
  ASSERT_TRUE(WaitFor([&] { return (client = Client(popup)) != 0; }));
  ASSERT_TRUE(WaitFor([&] { return WindowManager::Viewable(client); }));

  EXPECT_TRUE(KeptAbove(client));
  // A close box and moving, nothing else (no minimise, maximise or resize).
  EXPECT_EQ(WindowManager::Motif(client).functions,
            WindowManager::kMotifMove | WindowManager::kMotifClose);
  EXPECT_TRUE(WaitFor([client] {
    return Contains(WindowManager::AtomNames(client, "_NET_WM_ALLOWED_ACTIONS"),
                    "_NET_WM_ACTION_CLOSE");
  })) << "the manager offers to close it";

  frame_->Raise();
  frame_->SetFocus();
  Pump(300);
  EXPECT_GT(StackingIndex(client), StackingIndex(frameClient_))
      << "the raised main window stays below the popup";
  EXPECT_FALSE(Screenshot(frame_, "wm_popup_over_main_window").empty());

  ASSERT_TRUE(WindowManager::RequestCloseThroughManager(client));
  ASSERT_TRUE(WaitFor([&] { return !popup->IsShown() && !WindowManager::Viewable(client); }))
      << "the close box hides the popup";
  Pump(200);
  // Not destroyed: the next notification shows it again with its new texts.
  popup->SetDetails(wxS("Downloads completed."), wxS("Click here to install."));
  EXPECT_TRUE(WaitFor([&] { return WindowManager::Viewable(Client(popup)); }));
  EXPECT_EQ(popup->GetTitleText()->GetLabelText(), wxS("Downloads completed."));
  popup->Hide();
  popup->Destroy();
  Pump();
}

TEST_F(UnderWindowManager, AClickOnThePopupRestoresTheMinimisedMainWindow) {
  frame_->Iconize(true);
  ASSERT_TRUE(WaitFor([this] {
    return WindowManager::State(frameClient_) == WindowManager::kIconicState &&
           frame_->IsIconized();
  })) << "the manager minimised the main window";
  EXPECT_FALSE(WindowManager::Viewable(frameClient_));

  auto* popup = new NotificationFrame(frame_);
  popup->SetTitle(wxS("popup over a minimised window"));
  popup->SetDetails(wxS("New updates are available."), wxS("Click here for more details."));
  ASSERT_TRUE(WaitFor([&] { return popup->IsShownOnScreen(); }));
  Pump(300);
  ClickInside(popup->GetMessageText());

  EXPECT_TRUE(WaitFor([this] {
    return WindowManager::State(frameClient_) == WindowManager::kNormalState &&
           WindowManager::Viewable(frameClient_) && !frame_->IsIconized();
  })) << "the main window is back on the screen";
  EXPECT_FALSE(popup->IsShown()) << "the click hid the popup";
  popup->Destroy();
  Pump();
}

}  // namespace
}  // namespace tavro::shell::testing
