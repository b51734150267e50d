// The rights keeper's program as its caller runs it: the command line it takes, what it says
// on its channel, and what its limit ends. Run by whoever runs the tests, without pkexec.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/queue_lock.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace priv = tavro::privilege;

struct KeeperRun {
  int exitCode = -1;
  std::string report;  // what the keeper said on its channel
  std::string output;  // the tool's standard output
  std::string error;   // the keeper's and the tool's standard error
};

// Runs the keeper with `arguments` and a channel of its own as its standard input; once it
// says that the tool started, `onStart` is given the keeper's pid and the caller's end of the
// channel. With `errorFile`, the keeper's standard error goes there as it writes it; once it
// tells an end, `told` (when given) is set.
KeeperRun RunKeeper(const std::vector<std::string>& arguments,
                    const std::function<void(pid_t keeper, int channel)>& onStart = {},
                    const std::string& errorFile = {}, std::atomic<bool>* told = nullptr) {
  KeeperRun run;
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return run;
  std::vector<std::string> argv{TAVRO_RIGHTS_KEEPER};
  if (!errorFile.empty())
    argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>'" + errorFile + "'", TAVRO_RIGHTS_KEEPER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  tavro::process::Options options;
  options.captureError = true;
  options.inputFd = channel[1];
  options.reportFd = channel[0];
  options.onReport = [&run, &onStart, &channel, told](const std::string& piece) {
    run.report += piece;
    if (told != nullptr && (run.report.find("ended") != std::string::npos ||
                            run.report.find("stopped") != std::string::npos))
      *told = true;
    if (onStart && run.report == "started\n") {
      // The keeper is this test's only child running the keeper's program.
      for (const pid_t pid : tavro::testing::DescendantsOf(::getpid())) {
        const std::string line =
            tavro::testing::ReadProcessFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (line.rfind(std::string(TAVRO_RIGHTS_KEEPER) + '\0', 0) == 0) onStart(pid, channel[0]);
      }
    }
    return std::optional<std::chrono::milliseconds>();
  };
  // Only a keeper that keeps no limit at all runs this long.
  options.limit = std::chrono::minutes(3);
  const tavro::process::Result r = tavro::process::Run(argv, options);
  ::close(channel[0]);
  run.exitCode = r.exitCode();
  run.output = r.output;
  run.error = r.error;
  return run;
}

// The limit is decimal digits from 1 to the longest limit; anything else, however it would
// read as a number, is refused before a tool starts.
TEST(RightsKeeper, LimitOnTheCommandLineTable) {
  const std::vector<std::string> tool = {"/bin/sh", "-c", "echo ran; exit 3"};
  const std::string longest = std::to_string(priv::kLongestLimit.count());
  const std::string pastLongest = std::to_string(priv::kLongestLimit.count() + 1);
  // Refused; runs to its own end; starts (and whether it ends before a limit of a millisecond
  // is up to the scheduler).
  enum Outcome { kRefused, kRuns, kStarts };
  struct Case {
    std::string limit;
    Outcome outcome;
  };
  const Case cases[] = {
      {"60000", kRuns},
      {longest, kRuns},
      {"1", kStarts},
      {pastLongest, kRefused},
      {"9300000000000", kRefused},  // its end overflows the clock
      {"9223372036854775807", kRefused},
      {"99999999999999999999", kRefused},
      {"-5", kRefused},
      {"0", kRefused},
      {"", kRefused},
      {"abc", kRefused},
      {"5x", kRefused},
      {" 5", kRefused},
      {"+5", kRefused},
      {"0x10", kRefused},
      {"5e3", kRefused},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{c.limit};
    arguments.insert(arguments.end(), tool.begin(), tool.end());
    const KeeperRun run = RunKeeper(arguments);
    if (c.outcome == kStarts) {
      EXPECT_EQ(run.report.rfind("started\n", 0), 0u) << "'" << c.limit << "'";
    } else if (c.outcome == kRuns) {
      EXPECT_EQ(run.exitCode, 3) << "'" << c.limit << "'";
      EXPECT_EQ(run.report, "started\nended 768\n") << "'" << c.limit << "'";
      EXPECT_EQ(run.output, "ran\n") << "'" << c.limit << "'";
    } else {
      EXPECT_EQ(run.exitCode, 125) << "'" << c.limit << "'";
      EXPECT_EQ(run.report, "") << "'" << c.limit << "'";
      EXPECT_EQ(run.output, "") << "'" << c.limit << "', no tool runs";
      EXPECT_EQ(run.error.rfind("usage: ", 0), 0u) << "'" << c.limit << "': " << run.error;
    }
  }
}

