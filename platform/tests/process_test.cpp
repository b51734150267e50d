// Starting programs: argument vectors, streams, descriptors, process groups, the test hook.
#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "testsupport/as_nobody.h"
#include "testsupport/processes.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace proc = tavro::process;

// Each row runs proc::Run with its own options and checks that it started, got a positive pid, and
// produced the expected exit code and both captured streams. The printf row passes blanks, quotes,
// ";" and "$(x)" as separate items, and they come back verbatim, so no shell reinterprets the
// vector.
TEST(Process, ArgumentsAndStreamsTable) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    proc::Options options;
    int exitCode;
    std::string output;
    std::string error;
  };
  proc::Options withInput;
  withInput.input = std::string("line one\nline two\n");
  proc::Options apart;
  apart.captureError = true;
  proc::Options merged;
  merged.mergeError = true;
  proc::Options env;
  // The given environment is what the child sees: HOME reads /nowhere even though the test process
  // has its own HOME, and the blank and semicolon in the value pass through untouched.
  env.environment = {"TAVRO_PROCESS_TEST=a b;c", "HOME=/nowhere"};
  proc::Options cwd;
  cwd.workingDirectory = "/usr";
  proc::Options noOutput;
  noOutput.captureOutput = false;
  // Without input the child's standard input is /dev/null, so cat ends at once with empty output
  // instead of waiting on the test's own input. Without captureOutput, echo's text never shows in
  // r.output.
  const Case cases[] = {
      {"blank inside one item",
       {"printf", "[%s]", "a b", "c'd;$(x)"},
       {},
       0,
       "[a b][c'd;$(x)]",
       ""},
      {"input to standard input", {"cat"}, withInput, 0, "line one\nline two\n", ""},
      {"no input reads /dev/null", {"cat"}, {}, 0, "", ""},
      {"exit code", {"sh", "-c", "exit 7"}, {}, 7, "", ""},
      {"error apart", {"sh", "-c", "echo out; echo err >&2"}, apart, 0, "out\n", "err\n"},
      {"error merged", {"sh", "-c", "echo out; echo err >&2"}, merged, 0, "out\nerr\n", ""},
      {"environment over the caller's",
       {"sh", "-c", "printf %s \"$TAVRO_PROCESS_TEST:$HOME\""},
       env,
       0,
       "a b;c:/nowhere",
       ""},
      {"working folder", {"pwd"}, cwd, 0, "/usr\n", ""},
      {"output not captured", {"echo", "lost"}, noOutput, 0, "", ""},
      {"absolute path", {"/bin/echo", "x"}, {}, 0, "x\n", ""},
  };
  // Every expectation carries c.what, so a failing check names its row.
  for (const auto& c : cases) {
    proc::Result r = proc::Run(c.argv, c.options);
    EXPECT_TRUE(r.started) << c.what;
    EXPECT_GT(r.pid, 0) << c.what;
    EXPECT_EQ(r.exitCode(), c.exitCode) << c.what;
    // In every row, succeeded() holds exactly when the exit code is 0.
    EXPECT_EQ(r.succeeded(), c.exitCode == 0) << c.what;
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
}

TEST(Process, NothingRunsWhenItCannotStart) {
  proc::Options badDir;
  badDir.workingDirectory = "/nonexistent-folder-of-tavro";
  // The copy differs only in keepFds, so the same missing folder is reported on both start routes.
  proc::Options badDirForked = badDir;  // the fork road: a descriptor kept at its number
  badDirForked.keepFds = {2};
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    proc::Options options;
    const char* why;  // what the failed start says (some reason, where empty)
  };
  // The "not a program" row expects an empty reason, and find("") always matches at position 0.
  // That row therefore checks only that some reason is given, which the test below requires.
  const Case cases[] = {
      {"empty vector", {}, {}, "no program named"},
      {"empty name", {""}, {}, "no program named"},
      {"unknown program", {"tavro-no-such-program-xyz"}, {}, "no such program"},
      {"missing path", {"/nonexistent/tool"}, {}, "No such file or directory"},
      {"not a program", {"/etc/hostname"}, {}, ""},
      {"folder as program", {"/usr"}, {}, "Permission denied"},
      {"missing working folder", {"true"}, badDir, "No such file or directory"},
      {"missing working folder, forked", {"true"}, badDirForked, "No such file or directory"},
  };
  for (const auto& c : cases) {
    proc::Result r = proc::Run(c.argv, c.options);
    EXPECT_FALSE(r.started) << c.what;
    // A run that never started reports -1 for both the raw status and the exit code, so it cannot
    // be mistaken for a real wait status.
    EXPECT_EQ(r.rawStatus, -1) << c.what;
    EXPECT_EQ(r.exitCode(), -1) << c.what;
    EXPECT_FALSE(r.succeeded()) << c.what;
    // A substring match, so the reason may carry more text around the expected words.
    EXPECT_NE(r.whyNotStarted.find(c.why), std::string::npos) << c.what << ": " << r.whyNotStarted;
    EXPECT_FALSE(r.whyNotStarted.empty()) << c.what;
  }
  // The Child path reports the exact reason, and Wait answers -1 when there is no process to reap.
  proc::Child child;
  EXPECT_FALSE(child.Start({"tavro-no-such-program-xyz"}));
  EXPECT_EQ(child.whyNotStarted(), "no such program");
  EXPECT_EQ(child.Wait(), -1);
}

