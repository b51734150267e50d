// How every program of the system starts another program: an argument vector (never a
// shell text built from outside values), every descriptor close-on-exec, the child in a
// process group of its own, its output read to end of file before the wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavro::process {

struct Options {
  // Bytes written to the child's standard input, which is then closed; without them the
  // child reads /dev/null.
  std::optional<std::string> input;
  // Standard output is read to end of file into Result::output; false sends it to /dev/null.
  bool captureOutput = true;
  // Standard output is the caller's own, when not captured: a helper that runs a tool on
  // someone's behalf passes the tool's output on as it comes, holding none of it.
  bool inheritOutput = false;
  // A descriptor the child gets as its standard input, in place of `input` or /dev/null (a
  // channel it reports on, say). A run (Run, RunStreamed, Child::Start) takes it over: it is
  // closed there once the child has its copy, or when no child starts.
  int inputFd = -1;
  // A descriptor of the caller's that a run (Run, RunStreamed) reads beside the child's
  // output, from the start until its end of file, or as long as the output is read after the
  // child's end (see kOutputAfterEnd). Each piece read goes to `onReport`, on the caller's
  // thread, which may answer a new limit for the run counted from that moment (nullopt: the
  // limit stays). The caller keeps the descriptor and closes it.
  int reportFd = -1;
  std::function<std::optional<std::chrono::milliseconds>(const std::string& piece)> onReport;
  // Standard error: read into Result::error when true, else inherited from the caller.
  bool captureError = false;
  // Standard error joins standard output (Result::output) when true.
  bool mergeError = false;
  // Extra "NAME=value" entries put over the caller's environment.
  std::vector<std::string> environment;
  // The child starts in this folder when not empty.
  std::string workingDirectory;
  // The longest a run (Run, RunStreamed) may take, whether or not its output is read or
  // still open: past it the child's whole process group is sent SIGKILL, and a child that it
  // ends gives Result::timedOut. A child the caller may not signal (one running with rights
  // the caller lacks) keeps running: the run waits for its end kEndAfterLimit at most and
  // then returns without its status (rawStatus -1, timedOut false). A group that took the
  // signal is waited for kEndAfterKill at most, the same way. Zero: no limit.
  std::chrono::milliseconds limit{0};
  // Descriptors of the caller's (3 and up) that the child keeps open, at the same numbers,
  // across its exec; they stay close-on-exec in the caller, so no other child gets them (a
  // lock that the tool run with rights must hold on, say).
  std::vector<int> keepFds;
  // The signal the kernel sends the child when the thread that started it ends (the caller
  // killed, say): a child that must not outlive its caller (a transfer writing into a file
  // the next start fetches again) is tied to it. Zero: the child is left to run. A program
  // that gains rights at its start (a set-user-id one) drops the tie.
  int endWithCaller = 0;
};

// How long a run waits for its child once the limit has passed and the group refused
// SIGKILL. A child that is still running then is left to end by itself and is reaped by a
// later run.
constexpr std::chrono::milliseconds kEndAfterLimit{2000};

// The same wait for a group that took SIGKILL: it ends as soon as the scheduler lets it,
// which on a loaded machine may take a while, so this bound only stops a wait on a child
// the kernel itself holds (a hung disk or network file system).
constexpr std::chrono::milliseconds kEndAfterKill{30000};

// How long a run goes on reading once its child has ended: what the child wrote is in the
// pipe by then, and only a process it left behind (a daemon a script starts) can hold the
// output open longer. The run returns after this without waiting for that process.
constexpr std::chrono::milliseconds kOutputAfterEnd{2000};

struct Result {
  bool started = false;  // false: nothing ran (no such program, no descriptors, ...)
  pid_t pid = -1;        // the child's process id, also its process-group id
  int rawStatus = -1;    // the wait status as waitpid gives it; -1 when not started
  std::string output;
  std::string error;
  bool timedOut = false;      // the run's limit passed and the SIGKILL sent to its group ended it
  std::string whyNotStarted;  // when not started: the reason (no such program, no /dev/null...)

  // The exit code of a child that exited normally, else -1.
  int exitCode() const;
  // True when the child started and exited with code 0.
  bool succeeded() const { return exitCode() == 0; }
};

// Runs argv[0] (a path, or a name looked up on PATH) with argv and waits for it. The
// output is read while the child runs, so a child that writes more than a pipe holds never
// blocks, and after its end until end of file or for kOutputAfterEnd at most. Past
// Options::limit the child's group is ended (see there). Answers started = false, with
// nothing run, for an empty argv.
Result Run(const std::vector<std::string>& argv, const Options& options = {});

// Receives the lines of a child's output one by one, as they come (see RunStreamed).
using LineSink = std::function<void(const std::string& line)>;

// The longest line RunStreamed hands over whole; a longer one arrives in pieces of this size,
// so a child that never ends a line cannot make the caller hold its whole output.
constexpr size_t kMaxStreamedLine = 65536;

// Runs argv as Run does, but hands each line of the child's standard output to `onLine` while
// the child runs, without its line feed; a last line without a line feed arrives when the
// output ends. The exit status is Run's; Result::output stays empty. With the test hook set,
// the hook's output is handed over line by line after the hook returns.
Result RunStreamed(const std::vector<std::string>& argv, const Options& options,
                   const LineSink& onLine);

// Hands every line of `text` to `onLine` as RunStreamed does with a child's output.
void DeliverLines(const std::string& text, const LineSink& onLine);

// Starts argv (as Run does, standard input and output on /dev/null, standard error
// inherited, Options::keepFds kept) and returns at once, without ever waiting for it: the program
// outlives its caller and is reaped by the system. Answers its pid (also its process-group id), or
// -1 with nothing run when it cannot be started. The test hook does not apply.
pid_t StartDetached(const std::vector<std::string>& argv, const Options& options = {});

// A child that runs while its caller reads its output as it comes (a transfer's progress,
// a long tool). The destructor stops a child still running (its whole group) and waits.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv as Run does; standard output (and standard error with mergeError) comes
  // through outputFd(). False, with nothing started, when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const Options& options = {});
  pid_t pid() const { return pid_; }
  // After a Start that answered false: what stood in the way, in words for a log line.
  const std::string& whyNotStarted() const { return whyNotStarted_; }
  // The reading end of the child's standard output, -1 when not captured.
  int outputFd() const { return outFd_; }
  // Reads what is left of the output to end of file, closes it and waits for the child;
  // answers the raw wait status, or -1.
  int Wait(std::string* restOfOutput = nullptr);
  // Sends `signal` to the child's whole process group (the shell and what it started).
  bool Stop(int signal);

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int status_ = -1;
  bool waited_ = false;  // reaped: the pid may belong to someone else now
  std::string whyNotStarted_;
};

// Tests stand in for the real runner: every Run goes through the hook while it is set.
using RunHook = std::function<Result(const std::vector<std::string>& argv, const Options& options)>;
class ScopedRunHook {
 public:
  explicit ScopedRunHook(RunHook hook);
  ~ScopedRunHook();
  ScopedRunHook(const ScopedRunHook&) = delete;
  ScopedRunHook& operator=(const ScopedRunHook&) = delete;

 private:
  RunHook previous_;
};

}  // namespace tavro::process
