// A GUI test program as the updater's are, for the guard's test (program_guard_test.cpp): the
// toolkit on its display, openbox, trayer and a program under test (a sleep), a folder of the
// test's in TMPDIR; it reports them and then ends without cleaning up: killed from outside
// ("wait"), aborting ("abort") or leaving through std::exit ("exit") once the test has seen
// the report (<report>.go).
// Usage: tavro_guarded_program wait|abort|exit <report>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "testsupport/program_guard.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tray_host.h"
#include "testsupport/window_manager.h"
#include "testsupport/wx_gui_environment.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string report = argv[2];
  // Nothing below is ever stopped or destroyed: what it started is left to the guard.
  auto* environment = new tavro::testing::WxGuiEnvironment;
  environment->SetUp();
  auto* manager = new tavro::testing::WindowManager;
  if (!manager->Start()) {
    std::fprintf(stderr, "no window manager: %s\n", manager->error().c_str());
    return 3;
  }
  auto* tray = new tavro::testing::TrayHost;
  if (!tray->Start()) {
    std::fprintf(stderr, "no tray: %s\n", tray->error().c_str());
    return 4;
  }
  auto* underTest = new tavro::process::Child;
  tavro::process::Options options;
  options.captureOutput = false;
  if (!underTest->Start({"sleep", "3600"}, options)) return 5;
  auto* folder = new tavro::testing::TempDir("tavro-guarded-test");
  std::ofstream(folder->file("left")) << "left behind\n";
  const char* tokens = std::getenv(tavro::testing::kGuardVariable);
  {
    std::ofstream out(report + ".part");
    out << (tokens != nullptr ? tokens : "-") << "\n"
        << std::getenv("TMPDIR") << "\n"
        << folder->path() << "\n"
        << std::getenv("DISPLAY") << "\n"
        << manager->pid() << "\n"
        << tray->pid() << "\n"
        << underTest->pid() << "\n";
  }
  std::rename((report + ".part").c_str(), report.c_str());
  if (mode == "wait") {
    for (;;) ::pause();
  }
  const std::string go = report + ".go";
  while (::access(go.c_str(), F_OK) != 0) ::usleep(20000);
  if (mode == "abort") std::abort();
  std::exit(3);
}
