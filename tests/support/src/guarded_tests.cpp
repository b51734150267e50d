// Linked into the test programs that start helpers (tavro_add_gtest ... GUARDED): the program's
// guard starts before the first test's fixture makes its folders or starts anything, so that a
// run ended from outside (a terminal's Ctrl-C reaches the program but not its helpers, each in
// a process group of its own), killed, or ended by a failed check leaves nothing running and no
// folder. Listing the tests starts no guard: environments are set up only for a run.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/program_guard.h"

namespace {

class ProgramGuardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string unguarded;
    // Unguarded, a helper would outlive an interrupted run: no test runs.
    ASSERT_TRUE(tavro::testing::GuardThisProgram(&unguarded)) << "no guard: " << unguarded;
  }
};

::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new ProgramGuardEnvironment);

}  // namespace
