// The program as a user runs it, on a private X server with a system tray: a plain start
// shows the main window and puts its item in the tray; a second copy started at login
// ends by itself; "Quit Tavro Driver Updater" from the status menu ends the program; of two
// copies started at the same moment exactly one runs; a lock file left behind stops no start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"
#include "program_road.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tray_host.h"
#include "testsupport/updater_road.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

// Whether a mapped top-level window of DISPLAY has the title `title`.
bool WindowShown(const std::string& title) {
  tavro::testing::TestDisplay connection;
  Display* display = connection.get();
  if (display == nullptr) return false;
  for (const unsigned long window :
       tavro::testing::ChildWindows(display, DefaultRootWindow(display))) {
    // A window that goes while it is read is not shown, whatever the reads before said.
    const unsigned long gone = connection.gone();
    XWindowAttributes attributes{};
    char* name = nullptr;
    bool found = false;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        XFetchName(display, window, &name) && name != nullptr) {
      found = title == name;
    }
    if (name != nullptr) XFree(name);
    if (found && connection.gone() == gone) return true;
  }
  return false;
}

// Waits up to `timeout` for `child` to end; its exit code, -1 when it did not end or was
// killed.
int WaitForExit(tavro::process::Child& child, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid())
      break;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    tavro::testing::PumpEvents(50);
  }
  const int status = child.Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `child` has ended (not reaped).
bool Ended(const tavro::process::Child& child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child.pid();
}

// How the ended (not yet reaped) `child` ended, for a message: its exit status or signal.
std::string EndOf(const tavro::process::Child& child) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != child.pid())
    return "runs";
  return info.si_code == CLD_EXITED ? "ended with status " + std::to_string(info.si_status)
                                    : "ended by signal " + std::to_string(info.si_status);
}

// The program runs only for an administrator at the screen: for anyone else each test skips,
// saying why, rather than waiting for what never comes.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = tavro::testing::UpdaterProgramRefusesTheUser(); !why.empty())
      GTEST_SKIP() << why;
  }
};

// Whether `child` shows a box titled like the program (the toolkit's message box saying that
// a copy runs): a window of its own with the program's title, sized like a box, neither the
// main window nor the item in the tray (which bears the title too).
bool ShowsABox(const tavro::process::Child& child) {
  for (const auto& top : tavro::testing::FindTopLevels("Tavro Driver Updater"))
    if (top.pid == child.pid() && top.rect.GetSize() != wxSize(650, 650) && top.rect.width >= 120 &&
        top.rect.height >= 60)
      return true;
  return false;
}

// Starts the program with `switches`, its output left alone.
bool StartProgram(tavro::process::Child& child, const std::vector<std::string>& switches) {
  tavro::process::Options quiet;
  quiet.captureOutput = false;
  std::vector<std::string> argv{TAVRO_UPDATER_PROGRAM};
  argv.insert(argv.end(), switches.begin(), switches.end());
  return child.Start(argv, quiet);
}

// A home and a system root of the test's own, English, and no update service (the first
// check fails at once, offline).
struct ProgramPlace {
  ProgramPlace() {
    temp.mkdir("home/Library/Preferences");
    temp.mkdir("home/Library/Application Support");
  }
  TempDir temp;
  ScopedEnv home{"HOME", temp.mkdir("home").c_str()};
  ScopedEnv root{"TAVRO_SYSTEM_ROOT", temp.mkdir("root").c_str()};
  ScopedEnv language{"LANGUAGE", "en"};
  ScopedEnv noService{"TAVRO_KLOV_SERVICE", nullptr};
};

