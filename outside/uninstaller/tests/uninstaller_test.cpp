// The uninstaller stand-in: its reports, knobs, call log and refusals.
#include "uninstaller/uninstaller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::testing::ReadFile;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

using tavro::uninstaller::Settings;

class Uninstaller : public ::testing::Test {
 protected:
  TempDir tmp_;
  // The settings are given directly, so LoadSettings and its environment lookups play no part in
  // these tests.
  Settings settings_{tmp_.file("fixture.json"), tmp_.file("calls.log")};
  // This is the system root beneath which absolute plugin paths are mapped.
  tavro::testing::ScopedEnv root_{"TAVRO_SYSTEM_ROOT", tmp_.mkdir("root").c_str()};
};

TEST_F(Uninstaller, DriversReportWithPluginPathsBeneathTheRoot) {
  ASSERT_TRUE(WriteFile(settings_.fixturePath,
                        R"({"installedDrivers": [
      {"name": "Tavro Press 7", "plugins": "/Library/Printers/Tavro/PDEs/ZU731406.plugin",
       "models": "A,B"},
      {"name": "../x", "plugins": "relative/kept.plugin", "models": "C"}]})"));
  std::string out, err;
  // The user after -s is skipped, spaces and all, because every user gets the same report.
  EXPECT_EQ(tavro::uninstaller::Run({"-s", "Jane Doe", "-getInstalledDriversDetails"}, settings_,
                                    out, err),
            0);
  // The absolute plugins path lands beneath the root and the relative one stays as it is. The name
  // "../x" becomes a group header unchanged, and keys follow fixture order.
  EXPECT_EQ(out, "[Tavro Press 7]\nplugins=" + tmp_.file("root") +
                     "/Library/Printers/Tavro/PDEs/ZU731406.plugin\nmodels=A,B\n"
                     "[../x]\nplugins=relative/kept.plugin\nmodels=C\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(ReadFile(settings_.logPath), "[\"-s\",\"Jane Doe\",\"-getInstalledDriversDetails\"]\n");
}

TEST_F(Uninstaller, KnobsAndRefusalsTable) {
  struct Case {
    const char* fixture;
    std::vector<std::string> args;
    int status;
    const char* out;
    bool complains;
  };
  // The cases in turn: an empty string prints an empty line; "fail" answers its status with a
  // complaint; "empty" prints nothing; a knob for the other command is ignored; a JSON array or
  // unparsable text fails with 1; a fixture without installedApps prints nothing; a missing
  // command, "-d" or an unknown first argument gives 2.
  const Case cases[] = {
      {R"({"installedApps": ["Quillom:3.5", ""]})",
       {"-s", "u", "-getInstalledApps"},
       0,
       "Quillom:3.5\n\n",
       false},
      {R"({"installedApps": ["Q:1"], "faults": {"getInstalledApps": {"fail": 7}}})",
       {"-s", "u", "-getInstalledApps"},
       7,
       "",
       true},
      {R"({"installedApps": ["Q:1"], "faults": {"getInstalledApps": {"empty": true}}})",
       {"-s", "u", "-getInstalledApps"},
       0,
       "",
       false},
      {R"({"installedApps": ["Q:1"], "faults": {"getInstalledDriversDetails": {"fail": 1}}})",
       {"-s", "u", "-getInstalledApps"},
       0,
       "Q:1\n",
       false},
      {"[1, 2]", {"-s", "u", "-getInstalledApps"}, 1, "", true},
      {"{broken", {"-s", "u", "-getInstalledApps"}, 1, "", true},
      {"{}", {"-s", "u", "-getInstalledApps"}, 0, "", false},
      {"{}", {"-s", "u"}, 2, "", true},
      {"{}", {"-s", "u", "-d", "Tavro"}, 2, "", true},
      {"{}", {"-rm", "/"}, 2, "", true},
  };
  // Every case rewrites the same fixture file, so no case sees another's fixture.
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFile(settings_.fixturePath, c.fixture));
    std::string out, err;
    EXPECT_EQ(tavro::uninstaller::Run(c.args, settings_, out, err), c.status) << c.fixture;
    EXPECT_EQ(out, c.out) << c.fixture;
    // Only whether a complaint was made is checked, not its words.
    EXPECT_EQ(!err.empty(), c.complains) << c.fixture;
  }
  // A fixture file that does not exist fails with 1, and with no log path nothing is logged.
  Settings missing{tmp_.file("none.json"), ""};
  std::string out, err;
  EXPECT_EQ(tavro::uninstaller::Run({"-s", "u", "-getInstalledApps"}, missing, out, err), 1);
}

TEST_F(Uninstaller, DelayKnobWaitsFirst) {
  ASSERT_TRUE(
      WriteFile(settings_.fixturePath,
                R"({"installedApps": ["Q:1"], "faults": {"getInstalledApps": {"sleepMs": 200}}})"));
  std::string out, err;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tavro::uninstaller::Run({"-s", "u", "-getInstalledApps"}, settings_, out, err), 0);
  // The delay comes before the report, so at least 200 ms pass and the output is still whole.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(out, "Q:1\n");
}

TEST_F(Uninstaller, SettingsFileBesideTheToolThenTheEnvironment) {
  const std::string dir = tmp_.mkdir("tool");
  // The file has a comment line, a relative fixture path resolved against the tool's folder, and
  // an absolute log path kept as written.
  ASSERT_TRUE(WriteFile(dir + "/uninstaller.conf", "# comment\nfixture=apps.json\nlog=/abs/log\n"));
  tavro::testing::ScopedEnv f("TAVRO_UNINSTALLER_FIXTURE", nullptr),
      l("TAVRO_UNINSTALLER_LOG", nullptr);
  Settings s = tavro::uninstaller::LoadSettings(dir);
  EXPECT_EQ(s.fixturePath, dir + "/apps.json");
  EXPECT_EQ(s.logPath, "/abs/log");
  // The environment variable replaces the file's fixture path, and the log path is left as the
  // file set it.
  tavro::testing::ScopedEnv f2("TAVRO_UNINSTALLER_FIXTURE", "/other.json");
  EXPECT_EQ(tavro::uninstaller::LoadSettings(dir).fixturePath, "/other.json");
}

}  // namespace
