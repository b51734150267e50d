// Quitting the program from its status menu in the middle of work, on a private X server with
// a system tray and the sample services: while a download's server has gone silent for
// longer than the quit wait, and while an update check still waits for the service. Either
// way the process ends by itself with status 0; built with the sanitizers, any report they
// make would end it otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/silent_host.h"
#include "testsupport/tray_host.h"
#include "testsupport/updater_bed.h"
#include "testsupport/updater_road.h"
#include "testsupport/wx_gui_environment.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::PumpEvents;
using tavro::testing::UpdaterRoadBed;
using tavro::testing::WaitFor;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

tavro::testing::UpdaterRoadPaths BuildPaths() {
  return {TAVRO_UPDATER_APP, TAVRO_TOOLS_DIR, TAVRO_UPDATESERVICE_SCRIPT,
          TAVRO_ANALYTICSSERVICE_SCRIPT};
}

bool Ended(const tavro::process::Child& program) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(program.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == program.pid();
}

// The program's exit status once it has ended by itself within `timeout`; -1 when it did not
// end then (it is killed) or ended by a signal (a sanitizer's abort among them).
int ExitStatus(tavro::process::Child& program, std::chrono::seconds timeout) {
  if (!WaitFor([&program] { return Ended(program); }, timeout)) {
    program.Stop(SIGKILL);
    program.Wait();
    return -1;
  }
  const int status = program.Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "Quit Tavro Driver Updater" chosen from the status menu: a click on the tray item, then
// the menu's second entry. A menu that was not up in time is closed and asked for again,
// until `answered` holds.
bool QuitFromStatusMenu(const std::function<bool()>& answered) {
  wxUIActionSimulator sim;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto icons = tavro::testing::TrayHost::Icons();
    if (icons.empty()) return false;
    sim.MouseMove(icons.front().GetPosition() + icons.front().GetSize() / 2);
    PumpEvents(200);
    sim.MouseClick();
    PumpEvents(700);
    sim.Char(WXK_DOWN);
    PumpEvents(100);
    sim.Char(WXK_DOWN);
    PumpEvents(100);
    sim.Char(WXK_RETURN);
    if (WaitFor(answered, std::chrono::seconds(15))) return true;
    sim.Char(WXK_ESCAPE);
    PumpEvents(300);
  }
  return false;
}

