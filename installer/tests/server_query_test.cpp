// The server query and the picture fetch through the frameworks' stand-ins, against the
// sample print servers and small servers each test writes: the query's cases, every fault
// knob, hostile server texts, and the bundle's link to the frameworks.
#include "installer/server_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "installer_fixture.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"

namespace tavro::installer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::ordered_json;
using testing::RecordingView;

// A small server: three virtual printers of the device "Office", locked keys, one option
// with a German label, English labels for the rest.
Json OfficeServer() {
  // Made to test edge cases: ZUColorMode appears twice in the tree, Copies is locked but lacks the
  // ZU prefix, and ZUFinishing is unlocked but has locked children. Tray5 and XYZ have no English
  // label, French names only the option, and the Tray flags 1, 0, 2 test which value counts as
  // current.
  return Json::parse(R"({
    "locale": "en_US",
    "product": "Tavro X",
    "virtualPrinters": ["Office print", "Office hold", "Office direct"],
    "attributes": { "print": [
      { "key": "ZUColorMode", "locked": true },
      { "key": "Copies", "locked": true },
      { "key": "ZUFinishing", "locked": false, "children": [
        { "key": "ZUStaple", "locked": true },
        { "key": "ZUColorMode", "locked": true } ] } ] },
    "installableOptions": { "keySet": "fpinstallableoptions", "options": [
      { "key": "Tray", "values": [["Tray3", 1], ["Tray4", 0], ["Tray5", 2]] },
      { "key": "XYZ", "values": [["On", 3]] } ] },
    "localizedStrings": {
      "en": { "": { "Tray": "Paper tray" }, "Tray": { "Tray3": "Tray 3", "Tray4": "Tray 4" } },
      "fr": { "": { "Tray": "Bac" } } }
  })");
}

// Holds what one InitWithServerIP call gives back: the object, or null on failure, plus the three
// texts it fills through its out-parameters.
struct Answer {
  std::unique_ptr<CadmoraUtility> query;
  std::string product, locale, device;
  std::string printed;  // standard output during the query
};

// Each test gets a new temporary folder, named to the query code as the fixture folder and the
// call log's home through two environment variables, so servers and logs never leak between tests.
class ServerQueryTest : public ::testing::Test {
 protected:
  // The folder name is the address the query later connects to. An ASSERT in a void helper returns
  // only from the helper, so the calling test goes on after a failed write.
  void AddServer(const std::string& address, const Json& data) {
    const std::string folder = root_.mkdir(address);
    ASSERT_TRUE(tavro::testing::WriteFile(folder + "/server.json", data.dump()));
  }
  // Writes faults.json beside server.json; tests call it after AddServer, which makes the folder.
  void AddFaults(const std::string& address, const Json& faults) {
    ASSERT_TRUE(tavro::testing::WriteFile(root_.file(address + "/faults.json"), faults.dump()));
  }

  // By default it asks in English, collects saved options and selects the virtual printer "print".
  // The printed text is kept so tests can check the locked-key lines.
  Answer Query(const std::string& address, const char* language = "en", bool collectSaved = true,
               const std::string& virtualPrinter = "print") {
    Answer a;
    tavro::testing::StderrCapture out(1);
    // On failure this returns null, and the out-parameters keep whatever was written before the
    // failing step (see the knob table).
    a.query = CadmoraUtility::InitWithServerIP(controller, address, virtualPrinter, a.product,
                                               a.locale, a.device, language, collectSaved);
    // Ending the capture here keeps later output out of printed.
    a.printed = out.Finish();
    return a;
  }

  // The log grows over the whole test, so a test that needs only one call's lines takes the suffix
  // after an earlier snapshot.
  std::string Calls() const { return tavro::testing::ReadFile(root_.file("calls.log")); }
  // This is the stream handed to the controller's context; tests clear it with log.str("") between
  // queries.
  std::string Log() const { return log.str(); }

  // Members are built in declaration order, so root_ must come before the two environment guards
  // that read its path, and view, globals and log before controller, which holds them; reordering
  // these fields breaks the fixture.
  tavro::testing::TempDir root_{"tavro-wrln"};
  tavro::testing::ScopedEnv fixtures_{"TAVRO_PRINTSERVER_FIXTURES", root_.path().c_str()};
  tavro::testing::ScopedEnv callLog_{"TAVRO_PRINTSERVER_LOG", root_.file("calls.log").c_str()};
  RecordingView view;
  InstallerGlobals globals;
  std::ostringstream log;
  // No bundle: the query needs only the log.
  InstallerController controller{view, globals, InstallerContext{"", {"installer"}, {}, "", &log}};
};