// Without /dev/null a start fails before any program is looked at: the reason says so
// instead of blaming a program that is there.
TEST(Process, AStartWithoutDevNullSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding /dev/null needs a mount namespace of root's";
  int report[2];
  // The close-on-exec pipe carries one verdict line from the forked child back to the test, and
  // the flag keeps its ends out of the programs started inside that child.
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // The mount namespace change happens in a throwaway forked process, so the test process and
  // everything else keep the real /dev.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A private mount namespace with an empty /dev: nothing outside this child sees it.
    std::string line;
    // Failure at any step (unsharing, making every mount recursively private so nothing propagates
    // back out, or mounting an empty tmpfs over /dev) reports "skip" rather than a failure.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, "size=16k") != 0) {
      line = "skip";
    } else {
      // Both routes are tried, Run and a Child on the fork road (keepFds set), so a refusal must
      // come from each of them.
      proc::Result r = proc::Run({"/bin/true"});
      proc::Child child;
      proc::Options forked;
      forked.keepFds = {2};
      const bool childStarted = child.Start({"/bin/true"}, forked);
      // The line reads started-or-refused, then Run's reason, then the Child's reason, joined by
      // "|". For example, "refused|cannot open /dev/null: ...|cannot open /dev/null: ...".
      line = std::string(r.started || childStarted ? "started" : "refused") + "|" +
             r.whyNotStarted + "|" + child.whyNotStarted();
    }
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  // Reading to end of file works only because the parent closed its own write end first; otherwise
  // the read would block even after the child exits.
  std::string line;
  char buf[512];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  // Reaps the forked child, so no zombie is left once the test ends.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (line == "skip") GTEST_SKIP() << "no mount namespace here";
  // The first field is checked alone so that a failure shows plainly whether anything started,
  // before the full string is compared.
  EXPECT_EQ(line.substr(0, line.find('|')), "refused") << line;
  EXPECT_EQ(line,
            "refused|cannot open /dev/null: No such file or directory|cannot open /dev/null: No "
            "such file or directory");
}

// The input is 8 << 20 bytes, 8 MiB, so both pipes fill while the child is still running.
TEST(Process, LargeInputAndOutputBothWaysDoNotBlock) {
  // More than any pipe holds in each direction at once: a runner that wrote all input
  // before reading would deadlock here.
  std::string big(8 << 20, 'x');
  // Every 4096th byte is set to a letter cycling a to z: offset 0 gets 'a', offset 4096 gets 'b',
  // and offset 26*4096 gets 'a' again. A page that is dropped or reordered then changes the
  // output, where plain x's would hide it.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  proc::Options options;
  options.input = big;
  // cat copies its input, so the output must equal the input byte for byte.
  proc::Result r = proc::Run({"cat"}, options);
  ASSERT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, big);
}

TEST(Process, ChildThatIgnoresItsInputEndsCleanly) {
  // The child exits without reading: the write gets EPIPE, the caller is not killed.
  proc::Options options;
  // 4 MiB of input goes to a program that never reads it, more than a pipe holds.
  options.input = std::string(4 << 20, 'y');
  proc::Result r = proc::Run({"true"}, options);
  EXPECT_TRUE(r.succeeded());
  // A second, ordinary run shows that the test process survived the broken pipe and still captures
  // output.
  proc::Result again = proc::Run({"echo", "still here"});
  EXPECT_EQ(again.output, "still here\n");
}

