// The calling user's processes and the application bundles they run from.
#include "platform/processlist.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plist.h"
#include "platform/process.h"
#include "testsupport/as_nobody.h"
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
  if (::geteuid() != 0) GTEST_SKIP() << "becoming nobody needs root";
  tavro::testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string exe = MakeSleepApp(dir, "Other", "com.zuv.Tavro-Driver-Updater");
  ::chmod(dir.file("Other.app").c_str(), 0755);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!tavro::testing::BecomeNobody()) ::_exit(1);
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
  // The scope gone, /proc answers again: with the caller itself, which may be all a plain user
  // runs.
  const auto list = pl::UserProcesses();
  EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                          [](const pl::RunningProcess& p) { return p.pid == ::getpid(); }));
}

// clone3's arguments, as the kernel reads them (a header of its own may lack them).
struct CloneArguments {
  uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls, setTid, setTidSize,
      cgroup;
};

// Starts a process of nobody's at `pid` (free by then), which waits until it is killed: a
// process of another user's that took a freed pid. Only raw system calls run in it, since the
// C library does not know of a clone3 child. Answers its pid, or -1 with errno.
pid_t NobodyAt(pid_t pid) {
  CloneArguments arguments{};
  arguments.exitSignal = SIGCHLD;
  arguments.setTid = reinterpret_cast<uint64_t>(&pid);
  arguments.setTidSize = 1;
  const long child = ::syscall(SYS_clone3, &arguments, sizeof arguments);
  if (child == 0) {
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
        ::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 ||
        ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0)
      ::syscall(SYS_exit_group, 1);
    for (;;) ::syscall(SYS_pause);
  }
  return static_cast<pid_t>(child);
}

// A process the look at /proc found below the signalling one, ended and reaped by its own
// parent before the signal goes, its pid taken meanwhile by another user's process: that
// process is not signalled, while what is still below is (its parent, here).
TEST(ProcessList, ASignalGoesOnlyToWhatIsStillBelow) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving another user's process a chosen pid needs root";
  int toTest[2], toSignaller[2], leafEnd[2];
  ASSERT_EQ(::pipe(toTest), 0);
  ASSERT_EQ(::pipe(toSignaller), 0);
  ASSERT_EQ(::pipe(leafEnd), 0);
  const pid_t signaller = ::fork();
  if (signaller == 0) {
    // A subreaper, as the rights keeper is, with a child that has a child of its own and reaps
    // it the moment it ends, which is when the test closes the leaf's pipe.
    ::close(leafEnd[1]);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t middle = ::fork();
    if (middle == 0) {
      const pid_t leaf = ::fork();
      if (leaf == 0) {
        char c;
        (void)!::read(leafEnd[0], &c, 1);
        ::_exit(0);
      }
      int status;
      ::waitpid(leaf, &status, 0);
      for (;;) ::pause();
    }
    std::vector<pid_t> below;
    for (int tries = 0; tries < 3000 && below.size() < 2; ++tries) {
      below = pl::DescendantsOf(::getpid());
      if (below.size() < 2) ::usleep(10000);
    }
    pid_t leaf = below.size() == 2 ? (below[0] == middle ? below[1] : below[0]) : -1;
    const size_t signalled = pl::SignalDescendants(SIGKILL, [&] {
      // Between the look and the signals: the test frees the leaf's pid and has it taken.
      (void)!::write(toTest[1], &leaf, sizeof leaf);
      char c;
      (void)!::read(toSignaller[0], &c, 1);
    });
    int status = 0;
    ::waitpid(middle, &status, 0);
    const int answer[2] = {static_cast<int>(signalled),
                           WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 1 : 0};
    (void)!::write(toTest[1], answer, sizeof answer);
    ::_exit(0);
  }
  ASSERT_GT(signaller, 0);
  pid_t leaf = -1;
  ASSERT_EQ(::read(toTest[0], &leaf, sizeof leaf), static_cast<ssize_t>(sizeof leaf));
  ASSERT_GT(leaf, 0) << "the leaf did not start";
  ::close(leafEnd[1]);  // the leaf ends, and the middle reaps it
  const std::string leafDir = "/proc/" + std::to_string(leaf);
  bool freed = false;
  for (int tries = 0; tries < 3000 && !freed; ++tries) {
    freed = ::access(leafDir.c_str(), F_OK) != 0;
    if (!freed) ::usleep(10000);
  }
  const pid_t stranger = freed ? NobodyAt(leaf) : -1;
  const int why = errno;
  (void)!::write(toSignaller[1], "g", 1);
  int answer[2] = {-1, -1};
  ASSERT_EQ(::read(toTest[0], answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
  int status = 0;
  ::waitpid(signaller, &status, 0);
  for (int fd : {toTest[0], toTest[1], toSignaller[0], toSignaller[1], leafEnd[0]}) ::close(fd);
  ASSERT_TRUE(freed) << "the leaf's pid was not freed";
  if (stranger < 0) GTEST_SKIP() << "the freed pid could not be taken: " << std::strerror(why);
  EXPECT_EQ(stranger, leaf);
  EXPECT_EQ(::waitpid(stranger, &status, WNOHANG), 0) << "the other user's process was signalled";
  EXPECT_EQ(answer[1], 1) << "the process still below was not signalled";
  EXPECT_EQ(answer[0], 1);
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, &status, 0);
}

}  // namespace