// Keeps the options' order, so ElementsAre checks order as well as content.
std::vector<std::string> Names(const std::vector<InstallableOption>& options) {
  std::vector<std::string> names;
  for (const InstallableOption& o : options) names.push_back(o.name);
  return names;
}

// Covers the full path of a working query: name splitting, locked keys, labels, saved options and
// the closing of every session.
TEST_F(ServerQueryTest, OfficeServerAnswersEverything) {
  AddServer("10.0.0.7", OfficeServer());
  // Text is already present, and the query appends to it rather than replacing it, as the
  // expectation below shows.
  globals.gExistingPpdOpts = std::string("Office: 'Duplex' 'None'\n");
  Answer a = Query("10.0.0.7");
  ASSERT_NE(a.query, nullptr);
  EXPECT_EQ(a.query->err(), 0);
  EXPECT_THAT(a.query->listOfVirtualPrinters(), ElementsAre("print", "hold", "direct"));
  // The device is the common "Office " prefix, trailing blank included; the virtual printer list
  // holds what follows it.
  EXPECT_EQ(a.device, "Office ");
  EXPECT_EQ(a.locale, "en_US");
  // The product is wrapped in a double quote and parentheses.
  EXPECT_EQ(a.product, "\"(Tavro X)\"");
  EXPECT_TRUE(a.query->validVirtualPrinterName());
  // Only "ZU" keys that are locked, each once, in tree order.
  EXPECT_THAT(a.query->listOfLockedKeys(), ElementsAre("*ZUColorMode", "*ZUStaple"));
  // The count in each printed line runs up with every key added. The missing "is 3" shows the
  // second ZUColorMode is not counted again.
  EXPECT_THAT(a.printed, HasSubstr("\nNumber of locked keys is 1 with key being ZUColorMode\n"));
  EXPECT_THAT(a.printed, HasSubstr("\nNumber of locked keys is 2 with key being ZUStaple\n"));
  EXPECT_THAT(a.printed, Not(HasSubstr("is 3")));

  const auto& options = a.query->getCadmoraOptionsAndValues();
  ASSERT_TRUE(options.has_value());
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ((*options)[0].name, "Paper tray");
  // Tray5 has no English label, so its raw value gets the " (NTA)" mark, while Tray3 and Tray4
  // take their labels.
  EXPECT_THAT((*options)[0].values, ElementsAre("Tray 3", "Tray 4", "Tray5 (NTA)"));
  // Flags are passed on as the server gave them, in value order.
  EXPECT_THAT((*options)[0].flags, ElementsAre(1, 0, 2));
  // XYZ has no label at all, so both its name and its only value carry the mark.
  EXPECT_EQ((*options)[1].name, "XYZ (NTA)");
  EXPECT_THAT((*options)[1].values, ElementsAre("On (NTA)"));
  // Flag bit 1 alone marks the current value; a flag of 2 adds nothing.
  EXPECT_EQ(*globals.gExistingPpdOpts,
            "Office: 'Duplex' 'None'\n10.0.0.7: 'Tray' 'Tray3'\n10.0.0.7: 'XYZ' 'On'\n");
  // The connection and every session end.
  const std::string calls = Calls();
  EXPECT_THAT(calls, HasSubstr("ZUVM_connect(10.0.0.7, 1, 5) = 0"));
  // Each session the query opened must be closed, and the server disconnected, on the successful
  // path.
  EXPECT_THAT(calls, HasSubstr("LP_closeSession() = 0"));
  EXPECT_THAT(calls, HasSubstr("LOCL_closeSession() = 0"));
  EXPECT_THAT(calls, HasSubstr("ATTR_closeSession() = 0"));
  EXPECT_THAT(calls, HasSubstr("INIT_disconnectFromServer() = 0"));
}