TEST(Process, RawStatusOfASignalledChild) {
  // The shell kills itself with SIGTERM. The raw status keeps the wait status, while exitCode()
  // gives -1 for a death by signal.
  proc::Result r = proc::Run({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(WIFSIGNALED(r.rawStatus));
  EXPECT_EQ(WTERMSIG(r.rawStatus), SIGTERM);
  EXPECT_EQ(r.exitCode(), -1);
}

TEST(Process, OtherDescriptorsDoNotReachTheChild) {
  tavro::testing::TempDir dir;
  // Opened without close-on-exec on purpose, as a library might.
  int fd = ::open(dir.file("held").c_str(), O_CREAT | O_WRONLY, 0600);
  // A number of 3 or more means the descriptor is not one of the three standard streams, which the
  // child does receive.
  ASSERT_GE(fd, 3);
  // $$ is the shell's own pid, so the check looks at the child's own descriptor table under /proc.
  // Both Run and Child.Start are checked.
  std::string script = "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo open || echo closed";
  proc::Result r = proc::Run({"sh", "-c", script});
  EXPECT_EQ(r.output, "closed\n");
  proc::Child child;
  ASSERT_TRUE(child.Start({"sh", "-c", script}));
  std::string out;
  child.Wait(&out);
  EXPECT_EQ(out, "closed\n");
  ::close(fd);
}

TEST(Process, ChildLeadsItsOwnGroup) {
  // ps prints the shell's process group. It must equal the child's pid (a group leader) and differ
  // from the test's own group. std::stol skips the blanks that ps pads with.
  proc::Result r = proc::Run({"sh", "-c", "ps -o pgid= -p $$"});
  ASSERT_TRUE(r.succeeded());
  EXPECT_EQ(std::stol(r.output), r.pid);
  EXPECT_NE(r.pid, ::getpgrp());
}

TEST(Process, StopEndsTheWholeGroup) {
  proc::Child child;
  // The shell backgrounds sleep, which stays in the shell's group, prints its pid, then waits for
  // it.
  ASSERT_TRUE(child.Start({"sh", "-c", "sleep 60 & echo $!; wait"}));
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  // Read the grandchild's pid from the first line.
  std::string line;
  char c;
  while (::read(child.outputFd(), &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = static_cast<pid_t>(std::stol(line));
  // Stop signals the whole group while the child is unreaped. Reaping then shows the shell died by
  // the signal.
  ASSERT_TRUE(child.Stop(SIGTERM));
  int status = child.Wait();
  EXPECT_TRUE(WIFSIGNALED(status));
  // The grandchild ends too (gone, or a zombie waiting for its new parent).
  EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(grandchild); }))
      << "the grandchild outlived its group's stop";
  // Once Wait has reaped the child, Stop refuses and returns false.
  EXPECT_FALSE(child.Stop(SIGTERM)) << "a reaped child is never signalled";
}

TEST(Process, ChildOutputAsItComesAndTheRestOnWait) {
  proc::Child child;
  proc::Options options;
  options.mergeError = true;
  options.input = std::string("abc");
  ASSERT_TRUE(
      child.Start({"sh", "-c", "cat; echo; echo err >&2; head -c 300000 /dev/zero"}, options));
  std::string rest;
  int status = child.Wait(&rest);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GE(rest.size(), 8u);
  EXPECT_EQ(rest.substr(0, 8), "abc\nerr\n");
  EXPECT_EQ(rest.size(), 8u + 300000u);
  // The status is kept after reaping, so a later Wait without a buffer returns it again.
  EXPECT_EQ(child.Wait(), status) << "a second wait answers the same status";
}

TEST(Process, StreamedLinesComeWhileTheChildRuns) {
  tavro::testing::TempDir dir;
  const std::string marker = dir.file("heard");
  // The child prints, then waits (at most 5 s) for the caller to have heard the first line:
  // only a run that hands lines over while the child runs gets "second".
  const std::string script =
      "echo first; i=0; while [ ! -e \"$0\" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); "
      "done; if [ -e \"$0\" ]; then echo second; else echo unheard; fi; printf tail; exit 5";
  std::vector<std::string> lines;
  proc::Result r = proc::RunStreamed({"sh", "-c", script, marker}, {}, [&](const std::string& l) {
    lines.push_back(l);
    // Creating the marker on hearing "first" is what lets the child print "second".
    if (l == "first") std::ofstream(marker) << "x";
  });
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode(), 5);
  // Streamed lines go only to the callback; r.output stays empty.
  EXPECT_TRUE(r.output.empty());
  // The final "tail" without a line feed is still delivered as a line once the stream ends.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "tail"}));
}

