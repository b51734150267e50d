// A guard for a GUI test program however it is run (through CTest's launcher or by hand): what
// the program starts and the folders it makes end with it, however it ends, SIGKILL included.
#pragma once

#include <string>

namespace tavro::testing {

// The environment variable through which every process a guarded program starts answers to its
// guard: the guards' tokens, separated by spaces (a guarded program started by another keeps
// its starter's token beside its own).
inline constexpr char kGuardVariable[] = "TAVRO_TEST_GUARDS";

// Starts, once per program, a guard process: in a session of its own (a kill of the program's
// process group or a terminal's Ctrl-C leaves it), it waits for the program's end, whatever
// that end is (an exit, an assertion, a crash, SIGKILL): the end closes a pipe whose only
// writing end the program holds. Then it sends SIGTERM to every process whose environment, as
// it started, carries the program's token (SIGKILL to those still there 10 s later), removes
// the socket and lock file of an X server of the program's that it had to kill, and removes
// the program's temporary folder. A program that ended everything itself leaves the guard
// only its folder to remove; a guard that ended processes says so on standard error, which
// it shares with the program.
//
// From the call on, every process the program starts carries its token (an X server, a window
// manager or tray on it, a program under test, a sample service, and what they start in
// turn, unless they clear their environment), and TMPDIR names a fresh folder of the program's
// own beneath the old TMPDIR (or /tmp), passable but not readable by others (a private cupsd's
// filters run as another user): what the program makes there goes with it. Call it before the
// program starts anything or makes a folder: what came before is not guarded. Answers true
// when the program is guarded (also on a later call); false, with `error` saying why and
// nothing changed, when no folder could be made or no guard started.
bool GuardThisProgram(std::string* error = nullptr);

}  // namespace tavro::testing
