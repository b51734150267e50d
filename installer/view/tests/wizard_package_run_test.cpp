// The wizard's package run with a slow package installer: a script that stamps the time of
// each progress line just before printing it and pauses between the lines. The bar follows
// the lines while the tool runs and the window answers meanwhile; a close request during the
// run ends the wizard at once, and the package that already started is let finish.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/event.h>
#include <wx/gauge.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/privilege.h"
#include "platform/process.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "wizard_view_fixture.h"

// After the toolkit: Xlib's macros (None, Status, Bool) would change its headers.
#include "testsupport/window_manager.h"
#include "testsupport/xvfb.h"

namespace tavro::installer {
namespace {

using tavro::testing::WaitFor;
using tavro::testing::WindowManager;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::WizardViewTest;

constexpr const char* kTitle = "Tavro Printer Driver Installer";

// Seconds since the epoch, the clock of the script's `date +%s.%N`.
double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Rights that run the package installer for real, handing over its lines as it prints them
// (a streamed run) or its whole output at its end (a plain run); every other tool goes to
// the fixture's recorder, as with the plain double.
class StreamingRights : public privilege::FakeBackend {
 public:
  explicit StreamingRights(std::string package) : package_(std::move(package)) {}

  privilege::RunResult RunStreamed(const std::vector<std::string>& argv,
                                   const process::LineSink& onLine,
                                   std::chrono::milliseconds limit) override {
    if (argv.empty() || argv[0] != package_) return FakeBackend::RunStreamed(argv, onLine, limit);
    return RunPackage(argv, onLine);
  }
  privilege::RunResult Run(const std::vector<std::string>& argv, bool captureOutput) override {
    if (argv.empty() || argv[0] != package_) return FakeBackend::Run(argv, captureOutput);
    std::string output;
    privilege::RunResult result =
        RunPackage(argv, [&output](const std::string& line) { output += line + "\n"; });
    if (captureOutput) result.output = output;
    return result;
  }

