// A test program as the road tests are (GUARDED), for the guard's test (program_guard_test.cpp):
// its fixture makes a folder in TMPDIR and starts a helper in a process group of its own (as a
// sample service or a scheduler runs), reports them in the file TAVRO_HELPER_REPORT names, and
// then never stops them: it waits to be ended from outside (TAVRO_HELPER_END=wait) or, once the
// test has seen the report (<report>.go), leaves through std::exit as a failed check of a
// benchmark does (TAVRO_HELPER_END=exit).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "testsupport/program_guard.h"
#include "testsupport/temp_dir.h"

namespace {

class HelperStarting : public ::testing::Test {
 protected:
  tavro::testing::TempDir folder_{"tavro-helper-starting"};
  tavro::process::Child helper_;
};

TEST_F(HelperStarting, LeavesItsHelperToItsGuard) {
  const char* reportVariable = std::getenv("TAVRO_HELPER_REPORT");
  const char* endVariable = std::getenv("TAVRO_HELPER_END");
  ASSERT_NE(reportVariable, nullptr);
  ASSERT_NE(endVariable, nullptr);
  const std::string report = reportVariable, end = endVariable;
  tavro::process::Options options;
  options.captureOutput = false;
  ASSERT_TRUE(helper_.Start({"sleep", "3600"}, options));
  std::ofstream(folder_.file("left")) << "left behind\n";
  const char* tokens = std::getenv(tavro::testing::kGuardVariable);
  {
    std::ofstream out(report + ".part");
    out << (tokens != nullptr ? tokens : "-") << "\n"
        << std::getenv("TMPDIR") << "\n"
        << folder_.path() << "\n"
        << helper_.pid() << "\n";
  }
  std::rename((report + ".part").c_str(), report.c_str());
  if (end == "wait") {
    for (;;) ::pause();
  }
  const std::string go = report + ".go";
  while (::access(go.c_str(), F_OK) != 0) ::usleep(20000);
  std::exit(3);
}

}  // namespace
