// tavrobidi: fetches one print server's data for one queue and writes the queue's data
// file next to the PPD copy in the program's own folder (the print dialog extension's
// folder). The program is a thin main over this library, so tests run it in-process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/bonjour.h"
#include "serverdata/jp_module_session.h"

namespace tavro::bidi {

// What a run needs from its surroundings; main() fills it for the installed program.
struct BidiEnvironment {
  // The folder of the executable: PPD copy, data file and Bonjour cache live there.
  std::string programFolder;
  serverdata::JPModuleEntryPoints module = serverdata::LinkedJPModule();
  // The Bonjour event source; null answer: the search cannot start.
  std::function<std::unique_ptr<bonjour::Backend>()> bonjourBackend;
  // How long one Bonjour resolution may take.
  std::chrono::milliseconds resolveDeadline{2000};
  // Standard output of the program (status lines).
  std::FILE* out = stdout;
  // Set by the signal handlers, which then signal `wake`; both may be null (no signals).
  const std::atomic<int>* signalled = nullptr;
  const bonjour::WakeUp* wake = nullptr;
  // Set while the server query runs (the program's jpOPEN), for the termination watcher.
  std::atomic<bool>* queryRunning = nullptr;
};

// Runs tavrobidi with its command line: "-v" alone prints the version; otherwise the
// printer's address (or a Bonjour URI) and the queue name. Always answers 0.
int TavroBidiMain(int argc, const char* const* argv, const BidiEnvironment& env);

// The program's surroundings when it runs installed: its own folder, the linked module,
// avahi for Bonjour.
BidiEnvironment InstalledEnvironment();

// Installs the handler of SIGINT, SIGHUP and SIGTERM: it only stores the signal in
// `signalled` and signals `wake`. A watcher thread then ends a process whose query is
// running (queryRunning set) within a second, printing "sudden exit. tavrobidi exit with
// 1" and exiting with status 0: the query runs on the main thread, and no second thread
// may call into the job-properties module. Such an end is never a published data file: the
// data file is only ever replaced whole, so it stays as the query's start left it (empty),
// its unfinished replacement is a temporary that the next run removes, and tavrod takes
// the status line for a query that did not end whole. Outside the query the main thread
// sees the wake-up and ends the program itself.
void InstallTerminationHandling(std::atomic<int>* signalled, const bonjour::WakeUp* wake,
                                std::atomic<bool>* queryRunning, std::FILE* out);

}  // namespace tavro::bidi
