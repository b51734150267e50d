// The element model and the serializer: members written, values read back or refused.
#include "analytics/jsonserializer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/log.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analytics/structure.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"
#include "testsupport/wx_log_recorder.h"

namespace {

using nlohmann::json;
using ZUV::Analytic::JSONSerializer;
using ZUV::Analytic::tracker_element;
using ZUV::Analytic::usage_element;
using ZUV::Analytic::wxwidget_element;

// Registering during static initialization sets up the wx base environment before gtest runs any
// test in this binary, so the wx strings and logging used below are ready.
auto* const kToolkit = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

using LogRecorder = tavro::testing::WxLogRecorder;

// Write mode makes each serialize call put members into value() instead of reading them; the test
// at 220 shows that read then answers false.
JSONSerializer Writer() {
  JSONSerializer s;
  s.set_write_mode(true);
  return s;
}

// Default mode reads, so the members placed in value() are what read calls find.
JSONSerializer Reader(json value) {
  JSONSerializer s;
  s.value() = std::move(value);
  return s;
}

// Collects the member names into a sorted set, so tests compare the exact member list whatever
// order the object keeps.
std::set<std::string> Keys(const json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

// An element with every field set to a value of its own.
void Fill(usage_element& e) {
  e.elementId = 6023;
  // The wide name carries a non-ASCII character so the test at 72 can check that it comes out as
  // UTF-8 bytes in the JSON string.
  e.elementName = L"Download \u00e9";
  e.elementType = "wxButton";
  e.windowName = "Tavro Driver Updater";
  e.eventName = "Button-Clicked";
  e.count = 7;
  e.eventType = 10111;
  e.windowId = 777;
  e.lastCountTime = 1536228672;
}

// Three fields stay out of the output. The loop at 76 searches the dumped text for their numbers,
// which catches them written under any key, not only under their own names.
TEST(UsageElementTest, WritesSixMembersAndNothingOfItsTypeWindowOrTime) {
  usage_element e;
  Fill(e);
  JSONSerializer s = Writer();
  e.serialize(s);
  const json& v = s.value();
  EXPECT_EQ(Keys(v), (std::set<std::string>{"elementId", "elementName", "elementType", "windowName",
                                            "eventName", "count"}));
  EXPECT_EQ(v["elementId"], 6023);
  // The wide string is converted, so the JSON holds the two UTF-8 bytes of the accented letter.
  EXPECT_EQ(v["elementName"], "Download \xc3\xa9");
  EXPECT_EQ(v["windowName"], "Tavro Driver Updater");
  EXPECT_EQ(v["count"], 7);
  const std::string text = v.dump();
  for (const char* absent : {"10111", "777", "1536228672"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

// Only eventType, eventName and count are set. The expected object therefore shows the defaults of
// a fresh element (id 0, empty texts), and the -1 event type appears nowhere.
TEST(UsageElementTest, NamedCounterHasIdZeroAndEmptyTexts) {
  usage_element e;
  e.eventType = -1;
  e.eventName = "RefreshPressed";
  e.count = 3;
  JSONSerializer s = Writer();
  e.serialize(s);
  EXPECT_EQ(s.value(), (json{{"elementId", 0},
                             {"elementName", ""},
                             {"elementType", ""},
                             {"windowName", ""},
                             {"eventName", "RefreshPressed"},
                             {"count", 3}}));
}

// Checks all nine fields, including the three that serialize leaves out, since comparing written
// JSON would miss those.
TEST(UsageElementTest, CopyTakesEveryField) {
  usage_element e;
  Fill(e);
  const usage_element c(e);
  EXPECT_EQ(c.elementId, e.elementId);
  EXPECT_EQ(c.elementName, e.elementName);
  EXPECT_EQ(c.elementType, e.elementType);
  EXPECT_EQ(c.windowName, e.windowName);
  EXPECT_EQ(c.eventName, e.eventName);
  EXPECT_EQ(c.count, e.count);
  EXPECT_EQ(c.eventType, e.eventType);
  EXPECT_EQ(c.windowId, e.windowId);
  EXPECT_EQ(c.lastCountTime, e.lastCountTime);
}

TEST(UsageDocumentTest, DocumentHoldsRevisionUsagesApplicationAndSession) {
  wxwidget_element doc;
  for (int i = 1; i <= 2; ++i) {
    auto* e = new usage_element;
    e->elementId = i;
    e->count = i * 10;
    doc.usages.push_back(e);
  }
  doc.application.name = "Tavro Driver Updater";
  doc.application.set_version("1.2.0.003");
  doc.application.set_language("en-US");
  doc.session.sameSession = true;
  doc.session.sessionStartTime = tm{12, 11, 10, 6, 8, 118, 0, 0, 0, 0, nullptr};
  doc.session.sessionEndTime = tm{0, 0, 23, 6, 8, 118, 0, 0, 0, 0, nullptr};
  JSONSerializer s = Writer();
  doc.serialize(s);
  const json& v = s.value();
  EXPECT_EQ(Keys(v), (std::set<std::string>{"revision", "usages", "application", "session"}));
  // Nothing in the test sets the revision, so the 8 comes from the document type itself.
  EXPECT_EQ(v["revision"], 8);
  // ASSERT stops the test before the indexing at 131 and 132 could run on a shorter array.
  ASSERT_EQ(v["usages"].size(), 2u);
  EXPECT_EQ(v["usages"][0]["elementId"], 1);
  EXPECT_EQ(v["usages"][1]["count"], 20);
  EXPECT_EQ(
      v["application"],
      (json{{"name", "Tavro Driver Updater"}, {"version", "1.2.0.003"}, {"language", "en-US"}}));
  EXPECT_EQ(v["session"], (json{{"sameSession", true},
                                {"sessionStartTime", "2018-09-06T10:11:12Z"},
                                {"sessionEndTime", "2018-09-06T23:00:00Z"}}));
}

TEST(DateTimeTest, WritesUtcTextAndReadsItBackWithOrWithoutAFraction) {
  std::tm when{};
  when.tm_year = 118;
  when.tm_mon = 8;
  when.tm_mday = 6;
  when.tm_hour = 10;
  when.tm_min = 11;
  when.tm_sec = 12;
  JSONSerializer w = Writer();
  // Fields left at zero in `when` do not affect the text; only the six set fields are written.
  ASSERT_TRUE(w.write(L"t", when));
  EXPECT_EQ(w.value()["t"], "2018-09-06T10:11:12Z");

  struct Case {
    const char* text;
    int hour, min, sec;
  };
  // With Z, with a fraction and Z, and with a fraction and no Z: all three read back the same
  // whole seconds, so the fraction is dropped and the missing Z is accepted.
  for (const Case& c :
       {Case{"2018-09-06T10:11:12Z", 10, 11, 12}, Case{"2018-09-06T10:11:12.345Z", 10, 11, 12},
        Case{"2018-09-06T10:11:12.5", 10, 11, 12}}) {
    JSONSerializer r = Reader(json{{"t", c.text}});
    std::tm back{};
    EXPECT_TRUE(r.read(L"t", back)) << c.text;
    EXPECT_EQ(back.tm_year, 118) << c.text;
    EXPECT_EQ(back.tm_mon, 8) << c.text;
    EXPECT_EQ(back.tm_mday, 6) << c.text;
    EXPECT_EQ(back.tm_hour, c.hour) << c.text;
    EXPECT_EQ(back.tm_min, c.min) << c.text;
    EXPECT_EQ(back.tm_sec, c.sec) << c.text;
  }
  // Not a string: refused, the record unchanged.
  JSONSerializer r = Reader(json{{"t", 20180906}});
  // Starting from `when` means an hour still equal to 10 after the refusal proves the record was
  // not touched.
  std::tm back = when;
  EXPECT_FALSE(r.read(L"t", back));
  EXPECT_EQ(back.tm_hour, 10);
}

TEST(ReadTest, ValuesOfTheWrongTypeAreRefusedAndLeaveTheFieldAlone) {
  struct Case {
    const char* name;
    json member;
  };
  // The string "true" is not taken as a boolean. Each case runs from both false and true, so a
  // refused read that wrote any default would show up.
  const Case cases[] = {{"string true", "true"},
                        {"number 1", 1},
                        {"null", nullptr},
                        {"object", json::object()},
                        {"array", json::array({true})}};
  for (const Case& c : cases) {
    for (bool initial : {false, true}) {
      JSONSerializer r = Reader(json{{"enabled", c.member}});
      bool field = initial;
      EXPECT_FALSE(r.read(L"enabled", field)) << c.name;
      EXPECT_EQ(field, initial) << c.name;
    }
  }
  struct IntCase {
    const char* name;
    json member;
    bool accepted;
    int expected;
  };
  // 2147483647 is the largest int and is accepted. One past either end is refused instead of
  // wrapping, and the field starts at 42 so a refusal is seen as no change.
  const IntCase ints[] = {{"negative", -5, true, -5},
                          {"largest int", 2147483647, true, 2147483647},
                          {"beyond int", 2147483648LL, false, 42},
                          {"below int", -2147483649LL, false, 42},
                          {"fraction", 1.5, false, 42},
                          {"text", "3", false, 42},
                          {"boolean", true, false, 42}};
  for (const IntCase& c : ints) {
    JSONSerializer r = Reader(json{{"count", c.member}});
    int field = 42;
    EXPECT_EQ(r.read(L"count", field), c.accepted) << c.name;
    EXPECT_EQ(field, c.expected) << c.name;
  }
  // The string reader refuses a number rather than formatting it.
  JSONSerializer r = Reader(json{{"name", 5}});
  wxString text = "kept";
  EXPECT_FALSE(r.read(L"name", text));
  EXPECT_EQ(text, "kept");
}

// A reader refuses write and a writer refuses read. A null key reads and writes the member named
// "".
TEST(ReadTest, ModeDecidesWhichSideActsAndANullKeyIsTheEmptyKey) {
  JSONSerializer r = Reader(json{{"", true}});
  bool field = false;
  EXPECT_FALSE(r.write(L"x", field));
  EXPECT_TRUE(r.read(nullptr, field));
  EXPECT_TRUE(field);
  JSONSerializer w = Writer();
  EXPECT_FALSE(w.read(L"x", field));
  EXPECT_TRUE(w.write(nullptr, 3));
  EXPECT_EQ(w.value(), (json{{"", 3}}));
}

TEST(SwitchDocumentTest, WithoutEnabledTheSwitchStaysAsItWas) {
  tavro::testing::TempDir dir;
  // The file has "Enabled" with a capital letter, which does not match the lowercase key the
  // switch reads, so key matching is case-sensitive.
  tavro::testing::WriteFile(dir.file("s.json"), "{\"other\": true, \"Enabled\": true}\n");
  for (bool initial : {false, true}) {
    JSONSerializer r;
    // The file is well formed, so from_file answers true; the switch stays put only because its
    // member is absent.
    EXPECT_TRUE(r.from_file(dir.file("s.json"), false));
    tracker_element sw;
    sw.enabled = initial;
    sw.serialize(r);
    EXPECT_EQ(sw.enabled, initial);
  }
}

// The output is styled with three-space indentation and a final newline.
TEST(FileTest, ToFileWritesThreeSpaceIndentedUtf8) {
  tavro::testing::TempDir dir;
  JSONSerializer w = Writer();
  tracker_element sw;
  sw.enabled = true;
  sw.serialize(w);
  EXPECT_TRUE(w.to_file(dir.file("wxWidgets.conf.json"), false));
  EXPECT_EQ(tavro::testing::ReadFile(dir.file("wxWidgets.conf.json")),
            "{\n   \"enabled\": true\n}\n");
}

// No folders are created and nothing is logged. The answer is still true, so a caller cannot tell
// from the result that nothing was written.
TEST(FileTest, ToFileIntoAMissingFolderMakesNothingLogsNothingAndAnswersTrue) {
  tavro::testing::TempDir dir;
  LogRecorder log;
  JSONSerializer w = Writer();
  w.write(L"a", 1);
  EXPECT_TRUE(w.to_file(dir.file("missing/sub/x.json"), false));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  // The temp folder is checked empty, so no partial or temporary file is left behind either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_TRUE(log.messages.empty());
}

// A missing file counts as success with a null value, so callers then read nothing and keep their
// fields.
TEST(FileTest, FromFileOfAMissingFileLeavesTheValueEmptyAndAnswersTrue) {
  tavro::testing::TempDir dir;
  LogRecorder log;
  JSONSerializer r;
  EXPECT_TRUE(r.from_file(dir.file("absent.json"), false));
  EXPECT_TRUE(r.value().is_null());
  EXPECT_TRUE(log.messages.empty());
}

TEST(FileTest, FromFileRefusesALinkAFolderAndAnOversizedFile) {
  tavro::testing::TempDir dir;
  tavro::testing::WriteFile(dir.file("real.json"), "{\"enabled\":true}");
  // The link points at a valid file, so refusing it shows that the link itself is rejected, not
  // its content.
  std::filesystem::create_symlink(dir.file("real.json"), dir.file("link.json"));
  std::filesystem::create_directory(dir.file("folder.json"));
  // 2 << 20 gives 2,097,152 spaces, making the file larger than from_file will read. Each refusal
  // below looks like a missing file: true, with a null value.
  tavro::testing::WriteFile(dir.file("big.json"),
                            "{\"enabled\":true" + std::string(2 << 20, ' ') + "}");
  for (const char* name : {"link.json", "folder.json", "big.json"}) {
    JSONSerializer r;
    EXPECT_TRUE(r.from_file(dir.file(name), false)) << name;
    EXPECT_TRUE(r.value().is_null()) << name;
  }
}

// The link at the target name is replaced by a regular file, and the file it pointed to keeps its
// text.
TEST(FileTest, ToFileReplacesALinkAtTheNameInsteadOfWritingThroughIt) {
  tavro::testing::TempDir dir;
  tavro::testing::TempDir outside;
  tavro::testing::WriteFile(outside.file("victim"), "untouched");
  std::filesystem::create_symlink(outside.file("victim"), dir.file("x.json"));
  JSONSerializer w = Writer();
  w.write(L"a", 1);
  EXPECT_TRUE(w.to_file(dir.file("x.json"), false));
  EXPECT_EQ(tavro::testing::ReadFile(outside.file("victim")), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("x.json")));
  EXPECT_EQ(tavro::testing::ReadFile(dir.file("x.json")), "{\n   \"a\": 1\n}\n");
}

TEST(FileDeathTest, TheEncryptedFormStopsTheProgram) {
  tavro::testing::TempDir dir;
  // Asking for the encrypted form ends the process with a message containing "encrypted", in both
  // directions.
  EXPECT_DEATH(Writer().to_file(dir.file("x.json"), true), "encrypted");
  EXPECT_DEATH(JSONSerializer().from_file(dir.file("x.json"), true), "encrypted");
}

}  // namespace
