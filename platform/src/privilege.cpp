// Administrator rights: root directly, else pkexec; a double for tests.
#include "platform/privilege.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "rights_keeper.h"
#include "platform/driver_guard.h"
#include "platform/paths.h"
#include "platform/queue_lock.h"

namespace tavro::privilege {

struct Grant {
  int serial;
};

namespace {

std::mutex& BackendMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Backend>& CurrentBackend() {
  static std::shared_ptr<Backend> backend = std::make_shared<SystemBackend>();
  return backend;
}
std::shared_ptr<Backend> GetBackend() {
  std::lock_guard<std::mutex> lock(BackendMutex());
  return CurrentBackend();
}

std::atomic<int> g_outstanding{0};
std::atomic<int> g_serial{0};

// A folder that may hold what runs as root: owned by root or `uid`, and written by nobody
// else unless sticky (as /tmp: nobody can replace what another put there).
bool FolderTrusted(const std::string& path, const struct stat& st, uid_t uid, std::string* why) {
  if (st.st_uid != 0 && st.st_uid != uid) {
    *why = path + " belongs to another user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    *why = path + " is writable by others";
    return false;
  }
  return true;
}

// The kernel's own limit on the links one path may pass through.
constexpr int kMostLinks = 40;

// Follows `path` step by step as the kernel does, judging every folder it passes through
// and every link it follows on the way: a link is replaced by whoever may remove it, and in
// a sticky folder that is its owner, so one of another user's could lead elsewhere by the
// time the path is used. Answers the path without links in `resolved`.
bool ResolveTrusted(const std::string& path, uid_t uid, std::string* resolved, std::string* why) {
  // What is left to walk, the next name last.
  std::vector<std::string> rest;
  auto push = [&rest](const std::string& text) {
    std::vector<std::string> names;
    for (size_t at = 0; at <= text.size();) {
      size_t slash = text.find('/', at);
      if (slash == std::string::npos) slash = text.size();
      if (slash > at) names.push_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    rest.insert(rest.end(), names.rbegin(), names.rend());
  };
  push(path);
  std::string at = "/";  // the folder reached so far, without links
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) {
    *why = "cannot examine /";
    return false;
  }
  if (!FolderTrusted(at, st, uid, why)) return false;
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.back();
    rest.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // `at` has no links in it, so its parent is the one the kernel goes to.
      const size_t slash = at.rfind('/');
      at = slash == 0 ? "/" : at.substr(0, slash);
      continue;
    }
    const std::string next = (at == "/" ? "" : at) + "/" + name;
    if (::lstat(next.c_str(), &st) != 0) {
      *why = "cannot find " + next;
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0 && st.st_uid != uid) {
        *why = next + " is a link of another user";
        return false;
      }
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || ++links > kMostLinks) {
        *why = "cannot follow " + next;
        return false;
      }
      const std::string to(target, static_cast<size_t>(n));
      if (to[0] == '/') at = "/";
      push(to);
      continue;
    }
    if (rest.empty()) {
      *resolved = next;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) {
      *why = next + " is not a folder";
      return false;
    }
    if (!FolderTrusted(next, st, uid, why)) return false;
    at = next;
  }
  // The path ended in a folder ("/", "/usr/.."): no tool.
  *why = path + " is not a file";
  return false;
}

// The guard this process holds, kept open for the tool a run with rights starts (and only
// for it), for the length of the start, with the run's mark beside it.
class HeldGuard {
 public:
  explicit HeldGuard(process::Options* options)
      : fd_(driver_guard::DuplicateHeld()), mark_(driver_guard::OpenRunMark(fd_)) {
    if (fd_ >= 0) options->keepFds.push_back(fd_);
    if (mark_ >= 0) options->keepFds.push_back(mark_);
  }
  ~HeldGuard() {
    if (fd_ >= 0) ::close(fd_);
    if (mark_ >= 0) ::close(mark_);
  }
  HeldGuard(const HeldGuard&) = delete;
  HeldGuard& operator=(const HeldGuard&) = delete;

 private:
  int fd_;
  int mark_;
};

// Whether this process holds the driver guard now.
bool GuardHeld() {
  const int held = driver_guard::DuplicateHeld();
  if (held < 0) return false;
  ::close(held);
  return true;
}

