/*
 * Checks that the reporting settings come from a settings file in whatever resources folder the
 * paths module is pointed at, and that built-in addresses fill in any setting the file leaves out.
 * The fixture points that folder at a fresh temporary folder before each test and drops the
 * override afterwards, so each test sees only its own file or none. A third test reads the file
 * the build places in the application bundle and checks only the shape of its values.
 */
#include <gtest/gtest.h>

#include "foundation/wzmconstants.h"
#include "platform/paths.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::reporting::GetReportingSettingsFilePath;
using tavro::reporting::REPORTING_SETTINGS_FILE_NAME;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

class ReportingSettingsTest : public ::testing::Test {
 protected:
  // Settings read after this point come from this test's folder, which holds no settings file
  // until a test writes one.
  void SetUp() override { tavro::paths::OverrideResourcesDirectory(dir_.path()); }
  // Dropping the override stops a later test from reading this test's file.
  void TearDown() override { tavro::paths::OverrideResourcesDirectory(""); }
  std::string file() const { return dir_.path() + "/" + REPORTING_SETTINGS_FILE_NAME; }
  TempDir dir_;
};

TEST_F(ReportingSettingsTest, ReadFromTheResourcesFolder) {
  // The lines show the parsing rules: a CRLF ending and spaces around '=' are trimmed, a line
  // without '=' is skipped, and only the first '=' splits key from value, so "Basic abc=" keeps
  // its trailing '='.
  ASSERT_TRUE(WriteFile(file(),
                        "REPORTING_URL = https://127.0.0.1:8443/api/v1/analytics/driver/\r\n"
                        "no equals sign here\n"
                        "REPORTING_AUTHORIZATION_HASH=Basic abc=\n"
                        "REPORTING_API_KEY=KEY\n"));
  EXPECT_EQ(GetReportingSettingsFilePath(), wxString::FromUTF8(file().c_str()));
  EXPECT_EQ(REPORTING_URL.Value(), wxS("https://127.0.0.1:8443/api/v1/analytics/driver/"));
  // The setting converts to wxString directly, giving the same text as Value().
  EXPECT_EQ(static_cast<wxString>(REPORTING_AUTHORIZATION_HASH), wxS("Basic abc="));
  EXPECT_EQ(REPORTING_API_KEY.Value(), wxS("KEY"));
  // Not in the file: the built-in address.
  EXPECT_EQ(REPORTING_QA_URL.Value(),
            wxS("https://qa-analytics.tavro.example/api/v1/analytics/driver/"));
}

// With no file written, both credentials are empty and the URL falls back to the built-in
// production address.
TEST_F(ReportingSettingsTest, MissingFileLeavesNoCredential) {
  EXPECT_TRUE(REPORTING_AUTHORIZATION_HASH.Value().empty());
  EXPECT_TRUE(REPORTING_API_KEY.Value().empty());
  EXPECT_EQ(REPORTING_URL.Value(), wxS("https://analytics.tavro.example/api/v1/analytics/driver/"));
  EXPECT_TRUE(REPORTING_URL.Value().EndsWith(wxS("/api/v1/analytics/driver/")));
}

// The settings file that the build puts into the application bundle carries the
// service's credential in the documented form.
TEST(ReportingSettings, ShippedInTheApplicationBundle) {
  // All four values are read before the override is dropped, because a read after that would no
  // longer see the bundle's file.
  tavro::paths::OverrideResourcesDirectory(UPDATER_APP_RESOURCES);
  const wxString hash = REPORTING_AUTHORIZATION_HASH.Value();
  const wxString key = REPORTING_API_KEY.Value();
  const wxString url = REPORTING_URL.Value();
  const wxString qa = REPORTING_QA_URL.Value();
  tavro::paths::OverrideResourcesDirectory("");
  ASSERT_TRUE(hash.StartsWith(wxS("Basic ")));
  // "Basic " is 6 characters, so exactly 64 characters must follow it.
  EXPECT_EQ(hash.length(), 6u + 64u);
  EXPECT_EQ(key.length(), 36u);
  // Upper-casing the key changes nothing, so it holds no lowercase letters.
  EXPECT_EQ(key.Upper(), key);
  EXPECT_TRUE(url.StartsWith(wxS("https://")) && url.EndsWith(wxS("/api/v1/analytics/driver/")));
  EXPECT_TRUE(qa.StartsWith(wxS("https://")) && qa.EndsWith(wxS("/api/v1/analytics/driver/")));
  EXPECT_NE(url, qa);
}

}  // namespace

// The font test goes through Pango to fontconfig, whose caches live until the
// process ends; they are the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
