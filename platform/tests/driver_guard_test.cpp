// The driver guard between processes on one system root: who can hold it, and what a lock
// file or folder that someone else could have put there gives.
#include "platform/driver_guard.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/as_nobody.h"
#include "platform/paths.h"
#include "testsupport/file_util.h"
#include "testsupport/guard_holder.h"
#include "testsupport/scoped_env.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"

namespace {

namespace guard = tavro::driver_guard;
namespace fs = std::filesystem;

using tavro::testing::kNobody;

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
    tavro::testing::StderrCapture error;
    EXPECT_FALSE(guard::TryTake().held()) << root;
  }
}

// The system root and every folder on the way to the lock file, then the file itself.
std::vector<std::string> GuardPathsFromTheRoot() {
  std::vector<std::string> chain;
  for (fs::path p = tavro::paths::DriverGuardFilePath();
       p.string().size() > tavro::paths::SystemRoot().size(); p = p.parent_path())
    chain.insert(chain.begin(), p.string());
  chain.insert(chain.begin(), tavro::paths::SystemRoot());
  return chain;
}

// What a plain user (nobody) locks of the guard's folders and file, as far as it can open
// them, and whether TryTake gives it the guard itself: kept until the holder ends.
std::string LockWhatNobodyCan() {
  std::string report;
  for (const std::string& path : GuardPathsFromTheRoot()) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0)
      report += "locked " + path + "\n";
  }
  static guard::Guard taken;
  {
    tavro::testing::StderrCapture quiet;
    taken = guard::TryTake();
  }
  if (taken.held()) report += "took the guard\n";
  return report;
}

// Whatever a plain user locks of the guard's folders and file, before they exist and after,
// the work done with rights takes the guard; and the user never holds the guard itself.
TEST(DriverGuard, APlainUserCannotHoldIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming nobody needs root";
  for (const bool madeBefore : {false, true}) {
    tavro::testing::TempDir root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
    if (madeBefore) ASSERT_TRUE(guard::TryTake().held());
    tavro::testing::NobodyHolding nobody(LockWhatNobodyCan);
    ASSERT_NE(nobody.held().find("locked " + root.path()), std::string::npos)
        << "nobody could not even lock the system root: " << nobody.held();
    EXPECT_EQ(nobody.held().find("took the guard"), std::string::npos);
    guard::Guard taken = guard::TryTake();
    EXPECT_TRUE(taken.held()) << (madeBefore ? "after" : "before")
                              << " the guard's files were made, nobody held: " << nobody.held();
    tavro::testing::GuardHolder next;
    EXPECT_FALSE(next.held()) << "the guard held by root was taken again";
  }
}

// What someone else may have put where the lock file or its folders go: the guard is refused
// with the reason, nothing is followed, nothing waited on. A sticky folder on the way, where
// nobody replaces what another made, will do.
TEST(DriverGuard, APlantedLockFileOrFolderGivesNoGuardTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  struct Case {
    std::string what;
    std::function<void(const std::string& folder, const std::string& lock,
                       const std::string& elsewhere)>
        plant;
    bool held;
  };
  auto owned = [](const std::string& path, uid_t uid, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const Case cases[] = {
      {"a link to a missing file",
       [](auto&, auto& lock, auto& elsewhere) { fs::create_symlink(elsewhere + "/lock", lock); },
       false},
      {"a link to root's own file",
       [](auto&, auto& lock, auto& elsewhere) {
         tavro::testing::WriteFile(elsewhere + "/lock", "");
         ::chmod((elsewhere + "/lock").c_str(), 0600);
         fs::create_symlink(elsewhere + "/lock", lock);
       },
       false},
      {"a FIFO", [](auto&, auto& lock, auto&) { ::mkfifo(lock.c_str(), 0600); }, false},
      {"another user's file",
       [&](auto&, auto& lock, auto&) {
         tavro::testing::WriteFile(lock, "");
         owned(lock, kNobody, 0600);
       },
       false},
      {"a file others may open",
       [&](auto&, auto& lock, auto&) {
         tavro::testing::WriteFile(lock, "");
         owned(lock, 0, 0644);
       },
       false},
      {"root's file with a hard link to it elsewhere",
       [&](auto&, auto& lock, auto& elsewhere) {
         tavro::testing::WriteFile(lock, "");
         owned(lock, 0, 0600);
         ASSERT_EQ(::link(lock.c_str(), (elsewhere + "/second way in").c_str()), 0);
       },
       false},
      {"a folder others may write", [&](auto& folder, auto&, auto&) { owned(folder, 0, 0777); },
       false},
      {"a sticky folder others may write",
       [&](auto& folder, auto&, auto&) { owned(folder, 0, 01777); }, false},
      {"another user's folder", [&](auto& folder, auto&, auto&) { owned(folder, kNobody, 0755); },
       false},
      {"a link in place of the folder",
       [](auto& folder, auto&, auto& elsewhere) {
         fs::remove(folder);
         fs::create_symlink(elsewhere, folder);
       },
       false},
      {"a folder on the way others may write",
       [&](auto& folder, auto&, auto&) { owned(fs::path(folder).parent_path().string(), 0, 0777); },
       false},
      {"a sticky folder on the way",
       [&](auto& folder, auto&, auto&) {
         owned(fs::path(folder).parent_path().string(), 0, 01777);
       },
       true},
  };
  for (const Case& c : cases) {
    tavro::testing::TempDir root, other;
    tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
    const std::string lock = tavro::paths::DriverGuardFilePath();
    const std::string folder = fs::path(lock).parent_path().string();
    fs::create_directories(folder);
    ::chmod(other.path().c_str(), 0700);
    c.plant(folder, lock, other.path());
    tavro::testing::StderrCapture error;
    const bool held = guard::TryTake().held();
    const std::string said = error.Finish();
    EXPECT_EQ(held, c.held) << c.what << ": " << said;
    if (!c.held) EXPECT_NE(said.find("cannot be taken"), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(other.path() + "/driver.lock")) << c.what << ": followed";
    if (c.what != "a link to root's own file")
      EXPECT_FALSE(fs::exists(other.path() + "/lock")) << c.what << ": followed";
  }
}

}  // namespace