RunResult FromProcess(const process::Result& r) {
  RunResult out;
  out.started = r.started;
  out.rawStatus = r.rawStatus;
  out.output = r.output;
  out.timedOut = r.timedOut;
  return out;
}

// The options of a streamed run with `limit`, which is kLongestLimit at most.
process::Options Limited(std::chrono::milliseconds limit) {
  process::Options options;
  options.limit = std::min(limit, kLongestLimit);
  return options;
}

// How a process that ran no tool ended, for a person reading why.
std::string Ending(const process::Result& r) {
  if (!r.started) return "did not start";
  if (r.rawStatus != -1 && WIFEXITED(r.rawStatus))
    return "ended with status " + std::to_string(WEXITSTATUS(r.rawStatus));
  if (r.rawStatus != -1 && WIFSIGNALED(r.rawStatus))
    return "ended by signal " + std::to_string(WTERMSIG(r.rawStatus));
  return "did not end";
}

// A run on the driver's road that no keeper of ours can keep: it is refused, root's too, since
// without the run's subreaper nothing tells when its last process has ended.
RunResult RefusedWithoutKeeper(const std::string& why) {
  std::fprintf(stderr, "A run holding the driver guard is refused: %s.\n", why.c_str());
  return {};
}

// The channels of the kept runs in progress here, on which StopKeptRuns asks their keepers.
std::mutex& KeptMutex() {
  static std::mutex m;
  return m;
}
std::vector<int>& KeptChannels() {
  static std::vector<int> channels;
  return channels;
}

// One kept run's channel among them for the length of its run.
class KeptChannel {
 public:
  explicit KeptChannel(int fd) : fd_(fd) {
    std::lock_guard<std::mutex> lock(KeptMutex());
    KeptChannels().push_back(fd_);
  }
  ~KeptChannel() {
    std::lock_guard<std::mutex> lock(KeptMutex());
    auto& channels = KeptChannels();
    channels.erase(std::remove(channels.begin(), channels.end(), fd_), channels.end());
  }
  KeptChannel(const KeptChannel&) = delete;
  KeptChannel& operator=(const KeptChannel&) = delete;

 private:
  int fd_;
};

}  // namespace