 private:
  privilege::RunResult RunPackage(const std::vector<std::string>& argv,
                                  const process::LineSink& onLine) {
    privilege::RunResult result;
    process::Child child;
    if (!child.Start(argv)) return result;
    result.started = true;
    std::string pending;
    char buffer[256];
    for (;;) {
      const ssize_t n = ::read(child.outputFd(), buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
      if (n < 0) continue;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        onLine(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
    result.rawStatus = child.Wait();
    return result;
  }

  std::string package_;
};

class WizardPackageRunTest : public WizardViewTest {
 protected:
  // Three progress lines `pause` seconds apart, then `pause` more before the tool ends; four
  // stamps.
  explicit WizardPackageRunTest(int pause = 3) {
    const std::string sleep = "sleep " + std::to_string(pause) + "\n";
    std::string script = "#!/bin/sh\nstamp() { date +%s.%N >> '" + stamps_ + "'; }\n";
    script += "echo 'installer: Package name is Tavro Printer Driver'\n";
    script += "echo 'installer:PHASE:Preparing for installation\xE2\x80\xA6'\n";
    script += "stamp; echo 'installer:%12.5'; " + sleep;
    script += "echo 'installer:PHASE:Writing files\xE2\x80\xA6'\n";
    script += "stamp; echo 'installer:%57.2'; " + sleep;
    script += "echo 'installer:PHASE:Running package scripts\xE2\x80\xA6'\n";
    script += "stamp; echo 'installer:%100.0'; " + sleep;
    script += "echo 'installer: The install was successful.'\nstamp\n";
    tavro::testing::WriteFile(bed.systemInstaller, script);
    ::chmod(bed.systemInstaller.c_str(), 0755);
    scope_ = std::make_unique<privilege::ScopedBackend>(streaming_);
    answers["127.0.0.11"] = Server("Tavro Press 7");
    answers["127.0.0.12"] = answers["127.0.0.11"];
  }

  ~WizardPackageRunTest() override {
    // The package's worker uses the streaming rights: the wizard goes first.
    wizard.reset();
  }

  // The times the script printed its lines (12 %, 57 %, 100 %) and ended.
  std::vector<double> Stamps() const {
    std::vector<double> printed;
    std::ifstream in(stamps_);
    for (double at; in >> at;) printed.push_back(at);
    return printed;
  }

  wxGauge* Bar() {
    return dynamic_cast<wxGauge*>(frame().control(ControlId::kInstallerBarberPole));
  }

  // Waits until the bar shows at least `percent`; answers when it was seen (0 when never).
  double SeenAt(int percent) {
    wxGauge* bar = Bar();
    const bool seen = WaitFor([&] { return bar->GetValue() >= percent * 10; });
    EXPECT_TRUE(seen) << "the bar never reached " << percent << "%\n" << bed.log.str();
    return seen ? Now() : 0.0;
  }

  // What the screen shows of the bar.
  std::vector<std::uint32_t> BarOnScreen() {
    const wxRect area = Bar()->GetScreenRect();
    return tavro::testing::ReadScreenArea(area.x, area.y, area.width, area.height);
  }

  // The share of the bar's length that the screen shows filled: the longest run, in any row
  // of the bar's area, of pixels in the theme's fill colour (far more blue than red), against
  // the area's width.
  double DrawnShare() {
    const wxRect area = Bar()->GetScreenRect();
    const std::vector<std::uint32_t> pixels = BarOnScreen();
    if (pixels.empty() || area.width <= 0) return -1.0;
    int longest = 0;
    for (int y = 0; y < area.height; ++y) {
      int filled = 0;
      for (int x = 0; x < area.width; ++x) {
        const std::uint32_t p = pixels[static_cast<size_t>(y) * area.width + x];
        const int red = (p >> 16) & 0xff, blue = p & 0xff;
        if (blue > red + 60) ++filled;
      }
      longest = std::max(longest, filled);
    }
    return static_cast<double>(longest) / area.width;
  }

  // The bar is drawn as long as the percentage its text shows, soon after the text changed.
  void ExpectBarDrawnAsItsText() {
    const std::string text = frame().text(ControlId::kInstallerPercentageDone);
    const double shown = std::atof(text.c_str()) / 100.0;
    double drawn = -1.0;
    const bool same = WaitFor(
        [&] {
          drawn = DrawnShare();
          return std::abs(drawn - shown) <= 0.04;
        },
        std::chrono::milliseconds(1500));
    EXPECT_TRUE(same) << "the text shows " << text << ", the bar is drawn at " << drawn * 100
                      << "%";
  }

  // The entries of `folder` whose names begin with "tavro-wizard-".
  static std::vector<std::string> WizardFolders(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("tavro-wizard-", 0) == 0) found.push_back(name);
    }
    return found;
  }

  const std::string stamps_ = bed.path() + "/package-stamps";
  std::shared_ptr<StreamingRights> streaming_ =
      std::make_shared<StreamingRights>(bed.systemInstaller);

 private:
  std::unique_ptr<privilege::ScopedBackend> scope_;
};

struct RunLanguage {
  const char* name;
  std::vector<std::string> languages;
};

class WizardPackageRunLanguages : public WizardPackageRunTest,
                                  public ::testing::WithParamInterface<RunLanguage> {};

TEST_P(WizardPackageRunLanguages, BarFollowsTheLinesAndTheWindowAnswersWhileThePackageRuns) {
  ToServerData(GetParam().languages);
  ASSERT_NE(Bar(), nullptr);
  ASSERT_TRUE(frame().Click(ControlId::kDiscvrServerInstallButton));

  const double at12 = SeenAt(12);
  EXPECT_EQ(frame().page(), WindowId::kInstallWindowInstalling);
  EXPECT_EQ(frame().text(ControlId::kInstallerPercentageDone), "12%");
  ExpectBarDrawnAsItsText();

  const double at57 = SeenAt(57);
  EXPECT_EQ(frame().text(ControlId::kInstallerPercentageDone), "57%");
  ExpectBarDrawnAsItsText();
  EXPECT_FALSE(Shot(&frame(), std::string("installing-mid-run-") + GetParam().name).empty());

  // A menu choice goes through the event loop and is handled while the tool runs.
  frame().GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, wxID_ABOUT));
  ASSERT_TRUE(WaitFor([&] { return frame().aboutWindow()->IsShownOnScreen(); }));
  const double aboutAt = Now();
  frame().aboutWindow()->Hide();

  const double at100 = SeenAt(100);
  EXPECT_EQ(frame().text(ControlId::kInstallerPercentageDone), "100%");
  ExpectBarDrawnAsItsText();
  ASSERT_TRUE(WaitForPage(WindowId::kInstallSucceeded)) << bed.log.str();
  EXPECT_FALSE(AddedQueues().empty());

