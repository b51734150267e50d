// Runs code that must not block on a FIFO, and ends the wait if it does.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tavro::testing {

// Runs fn and answers whether it returned within `limit`. Past the limit, the FIFO at
// `fifoPath` is opened for writing and closed again, over and over, which releases any
// open() or read() that waits on it: a test of code that hangs on a FIFO fails instead of
// hanging the suite.
template <class Fn>
bool ReturnsWithoutWaitingOnFifo(const std::string& fifoPath, Fn&& fn,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::atomic<bool> done{false};
  std::atomic<bool> late{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done) {
      if (std::chrono::steady_clock::now() >= deadline) {
        late = true;
        int fd = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  fn();
  done = true;
  watchdog.join();
  return !late;
}

}  // namespace tavro::testing
