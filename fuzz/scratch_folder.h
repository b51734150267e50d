// A private folder for the files a fuzz target needs on disk, gone once the process has
// ended, whichever way it ends. An ordinary end (the replay's, or libFuzzer's after
// -runs or -max_total_time) removes it in an exit handler, and the stop for a full TMPDIR
// before its _Exit. libFuzzer ends an interrupted
// run, a time-out and a crash with _Exit, which runs no exit handler, and SIGKILL runs
// nothing at all: for those a small process started with the folder waits for this one to
// end and then removes it.
//
// A target makes its folder as the program starts, from a namespace-scope variable:
//   const char* const g_folder = tavro::fuzz::ScratchFolder("name-fuzz");
// A TMPDIR that cannot hold the folder then ends the program with one line that says why and
// status 1, before libFuzzer runs anything: libFuzzer records an abort, or an exit from inside
// the first input, as a crash of the empty input. A target writes its files there with
// WriteScratchFile, which ends the program the same way when TMPDIR fills up later, and ends
// it so through FailWhenFull where a folder of its own cannot be made there for want of room.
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
// What the folder's message names: the target's prefix and TMPDIR as the folder was made.
inline const char* g_prefix = "";
inline char g_tmp[512];
inline bool g_tmpFromEnvironment = false;
// Whether g_folder names a folder that was made (before, it holds only the name's prefix).
inline bool g_made = false;

inline void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

// What keeps `tmp` from holding a folder, from the error of the folder's making.
inline const char* Reason(const char* tmp, int error) {
  struct stat st {};
  switch (error) {
    case ENOENT:
      if (::lstat(tmp, &st) == 0 && S_ISLNK(st.st_mode)) return "it is a link to nothing";
      return "it does not exist";
    case ENOTDIR:
      return "it is not a folder";
    case EROFS:
      return "it is on a read-only file system";
    case EACCES:
    case EPERM:
      return "it is not writable";
    case ENOSPC:
    case EDQUOT:
      return "it is full";
    default:
      return "the folder cannot be made there";
  }
}

// Ends the program, before libFuzzer or the replay have run anything, without a crash:
// _Exit, since an exit handler of libFuzzer's reports a crash when an input is running. The
// folder goes first: the remover would remove it too, but only after the program has gone,
// when whoever ran the program may already be looking at TMPDIR.
[[noreturn]] inline void Fail(const char* prefix, const char* tmp, bool fromEnvironment,
                              const char* reason, int error) {
  if (g_made) RemoveFolder();
  std::fprintf(stderr,
               "%s: TMPDIR %s\"%s\" cannot hold the fuzz target's scratch folder: %s (%s)\n",
               prefix, fromEnvironment ? "" : "(unset, so) ", tmp, reason, std::strerror(error));
  std::_Exit(1);
}

// Forks the remover, which makes the folder itself: so no moment exists in which the folder
// is there and nothing will remove it (a kill between making it and forking would leave
// it). The remover holds only the reading end of a pipe whose writing end only this process
// holds, so its read ends when this process has gone, however it went. It leaves the
// terminal's process group and ignores the usual signals, so the Ctrl-C or the kill that
// interrupts the run does not end it before its work. `g_folder` holds the folder's prefix
// on entry and its full name on return; 0, or the error that kept the folder from being made.
inline int StartRemover() {
  int lifeline[2];
  int report[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) return errno;
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t pid = ::fork();
  if (pid < 0) return errno;
  if (pid > 0) {
    ::close(lifeline[0]);
    ::close(report[1]);
    // The remover's answer: the error of mkdir, then the folder's name where it made one.
    char answer[sizeof(int) + sizeof g_folder];
    size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(report[0], answer + got, sizeof answer - got);
      if (n > 0) got += static_cast<size_t>(n);
      if (n == 0 || got == sizeof answer || (n < 0 && errno != EINTR)) break;
    }
    ::close(report[0]);
    int error = EIO;  // the remover ended without an answer
    if (got >= sizeof error) std::memcpy(&error, answer, sizeof error);
    if (error == 0 && got <= sizeof error) error = EIO;
    if (error != 0) return error;
    std::memcpy(g_folder, answer + sizeof error, got - sizeof error);
    g_folder[got - sizeof error] = '\0';
    return 0;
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
  int error = EEXIST;
  for (char tryMark = 'a'; tryMark <= 'z' && error == EEXIST; ++tryMark) {
    g_folder[len] = tryMark;
    g_folder[len + 1] = '\0';
    error = ::mkdir(g_folder, 0700) == 0 ? 0 : errno;
  }
  // One write below the pipe's atomic size: the answer comes whole.
  char answer[sizeof error + sizeof g_folder];
  std::memcpy(answer, &error, sizeof error);
  std::memcpy(answer + sizeof error, g_folder, len + 1);
  const ssize_t ignored = ::write(report[1], answer, sizeof error + (error == 0 ? len + 1 : 0));
  (void)ignored;
  ::close(report[1]);
  if (error != 0) ::_exit(1);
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

// The folder ($TMPDIR or /tmp, then `prefix` and a unique ending), made at the first call,
// which a target makes as the program starts (see above). Where TMPDIR cannot hold it
// (missing, not a folder, a dangling link, read-only, full) the call does not return: it
// says why on stderr and ends the program with status 1.
inline const char* ScratchFolder(const char* prefix) {
  using namespace scratch_detail;
  if (!g_folder[0]) {
    const char* tmp = std::getenv("TMPDIR");
    const bool fromEnvironment = tmp != nullptr && *tmp != '\0';
    if (!fromEnvironment) tmp = "/tmp";
    g_prefix = prefix;
    std::snprintf(g_tmp, sizeof g_tmp, "%s", tmp);
    g_tmpFromEnvironment = fromEnvironment;
    const int n = std::snprintf(g_folder, sizeof g_folder, "%s/%s-", tmp, prefix);
    if (n <= 0 || static_cast<size_t>(n) + 64 >= sizeof g_folder)
      Fail(prefix, tmp, fromEnvironment, "its name is too long", ENAMETOOLONG);
    if (const int error = StartRemover(); error != 0) {
      g_folder[0] = '\0';
      Fail(prefix, tmp, fromEnvironment, Reason(tmp, error), error);
    }
    g_made = true;
    std::atexit(RemoveFolder);
  }
  return g_folder;
}

// Where `error`, of a file or folder made in the scratch folder, says that TMPDIR's file system
// has no room left (ENOSPC: no byte or no inode left; EDQUOT: the user's quota), the TMPDIR is
// at fault, not the target: the call does not return, it says so on stderr as ScratchFolder
// does and ends the program with status 1 (_Exit: from inside an input an exit handler of
// libFuzzer's would report a crash). It returns for any other error, which stays the caller's.
inline void FailWhenFull(int error) {
  using namespace scratch_detail;
  if (error == ENOSPC || error == EDQUOT)
    Fail(g_prefix, g_tmp, g_tmpFromEnvironment, Reason(g_tmp, error), error);
}

// Writes `size` bytes of `data` as the file `path` (in the folder), replacing it; not flushed
// to the disk, as a file read back at once needs not be. True once the file holds them. A
// file system without room for them ends the program (FailWhenFull). False, with errno, for
// any other failure.
inline bool WriteScratchFile(const char* path, const void* data, size_t size) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  for (size_t done = 0; error == 0 && done < size;) {
    const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  FailWhenFull(error);
  errno = error;
  return error == 0;
}

}  // namespace tavro::fuzz
