// The installers' queue lock seen from a user who is not root: an administrator takes it
// through pkexec and the rights keeper, which waits for root's holder as root would, and a
// plain user without the grant gets none.
#include "platform/queue_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "testsupport/as_nobody.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace priv = tavro::privilege;
namespace queue_lock = tavro::queue_lock;
using std::chrono::milliseconds;
using tavro::testing::TempDir;

// The set-user-id pkexec stand-in and a keeper beside it, in a folder only root and nobody
// may enter; empty where nobody cannot get root's rights here.
struct Rights {
  TempDir dir;
  std::string pkexec;
  std::string keeper;
  std::string why;
  Rights() {
    pkexec = tavro::testing::InstallRootStandin(dir, TAVRO_ROOT_STANDIN, &why);
    if (pkexec.empty()) return;
    keeper = pkexec.substr(0, pkexec.rfind('/')) + "/" + priv::kRightsKeeperName;
    std::error_code ec;
    std::filesystem::copy_file(TAVRO_RIGHTS_KEEPER, keeper, ec);
    if (ec || ::chmod(keeper.c_str(), 0755) != 0) {
      why = "cannot put the keeper beside the stand-in";
      pkexec.clear();
    }
  }
};

// A system root of root's that nobody may read.
struct RootsSystemRoot {
  TempDir root;
  tavro::testing::ScopedEnv env{"TAVRO_SYSTEM_ROOT", root.path().c_str()};
  RootsSystemRoot() { ::chmod(root.path().c_str(), 0755); }
};

// The wait for another installer is bounded, and said as it begins. Held by another all along,
// the lock is refused once the bound has passed, as held too long, while the other still holds
// it: the wait ended at its bound, not at the holder's end (the holder lets go only when the
// wait has not ended within a time far past any bound a loaded machine could stretch it to).
// Let go while "waiting" is said, it is taken: the wait was said while it could still end in a
// take, not once it had been lost. The holder is another open of the file in this process,
// which flock excludes as it excludes another program.
TEST(QueueLock, TheWaitEndsAtItsBound) {
  tavro::testing::TempDir root;
  ::chmod(root.path().c_str(), 0755);
  using Clock = std::chrono::steady_clock;
  std::string why;
  bool busy = false;
  int holder = queue_lock::OpenAndLock(root.path(), milliseconds(1), {}, &why, &busy);
  ASSERT_GE(holder, 0) << why;
  // Whether another open of the lock file could take it now.
  const std::string file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(holder));
  const auto free = [&] {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return taken;
  };
  const milliseconds bound(3000);
  int told = 0;
  bool heldWhenRefused = false;
  std::atomic<bool> ended{false};
  const Clock::time_point start = Clock::now();
  Clock::time_point refusedAt;
  std::thread waiter([&] {
    const int fd = queue_lock::OpenAndLock(
        root.path(), bound, [&] { ++told; }, &why, &busy);
    refusedAt = Clock::now();
    heldWhenRefused = !free();
    if (fd >= 0) ::close(fd);
    ended = true;
  });
  const bool endedWhileHeld =
      tavro::testing::WaitUntil([&] { return ended.load(); }, tavro::testing::kSignBound);
  ::close(holder);
  waiter.join();
  ASSERT_TRUE(endedWhileHeld) << "the wait went on past its bound until the holder let go";
  EXPECT_TRUE(busy);
  EXPECT_EQ(why, queue_lock::HeldTooLong(bound));
  EXPECT_TRUE(heldWhenRefused) << "refused though no one held it";
  EXPECT_EQ(told, 1) << "the wait was not said once";
  EXPECT_GE(refusedAt - start, bound) << "refused before its bound";

  // Let go as the wait is said, with a bound no machine reaches: taken.
  holder = queue_lock::OpenAndLock(root.path(), milliseconds(1), {}, &why, &busy);
  ASSERT_GE(holder, 0) << why;
  told = 0;
  busy = false;
  const int fd = queue_lock::OpenAndLock(
      root.path(), tavro::testing::kSignBound,
      [&] {
        ++told;
        ::close(holder);
      },
      &why, &busy);
  if (told == 0) ::close(holder);
  EXPECT_GE(fd, 0) << "the wait was said only once it was lost: " << why;
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(busy);
  if (fd >= 0) ::close(fd);
}

