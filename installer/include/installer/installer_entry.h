// The installer program's entry: the first argument picks the wizard or a command, the
// key=value items are checked, and the start-up (with the command) runs.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "installer/installer_controller.h"
#include "installer/installer_state.h"

namespace tavro::installer {

// Values of items must be shorter than this.
inline constexpr size_t kMaxItemValue = 1024;

// Reads the arguments (argv[0] first) into the globals, printing every message of the
// entry to `out` byte for byte. False when the program ends here (an argument error or a
// rejected command line); true when the start-up is to run.
bool ParseInstallerArguments(const std::vector<std::string>& args, InstallerGlobals* globals,
                             std::ostream& out);

// Runs the wizard: makes its view and controller over `globals` and `context` and returns
// when the program ends. The wizard's own module supplies it.
using WizardRunner = std::function<void(InstallerGlobals& globals, InstallerContext context)>;

// The whole program: arguments, then the command line's start-up and command with a view
// that draws nothing, or the wizard through `wizard`. Answers the exit status: 1 when the
// arguments are refused (their error lines on `out` say why) or the command answered a
// failure on `out` (InstallerController::AnswerCommandFailure: it did not do what it was
// asked), else 0.
int RunInstaller(const std::vector<std::string>& args, const std::string& executablePath,
                 std::ostream& out, std::ostream& log, const WizardRunner& wizard = {});

// The same with a prepared context (tests give the bundle and the languages).
int RunInstaller(const std::vector<std::string>& args, InstallerContext context, std::ostream& out,
                 const WizardRunner& wizard = {});

}  // namespace tavro::installer
