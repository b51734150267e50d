// tavrod: the queue watcher of the maker's driver.
#include <atomic>

#include "watcher/tavrod.h"

int main(int argc, char** argv) {
  // Static, so the pointers handed to the signal handler stay valid for the whole run; the
  // handlers are installed before the watch starts.
  static std::atomic<int> signalled{0};
  static tavro::bonjour::WakeUp wake;
  tavro::watcher::WatcherEnvironment env = tavro::watcher::InstalledEnvironment();
  env.signalled = &signalled;
  env.wake = &wake;
  tavro::watcher::InstallTerminationHandling(&signalled, &wake);
  return tavro::watcher::TavrodMain(argc, argv, env);
}
