// Another program on the same system root (another user's updater, the installer) that
// holds the driver guard: a process of its own, so the guard's exclusion between processes
// is what a test sees, ended by its process id when the test is done with it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/driver_guard.h"

namespace tavro::testing {

class GuardHolder {
 public:
  // Starts the holder and waits for its word: held() tells whether it took the guard.
  GuardHolder() {
    int answer[2];
    if (::pipe(answer) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(answer[0]);
      driver_guard::Guard guard = driver_guard::TryTake();
      const char held = guard.held() ? 1 : 0;
      (void)!::write(answer[1], &held, 1);
      for (;;) ::pause();
    }
    ::close(answer[1]);
    char held = 0;
    held_ = pid_ > 0 && ::read(answer[0], &held, 1) == 1 && held == 1;
    ::close(answer[0]);
  }
  ~GuardHolder() { Kill(); }
  GuardHolder(const GuardHolder&) = delete;
  GuardHolder& operator=(const GuardHolder&) = delete;

  bool held() const { return held_; }
  // Kills the holder as a killed updater dies, with the guard in its hands, and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace tavro::testing
