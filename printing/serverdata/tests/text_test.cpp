/*
 * Tests the converters that turn server data structures into wide text: toner and tray arrays,
 * key/value lists, presets, help strings, calibration and the server XML document. Each test
 * builds C structures over literals the test owns, calls one converter and compares the exact
 * text. A null input gives an empty string throughout. The last two tests read
 * ServerDataToBuffer's output back with a parser from the testing helpers. One checks that
 * malformed or illegal server input yields no document. The other checks that texts from outside
 * stay attribute values.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>
#include <vector>

#include "serverdata/server_data_to_text.h"
#include "serverdata/testing/server_xml.h"

namespace {

// The C structures hold non-const wchar_t pointers, so literals are cast to fit; nothing may write
// through them.
wchar_t* W(const wchar_t* text) { return const_cast<wchar_t*>(text); }

// A key/value list over pairs the test owns.
struct List {
  std::vector<SDMKeyValuePair> pairs;
  SDMKeyValueList list{};
  List(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> items) {
    for (auto& p : items) pairs.push_back({W(p.first), W(p.second)});
    list.count = pairs.size();
    // An empty list gets count 0 and a null pairs pointer rather than a pointer to empty storage.
    list.pairs = pairs.empty() ? nullptr : pairs.data();
  }
  SDMKeyValueList* get() { return &list; }
};

// Each entry prints as its fields joined by '@' after a count line. A null second text prints
// NULL, while an empty one prints nothing. An '@' inside a name is not escaped, so "M@x" looks
// like two fields.
TEST(ServerDataToText, TonerText) {
  SDMTonerInfo entries[] = {
      {W(L"K"), 80, 100, nullptr, 1, 2, 3},
      {W(L"C"), -5, 100, W(L""), 0, 0, 7},
      {W(L"M@x"), 1, 2, W(L"Magenta"), 3, 4, 5},
  };
  struct Case {
    const char* label;
    SDMTonerInfoArray array;
    const wchar_t* text;
  } cases[] = {
      {"one entry, null second text", {entries, 1, 0}, L"1\nK@80@100@NULL@1@2@3\n"},
      {"empty second text", {entries + 1, 1, 0}, L"1\nC@-5@100@@0@0@7\n"},
      {"separators are not escaped", {entries + 2, 1, 0}, L"1\nM@x@1@2@Magenta@3@4@5\n"},
      {"three entries",
       {entries, 3, 0},
       L"3\nK@80@100@NULL@1@2@3\nC@-5@100@@0@0@7\nM@x@1@2@Magenta@3@4@5\n"},
      {"count 0", {entries, 0, 0}, L"0\n"},
      {"negative count", {entries, -2, 0}, L"-2\n"},
  };
  for (Case& c : cases) {
    // The converters take the address of the array pointer, so a local pointer is made for each
    // case.
    SDMTonerInfoArray* p = &c.array;
    EXPECT_EQ(TonerInfoToBuffer(&p), c.text) << c.label;
  }
  SDMTonerInfoArray* none = nullptr;
  EXPECT_EQ(TonerInfoToBuffer(&none), L"");
}

// Output is the count and ':', then per entry eight texts and two numbers joined by '@' and closed
// by ':'. An empty text in positions 3 to 6 prints EMPTY, but in positions 7 and 8 it prints
// nothing.
TEST(ServerDataToText, TrayText) {
  SDMTrayInfo entries[] = {
      {{W(L"a"), W(L"b"), W(L""), W(L"d"), W(L""), W(L""), W(L"g"), W(L"h")}, 9, 10},
      {{W(L"1"), W(L"2"), W(L"3"), W(L"4"), W(L"5"), W(L"6"), W(L"7"), W(L"8")}, -1, 100},
      {{W(L"x"), W(L"y"), W(L"c"), W(L""), W(L"e"), W(L"f"), W(L""), W(L"")}, 0, 0},
  };
  struct Case {
    const char* label;
    SDMTrayInfoArray array;
    const wchar_t* text;
  } cases[] = {
      {"texts 3, 5, 6 empty", {entries, 1, 0}, L"1:a@b@EMPTY@d@EMPTY@EMPTY@g@h@9@10:"},
      {"all texts", {entries + 1, 1, 0}, L"1:1@2@3@4@5@6@7@8@-1@100:"},
      {"text 4 empty, empty texts 7 and 8 stay empty",
       {entries + 2, 1, 0},
       L"1:x@y@c@EMPTY@e@f@@@0@0:"},
      {"two entries",
       {entries, 2, 0},
       L"2:a@b@EMPTY@d@EMPTY@EMPTY@g@h@9@10:1@2@3@4@5@6@7@8@-1@100:"},
      {"count 0", {entries, 0, 0}, L"0:"},
  };
  for (Case& c : cases) {
    SDMTrayInfoArray* p = &c.array;
    EXPECT_EQ(TrayInfoToBuffer(&p), c.text) << c.label;
  }
  SDMTrayInfoArray* none = nullptr;
  EXPECT_EQ(TrayInfoToBuffer(&none), L"");
}

// Device-link profiles print key=value lines, with no escaping of '=' inside a key ("k=v" gives
// "k=v=x"). PPD and queue defaults put key and value on separate lines. Only PPD defaults print
// EMPTYSTRING for an empty or null value and an empty line for a null key.
TEST(ServerDataToText, KeyValueAndDefaultsTexts) {
  List profiles{{L"Press to Proof", L"a.icc"}, {L"k=v", L"x"}};
  List empty{};
  List defaults{{L"Duplex", L""}, {L"PageSize", L"Letter"}, {nullptr, L"v"}, {L"Null", nullptr}};
  List twoPairs{{L"A", L"1"}, {L"B", L"2"}};
  SDMKeyValueList* p = profiles.get();
  SDMKeyValueList* e = empty.get();
  SDMKeyValueList* none = nullptr;

  struct Case {
    const char* label;
    std::wstring got;
    const wchar_t* text;
  } cases[] = {
      {"device-link profiles", AllDeviceLinkProfilesToBuffer(&p),
       L"2\nPress to Proof=a.icc\nk=v=x\n"},
      {"device-link profiles, empty list", AllDeviceLinkProfilesToBuffer(&e), L"0\n"},
      {"device-link profiles, null", AllDeviceLinkProfilesToBuffer(&none), L""},
      {"PPD defaults", PPDDefaultsToBuffer(defaults.get()),
       L"4\nDuplex\nEMPTYSTRING\nPageSize\nLetter\n\nv\nNull\nEMPTYSTRING\n"},
      {"PPD defaults, one pair", PPDDefaultsToBuffer(List{{L"Duplex", L""}}.get()),
       L"1\nDuplex\nEMPTYSTRING\n"},
      {"PPD defaults, null", PPDDefaultsToBuffer(nullptr), L""},
      {"queue defaults", QueueDefaultsToBuffer(twoPairs.get()), L"2\nA\n1\nB\n2\n"},
      {"queue defaults, empty", QueueDefaultsToBuffer(empty.get()), L"0\n"},
      {"queue defaults, null", QueueDefaultsToBuffer(nullptr), L""},
      {"dictionary values, caller's count", serverDictValuesToBuffer(twoPairs.get(), 3),
       L"3\nA\n1\nB\n2\n"},
      {"dictionary values, null", serverDictValuesToBuffer(nullptr, 2), L""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.text) << c.label;
}

// A 64-bit count keeps its low 32 bits read as signed. For example, 0x100000002 prints 2, and both
// 0xFFFFFFFF and 0x1FFFFFFFF print -1.
TEST(ServerDataToText, CountsWiderThan32BitsKeepTheirLow32Bits) {
  List one{{L"A", L"1"}};
  EXPECT_EQ(serverDictValuesToBuffer(one.get(), 0x100000002LL), L"2\nA\n1\n");
  EXPECT_EQ(serverDictValuesToBuffer(one.get(), 0xFFFFFFFFLL), L"-1\nA\n1\n");
  EXPECT_EQ(PreviewPagesCountToBuffer(0x1FFFFFFFFLL), L"-1");
  EXPECT_EQ(PreviewPagesCountToBuffer(12), L"12");
  EXPECT_EQ(PreviewPagesCountToBuffer(-3), L"-3");
}

// Masters, dictionary values and colour options pass through unchanged. Calibration joins its two
// texts with a newline that is always written. A null pointer, or a pointer to null, leaves its
// side empty.
TEST(ServerDataToText, SingleTextsAndCalibration) {
  wchar_t* value = W(L"true");
  wchar_t* options = W(L"a=b;c@d");
  wchar_t* first = W(L"Press Default");
  wchar_t* second = W(L"Coated");
  wchar_t* none = nullptr;
  struct Case {
    const char* label;
    std::wstring got;
    const wchar_t* text;
  } cases[] = {
      {"masters unchanged", KelvoraMastersToBuffer(L"M1\nM2\n"), L"M1\nM2\n"},
      {"dictionary value", ServerValueFromDictToBuffer(&value), L"true"},
      {"colour options", UpdateVeltraneOptionsToBuffer(&options), L"a=b;c@d"},
      {"calibration, both", CalibrationToBuffer(&first, &second), L"Press Default\nCoated"},
      {"calibration, second only", CalibrationToBuffer(&none, &second), L"\nCoated"},
      {"calibration, first only", CalibrationToBuffer(&first, nullptr), L"Press Default\n"},
      {"calibration, neither", CalibrationToBuffer(nullptr, &none), L"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.text) << c.label;
}

// Preset names print a count line and one line per name. A zero or negative count gives empty
// text, unlike help strings, which still print their count.
TEST(ServerDataToText, PresetNamesAndBlocks) {
  wchar_t* names[] = {W(L"Fast draft"), W(L"Booklet")};
  wchar_t** array = names;
  int32_t two = 2, zero = 0, negative = -1;
  EXPECT_EQ(ServerPresetNamesListToBuffer(&array, &two), L"2\nFast draft\nBooklet\n");
  EXPECT_EQ(ServerPresetNamesListToBuffer(&array, &zero), L"");
  EXPECT_EQ(ServerPresetNamesListToBuffer(&array, &negative), L"");

  List job{{L"Resolution", L"300"}};
  List impose{{L"Layout", L"2up"}, {L"Creep", L""}};
  List preset{};
  SDMKeyValueList* j = job.get();
  SDMKeyValueList* i = impose.get();
  SDMKeyValueList* p = preset.get();
  SDMKeyValueList* none = nullptr;
  struct Case {
    const char* label;
    std::wstring got;
    const wchar_t* text;
  } cases[] = {
      {"all three lists", ServerPresetDataByNameToBuffer(L"Booklet", &j, &i, &p),
       L"Booklet\nJPKeyValues=1\nResolution=300\nImposeKeyValues=2\nLayout=2up\nCreep=\n"
       L"PresetKeyValues=0\n"},
      {"only impose", ServerPresetDataByNameToBuffer(L"X", &none, &i, nullptr),
       L"X\nImposeKeyValues=2\nLayout=2up\nCreep=\n"},
      {"no lists", ServerPresetDataByNameToBuffer(L"Fast draft", &none, &none, &none),
       L"Fast draft\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.text) << c.label;
}

// The count line is printed as given, even 0 or -4, followed by the first count strings; an empty
// string keeps its own empty line.
TEST(ServerDataToText, HelpStrings) {
  wchar_t* strings[] = {W(L"No clear coat."), W(L""), W(L"All pages.")};
  wchar_t** array = strings;
  wchar_t** none = nullptr;
  EXPECT_EQ(LoclHelpStringsToBuffer(&array, 3), L"3\nNo clear coat.\n\nAll pages.\n");
  EXPECT_EQ(LoclHelpStringsToBuffer(&array, 1), L"1\nNo clear coat.\n");
  EXPECT_EQ(LoclHelpStringsToBuffer(&array, 0), L"0\n");
  EXPECT_EQ(LoclHelpStringsToBuffer(&array, -4), L"-4\n");
  EXPECT_EQ(LoclHelpStringsToBuffer(&none, 3), L"");
  EXPECT_EQ(LoclHelpStringsToBuffer(nullptr, 3), L"");
}

// The incoming XML declaration is replaced by one naming UTF8. A Configuration element is inserted
// after the SMDData opening tag, carrying the locale, PPD path, server and fixed ControlScope and
// username values. The rest of the description follows unchanged.
TEST(ServerDataToText, ServerDataDocument) {
  wchar_t* xml =
      W(L"<?xml version=\"1.0\"?>\n<SMDData>\n<Device name=\"P\">\n</Device>\n</SMDData>\n");
  const std::wstring document = ServerDataToBuffer(&xml, "/p.ppd", "10.0.0.1", "en");
  EXPECT_EQ(
      document,
      L"<?xml version=\"1.0\" encoding=\"UTF8\"?>\n <SMDData>\n <Configuration locale=\"en\" "
      L"encoding=\"UTF8\" ppdLocation0=\"/p.ppd\" server=\"10.0.0.1\" ControlScope=\"Driver\" "
      L"username=\"admin\" /> \n<Device name=\"P\">\n</Device>\n</SMDData>\n");

  wchar_t* noDevice = W(L"<Server/>");
  // A description without a Device element gives no document, just as a null one does.
  EXPECT_EQ(ServerDataToBuffer(&noDevice, "/p.ppd", "h", "en"), L"");
  wchar_t* none = nullptr;
  EXPECT_EQ(ServerDataToBuffer(&none, "/p.ppd", "h", "en"), L"");

  // A path the C locale cannot convert keeps its bytes as characters.
  const std::wstring latin = ServerDataToBuffer(&xml,
                                                "/Dr\xfc"
                                                "cker.ppd",
                                                "h", "de");
  EXPECT_NE(latin.find(L"ppdLocation0=\"/Dr\u00fccker.ppd\""), std::wstring::npos);
  // Long paths are not cut.
  const std::string longPath = "/" + std::string(1500, 'p') + ".ppd";
  // The 1500-character path must appear whole in the attribute.
  EXPECT_NE(ServerDataToBuffer(&xml, longPath.c_str(), "h", "en").find(std::wstring(1500, L'p')),
            std::wstring::npos);
}

// Only a document a standard parser reads whole is made, whatever the server sent.
TEST(ServerDataToText, DocumentOnlyWhenWellFormed) {
  const std::string good =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SMDData version=\"2\">\n"
      "<Device name=\"Press\" model=\"P7\">\n"
      "  <Feature key=\"PageSize\" default=\"A4\"><Option value=\"A4\"/></Feature>\n"
      "</Device>\n</SMDData>\n";
  // Each byte is widened to one wchar_t, which keeps the ASCII test descriptions unchanged.
  auto convert = [](const std::string& description) {
    std::wstring wide(description.begin(), description.end());
    wchar_t* xml = wide.data();
    return ServerDataToBuffer(&xml, "/p.ppd", "10.0.0.1", "en");
  };
  std::map<std::string, std::string> configuration;
  std::string error;
  EXPECT_TRUE(
      tavro::serverdata::testing::ParseServerDataDocument(convert(good), &configuration, &error))
      << error;
  // Every variant the helper derives from the good description must give empty text.
  for (const auto& broken : tavro::serverdata::testing::BrokenDescriptions(good))
    EXPECT_EQ(convert(broken.text), L"") << broken.label;

  // Characters no XML document may hold, from the server.
  const struct {
    const char* label;
    std::wstring description;
  } characters[] = {
      {"a control character", L"<SMDData><Device name=\"a\x01\"/></SMDData>"},
      {"a lone surrogate",
       std::wstring(L"<SMDData><Device name=\"") + wchar_t(0xD800) + L"\"/></SMDData>"},
      {"beyond Unicode",
       std::wstring(L"<SMDData><Device name=\"") + wchar_t(0x110000) + L"\"/></SMDData>"},
  };
  for (const auto& c : characters) {
    std::wstring copy = c.description;
    wchar_t* xml = copy.data();
    EXPECT_EQ(ServerDataToBuffer(&xml, "/p.ppd", "h", "en"), L"") << c.label;
  }
}

// Texts from outside (a job's PPD path and address, a language) stay attribute values: a
// standard parser reads each back as it was, and no attribute can be added.
TEST(ServerDataToText, OutsideTextsStayAttributeValues) {
  wchar_t* xml = W(L"<SMDData><Device name=\"P\"><Feature key=\"K\"/></Device></SMDData>\n");
  struct Case {
    const char* label;
    const char* ppd;
    const char* address;
    const char* language;
    // The two control characters in the last case do not come back; the parser returns a fixed
    // three-byte sequence for each one.
    std::string ppdRead;  // ppdLocation0 as the parser gives it back
  } cases[] = {
      {"plain", "/p.ppd", "10.0.0.1", "de", "/p.ppd"},
      {"quote and attribute", "/p.ppd\" ControlScope=\"Evil", "10.0.0.1\" x=\"",
       "de\" ControlScope=\"Evil", "/p.ppd\" ControlScope=\"Evil"},
      {"markup", "/a<b>&c'd.ppd", "h&<", "<en>", "/a<b>&c'd.ppd"},
      {"line ends and tabs", "/a\nb\rc\td.ppd", "h", "en", "/a\nb\rc\td.ppd"},
      {"control characters", "/a\x01\x1f.ppd", "h", "en", "/a\xef\xbf\xbd\xef\xbf\xbd.ppd"},
  };
  for (const Case& c : cases) {
    const std::wstring document = ServerDataToBuffer(&xml, c.ppd, c.address, c.language);
    std::map<std::string, std::string> configuration;
    std::string error;
    ASSERT_TRUE(
        tavro::serverdata::testing::ParseServerDataDocument(document, &configuration, &error))
        << c.label << ": " << error;
    // Six attributes means the quoted texts added none. These are the locale, encoding,
    // ppdLocation0, server, ControlScope and username.
    EXPECT_EQ(configuration.size(), 6u) << c.label;
    EXPECT_EQ(configuration["ControlScope"], "Driver") << c.label;
    EXPECT_EQ(configuration["ppdLocation0"], c.ppdRead) << c.label;
    EXPECT_EQ(configuration["server"], c.address) << c.label;
    EXPECT_EQ(configuration["locale"], c.language) << c.label;
  }
}

}  // namespace