TEST_F(ServerQueryTest, SampleServersOfTheFixtureFolder) {
  // This inner guard points the fixture folder at the sample servers for this test only and
  // restores the temporary folder when it leaves scope.
  tavro::testing::ScopedEnv samples("TAVRO_PRINTSERVER_FIXTURES", TAVRO_SAMPLE_PRINTSERVERS);
  // Starting empty makes the appended lines the whole text.
  globals.gExistingPpdOpts = std::string();
  // This sample server has German texts, so "de" is used without the English fallback.
  Answer press = Query("127.0.0.11", "de");
  ASSERT_NE(press.query, nullptr);
  EXPECT_THAT(press.query->listOfVirtualPrinters(), ElementsAre("print", "hold", "direct"));
  EXPECT_EQ(press.device, "Tavro Press 7 ");
  EXPECT_EQ(press.locale, "en_US");
  EXPECT_EQ(press.product, "\"(Tavro Press 7)\"");
  EXPECT_THAT(press.query->listOfLockedKeys(), ElementsAre("*ZUColorMode", "*ZUStaple"));
  ASSERT_TRUE(press.query->getCadmoraOptionsAndValues().has_value());
  EXPECT_THAT(Names(*press.query->getCadmoraOptionsAndValues()),
              ElementsAre("Papierfach", "Finisher (NTA)"));
  // Tray4 has no German label and so carries the mark.
  EXPECT_THAT((*press.query->getCadmoraOptionsAndValues())[0].values,
              ElementsAre("Fach 3", "Tray4 (NTA)"));
  EXPECT_EQ(*globals.gExistingPpdOpts,
            "127.0.0.11: 'Tray' 'Tray3'\n127.0.0.11: 'Finisher' 'Booklet'\n");

  // The small server: names without a blank, the second key set, no option at all.
  Answer office = Query("127.0.0.12");
  ASSERT_NE(office.query, nullptr);
  EXPECT_THAT(office.query->listOfVirtualPrinters(), ElementsAre("print", "hold"));
  // An empty device means no prefix was split off, yet the names still come out as "print" and
  // "hold".
  EXPECT_EQ(office.device, "");
  EXPECT_EQ(office.locale, "de_DE");
  // With no options the result is nullopt, not an empty list.
  EXPECT_FALSE(office.query->getCadmoraOptionsAndValues().has_value());
  // Without options the server still names its product: the add-by-address window needs it.
  EXPECT_EQ(office.product, "\"(Tavro Office 2)\"");
}

// The query asks for fpinstallableoptions first. When the server answers -17 for that set, it asks
// again with "ps & zuppinstallableoptions", and the options come from that second answer.
TEST_F(ServerQueryTest, UnknownKeySetIsAskedAgainWithThePsKeySet) {
  Json server = OfficeServer();
  server["installableOptions"]["keySet"] = "ps & zuppinstallableoptions";
  AddServer("10.0.0.7", server);
  Answer a = Query("10.0.0.7");
  ASSERT_NE(a.query, nullptr);
  ASSERT_TRUE(a.query->getCadmoraOptionsAndValues().has_value());
  EXPECT_THAT(Names(*a.query->getCadmoraOptionsAndValues()),
              ElementsAre("Paper tray", "XYZ (NTA)"));
  const std::string calls = Calls();
  EXPECT_THAT(calls, HasSubstr("ATTR_getAttributeKeys(fpinstallableoptions) = -17"));
  EXPECT_THAT(calls, HasSubstr("ATTR_getAttributeKeys(ps & zuppinstallableoptions) = 0"));
}

TEST_F(ServerQueryTest, UnsupportedLanguageFallsBackToEnglish) {
  AddServer("10.0.0.7", OfficeServer());
  // The Office server has texts only for en and fr, so "de" is logged and English is used.
  Answer german = Query("10.0.0.7", "de");
  ASSERT_NE(german.query, nullptr);
  EXPECT_THAT(Log(), HasSubstr("   Tavro does not support 'de', using English \n"));
  EXPECT_EQ((*german.query->getCadmoraOptionsAndValues())[0].name, "Paper tray");

  // Clearing the log lets the next check see only the French query.
  log.str("");
  Answer french = Query("10.0.0.7", "fr");
  EXPECT_THAT(Log(), Not(HasSubstr("does not support")));
  EXPECT_EQ((*french.query->getCadmoraOptionsAndValues())[0].name, "Bac");
  // French has no value labels, and values get the mark rather than English labels, so the
  // fallback applies only to an unsupported language.
  EXPECT_EQ((*french.query->getCadmoraOptionsAndValues())[0].values[0], "Tray3 (NTA)");

  // No language given: English.
  Answer none = Query("10.0.0.7", nullptr);
  EXPECT_EQ((*none.query->getCadmoraOptionsAndValues())[0].name, "Paper tray");
}

TEST_F(ServerQueryTest, SavedOptionsOnlyWhenAskedAndTheTextExists) {
  AddServer("10.0.0.7", OfficeServer());
  // The fixture leaves gExistingPpdOpts unset, and an unset optional stays unset after the query.
  Answer unset = Query("10.0.0.7");
  EXPECT_NE(unset.query, nullptr);
  EXPECT_FALSE(globals.gExistingPpdOpts.has_value()) << "no text: nothing is appended";

  // Here the text exists but collectSaved is false, so it must stay empty.
  globals.gExistingPpdOpts = std::string();
  Answer notAsked = Query("10.0.0.7", "en", /*collectSaved=*/false);
  EXPECT_NE(notAsked.query, nullptr);
  EXPECT_EQ(*globals.gExistingPpdOpts, "");
}

