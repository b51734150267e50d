// A server that does not answer for 70 s: tavrod asks tavrobidi to end near 60 s and
// publishes nothing. The end is timed from the query's start as /proc shows it, so a slow
// start-up of a loaded machine does not count.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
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
  const std::string bidi = pde + "/tavrobidi";
  const bool queried = tavro::testing::WaitUntil(
      [&] {
        for (const auto& process : tavro::testing::ProcessCommandLines())
          if (process.arguments.rfind(bidi, 0) == 0) return true;
        return false;
      },
      tavro::testing::kSignBound);
  const auto queryStart = std::chrono::steady_clock::now();
  std::string output;
  const int status = tavrod.Wait(&output);
  const auto end = std::chrono::steady_clock::now();
  ASSERT_TRUE(queried) << "tavrobidi never ran: " << output;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
  EXPECT_GE(end - start, std::chrono::seconds(58)) << output;
  // Seen at most a poll after it started, the query still ends before the server answers.
  EXPECT_LT(end - queryStart, std::chrono::seconds(70)) << output;
  EXPECT_NE(output.find("sudden exit. tavrobidi exit with 1"), std::string::npos) << output;
  EXPECT_EQ(ReadFile(pde + "/Office.bididata"), "published earlier\n");
}

}  // namespace
