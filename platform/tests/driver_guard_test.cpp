// The driver guard between processes on one system root.
#include "platform/driver_guard.h"

#include <gtest/gtest.h>

#include <thread>

#include "testsupport/guard_holder.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

namespace guard = tavro::driver_guard;

TEST(DriverGuard, OneHolderPerSystemRootAndAKilledHolderBlocksNobody) {
  tavro::testing::TempDir root, otherRoot;
  tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
  tavro::testing::GuardHolder holder;
  ASSERT_TRUE(holder.held());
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
