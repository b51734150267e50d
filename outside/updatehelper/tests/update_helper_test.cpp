// Road tests of ZuvUpdateHelper: the built tool replaces an application once the waited
// process ends, and starts the new one; its knobs keep the old one in place.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "platform/process.h"
#include "testsupport/as_nobody.h"
#include "platform/update_tool_lock.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wait.h"
#include "update_helper.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::TempDir;
using tavro::testing::WaitUntil;
using tavro::testing::WriteFile;

const char kApp[] = "Tavro Driver Updater.app";

// An application whose executable records how it was started into `<dir>/started-<tag>`.
std::string MakeApp(const TempDir& dir, const std::string& folder, const std::string& tag) {
  std::string app = dir.mkdir(folder + "/" + kApp);
  std::string macos = dir.mkdir(folder + "/" + kApp + "/Contents/MacOS");
  std::string exe = macos + "/Tavro Driver Updater";
  std::string out = dir.file("started-" + tag);
  WriteFile(exe, "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + out + ".tmp'; mv '" + out + ".tmp' '" +
                     out + "'\n");
  ::chmod(exe.c_str(), 0755);
  WriteFile(app + "/Contents/version", tag);
  return app;
}

// The names beside an installed application, the update tool's lock (an empty folder of the
// tool's own that stays) left out.
std::vector<std::string> NamesBeside(const std::string& installed) {
  std::vector<std::string> names;
  const std::string lock = tavro::update_tool_lock::LockPath(installed);
  for (auto& e : fs::directory_iterator(fs::path(installed).parent_path())) {
    if (e.path() == lock && fs::is_directory(fs::symlink_status(e.path())) &&
        fs::is_empty(e.path()))
      continue;
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether another holds the update tool's lock of `installed`.
bool ToolLockHeld(const std::string& installed) {
  std::string why;
  bool busy = false;
  (void)tavro::update_tool_lock::TryTake(installed, &why, &busy);
  return busy;
}

struct Road {
  TempDir dir;
  std::string installed = MakeApp(dir, "Applications", "old");
  std::string fresh = MakeApp(dir, "Volumes/Tavro Software Manager", "new");
  std::string log = dir.file("helper.log");
};

TEST(UpdateHelper, ReplacesTheApplicationOnceTheWaitedProcessEnds) {
  Road road;
  tavro::process::Child updater;
  ASSERT_TRUE(updater.Start({"sleep", "60"}));
  tavro::process::Child helper;
  tavro::process::Options options;
  options.captureOutput = false;
  options.environment = {"TAVRO_UPDATEHELPER_LOG=" + road.log};
  ASSERT_TRUE(helper.Start({ZUV_UPDATE_HELPER, "-update", std::to_string(updater.pid()), road.fresh,
                            road.installed, "1.2.0.003"},
                           options));
  // The helper may have made its log without having written the line yet.
  const std::string arguments = "[-update] [" + std::to_string(updater.pid()) + "] [" + road.fresh +
                                "] [" + road.installed + "] [1.2.0.003]";
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(road.log).find(arguments) != std::string::npos; }))
      << ReadFile(road.log);
  // While the updater runs, its application stays.
  EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "old");
  updater.Stop(SIGTERM);
  updater.Wait();
  int status = helper.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(road.log);
  EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "new");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(road.dir.file("started-new")); }));
  EXPECT_EQ(ReadFile(road.dir.file("started-new")), "[-selfupdate][-oldtrqx][1.2.0.003]");
  EXPECT_FALSE(fs::exists(road.dir.file("started-old")));
  // Nothing is left beside the installed application but the tool's lock; the new one stays
  // where it was.
  EXPECT_EQ(NamesBeside(road.installed), std::vector<std::string>{kApp});
  EXPECT_EQ(ReadFile(road.fresh + "/Contents/version"), "new");
}

TEST(UpdateHelper, FailKnobFromTheSettingsFileKeepsTheOldApplication) {
  Road road;
  // A copy of the tool with its settings file beside it, as a privileged run would see it.
  std::string tool = road.dir.mkdir("Resources") + "/ZuvUpdateHelper";
  fs::copy_file(ZUV_UPDATE_HELPER, tool);
  ::chmod(tool.c_str(), 0755);
  WriteFile(road.dir.file("Resources/updatehelper.conf"),
            "# knobs\nfail = 1\nlog=" + road.log + "\n");
  tavro::process::Result r =
      tavro::process::Run({tool, "-update", "999999", road.fresh, road.installed, "1.0"});
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "old");
  EXPECT_NE(ReadFile(road.log).find("failing as asked"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(road.dir.file("started-new")));
  EXPECT_FALSE(fs::exists(road.dir.file("started-old")));
}

