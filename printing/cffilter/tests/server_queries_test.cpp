// The server queries of the filter against the module double: entries and failures.
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "cache_files.h"
#include "platform/shared_folder.h"
#include "platform/shell.h"
#include "command_dispatch.h"
#include "fake_jp_module.h"
#include "filter_test_support.h"
#include "query_line.h"
#include "server_queries.h"
#include "serverdata/testing/chunked_reader.h"
#include "serverdata/testing/server_xml.h"

using tavro::serverdata::JPModuleSession;

namespace {

// A query line that the cases extend at its end with :DK: keys, update words or
// ::command::argument. Its middle field and path come back as the server and ppdLocation0
// attributes of the expected BidiData entry.
const std::string kLine = "7::DELIMIT::10.1.2.3::DELIMIT::/tmp/q.ppd";

// Gives the fake server more than its default answers, so that the full query writes the entries
// that depend on server info, features, presets and dictionary values.
void RichServer(FakeServer& s) {
  // The expected ServerInfo entry renders each pair as value:id on its own line, so this gives
  // Fiery:0 and 2048:16.
  s.serverInfo = {{0, L"Fiery"}, {16, L"2048"}};
  // The expected feature entry lists clear_coat=yes for clear_coat/n_color, so only the part
  // before the slash reaches the PPD.
  s.features = {{L"JOB_PRESET", true}, {L"clear_coat/n_color", true}, {L"GA1_TRAPPING", true}};
  // PresetsList keeps all three names, while the expected PresetsData holds blocks only for p1 and
  // p2, so the data of broken never reaches the entry.
  s.presetNames = {L"p1", L"broken", L"p2"};
  // The full query's ServerValFrmDict expects 1, the SPD_MAPPING_ENABLE value. The
  // ServerValueFromDict case asks for KP1_NO_RECORD and expects its 0.
  s.dictValues = {{L"SPD_MAPPING_ENABLE", L"1"}, {L"KP1_NO_RECORD", L"0"}};
}

// One filter run. The title picks the command, the lines become the job, and setup changes the
// fake server before the module double is built from it.
struct QueryCase {
  // Becomes the suffix of the generated test name, so each case needs a distinct name that is a
  // valid identifier.
  const char* name;
  std::string title;
  std::vector<std::string> lines;
  // May be null, which leaves the fake server with its defaults.
  std::function<void(FakeServer&)> setup;
  // It is either yes or no, and every case checks it, including cases that expect no other entry.
  std::string invalidAddress;                  // the flag's final value
  std::map<std::string, std::string> entries;  // exact entries besides the flag
  std::set<std::string> onlyNames;             // or: just these names (when entries empty)
  // Entry-point names the module double must not have seen. They show where a query stopped or
  // which step it skipped.
  std::vector<std::string> notCalled;
};

// Expected text of one preset in PresetsData: the name, then the three key lines the fake returns
// for every preset, in the same wide payload form as the entries.
std::string PresetBlock(const std::wstring& name) {
  return Wide(name + L"\nJPKeyValues=1\nCopies=2\nPresetKeyValues=0\n");
}

// clang-format off
const std::vector<QueryCase> kQueryCases = {
    {"FullQueryWritesEveryEntry", "Command_AllBidi", {kLine}, RichServer, "no",
     {{"ServerInfo", Wide(L"Fiery:0\n2048:16\n")},
      {"TonerInfo", Wide(L"1\nK@80@100@NULL@1@2@3\n")},
      {"TrayInfo", Wide(L"1:t@t@EMPTY@t@t@t@t@t@9@10:")},
      {"ServerFeatureSupport", Wide(L"GA1_TRAPPING=yes\nJOB_PRESET=yes\nclear_coat=yes\n")},
      {"PresetsList", Wide(L"3\np1\nbroken\np2\n")},
      {"PresetsData", PresetBlock(L"p1") + PresetBlock(L"p2")},
      {"CDIHelpStrings", Wide(L"2\nh1\nh2\n")},
      {"ServerValFrmDict", Wide(L"1")},
      {"BidiData",
       Wide(L"<?xml version=\"1.0\" encoding=\"UTF8\"?>\n <SMDData>\n <Configuration "
            L"locale=\"en\" encoding=\"UTF8\" ppdLocation0=\"/tmp/q.ppd\" server=\"10.1.2.3\" "
            L"ControlScope=\"Driver\" username=\"admin\" /> \n<Device name=\"d\"/></SMDData>")}},
     {}, {}},
    {"FullQueryIsPrefixAndAsksDefaultsWithKeys", "Command_AllBidiExtra",
     {kLine + ":DK:PageSize:DK:Duplex"}, RichServer, "no",
     {}, {"BidiData", "ServerInfo", "TonerInfo", "TrayInfo", "ServerFeatureSupport",
          "PresetsList", "PresetsData", "CDIHelpStrings", "PpdDefaults", "ServerValFrmDict"},
     {}},
    {"MinimalServerSkipsPresetsAndHelp", "Command_AllBidi", {kLine}, nullptr, "no",
     {}, {"BidiData", "TonerInfo", "TrayInfo"},
     {"GetPresetNames", "GetPresetDataByName", "GetLocalizedStrings"}},
    {"XmlFailureIsInvalid", "Command_AllBidi", {kLine},
     [](FakeServer& s) { s.xmlStatus = SDM_E_SERVER; }, "yes", {}, {}, {"GetTonerInfo"}},
    {"InitFailureIsInvalid", "Command_AllBidi", {kLine},
     [](FakeServer& s) { s.initStatus = SDM_E_SERVER; }, "yes", {}, {}, {"GetServerXMLData"}},
    {"EmptyAddressMakesNoQuery", "Command_AllBidi", {"7::DELIMIT::::DELIMIT::/q.ppd"}, nullptr,
     "yes", {}, {}, {"SDMInitialize"}},
    {"UnresolvedNameMakesNoQuery", "Command_GetServerData",
     {"7::DELIMIT::no-such-host::DELIMIT::/q.ppd"}, nullptr, "yes", {}, {}, {"SDMInitialize"}},
    {"LastQueryLineWins", "Command_AllBidi",
     {"7::DELIMIT::::DELIMIT::/q.ppd", kLine}, nullptr, "no", {},
     {"BidiData", "TonerInfo", "TrayInfo"}, {}},
    {"TrayUpdateWord", "Command_GetServerData", {kLine + " UpdateTrayInfo"}, RichServer, "no",
     {{"UpdatedTrayInfoFile", Wide(L"1:t@t@EMPTY@t@t@t@t@t@9@10:")}}, {}, {"GetServerXMLData"}},
    {"TrayUpdateFailure", "Command_GetServerData", {kLine + "UpdateTrayInfo"},
     [](FakeServer& s) { s.trayStatus = SDM_E_NODATA; }, "yes",
     {{"UpdatedTrayInfoFile", Wide(L"1:t@t@EMPTY@t@t@t@t@t@9@10:")}}, {}, {}},
    {"MastersWinOverToner", "Command_GetServerData",
     {kLine + "UpdateTonerInfo UpdateKPMasters"}, nullptr, "no",
     {{"UpdatedKPMastersList", Wide(L"M1\nM2")}}, {}, {"GetTonerInfo"}},
    {"MastersFailure", "Command_GetServerData", {kLine + "UpdateKPMasters"},
     [](FakeServer& s) { s.mastersStatus = SDM_E_FAIL; }, "yes", {}, {}, {}},
    {"TonerUpdate", "Command_GetServerData", {kLine + "UpdateTonerInfo"}, nullptr, "no",
     {{"UpdatedTonerInfoFile", Wide(L"1\nK@80@100@NULL@1@2@3\n")}}, {}, {}},
    {"ProfilesUpdate", "Command_GetServerData", {kLine + "UpdateDeviceLinkProfiles"}, nullptr,
     "no", {{"DeviceLinkProfilesList", Wide(L"1\np1=a\n")}}, {}, {}},
    {"RefreshWithoutKeysHasNoDictValue", "Command_GetServerDataNow", {kLine}, RichServer, "no",
     {}, {"BidiData", "ServerInfo", "TonerInfo", "TrayInfo", "ServerFeatureSupport",
          "PresetsList", "PresetsData", "CDIHelpStrings"},
     {"GetServerValueFromDict", "GetPPDDefaults"}},
    {"RefreshWithKeysWritesDefaults", "Command_GetServerData",
     {"7::DELIMIT::10.1.2.3::DELIMIT::/q.ppd:DK:Duplex"}, nullptr, "no",
     {}, {"BidiData", "TonerInfo", "TrayInfo", "PpdDefaults"}, {}},
    {"RefreshTrayFailureReportsAfterWriting", "Command_GetServerData", {kLine},
     [](FakeServer& s) { s.trayStatus = SDM_E_NODATA; }, "yes",
     {}, {"BidiData", "TonerInfo", "TrayInfo"}, {}},
    {"RefreshDefaultsFailureDecides", "Command_GetServerData",
     {"7::DELIMIT::10.1.2.3::DELIMIT::/q.ppd:DK:Duplex"},
     [](FakeServer& s) {
       // A tray failure alone already sets the flag, as the case above shows.
       s.trayStatus = SDM_E_NODATA;
       // With the defaults failing as well, PpdDefaults drops out of the entries, while BidiData,
       // TonerInfo and TrayInfo are still written.
       s.ppdDefaultsStatus = SDM_E_FAIL;
     },
     "yes", {}, {"BidiData", "TonerInfo", "TrayInfo"}, {}},
    {"UpdatePreviewCount", "Command_UpdateCommands",
     {kLine + "::UpdatePreviewCount::range=1-3"}, nullptr, "no", {{"PagesCount", Wide(L"7")}},
     {}, {"GetServerXMLData"}},
    {"UpdateVeltrane", "Command_UpdateCommands", {kLine + "::UpdateVeltraneOptions::"}, nullptr,
     "no", {{"Veltrane", Wide(L"VOPTS")}}, {}, {}},
    {"UpdateVeltraneWithoutOptionsFails", "Command_UpdateCommands",
     {kLine + "::UpdateVeltraneOptions::"}, [](FakeServer& s) { s.hasVeltrane = false; }, "yes",
     {}, {}, {}},
    {"UpdateColorProfiles", "Command_UpdateCommands", {kLine + "::UpdateColorProfiles::cp"},
     nullptr, "no", {{"Calibration", Wide(L"first\nsecond")}}, {}, {}},
    {"ServerValueFromDict", "Command_UpdateCommands",
     {kLine + "::ServerValueFromDict::KP1_NO_RECORD"}, RichServer, "no",
     {{"ServerValFrmDict", Wide(L"0")}}, {}, {}},
    {"ServerValueFromDictWithoutValue", "Command_UpdateCommands",
     {kLine + "::ServerValueFromDict::NOPE"}, nullptr, "no", {}, {}, {}},
    {"SeveralUpdateLines", "Command_UpdateCommands",
     {kLine + "::UpdatePreviewCount::1", kLine + "::UpdateVeltraneOptions::"}, nullptr, "no",
     {{"PagesCount", Wide(L"7")}, {"Veltrane", Wide(L"VOPTS")}}, {}, {}},
    {"UnresolvedUpdateLineIsSkipped", "Command_UpdateCommands",
     {"7::DELIMIT::no-such-host::DELIMIT::/q.ppd::UpdatePreviewCount::1",
      kLine + "::UpdateVeltraneOptions::"},
     nullptr, "no", {{"Veltrane", Wide(L"VOPTS")}}, {}, {"GetPreviewPagesCount"}},
};
// clang-format on

class ServerQueryTest : public FilterTest, public ::testing::WithParamInterface<QueryCase> {};

// Runs the filter once per case against a fresh fake and checks the flag, the entries, the calls
// that must not happen and that every initialization is ended.
TEST_P(ServerQueryTest, WritesTheEntriesOfTheQuery) {
  const QueryCase& c = GetParam();
  FakeServer server;
  if (c.setup) c.setup(server);
  FakeJPModule module(server);
  // Routes the filter's module calls to the double, so nothing reaches a real server.
  services_.module = module.entryPoints();
  // Reading the flag with operator[] yields an empty string when it is missing. That fails every
  // case, since each expects yes or no.
  auto entries = EntriesOf(RunFilter(c.title, WriteJob(c.lines)));
  EXPECT_EQ(entries["InvalidPrinterAddress"], c.invalidAddress);
  // Removes the flag so the comparisons below see only the query's own entries.
  entries.erase("InvalidPrinterAddress");
  // With names given, values are not compared. With neither names nor entries given, the map must
  // be empty, meaning no entry besides the flag.
  if (!c.onlyNames.empty()) {
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.first);
    EXPECT_EQ(names, c.onlyNames);
  } else {
    EXPECT_EQ(entries, c.entries);
  }
  // Streams the call name so that a failure says which call was made.
  for (const auto& call : c.notCalled) EXPECT_FALSE(module.Called(call)) << call;
  // The module never stays loaded after a job.
  int inits = 0;
  // Counts initializations in the fake's call log. LastQueryLineWins, for example, may initialize
  // more than once.
  for (const auto& call : server.calls) inits += call == "SDMInitialize";
  // Each successful initialization must be matched by one termination. A failed one expects none,
  // as in InitFailureIsInvalid.
  EXPECT_EQ(server.terminated, server.initStatus == SDM_OK ? inits : 0);
}

