// tavrobidi: the query program of the print dialog extension.
#include <atomic>

#include "bidi/tavrobidi.h"

int main(int argc, char** argv) {
  // Static storage keeps these alive for the whole process, so the pointers stored in env and
  // handed to termination handling stay valid until exit.
  static std::atomic<int> signalled{0};
  static std::atomic<bool> queryRunning{false};
  static tavro::bonjour::WakeUp wake;
  tavro::bidi::BidiEnvironment env = tavro::bidi::InstalledEnvironment();
  env.signalled = &signalled;
  env.wake = &wake;
  env.queryRunning = &queryRunning;
  // Installed before the query starts, so a signal at any point reaches the shared flags.
  tavro::bidi::InstallTerminationHandling(&signalled, &wake, &queryRunning, env.out);
  return tavro::bidi::TavroBidiMain(argc, argv, env);
}
