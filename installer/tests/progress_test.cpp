// The package installer's "-verboseR" output and what the installing window shows of it.
#include <gtest/gtest.h>

#include "installer/installer_controller.h"

namespace tavro::installer {
namespace {

// One call of the show callback: the integer percentage and the text shown with it.
struct Shown {
  int value;
  std::string text;
  bool operator==(const Shown& o) const { return value == o.value && text == o.text; }
};

struct ProgressCase {
  const char* name;
  std::string output;
  std::vector<Shown> shown;
  std::vector<std::string> logged;
};

class ProgressTable : public ::testing::TestWithParam<ProgressCase> {};

// The output arrives in every block size from 1 byte to the whole, so lines spanning blocks
// are handled alike.
TEST_P(ProgressTable, ShowsOnlyForwardPercentages) {
  const ProgressCase& c = GetParam();
  // Block sizes 1, 7 and 128 cut lines at every kind of place, and size() + 1 feeds the whole
  // output in one piece.
  for (size_t block : {size_t(1), size_t(7), size_t(128), c.output.size() + 1}) {
    std::vector<Shown> shown;
    std::vector<std::string> logged;
    ProgressParser parser(
        [&shown](int v, const std::string& t) {
          shown.push_back({v, t});
        },
        [&logged](const std::string& l) { logged.push_back(l); });
    // The last block may be shorter than the others; substr clamps it at the end of the output.
    for (size_t at = 0; at < c.output.size(); at += block) {
      parser.Feed(std::string_view(c.output).substr(at, block));
    }
    EXPECT_EQ(shown, c.shown) << "block " << block;
    EXPECT_EQ(logged, c.logged) << "block " << block;
  }
}

// A progress line with a byte that is not valid UTF-8 after the %: it must be skipped without
// hiding the line that follows.
const std::string kInvalid =
    "installer:%\xFF"
    "50.0\n";

// Percentages are truncated (12.5 gives 12, 57.24 gives 57) and shown only while rising, so 40
// after 100 is dropped; 3.0 is not above five and shows nothing; 0 is logged as bad; values past
// 100, however large, show as 100; the text gains a % sign only when the number had a point (42
// gives "42"); STATUS and PHASE lines, a bare %, and a last line without its line feed show
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressTable,
    ::testing::Values(
        ProgressCase{"RisingThenLower",
                     "installer:%12.5\ninstaller:%57.24\ninstaller:%100.0\ninstaller:%40.0\n",
                     {{12, "12%"}, {57, "57%"}, {100, "100%"}},
                     {}},
        ProgressCase{"NotAboveFive", "installer:%3.0\n", {}, {}},
        ProgressCase{"ZeroIsBad", "installer:%0.0\n", {}, {"percent done bad 0"}},
        ProgressCase{"AboveHundred", "installer:%250\n", {{100, "100%"}}, {}},
        ProgressCase{"NoPoint", "installer:%42\n", {{42, "42"}}, {}},
        ProgressCase{
            "StatusWithPercent", "installer:STATUS: 80% done\ninstaller:PHASE:x %90\n", {}, {}},
        ProgressCase{"EmptyAfterPercent", "installer:%\n", {}, {}},
        ProgressCase{
            "LastPieceWithoutLineFeed", "installer:%30.0\ninstaller:%60.0", {{30, "30%"}}, {}},
        ProgressCase{"InvalidUtf8Skipped", kInvalid + "installer:%20.0\n", {{20, "20%"}}, {}},
        ProgressCase{"OtherLinesIgnored", "installer: The install was successful.\n", {}, {}},
        ProgressCase{"HugeNumber", "installer:%99999999999999999999\n", {{100, "100%"}}, {}}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

// "installer:%" is 11 bytes, so 1012 digits make a 1023-byte line and 1013 digits make a 1024-byte
// one.
TEST(Progress, LinesOf1024BytesAreDroppedWithALogLine) {
  std::vector<Shown> shown;
  std::vector<std::string> logged;
  auto show = [&shown](int v, const std::string& t) { shown.push_back({v, t}); };
  auto log = [&logged](const std::string& l) { logged.push_back(l); };
  ProgressParser parser(show, log);
  std::string line1023 = "installer:%" + std::string(1012, '7');  // 1023 bytes: still a line
  std::string line1024 = "installer:%" + std::string(1013, '8');  // 1024 bytes: too long
  parser.Feed(line1024 + "\ninstaller:%10.0\n");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Installer doInstall: !!! kcBufLen too small !!!");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].value, 10);
  // The 1023-byte line's number is far past 100, so it shows as 100, which is above the earlier
  // 10.
  parser.Feed(line1023 + "\n");
  EXPECT_EQ(shown.back().value, 100);
  // A long line arriving in small blocks is dropped as a whole, its tail included.
  ProgressParser streamed(show, log);
  shown.clear();
  std::string big = "installer:%" + std::string(3000, '5') + "\ninstaller:%9.0\n";
  for (size_t at = 0; at < big.size(); at += 100) streamed.Feed(big.substr(at, 100));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].value, 9);
}

}  // namespace
}  // namespace tavro::installer
