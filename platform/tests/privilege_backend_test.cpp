// Administrator rights: the system's backend (root, pkexec, neither) and the test double.
#include "platform/privilege.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "testsupport/as_nobody.h"
#include "platform/paths.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace priv = tavro::privilege;

// Runs `body` in a forked child without root: as the test's own user where that is not root,
// else as `nobody`; answers the child's exit code, or -1 when root could not become nobody
// (then the caller skips).
int RunWithoutRoot(const std::function<int()>& body) {
  const bool root = ::geteuid() == 0;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (root && !tavro::testing::BecomeNobody()) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
  return WEXITSTATUS(status);
}

std::string FakePkexec(const tavro::testing::TempDir& dir, const std::string& name, int grant) {
  // A stand-in for pkexec: "/bin/true" answers the grant, anything else runs as asked.
  std::string path = dir.file(name);
  tavro::testing::WriteFile(path, "#!/bin/sh\nif [ \"$1\" = /bin/true ]; then exit " +
                                      std::to_string(grant) + "; fi\nexec \"$@\"\n");
  ::chmod(path.c_str(), 0755);
  ::chmod(dir.path().c_str(), 0755);
  return path;
}

TEST(PrivilegeBackend, RootIsGrantedAndRunsTheToolItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto backend = std::make_shared<priv::SystemBackend>("/nonexistent/pkexec");
  priv::ScopedBackend scope(backend);
  priv::Handle h = priv::Acquire();
  ASSERT_NE(h, nullptr);
  priv::RunResult r = priv::Run(h, {"/bin/sh", "-c", "id -u; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode(), 3);
  EXPECT_EQ(r.output, "0\n");
  priv::Release(h);
}

TEST(PrivilegeBackend, WithoutRootTheAnswerIsPkexecs) {
  tavro::testing::TempDir dir("tavro-priv");
  ::chmod(dir.path().c_str(), 0755);
  struct Case {
    const char* what;
    std::string pkexec;
    bool granted;
  };
  const Case cases[] = {
      {"no pkexec", "/nonexistent/pkexec", false},
      {"pkexec grants", FakePkexec(dir, "grants", 0), true},
      {"pkexec refuses", FakePkexec(dir, "refuses", 126), false},
  };
  for (const auto& c : cases) {
    int code = RunWithoutRoot([&] {
      priv::ScopedBackend scope(std::make_shared<priv::SystemBackend>(c.pkexec));
      priv::Handle h = priv::Acquire();
      if (h == nullptr) return 10;
      // Granted: the tool runs behind pkexec, with its own exit status reported.
      priv::RunResult r = priv::Run(h, {"/bin/sh", "-c", "echo ran; exit 4"});
      priv::Release(h);
      return r.started && r.exitCode() == 4 && r.output == "ran\n" ? 20 : 30;
    });
    if (code == -1) GTEST_SKIP() << "root cannot become nobody here";
    EXPECT_EQ(code, c.granted ? 20 : 10) << c.what;
  }
}

TEST(PrivilegeBackend, StreamedRunHandsLinesOverWhileTheToolRuns) {
  tavro::testing::TempDir dir;
  // The tool prints, waits (at most 5 s) until the caller has heard its first line, prints
  // again: "second" shows that the line arrived before the tool ended.
  const std::string script =
      "echo first; i=0; while [ ! -e \"$0\" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); "
      "done; if [ -e \"$0\" ]; then echo second; else echo unheard; fi; exit 6";
  struct Case {
    const char* what;
    std::shared_ptr<priv::Backend> backend;
  };
  std::vector<Case> cases = {{"double running the tool", std::make_shared<priv::FakeBackend>()}};
  if (::geteuid() == 0)
    cases.push_back({"system backend as root", std::make_shared<priv::SystemBackend>()});
  for (const auto& c : cases) {
    priv::ScopedBackend scope(c.backend);
    const std::string marker = dir.file(std::string("heard-") + c.what);
    const std::vector<std::string> argv = {"/bin/sh", "-c", script, marker};
    priv::Handle h = priv::Acquire();
    ASSERT_NE(h, nullptr) << c.what;
    std::vector<std::string> lines;
    priv::RunResult r = priv::RunStreamed(h, argv, [&](const std::string& line) {
      lines.push_back(line);
      if (line == "first") tavro::testing::WriteFile(marker, "x");
    });
    priv::Release(h);
    EXPECT_TRUE(r.started) << c.what;
    EXPECT_EQ(r.exitCode(), 6) << c.what;
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"})) << c.what;
    if (auto fake = std::dynamic_pointer_cast<priv::FakeBackend>(c.backend)) {
      EXPECT_EQ(fake->Runs(), std::vector<std::vector<std::string>>{argv});
    }
  }
}

// The streamed privileged run ends with its tool: a process the tool left holding its
// output (a daemon a package's script starts) holds neither the run nor the install; and a
// tool that never ends holds it no longer than the caller's limit.
TEST(PrivilegeBackend, StreamedRunEndsWithItsTool) {
  using namespace std::chrono;
  std::vector<std::pair<const char*, std::shared_ptr<priv::Backend>>> backends = {
      {"double running the tool", std::make_shared<priv::FakeBackend>()}};
  if (::geteuid() == 0)
    backends.push_back({"system backend as root", std::make_shared<priv::SystemBackend>()});
  for (const auto& [what, backend] : backends) {
    SCOPED_TRACE(what);
    priv::ScopedBackend scope(backend);
    priv::Handle h = priv::Acquire();
    ASSERT_NE(h, nullptr);
    std::vector<std::string> lines;
    const auto start = steady_clock::now();
    const priv::RunResult r =
        priv::RunStreamed(h, {"/bin/sh", "-c", "echo installing; sleep 20 & echo $!; exit 0"},
                          [&](const std::string& line) { lines.push_back(line); });
    EXPECT_LT(steady_clock::now() - start, seconds(10)) << "not the 20 s of what it left";
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_FALSE(r.timedOut);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "installing");
    ::kill(static_cast<pid_t>(std::stol(lines[1])), SIGKILL);

    // A tool that never ends is ended at the caller's limit, with its whole group.
    lines.clear();
    const priv::RunResult stuck = priv::RunStreamed(
        h, {"/bin/sh", "-c", "sleep 1000 & echo $!; wait"},
        [&](const std::string& line) { lines.push_back(line); }, milliseconds(1000));
    EXPECT_TRUE(stuck.timedOut);
    EXPECT_EQ(stuck.exitCode(), -1);
    ASSERT_EQ(lines.size(), 1u);
    const pid_t left = static_cast<pid_t>(std::stol(lines[0]));
    EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(left); }));

    // A limit whose end no clock holds is a long one, not one already past.
    for (const milliseconds huge : {milliseconds(9300000000000LL), milliseconds::max()}) {
      const priv::RunResult r = priv::RunStreamed(
          h, {"/bin/sh", "-c", "exit 7"}, [](const std::string&) {}, huge);
      EXPECT_FALSE(r.timedOut) << huge.count();
      EXPECT_EQ(r.exitCode(), 7) << huge.count();
    }
    priv::Release(h);
  }
}