TEST(UpdateHelper, NoStartKnobReplacesWithoutStarting) {
  Road road;
  tavro::process::Options options;
  options.environment = {"TAVRO_UPDATEHELPER_NO_START=1", "TAVRO_UPDATEHELPER_LOG=" + road.log};
  auto r = tavro::process::Run(
      {ZUV_UPDATE_HELPER, "-update", "999999", road.fresh, road.installed, "1.0"}, options);
  EXPECT_EQ(r.exitCode(), 0);
  EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "new");
  EXPECT_NE(ReadFile(road.log).find("not starting"), std::string::npos);
}

TEST(UpdateHelper, WrongCommandLinesChangeNothingTable) {
  Road road;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-update"},
      {"-update", "12", road.fresh, road.installed},
      {"-install", "12", road.fresh, road.installed, "1"},
      {"-update", "12x", road.fresh, road.installed, "1"},
      {"-update", "-1", road.fresh, road.installed, "1"},
      {"-update", "1", road.fresh, road.installed, "1"},
      {"-update", "999999", road.fresh, "relative/Tavro Driver Updater.app", "1"},
      {"-update", "999999", road.fresh, road.installed + "/", "1"},
  };
  for (const auto& args : cases) {
    tavro::updatehelper::Settings settings;
    settings.logPath = road.log;
    EXPECT_EQ(tavro::updatehelper::Run(args, settings), 2) << args.size();
    EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "old");
  }
  // A missing new application fails without touching the installed one.
  tavro::updatehelper::Settings settings;
  settings.logPath = road.log;
  EXPECT_EQ(tavro::updatehelper::Run(
                {"-update", "999999", road.dir.file("none.app"), road.installed, "1"}, settings),
            1);
  EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "old");
}

// A replacement that fails once the updater has quit (no room in the Applications folder,
// the new copy gone) leaves the installed copy whole and starts it again, told so.
TEST(UpdateHelper, AFailedReplacementStartsTheInstalledCopyAgainTable) {
  enum class Fault { FullDisk, NoNewCopy };
  for (Fault fault : {Fault::FullDisk, Fault::NoNewCopy}) {
    SCOPED_TRACE(fault == Fault::FullDisk ? "full disk" : "no new copy");
    if (fault == Fault::FullDisk && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] the full disk: a small file system is mounted as root only\n";
      continue;
    }
    TempDir dir;
    std::unique_ptr<tavro::testing::SmallDisk> disk;
    if (fault == Fault::FullDisk) {
      disk = std::make_unique<tavro::testing::SmallDisk>(dir.file("Applications"), "1m");
      ASSERT_EQ(disk->why(), "");
    }
    const std::string installed = MakeApp(dir, "Applications", "old");
    std::string fresh = MakeApp(dir, "Volumes/Tavro Software Manager", "new");
    WriteFile(fresh + "/Contents/Resources.bin", std::string(2 << 20, 'n'));
    if (fault == Fault::NoNewCopy) fresh = dir.file("Volumes/gone.app");
    const std::string log = dir.file("helper.log");
    tavro::process::Options options;
    options.environment = {"TAVRO_UPDATEHELPER_LOG=" + log};
    tavro::process::Result r = tavro::process::Run(
        {ZUV_UPDATE_HELPER, "-update", "999999", fresh, installed, "1.2.0.003"}, options);
    EXPECT_EQ(r.exitCode(), 1) << ReadFile(log);
    EXPECT_EQ(ReadFile(installed + "/Contents/version"), "old");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir.file("started-old")); })) << ReadFile(log);
    EXPECT_EQ(ReadFile(dir.file("started-old")),
              "[-selfupdate][-oldtrqx][1.2.0.003][-selfupdatefailed]");
    EXPECT_FALSE(fs::exists(dir.file("started-new")));
    EXPECT_EQ(NamesBeside(installed), std::vector<std::string>{kApp})
        << "nothing half-copied stays beside it";
  }
}

