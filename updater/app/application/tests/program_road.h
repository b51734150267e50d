// What the tests of the running program with a system tray share: the program on the
// road's bed (the sample services, the stand-ins) on the test's Xvfb with trayer, its exit
// status, the status menu's Quit, clicks and answers to its boxes, and the sanitizers'
// reports of a program built with them (written into files of the bed's folder).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/tray_host.h"
#include "testsupport/updater_bed.h"
#include "testsupport/updater_road.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::application::testing {

namespace fs = std::filesystem;
using tavro::testing::PumpEvents;
using tavro::testing::UpdaterRoadBed;
using tavro::testing::WaitFor;

inline tavro::testing::UpdaterRoadPaths BuildPaths() {
  return {TAVRO_UPDATER_APP, TAVRO_TOOLS_DIR, TAVRO_UPDATESERVICE_SCRIPT,
          TAVRO_ANALYTICSSERVICE_SCRIPT};
}

inline bool Ended(const tavro::process::Child& program) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(program.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == program.pid();
}

// The program's exit status once it has ended by itself within `timeout`; -1 when it did not
// end then (it is killed) or ended by a signal (a sanitizer's abort among them).
inline int ExitStatus(tavro::process::Child& program, std::chrono::seconds timeout) {
  if (!WaitFor([&program] { return Ended(program); }, timeout)) {
    program.Stop(SIGKILL);
    program.Wait();
    return -1;
  }
  const int status = program.Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The `position`-th entry (from 1: "Open Tavro Driver Updater", "Quit Tavro Driver
// Updater") chosen from the status menu: a click on the tray item, then the keyboard. A
// menu that was not up in time is closed and asked for again, until `answered` holds. With
// `menuShot`, the screen is saved under that name while the menu is up.
inline bool ChooseFromStatusMenu(int position, const std::function<bool()>& answered,
                                 const std::string& menuShot = {}) {
  wxUIActionSimulator sim;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto icons = tavro::testing::TrayHost::Icons();
    if (icons.empty()) return false;
    // The menu opens at the pointer, over the icon, and hangs down to its left: the keys wait
    // until the screen there has changed (a slow start would hand them to a box instead).
    const wxRect icon = icons.front();
    const wxRect below(icon.x + icon.width / 2 - 50, icon.GetBottom() + 8, 40, 12);
    const auto shown = [&below] {
      return tavro::testing::ReadScreenArea(below.x, below.y, below.width, below.height);
    };
    const std::vector<std::uint32_t> before = shown();
    sim.MouseMove(icon.GetPosition() + icon.GetSize() / 2);
    PumpEvents(200);
    sim.MouseClick();
    WaitFor([&] { return shown() != before; }, std::chrono::seconds(10));
    PumpEvents(700);
    if (!menuShot.empty()) tavro::testing::SaveScreenArea(wxRect(0, 0, 1280, 1024), menuShot);
    for (int down = 0; down < position; ++down) {
      sim.Char(WXK_DOWN);
      PumpEvents(100);
    }
    sim.Char(WXK_RETURN);
    if (WaitFor(answered, std::chrono::seconds(15))) return true;
    sim.Char(WXK_ESCAPE);
    PumpEvents(300);
  }
  return false;
}

// "Quit Tavro Driver Updater" chosen from the status menu.
inline bool QuitFromStatusMenu(const std::function<bool()>& answered,
                               const std::string& menuShot = {}) {
  return ChooseFromStatusMenu(2, answered, menuShot);
}

// The middle of what shows the action colour (the toolkit's blue buttons) in `area` of the
// screen; none when too little of it is there.
inline std::optional<wxPoint> BlueMiddle(const wxRect& area) {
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

inline void Click(const wxPoint& where) {
  wxUIActionSimulator sim;
  sim.MouseMove(where);
  PumpEvents(150);
  sim.MouseClick();
  PumpEvents(150);
}

// Answers the dialog titled `title` with its default button (OK, Yes): a click on the
// dialog to give it the keyboard, then Return.
inline void AnswerDefault(const std::string& title) {
  const auto dialogs = tavro::testing::FindTopLevels(title);
  if (dialogs.empty()) return;
  const wxRect dialog = dialogs.front().rect;
  Click(dialog.GetPosition() + wxPoint(dialog.width / 2, 10));
  wxUIActionSimulator().Char(WXK_RETURN);
  PumpEvents(200);
}

// The program's threads' stacks, for a start that never comes (gdb, when there is one).
inline std::string WhereItWaitsOf(pid_t pid) {
  if (::access("/usr/bin/gdb", X_OK) != 0) return "";
  tavro::process::Options options;
  options.mergeError = true;
  return tavro::process::Run(
             {"/usr/bin/gdb", "-p", std::to_string(pid), "-batch", "-ex", "thread apply all bt 25"},
             options)
      .output;
}

class ProgramRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bed_.Prepare()) << bed_.error();
    ASSERT_TRUE(bed_.Start()) << bed_.error();
    ASSERT_TRUE(tray_.Start()) << tray_.error();
  }

  void TearDown() override {
    if (program_.pid() > 0 && !Ended(program_)) {
      program_.Stop(SIGKILL);
      program_.Wait();
    }
  }

  // Starts the program (in `language`, the catalogue's name, when given) and waits for its
  // item in the tray; false, with launchError_ saying why, when it does not come.
  bool Launch(const std::vector<std::string>& arguments, const std::string& language = {}) {
    bool started = false;
    if (language.empty()) {
      started = bed_.Launch(program_, arguments);
    } else {
      std::vector<std::string> argv{bed_.programPath()};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      tavro::process::Options options;
      options.captureOutput = false;
      options.environment = bed_.Environment();
      for (std::string& entry : options.environment)
        if (entry.rfind("LANGUAGE=", 0) == 0) entry = "LANGUAGE=" + language;
      started = program_.Start(argv, options);
    }
    if (!started) {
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

  // Adds lines (NAME=value) to the bundle's settings the program reads at start.
  void AddSettings(const std::string& lines) {
    const std::string settings = bed_.installedApp() + "/Contents/Resources/Reporting.settings";
    ASSERT_TRUE(tavro::testing::WriteFile(settings, tavro::testing::ReadFile(settings) + lines));
  }

  UpdaterRoadBed bed_{BuildPaths(), "updater-program-road"};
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

}  // namespace tavro::application::testing
