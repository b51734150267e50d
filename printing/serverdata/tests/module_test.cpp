// The job-properties module stand-in, queried through its table against the sample print
// servers, with each answer turned into its text form.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "serverdata/jp_module_interface.h"
#include "serverdata/server_data_to_text.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

// The twelve keys asked for in one GetLocalizedStrings call; their order is the order of the help
// strings expected below.
const char* const kHelpKeys[12] = {"XER_ZUCLEARCOAT_NONWHITEAREA_HELP",
                                   "XER_ZUCLEARCOAT_NONE_HELP",
                                   "XER_ZUCLEARCOAT_FULLPRINTAREA_HELP",
                                   "XER_ZUCLEARCOAT_DONOTAPPLY_HELP",
                                   "XER_ZUTEXTCLEARCOAT_HELP",
                                   "XER_ZUGRAPHICCLEARCOAT_HELP",
                                   "XER_ZUIMAGECLEARCOAT_HELP",
                                   "XER_ZUSPOTCOLORCLEARCOAT_HELP",
                                   "XER_ZUCLEARDRYINK_RANGETYPE_ALLPAGES_HELP",
                                   "XER_ZUCLEARDRYINK_RANGETYPE_PAGES_HELP",
                                   "XER_ZUCLEARDRYINK_RANGETYPE_SHEETS_HELP",
                                   "XER_ZUCLEARDRYINK_LIMITCOVERAGE_HELP"};

// Widens byte by byte, each char becoming one wchar_t, which is enough for the ASCII names used
// here.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

using tavro::testing::ReadFile;

// A fixture root of the test's own, holding copies of sample servers that a test changes.
class TempRoot {
 public:
  const std::string& Path() const { return m_dir.path(); }
  // Copies one sample server folder recursively into this test's own root, so the test may edit
  // its files without changing the shared samples.
  std::string CopyServer(const std::string& address) {
    const std::string copy = m_dir.file(address);
    std::filesystem::copy(std::string(TAVRO_SAMPLE_PRINTSERVERS) + "/" + address, copy,
                          std::filesystem::copy_options::recursive);
    return copy;
  }

 private:
  tavro::testing::TempDir m_dir{"tavro-servers"};
};

// Opens one module session on construction and closes it on destruction. The table is zeroed and
// given kSDMTableRevision before SDMInitialize fills it; the status is kept for the test to check,
// and SDMDllEnd runs even when initialization failed and no handle exists.
class Session {
 public:
  Session(const char* address, const char* language = "en") {
    SDMConfigInit(m_config, address, language);
    m_table.revision = kSDMTableRevision;
    m_status = SDMInitialize(&m_config, &m_table, nullptr, &m_handle);
  }
  ~Session() {
    if (m_handle) SDMTerminate(m_handle);
    SDMDllEnd();
  }
  SDMStatus Status() const { return m_status; }
  SDMHandle H() const { return m_handle; }
  SDMFunctionTable& T() { return m_table; }

 private:
  SDMConfig m_config;
  SDMFunctionTable m_table{};
  SDMHandle m_handle = nullptr;
  SDMStatus m_status;
};

class ModuleTest : public ::testing::Test {
 protected:
  // setenv changes the whole process, so each test starts from the sample servers and without a
  // call log, whatever the previous test set.
  void SetUp() override {
    setenv("TAVRO_PRINTSERVER_FIXTURES", TAVRO_SAMPLE_PRINTSERVERS, 1);
    unsetenv("TAVRO_PRINTSERVER_LOG");
  }
};

// The text each query of a server gives, as the filter and tavrobidi make it.
struct Texts {
  std::wstring bidi, info, toner, tray, features, names, presets, help, ppdDefaults, dictValue,
      masters, profiles, pages, veltrane, calibration, queueProps, lockedKeys, colorDefaults,
      dictValues, nonTavro;
};