TEST_F(ServerQueryTest, VirtualPrinterAskedForAndItsAttributes) {
  AddServer("10.0.0.7", OfficeServer());
  // "hold" is a listed printer, so the name is valid, but its locked-key list is empty.
  Answer hold = Query("10.0.0.7", "en", true, "hold");
  ASSERT_NE(hold.query, nullptr);
  EXPECT_TRUE(hold.query->validVirtualPrinterName());
  EXPECT_THAT(hold.query->listOfLockedKeys(), IsEmpty()) << "the server has no tree for hold";
  EXPECT_EQ(hold.query->listOfVirtualPrinters().size(), 3u);

  // An unknown virtual printer still gives an object; only the validity check says no.
  Answer missing = Query("10.0.0.7", "en", true, "nosuch");
  ASSERT_NE(missing.query, nullptr);
  EXPECT_FALSE(missing.query->validVirtualPrinterName());
}

// Each knob of faults.json, one call at a time.
struct KnobCase {
  // Used as the test name suffix and to pick the case-specific checks below, so it must be unique
  // and made of letters and digits only.
  const char* name;
  // JSON written as the server's faults.json before the query.
  const char* faults;
  bool answers;         // an object comes back
  const char* locale;   // what the locale text holds afterwards
  size_t printers;      // virtual printers listed
  int options;          // -1: none (nullopt), else the number of options
  int trayValues;       // values of the first option, when there are options
  const char* saved;    // gExistingPpdOpts afterwards (it starts empty)
  const char* logLine;  // a line the installer logs, or ""
};

// The table shows which steps end the query and which it survives. A failing connect, timeout or
// printer session gives no object. A failing count or an empty name list keeps the object with no
// printers. A failing attribute session, or closing it, gives no object, though CloseAttrFails has
// already read the locale. Failing key lookups give nullopt options, failing value reads give
// empty values and no saved lines, and a failing disconnect changes nothing.
const KnobCase kKnobs[] = {
    {"ConnectFails", R"({"ZUVM_connect": {"fail": -5}})", false, "", 0, -1, 0, "", ""},
    {"ConnectIsSlow", R"({"ZUVM_connect": {"sleepMs": 300}})", true, "en_US", 3, 2, 3,
     "10.0.0.7: 'Tray' 'Tray3'\n10.0.0.7: 'XYZ' 'On'\n", ""},
    {"TimeoutFails", R"({"INIT_setTimeout": {"fail": true}})", false, "", 0, -1, 0, "", ""},
    {"LpSessionFails", R"({"LP_openSession": {"fail": -9}})", false, "", 0, -1, 0, "", ""},
    {"CountFails", R"({"LP_getNumLogicalPrinters": {"fail": -1}})", true, "en_US", 0, 2, 3,
     "10.0.0.7: 'Tray' 'Tray3'\n10.0.0.7: 'XYZ' 'On'\n", ""},
    {"NameListEmpty", R"({"LP_getLogicalPrinterNameList": {"empty": true}})", true, "en_US", 0, 2,
     3, "10.0.0.7: 'Tray' 'Tray3'\n10.0.0.7: 'XYZ' 'On'\n", ""},
    {"AttrSessionFails", R"({"ATTR_openSession": {"fail": -1}})", false, "", 3, -1, 0, "", ""},
    {"LocaleFromServerInfo", R"({"SERVER_getSystemLocale4": {"empty": true}})", true, "en_US", 3, 2,
     3, "10.0.0.7: 'Tray' 'Tray3'\n10.0.0.7: 'XYZ' 'On'\n",
     "initWithServerIP: SERVER_getInfo locale 'en_US'"},
    {"NoLocaleAtAll",
     R"({"SERVER_getSystemLocale4": {"fail": -1}, "SERVER_getInfo": {"fail": -1}})", true, "", 3, 2,
     3, "10.0.0.7: 'Tray' 'Tray3'\n10.0.0.7: 'XYZ' 'On'\n", ""},
    {"KeySetUnknown", R"({"ATTR_getAttributeKeys": {"fail": -17}})", true, "en_US", 3, -1, 0, "",
     ""},
    {"NoKeys", R"({"ATTR_getAttributeKeys": {"empty": true}})", true, "en_US", 3, -1, 0, "", ""},
    {"LanguageUnsupported", R"({"LOCL_openSession": {"fail": -34}})", true, "en_US", 3, 2, 3,
     "10.0.0.7: 'Tray' 'Tray3'\n10.0.0.7: 'XYZ' 'On'\n",
     "   Tavro does not support 'en', using English "},
    {"NoTranslation", R"({"LOCL_getStringWithContext": {"fail": -33}})", true, "en_US", 3, 2, 3,
     "10.0.0.7: 'Tray' 'Tray3'\n10.0.0.7: 'XYZ' 'On'\n", ""},
    {"ValuesFail", R"({"ATTR_getAttributeValues": {"fail": -1}})", true, "en_US", 3, 2, 0, "", ""},
    {"CloseAttrFails", R"({"ATTR_closeSession": {"fail": -1}})", false, "en_US", 3, -1, 0, "", ""},
    {"DisconnectFails", R"({"INIT_disconnectFromServer": {"fail": -1}})", true, "en_US", 3, 2, 3,
     "10.0.0.7: 'Tray' 'Tray3'\n10.0.0.7: 'XYZ' 'On'\n", ""},
};