void StopKeptRuns() {
  const std::string line = std::string(keeper::kStopRequest) + "\n";
  std::lock_guard<std::mutex> lock(KeptMutex());
  for (const int fd : KeptChannels())
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

int RunResult::exitCode() const {
  if (!started || rawStatus == -1 || !WIFEXITED(rawStatus)) return -1;
  return WEXITSTATUS(rawStatus);
}

SystemBackend::SystemBackend(std::string pkexecPath, std::string keeperPath,
                             std::chrono::milliseconds promptBound)
    : pkexec_(std::move(pkexecPath)), keeper_(std::move(keeperPath)), promptBound_(promptBound) {}

std::vector<std::string> SystemBackend::Command(const std::vector<std::string>& argv) const {
  if (::geteuid() == 0) return argv;
  std::vector<std::string> command{pkexec_};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

bool SystemBackend::Acquire() {
  if (::geteuid() == 0) return true;
  if (::access(pkexec_.c_str(), X_OK) != 0) return false;
  process::Options options;
  options.captureOutput = false;
  return process::Run({pkexec_, "/bin/true"}, options).succeeded();
}

RunResult SystemBackend::Run(const std::vector<std::string>& argv, bool captureOutput) {
  // A run on the driver's road goes beside the keeper, which holds the guard for it until its
  // last process has ended (and behind pkexec, which passes no descriptor on, hands the tool
  // the guard taken through it).
  if (!argv.empty() && GuardHeld()) {
    std::string judged;
    std::string why;
    if (!TrustedKeeper(&judged, &why)) return RefusedWithoutKeeper(why);
    return RunKept(argv, judged, kLongestLimit, nullptr, captureOutput, true, false);
  }
  process::Options options;
  options.captureOutput = captureOutput;
  return FromProcess(process::Run(Command(argv), options));
}

bool SystemBackend::StartDetached(const std::vector<std::string>& argv) {
  process::Options options;
  const HeldGuard guard(&options);
  return process::StartDetached(Command(argv), options) > 0;
}

int SystemBackend::OpenDriverGuard(const std::string& systemRoot, std::string* why, bool* busy) {
  *busy = false;
  if (::geteuid() == 0) return driver_guard::OpenAndLock(systemRoot, why, busy);
  // The guard is never waited for: the keeper answers at once once it runs.
  return LockThroughKeeper({keeper::kDriverGuardMode, systemRoot.empty() ? "/" : systemRoot},
                           promptBound_, {}, why, busy);
}

int SystemBackend::OpenQueueLock(const std::string& systemRoot, std::chrono::milliseconds bound,
                                 const std::function<void()>& waiting, std::string* why,
                                 bool* busy) {
  *busy = false;
  bound = std::clamp(bound, std::chrono::milliseconds(1), kLongestLimit);
  if (::geteuid() == 0) return queue_lock::OpenAndLock(systemRoot, bound, waiting, why, busy);
  return LockThroughKeeper({keeper::kQueueLockMode, systemRoot.empty() ? "/" : systemRoot,
                            std::to_string(bound.count())},
                           bound + process::kEndAfterKill, waiting, why, busy);
}

int SystemBackend::LockThroughKeeper(const std::vector<std::string>& mode,
                                     std::chrono::milliseconds afterWaiting,
                                     const std::function<void()>& waiting, std::string* why,
                                     bool* busy) {
  *busy = false;
  // Only root's rights open the lock file: our keeper opens it as root through pkexec and
  // hands the open file over on a socket it has as standard input.
  std::string judged;
  if (!TrustedKeeper(&judged, why)) return -1;
  if (::access(pkexec_.c_str(), X_OK) != 0) {
    *why = "no administrator rights (" + pkexec_ + " is missing)";
    return -1;
  }
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    *why = "no channel to the rights keeper";
    return -1;
  }
  process::Options options;
  options.captureOutput = false;
  options.inputFd = channel[1];
  process::Child keeperRun;
  std::vector<std::string> command{pkexec_, judged};
  command.insert(command.end(), mode.begin(), mode.end());
  if (!keeperRun.Start(command, options)) {
    ::close(channel[0]);
    *why = "cannot start " + pkexec_ + ": " + keeperRun.whyNotStarted();
    return -1;
  }
  // Until the keeper runs, the wait is the prompt's; once it says it waits for another
  // holder, that wait's own bound.
  std::chrono::milliseconds bound = promptBound_;
  std::string word, reason;
  int fd = -1;
  bool answered = false;
  for (bool final = false; !final;) {
    std::string text;
    int received = -1;
    if (!keeper::ReceiveWithDescriptor(channel[0], static_cast<int>(bound.count()), &text,
                                       &received)) {
      break;
    }
    if (received >= 0) {
      if (fd >= 0) ::close(fd);
      fd = received;
    }
    // One read may bring more than one line: each is taken in turn.
    for (size_t at = 0; at < text.size() && !final;) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const size_t space = line.find(' ');
      word = line.substr(0, space);
      reason = space == std::string::npos ? std::string() : line.substr(space + 1);
      if (word == keeper::kWaiting) {
        if (waiting) waiting();
        bound = afterWaiting;
      } else {
        final = answered = true;
      }
    }
  }
  ::close(channel[0]);
  if (!answered) keeperRun.Stop(SIGKILL);  // a prompt nobody answered in time
  keeperRun.Wait();
  if (word == keeper::kHeld && fd >= 0) return fd;
  if (fd >= 0) ::close(fd);
  *busy = answered && word == keeper::kBusy;
  if (!answered) {
    *why = "no administrator rights were given";
  } else if (!reason.empty()) {
    *why = reason;
  } else {
    *why = "the rights keeper could not take it";
  }
  return -1;
}

bool SystemBackend::TrustedKeeper(std::string* judged, std::string* why) const {
  const std::string keeperPath =
      keeper_.empty() ? paths::ResourcesDirectory() + "/" + kRightsKeeperName : keeper_;
  std::string reason;
  if (IsTrustedTool(keeperPath, ::getuid(), &reason, judged)) return true;
  *why = "its rights keeper cannot be used (" + reason + ")";
  return false;
}

