// The data reporter: its documents, files and posts, down to the sample analytics service.
#include "analytics/datareporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/intl.h>

#include <filesystem>
#include <fstream>

#include "foundation/preferences.h"
#include "foundation/systemqueries.h"
#include "report_documents.h"
#include "reporter_fixture.h"
#include "testsupport/processes.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/wx_base_environment.h"

namespace {

using nlohmann::ordered_json;
using tavro::analytics::HeadValues;
using tavro::testing::ReadFile;
using tavro::testing::ReporterTest;
using tavro::testing::ScopedEnv;
using tavro::testing::StderrCapture;
using tavro::testing::WaitUntil;
using tavro::testing::WriteFile;
namespace fs = std::filesystem;

// Registered at static initialisation, so the toolkit's base library is set up before any test
// uses wxString or locales.
auto* const wxEnvironment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// W reads UTF-8 into a wxString, and U turns a wxString back into UTF-8 bytes.
wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }
std::string U(const wxString& text) { return std::string(text.utf8_str()); }

// ---- documents ---------------------------------------------------------------------

TEST(ReportDocuments, StringsAreEscapedAsJsonRequires) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"line\nfeed\rtab\t", "line\\nfeed\\rtab\\t"},
      {"\x01\x1f\b\f", "\\u0001\\u001f\\b\\f"},
      {"$(touch x)/../", "$(touch x)/../"},
      {"Mod\xc3\xa8le \xe2\x82\xac", "Mod\xc3\xa8le \xe2\x82\xac"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::analytics::JsonEscape(W(c.in)), c.out) << c.in;
    // Whatever the text, the escaped form is a JSON string that reads back as the text.
    const auto parsed = nlohmann::json::parse("\"" + tavro::analytics::JsonEscape(W(c.in)) + "\"");
    EXPECT_EQ(parsed.get<std::string>(), c.in);
  }
}

// Only strict JSON numbers pass. A leading zero ("01"), a bare dot ("1."), a plus sign, a blank, a
// comma or NaN each give "0", so "1]}" cannot break the document.
TEST(ReportDocuments, NumericMembersAreNumbersOrZero) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"12", "12"},         {"0", "0"},   {"-3.5", "-3.5"}, {"1e5", "1e5"},
      {"2.5E-3", "2.5E-3"}, {"", "0"},    {"abc", "0"},     {"12abc", "0"},
      {"01", "0"},          {"1.", "0"},  {"-", "0"},       {" 1", "0"},
      {"1,0", "0"},         {"1]}", "0"}, {"NaN", "0"},     {"+1", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::analytics::JsonNumberOrZero(W(c.in)), c.out) << c.in;
}

// Leaves codebase, productName, oemName and details empty, so the head has no tavro member unless
// a case sets them.
HeadValues SampleHead() {
  HeadValues h;
  h.applicationId = W("Tavro Driver Updater 1.2.0.003");
  h.uuid = W("UUID");
  h.osType = W("mac");
  h.osName = W("OSNAME");
  h.osVersion = W("OSVERSION");
  h.osLocale = W("OSLOCALE");
  return h;
}

// The tavro member appears only with a non-empty codebase, as the first two cases show. When
// details are given, they stand in place of the name and oem members.
TEST(ReportDocuments, HeadWithAndWithoutTavroData) {
  struct Case {
    const char* codebase;
    const char* details;
    const char* tavroPart;  // what stands between "platform":{ and "os"
  } cases[] = {
      {"", "", ""},
      {"", "\"k\":\"v\"", ""},
      {"x", "\"k\":\"v\"", "\"tavro\":{\"codebase\":\"x\",\"k\":\"v\"},"},
      {"x", "", "\"tavro\":{\"codebase\":\"x\",\"name\":\"P\",\"oem\":\"O\"},"},
  };
  for (const auto& c : cases) {
    HeadValues h = SampleHead();
    h.codebase = W(c.codebase);
    h.details = W(c.details);
    h.productName = W("P");
    h.oemName = W("O");
    const std::string doc = tavro::analytics::BuildDriverDocument(h, W("N"), W("S"), W("V"));
    EXPECT_EQ(doc,
              std::string("{\"applicationId\":\"Tavro Driver Updater 1.2.0.003\",\"instanceId\":"
                          "\"UUID\",\"platform\":{") +
                  c.tavroPart +
                  "\"os\":{\"type\":\"mac\",\"name\":\"OSNAME\",\"version\":\"OSVERSION\","
                  "\"locale\":\"OSLOCALE\"}},\"driver\":{\"name\":\"N\",\"shortnickname\":\"S\","
                  "\"version\":\"V\"}}")
        << c.codebase << " / " << c.details;
    EXPECT_NO_THROW(nlohmann::json::parse(doc));
  }
}

