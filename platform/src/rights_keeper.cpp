// The keeper of a run with rights: runs beside the tool with the tool's rights, keeps the
// driver guard and the run's mark for every process of the run, ends the whole run at its
// limit or when asked, tells the caller on a channel of its own, and takes the driver guard
// or the queue lock as root for an administrator who is not root.
#include "rights_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/driver_guard.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/processlist.h"
#include "platform/queue_lock.h"

namespace tavro::privilege {

namespace keeper {

// Longer than any line of the channel: what the keeper never says is not held.
constexpr size_t kLongestLine = 64;

void Report::Add(const std::string& piece) {
  for (char c : piece) {
    if (c != '\n') {
      if (pending_.size() < kLongestLine) pending_ += c;
      continue;
    }
    Line(pending_);
    pending_.clear();
  }
}

void Report::Line(const std::string& line) {
  if (line == kStarted) {
    started_ = true;
    return;
  }
  const size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  if (!started_ || ended_ || space == std::string::npos || (word != kEnded && word != kStopped))
    return;
  char* end = nullptr;
  const long status = std::strtol(line.c_str() + space + 1, &end, 10);
  if (end == line.c_str() + space + 1 || *end != '\0' || status < 0 || status > 0xffff) return;
  ended_ = true;
  stopped_ = word == kStopped;
  rawStatus_ = static_cast<int>(status);
}

bool SendWithDescriptor(int channel, const std::string& line, int fd) {
  const std::string text = line + "\n";
  struct iovec data = {const_cast<char*>(text.data()), text.size()};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr message {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  }
  ssize_t n;
  do {
    n = ::sendmsg(channel, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(text.size());
}

bool ReceiveWithDescriptor(int channel, int waitMs, std::string* text, int* fd) {
  *fd = -1;
  text->clear();
  if (waitMs > 0) {
    struct pollfd ready = {channel, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&ready, 1, waitMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return false;
  }
  char buffer[kLongestMessage];
  struct iovec data = {buffer, sizeof buffer};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr message {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      if (*fd < 0) {
        *fd = received;
      } else {
        ::close(received);  // one is asked for; more are not kept
      }
    }
  }
  text->assign(buffer, static_cast<size_t>(n));
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return true;
}

}  // namespace keeper

namespace {

// The report channel is the keeper's standard input; a caller that has gone away leaves the
// tool to its limit all the same (no SIGPIPE for the keeper).
void Say(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(0, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The limit in milliseconds from its decimal digits, or nullopt for anything else (a sign,
// blanks, other letters) and for a limit outside 1 to kLongestLimit, whose end the clock
// could not even hold.
std::optional<std::chrono::milliseconds> ParseLimit(const char* text) {
  long long ms = 0;
  if (*text == '\0') return std::nullopt;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    ms = ms * 10 + (*c - '0');
    if (ms > kLongestLimit.count()) return std::nullopt;
  }
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// What the keeper's own status says to a person who ran it by hand: the tool's exit code, or
// 128 and the signal that ended it.
int Mirror(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Reaps every process of the run that has ended: true while any other is left. The keeper is
// the subreaper of the run, so each process whose parent ends becomes its child, and once it
// has no child, none of the run lives.
bool ChildrenLeft() {
  for (;;) {
    int status;
    const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
    if (reaped > 0) continue;
    if (reaped == 0) return true;
    if (errno == EINTR) continue;
    return errno != ECHILD;
  }
}

// Ends every process the run left, wherever its group or session. True when none is left
// before `deadline`.
bool EndTheWholeRun(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    processlist::SignalDescendants(SIGKILL);
    if (!ChildrenLeft()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(10000);
  }
}

// Reaps what the run left as it ends by itself, until none is left (true) or `deadline`.
bool RestEndsBy(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (!ChildrenLeft()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(20000);
  }
}

// A request to end the run now (SIGTERM, SIGINT, SIGHUP: the caller's end on its tie, a
// person's Ctrl-C) arrives as a byte on this pipe, which the wait watches beside the tool.
// The caller may also ask on the channel, with a line kStopRequest: a keeper running as root
// behind pkexec cannot be signalled by its caller.
int g_stopPipe[2] = {-1, -1};
bool g_channelOpen = true;

extern "C" void OnStopRequest(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_stopPipe[1], &byte, 1);
  errno = saved;
}

bool WatchStopRequests() {
  if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnStopRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
  return true;
}

// Reads what the caller wrote on the channel: true when it asks to end the run. A caller that
// has gone away asks nothing (its run goes on to its end or its limit), and its channel is
// no longer watched.
bool ChannelAsksToStop() {
  char buffer[keeper::kLongestMessage];
  const ssize_t n = ::recv(0, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (n <= 0) {
    g_channelOpen = false;
    return false;
  }
  return std::string(buffer, static_cast<size_t>(n)).find(keeper::kStopRequest) !=
         std::string::npos;
}

enum class Waited { kEnded, kLimit, kStop };

// Waits until `ended` holds, the limit passes or (with `stops`) a request to end the run
// comes, whichever is first; `endFd` (when not -1) becomes readable at the end.
Waited WaitFor(const std::function<bool()>& ended, int endFd,
               std::chrono::steady_clock::time_point deadline, bool stops) {
  using namespace std::chrono;
  for (;;) {
    if (ended()) return Waited::kEnded;
    const auto now = steady_clock::now();
    if (now >= deadline) return Waited::kLimit;
    // Without a descriptor that tells of the end, a look every 50 ms.
    auto wait = ceil<milliseconds>(deadline - now);
    if (endFd < 0) wait = std::min(wait, milliseconds(50));
    struct pollfd fds[3] = {{stops ? g_stopPipe[0] : -1, POLLIN, 0},
                            {stops && g_channelOpen ? 0 : -1, POLLIN, 0},
                            {endFd, POLLIN, 0}};
    ::poll(fds, 3, static_cast<int>(std::min<long long>(wait.count(), INT_MAX)));
    if (stops && fds[0].revents != 0) return Waited::kStop;
    if (stops && fds[1].revents != 0 && ChannelAsksToStop()) return Waited::kStop;
  }
}

// Waits for the tool's end, the limit or (with `stops`) a request to end the run.
Waited WaitForTheTool(pid_t pid, std::chrono::steady_clock::time_point deadline, bool stops) {
  int endFd = -1;
#ifdef SYS_pidfd_open
  endFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  const Waited waited = WaitFor([pid] { return HasEnded(pid); }, endFd, deadline, stops);
  if (endFd >= 0) ::close(endFd);
  return waited;
}

// Once the tool has ended, waits for every other process of the run (a script's child that
// left the tool's group, its session and every descriptor it had) to end by itself, the limit
// or a request to end the run: the run, and the guard it holds, is over only with its last
// process.
Waited WaitForTheRest(const char* name, std::chrono::steady_clock::time_point deadline) {
  if (!ChildrenLeft()) return Waited::kEnded;
  std::fprintf(stderr, "%s: the tool has ended; waiting for the processes it left to end\n", name);
  return WaitFor([] { return !ChildrenLeft(); }, -1, deadline, true);
}

// Hands the lock file `fd` that this keeper opened and locked as root to the caller, or says
// why there is none. The lock belongs to the open file, which the caller holds from here on.
int HandOver(const char* name, int fd, const std::string& why, bool busy) {
  if (fd < 0) {
    if (!busy) std::fprintf(stderr, "%s: %s\n", name, why.c_str());
    const std::string line = std::string(busy ? keeper::kBusy : keeper::kRefused) + " " + why;
    keeper::SendWithDescriptor(0, line.substr(0, keeper::kLongestMessage - 1), -1);
    return busy ? 1 : 2;
  }
  const bool handed = keeper::SendWithDescriptor(0, keeper::kHeld, fd);
  ::close(fd);
  return handed ? 0 : 2;
}

// Takes the driver guard beneath `systemRoot` as root and hands it to the caller.
int TakeDriverGuard(const char* name, const char* systemRoot) {
  std::string why;
  bool busy = false;
  const int fd = driver_guard::OpenAndLock(systemRoot, &why, &busy);
  return HandOver(name, fd, why, busy);
}

// Takes the queue lock beneath `systemRoot` as root, waiting at most `wait` for another
// installer (saying so first), and hands it to the caller.
int TakeQueueLock(const char* name, const char* systemRoot, std::chrono::milliseconds wait) {
  std::string why;
  bool busy = false;
  const int fd = queue_lock::OpenAndLock(
      systemRoot, wait, [] { keeper::SendWithDescriptor(0, keeper::kWaiting, -1); }, &why, &busy);
  return HandOver(name, fd, why, busy);
}

}  // namespace

int RightsKeeperMain(int argc, char** argv) {
  const char* name = argc > 0 ? argv[0] : kRightsKeeperName;
  if (argc == 3 && std::strcmp(argv[1], keeper::kDriverGuardMode) == 0)
    return TakeDriverGuard(name, argv[2]);
  if (argc == 4 && std::strcmp(argv[1], keeper::kQueueLockMode) == 0) {
    const std::optional<std::chrono::milliseconds> wait = ParseLimit(argv[3]);
    if (wait) return TakeQueueLock(name, argv[2], *wait);
  }
  const std::optional<std::chrono::milliseconds> limit =
      argc >= 3 ? ParseLimit(argv[1]) : std::nullopt;
  if (!limit || argv[2][0] != '/') {
    std::fprintf(stderr,
                 "usage: %s <limit in milliseconds, 1 to %lld> <absolute tool path> "
                 "[argument...]\n",
                 name, static_cast<long long>(kLongestLimit.count()));
    return 125;
  }
  const std::vector<std::string> tool(argv + 2, argv + argc);
  // What the tool makes with root's rights gets modes of its own and its package's, never the
  // caller's: a caller's umask 000 would leave root's folders open to every user.
  ::umask(022);
  // Whatever the run leaves becomes the keeper's to end at the limit, not init's.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // A caller that holds the driver guard put its descriptor on the channel before the
  // keeper started: the tool keeps it, so the guard lasts while any process of the run does,
  // and beside it the run's mark, by which the caller tells whether any is left whatever
  // becomes of this keeper.
  std::string word;
  int guardFd = -1;
  keeper::ReceiveWithDescriptor(0, 0, &word, &guardFd);
  int markFd = -1;
  if (guardFd >= 0 && (markFd = driver_guard::OpenRunMark(guardFd)) < 0) {
    std::fprintf(stderr, "%s: cannot mark the run on the driver guard\n", name);
    return 127;
  }
  if (!WatchStopRequests()) {
    std::fprintf(stderr, "%s: cannot watch for the run's end\n", name);
    return 127;
  }
  // The tool reads nothing (the channel is ours), writes where the keeper writes, and leads a
  // group of its own, which the limit ends with whatever the tool started in it.
  process::Options options;
  options.captureOutput = false;
  options.inheritOutput = true;
  if (guardFd >= 0) options.keepFds = {guardFd, markFd};
  process::Child child;
  const auto deadline = std::chrono::steady_clock::now() + *limit;
  if (!child.Start(tool, options)) {
    std::fprintf(stderr, "%s: cannot start %s: %s\n", name, argv[2], child.whyNotStarted().c_str());
    return 127;
  }
  Say(keeper::kStarted);
  // The tool's end is not the run's: what its scripts left below the keeper may still hold
  // the guard and change what the run changes, so the end is told once none of them is left.
  Waited waited = WaitForTheTool(child.pid(), deadline, true);
  bool toolReaped = false;
  int status = -1;
  if (waited == Waited::kEnded) {
    status = child.Wait();
    toolReaped = true;
    waited = WaitForTheRest(name, deadline);
    if (waited == Waited::kEnded) {
      Say(std::string(keeper::kEnded) + " " + std::to_string(status));
      return Mirror(status);
    }
  }
  if (waited == Waited::kStop) {
    // Asked to end the run: the tool's group and every other process of it are asked to
    // stop, as a person's Ctrl-C would ask them, and what is left after the grace (within
    // the limit) is ended as the limit ends it.
    const auto graceEnd = std::min(deadline, std::chrono::steady_clock::now() + kStopGrace);
    if (!toolReaped) child.Stop(SIGTERM);
    processlist::SignalDescendants(SIGTERM);
    if (!toolReaped) {
      if (WaitForTheTool(child.pid(), graceEnd, false) != Waited::kEnded) {
        child.Stop(SIGKILL);
        ::kill(child.pid(), SIGKILL);
      }
      status = child.Wait();
    }
    if (!RestEndsBy(graceEnd) &&
        !EndTheWholeRun(std::chrono::steady_clock::now() + process::kEndAfterKill))
      std::fprintf(stderr, "%s: a process of the run did not end\n", name);
    Say(std::string(keeper::kEnded) + " " + std::to_string(status));
    return Mirror(status);
  }
  // The limit. The group takes what the tool started with it; the tool itself is sent the
  // signal too, since it may have moved to another group (the keeper's, say) and a signal to
  // its own group reaches only what it left behind there, or nothing. It has not been
  // reaped, so its pid is still its own.
  bool stopped = false;
  if (!toolReaped) {
    child.Stop(SIGKILL);
    ::kill(child.pid(), SIGKILL);
    status = child.Wait();
    // The tool may have ended by itself between the last look and the signal.
    stopped = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // Scripts in groups or sessions of their own and what they left behind are ended too; the
  // end is told only once none lives, since any of them may hold the guard. A run that the
  // limit cut this way was stopped, however the tool itself ended.
  if (ChildrenLeft()) stopped = true;
  if (!EndTheWholeRun(std::chrono::steady_clock::now() + process::kEndAfterKill))
    std::fprintf(stderr, "%s: a process of the run did not end\n", name);
  Say(std::string(stopped ? keeper::kStopped : keeper::kEnded) + " " + std::to_string(status));
  return Mirror(status);
}

}  // namespace tavro::privilege
