// Starting other programs: posix_spawn (fork + execve for the detached start) of an argument
// vector, pipes for the standard streams, every other descriptor closed at exec, the child
// leading a process group.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

extern char** environ;

namespace tavro::process {

namespace {

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
RunHook& CurrentHook() {
  static RunHook hook;
  return hook;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The environment the child gets: the caller's, with the option's entries put over it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& entry : extra) {
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq == std::string::npos ? entry.size() : eq + 1);
    bool replaced = false;
    for (auto& existing : env) {
      if (existing.compare(0, name.size(), name) == 0 && name.back() == '=') {
        existing = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced && eq != std::string::npos) env.push_back(entry);
  }
  return env;
}

std::string LookupVariable(const std::vector<std::string>& env, const std::string& name) {
  std::string prefix = name + "=";
  for (const auto& e : env) {
    if (e.compare(0, prefix.size(), prefix) == 0) return e.substr(prefix.size());
  }
  return {};
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves a program name on PATH in the parent, so the child between fork and exec only
// makes async-signal-safe calls. Names with a slash are used as given.
std::string ResolveProgram(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = LookupVariable(env, "PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

// Marks every descriptor from 3 up close-on-exec (the child's own error pipe included).
void MarkAllCloseOnExec() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

struct Spawned {
  pid_t pid = -1;
  int stdinFd = -1;    // parent's writing end, -1 when no input
  int stdoutFd = -1;   // parent's reading end, -1 when not captured
  int stderrFd = -1;   // parent's reading end, -1 when not captured separately
  std::string whyNot;  // when nothing started: what stood in the way
};

// Everything the child needs, made before fork: between fork and exec only
// async-signal-safe calls are allowed.
struct Prepared {
  std::vector<std::string> env;
  std::string program;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* workDir = nullptr;
};

bool Prepare(const std::vector<std::string>& argv, const Options& options, Prepared* p) {
  if (argv.empty() || argv[0].empty()) return false;
  p->env = ChildEnvironment(options.environment);
  p->program = ResolveProgram(argv[0], p->env);
  if (p->program.empty()) return false;
  for (const auto& a : argv) p->argv.push_back(const_cast<char*>(a.c_str()));
  p->argv.push_back(nullptr);
  for (auto& e : p->env) p->envp.push_back(e.data());
  p->envp.push_back(nullptr);
  p->workDir = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
  return true;
}

[[noreturn]] void ReportAndExit(int execPipe) {
  int e = errno;
  (void)!::write(execPipe, &e, sizeof e);
  ::_exit(127);
}

// In the child: its own group, default signals, the three streams, every other descriptor
// closed at exec, then exec. A failure is reported as errno through `execPipe`. With a
// `deathSignal` the child takes it when `parent` ends, and ends at once when it already has.
[[noreturn]] void ExecChild(const Prepared& p, int in, int out, int err, int execPipe,
                            const std::vector<int>& keep, int deathSignal = 0, pid_t parent = 0) {
  if (deathSignal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0) ReportAndExit(execPipe);
    // The parent may have ended before the tie was made: nobody would signal then.
    if (::getppid() != parent) ::_exit(127);
  }
  ::setpgid(0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ReportAndExit(execPipe);
  if (err != 2 && ::dup2(err == out ? 1 : err, 2) < 0) ReportAndExit(execPipe);
  for (int fd = 0; fd <= 2; ++fd) ::fcntl(fd, F_SETFD, 0);
  MarkAllCloseOnExec();
  for (int fd : keep) {
    if (fd > 2 && fd != execPipe) ::fcntl(fd, F_SETFD, 0);
  }
  if (p.workDir && ::chdir(p.workDir) != 0) ReportAndExit(execPipe);
  ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
  ReportAndExit(execPipe);
}

// Reads the exec report: true when the pipe closed without one (exec succeeded); otherwise
// the child's reason in `whyNot`, when given.
bool ExecSucceeded(int& execPipe, std::string* whyNot = nullptr) {
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(execPipe, &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  CloseFd(execPipe);
  if (n != 0 && whyNot != nullptr)
    *whyNot =
        n == sizeof childErrno ? std::strerror(childErrno) : "the child ended before its exec";
  return n == 0;
}

// What a failed system call meant for the start, with the system's own reason.
std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int WaitFor(pid_t pid) {
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Starts the child through posix_spawn, which does not copy the caller's address space (a
// fork of a large process costs more than the tool it starts) and reports a failed exec as
// its result. The child gets what ExecChild gives it: its own group, default signals, an
// empty mask, the three streams and no other descriptor. Answers false with nothing left
// running when the program cannot start.
bool Spawn(const std::vector<std::string>& argv, const Options& options, bool captureErrorApart,
           Spawned* out) {
  // The descriptor handed over as standard input is the run's from here on, whatever happens.
  int givenInput = options.inputFd;
  Prepared prepared;
  if (!Prepare(argv, options, &prepared)) {
    out->whyNot = argv.empty() || argv[0].empty() ? "no program named" : "no such program";
    CloseFd(givenInput);
    return false;
  }

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  int devNull = -1;
  auto closeAll = [&] {
    for (int* p : {inPipe, outPipe, errPipe}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
    CloseFd(devNull);
    CloseFd(givenInput);
  };
  // The child runs: the parent keeps its ends of the pipes only.
  auto started = [&](pid_t pid) {
    CloseFd(devNull);
    CloseFd(givenInput);
    CloseFd(inPipe[0]);
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    out->pid = pid;
    out->stdinFd = inPipe[1];
    out->stdoutFd = outPipe[0];
    out->stderrFd = errPipe[0];
    return true;
  };
  // A start that fails here says why: "cannot start" alone would hide a missing /dev/null
  // or a process out of descriptors behind a program that is there.
  bool ok = true;
  if (options.input && givenInput < 0) ok = ::pipe2(inPipe, O_CLOEXEC) == 0;
  if (ok && options.captureOutput) ok = ::pipe2(outPipe, O_CLOEXEC) == 0;
  if (ok && captureErrorApart) ok = ::pipe2(errPipe, O_CLOEXEC) == 0;
  if (!ok) out->whyNot = Failed("cannot make a pipe");
  if (ok && (devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0)
    out->whyNot = Failed("cannot open /dev/null");
  if (!ok || devNull < 0) {
    closeAll();
    return false;
  }
  const int in = givenInput >= 0 ? givenInput : (options.input ? inPipe[0] : devNull);
  const int outFd = options.captureOutput ? outPipe[1] : (options.inheritOutput ? 1 : devNull);
  const int errFd = captureErrorApart ? errPipe[1] : (options.mergeError ? outFd : 2);

  if (options.endWithCaller != 0 || !options.keepFds.empty()) {
    // posix_spawn cannot tie the child to its caller, nor keep a descriptor open at its own
    // number across the exec that stays close-on-exec here: a fork does, at a copy's cost.
    int execPipe[2] = {-1, -1};
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
      out->whyNot = Failed("cannot make a pipe");
      closeAll();
      return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) out->whyNot = Failed("cannot fork");
    if (pid == 0)
      ExecChild(prepared, in, outFd, errFd, execPipe[1], options.keepFds, options.endWithCaller,
                parent);
    CloseFd(execPipe[1]);
    if (pid < 0 || !ExecSucceeded(execPipe[0], &out->whyNot)) {
      CloseFd(execPipe[0]);
      if (pid > 0) WaitFor(pid);
      closeAll();
      return false;
    }
    return started(pid);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // dup2 leaves the copies open across exec; every descriptor from 3 up is closed.
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (outFd != 1) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  if (errFd != 2) posix_spawn_file_actions_adddup2(&actions, errFd == outFd ? 1 : errFd, 2);
  if (prepared.workDir) posix_spawn_file_actions_addchdir_np(&actions, prepared.workDir);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_USEVFORK);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, prepared.program.c_str(), &actions, &attr,
                               prepared.argv.data(), prepared.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    out->whyNot = std::strerror(rc);
    closeAll();
    return false;
  }
  return started(pid);
}

// Blocks SIGPIPE for the calling thread while input is written to a child that may have
// closed its end, and swallows a SIGPIPE raised meanwhile.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t pipeSet;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      struct timespec zero {};
      while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_{};
  bool wasPending_ = false;
};

bool ReadSome(int& fd, std::string* into) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    if (into) into->append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  CloseFd(fd);
  return false;
}

// Cuts a byte stream into lines for a LineSink: each complete line without its line feed,
// an overlong one in pieces, the unfinished rest on Finish.
class LineSplitter {
 public:
  explicit LineSplitter(const LineSink& sink) : sink_(sink) {}
  void Add(const std::string& bytes) {
    pending_ += bytes;
    size_t start = 0;
    for (;;) {
      size_t nl = pending_.find('\n', start);
      size_t end = nl == std::string::npos ? pending_.size() : nl;
      if (end - start > kMaxStreamedLine) {
        sink_(pending_.substr(start, kMaxStreamedLine));
        start += kMaxStreamedLine;
        continue;
      }
      if (nl == std::string::npos) break;
      sink_(pending_.substr(start, nl - start));
      start = nl + 1;
    }
    pending_.erase(0, start);
  }
  void Finish() {
    if (!pending_.empty()) sink_(pending_);
    pending_.clear();
  }

 private:
  const LineSink& sink_;
  std::string pending_;
};

// A descriptor that becomes readable when the process ends (pidfd_open); -1 where the
// kernel has none, and then the run looks every kPollTick.
int ProcessEndFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

constexpr std::chrono::milliseconds kPollTick{50};

// Whether the child has ended, without reaping it.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Children whose run gave up waiting for them (see kEndAfterLimit, kEndAfterKill): each is reaped
// by a later run once it has ended, so none stays a zombie for the rest of the caller's life.
std::mutex& LeftMutex() {
  static std::mutex m;
  return m;
}
std::vector<pid_t>& LeftChildren() {
  static std::vector<pid_t> pids;
  return pids;
}

void LeaveToReap(pid_t pid) {
  std::lock_guard<std::mutex> lock(LeftMutex());
  LeftChildren().push_back(pid);
}

void ReapLeftChildren() {
  std::lock_guard<std::mutex> lock(LeftMutex());
  auto& pids = LeftChildren();
  pids.erase(std::remove_if(pids.begin(), pids.end(),
                            [](pid_t pid) {
                              int status = 0;
                              pid_t r;
                              do {
                                r = ::waitpid(pid, &status, WNOHANG);
                              } while (r < 0 && errno == EINTR);
                              return r != 0;  // reaped, or no longer ours to reap
                            }),
             pids.end());
}

// Runs the child, its output collected into Result::output or, with `sink`, handed over line
// by line as it arrives. The run follows the child, not its output: a process the child left
// behind may hold the output open for as long as it likes, and a child that closed its
// output (or never had one to read) is still watched for its end and its limit.
Result RunReal(const std::vector<std::string>& argv, const Options& options,
               const LineSink* sink = nullptr) {
  using Clock = std::chrono::steady_clock;
  ReapLeftChildren();
  Result result;
  Spawned s;
  bool apart = options.captureError && !options.mergeError;
  if (!Spawn(argv, options, apart, &s)) {
    result.whyNotStarted = s.whyNot;
    return result;
  }
  std::optional<LineSplitter> lines;
  if (sink != nullptr) lines.emplace(*sink);
  result.started = true;
  result.pid = s.pid;

  std::string_view pendingInput;
  if (options.input && s.stdinFd >= 0) {
    pendingInput = *options.input;
    ::fcntl(s.stdinFd, F_SETFL, O_NONBLOCK);
    if (pendingInput.empty()) CloseFd(s.stdinFd);
  }
  int endFd = ProcessEndFd(s.pid);
  // The caller's report channel: read here, closed by the caller.
  int reportFd = options.reportFd;
  std::optional<Clock::time_point> deadline =
      options.limit.count() > 0 ? std::optional(Clock::now() + options.limit) : std::nullopt;
  bool ended = false;
  bool killed = false;                         // the limit's SIGKILL reached the group
  std::optional<Clock::time_point> giveUpAt;   // set once the limit has passed
  std::optional<Clock::time_point> readUntil;  // set once the child has ended
  auto noteEnd = [&](Clock::time_point now) {
    ended = true;
    readUntil = now + kOutputAfterEnd;
    CloseFd(s.stdinFd);  // nobody reads it any more
  };
  SigpipeGuard guard;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!ended && !giveUpAt && deadline && now >= *deadline) {
      if (HasEnded(s.pid)) {
        noteEnd(now);  // it ended just now, on its own: nothing to stop
      } else {
        // A group that runs with rights the caller lacks refuses the signal (EPERM): then
        // the child is not said to be stopped, and is waited for no longer than the bound.
        killed = ::kill(-s.pid, SIGKILL) == 0;
        giveUpAt = now + (killed ? kEndAfterKill : kEndAfterLimit);
      }
    }
    const bool open = s.stdinFd >= 0 || s.stdoutFd >= 0 || s.stderrFd >= 0 || reportFd >= 0;
    if (ended && (!open || now >= *readUntil)) break;
    if (!ended && giveUpAt && now >= *giveUpAt) break;
    // The next moment something is due: the end of the reading after the child, the limit,
    // the end of the wait after it, or the next look at the child where no descriptor tells
    // of its end.
    std::optional<Clock::time_point> due;
    if (ended) {
      due = readUntil;
    } else {
      due = giveUpAt ? giveUpAt : deadline;
      if (endFd < 0 && (!due || now + kPollTick < *due)) due = now + kPollTick;
    }
    const int timeout =
        due ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*due - now).count())
            : -1;

    struct pollfd fds[5];
    int count = 0;
    int inIdx = -1, outIdx = -1, errIdx = -1, endIdx = -1, reportIdx = -1;
    if (s.stdinFd >= 0) inIdx = count, fds[count++] = {s.stdinFd, POLLOUT, 0};
    if (s.stdoutFd >= 0) outIdx = count, fds[count++] = {s.stdoutFd, POLLIN, 0};
    if (s.stderrFd >= 0) errIdx = count, fds[count++] = {s.stderrFd, POLLIN, 0};
    if (endFd >= 0 && !ended) endIdx = count, fds[count++] = {endFd, POLLIN, 0};
    if (reportFd >= 0) reportIdx = count, fds[count++] = {reportFd, POLLIN, 0};
    int rc = ::poll(fds, count, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t n = ::write(s.stdinFd, pendingInput.data(), pendingInput.size());
      if (n > 0) {
        pendingInput.remove_prefix(static_cast<size_t>(n));
        if (pendingInput.empty()) CloseFd(s.stdinFd);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        CloseFd(s.stdinFd);  // the child closed its end: the rest is not wanted
      }
    }
    if (outIdx >= 0 && fds[outIdx].revents) {
      if (lines) {
        std::string chunk;
        ReadSome(s.stdoutFd, &chunk);
        lines->Add(chunk);
      } else {
        ReadSome(s.stdoutFd, &result.output);
      }
    }
    if (errIdx >= 0 && fds[errIdx].revents) ReadSome(s.stderrFd, &result.error);
    if (reportIdx >= 0 && fds[reportIdx].revents) {
      char buf[4096];
      const ssize_t n = ::read(reportFd, buf, sizeof buf);
      if (n > 0 && options.onReport) {
        if (const auto limit = options.onReport(std::string(buf, static_cast<size_t>(n)))) {
          // A limit moved before it passed, or after a group that refused the signal at the
          // old one: counted afresh from now. A group that took the signal is ending anyway.
          if (!killed) {
            giveUpAt.reset();
            deadline = limit->count() > 0 ? std::optional(Clock::now() + *limit) : std::nullopt;
          }
        }
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        reportFd = -1;  // the end of the channel; the caller closes it
      }
    }
    if (!ended && ((endIdx >= 0 && fds[endIdx].revents) || (endFd < 0 && HasEnded(s.pid))))
      noteEnd(Clock::now());
  }
  CloseFd(endFd);
  CloseFd(s.stdinFd);
  CloseFd(s.stdoutFd);
  CloseFd(s.stderrFd);
  if (lines) lines->Finish();
  if (!ended && giveUpAt && !HasEnded(s.pid)) {
    // Still running past the bound after the limit: the run returns without its status, and
    // a later run reaps it once it has ended.
    LeaveToReap(s.pid);
    return result;
  }
  result.rawStatus = WaitFor(s.pid);
  result.timedOut = killed && result.rawStatus != -1 && WIFSIGNALED(result.rawStatus) &&
                    WTERMSIG(result.rawStatus) == SIGKILL;
  return result;
}