RunResult SystemBackend::RunStreamed(const std::vector<std::string>& argv,
                                     const process::LineSink& onLine,
                                     std::chrono::milliseconds limit) {
  std::string why;
  std::string judged;
  const bool guarded = GuardHeld();
  const bool kept = !argv.empty() && (limit.count() > 0 || guarded);
  const bool trusted = kept && TrustedKeeper(&judged, &why);
  if (!kept || (::geteuid() == 0 && !guarded && !trusted)) {
    // A run without a limit and off the driver's road has nothing to keep; root without a
    // keeper it can trust ends the tool's group at the limit itself, the driver's road
    // excepted.
    return FromProcess(process::RunStreamed(Command(argv), Limited(limit), onLine));
  }
  // Behind pkexec the tool runs as root, and root's processes refuse our signals: the limit
  // goes along with the tool instead, kept by our keeper running as root, which ends the
  // tool's whole group and everything the run started; and pkexec passes no descriptor on, so
  // the guard held here reaches the tool through the keeper too, a run without a limit then
  // having the longest. The keeper runs with root's rights whatever it is asked, so only one
  // nobody else can have replaced is started, and pkexec is given the very file that was
  // judged: the path as given could lead elsewhere by the time the prompt is answered. Root
  // runs it too (directly), for the run's end that it keeps: a run on the driver's road is
  // over only when its last process has ended, which only the run's subreaper sees.
  if (!trusted) {
    if (guarded) return RefusedWithoutKeeper(why);
    std::fprintf(stderr, "A run with a time limit is refused: %s.\n", why.c_str());
    return {};
  }
  limit = limit.count() > 0 ? std::min(limit, kLongestLimit) : kLongestLimit;
  return RunKept(argv, judged, limit, &onLine, /*captureOutput=*/false, true, false);
}

RunResult SystemBackend::RunAsCaller(const std::vector<std::string>& argv, bool captureOutput,
                                     bool endWithCaller) {
  if (argv.empty()) return {};
  std::string judged;
  std::string why;
  if (TrustedKeeper(&judged, &why))
    return RunKept(argv, judged, kLongestLimit, nullptr, captureOutput, false, endWithCaller);
  if (GuardHeld()) return RefusedWithoutKeeper(why);
  return Backend::RunAsCaller(argv, captureOutput, endWithCaller);
}

RunResult SystemBackend::RunKept(const std::vector<std::string>& argv, const std::string& judged,
                                 std::chrono::milliseconds limit, const process::LineSink* onLine,
                                 bool captureOutput, bool withRights, bool endWithCaller) {
  // The keeper's word comes on a socket it has as standard input, which the tool (given
  // /dev/null) never sees: nothing the tool writes can pass for it, and the tool's standard
  // error reaches ours as it comes, unread.
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return {};
  // The guard held here goes to the keeper first, on the channel (pkexec passes no other
  // descriptor on), and from it to the tool.
  if (const int guard = driver_guard::DuplicateHeld(); guard >= 0) {
    const bool sent = keeper::SendWithDescriptor(channel[0], "guard", guard);
    ::close(guard);
    if (!sent) {
      ::close(channel[0]);
      ::close(channel[1]);
      return {};
    }
  }
  std::optional<KeptChannel> stoppable(std::in_place, channel[0]);
  std::vector<std::string> kept{judged, std::to_string(limit.count())};
  kept.insert(kept.end(), argv.begin(), argv.end());
  keeper::Report report;
  process::Options options;
  // Until the tool starts, only the prompt is running, and it may take a person a while; once
  // it has started, the keeper ends it at the limit and says so at once, so our own bound
  // only covers a keeper that never does.
  options.limit = promptBound_;
  options.inputFd = channel[1];
  options.reportFd = channel[0];
  std::chrono::steady_clock::time_point startedAt;
  options.onReport = [&](const std::string& piece) -> std::optional<std::chrono::milliseconds> {
    const bool before = report.started();
    report.Add(piece);
    if (!before && report.started()) {
      startedAt = std::chrono::steady_clock::now();
      return limit + process::kEndAfterKill;
    }
    return std::nullopt;
  };
  options.captureOutput = captureOutput || onLine != nullptr;
  // A keeper tied to its caller ends the run when the caller ends (see RightsKeeperMain).
  options.endWithCaller = endWithCaller ? SIGTERM : 0;
  const std::vector<std::string> command = withRights ? Command(kept) : kept;
  const process::Result r = onLine != nullptr ? process::RunStreamed(command, options, *onLine)
                                              : process::Run(command, options);
  stoppable.reset();
  ::close(channel[0]);
  if (!report.started()) {
    // Only pkexec ran, or a keeper that never started the tool (refused, dismissed, ended at
    // our bound while asking, a tool that cannot start): whatever its status, no tool ran,
    // and a status 0 must not read as the tool's success.
    std::fprintf(stderr,
                 "A run with a time limit ran no tool: its rights keeper never said that the tool "
                 "started (pkexec %s).\n",
                 Ending(r).c_str());
    return {};
  }
  // The status is the tool's, unknown until the keeper says how the tool ended; only its
  // word says that the limit stopped the tool.
  RunResult result = FromProcess(r);
  result.rawStatus = report.ended() ? report.rawStatus() : -1;
  result.timedOut = report.ended() && report.stopped();
  // The keeper tells the end once the last process below it has ended. Where its word is
  // missing (it was killed, say), or a process of the run got out of its reach and still holds
  // the run's mark, the tool and its scripts may be working still, with the guard: their end is
  // read from the mark instead, as long as the limit would have let them run and the keeper end
  // them.
  if (GuardHeld() && (!report.ended() || driver_guard::RunLeft())) {
    std::fprintf(stderr, "%s: waiting for the run's processes to end.\n",
                 report.ended() ? "A process of the run outlived its rights keeper"
                                : "The rights keeper ended without telling how its run ended");
    result.endUnknown = !driver_guard::RunEndsBy(startedAt + limit + process::kEndAfterKill);
    if (result.endUnknown)
      std::fprintf(stderr, "A process of the run still holds the driver guard.\n");
  }
  return result;
}

