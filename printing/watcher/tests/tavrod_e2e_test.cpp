// tavrod and tavrobidi together against a private cupsd: the build's extension folder is
// copied beneath a temporary system root, the queues' PPDs name that folder, and the
// module stand-in answers for the sample servers 127.0.0.11 and 127.0.0.12.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/plist.h"
#include "platform/process.h"
#include "serverdata/testing/chunked_reader.h"
#include "serverdata/testing/server_xml.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

const char kExtensionMacPath[] = "/Library/Printers/Tavro/PDEs/ZU731406";
// A plug-in name of 20 characters, as the cut of the extension line assumes.
const char kPlugin[] = "TavroBidiPDEs.plugin";

std::string MakersPpd(const std::string& extensionFolder) {
  return tavro::testing::MinimalPpdText(
      {"*APDialogExtension: \"" + extensionFolder + "/" + kPlugin + "\"", "*%Dynamic *PageSize on",
       "*%Dynamic *ZUColorMode on"});
}

std::map<std::string, std::wstring> Entries(const std::string& fileText) {
  std::map<std::string, std::wstring> entries;
  for (const std::string& name : tavro::chunked::DataFileEntryNames(fileText)) {
    std::wstring text;
    if (tavro::chunked::ReadDataFileEntry(fileText, name, text)) entries[name] = text;
  }
  return entries;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

class TavrodE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fs::path(kPlugin).string().size(), 20u);
    if (!cupsd_.Start()) GTEST_SKIP() << "no private cupsd: " << cupsd_.error();
    pde_ = root_.file(std::string(kExtensionMacPath).substr(1));
    fs::create_directories(fs::path(pde_).parent_path());
    fs::copy(TAVRO_PDE_DIR, pde_, fs::copy_options::recursive);
    fs::permissions(pde_, fs::perms(0755));
    root_.mkdir("Library/Caches");
  }

  void SystemVersion(const std::string& version) {
    root_.mkdir("System/Library/CoreServices");
    tavro::plist::Value dict = tavro::plist::Value::MakeDict();
    dict.dict.emplace_back("ProductName", tavro::plist::Value::MakeString("macOS"));
    dict.dict.emplace_back("ProductVersion", tavro::plist::Value::MakeString(version));
    ASSERT_TRUE(tavro::plist::WriteFileAtomic(
        root_.file("System/Library/CoreServices/SystemVersion.plist"), dict));
  }

  void Delay(int seconds) {
    tavro::plist::Value dict = tavro::plist::Value::MakeDict();
    dict.dict.emplace_back("delay", tavro::plist::Value::MakeInteger(seconds));
    ASSERT_TRUE(
        tavro::plist::WriteFileAtomic(root_.file("Library/Caches/tavdodDelay.plist"), dict));
  }

  void AddQueue(const std::string& name, const std::string& ppdText, const std::string& uri) {
    const std::string ppd = root_.file(name + ".src.ppd");
    ASSERT_TRUE(WriteFile(ppd, ppdText));
    tavro::testing::CommandResult r = cupsd_.AddQueue(name, ppd, uri);
    ASSERT_EQ(r.exitStatus, 0) << r.output;
  }

  tavro::process::Options TavrodOptions(const std::string& fixtures = "") {
    tavro::process::Options options;
    options.captureOutput = true;
    options.mergeError = true;
    options.environment = {"CUPS_SERVER=localhost:" + std::to_string(cupsd_.port()),
                           "CUPS_SERVERROOT=" + cupsd_.serverRoot(),
                           "TAVRO_SYSTEM_ROOT=" + root_.path()};
    if (!fixtures.empty()) options.environment.push_back("TAVRO_PRINTSERVER_FIXTURES=" + fixtures);
    return options;
  }

  std::string File(const std::string& name) const { return pde_ + "/" + name; }

  // The published data of a queue: equal to its fresh data file, from the given server.
  void ExpectPublished(const std::string& queue, const char* server) {
    const std::string published = ReadFile(File(queue + ".bididata"));
    ASSERT_FALSE(published.empty()) << queue;
    EXPECT_EQ(published, ReadFile(File(queue + ".dupdata"))) << queue;
    std::map<std::string, std::wstring> e = Entries(published);
    EXPECT_NE(e["BidiData"].find(L"server=\"" + std::wstring(server, server + 10) + L"\""),
              std::wstring::npos)
        << queue;
    EXPECT_NE(e["PpdDefaults"].find(L"PageSize\n"), std::wstring::npos) << queue;
    EXPECT_NE(e["PpdDefaults"].find(L"ZUColorMode\n"), std::wstring::npos) << queue;
  }

  void ExpectNoLeftovers() {
    for (const auto& entry : fs::directory_iterator(pde_))
      EXPECT_NE(entry.path().extension(), ".open") << entry.path();
    EXPECT_FALSE(fs::exists(root_.file("Library/Caches/com.zuv.InstalledPrinters.plist")));
  }

  tavro::testing::PrivateCupsd cupsd_;
  tavro::testing::TempDir root_;
  std::string pde_;
};