TEST(Process, StreamedLinesTable) {
  // Ten bytes past the cap, so the line arrives as one full piece of kMaxStreamedLine bytes, then
  // a piece of 10, then "end".
  const std::string longLine(proc::kMaxStreamedLine + 10, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"empty lines kept", "\n\na\n", {"", "", "a"}},
      {"last line without a line feed", "a\nb", {"a", "b"}},
      {"carriage return is the line's own", "a\r\n", {"a\r"}},
      {"overlong line in pieces",
       longLine + "\nend",
       {std::string(proc::kMaxStreamedLine, 'x'), std::string(10, 'x'), "end"}},
  };
  // Each text is split two ways, through cat with RunStreamed and directly with DeliverLines, and
  // both must give the same lines.
  for (const auto& c : cases) {
    std::vector<std::string> fromChild, fromText;
    proc::Options options;
    options.input = c.text;
    proc::Result r =
        proc::RunStreamed({"cat"}, options, [&](const std::string& l) { fromChild.push_back(l); });
    EXPECT_TRUE(r.succeeded()) << c.what;
    EXPECT_EQ(fromChild, c.lines) << c.what;
    proc::DeliverLines(c.text, [&](const std::string& l) { fromText.push_back(l); });
    EXPECT_EQ(fromText, c.lines) << c.what;
  }
  std::vector<std::string> none;
  // A run that fails to start never calls the line callback.
  EXPECT_FALSE(proc::RunStreamed({"/nonexistent/tool"}, {}, [&](const std::string& l) {
                 none.push_back(l);
               }).started);
  EXPECT_TRUE(none.empty());
}

// A tool that leaves a process behind holding its output: the run ends soon after the tool,
// with everything the tool printed, and does not wait for what it left.
TEST(Process, RunEndsWithItsToolNotWithWhatHoldsItsOutput) {
  using namespace std::chrono;
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "collected");
    // The shell prints "before", leaves sleep 20 in the background holding the output pipe, prints
    // its pid and exits 3. A run that waited for end of file on the output would take 20 s.
    const std::vector<std::string> argv{"sh", "-c", "echo before; sleep 20 & echo $!; exit 3"};
    std::vector<std::string> lines;
    const auto start = steady_clock::now();
    const proc::Result r =
        streamed ? proc::RunStreamed(argv, {}, [&](const std::string& l) { lines.push_back(l); })
                 : proc::Run(argv);
    EXPECT_LT(steady_clock::now() - start, seconds(10)) << "not the 20 s of what it left";
    // Collected output is split with DeliverLines, so both modes are checked against the same
    // lines.
    if (!streamed) proc::DeliverLines(r.output, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(r.exitCode(), 3);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "before");
    const pid_t left = static_cast<pid_t>(std::stol(lines[1]));
    // The run ends the tool's group only on a limit, so what the tool left is still alive here.
    // The test then kills it itself.
    EXPECT_FALSE(tavro::testing::ProcessEnded(left)) << "what the tool left is not ended";
    ::kill(left, SIGKILL);
  }
}