// A run that starts no child still takes over the descriptor it was given as standard input.
void DropGivenInput(const Options& options) {
  if (options.inputFd >= 0) ::close(options.inputFd);
}

}  // namespace

int Result::exitCode() const {
  if (!started || rawStatus == -1 || !WIFEXITED(rawStatus)) return -1;
  return WEXITSTATUS(rawStatus);
}

Result Run(const std::vector<std::string>& argv, const Options& options) {
  RunHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = CurrentHook();
  }
  if (hook) {
    DropGivenInput(options);
    return hook(argv, options);
  }
  return RunReal(argv, options);
}

Result RunStreamed(const std::vector<std::string>& argv, const Options& options,
                   const LineSink& onLine) {
  RunHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = CurrentHook();
  }
  Options opts = options;
  opts.captureOutput = true;
  if (hook) {
    DropGivenInput(opts);
    Result r = hook(argv, opts);
    DeliverLines(r.output, onLine);
    r.output.clear();
    return r;
  }
  return RunReal(argv, opts, &onLine);
}

void DeliverLines(const std::string& text, const LineSink& onLine) {
  LineSplitter lines(onLine);
  lines.Add(text);
  lines.Finish();
}

pid_t StartDetached(const std::vector<std::string>& argv, const Options& options) {
  Prepared prepared;
  if (!Prepare(argv, options, &prepared)) return -1;
  int execPipe[2] = {-1, -1}, pidPipe[2] = {-1, -1};
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0 || ::pipe2(execPipe, O_CLOEXEC) != 0 || ::pipe2(pidPipe, O_CLOEXEC) != 0) {
    for (int* p : {execPipe, pidPipe}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
    CloseFd(devNull);
    return -1;
  }
  pid_t middle = ::fork();
  if (middle == 0) {
    // The middle process only forks the real child and ends, so nobody has to reap it.
    pid_t child = ::fork();
    if (child == 0) ExecChild(prepared, devNull, devNull, 2, execPipe[1], options.keepFds);
    (void)!::write(pidPipe[1], &child, sizeof child);
    ::_exit(child < 0 ? 1 : 0);
  }
  CloseFd(devNull);
  CloseFd(execPipe[1]);
  CloseFd(pidPipe[1]);
  pid_t child = -1;
  if (middle > 0) {
    ssize_t n;
    do {
      n = ::read(pidPipe[0], &child, sizeof child);
    } while (n < 0 && errno == EINTR);
    if (n != sizeof child) child = -1;
    WaitFor(middle);
  }
  CloseFd(pidPipe[0]);
  bool execOk = child > 0 && ExecSucceeded(execPipe[0]);
  CloseFd(execPipe[0]);
  return execOk ? child : -1;
}