// Mixes the fixture with a parameter, so each table row gets its own temporary folder.
class KnobTest : public ServerQueryTest, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(KnobTest, QueryFollowsTheKnob) {
  const KnobCase& c = GetParam();
  AddServer("10.0.0.7", OfficeServer());
  AddFaults("10.0.0.7", Json::parse(c.faults));
  // Set to empty, not left unset, so the saved column can be compared exactly in every case.
  globals.gExistingPpdOpts = std::string();
  Answer a = Query("10.0.0.7");
  EXPECT_EQ(a.query != nullptr, c.answers);
  EXPECT_EQ(a.locale, c.locale);
  EXPECT_EQ(*globals.gExistingPpdOpts, c.saved);
  // An empty logLine means the case has no log expectation.
  if (c.logLine[0] != '\0') {
    EXPECT_THAT(Log(), HasSubstr(c.logLine));
  }
  // Every query ends its connection, the failed ones too, unless connecting failed.
  const std::string calls = Calls();
  // Only a failed connect has nothing to disconnect. That case shows up in the call log with its
  // code and the knob that caused it.
  if (std::string(c.name) != "ConnectFails") {
    EXPECT_THAT(calls, HasSubstr("INIT_disconnectFromServer()"));
  } else {
    EXPECT_THAT(calls, HasSubstr("ZUVM_connect(10.0.0.7, 1, 5) = -5 fault=fail"));
  }
  // The checks that follow need an object, and a null answer has already been checked against the
  // table.
  if (!a.query) return;
  EXPECT_EQ(a.query->listOfVirtualPrinters().size(), c.printers);
  const auto& options = a.query->getCadmoraOptionsAndValues();
  // A negative count in the table stands for nullopt.
  if (c.options < 0) {
    EXPECT_FALSE(options.has_value());
    return;
  }
  ASSERT_TRUE(options.has_value());
  ASSERT_EQ(static_cast<int>(options->size()), c.options);
  EXPECT_EQ(static_cast<int>((*options)[0].values.size()), c.trayValues);
  // With every label lookup failing, both the option name and its values fall back to raw text
  // plus the mark.
  if (std::string(c.name) == "NoTranslation") {
    EXPECT_EQ((*options)[0].name, "Tray (NTA)");
    EXPECT_EQ((*options)[0].values[0], "Tray3 (NTA)");
  }
  // With the language session refused outright, texts come back raw with no mark, unlike
  // NoTranslation.
  if (std::string(c.name) == "LanguageUnsupported") {
    // Not even English opens: raw keys and values; the product is read all the same.
    EXPECT_EQ((*options)[0].name, "Tray");
    EXPECT_EQ((*options)[0].values[0], "Tray3");
    EXPECT_EQ(a.product, "\"(Tavro X)\"");
  }
}