// Runs each query of the table once, in a fixed order, and turns each answer into the text the
// tests compare. A query that fails or returns nothing leaves its text empty, so a missing answer
// shows up as a mismatch.
Texts QueryEverything(Session& s) {
  Texts t;
  SDMFunctionTable& f = s.T();
  SDMHandle h = s.H();
  wchar_t* xml = nullptr;
  EXPECT_EQ(f.GetServerXMLData(h, &xml), SDM_OK);
  t.bidi = ServerDataToBuffer(&xml, "/p.ppd", "srv", "en");

  static const JPSERVERINFO items[] = {
      JPSERVERINFO_ServerName, JPSERVERINFO_ServerVersion, JPSERVERINFO_DiskAvailable,
      JPSERVERINFO_DiskTotal,  JPSERVERINFO_MemAvailable,  JPSERVERINFO_ProductFamily,
      JPSERVERINFO_ServerOS,   JPSERVERINFO_PCLSupport,    JPSERVERINFO_PSSupport,
      JPSERVERINFO_Veltrane,   JPSERVERINFO_MemSize};
  for (JPSERVERINFO item : items) {
    wchar_t* text = nullptr;
    f.GetServerInfoItem(h, item, &text);
    // Only items with non-empty text are kept, each as the text, a colon and the item's enum
    // number.
    if (text && *text) t.info += std::wstring(text) + L":" + std::to_wstring(item) + L"\n";
  }

  SDMTonerInfoArray* toners = nullptr;
  if (f.GetTonerInfo(h, nullptr, &toners) == SDM_OK && toners) t.toner = TonerInfoToBuffer(&toners);
  SDMTrayInfoArray* trays = nullptr;
  if (f.GetTrayInfo(h, nullptr, &trays) == SDM_OK && trays) t.tray = TrayInfoToBuffer(&trays);

  // Supported flags are listed with =yes; valued features are listed only when a value came back.
  for (const char* flag : {"GA1_TRAPPING", "BlackAndWhite", "JOB_PRESET", "clear_coat/n_color"})
    if (f.IsFeatureSupported(h, Wide(flag).c_str())) t.features += Wide(flag) + L"=yes\n";
  for (const char* valued : {"MAXCOPIES", "DBPROVERSION"}) {
    wchar_t* value = nullptr;
    f.GetFeatureValue(h, Wide(valued).c_str(), &value);
    if (value) t.features += Wide(valued) + L"=" + value + L"\n";
  }

  wchar_t** names = nullptr;
  int32_t count = 0;
  if (f.GetPresetNames(h, &names, &count, nullptr) == SDM_OK) {
    t.names = ServerPresetNamesListToBuffer(&names, &count);
    for (int32_t i = 0; i < count; ++i) {
      SDMKeyValueList *job = nullptr, *impose = nullptr, *preset = nullptr;
      if (f.GetPresetDataByName(h, names[i], &job, &impose, &preset) == SDM_OK)
        t.presets += ServerPresetDataByNameToBuffer(names[i], &job, &impose, &preset);
    }
    std::free(names);  // the array is the caller's, the names are the module's
  }

  std::vector<std::wstring> keyTexts;
  std::vector<const wchar_t*> keys, contexts;
  for (const char* k : kHelpKeys) keyTexts.push_back(Wide(k));
  for (auto& k : keyTexts) {
    keys.push_back(k.c_str());
    contexts.push_back(L"");
  }
  wchar_t** strings = nullptr;
  // Twelve strings are asked for, one per key, each with an empty context.
  int64_t stringCount = 12;
  if (f.GetLocalizedStrings(h, nullptr, contexts.data(), keys.data(), &strings, &stringCount) ==
      SDM_OK)
    t.help = LoclHelpStringsToBuffer(&strings, stringCount);

  // The key list as the filter builds it: values empty (null) until the module fills them.
  SDMKeyValuePair pairs[3] = {{const_cast<wchar_t*>(L"PageSize"), nullptr},
                              {const_cast<wchar_t*>(L"Duplex"), nullptr},
                              {const_cast<wchar_t*>(L"USEMIXEDMEDIA"), nullptr}};
  SDMKeyValueList keyList{3, pairs};
  if (f.GetPPDDefaults(h, nullptr, &keyList) == SDM_OK)
    t.ppdDefaults = PPDDefaultsToBuffer(&keyList);

  // A 64-element block of the caller's: the module writes the value into it, cut to 63 characters
  // and the terminator, as DictionaryValueGoesIntoTheCallersBlock shows.
  wchar_t block[64];
  wchar_t* value = block;
  if (f.GetServerValueFromDict(h, nullptr, &value, L"SPD_MAPPING_ENABLE") == SDM_OK)
    t.dictValue = ServerValueFromDictToBuffer(&value);

  wchar_t* masters = nullptr;
  if (f.GetKelvoraMasters(h, &masters) == SDM_OK && masters)
    t.masters = KelvoraMastersToBuffer(masters);
  SDMKeyValueList* profiles = nullptr;
  if (f.GetDeviceLinkProfiles(h, nullptr, &profiles) == SDM_OK)
    t.profiles = AllDeviceLinkProfilesToBuffer(&profiles);
  int64_t pages = 0;
  // pages is converted even when the query fails, so a server without preview pages gives "0".
  f.GetPreviewPagesCount(h, L"job42", &pages);
  t.pages = PreviewPagesCountToBuffer(pages);
  wchar_t* veltrane = nullptr;
  f.GetVeltraneOptions(h, nullptr, &veltrane);
  if (veltrane) t.veltrane = UpdateVeltraneOptionsToBuffer(&veltrane);
  wchar_t *first = nullptr, *second = nullptr;
  f.GetCalibration(h, L"glossy", &first, &second);
  // Converted whatever the call returns; with both texts null, the second server gives a lone
  // newline.
  t.calibration = CalibrationToBuffer(&first, &second);
  SDMKeyValueList *props = nullptr, *locked = nullptr;
  if (f.GetQueueProperties(h, &props, &locked) == SDM_OK) {
    // The same conversion serves queue properties, locked keys and colour defaults, which are all
    // key-value lists.
    t.queueProps = QueueDefaultsToBuffer(props);
    t.lockedKeys = QueueDefaultsToBuffer(locked);
  }
  SDMKeyValueList* colour = nullptr;
  if (f.GetColorDefaults(h, nullptr, &colour) == SDM_OK)
    t.colorDefaults = QueueDefaultsToBuffer(colour);
  SDMKeyValueList* dict = nullptr;
  int64_t dictCount = 0;
  if (f.GetServerDictValues(h, nullptr, &dict, &dictCount) == SDM_OK)
    t.dictValues = serverDictValuesToBuffer(dict, dictCount);
  wchar_t* nonTavro = nullptr;
  f.GetNonTavroCalibration(h, &nonTavro);
  if (nonTavro) t.nonTavro = nonTavro;
  return t;
}

