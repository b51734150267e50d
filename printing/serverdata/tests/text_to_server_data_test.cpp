/*
 * Tests for the parsers that turn text replies into server-data records. Each case feeds a text to
 * one parser with a TestAllocator context, which hands out pattern-filled blocks, frees them at
 * scope end and can fail its n-th request. The results are flattened with Text and Pairs, or with
 * the row helpers here, and compared as wide strings. The round-trip tests feed the matching
 * converter's buffer back into its parser, and the final test captures stderr to check the printed
 * list.
 */
#include "serverdata/text_to_server_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "serverdata/server_data_to_text.h"
#include "serverdata/testing/test_allocator.h"
#include "testsupport/file_util.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::serverdata::testing::TestAllocator;

using tavro::serverdata::testing::Pairs;
using tavro::serverdata::testing::Text;

// A null context or a null out pointer is rejected. When the first allocation request fails, the
// out pointer is cleared rather than left as it was.
TEST(TextToServerData, AllocAndAssignValueRules) {
  TestAllocator alloc;
  wchar_t* out = nullptr;
  EXPECT_FALSE(AllocAndAssignValue(nullptr, &out, L"x"));
  EXPECT_FALSE(AllocAndAssignValue(alloc.context(), nullptr, L"x"));
  ASSERT_TRUE(AllocAndAssignValue(alloc.context(), &out, L"abc"));
  EXPECT_EQ(Text(out), L"abc");
  TestAllocator failing(1);
  // A non-null sentinel that is never dereferenced, so a failure that leaves the out pointer
  // untouched would show as 1 instead of nullptr.
  out = reinterpret_cast<wchar_t*>(1);
  EXPECT_FALSE(AllocAndAssignValue(failing.context(), &out, L"abc"));
  EXPECT_EQ(out, nullptr);
}

// The text is a count line followed by key and value lines. Only keys already in the list with an
// exact match get new values; unknown keys are skipped and EMPTYSTRING stands for an empty value.
// A count of 0 or below fails, while a missing value line, a missing count line or a count larger
// than the lines present still succeeds.
TEST(TextToServerData, PPDDefaults) {
  struct Case {
    const char* label;
    const wchar_t* text;
    bool result;
    const wchar_t* k1;
    const wchar_t* k2;
  } cases[] = {
      {"key K1 set, K2 kept", L"2\nK0\nEMPTYSTRING\nK1\nx\n", true, L"x", L"old2"},
      {"EMPTYSTRING is the empty value", L"1\nK2\nEMPTYSTRING\n", true, L"old1", L""},
      {"first pair of a key wins", L"2\nK1\na\nK1\nb\n", true, L"a", L"old2"},
      {"count 0", L"0\n", false, L"old1", L"old2"},
      {"negative count", L"-3\nK1\nx\n", false, L"old1", L"old2"},
      {"no line at all", L"", true, L"old1", L"old2"},
      {"line feeds only", L"\n\n\n", true, L"old1", L"old2"},
      {"declared count above the lines", L"9\nK1\nx\n", true, L"x", L"old2"},
      {"pairs beyond the declared count are not read", L"1\nK0\na\nK1\nb\n", true, L"old1",
       L"old2"},
      {"key without its value line", L"1\nK1\n", true, L"old1", L"old2"},
      {"keys match exactly", L"2\nK\nx\nK10\ny\n", true, L"old1", L"old2"},
  };
  // Each case rebuilds the list over fresh stack arrays, so a value the parser never touched still
  // reads "old1" or "old2".
  for (const Case& c : cases) {
    TestAllocator alloc;
    wchar_t old1[] = L"old1";
    wchar_t old2[] = L"old2";
    wchar_t key1[] = L"K1";
    wchar_t key2[] = L"K2";
    SDMKeyValuePair pairs[] = {{key1, old1}, {key2, old2}};
    SDMKeyValueList list{2, pairs};
    EXPECT_EQ(PPDDefaultsToSDM(c.text, alloc.context(), &list), c.result) << c.label;
    EXPECT_EQ(Text(pairs[0].value), c.k1) << c.label;
    EXPECT_EQ(Text(pairs[1].value), c.k2) << c.label;
  }
  // The call expects false when both the context and the list are null.
  EXPECT_FALSE(PPDDefaultsToSDM(L"1\nK\nv\n", nullptr, nullptr));
}