// At the limit the tool ends, with what it started, wherever it has moved itself: a tool
// that left its group for the keeper's is out of reach of a signal to its group, which then
// reaches only what it left there, or nobody.
TEST(RightsKeeper, LimitEndsTheToolTable) {
  // A tool that moves into the keeper's group, prints its pid (and that of the child it left
  // in its old group), and goes on with `then`. The limits leave a loaded machine time to
  // start it and let it move before they pass.
  auto leaver = [](bool leaveChild, const std::string& then) {
    return std::vector<std::string>{
        "/usr/bin/python3", "-S", "-c",
        std::string("import os, sys, time\nleft = []\n") +
            (leaveChild ? "left.append(os.fork())\n"
                          "if not left[0]: os.execv('/bin/sleep', ['sleep', '60'])\n"
                        : "") +
            "os.setpgid(0, os.getpgid(os.getppid()))\n"
            "print(os.getpid(), *left, flush=True)\n" +
            then};
  };
  struct Case {
    const char* what;
    std::string limit;
    std::vector<std::string> tool;
    int exitCode;
    std::string report;
    size_t pids;  // how many the tool printed, each of which ends
  };
  const Case cases[] = {
      {"stays in its group and never ends",
       "10000",
       {"/bin/sh", "-c", "sleep 60 & echo $$ $!; wait"},
       128 + SIGKILL,
       "started\nstopped 9\n",
       2},
      {"leaves its group for the keeper's and never ends", "10000",
       leaver(false, "time.sleep(60)\n"), 128 + SIGKILL, "started\nstopped 9\n", 1},
      {"leaves its group, a child left in it, and never ends", "10000",
       leaver(true, "time.sleep(60)\n"), 128 + SIGKILL, "started\nstopped 9\n", 2},
      {"leaves its group and would end by itself at seven times its limit", "10000",
       leaver(false, "time.sleep(70)\n"), 128 + SIGKILL, "started\nstopped 9\n", 1},
      {"leaves its group and ends within its limit", "60000", leaver(false, "sys.exit(4)\n"), 4,
       "started\nended 1024\n", 1},
      // What the tool left is ended at the limit too: the run was stopped, whatever the tool's
      // own end.
      {"ends, leaving a child in a session of its own that never ends",
       "10000",
       {"/bin/sh", "-c", "setsid sleep 60 & echo $!"},
       0,
       "started\nstopped 0\n",
       1},
      {"cannot start", "60000", {"/nonexistent/tool"}, 127, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments{c.limit};
    arguments.insert(arguments.end(), c.tool.begin(), c.tool.end());
    const KeeperRun run = RunKeeper(arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.error;
    EXPECT_EQ(run.report, c.report);
    // A tool that cannot start is named with the system's reason, not "cannot start" alone.
    if (c.exitCode == 127)
      EXPECT_NE(run.error.find("cannot start /nonexistent/tool: No such file or directory"),
                std::string::npos)
          << run.error;
    std::istringstream printed(run.output);
    std::vector<pid_t> pids;
    for (pid_t pid; printed >> pid;) pids.push_back(pid);
    EXPECT_EQ(pids.size(), c.pids) << run.output;
    for (const pid_t pid : pids) {
      EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(pid); }))
          << "still running: " << pid;
      ::kill(pid, SIGKILL);
    }
  }
}

// The keeper asked to end its run before the limit (its caller ended, a person's Ctrl-C):
// the tool and a child it started in a session of its own are asked to stop and end, and the
// keeper tells the tool's end once none of them is left.
TEST(RightsKeeper, AStopRequestEndsTheWholeRunTable) {
  // A signal to the keeper, or (0) the caller's line on the channel.
  for (const int request : {SIGTERM, SIGINT, SIGHUP, 0}) {
    SCOPED_TRACE(request);
    tavro::testing::TempDir marks;
    const std::string pidsFile = marks.file("pids");
    const KeeperRun run =
        RunKeeper({"600000", "/bin/sh", "-c",
                   "setsid sleep 600 & echo $$ $! > '" + pidsFile + ".new'; mv '" + pidsFile +
                       ".new' '" + pidsFile + "'; wait"},
                  [&](pid_t keeper, int channel) {
                    tavro::testing::WaitUntil([&] { return std::filesystem::exists(pidsFile); });
                    if (request != 0) {
                      ::kill(keeper, request);
                    } else {
                      ASSERT_EQ(::send(channel, "stop\n", 5, MSG_NOSIGNAL), 5);
                    }
                  });
    EXPECT_EQ(run.report, "started\nended " + std::to_string(SIGTERM) + "\n") << run.error;
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.error;
    std::istringstream printed(tavro::testing::ReadProcessFile(pidsFile));
    std::vector<pid_t> pids;
    for (pid_t pid; printed >> pid;) pids.push_back(pid);
    EXPECT_EQ(pids.size(), 2u);
    for (const pid_t pid : pids) {
      EXPECT_TRUE(tavro::testing::ProcessEnded(pid)) << "still running: " << pid;
      ::kill(pid, SIGKILL);
    }
  }
}

