/*
 * Checks two sysinfo lookups. KernelReleaseForProductVersion maps a product version to a kernel
 * release and gives an empty string for empty, non-numeric or unlisted versions. ProductVersion
 * and KernelOsRelease read SystemVersion.plist under the folder named by TAVRO_SYSTEM_ROOT, and
 * both are empty while that file is missing.
 */
#include "platform/sysinfo.h"

#include <gtest/gtest.h>

#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(SysInfo, KernelReleaseForProductVersionTable) {
  struct Case {
    const char* product;
    const char* kernel;
  };
  const Case cases[] = {
      {"10.6.8", "10.7.0"}, {"10.7", "11.0.0"}, {"10.15.7", "19.6.0"}, {"11.3", "20.2.0"},
      {"14.2.1", "23.1.0"}, {"", ""},           {"banana", ""},        {"9.2", ""},
  };
  // "9.2" is numeric but still has no release, just like the unparseable rows.
  for (const auto& c : cases)
    EXPECT_EQ(tavro::sysinfo::KernelReleaseForProductVersion(c.product), c.kernel) << c.product;
}

TEST(SysInfo, ReadsTheVersionFileBeneathTheSystemRoot) {
  tavro::testing::TempDir root;
  const std::string core = root.mkdir("System/Library/CoreServices");
  tavro::testing::ScopedEnv rootEnv("TAVRO_SYSTEM_ROOT", root.path().c_str());

  // The folder exists but the file does not, so nothing is known yet.
  EXPECT_EQ(tavro::sysinfo::ProductVersion(), "");
  EXPECT_EQ(tavro::sysinfo::KernelOsRelease(), "");

  ASSERT_TRUE(tavro::testing::WriteFile(
      core + "/SystemVersion.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>ProductName</key><string>Mac OS X</string>"
      "<key>ProductVersion</key><string>10.13.6</string></dict></plist>\n"));
  EXPECT_EQ(tavro::sysinfo::ProductVersion(), "10.13.6");
  // The kernel release is derived from the file's ProductVersion through the same table as above.
  EXPECT_EQ(tavro::sysinfo::KernelOsRelease(), "17.5.0");
}

}  // namespace
