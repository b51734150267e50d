// What every test bed of the updater shares, with or without a display: the environment an
// updater process (the program, or the pipeline's driver) runs in beneath the bed's system
// root and home, against the bed's sample update service.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testsupport/processes.h"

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

// The entries an updater process on the bed gets over the test's own environment (the
// process module lays them over the caller's, so what they do not name, DISPLAY or TMPDIR
// say, passes on): home and root, the tools first on PATH, the test authority trusted, the
// update service's address with a 10 s time-out, the uninstaller tool's fixture and log,
// and every proxy variable emptied.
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

// The processes whose command line names curl and `needle` (a bed's folder, a package's
// path): a transfer left running shows here, as "pid: command line" with blanks between the
// arguments.
inline std::vector<std::string> CurlsMentioning(const std::string& needle) {
  std::vector<std::string> found;
  for (ProcessCommandLine process : ProcessCommandLines()) {
    std::string& cmd = process.arguments;
    for (char& c : cmd) {
      if (c == '\0') c = ' ';
    }
    if (cmd.find("curl") != std::string::npos && cmd.find(needle) != std::string::npos)
      found.push_back(std::to_string(process.pid) + ": " + cmd);
  }
  return found;
}

}  // namespace tavro::testing