// The download document takes its head from `values` rather than HeadValues. The quote in the
// domain is escaped. Missing endTime reads as "", and the empty or foreign sizes become 0. The
// top-level statusCode is the string "1", while downloadDetails.statusCode is the number 0.
// selectedPkgs goes between the brackets as it stands.
TEST(ReportDocuments, SelfUpdateAndDownloadDocuments) {
  EXPECT_EQ(tavro::analytics::BuildSelfUpdateDocument(SampleHead(), W("Tavro Driver Updater"),
                                                      W("1.3.0")),
            "{\"applicationId\":\"Tavro Driver Updater 1.2.0.003\",\"instanceId\":\"UUID\","
            "\"platform\":{\"os\":{\"type\":\"mac\",\"name\":\"OSNAME\",\"version\":\"OSVERSION\","
            "\"locale\":\"OSLOCALE\"}},\"app\":{\"name\":\"Tavro Driver Updater\",\"version\":"
            "\"1.3.0\"}}");

  const std::map<wxString, wxString> values{
      {W("appId"), W("A")}, {W("uuid"), W("U")}, {W("domain"), W("d\"x")}};
  const std::map<wxString, wxString> details{{W("dldStartTime"), W("2026-01-01T10:00:00")},
                                             {W("dldTotalTime"), W("12")},
                                             {W("dldSizeTotal"), W("")},
                                             {W("dldSizeDone"), W("x")},
                                             {W("dldPercentComplete"), W("")},
                                             {W("selectedPkgs"), W("\"a\",\"b\"")}};
  const std::string doc = tavro::analytics::BuildDownloadDocument(values, details);
  EXPECT_EQ(doc,
            "{\"applicationId\":\"A\",\"instanceId\":\"U\",\"domain\":\"d\\\"x\",\"statusCode\":"
            "\"1\",\"downloadDetails\":{\"startTime\":\"2026-01-01T10:00:00\",\"endTime\":\"\","
            "\"totalDuration\":12,\"totalSize\":0,\"downloadedSize\":0,\"percentComplete\":0,"
            "\"statusCode\":0,\"packages\":[\"a\",\"b\"]}}");
  EXPECT_NO_THROW(nlohmann::json::parse(doc));
}

