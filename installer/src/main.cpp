// The installer's program. A command (create, install, remove, update) runs here, in a
// process without the window toolkit: loading it cost more than a whole queue update. The
// wizard forms replace this process with the wizard's program beside it, with the same
// arguments (same process, same name), which checks them again and opens the windows.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "installer/installer_entry.h"
#include "platform/paths.h"

namespace {

constexpr const char* kWizardProgram = "Tavro Printer Driver Installer Wizard";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const std::string executable = tavro::paths::ExecutablePath();
  auto wizard = [&executable, argv](tavro::installer::InstallerGlobals&,
                                    tavro::installer::InstallerContext context) {
    const std::string program = executable.substr(0, executable.rfind('/') + 1) + kWizardProgram;
    std::cout.flush();
    std::cerr.flush();
    ::execv(program.c_str(), argv);
    const int error = errno;
    if (context.log) {
      *context.log << "The wizard cannot start: '" << program << "': " << std::strerror(error)
                   << "\n";
    }
  };
  return tavro::installer::RunInstaller(args, executable, std::cout, std::cerr, wizard);
}
