// A test's action run in a child process, for what a test cannot do in its own process: hold
// the action at one system call and change the files it is about to use at that very moment
// (however loaded the machine, the change falls between the same two calls), or give it a
// mount namespace of its own whose mounts go with it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace tavro::installer::testing {

// A system call of the child's, seen at its entry or as it returns, while the child is held.
struct HeldCall {
  pid_t pid;
  uint64_t number;  // SYS_openat, SYS_read, ...
  uint64_t args[6];
  bool entry;      // about to be made; else it has returned
  int64_t result;  // what it returned (-errno for an error); 0 at its entry

  // The text the pointer argument `arg` points at in the child, up to its NUL (4 KiB at most).
  std::string Text(int arg) const {
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return std::string();
    std::string text;
    char chunk[256];
    for (uint64_t at = args[arg]; text.size() < 4096; at += sizeof chunk) {
      const ssize_t n = ::pread(mem, chunk, sizeof chunk, static_cast<off_t>(at));
      if (n <= 0) break;
      const void* end = std::memchr(chunk, '\0', static_cast<size_t>(n));
      text.append(chunk, end ? static_cast<const char*>(end) - chunk : n);
      if (end != nullptr) break;
    }
    ::close(mem);
    return text;
  }
  // What the child's descriptor argument `arg` stands for: the target of its /proc entry.
  std::string Descriptor(int arg) const {
    char target[4096];
    const std::string link =
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(static_cast<int>(args[arg]));
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }
};

struct ChildEnd {
  int status = -1;    // the child's exit status; 128 and the signal's number when a signal ended it
  bool held = false;  // `atCall` acted at one of the child's calls
};

// Runs `action` in a child process, whose exit status is what `action` returns, and answers
// how it ended. With `atCall`, the child is traced from the start of `action`: at the entry of
// each of its system calls and as each returns it is held and `atCall` is asked in this
// process; the first time it answers true (it has done what it meant to do at that point) the
// child is let go, no longer traced, and runs on. The child ends with _exit: none of the test
// program's exit handlers run in it. Write nothing to the test's expectations there; leave
// what the parent should judge in files.
inline ChildEnd RunInChild(const std::function<int()>& action,
                           const std::function<bool(const HeldCall&)>& atCall = {}) {
  ChildEnd end;
  const pid_t pid = ::fork();
  if (pid < 0) return end;
  if (pid == 0) {
    if (atCall) {
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
      ::raise(SIGSTOP);
    }
    ::_exit(action());
  }
  int status = 0;
  bool over = false;  // the child has ended
  auto wait = [pid, &status, &over] {
    pid_t got;
    do {
      got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    over = got != pid || WIFEXITED(status) || WIFSIGNALED(status);
    return got == pid;
  };
  if (atCall && wait() && WIFSTOPPED(status)) {
    // The child dies with this process: a test that fails here leaves nothing running.
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int pass = 0;
    HeldCall call{pid, 0, {}, true, 0};
    while (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass) == 0 && wait() && WIFSTOPPED(status)) {
      pass = 0;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        pass = WSTOPSIG(status);  // a signal of the child's own, handed on
        continue;
      }
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        call = HeldCall{pid, info.entry.nr, {}, true, 0};
        for (int i = 0; i < 6; ++i) call.args[i] = info.entry.args[i];
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
        // The call's number and arguments are those of its entry, the stop before.
        call.entry = false;
        call.result = info.exit.rval;
      } else {
        continue;
      }
      if (atCall(call)) {
        end.held = true;
        ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
        break;
      }
    }
  }
  while (!over) wait();
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.status = 128 + WTERMSIG(status);
  return end;
}

// In a child of RunInChild: enters a mount namespace of its own, with a user namespace of its
// own that maps the caller's ids to themselves where it cannot be made without one (not root),
// so that what the child mounts is seen by no one else and goes with it. False, with `why`,
// where neither can be made.
inline bool EnterOwnMountNamespace(std::string* why) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      *why = std::string("no mount namespace can be made here (needs root or user namespaces): ") +
             std::strerror(errno);
      return false;
    }
    auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok =
          fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      *why = "the user namespace's ids could not be mapped";
      return false;
    }
  }
  // Mounts made here stay here, whatever propagation the parent's namespace has.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("the namespace's mounts could not be made private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tavro::installer::testing