INSTANTIATE_TEST_SUITE_P(Queries, ServerQueryTest, ::testing::ValuesIn(kQueryCases),
                         [](const auto& info) { return info.param.name; });

// Fixture for tests that call the session functions directly, or that run the filter several times
// within one test.
class QueryFunctionsTest : public FilterTest {};

// A description that makes no well-formed document is a failed query, for the full query
// and the refresh alike: no entry at all reaches the PPD, so what an earlier answer put
// there stands; a good one's document is read whole by a standard parser.
TEST_F(QueryFunctionsTest, BrokenDescriptionWritesNoEntry) {
  // A minimal well-formed description: one device with one feature. The broken variants below are
  // derived from it.
  const std::string good =
      "<?xml version=\"1.0\"?>\n<SMDData version=\"2\">\n<Device name=\"d\" model=\"M\">\n"
      "<Feature key=\"PageSize\" default=\"A4\"/>\n</Device>\n</SMDData>\n";
  // The full query and the refresh must both treat a broken description the same way.
  for (const char* title : {"Command_AllBidi", "Command_GetServerData"}) {
    SCOPED_TRACE(title);
    FakeServer server;
    server.xml.assign(good.begin(), good.end());
    FakeJPModule module(server);
    services_.module = module.entryPoints();
    auto entries = EntriesOf(RunFilter(title, WriteJob({kLine})));
    EXPECT_EQ(entries["InvalidPrinterAddress"], "no");
    std::map<std::string, std::string> configuration;
    std::string error;
    // The written BidiData must convert back to wide text and parse as a whole document. A
    // truncated or mangled payload fails here with the parser's error.
    EXPECT_TRUE(tavro::serverdata::testing::ParseServerDataDocument(
        tavro::chunked::WideFromPayload(entries["BidiData"]), &configuration, &error))
        << error;

    // Each variant is run with a fresh fake and module, so no state carries over from the good run
    // or an earlier variant.
    for (const auto& broken : tavro::serverdata::testing::BrokenDescriptions(good)) {
      FakeServer bad;
      bad.xml.assign(broken.text.begin(), broken.text.end());
      FakeJPModule badModule(bad);
      services_.module = badModule.entryPoints();
      entries = EntriesOf(RunFilter(title, WriteJob({kLine})));
      // Only the flag may be written, as yes, so entries from an earlier answer in the PPD are
      // left untouched.
      EXPECT_EQ(entries, (std::map<std::string, std::string>{{"InvalidPrinterAddress", "yes"}}))
          << broken.label;
      // The query stops at the description and never asks for toner.
      EXPECT_FALSE(badModule.Called("GetTonerInfo")) << broken.label;
      // Even a failed query terminates the module exactly once.
      EXPECT_EQ(bad.terminated, 1) << broken.label;
    }
  }
}

