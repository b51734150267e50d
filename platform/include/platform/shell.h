// Shell command texts, only where the system prescribes one: one quoting function and
// one silent runner.
#pragma once

#include <string>

namespace tavro::shell {

// Quotes a value for a POSIX shell command text: the value in single quotes, each single
// quote inside it written as '\''.
std::string Quote(const std::string& value);

// Runs a shell command text (/bin/sh -c) with standard input, output and error on
// /dev/null, so that nothing reaches a job's output or the scheduler's log; returns
// its exit status, or -1 when it could not be run or was killed.
int RunSilently(const std::string& command);

}  // namespace tavro::shell
