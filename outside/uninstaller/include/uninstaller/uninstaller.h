// Stand-in of the maker's "Tavro Software Uninstaller": its command lines and reports.
#pragma once

#include <string>
#include <vector>

// The tool answers from a JSON fixture (see outside/README.md): the installed
// applications, the installed drivers, and fault knobs per command. The fixture and the
// call log are named by "uninstaller.conf" beside the executable (lines "fixture=" and
// "log=", relative to that folder) and, overriding it, by TAVRO_UNINSTALLER_FIXTURE and
// TAVRO_UNINSTALLER_LOG.
namespace tavro::uninstaller {

struct Settings {
  std::string fixturePath;
  std::string logPath;
};

// The settings for a program whose executable lies in `executableDir`.
Settings LoadSettings(const std::string& executableDir);

// Runs one command line (`args` without the program name): appends the call to the log,
// then writes the report to `out` and complaints to `err`. Answers the exit status:
// 0 done, 1 a fixture that cannot be read or a failing knob's status, 2 a command line
// the tool does not know.
int Run(const std::vector<std::string>& args, const Settings& settings, std::string& out,
        std::string& err);

}  // namespace tavro::uninstaller