// GoogleTest needs parameter names made only of letters, digits and underscores, which is why the
// table names have no blanks.
INSTANTIATE_TEST_SUITE_P(Knobs, KnobTest, ::testing::ValuesIn(kKnobs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerQueryTest, UnreachableOrUnsafeAddressesAnswerNoData) {
  AddServer("10.0.0.7", OfficeServer());
  for (const std::string address :
       {"10.0.0.99", "", "..", "../10.0.0.7", "10.0.0.7/..", "/etc", ".hidden"}) {
    Answer a = Query(address);
    EXPECT_EQ(a.query, nullptr) << address;
    EXPECT_EQ(a.locale, "") << address;
  }
}

TEST_F(ServerQueryTest, HostileServerTextsAreBounded) {
  Json server = OfficeServer();
  // The loop stops at 102 characters, 306 bytes, well past the 127-byte bound.
  std::string longLocale;
  while (longLocale.size() < 300) longLocale += "\xE2\x82\xAC";  // "€", three bytes each
  server["locale"] = longLocale;
  server["product"] = std::string(200, 'P');
  // The device name is 200 'D' bytes plus " print". The second name has a line feed before its
  // blank, and only the words after the blank may reach the list.
  server["virtualPrinters"] = Json::array({std::string(200, 'D') + " print", "x\nforged hold"});
  // Every value is flagged current, so each would make a saved line if it passed the keyword
  // check. Only Tray4 does: the first key has a line feed and a forged line, and the other values
  // hold a quote, blank, colon, slash, double quote, non-ASCII byte or nothing at all.
  server["installableOptions"]["options"] = Json::parse(R"([
    { "key": "Tray\n10.0.0.8: 'Evil' 'Yes'", "values": [["Tray3", 1]] },
    { "key": "Tray", "values": [["Tray3' 'x", 1], ["Has blank", 1], ["a:b", 1], ["a/b", 1],
                                ["quo\"te", 1], ["caf\u00e9", 1], ["", 1], ["Tray4", 1]] }
  ])");
  AddServer("10.0.0.7", server);
  globals.gExistingPpdOpts = std::string();
  Answer a = Query("10.0.0.7");
  ASSERT_NE(a.query, nullptr);
  // 127 bytes at most, cut between characters: 42 whole "€".
  EXPECT_EQ(a.locale.size(), 126u);
  EXPECT_TRUE(IsValidUtf8(a.locale));
  // ASCII bytes can be cut at exactly 127.
  EXPECT_EQ(a.device, std::string(127, 'D'));
  // Only the bound and the opening quote and parenthesis are checked here, not where the cut
  // falls.
  EXPECT_LE(a.product.size(), 127u);
  EXPECT_EQ(a.product.substr(0, 3), "\"(P");
  EXPECT_THAT(a.query->listOfVirtualPrinters(), ElementsAre("print", "hold"));
  // Only the one clean pair makes a line; every other one is dropped and logged, and the
  // log shows the server's line feed as text.
  EXPECT_EQ(*globals.gExistingPpdOpts, "10.0.0.7: 'Tray' 'Tray4'\n");
  // The line feed shows up in the log as the escaped text \x0A, so a logged key cannot start a new
  // log line.
  EXPECT_THAT(Log(), HasSubstr("saved option 'Tray\\x0A10.0.0.8: 'Evil' 'Yes'' 'Tray3' of "
                               "'10.0.0.7' dropped: not a PPD keyword"));
  EXPECT_THAT(Log(), HasSubstr("'Tray' 'Has blank' of '10.0.0.7' dropped"));
  // Reading the text back gives one option, which shows no forged line got in.
  EXPECT_EQ(ParseSavedOptions(*globals.gExistingPpdOpts).size(), 1u);
  // The options themselves still list every value for the sheet.
  EXPECT_EQ((*a.query->getCadmoraOptionsAndValues())[1].values.size(), 8u);
}

TEST_F(ServerQueryTest, LongHostNameIsCutForTheSavedOwner) {
  const std::string host = std::string(40, 'h');
  AddServer(host, OfficeServer());
  globals.gExistingPpdOpts = std::string();
  Answer a = Query(host);
  ASSERT_NE(a.query, nullptr);
  // The owner part of each saved line keeps at most 30 bytes of the host name.
  EXPECT_THAT(*globals.gExistingPpdOpts, HasSubstr(std::string(30, 'h') + ": 'Tray' 'Tray3'\n"));
  EXPECT_THAT(*globals.gExistingPpdOpts, Not(HasSubstr(std::string(31, 'h'))));
}

TEST_F(ServerQueryTest, DeepAttributeTreeIsWalkedWithoutEnd) {
  Json server = OfficeServer();
  // The innermost level; 200 wrapping levels follow.
  Json level = Json::array({Json{{"key", "ZUDeepest"}, {"locked", true}}});
  for (int i = 0; i < 200; ++i)
    level = Json::array(
        {Json{{"key", "ZULevel" + std::to_string(i % 3)}, {"locked", true}, {"children", level}}});
  server["attributes"]["print"] = level;
  AddServer("10.0.0.7", server);
  Answer a = Query("10.0.0.7");
  ASSERT_NE(a.query, nullptr);
  // Walking down from the top gives ZULevel1, ZULevel0, ZULevel2, then only repeats, which are
  // dropped. ZUDeepest sits under 200 levels and is missing from the list, so the walk stops above
  // that depth rather than recursing to the bottom.
  EXPECT_THAT(a.query->listOfLockedKeys(), ElementsAre("*ZULevel1", "*ZULevel0", "*ZULevel2"));
}

