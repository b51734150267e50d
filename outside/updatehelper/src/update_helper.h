// The update tool ZuvUpdateHelper: replaces the updater's application once the running
// updater has quit, then starts the new one.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavro::updatehelper {

// Fault knobs for tests, from "updatehelper.conf" beside the tool (lines key=value; pkexec
// clears the environment, the file still reaches a privileged run) and then the
// environment, which wins: TAVRO_UPDATEHELPER_FAIL, _DELAY_MS, _NO_START, _LOG,
// _CUT_AFTER_SWAP.
struct Settings {
  bool fail = false;     // fail=1: stop before touching anything, exit status 1
  int delayMs = 0;       // delay_ms=N: wait N ms before the copy
  bool noStart = false;  // no_start=1: replace, but do not start the new application
  // cut_after_swap=1: end as a kill would, right after the new application is put in place
  // (the old one left at the hidden name, nothing started), exit status 137
  bool cutAfterSwap = false;
  std::string logPath;   // log=<file>: where the log lines go (else standard error)
};
Settings LoadSettings(const std::string& toolPath,
                      const std::function<const char*(const char*)>& getenv);

// "-update <pid> <new app> <installed app> <old version>": logs the arguments, waits (30 s at
// most) for the process to end, copies the new application beside the installed one and
// renames it into place, then starts it with "-selfupdate -oldtrqx <old version>". When the
// new application is missing, or its copy or swap fails, the installed one is left as it
// was and started again with "-selfupdate -oldtrqx <old version> -selfupdatefailed" (not
// with no_start). Answers the exit status: 0 done, 1 failed, 2 a wrong command line.
int Run(const std::vector<std::string>& args, const Settings& settings);

}  // namespace tavro::updatehelper