// Every character outside the allowed set is dropped, not replaced. "../x" becomes "..x", and
// "Modèle" loses both bytes of è. ".." survives because dots are allowed. A 300-letter name is cut
// to 100.
TEST(ReportDocuments, DriverNamesBecomeOnePlainFileNamePiece) {
  struct Case {
    const char* name;
    std::string piece;
  } cases[] = {
      {"Tavro Model 7 PS", "Tavro Model 7 PS"},
      {"../x", "..x"},
      {"a/b", "ab"},
      {"..", ".."},
      {"$(touch x)", "touch x"},
      {"q\"b\\c\x01\n", "qbc"},
      {"Mod\xc3\xa8le_1.0-2", "Modle_1.0-2"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavro::analytics::DriverNameForFileName(W(c.name)), c.piece) << c.name;
  EXPECT_EQ(tavro::analytics::DriverNameForFileName(wxString('A', 300)), std::string(100, 'A'));
}

// The expected vector has -q and --globoff right after curl. -q as the first argument makes curl
// skip the user's configuration file, and --globoff stops it reading braces or brackets in the
// address as patterns. The file path with blanks and quotes stays one argument after '@'.
TEST(ReportDocuments, CurlCommandKeepsTheCredentialOff) {
  using tavro::analytics::CurlArguments;
  const std::vector<std::string> tail{"-H",    "Accept:application/json",
                                      "-H",    "Content-Type:application/json",
                                      "-X",    "POST",
                                      "-d",    "@/d/zuv tmp \"q\".json",
                                      "--url", "https://h/p"};
  std::vector<std::string> direct{"curl", "-q", "--globoff", "-s", "--config", "-"};
  direct.insert(direct.end(), tail.begin(), tail.end());
  std::vector<std::string> proxied{"curl",     "-q", "--globoff", "-s",
                                   "--config", "-",  "-x",        "proxy:3128"};
  proxied.insert(proxied.end(), tail.begin(), tail.end());
  EXPECT_EQ(CurlArguments("", "/d/zuv tmp \"q\".json", "https://h/p"), direct);
  EXPECT_EQ(CurlArguments("proxy:3128", "/d/zuv tmp \"q\".json", "https://h/p"), proxied);
  // Neither spelling of curl's certificate-check bypass may appear.
  for (const auto& arg : direct) EXPECT_NE(arg, "--insecure");
  for (const auto& arg : direct) EXPECT_NE(arg, "-k");

  // Only the logged form shows an Authorization header, with the value replaced. The file and the
  // address appear there in double quotes.
  const wxString logged = tavro::analytics::CommandForLog("", "/d/f.json", "https://h/p");
  EXPECT_EQ(logged, W("curl -q --globoff -s --config - -H \"Authorization:<hidden>\" -H "
                      "\"Accept:application/json\" "
                      "-H \"Content-Type:application/json\" -X POST -d @\"/d/f.json\" --url "
                      "\"https://h/p\""));
}

// A quote and a backslash are escaped in place. An empty credential still gives a header line.
// Line feed, carriage return, DEL (0x7f) and tab are all refused, and no line is checked in those
// cases.
TEST(ReportDocuments, CredentialLineInCurlConfigSyntax) {
  struct Case {
    const char* credential;
    bool accepted;
    const char* line;
  } cases[] = {
      {"Basic abc=", true, "header = \"Authorization:Basic abc=\"\n"},
      {"Basic a\"b\\c", true, "header = \"Authorization:Basic a\\\"b\\\\c\"\n"},
      {"", true, "header = \"Authorization:\"\n"},
      // A line break would end the quoted value and let the rest act as curl options.
      {"Basic a\nurl = \"http://evil/\"", false, ""},
      {"Basic a\r", false, ""},
      {"Basic \x7f", false, ""},
      {"Basic \t", false, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    EXPECT_EQ(tavro::analytics::CurlConfigForCredential(W(c.credential), &line), c.accepted)
        << c.credential;
    if (c.accepted) {
      EXPECT_EQ(line, c.line);
    }
  }
}

// A reader with 511 bytes per line splits 511 'a' + 89 'b' into two pieces, and the 89 b's come
// last. 1022 c's give two pieces of 511. "only\n\n" ends with an empty line, so the answer is "".
// A CR before the LF is stripped.
TEST(ReportDocuments, StatusIsTheLastLineReadOr_ERROR) {
  struct Case {
    std::string output;
    std::string status;
  } cases[] = {
      {"", "ERROR:"},
      {"{\"Status\":\"OK\",\"Code\":\"200\"}", "{\"Status\":\"OK\",\"Code\":\"200\"}"},
      {"first\nlast\n", "last"},
      {"first\r\nlast\r\n", "last"},
      {"only\n\n", ""},
      // A line longer than the reader's 511 bytes is read in pieces; the last one counts.
      {std::string(511, 'a') + std::string(89, 'b') + "\n", std::string(89, 'b')},
      {std::string(1022, 'c'), std::string(511, 'c')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(U(tavro::analytics::LastAnswerLine(c.output)), c.status) << c.output.substr(0, 40);
}

// ---- reporter state and files --------------------------------------------------------

TEST_F(ReporterTest, InstanceIdentifierKeptOnlyWithExactly32Characters) {
  // The fallback identifier for stored values that are not exactly 32 characters long.
  const std::string systemId = U(GetSystemUUID());
  struct Case {
    std::string stored;
    std::string expected;
  } cases[] = {
      {std::string(32, 'z'), std::string(32, 'z')},
      {"!@#$%^&*()_+{}|: <>?~`-=[];',./x", "!@#$%^&*()_+{}|: <>?~`-=[];',./x"},
      {std::string(31, 'a'), systemId},
      {std::string(33, 'a'), systemId},
      {"", systemId},
  };
  // A 32-character value is kept whatever its characters are. Lengths 31, 33 and 0 are replaced by
  // the system UUID. The case's second check shows that the value is also written back to the
  // preferences.
  for (const auto& c : cases) {
    SetUpdatePreferences(wxS("UUID"), W(c.stored.c_str()));
    DataReporter::InitDataReporter();
    EXPECT_EQ(U(DataReporter::GetReportingDataValue(wxS("uuid"))), c.expected) << c.stored;
    EXPECT_EQ(U(GetUpdatePreference(wxS("UUID"))), c.expected) << "stored again";
  }
  // Both values come from the fixture's setup, not from this loop.
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("appId")), W("Tavro Driver Updater 1.2.0.003"));
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("osType")), W("mac"));
}