// A tool that never ends is stopped at the run's limit, with everything it started; a tool
// that ends within its limit is not.
TEST(Process, ToolPastItsLimitIsStoppedWithItsGroup) {
  using namespace std::chrono;
  proc::Options limited;
  // A 1000 ms limit; the run may end no sooner than 900 ms and must end within 8 s.
  limited.limit = milliseconds(1000);
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "collected");
    const std::vector<std::string> argv{"sh", "-c", "sleep 1000 & echo $!; wait"};
    std::vector<std::string> lines;
    const auto start = steady_clock::now();
    const proc::Result r =
        streamed
            ? proc::RunStreamed(argv, limited, [&](const std::string& l) { lines.push_back(l); })
            : proc::Run(argv, limited);
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(900));
    EXPECT_LT(took, seconds(8));
    EXPECT_TRUE(r.timedOut);
    // A tool past its limit dies by SIGKILL, and timedOut is set.
    EXPECT_TRUE(WIFSIGNALED(r.rawStatus) && WTERMSIG(r.rawStatus) == SIGKILL);
    if (!streamed) proc::DeliverLines(r.output, [&](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 1u);
    const pid_t started = static_cast<pid_t>(std::stol(lines[0]));
    // The backgrounded sleep 1000 shares the tool's group, so it ends too.
    EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(started); }))
        << "what the tool started ends with it";
  }
  // A tool finishing inside the same limit is neither marked nor cut short, and its output is
  // complete.
  const proc::Result quick = proc::Run({"sh", "-c", "echo done"}, limited);
  EXPECT_FALSE(quick.timedOut);
  EXPECT_TRUE(quick.succeeded());
  EXPECT_EQ(quick.output, "done\n");
}

// The limit holds whatever becomes of the output: a tool that closed its output and runs
// on, and one whose output is not read at all, are stopped at it as one that writes.
TEST(Process, LimitHoldsWithoutAnOpenOutputTable) {
  using namespace std::chrono;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool captureOutput;
    bool streamed;
    std::string output;
  };
  const std::vector<std::string> closesItsOutput{"/bin/sh", "-c",
                                                 "echo first; exec >/dev/null 2>&1; sleep 60"};
  const Case cases[] = {
      {"closed its output, collected", closesItsOutput, true, false, "first\n"},
      {"closed its output, streamed", closesItsOutput, true, true, "first\n"},
      {"output not captured", {"/bin/sh", "-c", "echo first; sleep 60"}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proc::Options options;
    options.captureOutput = c.captureOutput;
    options.limit = milliseconds(3000);
    std::string output;
    const auto start = steady_clock::now();
    const proc::Result r =
        c.streamed ? proc::RunStreamed(c.argv, options,
                                       [&](const std::string& line) { output += line + "\n"; })
                   : proc::Run(c.argv, options);
    const auto took = steady_clock::now() - start;
    if (!c.streamed) output = r.output;
    // A loose 45 s bound against the tool's own 60 s; the limit is 3 s.
    EXPECT_LT(duration_cast<milliseconds>(took).count(), 45000) << "not the tool's own 60 s";
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(WIFSIGNALED(r.rawStatus) && WTERMSIG(r.rawStatus) == SIGKILL) << r.rawStatus;
    EXPECT_EQ(output, c.output);
  }
}