// The run is over when its last process has ended: a tool that ends (by 0 or 1) leaving a
// child that goes on, in the tool's group or in a session of its own without a descriptor
// but the standard ones, is told ended only once that child has ended by itself. The keeper
// says on its standard error that it waits for what the tool left; the end is not told before.
TEST(RightsKeeper, TheEndIsToldOnceTheRunsLastProcessHasEndedTable) {
  const std::string waits = "until [ -e \"$1\" ]; do sleep 0.05; done; echo done > \"$2\"";
  struct Case {
    const char* what;
    std::string tool;  // a shell text given the child's go mark and end mark
    int exitCode;
  };
  const Case cases[] = {
      {"exits 0 leaving a child", "( " + waits + " ) & exit 0", 0},
      {"exits 1 leaving a child", "( " + waits + " ) & exit 1", 1},
      {"leaves a child in a session of its own without its descriptors",
       "setsid /bin/sh -c '" + std::string("exec 3>&- 4>&- 5>&-; ") +
           "until [ -e \"$1\" ]; do sleep 0.05; done; echo done > \"$2\"' sh \"$1\" \"$2\" "
           "</dev/null >/dev/null 2>&1 & exit 0",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavro::testing::TempDir marks;
    const std::string go = marks.file("go");
    const std::string ended = marks.file("ended");
    const std::string error = marks.file("error");
    std::atomic<bool> told{false};
    bool toldEarly = true;
    std::thread watcher([&] {
      // The keeper either waits for the child, saying so, or told the end already.
      tavro::testing::WaitUntil(
          [&] {
            return told || tavro::testing::ReadProcessFile(error).find(
                               "waiting for the processes it left") != std::string::npos;
          },
          tavro::testing::kSignBound);
      toldEarly = told;
      tavro::testing::WriteFile(go, "");
    });
    const KeeperRun run =
        RunKeeper({"600000", "/bin/sh", "-c", c.tool, "sh", go, ended}, {}, error, &told);
    watcher.join();
    EXPECT_FALSE(toldEarly) << "the end was told while a process of the run lived";
    EXPECT_EQ(run.report, "started\nended " + std::to_string(c.exitCode << 8) + "\n");
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(tavro::testing::ReadProcessFile(ended), "done\n")
        << "the child did not end by itself";
  }
}

// The tool makes what it makes with the keeper's umask, whatever its caller's: a caller's
// 000 would leave what root makes open to every user.
TEST(RightsKeeper, TheToolRunsWithAFixedUmaskTable) {
  for (const char* callers : {"000", "077", "022"}) {
    SCOPED_TRACE(callers);
    const tavro::process::Result r = tavro::process::Run(
        {"/bin/sh", "-c", std::string("umask ") + callers + "; exec \"$0\" 60000 /bin/sh -c umask",
         TAVRO_RIGHTS_KEEPER});
    EXPECT_EQ(r.output, "0022\n");
  }
}

// The keeper's queue-lock mode run by the system root's owner: a free lock is handed over
// ("held"); one that another holds is waited for, said first, and past the wait refused with
// the reason; a wait that is no limit the keeper keeps is a wrong command line, and nothing
// is locked then.
TEST(RightsKeeper, QueueLockModeTable) {
  struct Case {
    const char* name;
    bool heldElsewhere;
    std::string wait;
    int exitCode;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"free", false, "200", 0, "held\n"},
      {"held by another", true, "200", 1, "waiting\nbusy another installer held it for 200 ms\n"},
      {"no wait", false, "0", 125, ""},
      {"a wait past the longest", false, std::to_string(priv::kLongestLimit.count() + 1), 125, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::testing::TempDir root;
    std::string why;
    bool busy = false;
    int holder = -1;
    if (c.heldElsewhere) {
      holder = tavro::queue_lock::OpenAndLock(root.path(), std::chrono::milliseconds(1), {}, &why,
                                              &busy);
      ASSERT_GE(holder, 0) << why;
    }
    const KeeperRun run = RunKeeper({"--queue-lock", root.path(), c.wait});
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.error;
    EXPECT_EQ(run.report, c.report);
    // Whatever the keeper did, the lock is free once it has ended.
    const int after =
        tavro::queue_lock::OpenAndLock(root.path(), std::chrono::milliseconds(1), {}, &why, &busy);
    EXPECT_GE(after, 0) << why;
    if (after >= 0) ::close(after);
  }
}

}  // namespace
