// tavro_private_cupsd: the harness's private cupsd for scripts (the demo). Prints
// "CUPS_SERVER=<host:port>" once the scheduler answers, then runs until SIGTERM or SIGINT,
// when it stops the scheduler by its process id and removes its folder.
//
//   tavro_private_cupsd [--backend <scheme>=<program>]...
//
// Each --backend puts a program of the caller's beside the stock backends under the scheme's
// name: a scheduler run by a user without root cannot run Debian's root-only backends
// (lpd, ...), and refuses a queue whose scheme it cannot run.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <signal.h>

#include "testsupport/private_cupsd.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
  tavro::testing::PrivateCupsdOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    const size_t equals = value.find('=');
    if (std::strcmp(argv[i], "--backend") != 0 || equals == 0 || equals == std::string::npos ||
        equals + 1 == value.size()) {
      std::fprintf(stderr, "usage: tavro_private_cupsd [--backend <scheme>=<program>]...\n");
      return 2;
    }
    options.backends[value.substr(0, equals)] = value.substr(equals + 1);
    ++i;
  }
  // Caught from the start, so that a stop asked for while the scheduler starts still ends it
  // and removes its folder (the handlers do not pass to the programs it runs).
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGINT, RequestStop);
  tavro::testing::PrivateCupsd cupsd(options);
  if (!cupsd.Start()) {
    std::fprintf(stderr, "tavro_private_cupsd: %s\n", cupsd.error().c_str());
    return 1;
  }
  if (!stopRequested) {
    std::printf("CUPS_SERVER=%s\n", cupsd.server().c_str());
    std::fflush(stdout);
  }
  // Blocked between the look at the flag and the wait, so that no stop falls between them.
  sigset_t stops, during;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, &during);
  sigdelset(&during, SIGTERM);
  sigdelset(&during, SIGINT);
  while (!stopRequested) sigsuspend(&during);
  return 0;
}
