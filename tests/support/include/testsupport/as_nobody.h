// Tests seen from an ordinary user: `nobody`, whose only rights come through a set-user-id
// stand-in of pkexec, asks a tool of root's to run.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/temp_dir.h"

namespace tavro::testing {

constexpr uid_t kNobody = 65534;

// Every test becomes another user one of these two ways, and both drop every supplementary
// group: a child of root's that only changes its user and group keeps root's groups, and so
// group rights no plain user has.

// In a forked child: becomes nobody (user and group 65534, no other groups); false when it
// could not.
inline bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// The command line that runs `argv` as user `uid` of group `gid`, with no other groups, for a
// program root starts (setpriv makes the change, then runs `argv`).
inline std::vector<std::string> AsUser(uid_t uid, gid_t gid, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(uid),
                             "--regid=" + std::to_string(gid), "--clear-groups", "--"});
  return argv;
}

// The command line that runs `argv` as nobody, as BecomeNobody makes a forked child.
inline std::vector<std::string> AsNobody(std::vector<std::string> argv) {
  return AsUser(kNobody, kNobody, std::move(argv));
}

// Writes all of `text` to `fd`; false when the reader went away.
inline bool WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads `fd` to its end.
inline std::string ReadWhole(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Runs `body` in a forked child that has become nobody and answers what it answered, or
// nothing when the child could not become nobody or did not finish. The body must not use
// the test framework: its checks belong to the caller, on the answer.
inline std::optional<std::string> RunAsNobody(const std::function<std::string()>& body) {
  int fds[2];
  if (::geteuid() != 0 || ::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (!BecomeNobody() || ::chdir("/") != 0) ::_exit(100);
    ::_exit(WriteWhole(fds[1], body()) ? 0 : 101);
  }
  ::close(fds[1]);
  const std::string answer = ReadWhole(fds[0]);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

// Nobody holding on to something for as long as the object lives: a forked child becomes
// nobody, runs `take` (which opens and locks what it can and answers what it holds), tells
// that, and waits, holding it, until the object ends it. The constructor returns once the
// answer is in; take must not use the test framework.
class NobodyHolding {
 public:
  explicit NobodyHolding(const std::function<std::string()>& take) {
    int fds[2];
    if (::geteuid() != 0 || ::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      if (!BecomeNobody()) ::_exit(100);
      // The end mark tells an answer apart from a child that died while it took.
      if (!WriteWhole(fds[1], take() + kEnd)) ::_exit(101);
      ::close(fds[1]);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    // The child keeps nothing open on the pipe after its answer, so the read ends there.
    std::string answer = ReadWhole(fds[0]);
    ::close(fds[0]);
    const size_t end = answer.rfind(kEnd);
    if (end != std::string::npos && end + std::string(kEnd).size() == answer.size()) {
      answer.resize(end);
      held_ = std::move(answer);
    }
  }
  ~NobodyHolding() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  NobodyHolding(const NobodyHolding&) = delete;
  NobodyHolding& operator=(const NobodyHolding&) = delete;

  // Whether nobody took what it could and answered.
  bool answered() const { return held_.has_value(); }
  // What take answered; empty when it never answered.
  std::string held() const { return held_.value_or(std::string()); }

 private:
  static constexpr const char* kEnd = "\nnobody: done\n";
  pid_t pid_ = -1;
  std::optional<std::string> held_;
};

// Installs the pkexec stand-in `standin` set-user-id root in a folder of `dir` that only
// root and nobody's group may enter, and answers its path; empty, with the reason in `why`,
// where nobody cannot get root's rights through it (not root, a nosuid mount, ...).
inline std::string InstallRootStandin(const TempDir& dir, const std::string& standin,
                                      std::string* why) {
  if (::geteuid() != 0) {
    *why = "making a set-user-id root stand-in needs root";
    return {};
  }
  ::chmod(dir.path().c_str(), 0755);
  const std::string grant = dir.mkdir("grant");
  const std::string path = grant + "/pkexec";
  std::error_code ec;
  std::filesystem::copy_file(standin, path, ec);
  if (ec || ::chown(grant.c_str(), 0, kNobody) != 0 || ::chmod(grant.c_str(), 0750) != 0 ||
      ::chown(path.c_str(), 0, 0) != 0 || ::chmod(path.c_str(), 04755) != 0) {
    *why = "cannot install the stand-in in " + grant;
    return {};
  }
  // The mount may ignore the set-user-id bit: then nobody stays nobody behind it.
  const std::optional<std::string> id = RunAsNobody([&] {
    const pid_t child = ::fork();
    if (child == 0) {
      const char* argv[] = {path.c_str(), "/bin/sh", "-c", "test \"$(id -u)\" = 0", nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::string(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "root" : "not root");
  });
  if (!id) {
    *why = "cannot become nobody here";
    return {};
  }
  if (*id != "root") {
    *why = "the set-user-id stand-in does not give nobody root's rights here (nosuid mount?)";
    return {};
  }
  return path;
}

}  // namespace tavro::testing