// Copies the rights keeper into the folder of the pkexec stand-in (root's, entered only by
// root and nobody), as root's with `mode`, so that it is trusted however the tree was built.
std::string InstallKeeperBeside(const std::string& pkexec, mode_t mode = 0755) {
  const std::string path = pkexec.substr(0, pkexec.rfind('/')) + "/" + priv::kRightsKeeperName;
  std::filesystem::copy_file(TAVRO_RIGHTS_KEEPER, path,
                             std::filesystem::copy_options::overwrite_existing);
  if (::chown(path.c_str(), 0, 0) != 0 || ::chmod(path.c_str(), mode) != 0) return {};
  return path;
}

// What is in the file behind our standard error so far (a capture's file).
std::string ErrorSoFar() {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(2, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// The updater's own case: an ordinary user's tool runs as root behind pkexec, where the
// user's signals cannot reach it. Its limit holds even so, with root's rights, and ends what
// the tool started, and the tool itself where it left its group; a tool that ends by itself
// keeps its status, whatever that is, and is never said to be stopped, however long the
// prompt before it took and whatever it wrote: only the rights keeper says that the limit
// stopped the tool, on a channel of its own, and without its word that the tool started no
// tool ran, whatever pkexec's status. A limit beyond any tool's run is kept as a long one.
TEST(PrivilegeBackend, LimitHoldsForAToolRunThroughPkexecTable) {
  using namespace std::chrono;
  tavro::testing::TempDir dir;
  std::string why;
  const std::string pkexec = tavro::testing::InstallRootStandin(dir, TAVRO_ROOT_STANDIN, &why);
  if (pkexec.empty()) GTEST_SKIP() << why;
  const std::string keeper = InstallKeeperBeside(pkexec);
  ASSERT_FALSE(keeper.empty());
  // A tool whose path the old keeper's notice quoted and escaped (in the C locale).
  const std::string oddTool = dir.file("it's t\xc3\xb8ol");
  tavro::testing::WriteFile(oddTool, "#!/bin/sh\nid -u\nsleep 60 & echo $!\nwait\n");
  ::chmod(oddTool.c_str(), 0755);
  // What timeout(1) said when it stopped the tool, once the keeper of these runs.
  const std::string oldWords = "/usr/bin/timeout: sending signal KILL to command '/bin/sh'";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    milliseconds limit;
    long promptMs;  // how long the stand-in of pkexec asks before the tool runs
    bool timedOut;
    int exitCode;
    size_t lines;       // the tool's user id, then the process it left running
    std::string error;  // what reaches the caller's standard error
    bool errorRepeats;  // the error is `error` said one or more times
    milliseconds promptBound;
    bool started = true;
    std::string keeper = {};  // given to the backend in place of the installed keeper
  };
  auto sh = [](const std::string& script) {
    return std::vector<std::string>{"/bin/sh", "-c", script};
  };
  const milliseconds bound(30000);
  // A tool that moves itself into the keeper's process group, out of reach of a signal to its
  // own; it prints its user id and its pid, and the pid of a child it left in its old group.
  // Its limits leave a loaded machine time to start it and let it move before they pass.
  auto leaver = [](const std::string& then) {
    return std::vector<std::string>{"/usr/bin/python3", "-S", "-c",
                                    "import os, time\n"
                                    "left = os.fork()\n"
                                    "if not left: os.execv('/bin/sleep', ['sleep', '60'])\n"
                                    "os.setpgid(0, os.getpgid(os.getppid()))\n"
                                    "print(os.getuid(), os.getpid(), left, flush=True)\n" +
                                        then};
  };
  const std::string noTool = dir.file("no such tool");
  const std::string realKeeper = std::filesystem::canonical(keeper);
  auto ranNone = [](const std::string& pkexecEnding) {
    return "A run with a time limit ran no tool: its rights keeper never said that the tool "
           "started (pkexec " +
           pkexecEnding + ").\n";
  };
  // A prompt longer than the limit puts the caller's clock past it before the tool starts:
  // then only the tool's own end or the rights keeper's word can tell.
  const Case cases[] = {
      {"never ends", sh("id -u; echo working >&2; sleep 60 & echo $!; wait"), milliseconds(3000), 0,
       true, -1, 2, "working\n", false, bound},
      {"writes around its end", sh("id -u; printf 'Installing... ' >&2; sleep 20.5"),
       milliseconds(3000), 0, true, -1, 1, "Installing... ", false, bound},
      {"keeps writing error lines", sh("id -u; while :; do echo still going >&2; done"),
       milliseconds(1500), 0, true, -1, 1, "still going\n", true, bound},
      {"odd letters in its path, in the C locale",
       {oddTool},
       milliseconds(2000),
       0,
       true,
       -1,
       2,
       "",
       false,
       bound},
      {"ends within its limit", sh("id -u; exit 5"), milliseconds(60000), 0, false, 5, 1, "", false,
       bound},
      {"ends by itself just inside its limit, after a prompt longer than it",
       sh("id -u; sleep 1; exit 3"), milliseconds(3000), 8500, false, 3, 1, "", false, bound},
      // The prompt's bound has passed by the tool's end: the tool's start moved it.
      {"ends by itself after the prompt's bound", sh("id -u; sleep 5; exit 3"), milliseconds(8000),
       1000, false, 3, 1, "", false, milliseconds(3000)},
      {"writes the rights keeper's words on its standard input",
       sh("id -u; printf 'stopped 9\\n' >&0 2>/dev/null; exit 4"), milliseconds(60000), 0, false, 4,
       1, "", false, bound},
      {"ends with the rights keeper's own code", sh("id -u; exit 124"), milliseconds(60000), 0,
       false, 124, 1, "", false, bound},
      {"ends with the rights keeper's own code after a long prompt", sh("id -u; exit 124"),
       milliseconds(1500), 2000, false, 124, 1, "", false, bound},
      {"killed from elsewhere after a long prompt", sh("id -u; kill -KILL $$"), milliseconds(1500),
       2000, false, -1, 1, "", false, bound},
      {"says the rights keeper's old words itself",
       sh("id -u; echo \"" + oldWords + "\" >&2; exit 124"), milliseconds(1500), 2000, false, 124,
       1, oldWords + "\n", false, bound},
      {"says the rights keeper's old words and is killed from elsewhere",
       sh("id -u; echo \"" + oldWords + "\" >&2; kill -KILL $$"), milliseconds(60000), 0, false, -1,
       1, oldWords + "\n", false, bound},
      // No tool ran: the prompt was ended by the caller's own bound.
      {"prompt open past its bound", sh("id -u"), milliseconds(1000), 60000, false, -1, 0,
       ranNone("ended by signal 9"), false, milliseconds(3000), false},
      {"a keeper that never says the tool started and ends with status 0", sh("id -u; exit 0"),
       milliseconds(60000), 0, false, -1, 0, ranNone("ended with status 0"), false, bound, false,
       "/bin/true"},
      {"cannot start",
       {noTool},
       milliseconds(60000),
       0,
       false,
       -1,
       0,
       realKeeper + ": cannot start " + noTool + ": No such file or directory\n" +
           ranNone("ended with status 127"),
       false,
       bound,
       false},
      // The tool leaves its group for the keeper's, and its child stays in the old one.
      {"leaves its group and never ends", leaver("time.sleep(60)\n"), milliseconds(10000), 0, true,
       -1, 3, "", false, bound},
      {"leaves its group and would end by itself at seven times its limit",
       leaver("time.sleep(70)\n"), milliseconds(10000), 0, true, -1, 3, "", false, bound},
      {"a limit whose end no clock holds", sh("id -u; exit 7"), milliseconds(9300000000000LL), 0,
       false, 7, 1, "", false, bound},
      {"the longest limit there is", sh("id -u; exit 7"), milliseconds::max(), 0, false, 7, 1, "",
       false, bound},
      {"a negative limit, which is none", sh("id -u; exit 7"), milliseconds(-5), 0, false, 7, 1, "",
       false, bound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> answer = tavro::testing::RunAsNobody([&] {
      ::setenv("LANG", "C", 1);
      ::unsetenv("LC_ALL");
      priv::ScopedBackend scope(std::make_shared<priv::SystemBackend>(
          pkexec, c.keeper.empty() ? keeper : c.keeper, c.promptBound));
      priv::Handle h = priv::Acquire();
      if (h == nullptr) return std::string("refused");
      // The prompt of the run itself (the grant above was asked for without one).
      if (c.promptMs > 0)
        ::setenv("TAVRO_STANDIN_PROMPT_MS", std::to_string(c.promptMs).c_str(), 1);
      std::string lines;
      tavro::testing::StderrCapture error;
      const auto start = steady_clock::now();
      const priv::RunResult r = priv::RunStreamed(
          h, c.argv, [&](const std::string& l) { lines += " " + l; }, c.limit);
      const long long took = duration_cast<milliseconds>(steady_clock::now() - start).count();
      priv::Release(h);
      return std::to_string(r.started) + " " + std::to_string(r.timedOut) + " " +
             std::to_string(r.exitCode()) + " " + std::to_string(took) + lines + "\n" +
             error.Finish();
    });
    ASSERT_TRUE(answer.has_value()) << "the run as nobody did not finish";
    ASSERT_NE(*answer, "refused");
    const size_t end = answer->find('\n');
    ASSERT_NE(end, std::string::npos) << *answer;
    std::istringstream fields(answer->substr(0, end));
    int started = 0, timedOut = 0, exitCode = 0;
    long long tookMs = 0;
    fields >> started >> timedOut >> exitCode >> tookMs;
    std::vector<long> lines;
    for (long value; fields >> value;) lines.push_back(value);
    EXPECT_EQ(started, c.started ? 1 : 0);
    EXPECT_EQ(timedOut, c.timedOut ? 1 : 0);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_LT(tookMs, 45000) << "not the tool's own 60 s";
    const std::string error = answer->substr(end + 1);
    if (c.errorRepeats) {
      ASSERT_FALSE(error.empty());
      std::string repeated;
      while (repeated.size() < error.size()) repeated += c.error;
      EXPECT_TRUE(repeated == error)
          << "the tool's standard error, and only that: ..."
          << error.substr(error.size() - std::min<size_t>(200, error.size()));
    } else {
      EXPECT_EQ(error, c.error) << "the tool's standard error, and only that";
    }
    EXPECT_EQ(lines.size(), c.lines) << answer->substr(0, end);
    if (!lines.empty()) {
      EXPECT_EQ(lines[0], 0) << "the tool ran as root";
    }
    // The tool's processes, the tool itself among them where it printed its pid.
    for (size_t i = 1; i < lines.size(); ++i) {
      const pid_t left = static_cast<pid_t>(lines[i]);
      EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(left); }))
          << "what the tool started ends with it: " << left;
      ::kill(left, SIGKILL);
    }
  }
}