  const std::vector<double> printed = Stamps();
  ASSERT_EQ(printed.size(), 4u);
  const double toolEnded = printed[3];
  std::printf(
      "drawn after the line: 12%% %.3f s, 57%% %.3f s, 100%% %.3f s; the tool ended %.3f s "
      "after the 100%% line\n",
      at12 - printed[0], at57 - printed[1], at100 - printed[2], toolEnded - printed[2]);
  EXPECT_GE(at12, printed[0]);
  EXPECT_GE(at57, printed[1]);
  EXPECT_GE(at100, printed[2]);
  // Each value was on screen while the tool still ran; the first even before the next line.
  EXPECT_LT(at12, printed[1]);
  EXPECT_LT(at12, toolEnded);
  EXPECT_LT(at57, toolEnded);
  EXPECT_LT(at100, toolEnded);
  EXPECT_LT(aboutAt, toolEnded);
}

INSTANTIATE_TEST_SUITE_P(Languages, WizardPackageRunLanguages,
                         ::testing::Values(RunLanguage{"en", {"en-US"}},
                                           RunLanguage{"de", {"de-DE"}}),
                         [](const ::testing::TestParamInfo<RunLanguage>& info) {
                           return info.param.name;
                         });

struct CloseWay {
  const char* name;
  std::function<void(WizardFrame& frame, unsigned long window)> close;
  bool logsExit60;  // a closed window (windowWillClose:), not the Quit command
};

class WizardPackageRunClose : public WizardPackageRunTest,
                              public ::testing::WithParamInterface<CloseWay> {
 protected:
  // Time enough, on a busy machine, to close while the package still runs.
  WizardPackageRunClose() : WizardPackageRunTest(5) {}
};

TEST_P(WizardPackageRunClose, EndsTheWizardAtOnceAndLetsTheStartedPackageFinish) {
  tavro::testing::TempDir tmp{"wizard-close-tmp"};
  tavro::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  WindowManager manager;
  ASSERT_TRUE(manager.Start()) << manager.error();
  ToServerData();
  // The server's picture has its folder by now.
  ASSERT_EQ(WizardFolders(tmp.path()).size(), 1u);
  unsigned long window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = WindowManager::FindClient(kTitle)) != 0; }));
  ASSERT_TRUE(frame().Click(ControlId::kDiscvrServerInstallButton));
  SeenAt(12);

  const double closedAt = Now();
  GetParam().close(frame(), window);
  ASSERT_TRUE(WaitFor([&] { return wizard->ended() && !frame().IsShownOnScreen(); },
                      std::chrono::seconds(5)))
      << bed.log.str();
  std::printf("window gone %.3f s after the close request\n", Now() - closedAt);
  EXPECT_LT(Stamps().size(), 4u) << "the close waited for the package";
  EXPECT_TRUE(frame().quitRequested());
  if (GetParam().logsExit60) {
    EXPECT_THAT(bed.log.str(), HasSubstr("Exit 60"));
  } else {
    EXPECT_THAT(bed.log.str(), Not(HasSubstr("Exit 60")));
  }

  // The program's end: the package that started runs to its end first.
  wizard.reset();
  EXPECT_EQ(Stamps().size(), 4u) << "the package was cut off";
  EXPECT_THAT(bed.log.str(), HasSubstr("waits for it to finish"));
  EXPECT_TRUE(AddedQueues().empty()) << "a queue was made after the user quit";
  EXPECT_TRUE(WizardFolders(tmp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WizardPackageRunClose,
    ::testing::Values(
        // Another program's delete message, straight to the window.
        CloseWay{"delete_message",
                 [](WizardFrame&, unsigned long window) {
                   ASSERT_TRUE(WindowManager::SendDeleteWindow(window));
                 },
                 true},
        // The user's close through the window manager (its close key or a task bar).
        CloseWay{"window_manager",
                 [](WizardFrame&, unsigned long window) {
                   ASSERT_TRUE(WindowManager::RequestCloseThroughManager(window));
                 },
                 true},
        CloseWay{"close_box",
                 [](WizardFrame& frame, unsigned long) { ASSERT_TRUE(frame.CloseBox()); }, true},
        CloseWay{"quit_menu",
                 [](WizardFrame& frame, unsigned long) {
                   frame.GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, wxID_EXIT));
                 },
                 false}),
    [](const ::testing::TestParamInfo<CloseWay>& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::installer