TEST_F(TavrodE2e, NewerSystemRefreshesTheMakersQueuesAndALaterQueue) {
  SystemVersion("10.15.7");
  // A pass every 5 s for ten minutes: however long the later queue takes to be added, a pass
  // after it finds it. The watcher is ended once that queue is published.
  Delay(600);
  AddQueue("Office", MakersPpd(kExtensionMacPath), "socket://127.0.0.12");
  AddQueue("Office_2", MakersPpd(kExtensionMacPath), "socket://127.0.0.11");
  AddQueue("Foreign", tavro::testing::MinimalPpdText({}), "socket://127.0.0.11");
  // A PPD naming another folder, whose tavrobidi would leave a marker.
  const std::string evil = root_.mkdir("tmp/evil");
  ASSERT_TRUE(WriteFile(evil + "/tavrobidi", "#!/bin/sh\ntouch " + evil + "/marker\n"));
  fs::permissions(evil + "/tavrobidi", fs::perms(0755));
  AddQueue("Evil", MakersPpd("/tmp/evil"), "socket://127.0.0.11");

  tavro::process::Child tavrod;
  ASSERT_TRUE(tavrod.Start({pde_ + "/tavrod"}, TavrodOptions()));
  // Once the first pass has published, a queue is added: a later pass refreshes it.
  ASSERT_TRUE(
      WaitFor([&] { return fs::exists(File("Office_2.bididata")); }, tavro::testing::kSignBound));
  AddQueue("Office_3", MakersPpd(kExtensionMacPath), "socket://127.0.0.12");
  // The queues are refreshed in the order of their names: once the last one is published, the
  // pass has ended its queries, and the termination is taken at the pause after it.
  const bool refreshed = WaitFor(
      [&] {
        const std::string published = ReadFile(File("Office_3.bididata"));
        return !published.empty() && published == ReadFile(File("Office_3.dupdata"));
      },
      tavro::testing::kSignBound);
  tavrod.Stop(SIGTERM);
  std::string output;
  const int status = tavrod.Wait(&output);
  ASSERT_TRUE(refreshed) << "the later queue was never published\n" << output;
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_TRUE(fs::exists(File("Office.ppd")));
  ExpectPublished("Office", "127.0.0.12");
  ExpectPublished("Office_2", "127.0.0.11");
  ExpectPublished("Office_3", "127.0.0.12");
  EXPECT_FALSE(fs::exists(File("Foreign.ppd")));
  EXPECT_FALSE(fs::exists(File("Foreign.bididata")));
  EXPECT_FALSE(fs::exists(evil + "/marker")) << output;
  EXPECT_EQ(std::distance(fs::directory_iterator(evil), fs::directory_iterator()), 1)
      << "nothing is written to the other folder";
  EXPECT_NE(output.find("names another extension folder"), std::string::npos) << output;
  ExpectNoLeftovers();
}

