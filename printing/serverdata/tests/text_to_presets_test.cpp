/*
 * Tests the parsers that read back the text formats written by server_data_to_text: help strings,
 * preset names, preset blocks looked up by name, local presets text, and DMT override XML. Most
 * results are allocated through a TestAllocator context. A TestAllocator built with a number
 * serves as a failing allocator, and the parser must then return false. Two round-trip tests feed
 * converter output straight into the parsers. Preset names and non-module local presets are freed
 * with std::free by the test.
 */
#include "serverdata/text_to_presets.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "serverdata/server_data_to_text.h"
#include "serverdata/testing/test_allocator.h"
#include "testsupport/stderr_capture.h"

namespace {

using tavro::serverdata::testing::TestAllocator;

using tavro::serverdata::testing::Pairs;
using tavro::serverdata::testing::Text;

// The count line comes first. A larger declared count yields only the strings present and sets
// count to that number. Strings past the declared count are ignored. A count line alone fails. A
// 2048-character string fails after count is set to 1. Count 0 and empty text fail before count is
// written, which leaves -1.
TEST(TextToPresets, HelpStrings) {
  struct Case {
    const char* label;
    std::wstring text;
    bool result;
    int64_t count;
    std::vector<std::wstring> strings;
  } cases[] = {
      {"two strings", L"2\nA\nB\n", true, 2, {L"A", L"B"}},
      {"count line only", L"2\n", false, 0, {}},
      {"declared 9, one present", L"9\nOnly\n", true, 1, {L"Only"}},
      {"strings beyond the declared count", L"1\nA\nB\n", true, 1, {L"A"}},
      {"count 0", L"0\nA\n", false, -1, {}},
      {"empty text", L"", false, -1, {}},
      {"string over the limit", L"1\n" + std::wstring(2048, L'h') + L"\n", false, 1, {}},
  };
  for (const Case& c : cases) {
    TestAllocator alloc;
    wchar_t** strings = nullptr;
    // Starting at -1 shows whether the parser wrote the count.
    int64_t count = -1;
    EXPECT_EQ(
        GetLoclHelpStringsToSDM(c.text, alloc.context(), 0, nullptr, nullptr, &strings, &count),
        c.result)
        << c.label;
    EXPECT_EQ(count, c.count) << c.label;
    // The strings are only read back when the parse succeeded.
    if (!c.result) continue;
    std::vector<std::wstring> got;
    for (int64_t i = 0; i < count; ++i) got.push_back(Text(strings[i]));
    EXPECT_EQ(got, c.strings) << c.label;
  }
}

TEST(TextToPresets, HelpStringsReadWhatTheConverterWrote) {
  wchar_t a[] = L"Applies clear coat.", b[] = L"No clear coat.";
  wchar_t* array[] = {a, b};
  wchar_t** p = array;
  TestAllocator alloc;
  wchar_t** strings = nullptr;
  int64_t count = 0;
  ASSERT_TRUE(GetLoclHelpStringsToSDM(LoclHelpStringsToBuffer(&p, 2), alloc.context(), 0, nullptr,
                                      nullptr, &strings, &count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Text(strings[1]), L"No clear coat.");
}

// Each "EFBBBF" in the text becomes the character U+FEFF, with LC_CTYPE set to C.UTF-8 for the
// conversion.
TEST(TextToPresets, LocalPresetsReplaceTheByteOrderMarkText) {
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  // The name is copied because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string saved = old != nullptr ? old : "C";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Case {
    bool fromModule;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    TestAllocator alloc;
    wchar_t* out = nullptr;
    ASSERT_TRUE(GetLocalPresetsDataToSDM(L"xEFBBBFyEFBBBF", c.fromModule, alloc.context(), &out));
    EXPECT_EQ(Text(out), L"x\uFEFFy\uFEFF");
    // Outside the module, the result is allocated by the parser and freed by the test with
    // std::free; module results belong to the allocator.
    if (!c.fromModule) std::free(out);
  }
  TestAllocator alloc;
  wchar_t* out = nullptr;
  // Empty text fails, and a failing allocator fails and leaves the output null.
  EXPECT_FALSE(GetLocalPresetsDataToSDM(L"", true, alloc.context(), &out));
  TestAllocator failing(1);
  EXPECT_FALSE(GetLocalPresetsDataToSDM(L"abc", true, failing.context(), &out));
  EXPECT_EQ(out, nullptr);
  // The saved locale is restored so later tests run under the locale they started with.
  std::setlocale(LC_CTYPE, saved.c_str());
}

// Names go through no allocator context; the array and each name are freed by the test with
// std::free. A count of 2147483647 with one name present still succeeds with that name. A
// 1024-character name, a count line alone, count 0 or empty text fail.
TEST(TextToPresets, PresetNames) {
  struct Case {
    const char* label;
    std::wstring text;
    bool result;
    std::vector<std::wstring> names;
  } cases[] = {
      {"two names", L"2\nP1\nP2\n", true, {L"P1", L"P2"}},
      {"declared 5, one present", L"5\nP1\n", true, {L"P1"}},
      {"names beyond the declared count", L"1\nP1\nP2\n", true, {L"P1"}},
      {"count 0", L"0\nP1\n", false, {}},
      {"count far beyond the text", L"2147483647\nP1\n", true, {L"P1"}},
      {"count only", L"3\n", false, {}},
      {"empty text", L"", false, {}},
      {"name over the limit", L"1\n" + std::wstring(1024, L'n') + L"\n", false, {}},
  };
  for (const Case& c : cases) {
    wchar_t** names = nullptr;
    int32_t count = -1;
    EXPECT_EQ(GetServerPresetNamesListToSDM(c.text, nullptr, &names, &count), c.result) << c.label;
    std::vector<std::wstring> got;
    for (int32_t i = 0; c.result && i < count; ++i) got.push_back(Text(names[i]));
    EXPECT_EQ(got, c.names) << c.label;
    for (int32_t i = 0; c.result && i < count; ++i) std::free(names[i]);
    // Freeing the array also runs after a failed parse, when it is still null.
    std::free(names);
  }
}

// The expected pairs of each section are written as "key=value" for comparison through Pairs.
struct PresetCase {
  const char* label;
  std::wstring text;
  std::wstring name;
  bool result;
  std::vector<std::wstring> job;
  std::vector<std::wstring> impose;
  std::vector<std::wstring> preset;
};

// The name must match a whole line, so "P10" does not match "P1". Fewer items than a section
// declares builds nothing, and so does a count far beyond the text, unlike preset names. A first
// section with count 0 ends the parse with false. A later one with count 0 is skipped, and the
// next section is read.
TEST(TextToPresets, PresetDataByName) {
  const std::wstring twoPresets =
      L"P1\nJPKeyValues=1\na=1\nP2\nJPKeyValues=1\nb=2\nImposeKeyValues=1\nc=3\n";
  PresetCase cases[] = {
      {"a section the preset lacks stays empty", twoPresets, L"P1", true, {L"a=1"}, {}, {}},
      {"the second preset", twoPresets, L"P2", true, {L"b=2"}, {L"c=3"}, {}},
      {"all three sections",
       L"Q\nJPKeyValues=2\nx=1\ny=\nImposeKeyValues=1\nLayout=2up\nPresetKeyValues=1\nOwner=a\n",
       L"Q",
       true,
       {L"x=1", L"y="},
       {L"Layout=2up"},
       {L"Owner=a"}},
      {"only a substring of a name line", L"P10\nJPKeyValues=1\na=1\n", L"P1", false, {}, {}, {}},
      {"no such preset", twoPresets, L"P3", false, {}, {}, {}},
      {"fewer items than declared builds nothing",
       L"P\nJPKeyValues=3\na=1\n",
       L"P",
       false,
       {},
       {},
       {}},
      {"first section with count 0 ends the parse",
       L"P\nJPKeyValues=0\nImposeKeyValues=1\nc=3\n",
       L"P",
       false,
       {},
       {},
       {}},
      {"count 0 after a section with items",
       L"P\nJPKeyValues=1\na=1\nImposeKeyValues=0\nPresetKeyValues=1\no=1\n",
       L"P",
       true,
       {L"a=1"},
       {},
       {L"o=1"}},
      {"name line alone", L"P\nNext\nJPKeyValues=1\na=1\n", L"P", false, {}, {}, {}},
      {"item over the limit",
       L"P\nJPKeyValues=1\n" + std::wstring(1024, L'i') + L"\n",
       L"P",
       false,
       {},
       {},
       {}},
      {"declared count far beyond the text",
       L"P\nJPKeyValues=2147483647\na=1\n",
       L"P",
       false,
       {},
       {},
       {}},
      {"empty text", L"", L"P", false, {}, {}, {}},
  };
  for (const PresetCase& c : cases) {
    TestAllocator alloc;
    SDMKeyValueList* job = nullptr;
    SDMKeyValueList* impose = nullptr;
    SDMKeyValueList* preset = nullptr;
    EXPECT_EQ(
        GetServerPresetDataByNameToSDM(c.text, alloc.context(), c.name, &job, &impose, &preset),
        c.result)
        << c.label;
    EXPECT_EQ(Pairs(job), c.job) << c.label;
    EXPECT_EQ(Pairs(impose), c.impose) << c.label;
    EXPECT_EQ(Pairs(preset), c.preset) << c.label;
  }
}

// Two converter blocks are joined into one text. Finding "Fast" yields only its job pairs, because
// Booklet's imposition section lies after the next name line. The second lookup reuses the same
// outputs, and a section the found preset lacks comes back null rather than keeping the earlier
// result.
TEST(TextToPresets, PresetBlocksReadWhatTheConverterWrote) {
  wchar_t k1[] = L"Resolution", v1[] = L"300", k2[] = L"Layout", v2[] = L"2up";
  SDMKeyValuePair jobPairs[] = {{k1, v1}};
  SDMKeyValuePair imposePairs[] = {{k2, v2}};
  SDMKeyValueList jobList{1, jobPairs};
  SDMKeyValueList imposeList{1, imposePairs};
  SDMKeyValueList* job = &jobList;
  SDMKeyValueList* impose = &imposeList;
  SDMKeyValueList* none = nullptr;
  const std::wstring text = ServerPresetDataByNameToBuffer(L"Fast", &job, &none, &none) +
                            ServerPresetDataByNameToBuffer(L"Booklet", &none, &impose, &none);
  TestAllocator alloc;
  SDMKeyValueList* outJob = nullptr;
  SDMKeyValueList* outImpose = nullptr;
  SDMKeyValueList* outPreset = nullptr;
  ASSERT_TRUE(GetServerPresetDataByNameToSDM(text, alloc.context(), L"Fast", &outJob, &outImpose,
                                             &outPreset));
  EXPECT_EQ(Pairs(outJob), std::vector<std::wstring>{L"Resolution=300"});
  EXPECT_EQ(outImpose, nullptr) << "Booklet's imposition belongs to Booklet";
  ASSERT_TRUE(GetServerPresetDataByNameToSDM(text, alloc.context(), L"Booklet", &outJob, &outImpose,
                                             &outPreset));
  EXPECT_EQ(outJob, nullptr);
  EXPECT_EQ(Pairs(outImpose), std::vector<std::wstring>{L"Layout=2up"});
}

// The Controls section lists B before A, and Lock holds one pair, which makes the sorting and the
// locked output visible.
const wchar_t kDmt[] =
    L"<DMT><Category name=\"UI-Modification\">\n"
    L"<Controls>\n"
    L"<ZUVPPD key=\"B\" default=\"2\"/>\n"
    L"<ZUVPPD key=\"A\" default=\"1\"/>\n"
    L"</Controls>\n"
    L"<Lock>\n"
    L"<ZUVPPD key=\"L\" value=\"yes\"/>\n"
    L"</Lock>\n"
    L"</Category></DMT>";

// Controls come out sorted by key, and Lock pairs fill the locked list. The hidden output starts
// as a non-null marker to show that a kind without pairs leaves it as given. A DMT with no
// category succeeds even with all outputs null.
TEST(TextToPresets, DmtOverrides) {
  tavro::testing::StderrCapture quiet;
  TestAllocator alloc;
  SDMKeyValueList* controls = nullptr;
  SDMKeyValueList* locked = nullptr;
  SDMKeyValueList* hidden = reinterpret_cast<SDMKeyValueList*>(0x1);
  ASSERT_TRUE(GetDMTOverridesToSDM(kDmt, alloc.context(), &controls, &locked, &hidden));
  EXPECT_EQ(Pairs(controls), (std::vector<std::wstring>{L"A=1", L"B=2"}));
  EXPECT_EQ(Pairs(locked), std::vector<std::wstring>{L"L=yes"});
  EXPECT_EQ(hidden, reinterpret_cast<SDMKeyValueList*>(0x1)) << "a kind without pairs is left";

  SDMKeyValueList* controls2 = nullptr;
  // Lock has pairs but no output to hold them, so the call fails, although the controls are
  // already built.
  EXPECT_FALSE(GetDMTOverridesToSDM(kDmt, alloc.context(), &controls2, nullptr, nullptr));
  EXPECT_EQ(Pairs(controls2), (std::vector<std::wstring>{L"A=1", L"B=2"}))
      << "the controls are built before the missing locked-keys output is found";
  EXPECT_TRUE(GetDMTOverridesToSDM(L"<none/>", alloc.context(), nullptr, nullptr, nullptr));
  // Failing at each of the first three allocations must make the whole call return false.
  for (int failAt : {1, 2, 3}) {
    TestAllocator failing(failAt);
    SDMKeyValueList* c = nullptr;
    SDMKeyValueList* l = nullptr;
    EXPECT_FALSE(GetDMTOverridesToSDM(kDmt, failing.context(), &c, &l, nullptr)) << failAt;
  }
}

}  // namespace
