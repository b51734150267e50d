// The calling user's processes and the application bundles they run from.
#include "platform/processlist.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/plist.h"
#include "platform/process.h"
#include "testsupport/temp_dir.h"

namespace {

namespace pl = tavro::processlist;

// Makes "<dir>/<name>.app" with the bundle id and a copy of `sleep` as its executable.
std::string MakeSleepApp(const tavro::testing::TempDir& dir, const std::string& name,
                         const std::string& bundleId) {
  std::string app = dir.mkdir(name + ".app/Contents/MacOS");
  std::string exe = app + "/" + name;
  std::filesystem::copy_file("/bin/sleep", exe);
  ::chmod(exe.c_str(), 0755);
  auto info = tavro::plist::Value::MakeDict();
  info.dict.emplace_back("CFBundleIdentifier", tavro::plist::Value::MakeString(bundleId));
  tavro::plist::WriteFileAtomic(dir.file(name + ".app/Contents/Info.plist"), info);
  return exe;
}

TEST(ProcessList, DescribeExecutableTable) {
  struct Case {
    const char* path;
    bool app;
    const char* name;
    const char* bundle;
  };
  const Case cases[] = {
      {"/Applications/Tavro Driver Updater.app/Contents/MacOS/Tavro Driver Updater", true,
       "Tavro Driver Updater", "/Applications/Tavro Driver Updater.app"},
      {"/x/A.app/Contents/MacOS/other-name", true, "A", "/x/A.app"},
      {"/x/A.app/Contents/MacOS/sub/tool", false, "", ""},
      {"/x/A.app/Contents/Resources/tool", false, "", ""},
      {"/x/.app/Contents/MacOS/x", false, "", ""},
      {"/usr/bin/sleep", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    pl::RunningProcess p = pl::DescribeExecutable(c.path);
    EXPECT_EQ(p.isApplication, c.app) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.bundlePath, c.bundle) << c.path;
  }
}

TEST(ProcessList, SeesOwnApplicationWithItsBundleId) {
  tavro::testing::TempDir dir;
  std::string exe = MakeSleepApp(dir, "X", "com.zuv.Tavro-Driver-Updater");
  tavro::process::Child child;
  ASSERT_TRUE(child.Start({exe, "60"}));
  auto list = pl::UserProcesses();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const pl::RunningProcess& p) { return p.pid == child.pid(); });
  ASSERT_NE(it, list.end());
  EXPECT_TRUE(it->isApplication);
  EXPECT_EQ(it->name, "X");
  EXPECT_EQ(it->bundleIdentifier, "com.zuv.Tavro-Driver-Updater");
  EXPECT_EQ(it->executable, exe);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  // The caller itself is in its own list.
  EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                          [](const pl::RunningProcess& p) { return p.pid == ::getpid(); }));
}

TEST(ProcessList, OtherUsersProcessesAreLeftOut) {
  struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || ::geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
  tavro::testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string exe = MakeSleepApp(dir, "Other", "com.zuv.Tavro-Driver-Updater");
  ::chmod(dir.file("Other.app").c_str(), 0755);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(1);
    ::close(ready[0]);
    ::execl(exe.c_str(), exe.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(1);
  }
  ::close(ready[1]);
  char c;
  (void)::read(ready[0], &c, 1);  // closes at exec
  ::close(ready[0]);
  auto list = pl::UserProcesses();
  EXPECT_TRUE(std::none_of(list.begin(), list.end(),
                           [&](const pl::RunningProcess& p) { return p.pid == pid; }));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(ProcessList, DoubleAnswersInsteadOfProc) {
  pl::RunningProcess fake;
  fake.pid = 42;
  {
    pl::ScopedProcessList scope([&] { return std::vector<pl::RunningProcess>{fake}; });
    auto list = pl::UserProcesses();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pid, 42);
  }
  EXPECT_GT(pl::UserProcesses().size(), 1u);
}

}  // namespace