// What each query of a sample server gives in its text form: the full server answers
// every query, the minimal one the sparse forms (null texts, empty lists, keys for
// missing translations).
TEST_F(ModuleTest, SampleServersGiveTheirTextForms) {
  // One expectation: a description, the Texts member to read, the expected text and how many
  // leading characters to compare; substr with npos takes the whole text.
  struct Row {
    const char* kind;
    std::wstring Texts::*got;
    const wchar_t* expected;
    size_t prefix = std::wstring::npos;  // compare only this many characters
  };
  struct ServerCase {
    const char* address;
    const char* language;
    std::vector<Row> rows;
  };
  // Only the rows listed for a server are compared. The second server's help text is compared on
  // 37 characters: "12\n" is 3, the first key 33 and its newline 1, so only the count and the
  // first string, answered by its key, are checked.
  const ServerCase servers[] = {
      {"127.0.0.11",
       "en",
       {
           {"server information", &Texts::info,
            L"Tavro Press "
            L"7:0\n2.1.0:1\n51200:5\n102400:6\n2048:7\nPress:11\nLinux:12\nno:13\nyes:14\nyes:"
            L"15\n4096:16\n"},
           {"toners", &Texts::toner,
            L"4\nCyan@80@100@C@1@2@3\nMagenta@55@100@M@1@2@3\nYellow@30@100@@1@2@3\nBlack@95@100@"
            L"NULL@1@2@3\n"},
           {"trays", &Texts::tray,
            L"2:Tray 1@Letter@EMPTY@Plain@EMPTY@EMPTY@75@Tray1@80@100:"
            L"Tray 2@A4@Coated@Glossy@White@Long edge@120@Tray2@20@100:"},
           {"features", &Texts::features,
            L"GA1_TRAPPING=yes\nJOB_PRESET=yes\nclear_coat/"
            L"n_color=yes\nMAXCOPIES=9999\nDBPROVERSION=2.5\n"},
           {"preset names", &Texts::names, L"2\nFast draft\nBooklet\n"},
           {"preset blocks", &Texts::presets,
            L"Fast "
            L"draft\nJPKeyValues=2\nResolution=300\nZUColorMode=Gray\nPresetKeyValues=1\nOwner="
            L"admin\n"
            L"Booklet\nJPKeyValues=1\nDuplex=DuplexTumble\nImposeKeyValues=2\nLayout=2up\nCreep="
            L"\nPresetKeyValues=0\n"},
           {"help strings", &Texts::help,
            L"12\nApplies clear coat where the page is not white.\nNo clear coat.\n"
            L"Applies clear coat to the whole printable area.\nDoes not apply clear coat.\n"
            L"Clear coat on text.\nClear coat on graphics.\nClear coat on images.\nClear coat on "
            L"spot colours.\n"
            L"All pages.\nThe pages given.\nThe sheets given.\nLimits the coverage.\n"},
           {"PPD defaults", &Texts::ppdDefaults,
            L"3\nPageSize\nLetter\nDuplex\nEMPTYSTRING\nUSEMIXEDMEDIA\nfalse\n"},
           {"dictionary value", &Texts::dictValue, L"true"},
           {"master pages", &Texts::masters, L"Master 1\nMaster 2\n"},
           {"device-link profiles", &Texts::profiles,
            L"2\nPress to Proof=dl_press_proof.icc\nCoated to Uncoated=dl_coat_uncoat.icc\n"},
           {"preview pages", &Texts::pages, L"12"},
           {"colour options", &Texts::veltrane,
            L"ColorProfile=Press Standard;Rendering=Perceptual"},
           {"calibration", &Texts::calibration, L"Glossy Set\n"},
           {"queue properties", &Texts::queueProps,
            L"3\nCopies\n1\nZUColorMode\nCMYK\nNote\nEMPTYSTRING\n"},
           {"locked keys", &Texts::lockedKeys, L"1\nZUColorMode\nCMYK\n"},
           {"colour defaults", &Texts::colorDefaults,
            L"2\nRGBSource\nsRGB\nCMYKSource\nCoated FOGRA39\n"},
           {"dictionary values", &Texts::dictValues,
            L"3\nSPD_MAPPING_ENABLE\ntrue\nKP1_NO_RECORD\nfalse\nJOB_ACCOUNTING\n1\n"},
           {"other calibration", &Texts::nonTavro, L"Calibration set A\nCalibration set B"},
       }},
      {"127.0.0.12",
       "de",
       {
           {"server information: items 0 and 16 only", &Texts::info,
            L"Tavro Office 2:0\n1024:16\n"},
           {"no toners", &Texts::toner, L"0\n"},
           {"one tray", &Texts::tray, L"1:Bypass@A4@EMPTY@EMPTY@EMPTY@EMPTY@80@Bypass@5@100:"},
           {"features", &Texts::features, L"BlackAndWhite=yes\n"},
           {"no presets", &Texts::names, L""},
           {"help strings answered by their keys", &Texts::help,
            L"12\nXER_ZUCLEARCOAT_NONWHITEAREA_HELP\n", 37},
           {"PPD defaults", &Texts::ppdDefaults,
            L"3\nPageSize\nA4\nDuplex\nEMPTYSTRING\nUSEMIXEDMEDIA\nEMPTYSTRING\n"},
           {"dictionary value", &Texts::dictValue, L"false"},
           {"no master pages", &Texts::masters, L""},
           {"no profiles", &Texts::profiles, L""},
           {"preview pages", &Texts::pages, L"0"},
           {"no calibration", &Texts::calibration, L"\n"},
           {"queue properties with a null key and value", &Texts::queueProps,
            L"3\nCopies\n1\n\norphan\nCollate\nEMPTYSTRING\n"},
           {"no locked keys", &Texts::lockedKeys, L"0\n"},
       }},
  };
  for (const ServerCase& server : servers) {
    SCOPED_TRACE(server.address);
    Session s(server.address, server.language);
    ASSERT_EQ(s.Status(), SDM_OK);
    const Texts t = QueryEverything(s);
    // Each row reads its member through the pointer to member and compares its first prefix
    // characters.
    for (const Row& r : server.rows)
      EXPECT_EQ((t.*r.got).substr(0, r.prefix), r.expected) << r.kind;
  }
}