TEST(UpdateHelper, SettingsFromFileAndEnvironmentTable) {
  TempDir dir;
  WriteFile(dir.file("updatehelper.conf"), "fail=1\ndelay_ms=250\nno_start=0\nlog=/x.log\n");
  auto none = [](const char*) -> const char* { return nullptr; };
  auto s = tavro::updatehelper::LoadSettings(dir.file("ZuvUpdateHelper"), none);
  EXPECT_TRUE(s.fail);
  EXPECT_EQ(s.delayMs, 250);
  EXPECT_FALSE(s.noStart);
  EXPECT_EQ(s.logPath, "/x.log");
  auto env = [](const char* name) -> const char* {
    std::string n = name;
    if (n == "TAVRO_UPDATEHELPER_FAIL") return "0";
    if (n == "TAVRO_UPDATEHELPER_NO_START") return "1";
    if (n == "TAVRO_UPDATEHELPER_DELAY_MS") return "-5";
    return nullptr;
  };
  s = tavro::updatehelper::LoadSettings(dir.file("ZuvUpdateHelper"), env);
  EXPECT_FALSE(s.fail) << "the environment wins";
  EXPECT_TRUE(s.noStart);
  EXPECT_EQ(s.delayMs, 0);
  s = tavro::updatehelper::LoadSettings(dir.file("elsewhere/ZuvUpdateHelper"), none);
  EXPECT_FALSE(s.fail);
}

// While the tool works on its hidden copy beside the installed application (during the copy
// the new application, after the swap the old one), it holds the tool's lock; once the tool
// is gone, the lock is free: that is how an updater started meanwhile tells a copy at work
// from one a cut tool left.
TEST(UpdateHelper, ItsHiddenCopyIsLockedWhileTheToolWorksTable) {
  const struct {
    const char* name;
    const char* holdVariable;
    const char* holdAt;
    const char* copyHolds;  // the version the hidden copy holds while the tool is held
  } cases[] = {
      {"in the middle of the copy", "TAVRO_HOLD_WRITE", ".update/Contents/Resources.bin", ""},
      {"after the swap", "TAVRO_HOLD_RENAME", kApp, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    WriteFile(road.fresh + "/Contents/Resources.bin", std::string(1 << 20, 'n'));
    const std::string copy = road.dir.file(std::string("Applications/.") + kApp + ".update");
    const std::string signal = road.dir.file("held");
    tavro::process::Child helper;
    tavro::process::Options options;
    options.captureOutput = false;
    // Under AddressSanitizer its runtime must come first among the tool's libraries, which
    // the preloaded one displaces: that check is off for the held tool.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment = {std::string("ASAN_OPTIONS=") +
                               (asan != nullptr && *asan ? std::string(asan) + ":" : "") +
                               "verify_asan_link_order=0",
                           "TAVRO_UPDATEHELPER_LOG=" + road.log,
                           "TAVRO_UPDATEHELPER_NO_START=1",
                           std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY,
                           std::string(c.holdVariable) + "=" + c.holdAt,
                           "TAVRO_HOLD_CHANGE_SIGNAL=" + signal};
    ASSERT_TRUE(helper.Start(
        {ZUV_UPDATE_HELPER, "-update", "999999", road.fresh, road.installed, "1.0"}, options));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(signal); })) << ReadFile(road.log);
    const std::vector<pid_t> started = tavro::testing::DescendantsOf(helper.pid());
    if (*c.copyHolds != '\0') {
      EXPECT_EQ(ReadFile(copy + "/Contents/version"), c.copyHolds);
    }
    const auto locked = [&road] { return ToolLockHeld(road.installed); };
    EXPECT_TRUE(locked()) << "the hidden copy is locked while the tool works";
    ::kill(helper.pid(), SIGKILL);
    helper.Wait();
    for (pid_t pid : started) ::kill(pid, SIGKILL);
    for (pid_t pid : started)
      EXPECT_TRUE(WaitUntil([pid] { return tavro::testing::ProcessEnded(pid); }));
    ASSERT_TRUE(fs::is_directory(copy)) << "the cut tool left its hidden copy";
    EXPECT_FALSE(locked()) << "nothing holds what the cut tool left";
  }
}

}  // namespace

namespace {

// Environment entries that hold the tool in its first write to a file whose path contains
// `match` until the test removes `signal`, where it goes on.
std::vector<std::string> HoldingWriteUntilReleased(const std::string& match,
                                                   const std::string& signal) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0",
          std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY, "TAVRO_HOLD_WRITE=" + match,
          "TAVRO_HOLD_UNTIL_GONE=1", "TAVRO_HOLD_CHANGE_SIGNAL=" + signal};
}

// A new application of many files, as a real one is.
void AddManyFiles(const std::string& app) {
  fs::create_directories(app + "/Contents/Resources");
  for (int i = 0; i < 300; ++i)
    WriteFile(app + "/Contents/Resources/file" + std::to_string(i) + ".txt", std::to_string(i));
  WriteFile(app + "/Contents/Resources.bin", std::string(1 << 20, 'n'));
}

