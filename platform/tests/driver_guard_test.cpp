// The driver guard between processes on one system root.
#include "platform/driver_guard.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

namespace guard = tavro::driver_guard;

// A process that takes the guard, says whether it has it, and holds it until it is killed.
struct Holder {
  pid_t pid = -1;
  bool held = false;

  Holder() {
    int answer[2];
    if (::pipe(answer) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(answer[0]);
      guard::Guard g = guard::TryTake();
      const char held = g.held() ? 1 : 0;
      (void)!::write(answer[1], &held, 1);
      for (;;) ::pause();
    }
    ::close(answer[1]);
    char c = 0;
    held = pid > 0 && ::read(answer[0], &c, 1) == 1 && c == 1;
    ::close(answer[0]);
  }
  void Kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Holder() { Kill(); }
};

TEST(DriverGuard, OneHolderPerSystemRootAndAKilledHolderBlocksNobody) {
  tavro::testing::TempDir root, otherRoot;
  tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
  Holder holder;
  ASSERT_TRUE(holder.held);
  EXPECT_FALSE(guard::TryTake().held()) << "a second process took the guard";
  {
    tavro::testing::ScopedEnv other("TAVRO_SYSTEM_ROOT", otherRoot.path().c_str());
    EXPECT_TRUE(guard::TryTake().held()) << "another system root's guard is another one";
  }
  holder.Kill();
  guard::Guard g = guard::TryTake();
  EXPECT_TRUE(g.held()) << "the killed holder's guard stayed";
  // Two threads of one program exclude each other as well.
  bool secondThread = true;
  std::thread([&] { secondThread = guard::TryTake().held(); }).join();
  EXPECT_FALSE(secondThread);
  g.Release();
  std::thread([&] { secondThread = guard::TryTake().held(); }).join();
  EXPECT_TRUE(secondThread);
}

TEST(DriverGuard, ARootThatIsNoFolderGivesNoGuard) {
  tavro::testing::TempDir dir;
  for (const std::string& root : {dir.file("missing"), std::string("/etc/hostname")}) {
    tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.c_str());
    EXPECT_FALSE(guard::TryTake().held()) << root;
  }
}

}  // namespace