// With the first request failing, the call returns false and the old value pointer is set to null
// rather than kept.
TEST(TextToServerData, PPDDefaultsStopsWhenABlockFails) {
  TestAllocator alloc(1);
  wchar_t key[] = L"K1";
  wchar_t old[] = L"old";
  SDMKeyValuePair pairs[] = {{key, old}};
  SDMKeyValueList list{1, pairs};
  EXPECT_FALSE(PPDDefaultsToSDM(L"1\nK1\nx\n", alloc.context(), &list));
  EXPECT_EQ(pairs[0].value, nullptr);
}

// The queue parser builds the pair list itself. Pairs stop at the declared count or at the last
// complete key and value pair, whichever comes first. For example, "2\na\n1\nb\n" gives only a=1,
// because b has no value line. A count of 0 fails.
TEST(TextToServerData, QueueDefaults) {
  struct Case {
    const char* label;
    const wchar_t* text;
    bool result;
    std::vector<std::wstring> pairs;
  } cases[] = {
      {"one pair", L"1\nk\nv\n", true, {L"k=v"}},
      {"empty value", L"2\na\nEMPTYSTRING\nb\nc\n", true, {L"a=", L"b=c"}},
      {"no line", L"", true, {}},
      {"count 0", L"0\n", false, {}},
      {"declared 5, two pairs present", L"5\na\n1\nb\n2\n", true, {L"a=1", L"b=2"}},
      {"declared 1, two pairs present", L"1\na\n1\nb\n2\n", true, {L"a=1"}},
      {"odd number of lines", L"2\na\n1\nb\n", true, {L"a=1"}},
      {"declared count far beyond the text", L"2147483647\na\n1\n", true, {L"a=1"}},
      {"count only", L"3\n", true, {}},
  };
  for (const Case& c : cases) {
    TestAllocator alloc;
    // The header is seeded with count 99 and null pairs, so a correct result proves the parser
    // wrote both fields. Failed cases are not inspected.
    SDMKeyValueList header{99, nullptr};
    SDMKeyValueList* p = &header;
    EXPECT_EQ(QueueDefaultsToSDM(c.text, alloc.context(), &p), c.result) << c.label;
    if (c.result) {
      EXPECT_EQ(Pairs(&header), c.pairs) << c.label;
    }
  }
  TestAllocator alloc;
  SDMKeyValueList* none = nullptr;
  // A null list pointer behind the out argument makes the call fail.
  EXPECT_FALSE(QueueDefaultsToSDM(L"1\nk\nv\n", alloc.context(), &none));
}

TEST(TextToServerData, QueueDefaultsReadsWhatTheConverterWrote) {
  wchar_t k1[] = L"Copies", v1[] = L"1", k2[] = L"Note", v2[] = L"";
  // The third pair has a null value, which the converter writes in a way that reads back as an
  // empty value: "Copies=".
  SDMKeyValuePair pairs[] = {{k1, v1}, {k2, v2}, {k1, nullptr}};
  SDMKeyValueList list{3, pairs};
  TestAllocator alloc;
  SDMKeyValueList header{};
  SDMKeyValueList* p = &header;
  ASSERT_TRUE(QueueDefaultsToSDM(QueueDefaultsToBuffer(&list), alloc.context(), &p));
  EXPECT_EQ(Pairs(&header), (std::vector<std::wstring>{L"Copies=1", L"Note=", L"Copies="}));
}

// Both parsers share one signature and copy the whole text verbatim, line feeds included. Empty
// text fails.
TEST(TextToServerData, SingleTexts) {
  using Parser = bool (*)(const std::wstring&, void*, wchar_t**);
  for (Parser parse : {&UpdateVeltraneOptionsToSDM, &UpdateKelvoraMastersToSDM}) {
    TestAllocator alloc;
    wchar_t* out = reinterpret_cast<wchar_t*>(1);
    EXPECT_FALSE(parse(L"", alloc.context(), &out));
    ASSERT_TRUE(parse(L"Master 1\nMaster 2\n", alloc.context(), &out));
    EXPECT_EQ(Text(out), L"Master 1\nMaster 2\n");
    TestAllocator failing(1);
    // The out pointer still holds the earlier successful result here. A failing first request must
    // reset it to nullptr.
    EXPECT_FALSE(parse(L"x", failing.context(), &out));
    EXPECT_EQ(out, nullptr);
  }
}