// Two tools at once (two users' self-updates): the second waits while the first copies and
// swaps, then does its own work whole; or, past its bound, refuses and leaves the first's
// work alone. Each swaps in a whole copy.
TEST(UpdateHelper, TwoToolsAtOnceTakeTurnsTable) {
  const struct {
    const char* name;
    int secondWaitsMs;
    int secondStatus;
    const char* installedAfter;
  } cases[] = {
      {"the second waits for the first", 120000, 0, "newer"},
      {"the second gives up past its bound", 300, 1, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    AddManyFiles(road.fresh);
    const std::string newer = MakeApp(road.dir, "Volumes/Second", "newer");
    AddManyFiles(newer);
    const std::string copy = tavro::update_tool_lock::HiddenCopyPath(road.installed);
    const std::string signal = road.dir.file("held");
    const std::string firstLog = road.dir.file("first.log"),
                      secondLog = road.dir.file("second.log");
    tavro::process::Options first;
    first.captureOutput = false;
    first.environment = HoldingWriteUntilReleased(".update/Contents/Resources.bin", signal);
    first.environment.insert(first.environment.end(), {"TAVRO_UPDATEHELPER_NO_START=1",
                                                       "TAVRO_UPDATEHELPER_LOG=" + firstLog});
    tavro::process::Child one;
    ASSERT_TRUE(one.Start(
        {ZUV_UPDATE_HELPER, "-update", "999999", road.fresh, road.installed, "1.0"}, first));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(signal); })) << ReadFile(firstLog);

    tavro::process::Options second;
    second.captureOutput = false;
    second.environment = {"TAVRO_UPDATEHELPER_NO_START=1", "TAVRO_UPDATEHELPER_LOG=" + secondLog,
                          "TAVRO_UPDATEHELPER_LOCK_WAIT_MS=" + std::to_string(c.secondWaitsMs)};
    tavro::process::Child two;
    ASSERT_TRUE(
        two.Start({ZUV_UPDATE_HELPER, "-update", "999999", newer, road.installed, "1.0"}, second));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(secondLog).find("waiting") != std::string::npos; }))
        << ReadFile(secondLog);
    if (c.secondStatus != 0) {
      const int status = two.Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ReadFile(secondLog);
      EXPECT_NE(ReadFile(secondLog).find("still works on"), std::string::npos);
    }
    // The first's copy is as the first left it: nobody took from it meanwhile.
    EXPECT_EQ(ReadFile(copy + "/Contents/version"), "new");
    EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "old");

    fs::remove(signal);
    int status = one.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(firstLog);
    if (c.secondStatus == 0) {
      status = two.Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(secondLog);
    }
    EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), c.installedAfter);
    const auto in = tavro::testing::TreeSnapshot(road.installed);
    const auto whole = tavro::testing::TreeSnapshot(c.secondStatus == 0 ? newer : road.fresh);
    EXPECT_TRUE(in == whole) << "a whole copy in place: " << in.size() << " of " << whole.size()
                             << " entries";
    EXPECT_EQ(NamesBeside(road.installed), std::vector<std::string>{kApp});
  }
}

// A copy that lost part of itself while it was made (whatever took it) is never swapped in:
// the installed application stays, and is started again, told so.
TEST(UpdateHelper, ACopyNotWholeIsNeverSwappedIn) {
  Road road;
  AddManyFiles(road.fresh);
  const std::string copy = tavro::update_tool_lock::HiddenCopyPath(road.installed);
  const std::string signal = road.dir.file("held");
  tavro::process::Options options;
  options.captureOutput = false;
  options.environment = HoldingWriteUntilReleased(".update/Contents/Resources.bin", signal);
  options.environment.push_back("TAVRO_UPDATEHELPER_LOG=" + road.log);
  tavro::process::Child tool;
  ASSERT_TRUE(tool.Start(
      {ZUV_UPDATE_HELPER, "-update", "999999", road.fresh, road.installed, "1.2.0.003"}, options));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(signal); })) << ReadFile(road.log);
  ASSERT_TRUE(fs::remove(copy + "/Contents/Resources.bin"));
  fs::remove(signal);
  const int status = tool.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ReadFile(road.log);
  EXPECT_NE(ReadFile(road.log).find("copy incomplete"), std::string::npos) << ReadFile(road.log);
  EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "old");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(road.dir.file("started-old")); }));
  EXPECT_EQ(ReadFile(road.dir.file("started-old")),
            "[-selfupdate][-oldtrqx][1.2.0.003][-selfupdatefailed]");
  EXPECT_EQ(NamesBeside(road.installed), std::vector<std::string>{kApp});
}

}  // namespace

