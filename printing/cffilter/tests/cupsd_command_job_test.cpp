// TavroCFFilter inside a real (private) CUPS scheduler: command jobs submitted with lp
// reach the filter through the queue's PPD, and the scheduler writes the keywords the
// filter sends into the queue's PPD.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "serverdata/testing/chunked_reader.h"
#include "serverdata/testing/server_xml.h"
#include "testsupport/file_util.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using namespace tavro::testing;

namespace {

// This address is both the folder name under the fixtures and the address in queries; an address
// without such a folder has no simulated server.
const char kAddress[] = "127.0.0.51";

// "*Keyword: value" lines of a PPD; cupsd writes the filter's values without quotes.
std::map<std::string, std::string> PpdKeywords(const std::string& ppd) {
  std::map<std::string, std::string> keywords;
  std::istringstream in(ppd);
  std::string line;
  while (std::getline(in, line)) {
    // Skips non-keyword lines and "*%" comments. Through the space test it also skips lines such
    // as "*OpenUI *PageSize/...: PickOne", where an option follows the main keyword. For example,
    // *ZUServerInfo0000: "abc" followed by CR gives ZUServerInfo0000 -> abc once the spaces, the
    // CR and the quotes are stripped.
    if (line.size() < 2 || line[0] != '*' || line[1] == '%') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos || line.find(' ') < colon) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    keywords[line.substr(1, colon - 1)] = value;
  }
  return keywords;
}

std::string Entry(const std::map<std::string, std::string>& keywords, const std::string& name) {
  std::string payload;
  // A readable marker instead of an empty string, so a missing entry shows up in the failure
  // message rather than passing for an empty payload.
  if (!tavro::chunked::ReassembleEntry(keywords, "ZU" + name, payload))
    return "<missing " + name + ">";
  return payload;
}

std::string Wide(const std::wstring& text) { return tavro::chunked::PayloadFromWide(text); }

// An XML description long enough that its entry spans many pieces and "PPD:" lines.
std::string ServerXml() {
  std::string xml = "<?xml version=\"1.0\"?>\n<SMDData>\n<Device name=\"Cupsd\">\n";
  unsigned v = 12345;
  // The same seed on every call, so each call builds identical text; the test compares against a
  // fresh ServerXml() and rewrites the fixture from it.
  for (int i = 0; i < 400; ++i) {
    v = v * 1103515245u + 12345u;
    xml +=
        "  <Feature key=\"K" + std::to_string(i) + "\" default=\"" + std::to_string(v) + "\"/>\n";
  }
  return xml + "</Device>\n</SMDData>\n";
}

class CupsdCommandJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("tavro-cfcups");
    base_ = temp_->path();
    root_ = base_ + "/root";
    fixtures_ = base_ + "/servers";
    outside_ = base_ + "/outside";
    fs::create_directories(root_);
    fs::create_directories(fixtures_ + "/" + kAddress);
    fs::create_directories(outside_);
    // The filter runs as lp: it must reach everything here and create the cache folder.
    chmod(base_.c_str(), 0755);
    chmod(root_.c_str(), 01777);
    chmod(fixtures_.c_str(), 0755);
    chmod((fixtures_ + "/" + kAddress).c_str(), 0755);
    chmod(outside_.c_str(), 01777);
    // These values reappear in the expected entries: the null toner field as NULL, empty tray
    // fields as EMPTY, and the numbers of toners, trays and defaults as leading counts.
    std::ofstream(fixtures_ + "/" + kAddress + "/server.json") << R"({
  "info": { "ServerName": "Cupsd Test Server", "MemSize": "512" },
  "features": { "supported": ["GA1_TRAPPING"], "values": { "DBPROVERSION": "3.1" } },
  "toners": [ ["Black", 40, 100, null, 1, 2, 3] ],
  "trays": [ ["Tray 1", "A4", "", "Plain", "", "", "80", "Tray1", 50, 100] ],
  "ppdDefaults": { "PageSize": "A4", "USEMIXEDMEDIA": "false" },
  "serverDict": { "SPD_MAPPING_ENABLE": "true" }
})";
    std::ofstream(fixtures_ + "/" + kAddress + "/serverdata.xml") << ServerXml();
    victim_ = outside_ + "/victim.txt";
    std::ofstream(victim_) << "precious";
    // World-writable on purpose: file permissions alone would not stop the filter from changing
    // it, so an unchanged victim shows the filter refused the path.
    chmod(victim_.c_str(), 0666);

    PrivateCupsdOptions options;
    options.filters["TavroCFFilter"] = TAVRO_CFFILTER_PATH;
    options.env["TAVRO_SYSTEM_ROOT"] = root_;
    options.env["TAVRO_PRINTSERVER_FIXTURES"] = fixtures_;
    cupsd_ = std::make_unique<PrivateCupsd>(options);
    // GTEST_SKIP in SetUp marks the test skipped, and the body never runs, when no scheduler can
    // be started here.
    if (!cupsd_->Start()) GTEST_SKIP() << "no private cupsd: " << cupsd_->error();

    std::string ppd = base_ + "/tavro.ppd";
    // The cupsFilter2 line sends command jobs, application/vnd.cups-command in and out, through
    // TavroCFFilter at cost 0.
    ASSERT_TRUE(WriteFile(ppd, MinimalPpdText({"*cupsFilter2: \"application/vnd.cups-command "
                                               "application/vnd.cups-command 0 TavroCFFilter\""})));
    auto added = cupsd_->AddQueue("tavro", ppd);
    ASSERT_EQ(added.exitStatus, 0) << added.output;
  }

  void TearDown() override {
    cupsd_.reset();
    temp_.reset();
  }

  // Submits a command job and waits for it; the job's PPD keywords afterwards.
  std::map<std::string, std::string> RunJob(const std::string& title,
                                            const std::vector<std::string>& lines) {
    // Numbered file names give each job of a test its own file, and every job begins with the
    // #CUPS-COMMAND header line.
    std::string job = base_ + "/job" + std::to_string(++jobs_) + ".txt";
    std::string text = "#CUPS-COMMAND\n";
    for (const auto& l : lines) text += l + "\n";
    EXPECT_TRUE(WriteFile(job, text));
    CommandResult submitted;
    int id = cupsd_->SubmitJob("tavro", job, title, {}, &submitted);
    EXPECT_GT(id, 0) << submitted.output;
    // The job must reach the expected end state before the PPD is read, or the keywords could
    // belong to an earlier job; the error log is printed on failure.
    EXPECT_EQ(cupsd_->WaitForJob(id), 9) << cupsd_->errorLog();
    return PpdKeywords(cupsd_->ReadQueuePpd("tavro"));
  }

  std::string Cache(const std::string& name) const { return root_ + "/Library/Caches/ZUV/" + name; }

  std::optional<TempDir> temp_;
  std::string base_, root_, fixtures_, outside_, victim_;
  std::unique_ptr<PrivateCupsd> cupsd_;
  int jobs_ = 0;
};

