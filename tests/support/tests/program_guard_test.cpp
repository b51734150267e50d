// A GUI test program run by hand (not through CTest's launcher) that ends without stopping
// what it started leaves nothing once its guard has done: not its display, its window manager
// (which kept the display up), its tray, its program under test or anything below them, not
// its display's socket, not its folders, not the guard itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "testsupport/processes.h"
#include "testsupport/program_guard.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadProcessFile;

// A process as it was seen: a later process with its id has another start time.
struct Seen {
  pid_t pid;
  std::string start;
  std::string name;
};

// The fields of /proc/<pid>/stat after the command name: state first (field 3).
std::vector<std::string> StatFields(pid_t pid, std::string* name = nullptr) {
  const std::string stat = ReadProcessFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = stat.find('('), close = stat.rfind(')');
  std::vector<std::string> fields;
  if (open == std::string::npos || close == std::string::npos || close < open) return fields;
  if (name != nullptr) *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::string StartTime(pid_t pid) {
  const std::vector<std::string> fields = StatFields(pid);
  return fields.size() > 19 ? fields[19] : std::string();  // field 22
}

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// Every process below `root` now.
std::vector<Seen> Descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (pid_t pid : AllProcesses()) {
    const std::vector<std::string> fields = StatFields(pid);
    if (fields.size() > 1) children[static_cast<pid_t>(std::stol(fields[1]))].push_back(pid);
  }
  std::vector<Seen> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (pid_t child : children[parent]) {
      Seen seen{child, StartTime(child), {}};
      StatFields(child, &seen.name);
      found.push_back(seen);
      pending.push_back(child);
    }
  }
  return found;
}

bool StillRuns(const Seen& process) {
  return !tavro::testing::ProcessEnded(process.pid) && StartTime(process.pid) == process.start;
}

// The processes whose environment, as they started, names `token` among the guards'.
std::vector<pid_t> Carrying(const std::string& token) {
  std::vector<pid_t> found;
  const std::string prefix = std::string(tavro::testing::kGuardVariable) + "=";
  for (pid_t pid : AllProcesses()) {
    const std::string environment = ReadProcessFile("/proc/" + std::to_string(pid) + "/environ");
    for (size_t at = 0; at < environment.size();) {
      const size_t end = std::min(environment.find('\0', at), environment.size());
      const std::string entry = environment.substr(at, end - at);
      at = end + 1;
      if (entry.rfind(prefix, 0) != 0) continue;
      std::istringstream tokens(entry.substr(prefix.size()));
      for (std::string word; tokens >> word;)
        if (word == token) found.push_back(pid);
    }
  }
  return found;
}

struct Report {
  std::string token, tmpdir, folder, display;
  pid_t manager = -1, tray = -1, underTest = -1;
};

bool ReadReport(const std::string& path, Report* report) {
  std::ifstream in(path);
  std::string tokens;
  if (!(std::getline(in, tokens) && std::getline(in, report->tmpdir) &&
        std::getline(in, report->folder) && std::getline(in, report->display) &&
        in >> report->manager >> report->tray >> report->underTest))
    return false;
  std::istringstream words(tokens);
  for (std::string word; words >> word;) report->token = word;  // its own is the last
  return !report->token.empty() && report->display.size() > 1 && report->display[0] == ':';
}

bool Contains(const std::vector<Seen>& processes, pid_t pid) {
  return std::any_of(processes.begin(), processes.end(),
                     [pid](const Seen& p) { return p.pid == pid; });
}

// A test program run by hand with a TMPDIR of its own, which reports what it made to a file.
struct HandRun {
  tavro::testing::TempDir work{"tavro-guard-test"};
  const std::string tmpdir = work.mkdir("tmp");
  const std::string reportPath = work.file("report");
  tavro::process::Child program;

  // Starts it and waits until it has written its report or has ended without one.
  bool Start(const std::vector<std::string>& argv, std::vector<std::string> environment) {
    tavro::process::Options options;
    options.captureOutput = false;
    options.environment = std::move(environment);
    options.environment.push_back("TMPDIR=" + tmpdir);
    if (!program.Start(argv, options)) return false;
    tavro::testing::WaitUntil(
        [&] {
          return ::access(reportPath.c_str(), F_OK) == 0 ||
                 tavro::testing::ProcessEnded(program.pid());
        },
        tavro::testing::kSignBound);
    return true;
  }

  // What is left of its own: processes carrying its guard's token ("-": none was given),
  // and anything in its TMPDIR.
  std::string OwnLeft(const std::string& token) const {
    std::ostringstream what;
    if (token != "-")
      for (pid_t pid : Carrying(token)) what << " process " << pid << " of its own;";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmpdir, ec))
      what << " " << entry.path().string() << ";";
    return what.str();
  }
};