// The text is split on line feeds and empty lines are dropped. The first remaining line fills
// first, and the last later line fills second, so "a1\nb\nc\nd" gives a1 and d. The result does
// not depend on what was filled: "A\nB" fills both but returns false, and "\n\n\n" fills neither
// but returns true.
TEST(TextToServerData, Calibration) {
  struct Case {
    const char* label;
    const wchar_t* text;
    bool result;
    const wchar_t* first;
    const wchar_t* second;
  } cases[] = {
      {"two texts", L"Press\nCoated", true, L"Press", L"Coated"},
      {"empty first line vanishes", L"\nB", true, L"B", L"<null>"},
      {"both absent", L"\n", false, L"<null>", L"<null>"},
      {"one-character first text", L"A\nB", false, L"A", L"B"},
      {"last further line wins", L"a1\nb\nc\nd", true, L"a1", L"d"},
      {"empty text", L"", false, L"<null>", L"<null>"},
      {"line feeds only", L"\n\n\n", true, L"<null>", L"<null>"},
  };
  for (const Case& c : cases) {
    TestAllocator alloc;
    wchar_t* first = nullptr;
    wchar_t* second = nullptr;
    EXPECT_EQ(GetCalibrationToSDM(c.text, alloc.context(), 7, &first, &second), c.result)
        << c.label;
    EXPECT_EQ(Text(first), c.first) << c.label;
    EXPECT_EQ(Text(second), c.second) << c.label;
  }
  TestAllocator failing(1);
  wchar_t* first = nullptr;
  wchar_t* second = nullptr;
  // Request 1 fails on the first line, so first stays null. The second line gets request 2, and
  // the call still returns true.
  EXPECT_TRUE(GetCalibrationToSDM(L"first\nsecond", failing.context(), 0, &first, &second));
  EXPECT_EQ(first, nullptr) << "a line whose block fails is skipped";
  EXPECT_EQ(Text(second), L"second");
}

// Flattens one toner entry into "text1|n1|n2|text2|n3|n4|n5", with <null> for a null text.
std::wstring TonerRow(const SDMTonerInfo& t) {
  return Text(t.text1) + L"|" + std::to_wstring(t.number1) + L"|" + std::to_wstring(t.number2) +
         L"|" + Text(t.text2) + L"|" + std::to_wstring(t.number3) + L"|" +
         std::to_wstring(t.number4) + L"|" + std::to_wstring(t.number5);
}

// A null array gives no rows. Otherwise exactly count entries are read.
std::vector<std::wstring> TonerRows(const SDMTonerInfoArray* a) {
  std::vector<std::wstring> rows;
  for (int32_t i = 0; a != nullptr && i < a->count; ++i) rows.push_back(TonerRow(a->entries[i]));
  return rows;
}