RunResult Backend::RunStreamed(const std::vector<std::string>& argv,
                               const process::LineSink& onLine, std::chrono::milliseconds) {
  RunResult r = Run(argv, /*captureOutput=*/true);
  process::DeliverLines(r.output, onLine);
  r.output.clear();
  return r;
}

RunResult Backend::RunAsCaller(const std::vector<std::string>& argv, bool captureOutput,
                               bool endWithCaller) {
  process::Options options;
  options.captureOutput = captureOutput;
  options.endWithCaller = endWithCaller ? SIGTERM : 0;
  const HeldGuard guard(&options);
  return FromProcess(process::Run(argv, options));
}

RunResult RunAsCaller(const std::vector<std::string>& argv, bool captureOutput,
                      bool endWithCaller) {
  if (argv.empty()) return {};
  return GetBackend()->RunAsCaller(argv, captureOutput, endWithCaller);
}

int Backend::OpenDriverGuard(const std::string&, std::string* why, bool* busy) {
  *busy = false;
  *why = "no rights to open it";
  return -1;
}

int OpenDriverGuard(const std::string& systemRoot, std::string* why, bool* busy) {
  return GetBackend()->OpenDriverGuard(systemRoot, why, busy);
}

int Backend::OpenQueueLock(const std::string&, std::chrono::milliseconds,
                           const std::function<void()>&, std::string* why, bool* busy) {
  *busy = false;
  *why = "no rights to open it";
  return -1;
}

int OpenQueueLock(const std::string& systemRoot, std::chrono::milliseconds bound,
                  const std::function<void()>& waiting, std::string* why, bool* busy) {
  return GetBackend()->OpenQueueLock(systemRoot, bound, waiting, why, busy);
}

bool IsTrustedTool(const std::string& path, uid_t uid, std::string* why, std::string* resolved) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  if (path.empty() || path[0] != '/') {
    *why = "not an absolute path";
    return false;
  }
  std::string file;
  if (!ResolveTrusted(path, uid, &file, why)) return false;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = file + " is not a file";
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != uid) {
    *why = file + " belongs to another user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = file + " is writable by others";
    return false;
  }
  // The file's own folder admits nobody else, sticky or not: another user who may add names
  // there may have put a hard link of any file, root's too, under this name (the link entry
  // is theirs, so the sticky bit protects it from us, not us from it), or may take it away
  // and put another in its place once this one is unlinked.
  const std::string folder = file.substr(0, std::max<size_t>(file.rfind('/'), 1));
  struct stat held {};
  if (::lstat(folder.c_str(), &held) != 0 || (held.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = file + " lies in " + folder + ", which others may write";
    return false;
  }
  if (resolved != nullptr) *resolved = file;
  return true;
}

Handle Acquire() {
  if (!GetBackend()->Acquire()) return nullptr;
  ++g_outstanding;
  return new Grant{++g_serial};
}

void Release(Handle handle) {
  if (handle == nullptr) return;
  --g_outstanding;
  delete handle;
}

int OutstandingHandles() { return g_outstanding.load(); }

