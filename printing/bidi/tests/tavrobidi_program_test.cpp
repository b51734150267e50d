// The built tavrobidi as a program: its version line and its end on a signal while the
// query runs. It is copied with the module into a folder of the test's own, since it
// writes next to itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bidi_test_support.h"
#include "platform/plist.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

std::string InstallCopy(const tavro::testing::TempDir& dir) {
  const std::string folder = dir.mkdir("pde");
  fs::copy_file(TAVROBIDI_PATH, folder + "/tavrobidi");
  fs::copy_file(JP_MODULE_PATH, folder + "/" + fs::path(JP_MODULE_PATH).filename().string());
  return folder;
}

TEST(TavroBidiProgram, VersionLine) {
  tavro::testing::TempDir dir;
  const std::string folder = InstallCopy(dir);
  tavro::process::Result r = tavro::process::Run({folder + "/tavrobidi", "-v"});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "6.3.0.001\n");
}

// The server's answer would take ten minutes: the program ends on the signal without it.
TEST(TavroBidiProgram, SignalDuringTheQueryEndsWithoutWaitingForTheAnswer) {
  if (!tavro::reachability::HasDefaultRoute()) GTEST_SKIP() << "the machine has no default route";
  tavro::testing::TempDir dir;
  const std::string folder = InstallCopy(dir);
  tavro::testing::TempDir fixtures;
  fs::copy(std::string(TAVRO_SAMPLE_PRINTSERVERS) + "/127.0.0.12", fixtures.file("127.0.0.12"),
           fs::copy_options::recursive);
  ASSERT_TRUE(WriteFile(fixtures.file("127.0.0.12/faults.json"),
                        R"({"GetServerXMLData": {"sleepMs": 600000}})"));
  ASSERT_TRUE(WriteFile(folder + "/Office.ppd", tavro::bidi::testing::OfficePpd()));
  tavro::testing::TempDir root;
  const std::string serverLog = fixtures.file("server.log");
  tavro::process::Options options;
  options.captureError = true;
  options.environment = {"TAVRO_PRINTSERVER_FIXTURES=" + fixtures.path(),
                         "TAVRO_PRINTSERVER_LOG=" + serverLog, "TAVRO_SYSTEM_ROOT=" + root.path()};
  tavro::process::Child child;
  ASSERT_TRUE(child.Start({folder + "/tavrobidi", "127.0.0.12", "Office"}, options));
  // The module's session opens once the query has begun.
  ASSERT_TRUE(tavro::testing::WaitUntil(
      [&] { return ReadFile(serverLog).find("SDMInitialize = 0") != std::string::npos; },
      std::chrono::seconds(60)))
      << "the query did not begin: " << ReadFile(serverLog);
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const bool ended = tavro::testing::WaitUntil(
      [&] { return tavro::testing::ChildEnded(child.pid()); }, std::chrono::seconds(120));
  EXPECT_TRUE(ended) << "the program waits for the query's answer";
  if (!ended) child.Stop(SIGKILL);
  std::string output;
  const int status = child.Wait(&output);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(output, "sudden exit. tavrobidi exit with 1");
  EXPECT_EQ(ReadFile(folder + "/Office.dupdata"), "") << "nothing was written";
}

// Two queries of one queue at once (two tavrod on one system, for two servers): however
// their writes meet, the data file is always the whole answer of one of them.
TEST(TavroBidiProgram, TwoQueriesOfOneQueueNeverLeaveAMixedFile) {
  if (!tavro::reachability::HasDefaultRoute()) GTEST_SKIP() << "the machine has no default route";
  tavro::testing::TempDir dir;
  const std::string folder = InstallCopy(dir);
  ASSERT_TRUE(WriteFile(folder + "/Office.ppd", tavro::bidi::testing::OfficePpd()));
  tavro::testing::TempDir root;
  const std::string plist = root.mkdir("Library/Caches") + "/com.zuv.InstalledPrinters.plist";
  tavro::process::Options options;
  options.captureError = true;
  options.environment = {std::string("TAVRO_PRINTSERVER_FIXTURES=") + TAVRO_SAMPLE_PRINTSERVERS,
                         "TAVRO_SYSTEM_ROOT=" + root.path()};
  const std::string data = folder + "/Office.dupdata";
  auto answerOf = [&](const char* server) {
    tavro::process::Result r =
        tavro::process::Run({folder + "/tavrobidi", server, "Office"}, options);
    EXPECT_TRUE(r.succeeded()) << r.output;
    return ReadFile(data);
  };
  const std::string press = answerOf("127.0.0.11");
  const std::string office = answerOf("127.0.0.12");
  ASSERT_GT(press.size(), office.size() + 100) << "the answers differ in length";

  for (int trial = 0; trial < 80; ++trial) {
    // A refresh's plist, as tavrod makes it: both runs record their server in it.
    ASSERT_TRUE(tavro::plist::WriteFileAtomic(plist, tavro::plist::Value::MakeDict()));
    tavro::process::Child a, b;
    ASSERT_TRUE(a.Start({folder + "/tavrobidi", "127.0.0.11", "Office"}, options));
    ASSERT_TRUE(b.Start({folder + "/tavrobidi", "127.0.0.12", "Office"}, options));
    a.Wait();
    b.Wait();
    const std::string file = ReadFile(data);
    ASSERT_TRUE(file == press || file == office)
        << "trial " << trial << ": " << file.size() << " bytes, neither answer whole";
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "tavrobidi" || name == "Office.ppd" || name == "Office.dupdata" ||
                name == fs::path(JP_MODULE_PATH).filename().string())
        << "left: " << name;
  }
}

}  // namespace
