// tavrod: watches the CUPS queues for a bounded time and, on its first pass and whenever
// the number of queues has grown, refreshes the server data of every queue of the maker's
// driver through the tavrobidi beside it. A thin main over this library.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/bonjour.h"

namespace tavro::watcher {

struct WatcherEnvironment {
  // The folder of tavrod: the print dialog extension's folder, where tavrobidi lives and
  // the queue files are written.
  std::string ownFolder;
  std::FILE* out = stdout;
  // Set by the signal handlers, which then signal `wake`; both may be null.
  const std::atomic<int>* signalled = nullptr;
  const bonjour::WakeUp* wake = nullptr;
  // tavrobidi is asked to end after this many waits of `bidiTick` (about 60 s).
  int bidiTermAfterTicks = 121;
  std::chrono::milliseconds bidiTick{500};
};

// Runs tavrod with its command line: "-v" alone prints the version; anything else runs the
// watch. Answers 0.
int TavrodMain(int argc, const char* const* argv, const WatcherEnvironment& env);

// The environment of the installed program: its own folder, standard output.
WatcherEnvironment InstalledEnvironment();

// Installs the handler of SIGINT, SIGHUP and SIGTERM: it stores the signal and signals
// `wake`; every wait of tavrod watches the wake-up and ends the program with status 0.
void InstallTerminationHandling(std::atomic<int>* signalled, const bonjour::WakeUp* wake);

}  // namespace tavro::watcher
