// The installer program itself on a display with a window manager: a close request to the
// wizard's window (the user's close box) ends the program with status 0 and the log's
// "Exit 60", whatever page is showing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "testsupport/processes.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/window_manager.h"
#include "testsupport/xvfb.h"

namespace tavro::installer {
namespace {

using tavro::testing::WindowManager;
using ::testing::HasSubstr;

TEST(WizardProgramOnADisplay, CloseRequestEndsTheProgramWithStatusZero) {
  tavro::testing::XvfbServer display;
  ASSERT_TRUE(display.Start()) << display.error();
  WindowManager manager;
  ASSERT_TRUE(manager.Start()) << manager.error();
  tavro::testing::TempDir home{"tavro-wizard-close"};

  process::Child program;
  process::Options options;
  options.mergeError = true;
  options.environment = {"HOME=" + home.path(), "DISPLAY=" + display.display()};
  ASSERT_TRUE(program.Start({TAVRO_INSTALLER_PROGRAM}, options));

  unsigned long window = 0;
  const bool shown = tavro::testing::WaitUntil(
      [&] { return (window = WindowManager::FindClient("Tavro Printer Driver Installer")) != 0; },
      tavro::testing::kSignBound);
  if (!shown) program.Stop(SIGKILL);
  ASSERT_TRUE(shown) << "the wizard's window never appeared";

  ASSERT_TRUE(WindowManager::RequestCloseThroughManager(window));
  const bool ended = tavro::testing::WaitUntil(
      [&] { return tavro::testing::ChildEnded(program.pid()); }, tavro::testing::kSignBound);
  if (!ended) program.Stop(SIGKILL);
  std::string output;
  const int status = program.Wait(&output);
  ASSERT_TRUE(ended) << "the program did not end after the close request\n" << output;
  ASSERT_TRUE(WIFEXITED(status)) << "raw status " << status << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_THAT(output, HasSubstr("Exit 60"));
}

}  // namespace
}  // namespace tavro::installer