// Two copies started at the same moment: the one that takes the lock runs (its item in the
// tray, the lock naming it), the other ends (at login) or says that a copy runs (plain start).
TEST_F(Program, OfTwoCopiesStartedTogetherExactlyOneRunsTable) {
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"-startup"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(switches.empty() ? "plain" : switches.front());
    ProgramPlace place;
    TempDir& temp = place.temp;
    tavro::testing::TrayHost tray;
    ASSERT_TRUE(tray.Start()) << tray.error();

    tavro::process::Child copies[2];
    ASSERT_TRUE(StartProgram(copies[0], switches));
    ASSERT_TRUE(StartProgram(copies[1], switches));
    const std::string lock = temp.file("home/ZUV-DriverUpdater");
    ASSERT_TRUE(tavro::testing::WaitFor(
                    [&copies] {
                      return tavro::testing::TrayHost::Icons().size() == 1 ||
                             (Ended(copies[0]) && Ended(copies[1]));
                    },
                    tavro::testing::kSignBound) &&
                tavro::testing::TrayHost::Icons().size() == 1)
        << "one copy puts its item in the tray (the copies: " << EndOf(copies[0]) << ", "
        << EndOf(copies[1]) << ")";
    // The other copy has lost the lock for good once it shows so: at login it ends, at a
    // plain start it says that a copy runs. Only then is the count of items final.
    int loser = -1;
    ASSERT_TRUE(tavro::testing::WaitFor(
        [&] {
          for (int i = 0; i < 2 && loser < 0; ++i)
            if (Ended(copies[i]) || ShowsABox(copies[i])) loser = i;
          return loser >= 0;
        },
        tavro::testing::kSignBound))
        << (switches.empty() ? "the other copy says that a copy runs"
                             : "the other copy ends at login");
    if (switches.empty()) {
      EXPECT_FALSE(Ended(copies[loser])) << "the other copy ended instead of saying so";
    }
    EXPECT_EQ(tavro::testing::TrayHost::Icons().size(), 1u) << "and only one, for good";
    EXPECT_FALSE(Ended(copies[1 - loser])) << "the copy with the item runs";
    ASSERT_TRUE(fs::exists(lock));
    // The lock file holds the process id of its holder as text.
    const std::string holder = tavro::testing::ReadFile(lock).c_str();
    int running = 0;
    for (auto& copy : copies) {
      if (Ended(copy)) continue;
      if (holder == std::to_string(copy.pid())) ++running;
    }
    EXPECT_EQ(running, 1) << "the lock names a copy that runs";
    EXPECT_EQ(holder, std::to_string(copies[1 - loser].pid()))
        << "the lock names the copy that did not give way";
    for (auto& copy : copies) {
      if (!Ended(copy)) copy.Stop(SIGKILL);
      copy.Wait();
    }
  }
}

// After a crash and a reboot the lock file left behind may name a process id that another
// process of the same user has now: that process is no copy of the program, and a start,
// plain or at login, runs all the same.
TEST_F(Program, AStaleLockNamingALiveProcessStopsNoStartTable) {
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, std::vector<std::string>{"-startup"}}) {
    SCOPED_TRACE(switches.empty() ? "plain" : switches.front());
    ProgramPlace place;
    TempDir& temp = place.temp;
    tavro::testing::TrayHost tray;
    ASSERT_TRUE(tray.Start()) << tray.error();

    tavro::process::Options quiet;
    quiet.captureOutput = false;
    tavro::process::Child sleeper;
    ASSERT_TRUE(sleeper.Start({"sleep", "1000"}, quiet));
    const std::string lock = temp.file("home/ZUV-DriverUpdater");
    tavro::testing::WriteFile(lock, std::to_string(sleeper.pid()));
    ::chmod(lock.c_str(), 0600);

    tavro::process::Child copy;
    ASSERT_TRUE(StartProgram(copy, switches));
    EXPECT_TRUE(
        tavro::testing::WaitFor(
            [&copy] { return tavro::testing::TrayHost::Icons().size() == 1 || Ended(copy); },
            tavro::testing::kSignBound) &&
        tavro::testing::TrayHost::Icons().size() == 1)
        << "the program runs: its item is in the tray (the program " << EndOf(copy) << ")";
    EXPECT_FALSE(Ended(copy));
    EXPECT_EQ(std::string(tavro::testing::ReadFile(lock).c_str()), std::to_string(copy.pid()))
        << "the lock names the copy that runs";
    copy.Stop(SIGKILL);
    copy.Wait();
    sleeper.Stop(SIGKILL);
    sleeper.Wait();
  }
}

