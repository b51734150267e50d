// Tests seen from an ordinary user: `nobody`, whose only rights come through a set-user-id
// stand-in of pkexec, asks a tool of root's to run.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "testsupport/temp_dir.h"

namespace tavro::testing {

constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child that has become nobody (user and group 65534, no other
// groups) and answers what it answered, or nothing when the child could not become nobody
// or did not finish. The body must not use the test framework: its checks belong to the
// caller, on the answer.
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
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::chdir("/") != 0)
      ::_exit(100);
    const std::string answer = body();
    size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(101);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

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