// The tool's standard error goes past the caller, which holds none of it: it is on the
// caller's standard error while the tool runs, and however much there is, the caller's
// memory stays what it is for a tool that writes none.
TEST(PrivilegeBackend, LimitedRunThroughPkexecPassesTheToolsErrorOnAsItComes) {
  using namespace std::chrono;
  tavro::testing::TempDir dir;
  std::string why;
  const std::string pkexec = tavro::testing::InstallRootStandin(dir, TAVRO_ROOT_STANDIN, &why);
  if (pkexec.empty()) GTEST_SKIP() << why;
  const std::string keeper = InstallKeeperBeside(pkexec);
  ASSERT_FALSE(keeper.empty());
  // Seen on our standard error when the tool's next output line arrives.
  const std::optional<std::string> early = tavro::testing::RunAsNobody([&] {
    priv::ScopedBackend scope(std::make_shared<priv::SystemBackend>(pkexec, keeper));
    priv::Handle h = priv::Acquire();
    if (h == nullptr) return std::string("refused");
    tavro::testing::StderrCapture error;
    std::string seen;
    const priv::RunResult r = priv::RunStreamed(
        h, {"/bin/sh", "-c", "echo 'Preparing...' >&2; echo phase; exit 0"},
        [&](const std::string& line) {
          if (line == "phase") seen = ErrorSoFar();
        },
        milliseconds(60000));
    priv::Release(h);
    error.Finish();
    return std::to_string(r.exitCode()) + " " + seen;
  });
  ASSERT_TRUE(early.has_value()) << "the run as nobody did not finish";
  EXPECT_EQ(*early, "0 Preparing...\n") << "the tool's error reaches ours before its next line";

  // The peak memory of the process that does the run, with the tool's error on /dev/null.
  auto peakKb = [&](const std::string& script) -> long {
    const std::optional<std::string> answer = tavro::testing::RunAsNobody([&] {
      const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (devNull < 0 || ::dup2(devNull, 2) < 0) return std::string("no /dev/null");
      priv::ScopedBackend scope(std::make_shared<priv::SystemBackend>(pkexec, keeper));
      priv::Handle h = priv::Acquire();
      if (h == nullptr) return std::string("refused");
      const priv::RunResult r = priv::RunStreamed(
          h, {"/bin/sh", "-c", script}, [](const std::string&) {}, seconds(120));
      priv::Release(h);
      if (r.exitCode() != 0) return "exit " + std::to_string(r.exitCode());
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmHWM:") == 0) return line.substr(6);
      return std::string("no VmHWM");
    });
    if (!answer) return -1;
    char* end = nullptr;
    const long kb = std::strtol(answer->c_str(), &end, 10);
    return end != answer->c_str() ? kb : -1;
  };
  const long none = peakKb("exit 0");
  const long much = peakKb("head -c 200000000 /dev/zero >&2");
  std::cout << "peak memory of the run's process: no error output " << none
            << " kB, 200 MB of error output " << much << " kB\n";
  ASSERT_GT(none, 0);
  ASSERT_GT(much, 0);
  EXPECT_LT(much - none, 8 * 1024) << "the 200 MB are not held";
}