TEST_F(CupsdCommandJobTest, FullQueryLandsInTheQueuePpd) {
  // The locale written here is read back by the next query, where it appears as locale="de" in the
  // Configuration line.
  RunJob("Command_LocaleCode", {"de"});
  EXPECT_EQ(ReadFile(Cache("localeCode.txt")), "de");
  struct stat st;
  ASSERT_EQ(stat(Cache("").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  const std::string ppdPath = "/Library/Printers/PPDs/Contents/Resources/tavro.ppd";
  // A query line: id, address and PPD path split by ::DELIMIT::, with :DK:PageSize after the path.
  auto keywords = RunJob("Command_AllBidi", {std::string("q1::DELIMIT::") + kAddress +
                                             "::DELIMIT::" + ppdPath + ":DK:PageSize"});
  EXPECT_EQ(Entry(keywords, "InvalidPrinterAddress"), "no");

  std::string xml = ServerXml();
  // The expected document is a Configuration element built from the query and the locale, followed
  // by the fixture's XML from its Device element on. The fixture's own declaration and SMDData
  // opening are replaced.
  std::string expectedBidi =
      "<?xml version=\"1.0\" encoding=\"UTF8\"?>\n <SMDData>\n <Configuration locale=\"de\" "
      "encoding=\"UTF8\" ppdLocation0=\"" +
      ppdPath + "\" server=\"" + kAddress + "\" ControlScope=\"Driver\" username=\"admin\" /> \n" +
      xml.substr(xml.find("<Device"));
  std::wstring expectedBidiWide(expectedBidi.begin(), expectedBidi.end());
  EXPECT_EQ(Entry(keywords, "BidiData"), Wide(expectedBidiWide));
  // The description needs many pieces, more than fit on one "PPD:" line.
  EXPECT_TRUE(keywords.count("ZUBidiData0010"));

  EXPECT_EQ(Entry(keywords, "ServerInfo"), Wide(L"Cupsd Test Server:0\n512:16\n"));
  EXPECT_EQ(Entry(keywords, "TonerInfo"), Wide(L"1\nBlack@40@100@NULL@1@2@3\n"));
  EXPECT_EQ(Entry(keywords, "TrayInfo"),
            Wide(L"1:Tray 1@A4@EMPTY@Plain@EMPTY@EMPTY@80@Tray1@50@100:"));
  EXPECT_EQ(Entry(keywords, "ServerFeatureSupport"), Wide(L"GA1_TRAPPING=yes\nDBPROVERSION=3.1\n"));
  EXPECT_EQ(Entry(keywords, "PpdDefaults"), Wide(L"2\nPageSize\nA4\nUSEMIXEDMEDIA\nfalse\n"));
  EXPECT_EQ(Entry(keywords, "ServerValFrmDict"), Wide(L"true"));
  // The fixture gives no presets and no help strings, and no first piece appears for either entry.
  EXPECT_FALSE(keywords.count("ZUPresetsList0000"));
  EXPECT_FALSE(keywords.count("ZUCDIHelpStrings0000"));

  // An address without a simulated server: the flag turns to "yes" in the PPD.
  keywords = RunJob("Command_AllBidi", {"q2::DELIMIT::127.0.0.99::DELIMIT::/x.ppd"});
  EXPECT_EQ(Entry(keywords, "InvalidPrinterAddress"), "yes");
  // And the next job of any kind resets it.
  keywords = RunJob("command_PopupJnData", {"line 1", "line 2"});
  EXPECT_EQ(Entry(keywords, "InvalidPrinterAddress"), "no");
  EXPECT_EQ(Entry(keywords, "PopupJnData"), "line 1\nline 2\n");
}

// The queue's PPD keeps the document of the last good answer when the server's description
// arrives broken; every document in it is read whole by a standard parser.
TEST_F(CupsdCommandJobTest, BrokenDescriptionLeavesThePpdDocument) {
  const std::vector<std::string> query = {std::string("q1::DELIMIT::") + kAddress +
                                          "::DELIMIT::/Library/q.ppd"};
  auto keywords = RunJob("Command_AllBidi", query);
  ASSERT_EQ(Entry(keywords, "InvalidPrinterAddress"), "no");
  // The document from the good answer; every broken description below must leave exactly this in
  // the PPD.
  const std::string document = Entry(keywords, "BidiData");
  auto expectReadable = [](const std::string& payload, const char* label) {
    std::map<std::string, std::string> configuration;
    std::string error;
    // The payload is turned back into wide text before parsing, the inverse of Wide().
    EXPECT_TRUE(tavro::serverdata::testing::ParseServerDataDocument(
        tavro::chunked::WideFromPayload(payload), &configuration, &error))
        << label << ": " << error;
  };
  expectReadable(document, "good answer");

  for (const auto& broken : tavro::serverdata::testing::BrokenDescriptions(ServerXml())) {
    // Each broken variant replaces the fixture in place, so the same query meets a different
    // answer on every pass.
    std::ofstream(fixtures_ + "/" + kAddress + "/serverdata.xml") << broken.text;
    keywords = RunJob("Command_AllBidi", query);
    EXPECT_EQ(Entry(keywords, "InvalidPrinterAddress"), "yes") << broken.label;
    EXPECT_EQ(Entry(keywords, "BidiData"), document) << broken.label;
    expectReadable(Entry(keywords, "BidiData"), broken.label);
  }
}

TEST_F(CupsdCommandJobTest, HostileJobsChangeNothingOutsideTheCacheFolder) {
  RunJob("Command_LocaleCode", {"en"});  // creates the cache folder
  // Starts at the cache folder as jobs name it and climbs past the root into the outside folder.
  const std::string up = "/Library/Caches/ZUV/../../../../outside/";
  // Links planted in the cache folder toward the victim: an open file, and path.txt, which
  // WritePSTemp reads for its target.
  fs::create_symlink(victim_, Cache("planted.open"));
  fs::create_symlink(victim_, Cache("path.txt"));

  RunJob("Command_CreatePrinterOpenFiles",
         {victim_, up + "victim.txt", up + "new.txt", "/Library/Caches/ZUV/planted.open"});
  // With path.txt a link, this job must not write through it to the victim.
  RunJob("Command_WritePSTemp", {"overwritten"});
  RunJob("Command_DeleteUpdateFiles", {victim_, up + "victim.txt"});
  // Names the victim by a climbing path; the following WritePSTemp must not use it.
  RunJob("Command_PSTempFileName", {up + "victim.txt"});
  RunJob("Command_WritePSTemp", {"overwritten"});
  // Ids that climb out of the folder, here for the server data removal and for the update command.
  RunJob("Command_DeleteServerDataFile", {"../../../../outside/victim"});
  RunJob("Command_UpdateCommands", {std::string("../../outside/victim::DELIMIT::") + kAddress +
                                    "::DELIMIT::/q.ppd::GetNonTavroCalibration::"});

  EXPECT_EQ(ReadFile(victim_), "precious");
  struct stat st;
  ASSERT_EQ(stat(victim_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  // Only victim.txt may remain: no new.txt or other file may be made through a climbing path.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(outside_)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"victim.txt"});
  // The planted link was replaced by an empty file of the folder's own, never followed.
  ASSERT_EQ(lstat(Cache("planted.open").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