TEST_F(Program, StartSecondCopyAndQuitFromTheStatusMenu) {
  TempDir temp;
  ScopedEnv home("HOME", temp.mkdir("home").c_str());
  ScopedEnv root("TAVRO_SYSTEM_ROOT", temp.mkdir("root").c_str());
  ScopedEnv crashLog("TAVRO_CRASHREPORT_LOG", temp.file("crash.log").c_str());
  ScopedEnv language("LANGUAGE", "en");
  ScopedEnv noService("TAVRO_KLOV_SERVICE", nullptr);  // the check fails at once, offline
  temp.mkdir("home/Library/Preferences");
  temp.mkdir("home/Library/Application Support");
  const std::string zuv = temp.mkdir("root/Library/Application Support/ZUV");
  ::chmod(zuv.c_str(), 0755);
  fs::copy_file(CRASHREPORT_PLUGIN, zuv + "/crashreport.dll");

  tavro::testing::TrayHost tray;
  ASSERT_TRUE(tray.Start()) << tray.error();

  tavro::process::Options quiet;
  quiet.captureOutput = false;
  tavro::process::Child first;
  ASSERT_TRUE(first.Start({TAVRO_UPDATER_PROGRAM}, quiet));
  ASSERT_TRUE(tavro::testing::WaitFor(
                  [&first] { return WindowShown("Tavro Driver Updater") || Ended(first); },
                  tavro::testing::kSignBound) &&
              !Ended(first))
      << "a start without a switch shows the main window (the program " << EndOf(first) << ")";
  ASSERT_TRUE(tavro::testing::WaitFor([] { return !tavro::testing::TrayHost::Icons().empty(); },
                                      tavro::testing::kSignBound))
      << "the status item is in the tray";
  EXPECT_TRUE(fs::exists(temp.file("home/ZUV-DriverUpdater")));
  tavro::testing::PumpEvents(500);
  tavro::testing::SaveScreenArea(wxRect(0, 0, 1280, 1024), "application/program_started");

  // A second copy at login ends by itself, without a window or a message.
  tavro::process::Child second;
  ASSERT_TRUE(second.Start({TAVRO_UPDATER_PROGRAM, "-startup"}, quiet));
  EXPECT_NE(WaitForExit(second, tavro::testing::kSignBound), -1) << "the second copy ended";
  siginfo_t info{};
  EXPECT_EQ(waitid(P_PID, static_cast<id_t>(first.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, 0) << "the first copy still runs";

  // The status menu's second entry, Quit: its answer is the program's end.
  ASSERT_TRUE(tavro::application::testing::QuitFromStatusMenu([&first] { return Ended(first); }));
  EXPECT_EQ(WaitForExit(first, tavro::testing::kSignBound), 0) << "Quit ends with status 0";

  const std::string log =
      temp.file("home/Library/Application Support/Tavro Driver Updater/Logs/TRQX.log");
  ASSERT_TRUE(fs::exists(log));
  // The log holds UTF-32LE characters.
  std::string launched;
  for (char c : std::string("LAUNCHED: Tavro Driver Updater::1.2.0.003"))
    launched += std::string(1, c) + std::string(3, '\0');
  EXPECT_NE(tavro::testing::ReadFile(log).find(launched), std::string::npos);
  EXPECT_FALSE(fs::exists(temp.file("home/ZUV-DriverUpdater"))) << "the lock went with the program";
  EXPECT_EQ(tavro::testing::ReadFile(temp.file("crash.log")),
            "install\ninstall\nuninstall\nuninstall\n")
      << "each copy installed the plug-in and took it out again before it ended";
}

}  // namespace
