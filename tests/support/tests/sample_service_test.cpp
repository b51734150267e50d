// A sample service runs in a process group of its own: only the program's guard ends it when a
// run is interrupted or killed, so a program without one may not start it.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/program_guard.h"
#include "testsupport/sample_service.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(SampleService, AProgramWithoutAGuardStartsNone) {
  struct Case {
    const char* how;
    const char* guards;  // the guards' variable, null: unset
  };
  const Case cases[] = {{"no guards' variable", nullptr}, {"an empty one", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    tavro::testing::ScopedEnv unguarded(tavro::testing::kGuardVariable, c.guards);
    tavro::testing::TempDir folder("tavro-sample-service-test");
    tavro::testing::SampleService service(TAVRO_UPDATESERVICE_SCRIPT, {"--root", folder.path()},
                                          folder.file("service.log"));
    EXPECT_FALSE(service.Start());
    EXPECT_EQ(service.pid(), -1) << "a service was started";
    EXPECT_NE(service.error().find("GUARDED"), std::string::npos) << service.error();
  }
}

}  // namespace