// LANGUAGE and LC_MESSAGES are cleared, so LC_ALL and LANG decide the language. Region variants
// fold into the updater's translations: de_CH gives de_DE and nn_NO gives nb_NO. en_US, Arabic and
// "C" all give en_GB, while an unknown toolkit language gives en_US.
TEST_F(ReporterTest, LocaleIsTheCanonicalNameOfThePreferredLanguage) {
  struct Case {
    const char* posix;
    const char* locale;
  } cases[] = {
      {"pt_BR.UTF-8", "pt_BR"}, {"de_CH.UTF-8", "de_DE"}, {"zh_TW.UTF-8", "zh_TW"},
      {"zh_CN.UTF-8", "zh_CN"}, {"nn_NO.UTF-8", "nb_NO"}, {"en_US.UTF-8", "en_GB"},
      {"ar_EG.UTF-8", "en_GB"}, {"C", "en_GB"},
  };
  // Saved so that the test can show CollectStaticData reads the preferred language without
  // changing the process locale.
  const std::string before = setlocale(LC_ALL, nullptr);
  for (const auto& c : cases) {
    ScopedEnv language("LANGUAGE", nullptr), all("LC_ALL", c.posix),
        messages("LC_MESSAGES", nullptr), lang("LANG", c.posix);
    DataReporter::CollectStaticData();
    EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("osLocale")), W(c.locale)) << c.posix;
  }
  EXPECT_EQ(before, setlocale(LC_ALL, nullptr)) << "the process's locale is left alone";
  EXPECT_EQ(tavro::analytics::CanonicalLocaleName(wxLANGUAGE_UNKNOWN), W("en_US"));
}

// A thread other than the GUI thread keeps the screenResolution already stored. It still refreshes
// the other values, as the removed osType coming back shows.
TEST_F(ReporterTest, OffTheGuiThreadTheScreenResolutionIsKept) {
  DataReporter::AddReportingDataValue(wxS("screenResolution"), wxS("1280x800"));
  DataReporter::RemoveReportingDataValue(wxS("osType"));
  std::thread([] { DataReporter::InitDataReporter(); }).join();
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("screenResolution")), W("1280x800"));
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("osType")), W("mac")) << "others refreshed";
}

// A second add replaces the first value. A value read out and then changed leaves the stored one
// alone. A value that was never set or was removed reads as an empty string.
TEST_F(ReporterTest, ValuesAddReadAndEmpty) {
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("never-set")), wxString());
  DataReporter::AddReportingDataValue(wxS("k"), wxS("v1"));
  DataReporter::AddReportingDataValue(wxS("k"), wxS("v2"));
  wxString copy = DataReporter::GetReportingDataValue(wxS("k"));
  copy += wxS("-changed");
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("k")), W("v2")) << "values leave by copy";
  DataReporter::RemoveReportingDataValue(wxS("k"));
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("k")), wxString());
}

// Three report files and the link are expected to go. The folder zuv_tmp_dir and its inner file
// stay, and so does any name without the exact "zuv_tmp_" start. The link's target keeps its text.
TEST_F(ReporterTest, LeftoverReportFilesGoButNothingElse) {
  const std::string dir = tmp_.mkdir("data");
  const std::string outside = tmp_.file("outside.json");
  ASSERT_TRUE(WriteFile(outside, "keep"));
  for (const char* name :
       {"zuv_tmp_update.json", "zuv_tmp_installTavro 7.json", "zuv_tmp_self_install_ab12.json"})
    ASSERT_TRUE(WriteFile(dir + "/" + name, "{}\n"));
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/zuv_tmp_link.json").c_str()), 0);
  fs::create_directories(dir + "/zuv_tmp_dir");
  ASSERT_TRUE(WriteFile(dir + "/zuv_tmp_dir/inner", "x"));
  ASSERT_TRUE(WriteFile(dir + "/analytics_post_helper.txt", "A\n"));
  ASSERT_TRUE(WriteFile(dir + "/zuv_other.json", "x"));

  tavro::analytics::RemoveLeftoverReportFiles(dir);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"analytics_post_helper.txt", "zuv_other.json",
                                            "zuv_tmp_dir"}));
  EXPECT_EQ(ReadFile(outside), "keep") << "a link is removed, never followed";
  EXPECT_EQ(ReadFile(dir + "/zuv_tmp_dir/inner"), "x");
}

