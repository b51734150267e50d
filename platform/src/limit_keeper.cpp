// The keeper of a privileged run's limit: runs beside the tool with the tool's rights, ends
// the tool's group when the limit passes, and tells the caller on a channel of its own.
#include "limit_keeper.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/privilege.h"
#include "platform/process.h"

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

// Waits until `pid` ends or `deadline` passes; true when it ended.
bool EndsBefore(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  int endFd = -1;
#ifdef SYS_pidfd_open
  endFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  bool ended = false;
  for (;;) {
    if (HasEnded(pid)) {
      ended = true;
      break;
    }
    const auto now = steady_clock::now();
    if (now >= deadline) break;
    // Without a descriptor that tells of the end, a look every 50 ms.
    auto wait = ceil<milliseconds>(deadline - now);
    if (endFd < 0) wait = std::min(wait, milliseconds(50));
    struct pollfd end = {endFd, POLLIN, 0};
    ::poll(endFd >= 0 ? &end : nullptr, endFd >= 0 ? 1 : 0, static_cast<int>(wait.count()));
  }
  if (endFd >= 0) ::close(endFd);
  return ended;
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

}  // namespace

int LimitKeeperMain(int argc, char** argv) {
  const char* name = argc > 0 ? argv[0] : kLimitKeeperName;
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
  // The tool reads nothing (the channel is ours), writes where the keeper writes, and leads a
  // group of its own, which the limit ends with whatever the tool started in it.
  process::Options options;
  options.captureOutput = false;
  options.inheritOutput = true;
  process::Child child;
  const auto deadline = std::chrono::steady_clock::now() + *limit;
  if (!child.Start(tool, options)) {
    std::fprintf(stderr, "%s: cannot start %s\n", name, argv[2]);
    return 127;
  }
  Say(keeper::kStarted);
  if (EndsBefore(child.pid(), deadline)) {
    const int status = child.Wait();
    Say(std::string(keeper::kEnded) + " " + std::to_string(status));
    return Mirror(status);
  }
  // The group takes what the tool started with it; the tool itself is sent the signal too,
  // since it may have moved to another group (the keeper's, say) and a signal to its own
  // group reaches only what it left behind there, or nothing. It has not been reaped, so its
  // pid is still its own.
  child.Stop(SIGKILL);
  ::kill(child.pid(), SIGKILL);
  const int status = child.Wait();
  // The tool may have ended by itself between the last look and the signal.
  const bool stopped = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  Say(std::string(stopped ? keeper::kStopped : keeper::kEnded) + " " + std::to_string(status));
  return Mirror(status);
}

}  // namespace tavro::privilege