// The middle of what shows the action colour (the toolkit's blue buttons) in `area` of the
// screen; none when too little of it is there.
std::optional<wxPoint> BlueMiddle(const wxRect& area) {
  const std::vector<std::uint32_t> pixels =
      tavro::testing::ReadScreenArea(area.x, area.y, area.width, area.height);
  long sumX = 0, sumY = 0, count = 0;
  for (int y = 0; y < area.height && !pixels.empty(); ++y)
    for (int x = 0; x < area.width; ++x) {
      const std::uint32_t p = pixels[static_cast<size_t>(y) * area.width + x];
      const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (std::abs(r - 20) <= 12 && std::abs(g - 144) <= 12 && std::abs(b - 240) <= 12) {
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  if (count < 100) return std::nullopt;
  return wxPoint(area.x + static_cast<int>(sumX / count), area.y + static_cast<int>(sumY / count));
}

void Click(const wxPoint& where) {
  wxUIActionSimulator sim;
  sim.MouseMove(where);
  PumpEvents(150);
  sim.MouseClick();
  PumpEvents(150);
}

// Answers the dialog titled `title` with its default button (OK, Yes): a click on the
// dialog to give it the keyboard, then Return.
void AnswerDefault(const std::string& title) {
  const auto dialogs = tavro::testing::FindTopLevels(title);
  if (dialogs.empty()) return;
  const wxRect dialog = dialogs.front().rect;
  Click(dialog.GetPosition() + wxPoint(dialog.width / 2, 10));
  wxUIActionSimulator().Char(WXK_RETURN);
  PumpEvents(200);
}

// The program's threads' stacks, for a start that never comes (gdb, when there is one).
std::string WhereItWaitsOf(pid_t pid) {
  if (::access("/usr/bin/gdb", X_OK) != 0) return "";
  tavro::process::Options options;
  options.mergeError = true;
  return tavro::process::Run(
             {"/usr/bin/gdb", "-p", std::to_string(pid), "-batch", "-ex", "thread apply all bt 25"},
             options)
      .output;
}

class Quit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bed_.Prepare()) << bed_.error();
    ASSERT_TRUE(bed_.Start()) << bed_.error();
    // A short quit wait: the stopping downloader outlives it.
    const std::string settings = bed_.installedApp() + "/Contents/Resources/Reporting.settings";
    ASSERT_TRUE(tavro::testing::WriteFile(
        settings, tavro::testing::ReadFile(settings) + "QUIT_WAIT_MS=200\n"));
    ASSERT_TRUE(tray_.Start()) << tray_.error();
  }

  void TearDown() override {
    if (program_.pid() > 0 && !Ended(program_)) {
      program_.Stop(SIGKILL);
      program_.Wait();
    }
  }

  // Starts the program and waits for its item in the tray; false, with launchError_ saying
  // why, when it does not come.
  bool Launch(const std::vector<std::string>& arguments) {
    if (!bed_.Launch(program_, arguments)) {
      launchError_ = "cannot start the program";
      return false;
    }
    // A start under the sanitizers on a loaded machine is slow (fontconfig reads its fonts).
    if (WaitFor([this] { return !tavro::testing::TrayHost::Icons().empty() || Ended(program_); },
                std::chrono::seconds(180)) &&
        !Ended(program_))
      return true;
    launchError_ = Ended(program_)
                       ? "the program ended at start with status " +
                             std::to_string(ExitStatus(program_, std::chrono::seconds(1)))
                       : std::string("no item in the tray; where it waits:\n") + WhereItWaits();
    return false;
  }

  std::string WhereItWaits() const { return WhereItWaitsOf(program_.pid()); }

  // The first update check has asked the service for the product master.
  bool CheckHasAskedForTheProductMaster() const {
    return WaitFor(
        [this] {
          return Log().find("Checking KLOV for ProductMaster module...") != std::string::npos;
        },
        std::chrono::seconds(60));
  }

  // Quit from the status menu while no download runs (no question comes): the program ends
  // by itself with status 0 and nothing the sanitizers report.
  void QuitWithoutAQuestion() {
    ASSERT_TRUE(QuitFromStatusMenu([this] { return Ended(program_); }));
    EXPECT_EQ(ExitStatus(program_, std::chrono::seconds(30)), 0) << Log();
    EXPECT_EQ(SanitizerReports(), "");
  }

  std::string Log() const { return tavro::testing::LogText(bed_.logFile()); }

  // What the sanitizers of the program reported (a built with them writes its reports into
  // files of the bed's folder, see reportsEnv_); empty when nothing.
  std::string SanitizerReports() const {
    std::string reports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bed_.temp().path(), ec))
      if (entry.path().filename().string().rfind("sanitizer.", 0) == 0) {
        // A list of the suppressions used is no report.
        const std::string text = tavro::testing::ReadFile(entry.path().string());
        if (text.find("ERROR:") != std::string::npos ||
            text.find("runtime error") != std::string::npos)
          reports += text;
      }
    return reports;
  }

  UpdaterRoadBed bed_{BuildPaths(), "updater-quit"};
  // A report's exit status can be lost when it comes from a thread while the program is
  // already ending: the reports go into files as well, which the tests read.
  static std::string WithLogPath(const char* variable, const std::string& path) {
    const char* value = std::getenv(variable);
    return std::string(value != nullptr ? value : "") + ":log_path=" + path;
  }
  tavro::testing::ScopedEnv asanEnv_{
      "ASAN_OPTIONS", WithLogPath("ASAN_OPTIONS", bed_.temp().path() + "/sanitizer").c_str()};
  tavro::testing::ScopedEnv ubsanEnv_{
      "UBSAN_OPTIONS", WithLogPath("UBSAN_OPTIONS", bed_.temp().path() + "/sanitizer").c_str()};
  tavro::testing::TrayHost tray_;
  tavro::process::Child program_;
  std::string launchError_;
};

