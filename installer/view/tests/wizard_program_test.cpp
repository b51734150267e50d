// The installer program with the wizard linked in: without a display it says why and ends
// with status 0, as every path of the program does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"

namespace tavro::installer {
namespace {

using ::testing::HasSubstr;

TEST(WizardProgram, WithoutADisplayLogsAndEndsWithStatusZero) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"no argument", {}},
      {"package mode", {"PKG_MODE"}},
      {"phase two", {"PHASE_TWO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{TAVRO_INSTALLER_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    process::Options options;
    options.captureError = true;
    options.environment = {"DISPLAY=", "WAYLAND_DISPLAY="};
    const process::Result result = process::Run(argv, options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode(), 0);
    EXPECT_THAT(result.error, HasSubstr("The wizard needs a display"));
  }
}

}  // namespace
}  // namespace tavro::installer
