// What every test bed of the updater shares, with or without a display: the environment an
// updater process (the program, or the pipeline's driver) runs in beneath the bed's system
// root and home, against the bed's sample update service.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavro::testing {

// The bed's places that the environment names.
struct UpdaterBedPlaces {
  std::string home;                // the user's home
  std::string root;                // the system root (TAVRO_SYSTEM_ROOT)
  std::string toolsDir;            // the tool stand-ins, first on PATH
  std::string caFile;              // the test authority curl trusts
  std::string updateServiceUrl;    // the sample update service (empty: none)
  std::string uninstallerFixture;  // what the uninstaller tool reports as installed
  std::string uninstallerLog;      // where the uninstaller tool logs its runs
};

// The environment, whole (nothing of the test's own passes on): home and root, the tools
// first on PATH, the test authority trusted, the update service's address with a 10 s
// time-out, the uninstaller tool's fixture and log, and no proxies.
inline std::vector<std::string> UpdaterBedEnvironment(const UpdaterBedPlaces& places) {
  return {
      "HOME=" + places.home,
      "TAVRO_SYSTEM_ROOT=" + places.root,
      "PATH=" + places.toolsDir + ":/usr/bin:/bin",
      "CURL_CA_BUNDLE=" + places.caFile,
      "TAVRO_KLOV_SERVICE=" + places.updateServiceUrl,
      "TAVRO_KLOV_TIMEOUT_MS=10000",
      "TAVRO_UNINSTALLER_FIXTURE=" + places.uninstallerFixture,
      "TAVRO_UNINSTALLER_LOG=" + places.uninstallerLog,
      "http_proxy=",
      "https_proxy=",
      "HTTP_PROXY=",
      "HTTPS_PROXY=",
      "all_proxy=",
      "ALL_PROXY=",
  };
}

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

// The processes whose command line names curl and `needle` (a bed's folder, a package's
// path): a transfer left running shows here, as "pid: command line" with blanks between the
// arguments.
inline std::vector<std::string> CurlsMentioning(const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = ReadProcessFile(entry.path().string() + "/cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find("curl") != std::string::npos && cmd.find(needle) != std::string::npos)
      found.push_back(name + ": " + cmd);
  }
  return found;
}

}  // namespace tavro::testing
