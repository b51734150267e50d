// Waiting in tests: poll a condition with a time-out instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavro::testing {

// The one bound of every wait on a program's own sign (a window, a box, a log line, a state read
// through the accessibility bus) in the tests that drive our programs: sized for a sanitizer
// build on a machine whose processors are all busy. A sign that has not come within it is a
// fault, reported with what was seen; nothing is ever judged by a shorter fixed time.
inline constexpr std::chrono::seconds kSignBound{180};

// Polls `done` every 20 ms until it holds (true) or the time-out passes (false). The
// default only bounds a broken run: what tests wait for comes within seconds.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tavro::testing
