// Road tests of ZuvUpdateHelper: the built tool replaces an application once the waited
// process ends, and starts the new one; its knobs keep the old one in place.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_dir.h"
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
  // Nothing is left beside the installed application; the new one stays where it was.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(road.dir.file("Applications")))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{kApp});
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
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.file("Applications")))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{kApp}) << "nothing half-copied stays beside it";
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

// While the tool works, its hidden copy beside the installed application is locked (during
// the copy it is the new application, after the swap the old one); once the tool is gone,
// whatever it left is free: that is how an updater started meanwhile tells a copy at work
// from one a cut tool left.
TEST(UpdateHelper, ItsHiddenCopyIsLockedWhileTheToolWorksTable) {
  const struct {
    const char* name;
    const char* holdVariable;
    const char* holdAt;
    const char* copyHolds;  // the version the hidden copy holds while the tool is held
  } cases[] = {
      {"in the middle of the copy", "TAVRO_HOLD_WRITE", ".update/Contents/Resources.bin", ""},
      {"after the swap", "TAVRO_HOLD_RENAME", "/Tavro Driver Updater.app", "old"},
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
    const auto locked = [&copy] {
      const int fd = ::open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return false;
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      ::close(fd);
      return held;
    };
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