// The text is a count line, then one line per entry, with fields split on '@'. In every
// expectation number2 reads 100, whatever its field holds. NULL gives a null text2, and the last
// three numbers are set only when a text2 field is present. Extra fields are ignored. A line of
// 1024 characters fails and one of 1023 passes.
TEST(TextToServerData, Toner) {
  // longLine has 1024 characters before its first '@', and limitLine has 1023 and no '@'.
  const std::wstring longLine = L"1\n" + std::wstring(1024, L'x') + L"@1\n";
  const std::wstring limitLine = L"1\n" + std::wstring(1023, L'x') + L"\n";
  struct Case {
    const char* label;
    std::wstring text;
    bool result;
    std::vector<std::wstring> rows;
  } cases[] = {
      {"the documented entry", L"1\nK@80@7@NULL@1@2@3\n", true, {L"K|80|100|<null>|1|2|3"}},
      {"empty second text", L"1\nC@-5@100@@0@0@7\n", true, {L"C|-5|100||0|0|7"}},
      {"declared 5, two lines present",
       L"5\nA@1@0@a@1@1@1\nB@2\n",
       true,
       {L"A|1|100|a|1|1|1", L"B|2|100|<null>|0|0|0"}},
      {"lines beyond the declared count", L"1\nA@1\nB@2\n", true, {L"A|1|100|<null>|0|0|0"}},
      {"no @ at all", L"1\nplain\n", true, {L"plain|0|100|<null>|0|0|0"}},
      {"fewer than four fields", L"1\nK@80@7\n", true, {L"K|80|100|<null>|0|0|0"}},
      {"extra fields ignored", L"1\nK@1@2@t@3@4@5@6@7\n", true, {L"K|1|100|t|3|4|5"}},
      {"count 0", L"0\nK@1\n", false, {}},
      {"negative count", L"-1\nK@1\n", false, {}},
      {"count line only", L"3\n", false, {}},
      {"empty text", L"", false, {}},
      {"line over the limit", longLine, false, {}},
      {"line at the limit", limitLine, true, {std::wstring(1023, L'x') + L"|0|100|<null>|0|0|0"}},
  };
  for (const Case& c : cases) {
    TestAllocator alloc;
    SDMTonerInfoArray* out = nullptr;
    EXPECT_EQ(GetTonerInfoToSDM(c.text, alloc.context(), &out), c.result) << c.label;
    if (c.result) {
      EXPECT_EQ(TonerRows(out), c.rows) << c.label;
    }
  }
}

TEST(TextToServerData, TonerReadsWhatTheConverterWrote) {
  wchar_t k[] = L"Black", c[] = L"Cyan", cc[] = L"C";
  SDMTonerInfo entries[] = {{k, 95, 100, nullptr, 1, 2, 3}, {c, 80, 100, cc, 4, 5, 6}};
  SDMTonerInfoArray array{entries, 2, 0};
  SDMTonerInfoArray* p = &array;
  TestAllocator alloc;
  SDMTonerInfoArray* out = nullptr;
  ASSERT_TRUE(GetTonerInfoToSDM(TonerInfoToBuffer(&p), alloc.context(), &out));
  EXPECT_EQ(TonerRows(out),
            (std::vector<std::wstring>{TonerRow(entries[0]), TonerRow(entries[1])}));
}

// The text declares three entries, and each entry needs one text block. A failure at request 1
// leaves out null. Failures at 2 or 3 give an array with count 0 and false. Failures at 4 or 5
// give true with count 1 or 2, the entries filled before the failing block.
TEST(TextToServerData, TonerBlockFailingPartWay) {
  // Requests: header, entries, then text1 of each entry (and text2 when present).
  struct Case {
    int failAt;
    bool result;
    int32_t count;
  } cases[] = {{1, false, -1}, {2, false, 0}, {3, false, 0}, {4, true, 1}, {5, true, 2}};
  for (const Case& c : cases) {
    TestAllocator alloc(c.failAt);
    SDMTonerInfoArray* out = nullptr;
    EXPECT_EQ(GetTonerInfoToSDM(L"3\nA@1\nB@2\nC@3\n", alloc.context(), &out), c.result)
        << "fail at " << c.failAt;
    if (c.count < 0)
      EXPECT_EQ(out, nullptr);
    else
      EXPECT_EQ(out->count, c.count) << "the count is the entries filled, fail at " << c.failAt;
  }
}

// Flattens the eight texts of a tray, each followed by '|', then number1 and number2.
std::wstring TrayRow(const SDMTrayInfo& t) {
  std::wstring row;
  for (const wchar_t* text : t.texts) row += Text(text) + L"|";
  return row + std::to_wstring(t.number1) + L"|" + std::to_wstring(t.number2);
}

std::vector<std::wstring> TrayRows(const SDMTrayInfoArray* a) {
  std::vector<std::wstring> rows;
  for (int32_t i = 0; a != nullptr && i < a->count; ++i) rows.push_back(TrayRow(a->entries[i]));
  return rows;
}

// Builds "declared:" followed by present colon-ended records: T<i>, seven letters, i and 1. For
// example, ManyTrays(2, 1) gives "2:T0@b@c@d@e@f@g@h@0@1:".
std::wstring ManyTrays(int declared, int present) {
  std::wstring text = std::to_wstring(declared) + L":";
  for (int i = 0; i < present; ++i)
    text += L"T" + std::to_wstring(i) + L"@b@c@d@e@f@g@h@" + std::to_wstring(i) + L"@1:";
  return text;
}

