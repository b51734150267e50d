// tavro_private_cupsd: the harness's private cupsd for scripts (the demo). Prints
// "CUPS_SERVER=<host:port>" once the scheduler answers, then runs until SIGTERM or SIGINT,
// when it stops the scheduler by its process id and removes its folder.
#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "testsupport/private_cupsd.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }
}  // namespace

int main() {
  tavro::testing::PrivateCupsd cupsd;
  if (!cupsd.Start()) {
    std::fprintf(stderr, "tavro_private_cupsd: %s\n", cupsd.error().c_str());
    return 1;
  }
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGINT, RequestStop);
  std::printf("CUPS_SERVER=%s\n", cupsd.server().c_str());
  std::fflush(stdout);
  while (!stopRequested) ::pause();
  return 0;
}