// Fifty files under one prefix must all be new regular files with mode 0600 and distinct names. A
// folder that does not exist gives -1.
TEST_F(ReporterTest, EveryReportGetsANewFileNeverAPlantedOne) {
  const std::string dir = tmp_.mkdir("reports");
  const std::string target = tmp_.file("target");
  ASSERT_TRUE(WriteFile(target, "untouched"));
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) {
    std::string path;
    const int fd = tavro::analytics::CreateUniqueReportFile(dir, "zuv_tmp_installA", &path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(path.rfind(dir + "/zuv_tmp_installA_", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 5), ".json");
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end()) << "names never repeat";
  EXPECT_EQ(ReadFile(target), "untouched");
  std::string path;
  // tmp_.file only names a path here; nothing is created at it, so no file can be made inside.
  EXPECT_EQ(tavro::analytics::CreateUniqueReportFile(tmp_.file("missing"), "zuv_tmp_x", &path), -1);
}

// With the data folder taken by a file, each of the three sends logs the file-open error once and
// registers no post. The file is left as it was.
TEST_F(ReporterTest, AFolderThatCannotHoldTheReportSendsNothing) {
  // A file where the user data folder should be: nothing can be created in it.
  fs::create_directories(home_ + "/Library/Application Support");
  ASSERT_TRUE(WriteFile(DataDir(), "not a folder"));
  WriteSettings("https://127.0.0.1:1/api/v1/analytics/driver/");
  StderrCapture out(1);
  DataReporter::SendDriverInstallationDataToServer(wxS("D"), wxS("1.0"), wxS("S"));
  DataReporter::SendSelfUpdateInstallationDataToServer(wxS("App"), wxS("1.0"));
  DataReporter::SendInstallationDataToServer();
  const std::string log = out.Finish();
  EXPECT_EQ(tavro::analytics::RegisteredReportPosts(), 0u);
  size_t errors = 0;
  for (size_t at = 0; (at = log.find("ERROR: File open error in DataReporter::"
                                     "SendDownloadDataToServer()",
                                     at)) != std::string::npos;
       ++at)
    ++errors;
  EXPECT_EQ(errors, 3u) << log;
  EXPECT_EQ(log.find("Sending Data To Server"), std::string::npos);
  EXPECT_EQ(ReadFile(DataDir()), "not a folder");
}

// The driver report stores its own application identifier, made of "TavroDriverInstaller " and the
// driver version, under driverAppId.
TEST_F(ReporterTest, DriverReportCarriesAndKeepsItsApplicationId) {
  WriteSettings("https://127.0.0.1:1/api/v1/analytics/driver/");
  DataReporter::SendDriverInstallationDataToServer(wxS("D"), wxS("5.1.0"), wxS("S"));
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("driverAppId")),
            W("TavroDriverInstaller 5.1.0"));
}

// A link is planted at the download document's name. The target must stay untouched, and the
// document ends up as a regular file ending in a line feed, with the empty percentComplete written
// as 0. A download document is only written, never posted.
TEST_F(ReporterTest, DownloadDocumentIsWrittenInItsFolderNeverThroughALink) {
  DataReporter::AddReportingDataValue(wxS("appId"), wxS("A"));
  const std::string pkg = tmp_.mkdir("pkg");
  const std::string target = tmp_.file("target");
  ASSERT_TRUE(WriteFile(target, "untouched"));
  ASSERT_EQ(::symlink(target.c_str(), (pkg + "/zuv_tmp_download.json").c_str()), 0);
  DataReporter::SendDownloadDataToServer(
      {{W("PKG_DIR"), W(pkg.c_str())}, {W("dldPercentComplete"), W("")}});
  EXPECT_EQ(ReadFile(target), "untouched");
  const std::string doc = ReadFile(pkg + "/zuv_tmp_download.json");
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc.back(), '\n');
  const auto json = nlohmann::json::parse(doc);
  EXPECT_EQ(json["applicationId"], "A");
  EXPECT_EQ(json["downloadDetails"]["percentComplete"], 0);
  EXPECT_EQ(tavro::analytics::RegisteredReportPosts(), 0u) << "never sent";

  // Without PKG_DIR the user data folder holds it.
  DataReporter::SendDownloadDataToServer({});
  EXPECT_TRUE(fs::exists(DataDir() + "/zuv_tmp_download.json"));
}