TEST_F(ServerQueryTest, ParseAttributesOfAHandMadeTree) {
  AddServer("10.0.0.7", OfficeServer());
  // An unknown printer has no tree, so the locked list starts empty and holds only what the calls
  // below add.
  Answer a = Query("10.0.0.7", "en", false, "nosuch");
  ASSERT_NE(a.query, nullptr);
  char k0[] = "ZUA", k1[] = "ZB", k2[] = "ZUC";
  // The null key must be skipped, ZB lacks the ZU prefix and ZUC is unlocked, which leaves ZUA.
  char* keys[] = {k0, nullptr, k1, k2};
  unsigned char locked[] = {1, 1, 1, 0};
  char c0[] = "ZUA";
  char* childKeys[] = {c0};
  unsigned char childLocked[] = {1};
  CadmoraAttributes child{childKeys, childLocked, nullptr, 1};
  // Only the unlocked ZUC has children, and its child repeats ZUA, so the list must still hold ZUA
  // once whether or not the walk goes into it.
  CadmoraAttributes* children[] = {nullptr, nullptr, nullptr, &child};
  CadmoraAttributes tree{keys, locked, children, 4};
  // Keeps the walk's printed lines out of the test output.
  tavro::testing::StderrCapture out(1);
  a.query->ParseAttributes(&tree, 1, true);
  out.Finish();
  EXPECT_THAT(a.query->listOfLockedKeys(), ElementsAre("*ZUA"));
  // A null tree and a tree with a count but no key array must both change nothing, so the size
  // stays 1.
  a.query->ParseAttributes(nullptr, 1, true);
  CadmoraAttributes noKeys{nullptr, nullptr, nullptr, 5};
  a.query->ParseAttributes(&noKeys, 1, true);
  EXPECT_EQ(a.query->listOfLockedKeys().size(), 1u);
}

TEST_F(ServerQueryTest, PrinterIconFetch) {
  AddServer("10.0.0.7", OfficeServer());
  // The server's disk is the files folder under its fixture folder; the remote paths below, such
  // as /not-scsi0/none.gif, are relative to it.
  const std::string images = root_.mkdir("10.0.0.7/files/not-scsi0/httpd/htdocs/images");
  ASSERT_TRUE(tavro::testing::WriteFile(images + "/img_printer.gif", "GIF89a picture"));
  tavro::testing::TempDir local("tavro-icon");
  const std::string target = local.file(kPrinterIconFileName);

  EXPECT_TRUE(CadmoraUtility::GetPrinterIcon("10.0.0.7", kPrinterIconRemotePath, target.c_str()));
  EXPECT_EQ(tavro::testing::ReadFile(target), "GIF89a picture");
  // The icon fetch connects with a different last argument than the query.
  EXPECT_THAT(Calls(), HasSubstr("ZUVM_connect(10.0.0.7, 1, 2) = 0"));

  // A file the server does not have: false, and nothing is fetched.
  const std::string before = Calls();
  const std::string other = local.file("other.gif");
  EXPECT_FALSE(CadmoraUtility::GetPrinterIcon("10.0.0.7", "/not-scsi0/none.gif", other.c_str()));
  // Only the calls made by this fetch: it checks the file exists, skips the download when it does
  // not, and still disconnects.
  const std::string after = Calls().substr(before.size());
  EXPECT_THAT(after, HasSubstr("FT_fileExists(/not-scsi0/none.gif) = 0"));
  EXPECT_THAT(after, Not(HasSubstr("FT_getFile")));
  EXPECT_THAT(after, HasSubstr("INIT_disconnectFromServer() = 0"));
  // A failed fetch leaves no local file behind.
  EXPECT_FALSE(std::filesystem::exists(other));

  // Missing texts, an unknown server, a path that would leave the server's disk.
  EXPECT_FALSE(CadmoraUtility::GetPrinterIcon(nullptr, kPrinterIconRemotePath, other.c_str()));
  EXPECT_FALSE(CadmoraUtility::GetPrinterIcon("10.0.0.7", nullptr, other.c_str()));
  EXPECT_FALSE(CadmoraUtility::GetPrinterIcon("10.0.0.7", kPrinterIconRemotePath, nullptr));
  EXPECT_FALSE(CadmoraUtility::GetPrinterIcon("10.0.0.9", kPrinterIconRemotePath, other.c_str()));
  ASSERT_TRUE(tavro::testing::WriteFile(root_.file("secret.gif"), "secret"));
  // From files, two ".." steps reach the fixture root, where secret.gif really exists, so only the
  // path check can make this fail.
  EXPECT_FALSE(CadmoraUtility::GetPrinterIcon("10.0.0.7", "/../../secret.gif", other.c_str()));
  EXPECT_FALSE(std::filesystem::exists(other));
}