// A user id that is neither root nor nobody: another user of the machine.
constexpr uid_t kOtherUser = 4242;

// Makes `path` a link to `target` owned by `owner`, in place of whatever is there, as its
// owner re-points a link: a new link renamed over the old one.
bool Link(const std::string& target, const std::string& path, uid_t owner) {
  const std::string fresh = path + ".new";
  ::unlink(fresh.c_str());
  return ::symlink(target.c_str(), fresh.c_str()) == 0 &&
         ::lchown(fresh.c_str(), owner, owner) == 0 && ::rename(fresh.c_str(), path.c_str()) == 0;
}

// Starts a process of root's that waits until the pkexec stand-in `pkexec` asks for a run
// other than the grant (so the run's paths have been judged), then re-points `link` to `to`
// as its owner could and answers the prompt by making `answer`. It ends with 0 once it has;
// the caller ends it by its pid and reaps it.
pid_t SwapWhilePrompting(const std::string& pkexec, const std::string& link, const std::string& to,
                         const std::string& answer) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const std::string asked = pkexec + '\0';
  const std::string grant = asked + "/bin/true" + '\0';
  const bool seen = tavro::testing::WaitUntil(
      [&] {
        for (const auto& p : tavro::testing::ProcessCommandLines())
          if (p.arguments.rfind(asked, 0) == 0 && p.arguments != grant) return true;
        return false;
      },
      std::chrono::seconds(60));
  struct stat st {};
  const bool swapped = seen && ::lstat(link.c_str(), &st) == 0 && Link(to, link, st.st_uid);
  ::_exit(swapped && tavro::testing::WriteFile(answer, "") ? 0 : 1);
}