// Records are separated by colons, and runs of colons collapse. A text field missing from the
// record reads N/A, an empty field stays empty, and EMPTY becomes empty only in texts 3 to 6.
// number2 reads 100 in every expected row. A count of 0, a count with no record, and a record of
// 2056 characters all fail.
TEST(TextToServerData, Trays) {
  const std::wstring na = L"N/A|";
  struct Case {
    const char* label;
    std::wstring text;
    bool result;
    std::vector<std::wstring> rows;
  } cases[] = {
      {"the documented entry",
       L"1:a@b@EMPTY@d@EMPTY@EMPTY@g@h@9@10:",
       true,
       {L"a|b||d|||g|h|9|100"}},
      {"record without @", L"1:a:", true, {L"a|" + na + na + na + na + na + na + na + L"0|100"}},
      {"trailing @ gives N/A",
       L"1:a@b@:",
       true,
       {L"a|b|" + na + na + na + na + na + na + L"0|100"}},
      {"empty fields kept", L"1:a@@c@d@e@f@g@h@3:", true, {L"a||c|d|e|f|g|h|3|100"}},
      {"EMPTY only in texts 3 to 6",
       L"1:EMPTY@EMPTY@x@x@x@x@EMPTY@EMPTY@1:",
       true,
       {L"EMPTY|EMPTY|x|x|x|x|EMPTY|EMPTY|1|100"}},
      {"declared 3, one record present",
       L"3:a@b@c@d@e@f@g@h@1@1:",
       true,
       {L"a|b|c|d|e|f|g|h|1|100"}},
      {"records beyond the declared count",
       L"1:a@b@c@d@e@f@g@h@1@1:x@y:",
       true,
       {L"a|b|c|d|e|f|g|h|1|100"}},
      {"runs of colons collapse", L"1::::a@b@c@d@e@f@g@h@1@1::", true, {L"a|b|c|d|e|f|g|h|1|100"}},
      {"count 0", L"0:a@b:", false, {}},
      {"count only", L"2:", false, {}},
      {"empty text", L"", false, {}},
      {"record over the limit", L"1:" + std::wstring(2056, L'x') + L":", false, {}},
  };
  for (const Case& c : cases) {
    TestAllocator alloc;
    SDMTrayInfoArray* out = nullptr;
    EXPECT_EQ(GetTrayInfoToSDM(c.text, alloc.context(), &out), c.result) << c.label;
    if (c.result) {
      EXPECT_EQ(TrayRows(out), c.rows) << c.label;
    }
  }
}

// However many records are declared or present beyond twenty, the array holds 20, and entry 19 is
// the twentieth record, T19 with number 19.
TEST(TextToServerData, TwentyFiveTraysGiveTwenty) {
  for (int declared : {25, 30}) {
    TestAllocator alloc;
    SDMTrayInfoArray* out = nullptr;
    ASSERT_TRUE(GetTrayInfoToSDM(ManyTrays(declared, 25), alloc.context(), &out));
    ASSERT_EQ(out->count, 20);
    EXPECT_EQ(Text(out->entries[19].texts[0]), L"T19");
    EXPECT_EQ(out->entries[19].number1, 19);
  }
}

TEST(TextToServerData, TraysReadWhatTheConverterWrote) {
  wchar_t a[] = L"Tray 1", b[] = L"Letter", e[] = L"", d[] = L"Plain", g[] = L"75", h[] = L"Tray1";
  SDMTrayInfo entries[] = {{{a, b, e, d, e, e, g, h}, 80, 100}};
  SDMTrayInfoArray array{entries, 1, 0};
  SDMTrayInfoArray* p = &array;
  TestAllocator alloc;
  SDMTrayInfoArray* out = nullptr;
  ASSERT_TRUE(GetTrayInfoToSDM(TrayInfoToBuffer(&p), alloc.context(), &out));
  EXPECT_EQ(TrayRows(out), std::vector<std::wstring>{TrayRow(entries[0])});
}