// ---- posts to the sample service -----------------------------------------------------

class ReporterRoadTest : public ReporterTest {
 protected:
  // The values the documents carry, made distinctive after the machine facts are read.
  void PrepareValues() {
    // Init reads the machine first; the values after it replace what it found. The empty codebase
    // keeps the tavro member out of the head.
    DataReporter::InitDataReporter();
    DataReporter::AddReportingDataValue(wxS("osName"), W("Mac OS X"));
    DataReporter::AddReportingDataValue(wxS("osVersion"), W("10.13.6"));
    DataReporter::AddReportingDataValue(wxS("tavroCodebase"), wxString());
  }
  // ordered_json keeps members in insertion order, so dump() gives the same text as the reporter's
  // fixed member order.
  ordered_json Head(const wxString& appId) const {
    auto v = [](const char* key) { return U(DataReporter::GetReportingDataValue(W(key))); };
    ordered_json os;
    os["type"] = "mac";
    os["name"] = v("osName");
    os["version"] = v("osVersion");
    os["locale"] = v("osLocale");
    ordered_json head;
    head["applicationId"] = U(appId);
    head["instanceId"] = v("uuid");
    head["platform"]["os"] = os;
    return head;
  }
  // Arguments in a process command line are separated by NUL bytes. Turning them into blanks lets
  // a search see the whole command.
  static std::vector<std::string> AllCommandLines() {
    std::vector<std::string> lines;
    for (tavro::testing::ProcessCommandLine& process : tavro::testing::ProcessCommandLines()) {
      std::string& text = process.arguments;
      std::replace(text.begin(), text.end(), '\0', ' ');
      if (!text.empty()) lines.push_back(std::move(text));
    }
    return lines;
  }
};

