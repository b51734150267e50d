// A network namespace of the test's own: loopback up with multicast routed to it,
// optionally a veth pair, held open by one child process that the test stops by its pid.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/shell.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace tavro::testing {

struct NetNamespaceOptions {
  // A veth pair "tavro0" (10.77.0.1/24) and "tavro1" (10.77.0.2/24), both ends inside,
  // multicast on both; multicast is then routed to tavro0 instead of loopback.
  bool veth = false;
};

// Nothing a test sends inside reaches any other network: the namespace has only its own
// loopback (and the veth pair, whose ends are both inside). Multicast 224.0.0.0/4 is routed
// to loopback, so a sender and a receiver in the namespace hear each other. Code of the test
// joins it with Run (a thread that enters the namespace); programs start inside through
// Command (nsenter). The destructor stops the holder by its pid, and the namespace ends
// with the last process in it.
class NetNamespace {
 public:
  NetNamespace() : dir_("tavro-netns") {}
  ~NetNamespace() { Stop(); }
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // Why no namespace can be made here (not root, a program missing), or "".
  static std::string Unavailable() {
    if (::geteuid() != 0) return "needs root for a network namespace of its own";
    for (const char* tool : {"unshare", "nsenter", "ip"}) {
      if (!OnPath(tool)) return std::string(tool) + " is not installed";
    }
    return "";
  }

  // Makes the namespace and waits until its links are up; false with error().
  bool Start(const NetNamespaceOptions& options = {}) {
    if (std::string reason = Unavailable(); !reason.empty()) {
      error_ = reason;
      return false;
    }
    const std::string dir = dir_.path();
    std::string links =
        "ip link set lo multicast on\n"
        "ip link set lo up\n";
    if (options.veth) {
      links +=
          "ip link add tavro0 type veth peer name tavro1\n"
          "ip addr add 10.77.0.1/24 dev tavro0\n"
          "ip addr add 10.77.0.2/24 dev tavro1\n"
          "ip link set tavro0 multicast on up\n"
          "ip link set tavro1 multicast on up\n"
          "ip route add 224.0.0.0/4 dev tavro0\n";
    } else {
      links += "ip route add 224.0.0.0/4 dev lo\n";
    }
    const std::string script =
        "set -e\nexport PATH=\"$PATH:/usr/sbin:/sbin\"\n"
        "exec >" +
        shell::Quote(dir + "/log") +
        " 2>&1\n"
        "trap 'exit 0' TERM\n" +
        links + "touch " + shell::Quote(dir + "/started") +
        "\n"
        // Ends as well when the test process dies without stopping it.
        "while kill -0 " +
        std::to_string(::getpid()) + " 2>/dev/null; do sleep 0.5; done\n";
    process::Options o;
    o.captureOutput = false;
    if (!child_.Start({"unshare", "--net", "sh", "-c", script}, o)) {
      error_ = "unshare could not be started";
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + kSignBound;
    struct stat st;
    while (::stat((dir + "/started").c_str(), &st) != 0) {
      if (std::chrono::steady_clock::now() > until) {
        error_ = "the namespace did not come up";
        Stop();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Stops the holder (idempotent).
  void Stop() {
    if (child_.pid() > 0) {
      child_.Stop(SIGTERM);
      child_.Wait();
    }
  }

  pid_t pid() const { return child_.pid(); }
  // The namespace's file, for setns and nsenter.
  std::string path() const { return "/proc/" + std::to_string(child_.pid()) + "/ns/net"; }
  const std::string& error() const { return error_; }

  // Runs `fn` on a thread that has entered the namespace (its sockets live there) and
  // waits for it; false, without running it, when the namespace cannot be entered.
  bool Run(const std::function<void()>& fn) const {
    bool entered = false;
    std::thread t([&] {
      const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      entered = ::setns(fd, CLONE_NEWNET) == 0;
      ::close(fd);
      if (entered) fn();
    });
    t.join();
    return entered;
  }

  // The argument vector that runs `argv` inside the namespace.
  std::vector<std::string> Command(const std::vector<std::string>& argv) const {
    std::vector<std::string> out = {"nsenter", "--net=" + path(), "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

 private:
  static bool OnPath(const std::string& tool) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"}) {
      if (::access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
  }

  TempDir dir_;
  process::Child child_;
  std::string error_;
};

// Reads a started program's output from `fd` until a line begins with `prefix` (a
// service inside the namespace saying it is ready); everything read goes to `seen`. False
// at end of output or after `timeout`.
inline bool WaitForLine(int fd, const std::string& prefix, std::string* seen,
                        std::chrono::milliseconds timeout = kSignBound) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen->append(buffer, static_cast<size_t>(n));
    if (seen->rfind(prefix, 0) == 0 || seen->find("\n" + prefix) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tavro::testing
