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
#include "testsupport/tray_host.h"
#include "testsupport/updater_road.h"
#include "testsupport/wx_gui_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro::testing::FindTopLevel;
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
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  const int width = DisplayWidth(display, DefaultScreen(display));
  XCloseDisplay(display);
  return width;
}

// One bed for the suite: the services, the catalogue with a newer updater (1.3.0.000) and
// the driver patch, the tray.
class PopupRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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

  void TearDown() override {
    if (program_) {
      program_->Stop(SIGTERM);
      program_->Wait();
    }
  }

  // Whether any copy of the program runs for this user, as the program's own start-up
  // test sees it (other tests on the machine may run one).
  static bool CopyRunning() {
    for (const auto& p : tavro::processlist::UserProcesses())
      if (p.isApplication && p.name == kTitle) return true;
    return false;
  }

  // Starts the program at login in `language`, once no other copy runs: a second copy at
  // login would end silently.
  void StartAtLogin(const std::string& language) {
    ASSERT_TRUE(WaitFor([] { return !CopyRunning(); }, 120s))
        << "another copy of the program kept running";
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
                    60s) &&
                !ended)
        << (ended ? "the program ended by itself: another copy of it runs for this user "
                    "(a second copy at login ends silently)"
                  : "the check's news came as no popup");
    EXPECT_FALSE(FindTopLevel(kTitle, pid, kMainSize).has_value())
        << "the main window stays hidden at login";
    // Centred on the screen, then moved to (2x - 5, 27): its right edge 5 pixels from the
    // screen's (6 when the free width is odd), under the menu bar.
    const int centredX = (ScreenWidth() - c.size.x) / 2;
    EXPECT_EQ(popup->rect.GetPosition(), wxPoint(2 * centredX - 5, 27));
    EXPECT_TRUE(WaitFor([] { return !tavro::testing::TrayHost::Icons().empty(); }, 30s))
        << "the status item is in the tray";
    tavro::testing::PumpEvents(500);
    EXPECT_FALSE(tavro::testing::SaveScreenArea(popup->rect, c.screenshot).empty());

    // A real click on the popup: it goes, the main window comes.
    wxUIActionSimulator sim;
    sim.MouseMove(popup->rect.GetPosition() + popup->rect.GetSize() / 2);
    tavro::testing::PumpEvents(200);
    sim.MouseClick();
    EXPECT_TRUE(WaitFor([&] { return FindTopLevel(kTitle, pid, kMainSize).has_value(); }, 30s))
        << "the click showed the main window";
    EXPECT_TRUE(WaitFor([&] { return !FindTopLevel(kTitle, pid, c.size).has_value(); }, 10s))
        << "the click hid the popup";
    tavro::testing::PumpEvents(500);
    tavro::testing::SaveScreenArea(wxRect(0, 0, ScreenWidth(), 1024),
                                   std::string(c.screenshot) + "_window");

    siginfo_t info{};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the program still runs";
    program_->Stop(SIGTERM);
    program_->Wait();
    program_.reset();
  }
}

}  // namespace
