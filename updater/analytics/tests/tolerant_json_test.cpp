// The lenient reading of switch files: what it accepts, what it refuses.
#include "tolerant_json.h"

#include <gtest/gtest.h>

#include <string>

#include "analytics/jsonserializer.h"
#include "analytics/structure.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

// Sets up the wx base environment before any test runs, as the serializer reading below needs.
auto* const kToolkit = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// `parses` is the expected answer of from_file.
struct Case {
  const char* name;
  std::string text;
  bool parses;
  // The switch after reading, starting from off and from on; -1: unchanged.
  int enabled;
};

TEST(TolerantSwitchTest, SwitchFilesInEveryForm) {
  // Accepted: comments, literals in any letter case, missing closers at the end, adjacent strings
  // joined even across a comment, and a leading byte-order mark. Anything else wrong, including
  // stray bytes, an empty file or very deep nesting, makes the whole file refused.
  const Case cases[] = {
      {"one line of the toggle", "{\"enabled\":true}\n", true, 1},
      {"styled writer", "{\n   \"enabled\" : false\n}\n", true, 0},
      {"line comment", "// written by hand\n{\"enabled\": true // on\n}", true, 1},
      {"block comment", "/* switch */ {\"enabled\": /* yes */ true}", true, 1},
      {"upper case", "{\"enabled\": TRUE}", true, 1},
      {"mixed case false", "{\"enabled\": fAlSe}", true, 0},
      {"missing brace", "{\"enabled\": true", true, 1},
      {"missing brace and bracket", "{\"enabled\": true, \"list\": [1, 2", true, 1},
      {"string in two pieces", "{\"ena\" \"bled\": true}", true, 1},
      {"pieces across a comment", "{\"ena\" /* c */\n \"bled\": true}", true, 1},
      {"byte-order mark", "\xEF\xBB\xBF{\"enabled\": true}", true, 1},
      {"garbage", "enabled = yes please", false, -1},
      {"binary", std::string("\x01\x02{\x7f\"enabled\":true}"), false, -1},
      {"unterminated string", "{\"enabled\": true, \"a\": \"open", false, -1},
      {"unterminated comment", "{\"enabled\": true} /* open", false, -1},
      {"wrong closing bracket", "{\"enabled\": true]", false, -1},
      {"missing colon", "{\"enabled\" true}", false, -1},
      {"empty file", "", false, -1},
      {"thirty errors", "{\"enabled\": true," + Repeat("@", 30) + "}", false, -1},
      {"thirty-one errors", "{\"enabled\": true," + Repeat("@", 31) + "}", false, -1},
      {"deep nesting", Repeat("[", 100000), false, -1},
  };
  tavro::testing::TempDir dir;
  const std::string path = dir.file("wxWidgets.conf.json");
  for (const Case& c : cases) {
    ASSERT_TRUE(tavro::testing::WriteFile(path, c.text));
    for (bool initial : {false, true}) {
      ZUV::Analytic::JSONSerializer reader;
      // A refused file leaves the switch at its starting value from both sides, so no partial
      // value is ever applied.
      EXPECT_EQ(reader.from_file(path, false), c.parses) << c.name;
      ZUV::Analytic::tracker_element sw;
      sw.enabled = initial;
      sw.serialize(reader);
      // -1 means the switch stays at `initial`; otherwise 1 means on and 0 means off.
      const bool expected = c.enabled == -1 ? initial : c.enabled == 1;
      EXPECT_EQ(sw.enabled, expected) << c.name << " from " << initial;
    }
  }
}

TEST(TolerantReaderTest, ReadingStopsAfterThirtyErrors) {
  // Counting stops at 31 errors: found equals min(errors, 31), so 5000 errors still report 31. On
  // failure the output value keeps its prior content.
  for (int errors : {1, 30, 31, 5000}) {
    nlohmann::json value = "before";
    int found = 0;
    EXPECT_FALSE(tavro::analytics::ReadTolerantJson("{\"a\": 1," + Repeat("@ ", errors) + "}",
                                                    &value, &found));
    EXPECT_EQ(found, std::min(errors, 31)) << errors;
    EXPECT_EQ(value, "before");
  }
}

TEST(TolerantReaderTest, EscapesAndJoinedPiecesKeepTheirText) {
  nlohmann::json value;
  ASSERT_TRUE(tavro::analytics::ReadTolerantJson(
      R"({"a": "x\"y" "\\z", "b": [NULL, True, -1.5e3]})", &value));
  EXPECT_EQ(value["a"], "x\"y\\z");
  EXPECT_EQ(value["b"], nlohmann::json::parse("[null, true, -1500.0]"));
}

}  // namespace