// The document from ServerDataToBuffer opens with the XML declaration and a Configuration element
// carrying the language, server name, control scope and user, then the server's Device element;
// the text "SMDData version" must not occur in it.
TEST_F(ModuleTest, ServerDataDocumentBeginsWithTheConfiguration) {
  Session s("127.0.0.11");
  ASSERT_EQ(s.Status(), SDM_OK);
  const Texts t = QueryEverything(s);
  EXPECT_EQ(
      t.bidi.find(
          L"<?xml version=\"1.0\" encoding=\"UTF8\"?>\n <SMDData>\n <Configuration locale=\"en\""),
      0u);
  EXPECT_NE(t.bidi.find(L"server=\"srv\" ControlScope=\"Driver\" username=\"admin\" /> \n<Device "
                        L"name=\"Tavro Press 7\""),
            std::wstring::npos);
  EXPECT_EQ(t.bidi.find(L"SMDData version"), std::wstring::npos)
      << "the root of the answer is not taken";
}

// With German configured, a translated key gives German, a key with only English text gives
// English, an unknown key gives itself, and Tray3 with the Tray context is looked up in that
// context.
TEST_F(ModuleTest, LocalizedStringsFollowTheConfiguredLanguage) {
  Session s("127.0.0.11", "de");
  ASSERT_EQ(s.Status(), SDM_OK);
  const wchar_t* keys[] = {L"XER_ZUCLEARCOAT_NONE_HELP", L"XER_ZUTEXTCLEARCOAT_HELP",
                           L"UNKNOWN_KEY", L"Tray3"};
  const wchar_t* contexts[] = {L"", L"", L"", L"Tray"};
  wchar_t** strings = nullptr;
  int64_t count = 4;
  ASSERT_EQ(s.T().GetLocalizedStrings(s.H(), nullptr, contexts, keys, &strings, &count), SDM_OK);
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(strings[0], L"Kein Klarlack.");
  EXPECT_STREQ(strings[1], L"Clear coat on text.") << "English where German has none";
  EXPECT_STREQ(strings[2], L"UNKNOWN_KEY");
  EXPECT_STREQ(strings[3], L"Fach 3");
}