RunResult Run(Handle handle, const std::vector<std::string>& argv, bool captureOutput) {
  if (handle == nullptr || argv.empty()) return {};
  return GetBackend()->Run(argv, captureOutput);
}

RunResult RunStreamed(Handle handle, const std::vector<std::string>& argv,
                      const process::LineSink& onLine, std::chrono::milliseconds limit) {
  if (handle == nullptr || argv.empty()) return {};
  return GetBackend()->RunStreamed(argv, onLine, limit);
}

bool StartDetached(Handle handle, const std::vector<std::string>& argv) {
  if (handle == nullptr || argv.empty()) return false;
  return GetBackend()->StartDetached(argv);
}

ScopedBackend::ScopedBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> lock(BackendMutex());
  previous_ = std::move(CurrentBackend());
  CurrentBackend() = std::move(backend);
}

ScopedBackend::~ScopedBackend() {
  std::lock_guard<std::mutex> lock(BackendMutex());
  CurrentBackend() = std::move(previous_);
}

// --- the double ---

void FakeBackend::SetGranted(bool granted) {
  std::lock_guard<std::mutex> lock(mutex_);
  granted_ = granted;
}

void FakeBackend::SetTool(const std::string& tool, Tool behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  tools_[tool] = behaviour;
  handlers_.erase(tool);
}

void FakeBackend::SetHandler(const std::string& tool, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[tool] = std::move(handler);
}

std::vector<std::vector<std::string>> FakeBackend::Runs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_;
}

int FakeBackend::acquired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return acquired_;
}

bool FakeBackend::Acquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (granted_) ++acquired_;
  return granted_;
}

FakeBackend::Tool FakeBackend::Record(const std::vector<std::string>& argv, Handler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  runs_.push_back(argv);
  if (auto h = handlers_.find(argv[0]); handler != nullptr && h != handlers_.end())
    *handler = h->second;
  auto t = tools_.find(argv[0]);
  return t == tools_.end() ? Tool::Run : t->second;
}

RunResult FakeBackend::RunStreamed(const std::vector<std::string>& argv,
                                   const process::LineSink& onLine,
                                   std::chrono::milliseconds limit) {
  Handler handler;
  Tool behaviour = Record(argv, &handler);
  if (handler || behaviour != Tool::Run) {
    RunResult r = handler ? handler(argv) : RunResult{};
    if (!handler && behaviour == Tool::DoNothing) {
      r.started = true;
      r.rawStatus = 0;
    }
    process::DeliverLines(r.output, onLine);
    r.output.clear();
    return r;
  }
  return FromProcess(process::RunStreamed(argv, Limited(limit), onLine));
}

namespace {

// What the double answers for a tool it does not run for real: nothing started, or a start
// that did nothing and succeeded; nothing for a tool it runs.
std::optional<RunResult> Canned(FakeBackend::Tool behaviour) {
  RunResult result;
  switch (behaviour) {
    case FakeBackend::Tool::FailToStart:
      return result;
    case FakeBackend::Tool::DoNothing:
      result.started = true;
      result.rawStatus = 0;
      return result;
    case FakeBackend::Tool::Run:
      break;
  }
  return std::nullopt;
}

}  // namespace

RunResult FakeBackend::Run(const std::vector<std::string>& argv, bool captureOutput) {
  Handler handler;
  Tool behaviour = Record(argv, &handler);
  if (handler) return handler(argv);
  if (std::optional<RunResult> canned = Canned(behaviour)) return *canned;
  process::Options options;
  options.captureOutput = captureOutput;
  return FromProcess(process::Run(argv, options));
}

RunResult FakeBackend::RunAsCaller(const std::vector<std::string>& argv, bool captureOutput,
                                   bool endWithCaller) {
  Handler handler;
  const Tool behaviour = Record(argv, &handler);
  if (handler) return handler(argv);
  if (std::optional<RunResult> canned = Canned(behaviour)) return *canned;
  return Backend::RunAsCaller(argv, captureOutput, endWithCaller);
}

bool FakeBackend::StartDetached(const std::vector<std::string>& argv) {
  Tool behaviour = Record(argv, nullptr);
  if (behaviour == Tool::FailToStart) return false;
  if (behaviour == Tool::DoNothing) return true;
  return process::StartDetached(argv) > 0;
}

}  // namespace tavro::privilege