// The keeper runs as root whatever it is asked: only one nobody else can have replaced is
// used, found beside the program (its resources folder) unless given; without one a run
// with a limit is refused before anything starts, and says why. What pkexec runs is the
// file that was judged: a link re-pointed while the prompt is open changes nothing, and a
// link on the way that another user may re-point (theirs, in a sticky folder) is refused.
TEST(PrivilegeBackend, LimitedRunThroughPkexecNeedsATrustedKeeperTable) {
  tavro::testing::TempDir dir;
  std::string why;
  const std::string pkexec = tavro::testing::InstallRootStandin(dir, TAVRO_ROOT_STANDIN, &why);
  if (pkexec.empty()) GTEST_SKIP() << why;
  const std::string grant = pkexec.substr(0, pkexec.rfind('/'));
  const std::string empty = dir.mkdir("empty");
  const std::string open = dir.mkdir("open");
  ::chmod(open.c_str(), 0755);
  const std::string openKeeper = open + "/" + priv::kRightsKeeperName;
  std::filesystem::copy_file(TAVRO_RIGHTS_KEEPER, openKeeper);
  ::chmod(openKeeper.c_str(), 0777);
  const std::string keeper = InstallKeeperBeside(pkexec);
  ASSERT_FALSE(keeper.empty());
  // Another user's own script, which says so and runs as whoever runs it.
  const std::string theirs = dir.mkdir("theirs");
  const std::string theirScript = theirs + "/keeper";
  tavro::testing::WriteFile(theirScript, "#!/bin/sh\necho \"theirs $(id -u)\"\n");
  ASSERT_EQ(::chown(theirScript.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(theirScript.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
  // A folder everybody may write, as /tmp: each entry is removed or renamed by its owner.
  const std::string sticky = dir.mkdir("sticky");
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string rootsLink = sticky + "/root's";
  const std::string ownLink = sticky + "/own";
  const std::string othersLink = sticky + "/other's";
  const std::string chainLink = sticky + "/own, through another's";
  const std::string othersHop = sticky + "/another's hop";
  ASSERT_TRUE(Link(keeper, rootsLink, 0));
  ASSERT_TRUE(Link(keeper, ownLink, tavro::testing::kNobody));
  ASSERT_TRUE(Link(keeper, othersLink, kOtherUser));
  ASSERT_TRUE(Link(keeper, othersHop, kOtherUser));
  ASSERT_TRUE(Link(othersHop, chainLink, tavro::testing::kNobody));
  struct Case {
    const char* what;
    std::string resources;  // the program's resources folder
    std::string keeper;     // given to the backend; empty: found in the resources folder
    bool runs;
    std::string swap = {};  // a link re-pointed to their script while the prompt is open
  };
  const Case cases[] = {
      {"beside the program", grant, "", true},
      {"missing beside the program", empty, "", false},
      {"writable by others", grant, openKeeper, false},
      {"a link of root's", grant, rootsLink, true},
      {"a link of the user's own, re-pointed while the prompt is open", grant, ownLink, true,
       ownLink},
      {"a link of another user's in a sticky folder, re-pointed while the prompt is open", grant,
       othersLink, false, othersLink},
      {"the user's own link through another user's, re-pointed while the prompt is open", grant,
       chainLink, false, othersHop},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answerFile = dir.file("answer " + std::to_string(++row));
    const pid_t swapper =
        c.swap.empty() ? -1 : SwapWhilePrompting(pkexec, c.swap, theirScript, answerFile);
    ASSERT_NE(swapper, 0);
    const std::optional<std::string> answer = tavro::testing::RunAsNobody([&] {
      tavro::paths::OverrideResourcesDirectory(c.resources);
      priv::ScopedBackend scope(std::make_shared<priv::SystemBackend>(pkexec, c.keeper));
      priv::Handle h = priv::Acquire();
      if (h == nullptr) return std::string("refused");
      // The run's own prompt stays open until the link has been re-pointed.
      if (!c.swap.empty()) ::setenv("TAVRO_STANDIN_ANSWER", answerFile.c_str(), 1);
      std::string lines;
      tavro::testing::StderrCapture error;
      const priv::RunResult r = priv::RunStreamed(
          h, {"/bin/sh", "-c", "id -u; exit 2"}, [&](const std::string& l) { lines += l; },
          std::chrono::milliseconds(60000));
      priv::Release(h);
      return std::to_string(r.started) + " " + std::to_string(r.exitCode()) + " [" + lines + "] " +
             error.Finish();
    });
    bool swapped = false;
    if (swapper > 0) {
      ::kill(swapper, SIGKILL);
      int status = 0;
      while (::waitpid(swapper, &status, 0) < 0 && errno == EINTR) {
      }
      swapped = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ASSERT_TRUE(answer.has_value()) << "the run as nobody did not finish";
    if (c.runs) {
      EXPECT_EQ(*answer, "1 2 [0] ");
      if (!c.swap.empty()) {
        EXPECT_TRUE(swapped) << "the link was re-pointed while the prompt was open";
      }
    } else {
      EXPECT_EQ(answer->rfind("0 -1 [] A run with a time limit is refused", 0), 0u) << *answer;
    }
  }
}

// What may run with administrator rights, judged as nobody: what the path leads to, and
// every folder and link on the way, is nobody's or root's to change (or, in a sticky folder,
// cannot be removed by another); the answer is the file itself, links resolved.
TEST(PrivilegeBackend, TrustedToolTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving links and folders to other users needs root";
  tavro::testing::TempDir dir;
  const std::string base = std::filesystem::canonical(dir.path());
  const uid_t user = tavro::testing::kNobody;
  const std::string bin = base + "/bin";
  const std::string tool = bin + "/tool";
  const std::string sticky = base + "/sticky";
  const std::string theirs = sticky + "/theirs";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(theirs);
  tavro::testing::WriteFile(tool, "#!/bin/sh\n");
  ::chmod(tool.c_str(), 0755);
  ::chmod(sticky.c_str(), 01777);
  ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_TRUE(Link(tool, sticky + "/root's", 0));
  ASSERT_TRUE(Link(tool, sticky + "/own", user));
  ASSERT_TRUE(Link("../bin/tool", sticky + "/own, relative", user));
  ASSERT_TRUE(Link(tool, sticky + "/other's", kOtherUser));
  ASSERT_TRUE(Link(bin, sticky + "/other's folder", kOtherUser));
  ASSERT_TRUE(Link(sticky + "/other's", sticky + "/own, through another's", user));
  ASSERT_TRUE(Link(sticky + "/loop", sticky + "/loop", 0));
  ASSERT_TRUE(Link(bin, sticky + "/folder", 0));
  // Root's file entered in sticky folders others may write: the hard link another user could
  // make where links of others' files are allowed, and a copy in a folder a group may write.
  const std::string shared = base + "/shared";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 01775);
  ASSERT_EQ(::link(tool.c_str(), (sticky + "/hard link").c_str()), 0) << std::strerror(errno);
  tavro::testing::WriteFile(shared + "/copy", "#!/bin/sh\n");
  ::chmod((shared + "/copy").c_str(), 0755);
  struct Case {
    std::string path;
    std::string answer;  // the resolved path when trusted, else a piece of the reason
  };
  const Case cases[] = {
      {tool, "=" + tool},
      {sticky + "/root's", "=" + tool},
      {sticky + "/own", "=" + tool},
      {sticky + "/own, relative", "=" + tool},
      {bin + "/../bin/./tool", "=" + tool},
      {sticky + "/other's", sticky + "/other's is a link of another user"},
      {sticky + "/other's folder/tool", sticky + "/other's folder is a link of another user"},
      {sticky + "/own, through another's", sticky + "/other's is a link of another user"},
      {theirs + "/../../bin/tool", theirs + " belongs to another user"},
      {sticky + "/loop", "cannot follow"},
      {sticky + "/folder", "is not a file"},
      {sticky + "/hard link", "lies in " + sticky + ", which others may write"},
      {shared + "/copy", "lies in " + shared + ", which others may write"},
      {sticky + "/none", "cannot find " + sticky + "/none"},
      {"bin/tool", "not an absolute path"},
  };
  for (const Case& c : cases) {
    std::string why;
    std::string resolved;
    const bool trusted = priv::IsTrustedTool(c.path, user, &why, &resolved);
    EXPECT_EQ(trusted                                   ? "=" + resolved
              : why.find(c.answer) != std::string::npos ? c.answer
                                                        : why,
              c.answer)
        << c.path;
  }
}

TEST(PrivilegeBackend, StreamedRunOfTheDoubleAndWithoutRights) {
  auto fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope(fake);
  std::vector<std::string> lines;
  auto sink = [&](const std::string& line) { lines.push_back(line); };
  EXPECT_FALSE(priv::RunStreamed(nullptr, {"/bin/echo", "x"}, sink).started);
  EXPECT_TRUE(fake->Runs().empty()) << "no rights, nothing runs";

  fake->SetHandler("/usr/sbin/installer", [](const std::vector<std::string>&) {
    priv::RunResult r;
    r.started = true;
    r.rawStatus = 1 << 8;
    r.output = "Preparing for installation\nWriting files";
    return r;
  });
  fake->SetTool("/bin/rm", priv::FakeBackend::Tool::FailToStart);
  priv::Handle h = priv::Acquire();
  priv::RunResult r = priv::RunStreamed(h, {"/usr/sbin/installer", "-pkg", "p"}, sink);
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_TRUE(r.output.empty());
  EXPECT_EQ(lines, (std::vector<std::string>{"Preparing for installation", "Writing files"}));
  EXPECT_FALSE(priv::RunStreamed(h, {"/bin/rm", "-rf", "/x"}, sink).started);
  EXPECT_EQ(lines.size(), 2u);
  priv::Release(h);
}

TEST(PrivilegeBackend, NullHandleRunsNothing) {
  auto fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope(fake);
  EXPECT_FALSE(priv::Run(nullptr, {"/bin/true"}).started);
  EXPECT_FALSE(priv::StartDetached(nullptr, {"/bin/true"}));
  priv::Handle h = priv::Acquire();
  EXPECT_FALSE(priv::Run(h, {}).started);
  priv::Release(h);
  priv::Release(nullptr);
  EXPECT_TRUE(fake->Runs().empty());
}

TEST(PrivilegeBackend, DoubleGrantsDeniesAndActsPerTool) {
  tavro::testing::TempDir dir;
  auto fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope(fake);
  int before = priv::OutstandingHandles();
  fake->SetGranted(false);
  EXPECT_EQ(priv::Acquire(), nullptr);
  fake->SetGranted(true);
  priv::Handle h = priv::Acquire();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(priv::OutstandingHandles(), before + 1);

  fake->SetTool("/bin/mkdir", priv::FakeBackend::Tool::DoNothing);
  fake->SetTool("/bin/rm", priv::FakeBackend::Tool::FailToStart);
  fake->SetHandler("/bin/cp", [](const std::vector<std::string>&) {
    priv::RunResult r;
    r.started = true;
    r.rawStatus = 1 << 8;
    return r;
  });
  struct Case {
    std::vector<std::string> argv;
    bool started;
    int exitCode;
    bool madeFolder;
  };
  const Case cases[] = {
      {{"/bin/mkdir", dir.file("a")}, true, 0, false},
      {{"/bin/rm", "-rf", dir.path()}, false, -1, false},
      {{"/bin/cp", "x", "y"}, true, 1, false},
      {{"/bin/sh", "-c", "mkdir \"$0\"", dir.file("b c")}, true, 0, true},
  };
  for (const auto& c : cases) {
    priv::RunResult r = priv::Run(h, c.argv);
    EXPECT_EQ(r.started, c.started) << c.argv[0];
    EXPECT_EQ(r.exitCode(), c.exitCode) << c.argv[0];
  }
  struct stat st {};
  EXPECT_NE(::stat(dir.file("a").c_str(), &st), 0) << "a tool that does nothing makes nothing";
  EXPECT_EQ(::stat(dir.file("b c").c_str(), &st), 0) << "a tool run for real has its effect";
  EXPECT_EQ(::stat(dir.path().c_str(), &st), 0) << "a tool that fails to start removes nothing";
  std::vector<std::vector<std::string>> want;
  for (const auto& c : cases) want.push_back(c.argv);
  EXPECT_EQ(fake->Runs(), want);
  EXPECT_EQ(fake->acquired(), 1);
  priv::Release(h);
  EXPECT_EQ(priv::OutstandingHandles(), before);
}

}  // namespace