TEST_F(Quit, WhileADownloadsServerStallsPastTheQuitWait) {
  ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath +
                               "\": {\"stallAfter\": 200000, \"stallMs\": 120000}}"));
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  // The driver's row, listed by the check, and its action button.
  std::optional<wxPoint> button;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto windows = tavro::testing::FindTopLevels("Tavro Driver Updater");
        if (windows.empty()) return false;
        const wxRect w = windows.front().rect;
        button = BlueMiddle(wxRect(w.x + w.width / 2, w.y + 100, w.width / 2, 200));
        return button.has_value();
      },
      std::chrono::seconds(60)))
      << Log();
  PumpEvents(300);
  Click(*button);
  // "The Tavro Driver cannot be updated while it is in use." confirmed.
  ASSERT_TRUE(WaitFor([] { return !tavro::testing::FindTopLevels("Confirm").empty(); },
                      std::chrono::seconds(20)));
  PumpEvents(300);
  tavro::testing::SaveScreenArea(wxRect(0, 0, 1280, 1024), "application/quit_driver_confirm");
  AnswerDefault("Confirm");
  const std::string patchRequest = "\"path\": \"" + tavro::testing::kRoadPatchPath + "\"";
  ASSERT_TRUE(WaitFor(
      [&] {
        return tavro::testing::ReadFile(bed_.filesLog()).find(patchRequest) != std::string::npos;
      },
      std::chrono::seconds(30)))
      << "the driver patch's download started\n"
      << Log();
  ASSERT_TRUE(WaitFor([] { return tavro::testing::FindTopLevels("Confirm").empty(); },
                      std::chrono::seconds(20)));

  // The question comes first; the answer Yes stops the download and ends the program.
  ASSERT_TRUE(QuitFromStatusMenu([] { return !tavro::testing::FindTopLevels("Confirm").empty(); }))
      << "Download is in progress. Do you want to quit?";
  PumpEvents(300);
  tavro::testing::SaveScreenArea(wxRect(0, 0, 1280, 1024), "application/quit_during_download");
  AnswerDefault("Confirm");
  EXPECT_EQ(ExitStatus(program_, std::chrono::seconds(60)), 0) << Log();
  EXPECT_EQ(SanitizerReports(), "");

  const std::string log = Log();
  EXPECT_NE(log.find("Pausing downloads..."), std::string::npos) << log;
  EXPECT_NE(log.find("Waiting for download threads to return..."), std::string::npos);
  EXPECT_TRUE(
      WaitFor([this] { return tavro::testing::CurlsMentioning(bed_.temp().path()).empty(); },
              std::chrono::seconds(10)))
      << "a curl of the download is left running";
}

TEST_F(Quit, WhileACheckWaitsForTheService) {
  // The update service answers the product-master question only after a long wait.
  const std::string info = bed_.catalogue() + "/updateinfo/10000984.json";
  std::string text = tavro::testing::ReadFile(info);
  ASSERT_EQ(text.rfind("{", 0), 0u);
  ASSERT_TRUE(tavro::testing::WriteFile(info, "{\"delayMs\": 20000, " + text.substr(1)));
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ASSERT_TRUE(CheckHasAskedForTheProductMaster()) << Log();

  // No question while only a check runs: the program ends at once.
  QuitWithoutAQuestion();
  EXPECT_EQ(tavro::testing::ReadFile(bed_.klovLog()).find("10000984"), std::string::npos)
      << "the program ended before the service answered";
}

// The product master's host takes the connection and never answers: the quit ends the
// fetch's curl at once, and neither curl nor its temporary file outlives the program.
TEST_F(Quit, WhileTheProductMastersHostIsSilent) {
  tavro::testing::SilentHost host;
  ASSERT_GT(host.port(), 0);
  const std::string address = host.Url("/ProductMaster.xml");
  ASSERT_TRUE(tavro::testing::WriteFile(
      bed_.catalogue() + "/updateinfo/10000984.json",
      "{\"items\": [{\"version\": \"1.0\", \"title\": \"T\", \"infoUrl\": \"\", "
      "\"action\": \"\", \"md5\": \"\", \"size\": \"\", \"params\": \"\", \"urls\": [\"" +
          address + "\"]}]}\n"));
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return !tavro::testing::CurlsMentioning(address).empty(); },
                      std::chrono::seconds(60)))
      << "the product master's fetch started\n"
      << Log();

  QuitWithoutAQuestion();
  EXPECT_TRUE(tavro::testing::CurlsMentioning(address).empty()) << "the fetch's curl is left";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(bed_.supportFolder(), ec))
    EXPECT_NE(entry.path().filename().string().rfind(".ProductMaster.xml.", 0), 0u)
        << "a temporary file is left: " << entry.path();
}

// A FIFO planted at the preferences file: the program starts (its item comes to the tray),
// checks, and quits, without ever waiting on it; the FIFO stays as it was.
TEST_F(Quit, AfterAStartWithAFifoAtThePreferencesFile) {
  const std::string prefs = bed_.home() + "/Library/Preferences/com.zuv.TavroPrinterDriverUpdater";
  fs::remove(prefs);
  ASSERT_EQ(::mkfifo(prefs.c_str(), 0600), 0);
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ASSERT_TRUE(CheckHasAskedForTheProductMaster()) << Log();
  QuitWithoutAQuestion();
  EXPECT_TRUE(fs::is_fifo(prefs));
}

}  // namespace
