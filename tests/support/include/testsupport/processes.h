// The processes on the machine as /proc shows them, for tests that look for a program a
// child started (a curl left running, the update tool's new program), and whether they ended.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/processlist.h"

namespace tavro::testing {

// What a file of /proc holds (a process's cmdline, stat), empty when the process is gone.
// A process that ends while its file is read fails the read (ESRCH): what was read so far is
// the answer, where a stream reader would throw.
inline std::string ReadProcessFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

struct ProcessCommandLine {
  pid_t pid;
  std::string arguments;  // as /proc has them: each argument ended by a zero byte
};

// Every process with its command line; a zombie, or a process gone while it was read, has
// an empty one.
inline std::vector<ProcessCommandLine> ProcessCommandLines() {
  std::vector<ProcessCommandLine> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    found.push_back(
        {static_cast<pid_t>(std::stol(name)), ReadProcessFile(entry.path().string() + "/cmdline")});
  }
  return found;
}

// Whether the process has ended: gone, or a zombie that its parent has not reaped yet.
inline bool ProcessEnded(pid_t pid) { return processlist::HasEnded(pid); }

// Whether this process's own child `pid` has ended, leaving it to be reaped by its owner. The
// kernel answers, not /proc: it holds in a process namespace whose /proc is another's (a test
// that made a namespace of its own without mounting one), where ProcessEnded would read about
// whichever process has that number outside.
inline bool ChildEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The processes below `pid` (its children, theirs, and so on) as /proc shows them now; a
// process that left its own process group or session is still found by its parent.
inline std::vector<pid_t> DescendantsOf(pid_t pid) { return processlist::DescendantsOf(pid); }

}  // namespace tavro::testing