// A helper that runs a tool for us reports on a channel of its own, its standard input: the
// run reads it beside the output until its end, and what it hears may move the limit, from
// then on. A run that gives the channel no new limit keeps the one it had.
TEST(Process, ReportChannelIsReadAndMayMoveTheLimitTable) {
  using namespace std::chrono;
  struct Case {
    const char* what;
    std::optional<milliseconds> moveTo;  // what the report answers
    bool timedOut;
    int exitCode;
  };
  // Moving the limit to 60 s lets the child finish its 6 s sleep and exit 3. Keeping 3 s kills it
  // first, so its exit code is -1.
  const Case cases[] = {
      {"limit moved past the child's end", milliseconds(60000), false, 3},
      {"limit kept", std::nullopt, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int channel[2];
    // The socket is two-way. channel[1] becomes the child's standard input, which the child can
    // also write to, and channel[0] is the end the run reads as the report channel.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    proc::Options options;
    options.limit = milliseconds(3000);
    options.inputFd = channel[1];
    options.reportFd = channel[0];
    std::string heard;
    // The callback gets pieces as they are read and returns an optional new limit; nullopt keeps
    // the current one. Pieces may split text, so they are joined in heard.
    options.onReport = [&](const std::string& piece) {
      heard += piece;
      return c.moveTo;
    };
    std::vector<std::string> lines;
    const proc::Result r =
        proc::RunStreamed({"/bin/sh", "-c", "echo out; printf 'reported\\n' >&0; sleep 6; exit 3"},
                          options, [&](const std::string& l) { lines.push_back(l); });
    ::close(channel[0]);
    EXPECT_EQ(heard, "reported\n");
    // The report text never appears among the output lines.
    EXPECT_EQ(lines, std::vector<std::string>{"out"});
    EXPECT_EQ(r.timedOut, c.timedOut);
    EXPECT_EQ(r.exitCode(), c.exitCode);
  }
}

// A helper may pass a tool's output on unread: the tool writes to the caller's own output.
TEST(Process, OutputInheritedReachesTheCallersOwn) {
  // Set up on descriptor 1; Finish returns what reached it while the capture was on.
  tavro::testing::StderrCapture out(1);
  proc::Options options;
  options.captureOutput = false;
  // Not captured but inherited: the tool writes straight to the test's descriptor 1, so r.output
  // stays empty.
  options.inheritOutput = true;
  const proc::Result r = proc::Run({"/bin/sh", "-c", "echo passed on; exit 2"}, options);
  EXPECT_EQ(out.Finish(), "passed on\n");
  EXPECT_EQ(r.exitCode(), 2);
  EXPECT_TRUE(r.output.empty());
}

// A tool that runs as root refuses an ordinary caller's signals: the run does not wait for
// it past a short bound after the limit, and does not claim to have stopped it.
TEST(Process, ToolOutOfReachIsNotWaitedForNorSaidStopped) {
  using namespace std::chrono;
  tavro::testing::TempDir dir;
  std::string why;
  const std::string pkexec = tavro::testing::InstallRootStandin(dir, TAVRO_ROOT_STANDIN, &why);
  if (pkexec.empty()) GTEST_SKIP() << why;
  // The lambda runs as nobody. An empty optional means it did not finish.
  const std::optional<std::string> answer = tavro::testing::RunAsNobody([&] {
    proc::Options limited;
    limited.limit = milliseconds(3000);
    const auto start = steady_clock::now();
    // The shell prints its pid and then execs sleep under that same pid, so the printed pid is the
    // process that is checked and killed afterwards.
    const proc::Result r = proc::Run({pkexec, "/bin/sh", "-c", "echo $$; exec sleep 60"}, limited);
    const long long took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    // The fields are joined with spaces: started and timedOut as 1 or 0, the raw status, the
    // milliseconds taken, then the output with the tool's pid. They are read back in that order
    // below.
    return std::to_string(r.started) + " " + std::to_string(r.timedOut) + " " +
           std::to_string(r.rawStatus) + " " + std::to_string(took) + " " + r.output;
  });
  ASSERT_TRUE(answer.has_value()) << "the run as nobody did not finish";
  std::istringstream fields(*answer);
  int started = 0, timedOut = 0, rawStatus = 0;
  long long tookMs = 0;
  pid_t tool = -1;
  fields >> started >> timedOut >> rawStatus >> tookMs >> tool;
  EXPECT_EQ(started, 1);
  EXPECT_EQ(timedOut, 0) << "root's tool was not stopped";
  // Never reaped, so the raw status is still -1.
  EXPECT_EQ(rawStatus, -1) << "its status is not known yet";
  EXPECT_LT(tookMs, 45000) << "not the tool's own 60 s";
  ASSERT_GT(tool, 0) << *answer;
  EXPECT_FALSE(tavro::testing::ProcessEnded(tool)) << "it runs on, out of the run's reach";
  ::kill(tool, SIGKILL);
  // The kill is confirmed by waiting for the tool to end.
  EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(tool); }));
}

TEST(Process, DestroyingARunningChildStopsIt) {
  pid_t pid;
  {
    proc::Child child;
    ASSERT_TRUE(child.Start({"sleep", "60"}));
    pid = child.pid();
  }
  // kill with signal 0 also succeeds on a zombie, so -1 means the destructor both stopped the
  // child and reaped it.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(Process, HookStandsInAndIsRestored) {
  std::vector<std::vector<std::string>> seen;
  {
    // While a hook is alive, Run and RunStreamed call it instead of starting anything and return
    // its Result.
    proc::ScopedRunHook outer([&](const std::vector<std::string>& argv, const proc::Options&) {
      seen.push_back(argv);
      proc::Result r;
      r.started = true;
      // 3 << 8 is a wait status whose exit code, bits 8 to 15, is 3, so exitCode() answers 3.
      r.rawStatus = 3 << 8;
      r.output = "outer";
      return r;
    });
    {
      // The inner hook replaces the outer one for its scope. It records nothing, so seen ends up
      // holding just the two outer calls.
      proc::ScopedRunHook inner(
          [&](const std::vector<std::string>&, const proc::Options&) { return proc::Result{}; });
      EXPECT_FALSE(proc::Run({"echo", "x"}).started);
    }
    // After the inner hook is destroyed, the outer one is back in place.
    proc::Result r = proc::Run({"echo", "a b"});
    EXPECT_EQ(r.exitCode(), 3);
    EXPECT_EQ(r.output, "outer");
  }
  {
    proc::ScopedRunHook hook([&](const std::vector<std::string>& argv, const proc::Options&) {
      seen.push_back(argv);
      proc::Result r;
      r.started = true;
      r.rawStatus = 2 << 8;
      r.output = "one\ntwo";
      return r;
    });
    std::vector<std::string> lines;
    // The hook's output "one\ntwo" is split into lines for the callback, with the last line kept
    // though it lacks a line feed. 2 << 8 gives exit code 2.
    proc::Result r =
        proc::RunStreamed({"echo", "s"}, {}, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(r.exitCode(), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"echo", "a b"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"echo", "s"}));
  // With every hook gone, Run starts real programs again.
  EXPECT_EQ(proc::Run({"echo", "real"}).output, "real\n");
}

}  // namespace

