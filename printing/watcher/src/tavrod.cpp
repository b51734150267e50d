// tavrod's program flow: the version request, the shared folder, the watch plan and the
// passes.
#include <poll.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "monitor.h"
#include "platform/paths.h"
#include "platform/shared_folder.h"
#include "platform/sysinfo.h"
#include "queue_rules.h"
#include "watcher/tavrod.h"

namespace tavro::watcher {

namespace {

// Reads the leading number of the kernel release from its first two characters: "19.6.0" gives 19,
// and "9.8.0" gives "9.", which atoi reads as 9. A release shorter than two characters gives 0.
int getOSVersion() {
  const std::string release = sysinfo::KernelOsRelease();
  return release.size() >= 2 ? std::atoi(release.substr(0, 2).c_str()) : 0;
}

// Sleeps, but a signal ends the program at once.
void Pause(const WatcherEnvironment& env, int seconds) {
  // A zero or negative pause returns at once, before the termination flag is looked at.
  if (seconds <= 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // Checked on every round, so a termination flagged during the wait ends the program at the
    // next wake-up. _Exit runs no destructors or atexit handlers.
    if (env.signalled != nullptr && env.signalled->load() != 0) std::_Exit(0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // poll ignores a descriptor of -1, so without a wake descriptor the call only times out. With
    // one, a wake-up cuts the wait short and the loop checks the flag again. The time left is
    // recomputed each round because poll may return early.
    struct pollfd p {
      - 1, POLLIN, 0
    };
    if (env.wake != nullptr && env.wake->valid()) p.fd = env.wake->fd();
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace

int TavrodMain(int argc, const char* const* argv, const WatcherEnvironment& env) {
  if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
    std::fprintf(env.out, "%s\n", kTavrodVersion);
    std::fflush(env.out);
    return 0;
  }
  // Every user's jobs share the cache folder: it is made sticky (01777), never 0777.
  shared_folder::EnsureSharedFolder(paths::CacheFolderDirectory());

  monitor watcher(env);
  const int delay = watcher.delayFileOverride();
  const WatchPlan plan = PlanForDelay(delay);
  if (plan.logDelay) LogLine(LOG_NOTICE, "TAVROD:MAIN:delayOverride found : %d", delay);

  int previous = 0;
  for (int pass = 0; pass < plan.passes; ++pass) {
    // Decided again on every pass, so the choice between the Ex and plain calls follows the
    // current kernel release.
    const bool newer = getOSVersion() >= 17;
    const int count = newer ? watcher.numberOfPrintersEx() : watcher.numberOfPrinters();
    // Refreshes only when the count has grown since the previous pass. For the counts 2, 2, 3 the
    // refresh runs on the first and third passes. A shrink followed by a growth refreshes again,
    // because previous always takes the latest count.
    if (count > previous) {
      // The list file is removed before it is rebuilt and again after the update, so no list
      // outlives a pass.
      watcher.deletePrinterListFile();
      watcher.createPrinterListFile();
      if (newer)
        watcher.initializeBidiUpdate();
      else
        watcher.initializeUpdate();
      watcher.deletePrinterListFile();
    }
    Pause(env, plan.pauseSeconds);
    previous = count;
  }
  // Runs once after the last pass. For a delay of 601 this is 120 passes of 5 s followed by a rest
  // of 1 s.
  Pause(env, plan.restSeconds);
  return 0;
}

WatcherEnvironment InstalledEnvironment() {
  WatcherEnvironment env;
  // ownFolder is the folder that holds the running executable.
  env.ownFolder = std::filesystem::path(paths::ExecutablePath()).parent_path().string();
  return env;
}

void InstallTerminationHandling(std::atomic<int>* signalled, const bonjour::WakeUp* wake) {
  bonjour::WakeOnTerminationSignals(signalled, wake);
}

}  // namespace tavro::watcher