ScopedRunHook::ScopedRunHook(RunHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  previous_ = std::move(CurrentHook());
  CurrentHook() = std::move(hook);
}

ScopedRunHook::~ScopedRunHook() {
  std::lock_guard<std::mutex> lock(HookMutex());
  CurrentHook() = std::move(previous_);
}

Child::~Child() {
  if (pid_ > 0 && !waited_) {
    Stop(SIGKILL);
    CloseFd(outFd_);
    WaitFor(pid_);
    waited_ = true;
  }
  CloseFd(outFd_);
}

bool Child::Start(const std::vector<std::string>& argv, const Options& options) {
  if (pid_ > 0 && !waited_) {
    DropGivenInput(options);
    return false;
  }
  Spawned s;
  // A running child's standard error is either inherited or joined with its output.
  Options opts = options;
  if (!opts.mergeError) opts.captureError = false;
  if (!Spawn(argv, opts, false, &s)) {
    whyNotStarted_ = s.whyNot;
    return false;
  }
  whyNotStarted_.clear();
  pid_ = s.pid;
  outFd_ = s.stdoutFd;
  status_ = -1;
  waited_ = false;
  if (s.stdinFd >= 0) {
    // Make room for the whole input when the system allows, so writing never waits on a
    // child that first writes output we have not read yet.
    const std::string& input = *options.input;
    if (input.size() > 65536)
      ::fcntl(s.stdinFd, F_SETPIPE_SZ, static_cast<int>(std::min<size_t>(input.size(), INT_MAX)));
    SigpipeGuard guard;
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(s.stdinFd, input.data() + done, input.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    ::close(s.stdinFd);
  }
  return true;
}

int Child::Wait(std::string* restOfOutput) {
  if (pid_ <= 0) return -1;
  if (waited_) return status_;
  while (outFd_ >= 0) ReadSome(outFd_, restOfOutput);
  status_ = WaitFor(pid_);
  waited_ = true;
  return status_;
}

bool Child::Stop(int signal) {
  if (pid_ <= 0 || waited_) return false;
  return ::kill(-pid_, signal) == 0;
}

}  // namespace tavro::process