TEST_F(QueryFunctionsTest, ServerInfoAsksItsItemsInOrder) {
  FakeServer server;
  // Item 2 has an answer but is not in the asked list, so it must not appear in the result.
  server.serverInfo = {{0, L"Name"}, {16, L"512"}, {2, L"never asked"}};
  FakeJPModule module(server);
  JPModuleSession session(module.entryPoints());
  ASSERT_EQ(session.InitializeJPModule("10.1.2.3", "/q.ppd"), SDM_OK);
  // Answered items appear as value:id in asking order. Items the fake does not answer, such as 1
  // or 5, leave no line.
  EXPECT_EQ(session.GetServerInfo(), L"Name:0\n512:16\n");
  std::vector<std::string> asked;
  // rfind at position 0 tests for the prefix, and substr(18) drops the 18 characters of
  // GetServerInfoItem and the space, keeping the item id.
  for (const auto& call : server.calls)
    if (call.rfind("GetServerInfoItem ", 0) == 0) asked.push_back(call.substr(18));
  // The exact ids and their order are part of the contract. A reordering or a new item fails here.
  EXPECT_EQ(asked, (std::vector<std::string>{"0", "1", "5", "6", "7", "11", "12", "13", "14", "15",
                                             "16"}));
}

TEST_F(QueryFunctionsTest, FeatureListValuedItems) {
  FakeServer server;
  server.features = {{L"MAXCOPIES", true}, {L"GA_EMBEDDED_PLUS", true}};
  // MAXCOPIES is both supported and valued, and the expected text shows the value replacing yes.
  server.featureValues = {
      {L"MAXCOPIES", L"999"}, {L"BOOKLETVERSION", L"2"}, {L"DBPROVERSION", L"5"}};
  FakeJPModule module(server);
  JPModuleSession session(module.entryPoints());
  ASSERT_EQ(session.InitializeJPModule("10.1.2.3", "/q.ppd"), SDM_OK);
  // The server lists neither JOB_PRESET nor clear_coat, and both flags must come back false.
  bool preset = false;
  bool coat = false;
  // BOOKLETVERSION has a value but is not supported; DBPROVERSION is written anyway.
  EXPECT_EQ(GetServerFeatureListData(session, preset, coat),
            L"GA_EMBEDDED_PLUS=yes\nMAXCOPIES=999\nDBPROVERSION=5\n");
  EXPECT_FALSE(preset);
  EXPECT_FALSE(coat);
}