// Each refused initialization leaves the handle null and GetServerXMLData unset in the table;
// addresses that are paths or dot folders are refused like unknown servers, and a revision other
// than kSDMTableRevision gets a status of its own.
TEST_F(ModuleTest, InitializationFailures) {
  struct Case {
    const char* label;
    const char* address;
    uint32_t revision;
    SDMStatus status;
  } cases[] = {
      {"unknown server", "127.0.0.99", kSDMTableRevision, SDM_E_SERVER},
      {"empty address", "", kSDMTableRevision, SDM_E_SERVER},
      {"path in the address", "../printservers/127.0.0.11", kSDMTableRevision, SDM_E_SERVER},
      {"absolute path", "/etc", kSDMTableRevision, SDM_E_SERVER},
      {"dot folder", "..", kSDMTableRevision, SDM_E_SERVER},
      {"other revision", "127.0.0.11", 19, SDM_E_REVISION},
  };
  for (const Case& c : cases) {
    SDMConfig config;
    SDMConfigInit(config, c.address, "en");
    SDMFunctionTable table{};
    table.revision = c.revision;
    SDMHandle handle = nullptr;
    EXPECT_EQ(SDMInitialize(&config, &table, nullptr, &handle), c.status) << c.label;
    EXPECT_EQ(handle, nullptr) << c.label;
    EXPECT_EQ(table.GetServerXMLData, nullptr) << c.label;
  }
  SDMConfig config;
  SDMConfigInit(config, "127.0.0.11", "en");
  SDMHandle handle = nullptr;
  // A null table is an argument error, checked apart from the address.
  EXPECT_EQ(SDMInitialize(&config, nullptr, nullptr, &handle), SDM_E_INVALIDARG);
  // The variable stays set for the rest of this test only; SetUp restores it for the next one.
  setenv("TAVRO_PRINTSERVER_FIXTURES", "/nonexistent/fixtures", 1);
  Session s("127.0.0.11");
  EXPECT_EQ(s.Status(), SDM_E_SERVER);
}