// The failure falls inside the second record. The call returns false but still hands out the
// array, with count 1 for the record completed first.
TEST(TextToServerData, TrayBlockFailing) {
  TestAllocator alloc(3 + 8 + 2);  // header, entries, eight texts of the first, then fails
  SDMTrayInfoArray* out = nullptr;
  EXPECT_FALSE(GetTrayInfoToSDM(ManyTrays(2, 2), alloc.context(), &out));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->count, 1);
}

// Lines are "value:item". The value is the text before the first colon, so "a:b:ServerOS" gives
// "a". The first line that names the item anywhere decides the result, so a line where ServerName
// appears as the value makes the lookup fail. An item given as a number, or an enum value of 3, is
// not found.
TEST(TextToServerData, ServerInfo) {
  struct Case {
    const char* label;
    const wchar_t* text;
    JPSERVERINFO item;
    bool result;
    const wchar_t* value;
  } cases[] = {
      {"by name", L"S1:ServerName\n", JPSERVERINFO_ServerName, true, L"S1"},
      {"by number is not found", L"S1:0\n", JPSERVERINFO_ServerName, false, nullptr},
      {"later line", L"2.1:ServerVersion\n4096:MemSize\n", JPSERVERINFO_MemSize, true, L"4096"},
      {"first line naming the item decides", L"ServerName:ServerOS\nS:ServerName\n",
       JPSERVERINFO_ServerName, false, nullptr},
      {"value with colons", L"a:b:ServerOS\n", JPSERVERINFO_ServerOS, true, L"a"},
      {"item outside the table", L"x:ServerName\n", static_cast<JPSERVERINFO>(3), false, nullptr},
      {"empty text", L"", JPSERVERINFO_ServerName, false, nullptr},
  };
  for (const Case& c : cases) {
    TestAllocator alloc;
    wchar_t* out = nullptr;
    EXPECT_EQ(GetServerInfoToSDM(c.text, alloc.context(), c.item, &out), c.result) << c.label;
    if (c.result) {
      EXPECT_EQ(Text(out), c.value) << c.label;
    }
  }
}

// Lines are "name=value", and the value runs from the first '=' to the end of the line. The first
// line matching the name decides, even a longer name with the same prefix, which is why
// GA_EMBEDDED is neither supported nor valued. Only the value "yes" counts as supported.
TEST(TextToServerData, Features) {
  struct Case {
    const char* label;
    const wchar_t* text;
    const wchar_t* name;
    bool supported;
    bool hasValue;
    const wchar_t* value;
  } cases[] = {
      {"supported", L"GA1_TRAPPING=yes\n", L"GA1_TRAPPING", true, true, L"yes"},
      {"first matching line decides", L"GA_EMBEDDED_PLUS=yes\nGA_EMBEDDED=yes\n", L"GA_EMBEDDED",
       false, false, nullptr},
      {"valued", L"MAXCOPIES=9999\n", L"MAXCOPIES", false, true, L"9999"},
      {"value with =", L"X=a=b\n", L"X", false, true, L"a=b"},
      {"line without =", L"GA1_TRAPPING\n", L"GA1_TRAPPING", false, false, nullptr},
      {"absent", L"A=yes\n", L"B", false, false, nullptr},
      {"empty text", L"", L"A", false, false, nullptr},
  };
  for (const Case& c : cases) {
    TestAllocator alloc;
    // This call gets a null context, and supported cases still pass.
    EXPECT_EQ(IsServerFeatureSupportedToSDM(c.text, nullptr, c.name), c.supported) << c.label;
    wchar_t* out = nullptr;
    EXPECT_EQ(GetServerFeatureValueToSDM(c.text, alloc.context(), c.name, &out), c.hasValue)
        << c.label;
    if (c.hasValue) {
      EXPECT_EQ(Text(out), c.value) << c.label;
    }
  }
}