TEST_F(QueryFunctionsTest, HelpStringsEmptyWhenTheModuleFails) {
  FakeServer server;
  FakeJPModule module(server);
  JPModuleSession session(module.entryPoints());
  ASSERT_EQ(session.InitializeJPModule("10.1.2.3", "/q.ppd"), SDM_OK);
  // The fake's default answer is two strings, written as a count line followed by one string per
  // line.
  EXPECT_EQ(session.GetCDILoclHelpStrings(), L"2\nh1\nh2\n");
  // The fake logs the call together with its argument, and the query passes 12.
  EXPECT_TRUE(module.Called("GetLocalizedStrings 12"));
  // Replacing the entry point in the session's function list makes only the next call fail,
  // without rebuilding the fake.
  session.mFuncList.GetLocalizedStrings = [](SDMHandle, void*, const wchar_t**, const wchar_t**,
                                             wchar_t***,
                                             int64_t*) -> SDMStatus { return SDM_E_FAIL; };
  // A failing module yields an empty string, not a count line without strings.
  EXPECT_EQ(session.GetCDILoclHelpStrings(), L"");
}

TEST_F(QueryFunctionsTest, ServerLanguageComesFromTheLocaleFile) {
  struct Case {
    const char* name;
    bool file;
    std::string content;
    std::string language;
  };
  // Only a short plain code passes through. A missing, empty, too long or quote-bearing file falls
  // back to en.
  const std::vector<Case> cases = {
      {"NoFile", false, "", "en"},
      {"German", true, "de", "de"},
      {"Empty", true, "", "en"},
      {"LongerThanACode", true, std::string(100, 'x'), "en"},
      {"AttributeInjection", true, "de\" ControlScope=\"Evil", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file left by the previous case. A failed removal when no file exists is ignored.
    std::remove(CachePath("localeCode.txt").c_str());
    if (c.file) PutCacheFile("localeCode.txt", c.content);
    FakeServer server;
    FakeJPModule module(server);
    JPModuleSession session(module.entryPoints());
    // Diagnostics on stderr are captured so the load can run without printing them.
    CaptureStderr([&] { LoadJPModuleEx(session, "7", "10.1.2.3", "/q.ppd", nullptr); });
    // lastConfig holds what the fake received at initialization, and the session keeps the same
    // language.
    EXPECT_EQ(std::string(server.lastConfig.serverLanguage), c.language);
    EXPECT_EQ(std::string(session.gServerLanguage), c.language);
    EXPECT_EQ(std::string(server.lastConfig.serverAddress), "10.1.2.3");
    // The cache folder passed to the module is a fixed path, whatever language is chosen.
    EXPECT_EQ(std::string(server.lastConfig.cacheFolder), "/Library/Caches/ZUV");
  }
}

TEST_F(QueryFunctionsTest, CompletedQueryClearsEntry46AndUnloadClearsTheFlag) {
  FakeServer server;
  FakeJPModule module(server);
  {
    JPModuleSession session(module.entryPoints());
    // A false return means the load and query succeeded. NonTavroCalibration below expects true
    // when its data is missing.
    CaptureStderr(
        [&] { EXPECT_FALSE(LoadJPModuleEx(session, "7", "10.1.2.3", "/q.ppd", nullptr)); });
    EXPECT_TRUE(session.mJPLoaded);
    // After a completed query, the session's Entry46 entry point is null.
    EXPECT_EQ(session.mFuncList.Entry46, nullptr);
    EXPECT_STREQ(session.szIPAddress, "10.1.2.3");
    EXPECT_STREQ(session.szPPDFileName, "/q.ppd");
    // Unloading terminates the handle and ends the module once, and clears both the loaded flag
    // and the handle.
    EXPECT_TRUE(session.UnloadJPModule());
    EXPECT_FALSE(session.mJPLoaded);
    EXPECT_EQ(session.mSDMHandle, nullptr);
    EXPECT_EQ(server.terminated, 1);
    EXPECT_EQ(server.dllEnded, 1);
    // A second unload does nothing, so the termination count stays at 1.
    session.UnloadJPModule();
    EXPECT_EQ(server.terminated, 1);
    // A session still loaded when it ends unloads the module itself.
    CaptureStderr([&] { LoadJPModuleEx(session, "7", "10.1.2.3", "/q.ppd", nullptr); });
  }
  // The second load was never unloaded explicitly, so the session's end performed that
  // termination.
  EXPECT_EQ(server.terminated, 2);
}

TEST_F(QueryFunctionsTest, NonTavroCalibrationFileIsNarrowedIntoTheCacheFolder) {
  FakeServer server;
  // A wide string with one non-ASCII character between two ASCII letters.
  server.nonTavroCalibration = L"A\u4e2dB";
  FakeJPModule module(server);
  JPModuleSession session(module.entryPoints());
  // The cache folder must exist before the query writes its file there.
  ASSERT_TRUE(tavro::shared_folder::EnsureSharedFolder(cache_));
  EXPECT_FALSE(
      LoadJPModule(session, "p-1", "10.1.2.3", "/q.ppd", nullptr, "::GetNonTavroCalibration::"));
  // Each wide character becomes one byte in the file. The literal is split so that the hex escape
  // ends before B.
  EXPECT_EQ(tavro::testing::ReadFile(CachePath("NonTavroCalibrationExp-1.txt")),
            "A\x2d"
            "B");
  session.UnloadJPModule();
  // Without calibration data the load returns true and writes no file for this job.
  server.hasNonTavroCalibration = false;
  EXPECT_TRUE(
      LoadJPModule(session, "p-2", "10.1.2.3", "/q.ppd", nullptr, "::GetNonTavroCalibration::"));
  EXPECT_FALSE(FileExists(CachePath("NonTavroCalibrationExp-2.txt")));
}

TEST_F(QueryFunctionsTest, UpdateArgumentsAreCut) {
  FakeServer server;
  FakeJPModule module(server);
  JPModuleSession session(module.entryPoints());
  // Longer than the length the preview-count argument is cut to.
  std::string longArg(100, 'a');
  CaptureStderr([&] {
    LoadJPModule(session, "7", "10.1.2.3", "/q.ppd", nullptr,
                 ("::UpdatePreviewCount::" + longArg).c_str());
  });
  // The preview-count argument reaches the fake cut to 63 characters.
  EXPECT_EQ(server.lastArgument, std::wstring(63, L'a'));
  CaptureStderr([&] {
    LoadJPModule(session, "7", "10.1.2.3", "/q.ppd", nullptr,
                 ("::UpdateColorProfiles::" + longArg).c_str());
  });
  // The color-profile argument reaches the fake whole, so only some update commands cut their
  // argument.
  EXPECT_EQ(server.lastArgument, std::wstring(100, L'a'));
}

}  // namespace
