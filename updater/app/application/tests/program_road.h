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

#include <algorithm>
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
#include "testsupport/wait.h"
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

// Why a test of an install, a rollback or a self-update skips without root: the program has
// the administrator rights without being asked only as root (another administrator is asked
// through pkexec, whom no test can answer), and it restores only a driver's backup that nobody
// but root could have written.
inline constexpr const char* kNeedsRootForTheRights =
    "the install, rollback or self-update needs administrator rights, which the program has "
    "without being asked only for a test run as root (another administrator is asked through "
    "pkexec), and a backup that only root could have written";

// How long an act is given to show its sign before it is done again, where doing it twice is
// harmless (a click on a control that opens a box, a click on the tray item while no menu is
// up): a click given while the control was disabled or moving, or before the program had
// mapped what it clicks on, is lost, and no sign would ever come of it.
inline constexpr std::chrono::seconds kActAgainAfter{10};

// How long a menu must stay up before keys go to it. A click that the program took long
// to answer may be followed by the click given again meanwhile: that click, already queued
// when the first one's menu opens, closes it as soon as the program reads on. A menu still
// up this long after it was first seen has outlived it; one that goes during the keys is
// caught before their Return.
inline constexpr std::chrono::milliseconds kMenuStaysUp{500};

// The `position`-th entry of the status menu (1: "Open Tavro Driver Updater", 2: "Quit Tavro
// Driver Updater", the last) chosen: a click on the tray item, then, once the program's menu has
// stayed up for kMenuStaysUp, the key that selects the entry (Home for the first, End for the
// last: lost, it selects nothing, where a lost Down would leave another entry selected) and
// Return; true once `answered` holds. A click that brought no menu is given again; a menu that
// went before the choice's Return (a click given again closed it) is opened anew; keys that
// the menu did not take (it stays up: the selecting key or the Return was lost) are taken back
// with Escape and the whole choice is made again. A menu that went at the Return took the
// choice, which is never made again: an answer that does not come within kSignBound after it
// is the program's fault, and the choice fails saying so. With `menuShot`, the screen is saved
// under that name while the menu is up. False, saying what was seen, when no menu took the
// choice within kSignBound either.
inline ::testing::AssertionResult ChooseFromStatusMenu(int position,
                                                       const std::function<bool()>& answered,
                                                       const std::string& menuShot = {}) {
  using tavro::testing::TrayHost;
  if (position != 1 && position != 2)
    return ::testing::AssertionFailure() << "the status menu has no entry " << position;
  wxUIActionSimulator sim;
  const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kSignBound;
  const auto left = [&deadline] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  int clicks = 0, menus = 0, closedUnchosen = 0;
  while (left().count() > 0) {
    const auto icons = TrayHost::Icons();
    if (icons.empty()) return ::testing::AssertionFailure() << "no status item in the tray";
    // A menu that came late from an earlier click is used as it is: another click on the
    // item would close it.
    if (!TrayHost::MenuShown()) {
      sim.MouseMove(icons.front().GetPosition() + icons.front().GetSize() / 2);
      PumpEvents(200);
      sim.MouseClick();
      ++clicks;
      if (!WaitFor(TrayHost::MenuShown,
                   std::min(left(), std::chrono::milliseconds(kActAgainAfter))))
        continue;
    }
    PumpEvents(static_cast<int>(kMenuStaysUp.count()));
    if (!TrayHost::MenuShown()) {
      ++closedUnchosen;
      continue;
    }
    ++menus;
    if (!menuShot.empty()) tavro::testing::SaveScreenArea(wxRect(0, 0, 1280, 1024), menuShot);
    sim.Char(position == 1 ? WXK_HOME : WXK_END);
    PumpEvents(100);
    // Keys given to a menu that has gone meanwhile reach no entry: the Return would be taken
    // for a choice that was never made.
    if (!TrayHost::MenuShown()) {
      ++closedUnchosen;
      continue;
    }
    sim.Char(WXK_RETURN);
    // The menu goes once it has taken the choice; its answer is then the program's to give.
    if (WaitFor([] { return !TrayHost::MenuShown(); }, kActAgainAfter)) {
      if (WaitFor(answered, tavro::testing::kSignBound)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure()
             << "the status menu took entry " << position << " (it went at the choice's Return)"
             << " and the program gave no answer within " << tavro::testing::kSignBound.count()
             << " s: it dropped the choice";
    }
    sim.Char(WXK_ESCAPE);
    WaitFor([] { return !TrayHost::MenuShown(); }, kActAgainAfter);
  }
  return ::testing::AssertionFailure()
         << "entry " << position << " of the status menu was never taken: " << clicks
         << " clicks on the item, " << menus << " menus that stayed up did not take the keys, "
         << closedUnchosen << " went before the choice";
}

// "Quit Tavro Driver Updater" chosen from the status menu.
inline ::testing::AssertionResult QuitFromStatusMenu(const std::function<bool()>& answered,
                                                     const std::string& menuShot = {}) {
  return ChooseFromStatusMenu(2, answered, menuShot);
}

// The middle of the pixels of `area` of the screen that `shows` (0xRRGGBB); none when fewer
// than `least` do.
inline std::optional<wxPoint> MiddleOf(const wxRect& area,
                                       const std::function<bool(int r, int g, int b)>& shows,
                                       long least) {
  const std::vector<std::uint32_t> pixels =
      tavro::testing::ReadScreenArea(area.x, area.y, area.width, area.height);
  long sumX = 0, sumY = 0, count = 0;
  for (int y = 0; y < area.height && !pixels.empty(); ++y)
    for (int x = 0; x < area.width; ++x) {
      const std::uint32_t p = pixels[static_cast<size_t>(y) * area.width + x];
      if (shows((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff)) {
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  if (count < least) return std::nullopt;
  return wxPoint(area.x + static_cast<int>(sumX / count), area.y + static_cast<int>(sumY / count));
}

// The middle of what shows the action colour (the toolkit's blue buttons) in `area` of the
// screen; none when too little of it is there.
inline std::optional<wxPoint> BlueMiddle(const wxRect& area) {
  return MiddleOf(
      area,
      [](int r, int g, int b) {
        return std::abs(r - 20) <= 12 && std::abs(g - 144) <= 12 && std::abs(b - 240) <= 12;
      },
      100);
}

inline void Click(const wxPoint& where) {
  wxUIActionSimulator sim;
  sim.MouseMove(where);
  PumpEvents(150);
  sim.MouseClick();
  PumpEvents(150);
}

// How a test's pointer reaches a screen: moved to a place, or (with `press`) clicked there.
using Pointer = std::function<void(const wxPoint& where, bool press)>;

// The pointer of the display the toolkit of the test runs on.
inline void ToolkitPointer(const wxPoint& where, bool press) {
  wxUIActionSimulator sim;
  if (press) {
    sim.MouseClick();
  } else {
    sim.MouseMove(where);
  }
}

// Clicks the control that `find` reads from the screen at that moment (never a place found
// earlier: a running check disables the rows and moves them) until `done` holds, finding it
// afresh for each click; a second click is harmless while `done` does not hold. True once it
// holds, false when it has not within kSignBound. `pointer` clicks on another display.
inline bool ClickUntil(const std::function<std::optional<wxPoint>()>& find,
                       const std::function<bool()>& done, const Pointer& pointer = ToolkitPointer) {
  const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kSignBound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done();
    std::optional<wxPoint> where;
    if (!WaitFor([&] { return done() || (where = find()).has_value(); }, left)) return done();
    if (done()) return true;
    pointer(*where, false);
    PumpEvents(150);
    // Read again where the pointer now is: the control may have moved meanwhile, and what
    // the click would open may have come.
    if (done()) return true;
    const std::optional<wxPoint> still = find();
    if (!still || *still != *where) continue;
    pointer(*where, true);
    if (WaitFor(done, std::min(left, std::chrono::milliseconds(kActAgainAfter)))) return true;
  }
}

// Does `act` until `done` holds, giving each act kActAgainAfter to show its sign, for acts
// that are harmless twice (a key to a box that is still open); false when `done` has not
// held within kSignBound.
inline bool ActUntil(const std::function<void()>& act, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kSignBound;
  while (std::chrono::steady_clock::now() < deadline) {
    act();
    if (WaitFor(done, kActAgainAfter)) return true;
  }
  return done();
}

// The pixels of `area` once the screen there has stopped changing (two readings 200 ms
// apart alike): a box just mapped is still being drawn.
inline std::vector<std::uint32_t> SettledArea(const wxRect& area) {
  std::vector<std::uint32_t> last =
      tavro::testing::ReadScreenArea(area.x, area.y, area.width, area.height);
  WaitFor(
      [&] {
        PumpEvents(200);
        std::vector<std::uint32_t> now =
            tavro::testing::ReadScreenArea(area.x, area.y, area.width, area.height);
        const bool same = now == last;
        last = std::move(now);
        return same;
      },
      tavro::testing::kSignBound);
  return last;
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

#ifdef TAVRO_NEWER_PROGRAM
// A copy of the bundle in the bed's folder with the program built as 1.2.0.004 in it (the
// updater a catalogue offers as the newer one); answers the copy's path.
inline std::string NewerUpdaterBundle(tavro::testing::UpdaterRoadBed& bed) {
  const std::string newer = bed.temp().mkdir("newer") + "/" + tavro::testing::kRoadAppName;
  fs::copy(TAVRO_UPDATER_APP, newer, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy_file(TAVRO_NEWER_PROGRAM, newer + "/Contents/MacOS/Tavro Driver Updater",
                fs::copy_options::overwrite_existing);
  return newer;
}
#endif

class ProgramRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Otherwise the program ends at once, by design.
    if (const std::string why = tavro::testing::UpdaterProgramRefusesTheUser(); !why.empty())
      GTEST_SKIP() << why;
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

  // Starts the program (in `language`, the catalogue's name, when given; with the entries
  // of launchEnvironment_ in place of the bed's) and waits for its item in the tray; false,
  // with launchError_ saying why, when it does not come.
  bool Launch(const std::vector<std::string>& arguments, const std::string& language = {}) {
    bool started = false;
    if (language.empty() && launchEnvironment_.empty()) {
      started = bed_.Launch(program_, arguments);
    } else {
      std::vector<std::string> argv{bed_.programPath()};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      tavro::process::Options options;
      options.captureOutput = false;
      options.environment = bed_.Environment();
      std::vector<std::string> changes = launchEnvironment_;
      if (!language.empty()) changes.push_back("LANGUAGE=" + language);
      for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('=') + 1);
        options.environment.erase(
            std::remove_if(options.environment.begin(), options.environment.end(),
                           [&name](const std::string& entry) { return entry.rfind(name, 0) == 0; }),
            options.environment.end());
        options.environment.push_back(change);
      }
      started = program_.Start(argv, options);
    }
    if (!started) {
      launchError_ = "cannot start the program";
      return false;
    }
    // A start under the sanitizers on a loaded machine is slow (fontconfig reads its fonts).
    if (WaitFor([this] { return !tavro::testing::TrayHost::Icons().empty() || Ended(program_); },
                tavro::testing::kSignBound) &&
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
  // NAME=value entries that Launch() puts in place of the bed's (the bed's user given to
  // OpenTo is then not taken).
  std::vector<std::string> launchEnvironment_;
};

}  // namespace tavro::application::testing