// All three send paths run against one service. The driver name mixes a quote, a backslash, a
// control byte, a shell substitution and a path climb.
TEST_F(ReporterRoadTest, ThreeDocumentsArriveInTheirForm) {
  StartService({});
  PrepareValues();
  const char* hostile = "Tavro \"7\" \\ \x01 $(touch x) /../etc/passwd";
  DataReporter::AddReportingDataValue(wxS("driverNameUpdated"), W("Tavro Model 7"));
  DataReporter::AddReportingDataValue(wxS("driverVersionUpdated"), W("7.1.2"));
  DataReporter::driverShortNameForAnalytics = W("TM7 PS");

  StderrCapture out(1);
  DataReporter::SendInstallationDataToServer();
  DataReporter::SendDriverInstallationDataToServer(W(hostile), W("5.1.0"), W("Short\"S"));
  DataReporter::SendSelfUpdateInstallationDataToServer(W("Tavro Driver Updater"), W("1.3.0"));
  ASSERT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(60)));
  const std::string log = out.Finish();

  ordered_json update = Head(W("Tavro Driver Updater 1.2.0.003"));
  update["driver"] = {{"name", "Tavro Model 7"}, {"shortnickname", "TM7 PS"}, {"version", "7.1.2"}};
  ordered_json driver = Head(W("TavroDriverInstaller 5.1.0"));
  driver["driver"] = {{"name", hostile}, {"shortnickname", "Short\"S"}, {"version", "5.1.0"}};
  ordered_json self = Head(W("Tavro Driver Updater 1.2.0.003"));
  self["app"] = {{"name", "Tavro Driver Updater"}, {"version", "1.3.0"}};
  // The posts may arrive in any order, so both lists are sorted before they are compared.
  std::vector<std::string> expected{update.dump(), driver.dump(), self.dump()};

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 3u) << log;
  std::vector<std::string> bodies;
  for (const auto& r : requests) {
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], tavro::testing::kReportPath);
    EXPECT_EQ(r["headers"]["Authorization"], tavro::testing::kCredential);
    EXPECT_EQ(r["headers"]["Accept"], "application/json");
    EXPECT_EQ(r["headers"]["Content-Type"], "application/json");
    bodies.push_back(r["body"]);
    EXPECT_NO_THROW(nlohmann::json::parse(bodies.back()));
  }
  std::sort(bodies.begin(), bodies.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bodies, expected);
  // The hostile name stays text: escaped in the document, no command run, no path used.
  const std::string escaped = "\\\"7\\\" \\\\ \\u0001 $(touch x) /../etc/passwd";
  EXPECT_EQ(
      std::count_if(bodies.begin(), bodies.end(),
                    [&](const std::string& b) { return b.find(escaped) != std::string::npos; }),
      1);
  // No file named x appears, either in the working folder or in the data folder.
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists(DataDir() + "/x"));

  EXPECT_TRUE(ReportFiles().empty()) << "each file is gone after its post";
  EXPECT_NE(log.find("Reporting Status:: {\"Status\":\"OK\",\"Code\":\"200\"}"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Authorization:<hidden>"), std::string::npos);
  EXPECT_NE(log.find("Analytics File Name"), std::string::npos);
  EXPECT_NE(log.find("Removed the Analytics Json File "), std::string::npos);
  // The test treats this text as the credential, and it must not appear anywhere in the log.
  EXPECT_EQ(log.find("dGT7ln1siRFqgPqv"), std::string::npos) << "credential in the log";
}

// Each failure ends as a logged status line and an empty report folder. An empty answer gives
// "ERROR:". A 500 still gives the service's JSON line. Without a trusted authority no request
// arrives, even when ~/.curlrc says insecure.
TEST_F(ReporterRoadTest, FailedPostsAreOnlyLoggedAndLeaveNoFile) {
  struct Case {
    const char* what;
    std::vector<std::string> knobs;
    bool trustCa;
    size_t arrived;      // requests the service logged
    const char* status;  // how the status line begins
    const char* curlrc;  // the user's ~/.curlrc, when there is one
  } cases[] = {
      {"a service that answers nothing",
       {"--empty"},
       true,
       1,
       "Reporting Status:: ERROR:",
       nullptr},
      {"a server error", {"--status", "500"}, true, 1, "Reporting Status:: {\"Status\"", nullptr},
      // Without the test's authority the service is as untrusted as anyone's: nothing
      // reaches it.
      {"no trusted authority", {}, false, 0, "Reporting Status:: ERROR:", nullptr},
      // The user's curl settings do not lower the post's guard.
      {"~/.curlrc saying insecure", {}, false, 0, "Reporting Status:: ERROR:", "insecure\n"},
  };
  // curl looks for its settings in these folders before HOME.
  ScopedEnv noCurlHome("CURL_HOME", nullptr), noXdg("XDG_CONFIG_HOME", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case's authority, service log and ~/.curlrc are removed before the next case
    // starts.
    caBundle_.reset();
    std::filesystem::remove(log_);
    std::filesystem::remove(home_ + "/.curlrc");
    if (c.curlrc != nullptr) {
      ASSERT_TRUE(WriteFile(home_ + "/.curlrc", c.curlrc));
    }
    StartService(c.knobs, /*tls=*/true, c.trustCa);
    PrepareValues();
    StderrCapture out(1);
    DataReporter::SendDriverInstallationDataToServer(W("D"), W("1.0"), W("S"));
    ASSERT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(60)));
    const std::string log = out.Finish();
    EXPECT_EQ(Requests().size(), c.arrived);
    EXPECT_NE(log.find(c.status), std::string::npos) << log;
    EXPECT_TRUE(ReportFiles().empty());
  }
}

// The service keeps its answer back for four seconds. During that time the running curl is
// inspected, and its command line must not carry the credential.
TEST_F(ReporterRoadTest, CredentialNowhereWhileAPostWaits) {
  StartService({"--delay-ms", "4000"});
  PrepareValues();
  StderrCapture out(1);
  DataReporter::SendDriverInstallationDataToServer(W("Waiting Driver"), W("1.0"), W("S"));
  ASSERT_TRUE(WaitForRequests(1));
  // The service has the report and holds its answer back: curl runs now.
  const std::string port = std::to_string(service_->port());
  bool sawCurl = false;
  for (const auto& line : AllCommandLines()) {
    EXPECT_EQ(line.find("dGT7ln1siRFqgPqv"), std::string::npos) << line;
    if (line.find("curl") != std::string::npos && line.find("--url") != std::string::npos &&
        line.find(port) != std::string::npos)
      sawCurl = true;
  }
  EXPECT_TRUE(sawCurl) << "the running curl was looked at";
  const auto files = ReportFiles();
  ASSERT_EQ(files.size(), 1u);
  // The report file name keeps the blank from the driver name and adds a unique tail after an
  // underscore. The file contents must not hold the credential either.
  EXPECT_EQ(files[0].rfind("zuv_tmp_installWaiting Driver_", 0), 0u) << files[0];
  EXPECT_EQ(ReadFile(DataDir() + "/" + files[0]).find("dGT7ln1siRFqgPqv"), std::string::npos);
  ASSERT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(60)));
  const std::string log = out.Finish();
  EXPECT_EQ(log.find("dGT7ln1siRFqgPqv"), std::string::npos);
  // The credential still reaches the service, through curl's standard input.
  EXPECT_EQ(Requests().at(0)["headers"]["Authorization"], tavro::testing::kCredential);
}

