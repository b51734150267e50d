// A python3 sample service of the test's own on 127.0.0.1, and the test certificates for it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/program_guard.h"
#include "testsupport/wait.h"

// The sample services (outside/updateservice/ and the services built on its server module)
// print their port as the first line of their standard output. The harness starts one with
// `python3 <script> <arguments> --port 0 --log <log>` through the platform's process module
// (so it runs in a process group of its own), reads that line, and stops the service by its
// process id at the end of the scope. Users link tavro_platform. Only a guarded program starts
// one (testsupport/program_guard.h; GUARDED in tavro_add_gtest): a terminal's Ctrl-C does not
// reach the service's group, and a killed program never stops it, so only the guard ends it then.
namespace tavro::testing {

class SampleService {
 public:
  SampleService(std::string script, std::vector<std::string> arguments, std::string logPath)
      : script_(std::move(script)), arguments_(std::move(arguments)), log_(std::move(logPath)) {}
  ~SampleService() { Stop(); }
  SampleService(const SampleService&) = delete;
  SampleService& operator=(const SampleService&) = delete;

  // Starts the service; true once it has printed its port. On false, error() says why.
  bool Start(std::chrono::milliseconds timeout = kSignBound) {
    const char* guards = std::getenv(kGuardVariable);
    if (guards == nullptr || *guards == '\0')
      return Fail(
          "the program has no guard, so an interrupted or killed run would leave the service "
          "running: give the test program GUARDED (tavro_add_gtest)");
    // Debian's python3 when it is there (the setup script installs it): a python3 earlier
    // on PATH may be a slow wrapper.
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv{python, script_};
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    argv.insert(argv.end(), {"--port", "0", "--log", log_});
    child_ = std::make_unique<tavro::process::Child>();
    if (!child_->Start(argv)) return Fail("cannot start python3");

    std::string line;
    while (line.find('\n') == std::string::npos) {
      if (!ReadSome(line, timeout)) return Fail("no port line from the service");
    }
    port_ = std::atoi(line.c_str());
    if (port_ <= 0 || port_ > 65535) return Fail("bad port line: " + line);
    return true;
  }

  // Asks the service to end (SIGTERM to its group), and ends it when it does not within
  // five seconds; then waits for it.
  void Stop() {
    if (!child_) return;
    if (child_->pid() > 0) {
      child_->Stop(SIGTERM);
      std::string rest;
      // The service closes its output when it ends.
      while (ReadSome(rest, std::chrono::seconds(5))) rest.clear();
      if (child_->outputFd() >= 0 && !eof_) child_->Stop(SIGKILL);
      child_->Wait();
    }
    child_.reset();
  }

  pid_t pid() const { return child_ ? child_->pid() : -1; }
  int port() const { return port_; }
  const std::string& error() const { return error_; }
  // "<scheme>://127.0.0.1:<port><path>", path beginning with "/".
  std::string Url(const std::string& path, bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Appends what the service writes within the time-out; false at its end or the time-out.
  bool ReadSome(std::string& out, std::chrono::milliseconds timeout) {
    eof_ = false;
    const int fd = child_->outputFd();
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof_ = true;
        return false;
      }
      out.append(buf, static_cast<size_t>(n));
      return true;
    }
  }

  bool Fail(const std::string& why) {
    error_ = why;
    Stop();
    return false;
  }

  std::string script_;
  std::vector<std::string> arguments_;
  std::string log_;
  std::unique_ptr<tavro::process::Child> child_;
  bool eof_ = false;
  int port_ = 0;
  std::string error_;
};

// A certificate authority and a server certificate for 127.0.0.1 that it signed, made
// with the openssl tool in `dir`. Clients trust the authority through CURL_CA_BUNDLE;
// without it the server is as untrusted as anyone's.
struct TestCertificate {
  std::string caFile;    // the authority's certificate (PEM)
  std::string certFile;  // the server's certificate (PEM)
  std::string keyFile;   // the server's private key (PEM)
};

inline bool MakeTestCertificate(const std::string& dir, TestCertificate& out) {
  out.caFile = dir + "/ca.pem";
  out.certFile = dir + "/server.pem";
  out.keyFile = dir + "/server.key";
  const std::string caKey = dir + "/ca.key", csr = dir + "/server.csr", ext = dir + "/server.ext";
  FILE* f = std::fopen(ext.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", f);
  std::fclose(f);
  tavro::process::Options quiet;
  quiet.captureError = true;
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
       "/CN=Tavro Test CA", "-keyout", caKey, "-out", out.caFile},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
       out.keyFile, "-out", csr},
      {"openssl", "x509", "-req", "-in", csr, "-CA", out.caFile, "-CAkey", caKey, "-CAcreateserial",
       "-days", "2", "-extfile", ext, "-out", out.certFile},
  };
  for (const auto& step : steps)
    if (!tavro::process::Run(step, quiet).succeeded()) return false;
  return true;
}

}  // namespace tavro::testing