// A plain user's system root in which `var`, or `var/run`, is that user's link to a folder of
// root's: neither root's own take (root's create) nor the keeper run as root for an
// administrator follows it. Nothing is made in root's folder or given to the user there, and
// the lock is refused, the link named.
TEST(QueueLock, AUsersLinkOnTheWayLeadsRootNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "a system root of another user's needs root";
  struct Case {
    const char* name;
    std::string link;  // beneath the user's system root
    bool keeper;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"var, root's take", "var", false, "the folder var is a link, not followed"},
      {"var, the keeper", "var", true, "the folder var is a link, not followed"},
      {"var/run, root's take", "var/run", false, "its folder is a link, not followed"},
      {"var/run, the keeper", "var/run", true, "its folder is a link, not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir users, roots;
    ASSERT_EQ(::chown(users.path().c_str(), 65534, 65534), 0);
    ::chmod(users.path().c_str(), 0755);
    ::chmod(roots.path().c_str(), 0755);
    if (c.link == "var/run") {
      ASSERT_EQ(::mkdir((users.path() + "/var").c_str(), 0755), 0);
      ASSERT_EQ(::chown((users.path() + "/var").c_str(), 65534, 65534), 0);
    }
    const std::string link = users.path() + "/" + c.link;
    ASSERT_EQ(::symlink(roots.path().c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    std::string said;
    if (c.keeper) {
      int channel[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
      tavro::process::Options options;
      options.captureError = true;
      options.inputFd = channel[1];
      options.reportFd = channel[0];
      options.onReport = [&said](const std::string& piece) {
        said += piece;
        return std::optional<std::chrono::milliseconds>();
      };
      options.limit = std::chrono::minutes(3);
      const tavro::process::Result r =
          tavro::process::Run({TAVRO_RIGHTS_KEEPER, "--queue-lock", users.path(), "200"}, options);
      ::close(channel[0]);
      EXPECT_EQ(r.exitCode(), 2) << r.error;
    } else {
      bool busy = false;
      const int fd = queue_lock::OpenAndLock(users.path(), milliseconds(200), {}, &said, &busy);
      if (fd >= 0) ::close(fd);
      EXPECT_LT(fd, 0) << "taken beneath the user's link";
    }
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    for (const auto& entry : std::filesystem::directory_iterator(roots.path()))
      ADD_FAILURE() << "made in root's folder: " << entry.path();
  }
}

// A run folder that is root's own link in a folder of root's, as /var/run leads to /run on
// Linux, is followed: the lock is made and taken in the folder it leads to.
TEST(QueueLock, RootsOwnRunFolderLinkIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "the link must be root's";
  TempDir root;
  ::chmod(root.path().c_str(), 0755);
  const std::string run = root.path() + "/run";
  ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root.path() + "/var").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../run", (root.path() + "/var/run").c_str()), 0);
  std::string why;
  bool busy = false;
  const int fd = queue_lock::OpenAndLock(root.path(), milliseconds(200), {}, &why, &busy);
  EXPECT_GE(fd, 0) << why;
  if (fd >= 0) ::close(fd);
  struct stat st {};
  EXPECT_EQ(::lstat((run + "/tavro-installer-queue.lock").c_str(), &st), 0);
}

// Root holds the lock, an administrator asks for it and says when it waits, root lets go:
// the administrator holds it then, one that a second take (through the keeper too) waits
// for and does not get, whose file the administrator cannot open itself; once the
// administrator's process has ended, root takes it at once.
TEST(QueueLock, AnAdministratorTakesItThroughPkexecOnceRootLetsGo) {
  Rights rights;
  if (rights.pkexec.empty()) GTEST_SKIP() << rights.why;
  RootsSystemRoot system;
  const std::string lockPath = tavro::paths::QueueLockFilePath();
  std::string why;
  bool busy = false;
  int rootsHold = queue_lock::OpenAndLock(system.root.path(), milliseconds(1), {}, &why, &busy);
  ASSERT_GE(rootsHold, 0) << why;
  int told[2];
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  std::optional<std::string> said;
  std::atomic<bool> ended{false};
  std::thread administrator([&] {
    said = tavro::testing::RunAsNobody([&]() -> std::string {
      // Root's hold is root's alone: the fork's copy of it goes.
      ::close(rootsHold);
      priv::ScopedBackend backend(
          std::make_shared<priv::SystemBackend>(rights.pkexec, rights.keeper));
      queue_lock::Lock lock = queue_lock::Take(tavro::testing::kSignBound, [&] {
        const char byte = 'w';
        (void)!::write(told[1], &byte, 1);
      });
      if (!lock.held()) return "not held: " + lock.why();
      std::string seen = "held";
      bool waited = false;
      const queue_lock::Lock second = queue_lock::Take(milliseconds(200), [&] { waited = true; });
      seen += second.held() ? ", taken twice" : ", second: " + second.why();
      seen += waited ? " (waited)" : " (never waited)";
      const int own = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
      seen += own >= 0 ? ", opened by its user"
                       : std::string(", its own open: ") + std::strerror(errno);
      return seen;
    });
    ended = true;
  });
  // Root lets go only once the administrator waits for it.
  const bool waits = tavro::testing::WaitUntil(
      [&] {
        struct pollfd ready = {told[0], POLLIN, 0};
        return ended || ::poll(&ready, 1, 0) == 1;
      },
      tavro::testing::kSignBound);
  ::close(rootsHold);
  administrator.join();
  ::close(told[0]);
  ::close(told[1]);
  EXPECT_TRUE(waits) << "the administrator never said that it waits";
  ASSERT_TRUE(said.has_value()) << "nobody could not run the test's body";
  EXPECT_EQ(*said,
            "held, second: another installer held it for 200 ms (waited), its own open: "
            "Permission denied");
  struct stat st {};
  ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const int after = queue_lock::OpenAndLock(system.root.path(), milliseconds(1), {}, &why, &busy);
  EXPECT_GE(after, 0) << "the administrator's lock outlived its process: " << why;
  if (after >= 0) ::close(after);
}

// Users who cannot have the lock: without pkexec, refused by it, or opening it themselves;
// and the keeper's open judges the file as root's own does (a link at its place is never
// followed). None of them holds it after, and nothing of theirs stands in root's way.
TEST(QueueLock, AUserWithoutTheRightsGetsNoneTable) {
  Rights rights;
  if (rights.pkexec.empty()) GTEST_SKIP() << rights.why;
  enum class Road { kNoPkexec, kRefusedPrompt, kOwnOpen, kLinkAtTheLock };
  struct Case {
    const char* name;
    Road road;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"no pkexec", Road::kNoPkexec, "no administrator rights (/nonexistent/pkexec is missing)"},
      {"the prompt refused", Road::kRefusedPrompt, "no administrator rights were given"},
      {"its own open", Road::kOwnOpen, "it is user 0's and this is user 65534"},
      {"a link at the lock", Road::kLinkAtTheLock, "a link stands in its place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootsSystemRoot system;
    const std::string lockPath = tavro::paths::QueueLockFilePath();
    std::filesystem::create_directories(std::filesystem::path(lockPath).parent_path());
    for (const std::string& folder : {system.root.path() + "/var", system.root.path() + "/var/run"})
      ::chmod(folder.c_str(), 0755);
    const std::string elsewhere = system.root.file("elsewhere");
    if (c.road == Road::kLinkAtTheLock) {
      ASSERT_EQ(::symlink(elsewhere.c_str(), lockPath.c_str()), 0);
    }
    std::optional<tavro::testing::ScopedEnv> refuse;
    if (c.road == Road::kRefusedPrompt) refuse.emplace("TAVRO_STANDIN_REFUSE", "1");
    const std::optional<std::string> said = tavro::testing::RunAsNobody([&]() -> std::string {
      std::string why;
      bool busy = false;
      if (c.road == Road::kOwnOpen) {
        const int fd =
            queue_lock::OpenAndLock(system.root.path(), milliseconds(1), {}, &why, &busy);
        return fd >= 0 ? "held" : why;
      }
      priv::ScopedBackend backend(std::make_shared<priv::SystemBackend>(
          c.road == Road::kNoPkexec ? "/nonexistent/pkexec" : rights.pkexec, rights.keeper));
      const queue_lock::Lock lock = queue_lock::Take(milliseconds(200), {});
      return lock.held() ? "held" : lock.why();
    });
    ASSERT_TRUE(said.has_value()) << "nobody could not run the test's body";
    EXPECT_EQ(*said, c.why);
    EXPECT_FALSE(std::filesystem::exists(elsewhere)) << "the link was followed";
    if (c.road != Road::kLinkAtTheLock) {
      std::string why;
      bool busy = false;
      const int fd = queue_lock::OpenAndLock(system.root.path(), milliseconds(1), {}, &why, &busy);
      EXPECT_GE(fd, 0) << why;
      if (fd >= 0) ::close(fd);
    }
  }
}

}  // namespace