// Knobs per query from faults.json beside the server: fail makes the query return that number, or
// a plain failure for true; empty makes it succeed with no data; sleepMs delays its answer.
TEST_F(ModuleTest, FaultKnobsFailEmptyAndSleep) {
  TempRoot root;
  const std::string server = root.CopyServer("127.0.0.11");
  std::ofstream(server + "/faults.json") << R"({
    "GetTonerInfo": { "fail": -42 },
    "GetTrayInfo": { "empty": true },
    "GetServerXMLData": { "sleepMs": 300 },
    "IsFeatureSupported": { "fail": true },
    "GetServerInfoItem": { "empty": true },
    "GetPresetNames": { "fail": 7 }
  })";
  setenv("TAVRO_PRINTSERVER_FIXTURES", root.Path().c_str(), 1);
  Session s("127.0.0.11");
  ASSERT_EQ(s.Status(), SDM_OK);
  SDMFunctionTable& f = s.T();

  SDMTonerInfoArray* toners = nullptr;
  EXPECT_EQ(f.GetTonerInfo(s.H(), nullptr, &toners), -42);
  EXPECT_EQ(toners, nullptr);
  // Starting from a non-null marker shows that the empty knob writes null into the output.
  SDMTrayInfoArray* trays = reinterpret_cast<SDMTrayInfoArray*>(0x1);
  EXPECT_EQ(f.GetTrayInfo(s.H(), nullptr, &trays), SDM_OK);
  EXPECT_EQ(trays, nullptr) << "empty: success with nothing";
  EXPECT_FALSE(f.IsFeatureSupported(s.H(), L"JOB_PRESET"));
  wchar_t* name = nullptr;
  f.GetServerInfoItem(s.H(), JPSERVERINFO_ServerName, &name);
  EXPECT_EQ(name, nullptr);
  wchar_t** names = nullptr;
  int32_t count = 0;
  EXPECT_EQ(f.GetPresetNames(s.H(), &names, &count, nullptr), 7);

  const auto start = std::chrono::steady_clock::now();
  wchar_t* xml = nullptr;
  EXPECT_EQ(f.GetServerXMLData(s.H(), &xml), SDM_OK);
  // The call takes at least the 300 ms of sleepMs and then answers as usual.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_NE(xml, nullptr);

  // Queries without a knob answer as usual.
  wchar_t* masters = nullptr;
  EXPECT_EQ(f.GetKelvoraMasters(s.H(), &masters), SDM_OK);
  EXPECT_STREQ(masters, L"Master 1\nMaster 2\n");
}

TEST_F(ModuleTest, InitializationFaultAndKnobsInServerJson) {
  TempRoot root;
  const std::string server = root.CopyServer("127.0.0.12");
  // Knobs may also sit in server.json; faults.json overrides them entry by entry.
  std::string json = ReadFile(server + "/server.json");
  // The faults object goes just after the first brace of server.json, making it the first member
  // of the top-level object.
  json.insert(json.find('{') + 1,
              R"( "faults": { "SDMInitialize": { "fail": 5 }, "GetTrayInfo": { "fail": -1 } },)");
  std::ofstream(server + "/server.json") << json;
  setenv("TAVRO_PRINTSERVER_FIXTURES", root.Path().c_str(), 1);
  {
    Session s("127.0.0.12");
    EXPECT_EQ(s.Status(), 5);
  }
  // An empty SDMInitialize entry in faults.json replaces the server.json one, so initialization
  // succeeds, while the GetTrayInfo knob, with no override, still fails the query with -1.
  std::ofstream(server + "/faults.json") << R"({ "SDMInitialize": {} })";
  Session s("127.0.0.12");
  ASSERT_EQ(s.Status(), SDM_OK);
  SDMTrayInfoArray* trays = nullptr;
  EXPECT_EQ(s.T().GetTrayInfo(s.H(), nullptr, &trays), -1);
}

// Each expected line is searched for from where the previous one was found, so the log must hold
// them in this order; the inner scope puts SDMTerminate before the second, failing initialization,
// which is logged with its status.
TEST_F(ModuleTest, CallLogNamesEveryCallInOrder) {
  TempRoot root;
  const std::string log = root.Path() + "/calls.log";
  setenv("TAVRO_PRINTSERVER_LOG", log.c_str(), 1);
  {
    Session s("127.0.0.11", "ja");
    ASSERT_EQ(s.Status(), SDM_OK);
    wchar_t* xml = nullptr;
    s.T().GetServerXMLData(s.H(), &xml);
    s.T().IsFeatureSupported(s.H(), L"JOB_PRESET");
  }
  Session missing("10.9.9.9");
  const std::string text = ReadFile(log);
  const char* expected[] = {"SDMInitialize(127.0.0.11, language ja)",
                            "SDMInitialize = 0",
                            "GetServerXMLData()",
                            "IsFeatureSupported(JOB_PRESET)",
                            "SDMTerminate(127.0.0.11)",
                            "SDMInitialize(10.9.9.9, language en) = -2"};
  size_t at = 0;
  for (const char* line : expected) {
    size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\nlog:\n" << text;
    if (found != std::string::npos) at = found;
  }
}

