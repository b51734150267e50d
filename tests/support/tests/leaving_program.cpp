// A test program as the display and printing tests are, for the launcher's test
// (leaves_nothing_test.sh): it starts a display, a program holding its output, a temporary
// folder and a private cupsd (where cupsd is installed), reports the folders and the display,
// and then ends without cleaning up: killed from outside ("wait"), or aborting when told to
// ("abort").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/temp_dir.h"
#include "testsupport/xvfb.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  tavro::testing::XvfbServer display;
  if (!display.Start()) {
    std::fprintf(stderr, "no display: %s\n", display.error().c_str());
    return 3;
  }
  // Never stopped: with its output on the test program's (standard error: a child's standard
  // output goes nowhere), it keeps a reader of that output waiting for as long as it runs.
  auto* child = new tavro::process::Child;
  tavro::process::Options options;
  options.captureOutput = false;
  if (!child->Start({"/bin/sh", "-c", "exec sleep 3600 >&2"}, options)) return 4;
  auto* folder = new tavro::testing::TempDir("tavro-leaving");
  std::ofstream(folder->file("left")) << "left behind\n";
  auto* cupsd = new tavro::testing::PrivateCupsd;
  std::string cupsdFolder = "-";
  if (cupsd->Start()) {
    cupsdFolder = cupsd->base();
  } else if (cupsd->error() != "cupsd is not installed") {
    std::fprintf(stderr, "no private cupsd: %s\n", cupsd->error().c_str());
    return 5;
  }
  {
    std::ofstream report(std::string(argv[2]) + ".part");
    report << folder->path() << "\n" << display.display() << "\n" << cupsdFolder << "\n";
  }
  std::rename((std::string(argv[2]) + ".part").c_str(), argv[2]);
  if (mode != "abort") {
    for (;;) ::pause();
  }
  // Aborts once the test has seen what it started (<report>.go).
  const std::string go = std::string(argv[2]) + ".go";
  while (::access(go.c_str(), F_OK) != 0) ::usleep(20000);
  std::abort();
}