namespace {

// An application whose executable records who it runs as, where, with what arguments and
// environment, into `<records>/started-<tag>`.
std::string MakeRecordingApp(const TempDir& dir, const std::string& folder, const std::string& tag,
                             const std::string& records) {
  const std::string app = dir.mkdir(folder + "/" + kApp);
  fs::create_directories(app + "/Contents/MacOS");
  const std::string exe = app + "/Contents/MacOS/Tavro Driver Updater";
  const std::string out = records + "/started-" + tag;
  WriteFile(exe,
            "#!/bin/sh\n{ echo \"uid=$(id -u)\"; echo \"gid=$(id -g)\"; echo \"groups=$(id -G)\";"
            " echo \"pwd=$(pwd)\"; echo \"args=$*\"; env; } > '" +
                out + ".tmp'; mv '" + out + ".tmp' '" + out + "'\n");
  ::chmod(exe.c_str(), 0755);
  WriteFile(app + "/Contents/version", tag);
  return app;
}

// The lines of a record that start with one of `names`, in the order of `names`.
std::string LinesOf(const std::string& record, const std::vector<std::string>& names) {
  std::string out, line;
  for (const std::string& name : names) {
    std::istringstream lines(record);
    while (std::getline(lines, line))
      if (line.rfind(name + "=", 0) == 0) out += line + "\n";
  }
  return out;
}

// Writes "/proc/sys/kernel/ns_last_pid" so that the next process made gets `pid`, and starts
// `argv` as that process; false (nothing left running) when another process took the pid first
// each time, or the kernel lets no one choose.
bool StartAtPid(tavro::process::Child& child, const std::vector<std::string>& argv, pid_t pid) {
  tavro::process::Options quiet;
  quiet.captureOutput = false;
  for (int attempt = 0; attempt < 200; ++attempt) {
    {
      std::ofstream last("/proc/sys/kernel/ns_last_pid");
      last << pid - 1;
      last.close();
      if (!last) return false;
    }
    if (!child.Start(argv, quiet)) return false;
    if (child.pid() == pid) return true;
    child.Stop(SIGKILL);
    child.Wait();
  }
  return false;
}

// What the process named to the tool as the asking updater is by the time the tool looks.
enum class Asker {
  kRunning,              // the asking updater, still running
  kEndedDuringPrompt,    // quit while pkexec asked for the password, as the updater does
  kAnotherUsersProcess,  // a process of root's, with a session of its own
  kTakenAgain,           // ended, and its pid taken by another process of the same user
};

// An administrator who is not root asks for the self-update: the tool runs as root behind
// pkexec, which hands it a bare environment, and starts the updater again, replaced or not,
// as that user in that user's session: the user's ids and home, and the session the asking
// updater left beside the tool (display, language, bus, the program's settings: its system
// root), read as that user, whatever became of the asking updater meanwhile (a prompt lasts as
// long as the user takes), and nothing of any process's environment; nothing that chooses code
// or programs (LD_PRELOAD, PATH) even from that file. A session file that others may read is
// not the user's alone and is not used.
TEST(UpdateHelper, BehindPkexecTheUpdaterStartsAgainAsTheUserWhoAskedTable) {
  const struct {
    const char* name;
    bool newCopy;
    Asker asker;
    mode_t sessionMode;
    const char* startedTag;
    const char* args;
  } cases[] = {
      {"replaced", true, Asker::kRunning, 0600, "new", "args=-selfupdate -oldtrqx 1.0"},
      {"not replaced", false, Asker::kRunning, 0600, "old",
       "args=-selfupdate -oldtrqx 1.0 -selfupdatefailed"},
      {"the asker ended during the prompt", true, Asker::kEndedDuringPrompt, 0600, "new",
       "args=-selfupdate -oldtrqx 1.0"},
      {"the pid is another user's process", true, Asker::kAnotherUsersProcess, 0600, "new",
       "args=-selfupdate -oldtrqx 1.0"},
      {"the pid taken again by another process of the user", true, Asker::kTakenAgain, 0600, "new",
       "args=-selfupdate -oldtrqx 1.0"},
      {"a session file others may read", true, Asker::kRunning, 0644, "new",
       "args=-selfupdate -oldtrqx 1.0"},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir grant;
    std::string why;
    const std::string pkexec = tavro::testing::InstallRootStandin(grant, TAVRO_ROOT_STANDIN, &why);
    if (pkexec.empty()) GTEST_SKIP() << why;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string records = dir.mkdir("records");
    ASSERT_EQ(::chmod(records.c_str(), 0777), 0);
    const std::string home = dir.mkdir("home");
    ASSERT_EQ(::chown(home.c_str(), tavro::testing::kNobody, tavro::testing::kNobody), 0);
    const std::string installed = MakeRecordingApp(dir, "Applications", "old", records);
    std::string fresh = MakeRecordingApp(dir, "Volumes/New", "new", records);
    if (!c.newCopy) fresh = dir.file("Volumes/gone.app");
    // The tool as the updater takes it into its downloads, its knobs beside it.
    const std::string tool = dir.mkdir("Resources") + "/ZuvUpdateHelper";
    fs::copy_file(ZUV_UPDATE_HELPER, tool);
    ::chmod(tool.c_str(), 0755);
    const std::string log = dir.file("helper.log");
    WriteFile(dir.file("Resources/updatehelper.conf"), "log=" + log + "\n");
    // The session the asking updater left beside the tool, nobody's; among its entries some
    // that must never reach what the tool starts, as a user may write anything there.
    const std::string session = dir.file("Resources/updatehelper.session");
    const std::string systemRoot = dir.mkdir("root");
    std::string text;
    for (const std::string& e :
         {"HOME=" + home, std::string("DISPLAY=:42"), "XAUTHORITY=" + home + "/.Xauthority",
          std::string("WAYLAND_DISPLAY=wayland-7"),
          std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/bus"),
          std::string("XDG_RUNTIME_DIR=/run/user/65534"), std::string("LANG=de_DE.UTF-8"),
          std::string("LANGUAGE=de"), std::string("LC_MESSAGES=de_DE.UTF-8"),
          "TAVRO_SYSTEM_ROOT=" + systemRoot, std::string("PATH=/nowhere/bin:/usr/bin:/bin"),
          std::string("LD_PRELOAD=/nowhere/lib/x.so"), std::string("LD_LIBRARY_PATH=/nowhere/lib")})
      text += e + '\0';
    WriteFile(session, text);
    ASSERT_EQ(::chown(session.c_str(), tavro::testing::kNobody, tavro::testing::kNobody), 0);
    ASSERT_EQ(::chmod(session.c_str(), c.sessionMode), 0);
    // Let nobody remove it once read, as from the updater's own downloads.
    ASSERT_EQ(::chown(dir.file("Resources").c_str(), tavro::testing::kNobody, 0), 0);

    const std::vector<std::string> asNobody = tavro::testing::AsNobody({});
    // A process as `who` with a session of its own, which must not reach what the tool starts.
    auto sessionProcess = [&](bool ofNobody, const std::string& display) {
      std::vector<std::string> argv;
      if (ofNobody) argv = asNobody;
      argv.insert(argv.end(), {"env", "-i", "HOME=/elsewhere", "DISPLAY=" + display,
                               "LANG=fr_FR.UTF-8", "TAVRO_SYSTEM_ROOT=/", "sleep", "600"});
      return argv;
    };
    tavro::process::Options quiet;
    quiet.captureOutput = false;
    tavro::process::Child updater;
    const auto runs = [](const tavro::process::Child& child) {
      return [&child] {
        return ReadFile("/proc/" + std::to_string(child.pid()) + "/cmdline").rfind("sleep", 0) == 0;
      };
    };
    ASSERT_TRUE(
        updater.Start(sessionProcess(c.asker != Asker::kAnotherUsersProcess, ":99"), quiet));
    // Asked only once it runs as the process it stands for.
    ASSERT_TRUE(WaitUntil(runs(updater)));
    const pid_t asked = updater.pid();
    tavro::process::Child retaken;
    if (c.asker == Asker::kTakenAgain) {
      updater.Stop(SIGKILL);
      updater.Wait();
      if (!StartAtPid(retaken, sessionProcess(true, ":13"), asked)) {
        skipped = "the freed pid could not be taken again here (ns_last_pid)";
        continue;
      }
      ASSERT_TRUE(WaitUntil(runs(retaken)));
    }
    const std::string answer = dir.file("answer");
    std::vector<std::string> run = asNobody;
    // The prompt lasts until the test answers it.
    run.insert(run.end(), {"env", "TAVRO_STANDIN_ANSWER=" + answer, pkexec, tool, "-update",
                           std::to_string(asked), fresh, installed, "1.0"});
    tavro::process::Child helper;
    ASSERT_TRUE(helper.Start(run, quiet));
    if (c.asker == Asker::kEndedDuringPrompt) {
      // The updater quits once the tool is asked for, while the prompt is open.
      updater.Stop(SIGKILL);
      updater.Wait();
    }
    WriteFile(answer, "");
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(log).find("as user 65534") != std::string::npos; }))
        << ReadFile(log);
    if (updater.pid() > 0 && c.asker != Asker::kTakenAgain &&
        c.asker != Asker::kEndedDuringPrompt) {
      updater.Stop(SIGKILL);
      updater.Wait();
    }
    if (c.asker == Asker::kTakenAgain) {
      retaken.Stop(SIGKILL);
      retaken.Wait();
    }
    helper.Wait();
    const std::string started = records + "/started-" + c.startedTag;
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(started); })) << ReadFile(log);
    const std::string record = ReadFile(started);
    const bool sessionUsed = c.sessionMode == 0600;
    EXPECT_EQ(LinesOf(record, {"uid", "gid", "groups", "pwd", "args"}),
              "uid=65534\ngid=65534\ngroups=65534\npwd=" + std::string(sessionUsed ? home : "/") +
                  "\n" + c.args + "\n")
        << ReadFile(log);
    const std::vector<std::string> names = {
        "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
        "LANG",    "LANGUAGE",   "LC_MESSAGES",     "TAVRO_SYSTEM_ROOT"};
    if (sessionUsed) {
      EXPECT_EQ(LinesOf(record, {"HOME"}), "HOME=" + home + "\n");
      EXPECT_EQ(LinesOf(record, names),
                "DISPLAY=:42\nXAUTHORITY=" + home +
                    "/.Xauthority\nWAYLAND_DISPLAY=wayland-7\n"
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/bus\n"
                    "XDG_RUNTIME_DIR=/run/user/65534\nLANG=de_DE.UTF-8\nLANGUAGE=de\n"
                    "LC_MESSAGES=de_DE.UTF-8\nTAVRO_SYSTEM_ROOT=" +
                    systemRoot + "\n")
          << record << ReadFile(log);
      EXPECT_FALSE(fs::exists(fs::symlink_status(session))) << "the session serves one start";
    } else {
      // Nobody's own home, and no session at all.
      EXPECT_EQ(LinesOf(record, {"HOME"}), "HOME=/nonexistent\n");
      EXPECT_EQ(LinesOf(record, names), "") << record;
      EXPECT_NE(ReadFile(log).find("not the user's alone"), std::string::npos) << ReadFile(log);
    }
    EXPECT_EQ(LinesOf(record, {"PATH", "LD_PRELOAD", "LD_LIBRARY_PATH", "PKEXEC_UID"}),
              "PATH=/usr/local/bin:/usr/bin:/bin\n")
        << record;
    EXPECT_EQ(ReadFile(installed + "/Contents/version"), c.startedTag);
  }
  if (!skipped.empty()) GTEST_SKIP() << "one row: " << skipped;
}

}  // namespace