struct IconKnob {
  const char* name;
  const char* faults;
};
// Each knob alone must turn the fetch to false, including failures after the file was fetched,
// such as closing the session or disconnecting.
const IconKnob kIconKnobs[] = {
    {"MissingFile", R"({"FT_fileExists": {"empty": true}})"},
    {"ConnectFails", R"({"ZUVM_connect": {"fail": -5}})"},
    {"SessionFails", R"({"FT_openSession": {"fail": -1}})"},
    {"CheckErrorFails", R"({"FT_checkError": {"fail": -1}})"},
    {"DriveNamesFail", R"({"ZUVM_enableRealFTDriveNames": {"fail": -1}})"},
    {"GetFileFails", R"({"FT_getFile": {"fail": -1}})"},
    {"CloseFails", R"({"FT_closeSession": {"fail": -1}})"},
    {"DisconnectFails", R"({"INIT_disconnectFromServer": {"fail": -1}})"},
};

class IconKnobTest : public ServerQueryTest, public ::testing::WithParamInterface<IconKnob> {};

TEST_P(IconKnobTest, FetchFailsWithTheKnob) {
  AddServer("10.0.0.7", OfficeServer());
  const std::string images = root_.mkdir("10.0.0.7/files/not-scsi0/httpd/htdocs/images");
  // Exists, so any false result comes from the knob and not from a missing file.
  ASSERT_TRUE(tavro::testing::WriteFile(images + "/img_printer.gif", "GIF89a"));
  AddFaults("10.0.0.7", Json::parse(GetParam().faults));
  tavro::testing::TempDir local("tavro-icon");
  EXPECT_FALSE(CadmoraUtility::GetPrinterIcon("10.0.0.7", kPrinterIconRemotePath,
                                              local.file("img_printer.gif").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Knobs, IconKnobTest, ::testing::ValuesIn(kIconKnobs),
                         [](const auto& info) { return std::string(info.param.name); });

// Letters, digits, '-', '_', '.' and a leading '*' pass. Empty text, blanks, quotes, colon, slash,
// control bytes, DEL and non-ASCII bytes do not.
TEST(PpdKeywordText, Table) {
  const struct {
    const char* text;
    bool keyword;
  } cases[] = {{"Tray3", true}, {"Tray-3_x.y", true}, {"", false},     {"a b", false},
               {"a'b", false},  {"a\"b", false},      {"a:b", false},  {"a/b", false},
               {"a\nb", false}, {"a\tb", false},      {"\x7f", false}, {"caf\xC3\xA9", false},
               {"*Tray", true}};
  for (const auto& c : cases) EXPECT_EQ(IsPpdKeywordText(c.text), c.keyword) << c.text;
}

// The program links the frameworks by name and finds them in its bundle by its run path.
TEST(FrameworkLink, InstallerFindsTheFrameworksInItsBundle) {
  // The dynamic section lists the needed libraries and the run path.
  process::Result dynamic = process::Run({"readelf", "-d", TAVRO_INSTALLER_BINARY});
  ASSERT_TRUE(dynamic.succeeded());
  // wrlncore is not checked as a direct need here; the ldd check below covers it.
  for (const char* name : {"wrln10", "wrlnzuvm"})
    EXPECT_THAT(dynamic.output, HasSubstr(std::string("Shared library: [") + name + "]"));
  process::Result resolved = process::Run({"ldd", TAVRO_INSTALLER_BINARY});
  ASSERT_TRUE(resolved.succeeded());
  // ldd prints "not found" for any library it cannot resolve, direct or indirect.
  EXPECT_THAT(resolved.output, Not(HasSubstr("not found")));
  for (const char* name : {"wrln10", "wrlncore", "wrlnzuvm"}) {
    // Found by the run path relative to the program, inside its own bundle.
    EXPECT_THAT(dynamic.output,
                HasSubstr(std::string("$ORIGIN/../Frameworks/") + name + ".framework/Versions/A"));
    // ldd lines look like "\tname => path (address)"; the tab keeps one name from matching inside
    // another.
    const std::string arrow = std::string("\t") + name + " => ";
    const size_t at = resolved.output.find(arrow);
    ASSERT_NE(at, std::string::npos) << name;
    const size_t start = at + arrow.size();
    // The path runs from after the arrow up to the " (" before the load address.
    const std::string path =
        resolved.output.substr(start, resolved.output.find(" (", start) - start);
    const std::string bundle =
        std::filesystem::path(TAVRO_INSTALLER_BINARY).parent_path().parent_path();
    // canonical resolves links on both sides, so a framework reached through a version link still
    // compares equal; it throws if either path is missing.
    EXPECT_EQ(std::filesystem::canonical(path),
              std::filesystem::canonical(bundle + "/Frameworks/" + name + ".framework/Versions/A/" +
                                         name));
  }
}

}  // namespace
}  // namespace tavro::installer
