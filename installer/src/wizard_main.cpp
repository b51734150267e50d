// The wizard's program: the installer with its windows. The command-line program hands
// every wizard form over to it (main.cpp), so that a command never loads the toolkit.
#include <iostream>
#include <string>
#include <vector>

#include "installer/installer_entry.h"
#include "installer/wizard_frame.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return tavro::installer::RunInstaller(args, tavro::paths::ExecutablePath(), std::cout, std::cerr,
                                        tavro::installer::RunWizard);
}
