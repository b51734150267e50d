// A server that does not answer for 70 s: tavrod asks tavrobidi to end near 60 s and
// publishes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "platform/plist.h"
#include "platform/process.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

TEST(TavrodSlow, SleepingServerIsEndedNearSixtySeconds) {
  tavro::testing::PrivateCupsd cupsd;
  if (!cupsd.Start()) GTEST_SKIP() << "no private cupsd: " << cupsd.error();
  tavro::testing::TempDir root;
  const std::string pde = root.file("Library/Printers/Tavro/PDEs/ZU731406");
  fs::create_directories(fs::path(pde).parent_path());
  fs::copy(TAVRO_PDE_DIR, pde, fs::copy_options::recursive);
  fs::permissions(pde, fs::perms(0755));
  root.mkdir("System/Library/CoreServices");
  root.mkdir("Library/Caches");
  tavro::plist::Value version = tavro::plist::Value::MakeDict();
  version.dict.emplace_back("ProductVersion", tavro::plist::Value::MakeString("10.15.7"));
  ASSERT_TRUE(tavro::plist::WriteFileAtomic(
      root.file("System/Library/CoreServices/SystemVersion.plist"), version));
  tavro::plist::Value delay = tavro::plist::Value::MakeDict();
  delay.dict.emplace_back("delay", tavro::plist::Value::MakeInteger(1));
  ASSERT_TRUE(tavro::plist::WriteFileAtomic(root.file("Library/Caches/tavdodDelay.plist"), delay));
  tavro::testing::TempDir fixtures;
  fs::copy(TAVRO_SAMPLE_PRINTSERVERS, fixtures.path(), fs::copy_options::recursive);
  ASSERT_TRUE(WriteFile(fixtures.file("127.0.0.12/faults.json"),
                        R"({"GetServerXMLData": {"sleepMs": 70000}})"));
  ASSERT_TRUE(WriteFile(
      root.file("Office.src.ppd"),
      tavro::testing::MinimalPpdText({"*APDialogExtension: \"/Library/Printers/Tavro/PDEs/ZU731406/"
                                      "TavroBidiPDEs.plugin\""})));
  ASSERT_EQ(cupsd.AddQueue("Office", root.file("Office.src.ppd"), "socket://127.0.0.12").exitStatus,
            0);
  ASSERT_TRUE(WriteFile(pde + "/Office.bididata", "published earlier\n"));

  tavro::process::Options options;
  options.mergeError = true;
  options.environment = {"CUPS_SERVER=localhost:" + std::to_string(cupsd.port()),
                         "CUPS_SERVERROOT=" + cupsd.serverRoot(),
                         "TAVRO_SYSTEM_ROOT=" + root.path(),
                         "TAVRO_PRINTSERVER_FIXTURES=" + fixtures.path()};
  const auto start = std::chrono::steady_clock::now();
  tavro::process::Result r = tavro::process::Run({pde + "/tavrod"}, options);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.succeeded()) << r.output;
  EXPECT_GE(took, std::chrono::seconds(58));
  EXPECT_LT(took, std::chrono::seconds(68));
  EXPECT_NE(r.output.find("sudden exit. tavrobidi exit with 1"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(pde + "/Office.bididata"), "published earlier\n");
}

}  // namespace
