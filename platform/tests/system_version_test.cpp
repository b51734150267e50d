// The system version facts: from the file beneath the system root, and through the double.
#include <gtest/gtest.h>

#include "platform/sysinfo.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::sysinfo::ReadSystemVersion;
using tavro::sysinfo::SystemVersion;

const char kPlistHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";

TEST(SystemVersion, SplitMajorMinorTable) {
  struct Case {
    const char* version;
    bool ok;
    int major, minor;
  };
  const Case cases[] = {
      {"10.13.6", true, 10, 13}, {"11", true, 11, 0},       {"12.0.1", true, 12, 0},
      {"10.", true, 10, 0},      {"14.2beta", true, 14, 2}, {"", false, -1, -1},
      {"x.1", false, -1, -1},    {" 10.1", false, -1, -1},  {"99999999999.1", false, -1, -1},
  };
  // Outputs start at 7, so each failing row shows that SplitMajorMinor overwrites both with -1. A
  // trailing non-digit ends a number ("14.2beta" gives 14 and 2), a missing minor is 0, and a
  // leading blank or an out-of-range major refuses.
  for (const auto& c : cases) {
    int major = 7, minor = 7;
    EXPECT_EQ(tavro::sysinfo::SplitMajorMinor(c.version, major, minor), c.ok) << c.version;
    EXPECT_EQ(major, c.major) << c.version;
    EXPECT_EQ(minor, c.minor) << c.version;
  }
}

// Sets TAVRO_SYSTEM_ROOT to the temporary root and makes the CoreServices folder, but writes no
// plist; each test writes its own.
class SystemVersionFile : public ::testing::Test {
 protected:
  tavro::testing::TempDir root_;
  tavro::testing::ScopedEnv rootEnv_{"TAVRO_SYSTEM_ROOT", root_.path().c_str()};
  std::string file_ = root_.mkdir("System/Library/CoreServices") + "/SystemVersion.plist";
};

TEST_F(SystemVersionFile, NoFileMeansNothingKnown) {
  EXPECT_FALSE(ReadSystemVersion().has_value());
  EXPECT_EQ(tavro::sysinfo::ProductName(), "");
  EXPECT_EQ(tavro::sysinfo::BuildVersion(), "");
  EXPECT_EQ(tavro::sysinfo::ProductMajorVersion(), -1);
  EXPECT_EQ(tavro::sysinfo::ProductMinorVersion(), -1);
}

TEST_F(SystemVersionFile, ReadsEveryFact) {
  ASSERT_TRUE(tavro::testing::WriteFile(
      file_, std::string(kPlistHead) +
                 "<key>ProductBuildVersion</key><string>17G65</string>"
                 "<key>ProductName</key><string>Mac OS X</string>"
                 "<key>ProductVersion</key><string>10.13.6</string></dict></plist>\n"));
  const auto facts = ReadSystemVersion();
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->productName, "Mac OS X");
  EXPECT_EQ(facts->productVersion, "10.13.6");
  EXPECT_EQ(facts->buildVersion, "17G65");
  EXPECT_EQ(facts->major, 10);
  EXPECT_EQ(facts->minor, 13);
  EXPECT_EQ(tavro::sysinfo::KernelOsRelease(), "17.5.0");
}

// A file that is not a plist dictionary counts as unknown. A dictionary without a string
// ProductVersion counts as known, with an empty version and major -1.
TEST_F(SystemVersionFile, MalformedFilesTable) {
  struct Case {
    const char* what;
    std::string content;
    bool known;
    const char* version;
  };
  const Case cases[] = {
      {"not a plist", "ProductVersion=10.13\n", false, ""},
      {"an array at the top",
       "<?xml version=\"1.0\"?><plist><array><string>10.13</string>"
       "</array></plist>",
       false, ""},
      {"a number for the version",
       std::string(kPlistHead) + "<key>ProductVersion</key><integer>11</integer></dict></plist>",
       true, ""},
      {"an empty dictionary", std::string(kPlistHead) + "</dict></plist>", true, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(tavro::testing::WriteFile(file_, c.content));
    const auto facts = ReadSystemVersion();
    EXPECT_EQ(facts.has_value(), c.known) << c.what;
    if (facts) {
      EXPECT_EQ(facts->productVersion, c.version) << c.what;
      EXPECT_EQ(facts->major, -1) << c.what;
    }
  }
}

// A ScopedSystemVersion answers in place of the file, and its kernel release is derived from the
// fake's version. A nested one holding nullopt reports nothing known even though the file exists.
// Once each scope ends, the answer falls back to the one outside it, and in the end to the file
// again.
TEST_F(SystemVersionFile, DoubleAnswersInsteadOfTheFile) {
  ASSERT_TRUE(tavro::testing::WriteFile(
      file_, std::string(kPlistHead) +
                 "<key>ProductVersion</key><string>10.13.6</string></dict></plist>\n"));
  {
    SystemVersion fake{"macOS", "11.3", "20E232", 11, 3};
    tavro::sysinfo::ScopedSystemVersion outer(fake);
    EXPECT_EQ(tavro::sysinfo::ProductVersion(), "11.3");
    EXPECT_EQ(tavro::sysinfo::KernelOsRelease(), "20.2.0");
    {
      tavro::sysinfo::ScopedSystemVersion inner(std::nullopt);
      EXPECT_FALSE(ReadSystemVersion().has_value());
    }
    EXPECT_EQ(tavro::sysinfo::BuildVersion(), "20E232");
  }
  EXPECT_EQ(tavro::sysinfo::ProductVersion(), "10.13.6");
}

}  // namespace