TEST_F(ModuleTest, DictionaryValueGoesIntoTheCallersBlock) {
  TempRoot root;
  const std::string server = root.CopyServer("127.0.0.11");
  std::string json = ReadFile(server + "/server.json");
  const std::string dict = "\"serverDict\": {";
  // Inserts a LONG entry of 100 characters as the first member of serverDict.
  json.replace(json.find(dict), dict.size(),
               dict + " \"LONG\": \"" + std::string(100, 'v') + "\",");
  std::ofstream(server + "/server.json") << json;
  setenv("TAVRO_PRINTSERVER_FIXTURES", root.Path().c_str(), 1);
  Session s("127.0.0.11");
  ASSERT_EQ(s.Status(), SDM_OK);

  // Where wchar_t takes four bytes, 256 bytes are 64 wide characters, the same size as the block
  // in QueryEverything.
  auto* block = static_cast<wchar_t*>(std::malloc(256));
  wchar_t* value = block;
  ASSERT_EQ(s.T().GetServerValueFromDict(s.H(), nullptr, &value, L"LONG"), SDM_OK);
  EXPECT_EQ(value, block) << "the module keeps the caller's block";
  EXPECT_EQ(std::wstring(value), std::wstring(63, L'v')) << "63 characters and the zero";
  value = block;
  // A missing key returns SDM_E_NODATA.
  EXPECT_EQ(s.T().GetServerValueFromDict(s.H(), nullptr, &value, L"MISSING"), SDM_E_NODATA);
  std::free(block);

  // A null pointer in place of a block makes the module answer with its own text.
  wchar_t* own = nullptr;
  ASSERT_EQ(s.T().GetServerValueFromDict(s.H(), nullptr, &own, L"SPD_MAPPING_ENABLE"), SDM_OK);
  EXPECT_STREQ(own, L"true") << "without a block the module answers with its own text";
}

TEST_F(ModuleTest, AllocatorBlocksAndEntry46) {
  Session s("127.0.0.11");
  ASSERT_EQ(s.Status(), SDM_OK);
  void* sessionBlock = nullptr;
  void* poolBlock = nullptr;
  // One block is taken through the session's handle and one without a handle; filling both shows
  // that each has its full size.
  ASSERT_EQ(SDMAllocMemory(s.H(), &sessionBlock, 64), SDM_OK);
  ASSERT_EQ(SDMAllocMemory(nullptr, &poolBlock, 128), SDM_OK);
  std::memset(sessionBlock, 0x5a, 64);
  std::memset(poolBlock, 0x5a, 128);
  // A null place for the block's address is an argument error.
  EXPECT_EQ(SDMAllocMemory(nullptr, nullptr, 8), SDM_E_INVALIDARG);

  // Callers clear entry 46 after a completed query; the module goes on without it.
  s.T().Entry46 = nullptr;
  wchar_t* name = nullptr;
  s.T().GetServerInfoItem(s.H(), JPSERVERINFO_ServerName, &name);
  EXPECT_STREQ(name, L"Tavro Press 7");
  // Both blocks are released by SDMTerminate and SDMDllEnd (the sanitizer build's leak
  // check sees it); terminating twice is refused.
  SDMHandle h = s.H();
  // The Session destructor later terminates this handle once more and gets the same refusal.
  EXPECT_EQ(SDMTerminate(h), SDM_OK);
  EXPECT_EQ(SDMTerminate(h), SDM_E_INVALIDARG);
  // Starts non-null, so the check shows that the dead handle left the output untouched.
  wchar_t* after = reinterpret_cast<wchar_t*>(0x1);
  s.T().GetServerInfoItem(h, JPSERVERINFO_ServerName, &after);
  EXPECT_EQ(after, reinterpret_cast<wchar_t*>(0x1)) << "a dead handle is not used";
}

}  // namespace