TEST(ProgramGuard, AGuiTestProgramRunByHandLeavesNothingHoweverItEnds) {
  struct Case {
    const char* mode;
    const char* how;
    std::function<bool(int status)> endedSo;
  };
  const Case cases[] = {
      {"wait", "killed (SIGKILL) after its window manager started",
       [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGKILL; }},
      {"abort", "aborting", [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGABRT; }},
      {"exit", "std::exit past what it started",
       [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    HandRun run;
    ASSERT_TRUE(run.Start({TAVRO_GUARDED_PROGRAM, c.mode, run.reportPath}, {}));
    Report report;
    ASSERT_TRUE(ReadReport(run.reportPath, &report)) << "the program reported nothing";

    // What it made, seen while it runs: each process below it (the guard among them), and
    // its display's socket.
    const std::vector<Seen> started = Descendants(run.program.pid());
    for (pid_t pid : {report.manager, report.tray, report.underTest})
      ASSERT_TRUE(Contains(started, pid)) << "process " << pid << " is not below the program";
    ASSERT_GE(started.size(), 5u) << "the guard, Xvfb, openbox, trayer and the program under test";
    EXPECT_EQ(report.tmpdir.rfind(run.tmpdir + "/", 0), 0u) << "its folders lie in its TMPDIR";
    EXPECT_EQ(report.folder.rfind(report.tmpdir + "/", 0), 0u);
    const std::string socket = "/tmp/.X11-unix/X" + report.display.substr(1);
    struct stat made {};
    ASSERT_EQ(::lstat(socket.c_str(), &made), 0) << socket;

    if (std::string(c.mode) == "wait") {
      ASSERT_EQ(::kill(run.program.pid(), SIGKILL), 0);
    } else {
      std::ofstream(run.reportPath + ".go") << "go\n";
    }
    EXPECT_TRUE(c.endedSo(run.program.Wait()));

    const auto left = [&] {
      std::ostringstream what;
      for (const Seen& process : started)
        if (StillRuns(process)) what << " process " << process.pid << " (" << process.name << ");";
      struct stat now {};
      if (::lstat(socket.c_str(), &now) == 0 && now.st_ino == made.st_ino &&
          now.st_dev == made.st_dev)
        what << " the display's socket " << socket << ";";
      return what.str() + run.OwnLeft(report.token);
    };
    const bool clean =
        tavro::testing::WaitUntil([&] { return left().empty(); }, tavro::testing::kSignBound);
    const std::string leftOver = clean ? std::string() : left();
    // What the guard failed to end is ended here, by its process id.
    for (const Seen& process : started)
      if (StillRuns(process)) ::kill(process.pid, SIGKILL);
    ASSERT_TRUE(clean) << "left:" << leftOver;
  }
}

}  // namespace

namespace {

// A test program that starts helpers (GUARDED) run by hand: a terminal's Ctrl-C reaches the
// program's process group but not its helper's, a kill or a std::exit gives its code no turn.
TEST(ProgramGuard, AHelperStartingTestProgramRunByHandLeavesNothingHoweverItEnds) {
  struct Case {
    const char* how;
    const char* end;  // the program's TAVRO_HELPER_END
    int signal;       // sent to the program's process group, 0: none
    std::function<bool(int status)> endedSo;
  };
  const Case cases[] = {
      {"a terminal's Ctrl-C (SIGINT to its process group)", "wait", SIGINT,
       [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGINT; }},
      {"SIGTERM", "wait", SIGTERM, [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGTERM; }},
      {"SIGKILL", "wait", SIGKILL, [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGKILL; }},
      {"std::exit in the middle of a test", "exit", 0,
       [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    HandRun run;
    ASSERT_TRUE(run.Start(
        {TAVRO_HELPER_STARTING_PROGRAM},
        {"TAVRO_HELPER_REPORT=" + run.reportPath, std::string("TAVRO_HELPER_END=") + c.end}));
    std::ifstream in(run.reportPath);
    std::string tokens, programTmpdir, folder;
    pid_t helperPid = -1;
    ASSERT_TRUE(std::getline(in, tokens) && std::getline(in, programTmpdir) &&
                std::getline(in, folder) && in >> helperPid)
        << "the program reported nothing";
    const std::string token = tokens.substr(tokens.rfind(' ') + 1);
    EXPECT_NE(token, "-") << "the program is not guarded";
    EXPECT_EQ(folder.rfind(run.tmpdir + "/", 0), 0u) << "its folder lies in its TMPDIR: " << folder;
    const Seen helper{helperPid, StartTime(helperPid), "sleep"};
    ASSERT_TRUE(StillRuns(helper));
    // What the guard failed to end is ended here, by its process id, however the case ends.
    struct EndLeft {
      const Seen& helper;
      ~EndLeft() {
        if (StillRuns(helper)) ::kill(helper.pid, SIGKILL);
      }
    } endLeft{helper};
    ASSERT_NE(::getpgid(helperPid), run.program.pid()) << "the helper is in a group of its own";

    if (c.signal != 0) {
      ASSERT_EQ(::kill(-run.program.pid(), c.signal), 0);
    } else {
      std::ofstream(run.reportPath + ".go") << "go\n";
    }
    EXPECT_TRUE(c.endedSo(run.program.Wait()));

    const auto left = [&] {
      std::ostringstream what;
      if (StillRuns(helper)) what << " its helper " << helper.pid << ";";
      return what.str() + run.OwnLeft(token);
    };
    const bool clean =
        tavro::testing::WaitUntil([&] { return left().empty(); }, tavro::testing::kSignBound);
    ASSERT_TRUE(clean) << "left:" << left();
  }
}

}  // namespace