// A count line is followed by "name=value" items. Unlike the other parsers, a count of 0 succeeds
// with no pairs. An item without '=' becomes a key with an empty value, and a 1024-character key
// fails.
TEST(TextToServerData, DeviceLinkProfiles) {
  struct Case {
    const char* label;
    std::wstring text;
    bool result;
    std::vector<std::wstring> pairs;
  } cases[] = {
      {"two profiles", L"2\nA=a.icc\nB=b.icc\n", true, {L"A=a.icc", L"B=b.icc"}},
      {"line feeds only", L"\n\n", true, {}},
      {"count 0", L"0\n", true, {}},
      {"declared 4, one present", L"4\nA=a\n", true, {L"A=a"}},
      {"item without =", L"1\nlonely\n", true, {L"lonely="}},
      {"empty text", L"", false, {}},
      {"item over the limit", L"1\n" + std::wstring(1024, L'k') + L"=v\n", false, {}},
  };
  for (const Case& c : cases) {
    TestAllocator alloc;
    SDMKeyValueList* out = nullptr;
    EXPECT_EQ(GetAllDeviceLinkProfilesToSDM(c.text, alloc.context(), 0, &out), c.result) << c.label;
    if (c.result) {
      EXPECT_EQ(Pairs(out), c.pairs) << c.label;
    }
  }
}

// The builder splits each item at its first '=' and cuts the value at a line feed. It returns 0 on
// success, and 7100 for a null out, a negative count or a 4096-character item.
TEST(TextToServerData, KeyValueBuilder) {
  TestAllocator alloc;
  wchar_t i1[] = L"k=", i2[] = L"a=b=c", i3[] = L"v=x\ny", i4[] = L"=only";
  wchar_t* items[] = {i1, i2, i3, i4};
  SDMKeyValueList* out = nullptr;
  EXPECT_EQ(SDMAllocKeyValueListFromKeyValueSetWChar(items, alloc.context(), 4, &out), 0);
  EXPECT_EQ(Pairs(out), (std::vector<std::wstring>{L"k=", L"a=b=c", L"v=x", L"=only"}));
  EXPECT_EQ(SDMAllocKeyValueListFromKeyValueSetWChar(items, alloc.context(), 1, nullptr), 7100);
  EXPECT_EQ(SDMAllocKeyValueListFromKeyValueSetWChar(items, alloc.context(), -1, &out), 7100);
  std::wstring huge(4096, L'x');
  wchar_t* tooLong[] = {huge.data()};
  EXPECT_EQ(SDMAllocKeyValueListFromKeyValueSetWChar(tooLong, alloc.context(), 1, &out), 7100);
  // A failure at any of the first four requests makes the builder return 4096.
  for (int failAt : {1, 2, 3, 4}) {
    TestAllocator failing(failAt);
    SDMKeyValueList* list = nullptr;
    EXPECT_EQ(SDMAllocKeyValueListFromKeyValueSetWChar(items, failing.context(), 4, &list), 4096)
        << "fail at " << failAt;
  }
}

TEST(TextToServerData, KeyValueBuilderFromFile) {
  tavro::testing::TempDir dir;
  ASSERT_TRUE(tavro::testing::WriteFile(dir.file("items"), "a=1\nb=\nc=3\n"));
  std::FILE* file = std::fopen(dir.file("items").c_str(), "r");
  ASSERT_NE(file, nullptr);
  TestAllocator alloc;
  SDMKeyValueList* out = nullptr;
  // The count of 5 is above the three lines the file holds, and the builder still returns the
  // three pairs.
  EXPECT_EQ(SDMAllocKeyValueListFromKeyValueSet(file, alloc.context(), 5, &out), 0);
  EXPECT_EQ(Pairs(out), (std::vector<std::wstring>{L"a=1", L"b=", L"c=3"}));
  std::fclose(file);
}

// A line feed inside a key is printed as a backslash and n, so each text stays on one line. The
// null key of the second pair prints no key line, but its value line is still printed with index
// 1.
TEST(TextToServerData, PrintListKeepsOneLinePerText) {
  wchar_t k[] = L"a\nPPD: *x", v[] = L"v";
  SDMKeyValuePair pairs[] = {{k, v}, {nullptr, v}};
  SDMKeyValueList list{2, pairs};
  tavro::testing::StderrCapture capture;
  PrintSDMKeyValueList(&list);
  EXPECT_EQ(capture.Finish(),
            "PrintSDMKeyValueList szKey0 =a\\nPPD: *x\nPrintSDMKeyValueList szValue0 =v\n"
            "PrintSDMKeyValueList szValue1 =v\n");
}

}  // namespace
