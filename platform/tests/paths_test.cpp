/*
 * Tests how tavro::paths maps Mac-style absolute and "~" paths through the TAVRO_SYSTEM_ROOT and
 * HOME variables, which named folders it derives from them, and how it finds a program's resources
 * folder. Each test sets those variables itself through ScopedEnv; a null value unsets a variable.
 * Bundle resources are computed from an executable path alone. ResourcesDirectory takes an
 * override that an empty string clears.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "testsupport/scoped_env.h"

#include <cstdlib>
#include <string>

namespace {

using EnvGuard = tavro::testing::ScopedEnv;

// An absolute path gets the root in front, without doubling the root's trailing slash:
// "/tmp/sysroot/" and "/Library/Caches/ZUV" give "/tmp/sysroot/Library/Caches/ZUV". A leading "~"
// becomes HOME. Relative and empty paths pass through unchanged.
TEST(Paths, MapPathTable) {
  EnvGuard root("TAVRO_SYSTEM_ROOT", "/tmp/sysroot/");
  EnvGuard home("HOME", "/home/ann");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/Library/Caches/ZUV", "/tmp/sysroot/Library/Caches/ZUV"},
      {"/Applications/Tavro Driver Updater.app",
       "/tmp/sysroot/Applications/Tavro Driver Updater.app"},
      {"~/Library/Preferences", "/home/ann/Library/Preferences"},
      {"~", "/home/ann"},
      {"relative/file", "relative/file"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::paths::MapPath(c.in), c.out) << c.in;
}

// An unset root and a root of "/" both mean the real root. SystemRoot is empty when the variable
// is unset, and with "/" no doubled slash appears.
TEST(Paths, DefaultRootIsTheRealRoot) {
  EnvGuard root("TAVRO_SYSTEM_ROOT", nullptr);
  EXPECT_EQ(tavro::paths::SystemRoot(), "");
  EXPECT_EQ(tavro::paths::MapPath("/Library/Caches"), "/Library/Caches");
  EnvGuard slash("TAVRO_SYSTEM_ROOT", "/");
  EXPECT_EQ(tavro::paths::MapPath("/Library/Caches"), "/Library/Caches");
}

// With HOME unset, HomeDirectory must still answer. The test checks only that the answer is
// non-empty.
TEST(Paths, HomeFallsBackToPasswordDatabase) {
  EnvGuard home("HOME", nullptr);
  EXPECT_FALSE(tavro::paths::HomeDirectory().empty());
}

TEST(Paths, NamedFoldersLieBeneathHomeAndRoot) {
  EnvGuard root("TAVRO_SYSTEM_ROOT", "/tmp/sysroot");
  // HOME ends in a slash and holds non-ASCII bytes. The expected folders show the slash dropped
  // and those bytes kept as given.
  EnvGuard home("HOME", "/home/jos\xc3\xa9/");
  namespace p = tavro::paths;
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  // User folders lie under HOME and system folders under the root. The data and logs folders take
  // the application name given to them.
  const Case cases[] = {
      {"user library", p::UserLibraryDirectory(), "/home/jos\xc3\xa9/Library"},
      {"user preferences", p::UserPreferencesDirectory(), "/home/jos\xc3\xa9/Library/Preferences"},
      {"user app support", p::UserApplicationSupportDirectory(),
       "/home/jos\xc3\xa9/Library/Application Support"},
      {"user data", p::UserDataDirectory("Tavro Driver Updater"),
       "/home/jos\xc3\xa9/Library/Application Support/Tavro Driver Updater"},
      {"user logs", p::UserLogsDirectory("Tavro Driver Updater"),
       "/home/jos\xc3\xa9/Library/Application Support/Tavro Driver Updater/Logs"},
      {"system library", p::SystemLibraryDirectory(), "/tmp/sysroot/Library"},
      {"system app support", p::SystemApplicationSupportDirectory(),
       "/tmp/sysroot/Library/Application Support"},
      {"system preferences", p::SystemPreferencesDirectory(), "/tmp/sysroot/Library/Preferences"},
      {"caches", p::SystemCachesDirectory(), "/tmp/sysroot/Library/Caches"},
      {"launch agents", p::LaunchAgentsDirectory(), "/tmp/sysroot/Library/LaunchAgents"},
      {"updater launch agent", p::UpdaterLaunchAgentPath(),
       "/tmp/sysroot/Library/LaunchAgents/com.zuv.trqx.plist"},
      {"managed preferences", p::ManagedPreferencesDirectory(),
       "/tmp/sysroot/Library/Managed Preferences"},
      {"printers", p::PrintersDirectory(), "/tmp/sysroot/Library/Printers"},
      {"applications", p::ApplicationsDirectory(), "/tmp/sysroot/Applications"},
      {"software manager", p::SoftwareManagerApplicationPath(),
       "/tmp/sysroot/Applications/Tavro/Tavro Software Manager/Tavro Software Manager.app"},
      {"volumes", p::VolumesDirectory(), "/tmp/sysroot/Volumes"},
      {"driver guard", p::DriverGuardFilePath(),
       "/tmp/sysroot/Library/Application Support/Tavro/driver.lock"},
      {"system version file", p::SystemVersionFilePath(),
       "/tmp/sysroot/System/Library/CoreServices/SystemVersion.plist"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// With no root set, system folders are the plain absolute paths.
TEST(Paths, SystemFoldersWithoutRootAreTheRealOnes) {
  EnvGuard root("TAVRO_SYSTEM_ROOT", nullptr);
  EXPECT_EQ(tavro::paths::ApplicationsDirectory(), "/Applications");
  EXPECT_EQ(tavro::paths::SystemApplicationSupportDirectory(), "/Library/Application Support");
}

// An executable at "X.app/Contents/MacOS/name" gives "X.app/Contents/Resources". Any other path
// gives the executable's own folder, and a bare name with no slash gives an empty string.
// "/x/MacOS/prog" and "/x/Contents/bin/prog" show that both Contents and MacOS must be present, in
// that order.
TEST(Paths, BundleResourcesTable) {
  struct Case {
    const char* exe;
    const char* resources;
  };
  const Case cases[] = {
      {"/d/Applications/Tavro Driver Updater.app/Contents/MacOS/Tavro Driver Updater",
       "/d/Applications/Tavro Driver Updater.app/Contents/Resources"},
      {"App.app/Contents/MacOS/App", "App.app/Contents/Resources"},
      // Outside a bundle the program's own folder stands in, as on the Mac.
      {"/usr/bin/prog", "/usr/bin"},
      {"/x/MacOS/prog", "/x/MacOS"},
      {"/x/Contents/bin/prog", "/x/Contents/bin"},
      {"prog", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavro::paths::BundleResourcesDirectory(c.exe), c.resources) << c.exe;
}

TEST(Paths, ResourcesOfTheRunningProgramAndOverride) {
  // ExecutablePath must be absolute and must name this test program.
  const std::string exe = tavro::paths::ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(exe.find("paths_tests"), std::string::npos) << exe;
  EXPECT_EQ(tavro::paths::ResourcesDirectory(), tavro::paths::BundleResourcesDirectory(exe));
  // The override's trailing slash is dropped. Setting it to an empty string returns
  // ResourcesDirectory to the bundle-derived folder.
  tavro::paths::OverrideResourcesDirectory("/tmp/res/");
  EXPECT_EQ(tavro::paths::ResourcesDirectory(), "/tmp/res");
  tavro::paths::OverrideResourcesDirectory("");
  EXPECT_EQ(tavro::paths::ResourcesDirectory(), tavro::paths::BundleResourcesDirectory(exe));
}

}  // namespace