namespace {

// The Applications folder of a group (root's, group-writable, nobody's group) or of a plain
// owner (nobody's): nobody may put anything at the names the tool uses beside the
// application, before the tool starts and again right after every removal the tool leaves to
// `rm` (the moment a swap in would have to hit). Root's file and folder are never written
// through what nobody put there: the tool replaces the application with a whole copy of its
// own, or fails saying so.
TEST(UpdateHelper, NothingOfRootsIsReachedThroughWhatAnotherPutBesideTheApplicationTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the tool's work and to become nobody";
  const uid_t nobody = tavro::testing::kNobody;
  const struct {
    const char* folder;
    uid_t owner;
    mode_t mode;
  } folders[] = {{"a group's", 0, 0775}, {"a plain owner's", nobody, 0755}};
  // What nobody puts at the hidden copy's name ($1), given root's file ($2) and folder ($3).
  const struct {
    const char* name;
    const char* plant;
  } plants[] = {
      {"a link at a file of the copy to a file of root's",
       "mkdir -p \"$1/Contents\" && ln -s \"$2\" \"$1/Contents/Info.plist\""},
      {"the copy a link to a folder of root's", "ln -s \"$3\" \"$1\""},
      {"a link at a folder of the copy to a folder of root's",
       "mkdir \"$1\" && ln -s \"$3\" \"$1/Contents\""},
  };
  for (const auto& f : folders) {
    for (const auto& p : plants) {
      SCOPED_TRACE(std::string(f.folder) + ", " + p.name);
      Road road;
      WriteFile(road.fresh + "/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
      AddManyFiles(road.fresh);
      ASSERT_EQ(::chmod(road.dir.path().c_str(), 0755), 0);
      const std::string apps = road.dir.file("Applications");
      ASSERT_EQ(::chown(apps.c_str(), f.owner, nobody), 0);
      ASSERT_EQ(::chmod(apps.c_str(), f.mode), 0);
      const std::string rootsFile = road.dir.file("roots-file");
      const std::string rootsFolder = road.dir.mkdir("roots-folder");
      WriteFile(rootsFile, "root's own");
      ASSERT_EQ(::chmod(rootsFile.c_str(), 0600), 0);
      ASSERT_EQ(::chmod(rootsFolder.c_str(), 0700), 0);
      const std::string copy = tavro::update_tool_lock::HiddenCopyPath(road.installed);
      const std::string plant = road.dir.file("plant");
      WriteFile(plant, std::string(p.plant) + "\n");
      ASSERT_EQ(::chmod(plant.c_str(), 0755), 0);
      std::string asNobody;
      for (const std::string& word :
           tavro::testing::AsNobody({"/bin/sh", plant, copy, rootsFile, rootsFolder}))
        asNobody += tavro::shell::Quote(word) + " ";
      asNobody += "2>/dev/null";
      const std::string bin = road.dir.mkdir("bin");
      WriteFile(bin + "/rm", "#!/bin/sh\n/bin/rm \"$@\"; rc=$?\n" + asNobody + "\nexit $rc\n");
      ASSERT_EQ(::chmod((bin + "/rm").c_str(), 0755), 0);
      ASSERT_EQ(std::system(asNobody.c_str()), 0) << "nobody could not plant";

      tavro::process::Options options;
      options.captureOutput = false;
      options.environment = {"TAVRO_UPDATEHELPER_LOG=" + road.log, "TAVRO_UPDATEHELPER_NO_START=1",
                             "PATH=" + bin + ":" + std::getenv("PATH")};
      tavro::process::Child tool;
      ASSERT_TRUE(tool.Start(
          {ZUV_UPDATE_HELPER, "-update", "999999", road.fresh, road.installed, "1.0"}, options));
      const int status = tool.Wait();

      EXPECT_EQ(ReadFile(rootsFile), "root's own") << ReadFile(road.log);
      struct stat st {};
      ASSERT_EQ(::lstat(rootsFile.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_TRUE(fs::is_empty(rootsFolder)) << "something was made in root's folder";
      ASSERT_TRUE(WIFEXITED(status)) << ReadFile(road.log);
      if (WEXITSTATUS(status) == 0) {
        const auto in = tavro::testing::TreeSnapshot(road.installed);
        const auto whole = tavro::testing::TreeSnapshot(road.fresh);
        EXPECT_TRUE(in == whole) << "a whole copy in place: " << in.size() << " of " << whole.size()
                                 << " entries";
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << ReadFile(road.log);
      } else {
        const std::string said = ReadFile(road.log);
        EXPECT_TRUE(said.find(" failed") != std::string::npos ||
                    said.find("incomplete") != std::string::npos)
            << said;
        EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "old");
      }
    }
  }
}

// In a group's Applications folder nobody moves the tool's copy away while it is filled and
// puts a link to a folder of root's at its name: the swap that follows would put that link in
// place of the application. The tool sees that what stands in place is not its copy, puts the
// application back and says so.
TEST(UpdateHelper, ACopyMovedAwayBeforeTheSwapLeavesTheApplicationInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the tool's work and to become nobody";
  Road road;
  AddManyFiles(road.fresh);
  ASSERT_EQ(::chmod(road.dir.path().c_str(), 0755), 0);
  const std::string apps = road.dir.file("Applications");
  ASSERT_EQ(::chown(apps.c_str(), 0, tavro::testing::kNobody), 0);
  ASSERT_EQ(::chmod(apps.c_str(), 0775), 0);
  const std::string rootsFolder = road.dir.mkdir("roots-folder");
  ASSERT_EQ(::chmod(rootsFolder.c_str(), 0700), 0);
  const std::string copy = tavro::update_tool_lock::HiddenCopyPath(road.installed);
  const std::string signal = road.dir.file("held");
  tavro::process::Options options;
  options.captureOutput = false;
  options.environment = HoldingWriteUntilReleased(".update/Contents/Resources.bin", signal);
  options.environment.insert(options.environment.end(), {"TAVRO_UPDATEHELPER_LOG=" + road.log,
                                                         "TAVRO_UPDATEHELPER_NO_START=1"});
  tavro::process::Child tool;
  ASSERT_TRUE(tool.Start(
      {ZUV_UPDATE_HELPER, "-update", "999999", road.fresh, road.installed, "1.0"}, options));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(signal); })) << ReadFile(road.log);
  const tavro::process::Result moved = tavro::process::Run(tavro::testing::AsNobody(
      {"/bin/sh", "-c", "mv -- \"$1\" \"$1.moved\" && ln -s -- \"$2\" \"$1\"", "sh", copy,
       rootsFolder}));
  EXPECT_TRUE(moved.succeeded()) << moved.output;
  fs::remove(signal);
  const int status = tool.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ReadFile(road.log);
  EXPECT_NE(ReadFile(road.log).find("is not the copy this tool made"), std::string::npos)
      << ReadFile(road.log);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(road.installed)));
  EXPECT_EQ(ReadFile(road.installed + "/Contents/version"), "old");
  EXPECT_TRUE(fs::is_empty(rootsFolder)) << "something was made in root's folder";
}

}  // namespace