namespace {

// A caller killed while its children run: a tied child ends with it, an untied one runs on.
TEST(Process, ChildTiedToItsCallerEndsWhenTheCallerIsKilled) {
  int pids[2];
  ASSERT_EQ(::pipe(pids), 0);
  // An intermediate caller is forked so that it can be killed while its children run.
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    ::close(pids[0]);
    proc::Options tiedOptions;
    // endWithCaller names the signal the tied child receives when its caller dies.
    tiedOptions.endWithCaller = SIGKILL;
    proc::Child tied, untied;
    pid_t both[2] = {-1, -1};
    // -1 marks a child that failed to start, and the parent's checks catch it.
    if (tied.Start({"sleep", "600"}, tiedOptions)) both[0] = tied.pid();
    if (untied.Start({"sleep", "600"})) both[1] = untied.pid();
    (void)!::write(pids[1], both, sizeof both);
    // The caller idles, so only the parent's SIGKILL ends it.
    for (;;) ::pause();
  }
  ::close(pids[1]);
  pid_t both[2] = {-1, -1};
  // The read counts only if the whole pair arrives.
  const bool read = ::read(pids[0], both, sizeof both) == static_cast<ssize_t>(sizeof both);
  ::close(pids[0]);
  ::kill(caller, SIGKILL);
  int status = 0;
  ::waitpid(caller, &status, 0);
  ASSERT_TRUE(read);
  ASSERT_GT(both[0], 0);
  ASSERT_GT(both[1], 0);
  EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(both[0]); },
                                        tavro::testing::kSignBound))
      << "the tied child outlived its caller";
  // No signal follows an untied child's caller, so it is still running.
  EXPECT_FALSE(tavro::testing::ProcessEnded(both[1])) << "the untied child was ended";
  ::kill(both[0], SIGKILL);
  ::kill(both[1], SIGKILL);
  // A tied child that cannot start leaves nothing behind, as an untied one does.
  proc::Options tied;
  tied.endWithCaller = SIGKILL;
  proc::Child child;
  // A tied child that cannot start fails just like an untied one.
  EXPECT_FALSE(child.Start({"/nonexistent/tool"}, tied));
  proc::Result r = proc::Run({"sh", "-c", "echo $PPID"}, tied);
  // $PPID is the test process, so tying the child puts no process between caller and child.
  EXPECT_EQ(r.output, std::to_string(::getpid()) + "\n");
}

TEST(Process, DetachedStartOutlivesTheCall) {
  tavro::testing::TempDir dir;
  std::string marker = dir.file("pid");
  pid_t pid = proc::StartDetached(
      {"sh", "-c", "echo $$ $(ps -o pgid= -p $$) > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"", marker});
  ASSERT_GT(pid, 0);
  // Polls every 10 ms for up to 10 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(marker);
    if (in && std::getline(in, text)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both fields equal the returned pid: the detached program leads its own process group.
  EXPECT_EQ(text, std::to_string(pid) + " " + std::to_string(pid));
  // An unknown program and an empty vector each give -1.
  EXPECT_EQ(proc::StartDetached({"tavro-no-such-program-xyz"}), -1);
  EXPECT_EQ(proc::StartDetached({}), -1);
}

}  // namespace