TEST_F(TavrodE2e, OlderSystemKeepsThePublishedDataOfAFailingServer) {
  SystemVersion("10.12.6");
  Delay(5);
  tavro::testing::TempDir fixtures;
  fs::copy(TAVRO_SAMPLE_PRINTSERVERS, fixtures.path(), fs::copy_options::recursive);
  ASSERT_TRUE(
      WriteFile(fixtures.file("127.0.0.12/faults.json"), R"({"SDMInitialize": {"fail": 5}})"));
  AddQueue("Office", MakersPpd(kExtensionMacPath), "socket://127.0.0.12");
  AddQueue("Office_2", MakersPpd(kExtensionMacPath), "socket://127.0.0.11");
  ASSERT_TRUE(WriteFile(File("Office.bididata"), "published earlier\n"));

  tavro::process::Result r =
      tavro::process::Run({pde_ + "/tavrod"}, TavrodOptions(fixtures.path()));
  ASSERT_TRUE(r.succeeded()) << r.output;
  EXPECT_NE(r.output.find("tavrobidi exit with 5"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(File("Office.bididata")), "published earlier\n");
  EXPECT_EQ(ReadFile(File("Office.dupdata")), "");
  ExpectPublished("Office_2", "127.0.0.11");
  ExpectNoLeftovers();
}

// A server whose description arrives broken: the query counts as failed and the published
// file keeps the document of the last good answer, which a standard parser reads whole.
TEST_F(TavrodE2e, BrokenDescriptionLeavesThePublishedDocument) {
  SystemVersion("10.15.7");
  Delay(1);
  tavro::testing::TempDir fixtures;
  fs::copy(TAVRO_SAMPLE_PRINTSERVERS, fixtures.path(), fs::copy_options::recursive);
  AddQueue("Office", MakersPpd(kExtensionMacPath), "socket://127.0.0.11");
  auto expectReadable = [&](const char* label) {
    std::map<std::string, std::string> configuration;
    std::string error;
    EXPECT_TRUE(tavro::serverdata::testing::ParseServerDataDocument(
        Entries(ReadFile(File("Office.bididata")))["BidiData"], &configuration, &error))
        << label << ": " << error;
  };

  tavro::process::Result r =
      tavro::process::Run({pde_ + "/tavrod"}, TavrodOptions(fixtures.path()));
  ASSERT_TRUE(r.succeeded()) << r.output;
  ExpectPublished("Office", "127.0.0.11");
  expectReadable("good answer");
  const std::string published = ReadFile(File("Office.bididata"));

  const std::string description = fixtures.file("127.0.0.11/serverdata.xml");
  for (const auto& broken : tavro::serverdata::testing::BrokenDescriptions(ReadFile(description))) {
    ASSERT_TRUE(WriteFile(description, broken.text));
    r = tavro::process::Run({pde_ + "/tavrod"}, TavrodOptions(fixtures.path()));
    ASSERT_TRUE(r.succeeded()) << r.output;
    EXPECT_NE(r.output.find("tavrobidi exit with 4096"), std::string::npos)
        << broken.label << ": " << r.output;
    EXPECT_EQ(ReadFile(File("Office.bididata")), published) << broken.label;
    expectReadable(broken.label);
  }
  ExpectNoLeftovers();
}

// A FIFO in the place of a queue's PPD in the scheduler's folder is not waited on: tavrod
// skips that queue and refreshes the others as ever.
TEST_F(TavrodE2e, FifoInPlaceOfAQueuePpdIsNotWaitedOn) {
  SystemVersion("10.12.6");
  Delay(5);
  tavro::testing::TempDir fixtures;
  fs::copy(TAVRO_SAMPLE_PRINTSERVERS, fixtures.path(), fs::copy_options::recursive);
  AddQueue("Fifo", MakersPpd(kExtensionMacPath), "socket://127.0.0.11");
  AddQueue("Office", MakersPpd(kExtensionMacPath), "socket://127.0.0.11");
  const std::string fifo = cupsd_.ppdPath("Fifo");
  ASSERT_TRUE(fs::remove(fifo));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  tavro::process::Result r;
  EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
      fifo, [&] { r = tavro::process::Run({pde_ + "/tavrod"}, TavrodOptions(fixtures.path())); },
      tavro::testing::kSignBound));
  ASSERT_TRUE(r.succeeded()) << r.output;
  ExpectPublished("Office", "127.0.0.11");
  EXPECT_FALSE(fs::exists(File("Fifo.ppd")));
  EXPECT_FALSE(fs::exists(File("Fifo.bididata")));
  ExpectNoLeftovers();
}

}  // namespace