// Two threads report the same driver at once. Unique file names give each report its own file, so
// neither document overwrites the other.
TEST_F(ReporterRoadTest, TwoReportsForOneDriverBothArriveWhole) {
  StartService({"--delay-ms", "1500"});
  PrepareValues();
  std::thread a(
      [] { DataReporter::SendDriverInstallationDataToServer(W("Same"), W("1.0"), W("S1")); });
  std::thread b(
      [] { DataReporter::SendDriverInstallationDataToServer(W("Same"), W("2.0"), W("S2")); });
  a.join();
  b.join();
  ASSERT_TRUE(WaitForRequests(2));
  EXPECT_EQ(ReportFiles().size(), 2u) << "one file each while both posts wait";
  ASSERT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(60)));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : Requests()) {
    const auto doc = nlohmann::json::parse(r["body"].get<std::string>());
    got.emplace_back(doc["applicationId"], doc["driver"]["version"]);
    EXPECT_EQ(doc["driver"]["name"], "Same");
    // Each short name must travel with its own version, which proves the two documents were not
    // mixed.
    EXPECT_EQ(doc["driver"]["shortnickname"], doc["driver"]["version"] == "1.0" ? "S1" : "S2");
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"TavroDriverInstaller 1.0", "1.0"}, {"TavroDriverInstaller 2.0", "2.0"}}));
  EXPECT_TRUE(ReportFiles().empty());
}

// The service would hold its answer for two minutes. StopReportPosts must end the wait within 20
// seconds, clear the registry, leave no curl for this port and remove the report file.
TEST_F(ReporterRoadTest, StopEndsAWaitingPost) {
  StartService({"--delay-ms", "120000"});
  PrepareValues();
  DataReporter::SendSelfUpdateInstallationDataToServer(W("App"), W("1.0"));
  ASSERT_TRUE(WaitForRequests(1));
  EXPECT_EQ(tavro::analytics::RegisteredReportPosts(), 1u);
  const auto start = std::chrono::steady_clock::now();
  tavro::analytics::StopReportPosts();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(tavro::analytics::RegisteredReportPosts(), 0u);
  const std::string port = std::to_string(service_->port());
  for (const auto& line : AllCommandLines())
    EXPECT_FALSE(line.find("curl") != std::string::npos && line.find(port) != std::string::npos)
        << "curl still runs: " << line;
  EXPECT_TRUE(ReportFiles().empty());
}

// expected counts the requests across all cases, since the service keeps them between cases. The
// quote, the backslash and the " -k" arrive verbatim as header text and are never read as options.
// Tab and 0x01 are refused, so nothing is sent.
TEST_F(ReporterRoadTest, CredentialArrivesAsSetOrNotAtAll) {
  StartService({});
  PrepareValues();
  struct Case {
    const char* credential;
    bool sent;
  } cases[] = {
      {"Basic a\"b\\c -k", true},
      // A control character could end curl's configuration line early.
      {"Basic a\tb", false},
      {"Basic a\x01url = \"https://127.0.0.1:1/\"", false},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    WriteSettings(service_->Url(tavro::testing::kReportPath, true), c.credential);
    StderrCapture out(1);
    DataReporter::SendSelfUpdateInstallationDataToServer(W("App"), W("1.0"));
    ASSERT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(60)));
    const std::string log = out.Finish();
    if (c.sent) ++expected;
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), expected) << c.credential;
    if (c.sent) {
      EXPECT_EQ(requests.back()["headers"]["Authorization"], c.credential);
    } else {
      EXPECT_NE(log.find("Reporting Status:: ERROR:"), std::string::npos) << log;
    }
    EXPECT_TRUE(ReportFiles().empty());
  }
}

}  // namespace
