// The notification popup of the real program: started at login (-startup) while the sample
// update service offers a newer updater, the program stays hidden and tells the news in its
// popup under the menu bar; its size and place are read back from the X server, and a real
// click on it brings up the main window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/processlist.h"
#include "program_road.h"
#include "testsupport/processes.h"
#include "testsupport/tray_host.h"
#include "testsupport/updater_road.h"
#include "testsupport/window_manager.h"
#include "testsupport/wx_gui_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro::testing::FindTopLevel;
using tavro::testing::kSignBound;
using tavro::testing::TopLevel;
using tavro::testing::WaitFor;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

const char kTitle[] = "Tavro Driver Updater";
const wxSize kMainSize(650, 650);

tavro::testing::UpdaterRoadPaths Paths() {
  return {TAVRO_UPDATER_APP, TAVRO_TOOLS_DIR, TAVRO_UPDATESERVICE_SCRIPT,
          TAVRO_ANALYTICSSERVICE_SCRIPT};
}

// The screen's width as the X server has it.
int ScreenWidth() {
  tavro::testing::TestDisplay display;
  return display ? DisplayWidth(display.get(), DefaultScreen(display.get())) : 0;
}

// One bed for the suite: the services, the catalogue with a newer updater (1.3.0.000) and
// the driver patch, the tray.
class PopupRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Otherwise the program ends at once, by design: each test skips, saying why.
    if (!tavro::testing::UpdaterProgramRefusesTheUser().empty()) return;
    bed_ = new tavro::testing::UpdaterRoadBed(Paths(), "popup-road");
    bed_->listedUpdater = "1.3.0.000";
    ASSERT_TRUE(bed_->Prepare()) << bed_->error();
    ASSERT_TRUE(bed_->Start()) << bed_->error();
    ASSERT_TRUE(bed_->PackUpdaterImage(TAVRO_UPDATER_APP)) << bed_->error();
    // The long-text test catalogue as the program's Japanese one.
    const std::string ja = bed_->installedApp() + "/Contents/Resources/mo/ja";
    fs::create_directories(ja);
    fs::copy_file(std::string(TAVRO_TEST_CATALOGUES) + "/ja/trqx.mo", ja + "/trqx.mo",
                  fs::copy_options::overwrite_existing);
    tray_ = new tavro::testing::TrayHost;
    ASSERT_TRUE(tray_->Start()) << tray_->error();
  }
  static void TearDownTestSuite() {
    delete tray_;
    tray_ = nullptr;
    delete bed_;
    bed_ = nullptr;
  }

  void SetUp() override {
    if (const std::string why = tavro::testing::UpdaterProgramRefusesTheUser(); !why.empty())
      GTEST_SKIP() << why;
  }
  void TearDown() override { StopProgram(); }

  // Ends the program (SIGTERM) and reaps it. One that has not ended within kSignBound fails
  // the test, saying what state it was in, and is killed: the reaping never waits unbounded.
  void StopProgram() {
    if (!program_) return;
    const pid_t pid = program_->pid();
    program_->Stop(SIGTERM);
    const auto ended = [pid] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    };
    if (!WaitFor(ended, kSignBound)) {
      const std::string proc = "/proc/" + std::to_string(pid);
      ADD_FAILURE() << "the program did not end within " << kSignBound.count()
                    << " s of SIGTERM: " << tavro::testing::ReadProcessFile(proc + "/stat")
                    << " waiting in " << tavro::testing::ReadProcessFile(proc + "/wchan");
      program_->Stop(SIGKILL);
      program_->Stop(SIGCONT);
    }
    program_->Wait();
    program_.reset();
  }

  // How the ended (not yet reaped) program `pid` ended: its exit status or signal.
  static std::string EndOf(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid)
      return "still runs";
    return info.si_code == CLD_EXITED ? "status " + std::to_string(info.si_status)
                                      : "signal " + std::to_string(info.si_status);
  }

  // The copies of the program that run for this user, as the program's own start-up test
  // sees them (process id and executable), empty when none runs.
  static std::string CopiesRunning() {
    std::string copies;
    for (const auto& p : tavro::processlist::UserProcesses())
      if (p.isApplication && p.name == kTitle)
        copies += " " + std::to_string(p.pid) + " (" + p.executable + ")";
    return copies;
  }

  // Starts the program at login in `language`, once no other copy runs: a second copy at
  // login would end silently.
  void StartAtLogin(const std::string& language) {
    std::string copies;
    ASSERT_TRUE(WaitFor([&copies] { return (copies = CopiesRunning()).empty(); }, kSignBound))
        << "another copy of the program kept running:" << copies;
    std::vector<std::string> environment = bed_->Environment();
    for (std::string& entry : environment)
      if (entry.rfind("LANGUAGE=", 0) == 0) entry = "LANGUAGE=" + language;
    tavro::process::Options options;
    options.captureOutput = false;
    options.environment = environment;
    program_ = std::make_unique<tavro::process::Child>();
    ASSERT_TRUE(program_->Start({bed_->programPath(), "-startup"}, options));
  }

  static inline tavro::testing::UpdaterRoadBed* bed_ = nullptr;
  static inline tavro::testing::TrayHost* tray_ = nullptr;
  std::unique_ptr<tavro::process::Child> program_;
};

