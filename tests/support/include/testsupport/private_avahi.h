// An avahi-daemon of the test's own, with its own dbus-daemon, that publishes one printer.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/shell.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace tavro::testing {

// What the private avahi-daemon publishes: a host record and one service on that host.
// An empty serviceName publishes nothing (the test's own programs publish through the bus).
struct AvahiPublication {
  std::string hostName = "press-seven.local";
  std::string address = "127.0.0.11";
  std::string serviceName = "Press Seven";
  std::string serviceType = "_ipp._tcp";
};

// Runs, inside a network and mount namespace of its own (unshare), a dbus-daemon that
// listens on a socket in a temporary folder and an avahi-daemon on that bus that uses
// only the namespace's loopback interface (multicast switched on, no IPv6), so that
// nothing is announced anywhere else; /run is a private tmpfs there, so the machine's own
// avahi files are not touched. avahi-publish then publishes the host record `hostName`
// for `address` and the service `serviceName` of `serviceType` on it. Clients in the test
// reach the daemon through DBUS_SYSTEM_BUS_ADDRESS = busAddress(). The destructor ends
// the whole group by its process id.
class PrivateAvahi {
 public:
  PrivateAvahi() : dir_("tavro-avahi") {}
  ~PrivateAvahi() { Stop(); }
  PrivateAvahi(const PrivateAvahi&) = delete;
  PrivateAvahi& operator=(const PrivateAvahi&) = delete;

  // Why the harness cannot run here (not root, a program missing), or "".
  static std::string Unavailable() {
    if (::geteuid() != 0) return "needs root for its own network and mount namespace";
    for (const char* tool :
         {"unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-publish", "avahi-browse"}) {
      if (!OnPath(tool)) return std::string(tool) + " is not installed";
    }
    return "";
  }

  // Runs the daemons in an existing network namespace (testsupport/netns.h's path())
  // instead of a new one; call before Start.
  void SetNetworkNamespace(const std::string& nsPath) { netnsPath_ = nsPath; }

  // Starts the daemon inside the namespace at `nsPath` with nothing of its own to publish
  // (the test's presence tool publishes there); false with error().
  bool StartInNamespace(const std::string& nsPath) {
    SetNetworkNamespace(nsPath);
    AvahiPublication nothing;
    nothing.serviceName = "";
    return Start(nothing);
  }

  // Starts everything and waits until the service can be browsed (with nothing to
  // publish: until the daemon answers on the bus); false with error().
  bool Start() { return Start(AvahiPublication()); }
  bool Start(const AvahiPublication& publication) {
    if (std::string reason = Unavailable(); !reason.empty()) {
      error_ = reason;
      return false;
    }
    const std::string dir = dir_.path();
    WriteFile(dir + "/dbus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>unix:path=" +
                  dir +
                  "/bus</listen>"
                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                  "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                  "</policy></busconfig>\n");
    WriteFile(dir + "/avahi.conf",
              "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
              "[wide-area]\nenable-wide-area=no\n"
              "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    using shell::Quote;
    const bool publish = !publication.serviceName.empty();
    const std::string publishing =
        publish ? "avahi-publish -f -a -R " + Quote(publication.hostName) + " " +
                      Quote(publication.address) +
                      " &\n"
                      "avahi-publish -f -s -H " +
                      Quote(publication.hostName) + " " + Quote(publication.serviceName) + " " +
                      Quote(publication.serviceType) + " 631 &\n"
                : std::string();
    const std::string script =
        "set -e\nexport PATH=\"$PATH:/usr/sbin:/sbin\"\n"
        "exec >" +
        Quote(dir + "/log") +
        " 2>&1\n"
        // A stop ends the daemons and reaps them before the shell itself ends.
        "trap 'trap - TERM; kill 0 2>/dev/null; wait; exit 0' TERM\n"
        "ip link set lo multicast on\nip link set lo up\n"
        "mount --make-rprivate /\nmount -t tmpfs tmpfs /run\n"
        "mkdir -p /run/avahi-daemon /run/dbus\n"
        "dbus-daemon --nofork --config-file=" +
        Quote(dir + "/dbus.conf") +
        " &\n"
        "while [ ! -S " +
        Quote(dir + "/bus") +
        " ]; do sleep 0.05; done\n"
        "export DBUS_SYSTEM_BUS_ADDRESS=" +
        Quote(busAddress()) +
        "\n"
        "avahi-daemon -f " +
        Quote(dir + "/avahi.conf") +
        " --no-drop-root --no-chroot --no-rlimits --no-proc-title &\n" + publishing + "touch " +
        Quote(dir + "/started") +
        "\n"
        // Ends the group as well when the test process dies without stopping it.
        "while kill -0 " +
        std::to_string(::getpid()) +
        " 2>/dev/null; do sleep 0.5; done\n"
        "kill 0\n";
    process::Options options;
    options.captureOutput = false;
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress()};
    std::vector<std::string> argv = {"unshare", "--mount", "--net", "sh", "-c", script};
    if (!netnsPath_.empty())
      argv = {"nsenter", "--net=" + netnsPath_, "--", "unshare", "--mount", "sh", "-c", script};
    if (!child_.Start(argv, options)) {
      error_ = "unshare could not be started";
      return false;
    }
    if (!WaitForFile(dir + "/started") || !WaitForFile(dir + "/bus")) {
      error_ = "the daemons did not start";
      return false;
    }
    // Ready once a browse on the bus shows the published service resolved.
    const auto until = std::chrono::steady_clock::now() + kSignBound;
    while (std::chrono::steady_clock::now() < until) {
      process::Options browse;
      browse.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress()};
      process::Result r =
          process::Run({"avahi-browse", "-t", "-r", "-p", publication.serviceType}, browse);
      if (publish ? r.output.find(publication.address) != std::string::npos : r.succeeded())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    error_ = "the publication did not appear: " + log();
    return false;
  }

  void Stop() {
    if (child_.pid() > 0) {
      child_.Stop(SIGTERM);
      child_.Wait();
    }
  }

  std::string busAddress() const { return "unix:path=" + dir_.path() + "/bus"; }
  const std::string& error() const { return error_; }
  // What the daemons wrote.
  std::string log() const { return ReadFile(dir_.path() + "/log"); }

 private:
  static bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      if (::access((dirs.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
      start = end + 1;
    }
    return false;
  }

  static bool WaitForFile(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + kSignBound;
    struct stat st;
    while (std::chrono::steady_clock::now() < until) {
      if (::stat(path.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  TempDir dir_;
  process::Child child_;
  std::string error_;
  std::string netnsPath_;
};

}  // namespace tavro::testing
