// A server that does not answer for 70 s: tavrod asks tavrobidi to end near 60 s and
// publishes nothing. When it asked is what tavrod recorded, counted from the query's start, so
// neither a slow start-up of a loaded machine nor a late look of the test counts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/plist.h"
#include "platform/process.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/processes.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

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
  options.captureOutput = true;
  const auto start = std::chrono::steady_clock::now();
  tavro::process::Child tavrod;
  ASSERT_TRUE(tavrod.Start({pde + "/tavrod"}, options));
  std::string output;
  const int status = tavrod.Wait(&output);
  const auto end = std::chrono::steady_clock::now();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
  EXPECT_GE(end - start, std::chrono::seconds(58)) << output;
  // The server answers 70 s after tavrobidi asked it, later than tavrobidi started: asked to
  // end before that, tavrobidi never has the slow answer to publish.
  const std::string asked = "TAVROD:tavrobidi asked to end ";
  const size_t at = output.find(asked);
  ASSERT_NE(at, std::string::npos) << "tavrobidi was never asked to end:\n" << output;
  const long long askedAfterMs = std::atoll(output.c_str() + at + asked.size());
  EXPECT_GE(askedAfterMs, 60000) << output;
  EXPECT_LT(askedAfterMs, 70000) << output;
  EXPECT_NE(output.find("sudden exit. tavrobidi exit with 1"), std::string::npos) << output;
  EXPECT_EQ(ReadFile(pde + "/Office.bididata"), "published earlier\n");
}

}  // namespace
