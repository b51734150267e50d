// The update tool ZuvUpdateHelper: replaces the updater's application once the running
// updater has quit, then starts the new one.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro::updatehelper {

// Fault knobs for tests, from "updatehelper.conf" beside the tool (lines key=value; pkexec
// clears the environment, the file still reaches a privileged run) and then the
// environment, which wins: TAVRO_UPDATEHELPER_FAIL, _DELAY_MS, _NO_START, _LOG,
// _CUT_AFTER_SWAP, _LOCK_WAIT_MS. And who asked for a run with rights: PKEXEC_UID, as pkexec
// sets it.
struct Settings {
  bool fail = false;     // fail=1: stop before touching anything, exit status 1
  int delayMs = 0;       // delay_ms=N: wait N ms before the copy
  bool noStart = false;  // no_start=1: replace, but do not start the new application
  // cut_after_swap=1: end as a kill would, right after the new application is put in place
  // (the old one left at the hidden name, nothing started), exit status 137
  bool cutAfterSwap = false;
  std::string logPath;   // log=<file>: where the log lines go (else standard error)
  // lock_wait_ms=N: how long another update tool at work on the hidden copy is waited for
  int lockWaitMs = 120000;
  // The user who asked for the run with rights (PKEXEC_UID: digits only), if any.
  std::optional<uid_t> askedBy;
  // The session the asking updater left for that user's start: "updatehelper.session"
  // beside the tool (update_tool_session.h).
  std::string sessionPath;
};
Settings LoadSettings(const std::string& toolPath,
                      const std::function<const char*(const char*)>& getenv);

// "-update <pid> <new app> <installed app> <old version>": logs the arguments, waits (30 s at
// most) for the process to end, copies the new application beside the installed one
// (update_tool_lock::HiddenCopyPath) under the lock of update_tool_lock.h (another tool
// holding it is waited for, lock_wait_ms at most), swaps it into place once it holds what the
// new application holds, then starts it with "-selfupdate -oldtrqx <old version>". When the
// new application is missing, the lock is not had, or the copy or swap fails, the installed
// one is left as it was and started again with "-selfupdate -oldtrqx <old version>
// -selfupdatefailed" (not with no_start). Run as root for another user (askedBy), either
// start is that user's: with the user's groups, in the user's home, with the session's
// variables (display, language, session bus, the program's settings, ...) that the asking
// updater left in the session file (sessionPath, read as that user and only when it is that
// user's alone, then removed), and nothing else of any environment; the process waited for
// is then waited for only while it is that user's. Answers the exit status: 0 done, 1
// failed, 2 a wrong command line.
int Run(const std::vector<std::string>& args, const Settings& settings);

}  // namespace tavro::updatehelper