TEST_F(PopupRoad, NewerUpdaterAtLoginShowsThePopupAndItsClickTheWindow) {
  // English: a title of 26 characters gives the short popup; the test catalogue's Japanese
  // gives the tall one whatever the title.
  struct Case {
    const char* language;
    wxSize size;
    const char* screenshot;
  } cases[] = {
      {"en", wxSize(320, 90), "application/popup_road_short_title"},
      {"ja", wxSize(320, 125), "application/popup_road_long_title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_NO_FATAL_FAILURE(StartAtLogin(c.language));
    const long pid = program_->pid();

    std::optional<TopLevel> popup;
    bool ended = false;
    ASSERT_TRUE(WaitFor(
                    [&] {
                      siginfo_t info{};
                      ended = waitid(P_PID, static_cast<id_t>(pid), &info,
                                     WEXITED | WNOHANG | WNOWAIT) == 0 &&
                              info.si_pid == pid;
                      popup = FindTopLevel(kTitle, pid, c.size);
                      return popup.has_value() || ended;
                    },
                    kSignBound) &&
                !ended)
        << (ended ? "the program ended by itself (" + EndOf(pid) +
                        ") though no other copy ran when it started"
                  : std::string("the check's news came as no popup"));
    EXPECT_FALSE(FindTopLevel(kTitle, pid, kMainSize).has_value())
        << "the main window stays hidden at login";
    // Centred on the screen, then moved to (2x - 5, 27): its right edge 5 pixels from the
    // screen's (6 when the free width is odd), under the menu bar.
    const int centredX = (ScreenWidth() - c.size.x) / 2;
    EXPECT_EQ(popup->rect.GetPosition(), wxPoint(2 * centredX - 5, 27));
    EXPECT_TRUE(WaitFor([] { return !tavro::testing::TrayHost::Icons().empty(); }, kSignBound))
        << "the status item is in the tray";
    tavro::application::testing::SettledArea(popup->rect);
    EXPECT_FALSE(tavro::testing::SaveScreenArea(popup->rect, c.screenshot).empty());

    // A real click on the popup, given again while the popup stays: it goes, the main
    // window comes.
    const wxRect shown = popup->rect;
    EXPECT_TRUE(tavro::application::testing::ActUntil(
        [&] { tavro::application::testing::Click(shown.GetPosition() + shown.GetSize() / 2); },
        [&] { return !FindTopLevel(kTitle, pid, c.size).has_value(); }))
        << "the click hid the popup";
    EXPECT_TRUE(
        WaitFor([&] { return FindTopLevel(kTitle, pid, kMainSize).has_value(); }, kSignBound))
        << "the click showed the main window";
    tavro::application::testing::SettledArea(wxRect(0, 0, ScreenWidth(), 1024));
    tavro::testing::SaveScreenArea(wxRect(0, 0, ScreenWidth(), 1024),
                                   std::string(c.screenshot) + "_window");

    siginfo_t info{};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the program still runs";
    StopProgram();
  }
}

// The program's main window as mapped now (its client area, below a window manager's frame):
// its top-level window wider than any popup.
std::optional<TopLevel> MainWindowOf(long pid) {
  for (const TopLevel& top : tavro::testing::FindTopLevels(kTitle))
    if (top.pid == pid && top.rect.width > 400) return top;
  return std::nullopt;
}

// A setting of the installed program's Reporting.settings for the length of a test.
class ScopedSetting {
 public:
  ScopedSetting(std::string file, const std::string& line)
      : file_(std::move(file)), old_(tavro::testing::ReadFile(file_)) {
    tavro::testing::WriteFile(file_, old_ + line + "\n");
  }
  ~ScopedSetting() { tavro::testing::WriteFile(file_, old_); }

 private:
  std::string file_, old_;
};

// Under a window manager (openbox): the first popup of a start at login lands where the
// later ones do and is as large; a click on it shows the main window with a 650 x 650
// client area, as the status menu's Open does after a hidden start.
TEST_F(PopupRoad, UnderAWindowManagerEveryPopupAndBothRoadsToTheWindowKeepTheirSize) {
  tavro::testing::WindowManager manager;
  ASSERT_TRUE(manager.Start()) << manager.error();
  // A check every few seconds: the next popup comes without waiting a day.
  ScopedSetting interval(bed_->installedApp() + "/Contents/Resources/Reporting.settings",
                         "UPDATE_CHECK_INTERVAL_MS=4000");
  const wxSize popupSize(320, 90);

  ASSERT_NO_FATAL_FAILURE(StartAtLogin("en"));
  long pid = program_->pid();
  // Read once the manager has placed it and nothing moves any more: the same place read
  // twice, 200 ms apart.
  // A program that has ended shows nothing more: the wait ends with it.
  auto settledPopup = [&pid] {
    std::optional<TopLevel> popup;
    WaitFor(
        [&] {
          if (EndOf(pid) != "still runs") return true;
          const std::optional<TopLevel> before = FindTopLevel(kTitle, pid);
          tavro::testing::PumpEvents(200);
          popup = FindTopLevel(kTitle, pid);
          return before && popup && before->rect == popup->rect;
        },
        kSignBound);
    return popup;
  };
  const std::optional<TopLevel> first = settledPopup();
  ASSERT_TRUE(first.has_value()) << "the check's news came as no popup (the program: " << EndOf(pid)
                                 << ")";
  EXPECT_EQ(first->rect.GetSize(), popupSize);
  tavro::testing::SaveScreenArea(wxRect(0, 0, ScreenWidth(), 200), "fit/popup_first_openbox");

  // Closed with its close box: the next check's news shows it again.
  const unsigned long client = tavro::testing::WindowManager::FindClient(kTitle);
  ASSERT_NE(client, 0ul);
  ASSERT_TRUE(tavro::testing::WindowManager::RequestCloseThroughManager(client));
  ASSERT_TRUE(WaitFor([&] { return !FindTopLevel(kTitle, pid).has_value(); }, kSignBound))
      << "the close box closed the popup";
  const std::optional<TopLevel> later = settledPopup();
  ASSERT_TRUE(later.has_value()) << "the next check brought no popup";
  EXPECT_EQ(later->rect, first->rect) << "the first popup is placed and sized like a later one";
  EXPECT_EQ(later->rect.GetSize(), popupSize);
  // Near the top-right corner, under where the menu bar is on the Mac.
  EXPECT_GT(later->rect.GetRight(), ScreenWidth() - 40);
  EXPECT_LT(later->rect.y, 80);
  tavro::testing::SaveScreenArea(wxRect(0, 0, ScreenWidth(), 200), "fit/popup_later_openbox");

  // A click on the popup, given again while no main window comes: the main window, its
  // client area 650 x 650.
  const wxRect clicked = later->rect;
  ASSERT_TRUE(tavro::application::testing::ActUntil(
      [&] { tavro::application::testing::Click(clicked.GetPosition() + clicked.GetSize() / 2); },
      [&] { return MainWindowOf(pid).has_value(); }))
      << "the click showed no main window";
  // The main window once the manager has framed it: the same place and size read twice,
  // 500 ms apart.
  auto settledWindow = [&pid] {
    std::optional<TopLevel> window;
    WaitFor(
        [&] {
          const std::optional<TopLevel> before = MainWindowOf(pid);
          tavro::testing::PumpEvents(500);
          window = MainWindowOf(pid);
          return before && window && before->rect == window->rect;
        },
        kSignBound);
    return window;
  };
  std::optional<TopLevel> window = settledWindow();
  ASSERT_TRUE(window.has_value()) << "the click showed no main window";
  EXPECT_EQ(window->rect.GetSize(), kMainSize) << "after a click on the popup";
  tavro::testing::SaveScreenArea(wxRect(0, 0, ScreenWidth(), 1024),
                                 "fit/window_from_popup_openbox");
  StopProgram();

  // A hidden start again, the window opened from the status menu (its first entry).
  ASSERT_NO_FATAL_FAILURE(StartAtLogin("en"));
  pid = program_->pid();
  ASSERT_TRUE(WaitFor([] { return !tavro::testing::TrayHost::Icons().empty(); }, kSignBound))
      << "the second start put no status item in the tray";
  ASSERT_TRUE(tavro::application::testing::ChooseFromStatusMenu(1, [&] {
    return MainWindowOf(pid).has_value();
  })) << "the status menu's Open";
  window = settledWindow();
  ASSERT_TRUE(window.has_value()) << "Open showed no main window";
  EXPECT_EQ(window->rect.GetSize(), kMainSize) << "after the status menu's Open";
  StopProgram();
}

}  // namespace
