// A private folder for the files a fuzz target needs on disk, gone once the process has
// ended, whichever way it ends. An ordinary end (the replay's, or libFuzzer's after
// -runs or -max_total_time) removes it in an exit handler. libFuzzer ends an interrupted
// run, a time-out and a crash with _Exit, which runs no exit handler, and SIGKILL runs
// nothing at all: for those a small process started with the folder waits for this one to
// end and then removes it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tavro::fuzz {

namespace scratch_detail {

// A plain array: the exit handler runs after the program's strings may be gone, and the
// remover reads it after fork, where nothing may allocate.
inline char g_folder[512];

inline void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

// Forks the remover, which makes the folder itself: so no moment exists in which the folder
// is there and nothing will remove it (a kill between making it and forking would leave
// it). The remover holds only the reading end of a pipe whose writing end only this process
// holds, so its read ends when this process has gone, however it went. It leaves the
// terminal's process group and ignores the usual signals, so the Ctrl-C or the kill that
// interrupts the run does not end it before its work. `g_folder` holds the folder's prefix
// on entry and its full name on return.
inline void StartRemover() {
  int lifeline[2];
  int report[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid > 0) {
    ::close(lifeline[0]);
    ::close(report[1]);
    // The remover's answer: the folder's name, or nothing where it could not make one.
    size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(report[0], g_folder + got, sizeof g_folder - 1 - got);
      if (n > 0) got += static_cast<size_t>(n);
      if (n == 0 || got == sizeof g_folder - 1 || (n < 0 && errno != EINTR)) break;
    }
    ::close(report[0]);
    g_folder[got] = '\0';
    if (got == 0) std::abort();
    return;
  }
  // The fuzzing process may have threads: only async-signal-safe calls from here on.
  ::setsid();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGPIPE, SIGUSR1, SIGUSR2})
    ::sigaction(sig, &ignore, nullptr);
  // The prefix, then this process's id and a try count: unique among running processes.
  size_t len = std::strlen(g_folder);
  char digits[32];
  size_t nd = 0;
  for (long v = static_cast<long>(::getpid()); v > 0 && nd < sizeof digits; v /= 10)
    digits[nd++] = static_cast<char>('0' + v % 10);
  if (len + nd + 4 >= sizeof g_folder) ::_exit(1);
  while (nd > 0) g_folder[len++] = digits[--nd];
  g_folder[len++] = '-';
  bool made = false;
  for (char tryMark = 'a'; tryMark <= 'z' && !made; ++tryMark) {
    g_folder[len] = tryMark;
    g_folder[len + 1] = '\0';
    made = ::mkdir(g_folder, 0700) == 0;
    if (!made && errno != EEXIST) break;
  }
  if (made) {
    const ssize_t ignored = ::write(report[1], g_folder, len + 1);
    (void)ignored;
  }
  ::close(report[1]);
  if (!made) ::_exit(1);
  // Nothing of the fuzzing process's stays open here (a harness waiting for the end of
  // its output must not wait for this process), the pipe's writing end included.
  ::dup2(lifeline[0], STDIN_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  char byte;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::execl("/bin/rm", "rm", "-rf", "--", g_folder, static_cast<char*>(nullptr));
  ::_exit(127);
}

}  // namespace scratch_detail

// The folder ($TMPDIR or /tmp, then `prefix` and a unique ending), made at the first call.
inline const char* ScratchFolder(const char* prefix) {
  using namespace scratch_detail;
  if (!g_folder[0]) {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0') tmp = "/tmp";
    const int n = std::snprintf(g_folder, sizeof g_folder, "%s/%s-", tmp, prefix);
    if (n <= 0 || static_cast<size_t>(n) + 64 >= sizeof g_folder) std::abort();
    StartRemover();
    std::atexit(RemoveFolder);
  }
  return g_folder;
}

}  // namespace tavro::fuzz
