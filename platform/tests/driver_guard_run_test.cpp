// The driver guard in the tools run with rights: it lasts while any process of the run lives,
// after its caller is killed, as root and behind pkexec, and a run's limit ends every one of
// them before the guard is free.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "testsupport/as_nobody.h"
#include "platform/driver_guard.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/guard_holder.h"
#include "testsupport/processes.h"
#include "testsupport/scoped_env.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace guard = tavro::driver_guard;
namespace priv = tavro::privilege;
using tavro::testing::TempDir;

// Whether another process could take the guard now.
bool FreeForAnother() { return tavro::testing::GuardHolder().held(); }

pid_t PidIn(const std::string& path) {
  const std::string text = tavro::testing::ReadFile(path);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// The set-user-id pkexec stand-in installed in `grant` with the rights keeper beside it, as
// both are shipped; false, with `why`, when the stand-in cannot be installed here.
bool KeeperBesideAPkexecStandin(TempDir& grant, std::string* pkexec, std::string* keeper,
                                std::string* why) {
  *pkexec = tavro::testing::InstallRootStandin(grant, TAVRO_ROOT_STANDIN, why);
  if (pkexec->empty()) return false;
  *keeper = pkexec->substr(0, pkexec->rfind('/')) + "/" + priv::kRightsKeeperName;
  std::error_code ec;
  if (!std::filesystem::copy_file(TAVRO_RIGHTS_KEEPER, *keeper, ec) ||
      ::chmod(keeper->c_str(), 0755) != 0) {
    *why = "the keeper could not be put beside the stand-in";
    ADD_FAILURE() << *why;
    return false;
  }
  return true;
}

// A tool that starts a child in a session (and group) of its own, which lasts until the
// file "child may end" exists, and lasts itself until "tool may end" exists; each writes
// its pid where the test finds it. The marks are made by the test's end whatever happened.
class TwoLevelRun {
 public:
  TwoLevelRun() { ::chmod(marks_.path().c_str(), 0755); }
  ~TwoLevelRun() {
    LetEnd("child may end");
    LetEnd("tool may end");
    for (const char* name : {"child", "tool"}) {
      const pid_t pid = PidIn(marks_.file(name));
      if (pid > 0 && !tavro::testing::ProcessEnded(pid))
        tavro::testing::WaitUntil([pid] { return tavro::testing::ProcessEnded(pid); });
    }
  }
  std::vector<std::string> Command() const {
    const std::string at = marks_.path() + "/";
    return {"/bin/sh", "-c",
            "setsid /bin/sh -c 'echo $$ > \"" + at + "child\"; until [ -e \"" + at +
                "child may end\" ]; do sleep 0.05; done' & echo $$ > \"" + at +
                "tool\"; until [ -e \"" + at + "tool may end\" ]; do sleep 0.05; done"};
  }
  bool BothStarted() const {
    return tavro::testing::WaitUntil(
        [this] { return PidIn(marks_.file("tool")) > 0 && PidIn(marks_.file("child")) > 0; });
  }
  void LetEnd(const std::string& mark) { tavro::testing::WriteFile(marks_.file(mark), ""); }
  bool Ended(const char* who) const {
    const pid_t pid = PidIn(marks_.file(who));
    return pid > 0 &&
           tavro::testing::WaitUntil([pid] { return tavro::testing::ProcessEnded(pid); });
  }

  // With the run's caller gone (`caller` says how): the guard stays held while the tool runs
  // and while only its child runs, and is free once both have ended.
  void ExpectTheGuardKeptToTheLastProcess(const std::string& caller) {
    EXPECT_FALSE(FreeForAnother()) << "the guard ended with " << caller;
    LetEnd("tool may end");
    ASSERT_TRUE(Ended("tool"));
    EXPECT_FALSE(FreeForAnother()) << "the guard ended with the tool while its child runs";
    LetEnd("child may end");
    ASSERT_TRUE(Ended("child"));
    EXPECT_TRUE(tavro::testing::WaitUntil(FreeForAnother)) << "the guard outlived the run";
  }

 private:
  TempDir marks_;
};

// The updater killed alone while its tool runs with rights: the tool and the child it
// started keep the guard, whichever group they are in, until the last of them has ended.
// Root runs the tool itself, or, with a limit, beside the rights keeper.
TEST(DriverGuardRun, AKilledCallersToolKeepsTheGuardUntilItsLastProcessEndsTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tools run as root here";
  for (const std::chrono::milliseconds limit :
       {std::chrono::milliseconds(0), std::chrono::milliseconds(600000)}) {
    SCOPED_TRACE(limit.count() == 0 ? "without a limit" : "with the keeper's limit");
    TempDir root;
    tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
    TwoLevelRun run;
    const pid_t caller = ::fork();
    if (caller == 0) {
      priv::ScopedBackend backend(
          std::make_shared<priv::SystemBackend>("/nonexistent/pkexec", TAVRO_RIGHTS_KEEPER));
      guard::Guard held = guard::TryTake();
      priv::Handle rights = priv::Acquire();
      if (!held.held() || rights == nullptr) ::_exit(3);
      priv::RunStreamed(
          rights, run.Command(), [](const std::string&) {}, limit);
      ::_exit(0);
    }
    ASSERT_GT(caller, 0);
    const bool started = run.BothStarted();
    ::kill(caller, SIGKILL);
    int status = 0;
    while (::waitpid(caller, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(started) << "the tool or its child did not start";
    run.ExpectTheGuardKeptToTheLastProcess("its killed caller");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A run on the driver's road that no keeper of ours can keep is refused, root's too: without
// the run's subreaper nothing tells when its last process has ended. No road (Run,
// RunStreamed with and without a limit, RunAsCaller) starts the tool, and each says why.
TEST(DriverGuardRun, WithoutATrustedKeeperARunHoldingTheGuardIsRefusedTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's own road: root runs tools without pkexec";
  TempDir root;
  tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
  TempDir marks;
  const std::string ran = marks.file("ran");
  priv::ScopedBackend backend(
      std::make_shared<priv::SystemBackend>("/nonexistent/pkexec", "/nonexistent/rightskeeper"));
  guard::Guard held = guard::TryTake();
  ASSERT_TRUE(held.held());
  priv::Handle rights = priv::Acquire();
  ASSERT_NE(rights, nullptr);
  const std::vector<std::string> tool{"/bin/sh", "-c", "echo ran >> '" + ran + "'"};
  const struct {
    const char* what;
    std::function<priv::RunResult()> run;
  } roads[] = {
      {"Run", [&] { return priv::Run(rights, tool); }},
      {"RunStreamed without a limit",
       [&] { return priv::RunStreamed(rights, tool, [](const std::string&) {}); }},
      {"RunStreamed with a limit",
       [&] {
         return priv::RunStreamed(
             rights, tool, [](const std::string&) {}, std::chrono::milliseconds(60000));
       }},
      {"RunAsCaller", [&] { return priv::RunAsCaller(tool, true, false); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    tavro::testing::StderrCapture error;
    const priv::RunResult result = road.run();
    const std::string said = error.Finish();
    EXPECT_FALSE(result.started);
    EXPECT_NE(said.find("A run holding the driver guard is refused: its rights keeper cannot be "
                        "used"),
              std::string::npos)
        << said;
  }
  EXPECT_FALSE(std::filesystem::exists(ran)) << tavro::testing::ReadFile(ran);
  priv::Release(rights);
}

// The same behind pkexec (a set-user-id stand-in): an administrator who is not root takes
// the guard through the rights keeper, which hands the open lock file over, and the run's
// tool gets it from the keeper, with a limit (the updater's run) or without one (the
// installer's wizard). The caller ends with the tool still running.
TEST(DriverGuardRun, AnAdministratorsGuardIsTakenAndKeptThroughPkexecTable) {
  TempDir grant;
  std::string pkexec, keeper, why;
  if (!KeeperBesideAPkexecStandin(grant, &pkexec, &keeper, &why)) GTEST_SKIP() << why;
  for (const std::chrono::milliseconds limit :
       {std::chrono::milliseconds(600000), std::chrono::milliseconds(0)}) {
    SCOPED_TRACE(limit.count() == 0 ? "without a limit" : "with a limit");
    TempDir root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
    TwoLevelRun run;
    const std::optional<std::string> said = tavro::testing::RunAsNobody([&]() -> std::string {
      priv::ScopedBackend backend(std::make_shared<priv::SystemBackend>(pkexec, keeper));
      tavro::testing::StderrCapture error;
      static guard::Guard held;
      held = guard::TryTake();
      if (!held.held()) return "no guard: " + error.Finish();
      if (guard::TryTake().held()) return "taken twice";
      priv::Handle rights = priv::Acquire();
      if (rights == nullptr) return "no rights";
      // The caller goes away while the run goes on: its process ends with this answer.
      std::thread([rights, command = run.Command(), limit] {
        priv::RunStreamed(
            rights, command, [](const std::string&) {}, limit);
      }).detach();
      return run.BothStarted() ? "running" : "not started: " + error.Finish();
    });
    ASSERT_TRUE(said.has_value()) << "nobody could not run the test's body";
    ASSERT_EQ(*said, "running");
    run.ExpectTheGuardKeptToTheLastProcess("the administrator's process");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A run whose tool never ends and whose child, in a group of its own, ignores every polite
// signal: at the limit every process of the run is gone, and only then does the run return,
// with the guard free.
TEST(DriverGuardRun, TheLimitEndsEveryProcessOfTheRunBeforeTheGuardIsFree) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tools run as root here";
  TempDir root, marks;
  tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
  priv::ScopedBackend backend(
      std::make_shared<priv::SystemBackend>("/nonexistent/pkexec", TAVRO_RIGHTS_KEEPER));
  const std::string at = marks.path() + "/";
  const std::vector<std::string> tool = {
      "/bin/sh", "-c",
      "setsid /bin/sh -c 'trap \"\" HUP INT TERM; echo $$ > \"" + at +
          "child\"; while :; do sleep 0.05; done' & until [ -s \"" + at +
          "child\" ]; do sleep 0.05; done; touch \"" + at + "up\"; while :; do sleep 0.05; done"};
  guard::Guard held = guard::TryTake();
  ASSERT_TRUE(held.held());
  priv::Handle rights = priv::Acquire();
  ASSERT_NE(rights, nullptr);
  priv::RunResult result;
  std::thread caller([&] {
    result = priv::RunStreamed(
        rights, tool, [](const std::string&) {}, std::chrono::milliseconds(8000));
  });
  // Only the run holds the guard from here on.
  const bool up = tavro::testing::WaitUntil([&] { return std::filesystem::exists(at + "up"); },
                                            std::chrono::seconds(8));
  held.Release();
  caller.join();
  priv::Release(rights);
  const pid_t child = PidIn(at + "child");
  ASSERT_TRUE(up && child > 0) << "the tool's child did not start within the limit";
  EXPECT_TRUE(result.timedOut);
  const bool childEnded = tavro::testing::ProcessEnded(child);
  EXPECT_TRUE(childEnded) << "the child in a group of its own outlived the limit";
  EXPECT_TRUE(FreeForAnother()) << "the guard is held after the run's end";
  if (!childEnded) ::kill(child, SIGKILL);
}

// What a program holding the guard starts: a tool run with rights has the guard's lock file
// open, as root and behind pkexec (through the keeper); any other child (a transfer, say)
// does not, nor does a tool run once the guard is given back.
TEST(DriverGuardRun, OnlyToolsRunWithRightsGetTheGuardTable) {
  const std::vector<std::string> listing = {"/bin/sh", "-c", "ls -l /proc/$$/fd"};
  auto opened = [](const std::string& output) {
    return output.find("driver.lock") != std::string::npos ? "open" : "not open";
  };
  auto body = [&](const std::shared_ptr<priv::Backend>& backend) -> std::string {
    priv::ScopedBackend scoped(backend);
    tavro::testing::StderrCapture error;
    guard::Guard held = guard::TryTake();
    priv::Handle rights = priv::Acquire();
    if (!held.held() || rights == nullptr) return "no guard or no rights: " + error.Finish();
    std::string seen = std::string("with rights ") + opened(priv::Run(rights, listing).output);
    seen += std::string(", plain child ") + opened(tavro::process::Run(listing).output);
    held.Release();
    seen += std::string(", given back ") + opened(priv::Run(rights, listing).output);
    priv::Release(rights);
    return seen;
  };
  const std::string expected = "with rights open, plain child not open, given back not open";
  TempDir root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
  if (::geteuid() == 0) {
    EXPECT_EQ(
        body(std::make_shared<priv::SystemBackend>("/nonexistent/pkexec", TAVRO_RIGHTS_KEEPER)),
        expected)
        << "as root";
  }
  TempDir grant;
  std::string pkexec, keeper, why;
  if (!KeeperBesideAPkexecStandin(grant, &pkexec, &keeper, &why)) GTEST_SKIP() << why;
  const std::optional<std::string> said = tavro::testing::RunAsNobody(
      [&] { return body(std::make_shared<priv::SystemBackend>(pkexec, keeper)); });
  ASSERT_TRUE(said.has_value()) << "nobody could not run the test's body";
  EXPECT_EQ(*said, expected) << "through pkexec";
}

}  // namespace
