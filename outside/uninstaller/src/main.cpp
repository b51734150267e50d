// Tavro Software Uninstaller (stand-in): see uninstaller/uninstaller.h.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "uninstaller/uninstaller.h"

// The settings file is read in the executable's folder, its path up to the last slash:
// "/opt/tav/uninstaller" gives "/opt/tav".
int main(int argc, char** argv) {
  const std::string exe = tavro::paths::ExecutablePath();
  const auto settings = tavro::uninstaller::LoadSettings(exe.substr(0, exe.rfind('/')));
  std::string out, err;
  const int status =
      tavro::uninstaller::Run(std::vector<std::string>(argv + 1, argv + argc), settings, out, err);
  // Both streams are written only after Run has returned, with the report before the complaints.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
