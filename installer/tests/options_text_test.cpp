// The installable-options sheet's text: glyph widths, label wrapping, the sheet layout, and
// labels and values from a hostile server.
#include "installer/options_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "installer_fixture.h"
#include "testsupport/stderr_capture.h"

namespace tavro::installer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingView;

// What strGlyphs prints on stdout each time it measures a string that ends inside a multi-byte
// character; tests compare the captured stdout with one copy per such measurement.
const std::string kCantExit =
    "\nstrGlyphs : CAN'T EXIT IN THE MIDDLE OF A MULTI-BYTE GLYPH! <-----------------------";

// The blanks that pad a line so that it ends in a given column.
std::string Pad(int n) { return std::string(static_cast<size_t>(n), ' '); }

std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Splits at line feeds; a final line feed adds no empty element, while an empty line between two
// others does.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// In the cases below, flags 1 and 3 make a value current and 0 and 2 do not; values without a flag
// word count as not current.
InstallableOption Option(std::string name, std::vector<std::string> values = {},
                         std::vector<int> flags = {}) {
  return InstallableOption{std::move(name), std::move(values), std::move(flags)};
}

class OptionsTextTest : public ::testing::Test {
 protected:
  // Only arguments and log are set, which is enough for the text functions, whose fatal report
  // goes to `log`.
  static InstallerContext ContextLoggingTo(std::ostream* log) {
    InstallerContext context;
    context.arguments = {"installer"};
    context.log = log;
    return context;
  }

  // The sheet text for `options`, with its stdout (the width warning) kept aside.
  std::string Sheet(const std::vector<InstallableOption>& options) {
    return Sheet(controller, options);
  }
  // The sheet is read back from the controller's installableOptionsString field, so each call
  // replaces the previous result; `printed` likewise holds only this call's stdout.
  std::string Sheet(InstallerController& on, const std::vector<InstallableOption>& options) {
    tavro::testing::StderrCapture capture(1);
    setInstallableOptionsString(on, options);
    printed = capture.Finish();
    return on.installableOptionsString;
  }

  RecordingView view;
  InstallerGlobals globals;
  std::ostringstream log;
  // Declared after view, globals and log: members are built in declaration order, so the
  // controller receives references to objects that already exist.
  InstallerController controller{view, globals, ContextLoggingTo(&log)};
  std::string printed;
};

// ---- widths ----

TEST(StrGlyphsTest, MeasuresByLeadByteLength) {
  // columns is widthPlusHalf rounded down: one kana is 1.675, plus 0.5 gives 2.175 and 2 columns;
  // two ideographs give 3.35 + 0.5 = 3.85 and 3; twenty give 33.5 + 0.5 = 34.0 and 34. The euro,
  // hangul, halfwidth and four-byte cases count 1 per character.
  struct Case {
    const char* name;
    std::string text;
    int columns;
    double widthPlusHalf;
    std::string glyphBeg;  // "1" where a glyph begins
    bool endsInside;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0, 0.5, "", false},
      {"ascii", "Tray", 4, 4.5, "1111", false},
      {"two-byte", "\xC3\xA9", 1, 1.5, "10", false},
      {"kana counts 1.675", "\xE3\x81\x82", 2, 2.175, "100", false},
      {"two ideographs round down", "\xE6\xBC\xA2\xE5\xAD\x97", 3, 3.85, "100100", false},
      {"twenty ideographs are 33.5, rounded up", Repeat("\xE6\xBC\xA2", 20), 34, 34.0,
       Repeat("100", 20), false},
      {"euro is one narrow glyph", "\xE2\x82\xAC", 1, 1.5, "100", false},
      {"hangul is one glyph", "\xED\x95\x9C", 1, 1.5, "100", false},
      {"halfwidth katakana (lead EF)", "\xEF\xBD\xB1", 1, 1.5, "100", false},
      {"four-byte character", "\xF0\x9F\x98\x80", 1, 1.5, "1000", false},
      {"mixed", "a\xE2\x82\xAC\xED\x95\x9C\xF0\x9F\x98\x80", 4, 4.5, "11001001000", false},
      {"ends inside a character", "ab\xE2\x82", 3, 3.5, "1110", true},
      {"ends on a lone lead byte", "\xF0", 1, 1.5, "1", true},
      {"lead cut short by ascii",
       "\xE2\x82"
       "A",
       2, 2.5, "101", false},
      {"stray continuation bytes", "\x80\xBF", 2, 2.5, "11", false},
      {"bytes that never lead", "\xC0\xAF\xFF", 3, 3.5, "111", false},
  };
  // Each text is measured twice in one capture, so a text ending inside a character must print the
  // warning twice, and the count must not depend on passing a measure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphMeasure measure;
    tavro::testing::StderrCapture capture(1);
    const int columns = strGlyphs(c.text, &measure);
    const int columnsAgain = strGlyphs(c.text);  // the same without a measure
    const std::string printed = capture.Finish();
    EXPECT_EQ(columns, c.columns);
    EXPECT_DOUBLE_EQ(measure.widthPlusHalf, c.widthPlusHalf);
    // One entry per byte: bytes continuing a lead are 0, while stray continuation bytes and bytes
    // that never lead each start a glyph of their own.
    std::string starts;
    for (bool b : measure.glyphBeg) starts += b ? '1' : '0';
    EXPECT_EQ(starts, c.glyphBeg);
    EXPECT_EQ(measure.endsInsideGlyph, c.endsInside);
    EXPECT_EQ(printed, c.endsInside ? kCantExit + kCantExit : "");
    EXPECT_EQ(columnsAgain, c.columns);
  }
}

// ---- the sheet's layout ----

TEST_F(OptionsTextTest, LaysOutTheSheet) {
  // plusValue has its plus at byte 40, blankValue its blank at byte 20, and laterPlus a blank at
  // byte 20 and a plus at byte 55, beyond the 49 that the value split looks at.
  const std::string ideograph = "\xE6\xBC\xA2";
  const std::string plusValue = std::string(40, 'A') + "+" + std::string(19, 'B');
  const std::string blankValue = std::string(20, 'C') + " " + std::string(40, 'D');
  const std::string laterPlus = std::string(20, 'E') + " " + std::string(34, 'F') + "+GGGG";
  struct Case {
    const char* name;
    std::vector<InstallableOption> options;
    std::string expected;
  };
  // Labels are padded to end in column 30, and the value follows ': ' from column 32: "Paper Tray"
  // (10) gets 20 blanks, "Tray" 26, "Finisher" 22. A wrapped value's second line gets 33 blanks
  // and keeps the plus or blank it was split before. Twenty ideographs, 60 bytes, split at byte
  // 27: nine measure 15.075 + 0.5, so 15 columns after 15 blanks; eleven measure 18.425 + 0.5, so
  // 18 columns after 12 blanks.
  const std::vector<Case> cases = {
      {"no options: a single line feed", {}, "\n"},
      {"ten latin characters end in column 30, the value starts at 32",
       {Option("Paper Tray", {"Tray 3", "Tray 4"}, {1, 0})},
       "\n" + Pad(20) + "Paper Tray: Tray 3\n\n"},
      {"twenty ideographs split at the last glyph start up to byte 28 (byte 27)",
       {Option(Repeat(ideograph, 20))},
       "\n" + Pad(15) + Repeat(ideograph, 9) + "\n" + Pad(12) + Repeat(ideograph, 11) + ": \n\n"},
      {"a slash splits and is dropped",
       {Option("Paper Source/OutputTrayAssemblyOptions")},
       "\n" + Pad(18) + "Paper Source\n" + Pad(5) + "OutputTrayAssemblyOptions: \n\n"},
      {"a long value splits before its last plus",
       {Option("Finisher", {plusValue}, {1})},
       "\n" + Pad(22) + "Finisher: " + std::string(40, 'A') + "\n" + Pad(33) + "+" +
           std::string(19, 'B') + "\n\n"},
      {"without a plus, before the last blank up to byte 49",
       {Option("Finisher", {blankValue}, {1})},
       "\n" + Pad(22) + "Finisher: " + std::string(20, 'C') + "\n" + Pad(33) + " " +
           std::string(40, 'D') + "\n\n"},
      {"a plus past byte 49 does not count",
       {Option("Finisher", {laterPlus}, {1})},
       "\n" + Pad(22) + "Finisher: " + std::string(20, 'E') + "\n" + Pad(33) + " " +
           std::string(34, 'F') + "+GGGG\n\n"},
      {"a long value without plus or blank stays whole",
       {Option("Finisher", {std::string(60, 'H')}, {1})},
       "\n" + Pad(22) + "Finisher: " + std::string(60, 'H') + "\n\n"},
      {"a value of 49 columns stays whole",
       {Option("Finisher", {std::string(30, 'I') + "+" + std::string(18, 'J')}, {1})},
       "\n" + Pad(22) + "Finisher: " + std::string(30, 'I') + "+" + std::string(18, 'J') + "\n\n"},
      {"an untranslated option after the first disappears",
       {Option("Tray", {"Tray 3"}, {1}), Option("Unit", {" (NTA)"}, {0})},
       "\n" + Pad(26) + "Tray: Tray 3\n\n"},
      {"an untranslated first option stays",
       {Option("Unit", {" (NTA)"}, {1}), Option("Tray", {"Tray 3"}, {1})},
       "\n" + Pad(26) + "Unit: \n\n" + Pad(26) + "Tray: Tray 3\n\n"},
      {"an untranslated option takes its current value with it",
       {Option("Tray", {"Tray 3"}, {1}), Option("Unit", {"Yes", " (NTA)"}, {1, 0})},
       "\n" + Pad(26) + "Tray: Tray 3\n\n"},
      {"only the untranslated option's own entry goes, not an earlier one of that label",
       {Option("Tray", {"Tray 3"}, {1}), Option("Unit", {"Yes"}, {1}),
        Option("Unit", {" (NTA)"}, {0})},
       "\n" + Pad(26) + "Tray: Tray 3\n\n" + Pad(26) + "Unit: Yes\n\n"},
      {"an option without a current value shows its label only",
       {Option("Finisher", {"None", "Booklet"}, {0, 2})},
       "\n" + Pad(22) + "Finisher: \n\n"},
      {"of several current values the last counts",
       {Option("Tray", {"Tray 3", "Tray 4", "Tray 5"}, {1, 0, 3})},
       "\n" + Pad(26) + "Tray: Tray 5\n\n"},
      {"a value without a flag word is not current",
       {Option("Tray", {"Tray 3", "Tray 4"}, {1})},
       "\n" + Pad(26) + "Tray: Tray 3\n\n"},
  };
  // All cases share one controller, so FatalAbort staying false also shows that no earlier case
  // left it set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sheet(c.options), c.expected);
    EXPECT_FALSE(controller.FatalAbort());
  }
}

// adjustLine splits a label at a blank or slash at bytes 1 to 28, dropping it, or else at the last
// glyph start up to byte 28, and pads each line to end in column 30. Twelve euro signs (36 bytes)
// split at byte 27, giving nine of width 1 after 21 blanks; ten four-byte characters split at byte
// 28, giving seven after 23 blanks; 70 x become 28, 28 and 14, the last after 16 blanks.
TEST_F(OptionsTextTest, WrapsAtBytesUpToTwentyEight) {
  struct Case {
    const char* name;
    std::string label;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a blank at byte 28 splits", std::string(28, 'a') + " " + std::string(10, 'b'),
       Pad(2) + std::string(28, 'a') + "\n" + Pad(20) + std::string(10, 'b')},
      {"a blank at byte 29 is too far: split inside the word", std::string(29, 'a') + " bbbbb",
       Pad(2) + std::string(28, 'a') + "\n" + Pad(23) + "a bbbbb"},
      {"a slash at byte 0 does not count", "/" + std::string(40, 'a'),
       Pad(2) + "/" + std::string(27, 'a') + "\n" + Pad(17) + std::string(13, 'a')},
      {"three lines", std::string(70, 'x'),
       Pad(2) + std::string(28, 'x') + "\n" + Pad(2) + std::string(28, 'x') + "\n" + Pad(16) +
           std::string(14, 'x')},
      {"euro signs split between characters", Repeat("\xE2\x82\xAC", 12),
       Pad(21) + Repeat("\xE2\x82\xAC", 9) + "\n" + Pad(27) + Repeat("\xE2\x82\xAC", 3)},
      {"four-byte characters split between characters", Repeat("\xF0\x9F\x98\x80", 10),
       Pad(23) + Repeat("\xF0\x9F\x98\x80", 7) + "\n" + Pad(27) + Repeat("\xF0\x9F\x98\x80", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> wrapped = adjustLine(controller, c.label);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(*wrapped, c.expected);
  }
  EXPECT_FALSE(controller.FatalAbort());
}

// Every label line ends in column 30, the wrap drops only the separators it split at, and the
// text stays UTF-8, whatever characters the label mixes and however long it is.
TEST_F(OptionsTextTest, WideAndLongLabelsStayUtf8) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string hangul = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";  // three syllables
  const std::string emoji = "\xF0\x9F\x96\xA8";
  const std::string ideograph = "\xE6\xBC\xA2";
  std::string mixed;
  const std::vector<std::string> cycle = {"a", "\xC3\xA9", euro, ideograph, hangul, emoji};
  // Grown one whole piece at a time until it reaches 3000 bytes, so it always ends on a whole
  // character.
  for (size_t i = 0; mixed.size() < 3000; ++i) mixed += cycle[i % cycle.size()];
  std::string mixedWithBreaks;
  const std::vector<std::string> breaking = {"Tray", " ", euro, "/", hangul, ideograph, emoji};
  for (size_t i = 0; mixedWithBreaks.size() < 3000; ++i)
    mixedWithBreaks += breaking[i % breaking.size()];
  struct Case {
    const char* name;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"euro", Repeat(euro, 40)},
      {"hangul", Repeat(hangul, 15)},
      {"four-byte characters", Repeat(emoji, 35)},
      {"ideographs", Repeat(ideograph, 50)},
      {"3000 bytes mixed", mixed},
      {"3000 bytes with blanks and slashes", mixedWithBreaks},
  };
  // Each label line must measure exactly 30 columns. After stripping the padding, joining the
  // lines and removing every blank and slash from both texts, the label must come back unchanged,
  // so the wrap loses or alters no other byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Sheet({Option(c.label, {"Tray 3"}, {1})});
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_FALSE(controller.FatalAbort());
    EXPECT_EQ(printed, "");
    const size_t colon = text.find(": Tray 3\n\n");
    ASSERT_NE(colon, std::string::npos);
    std::string joined;
    // substr(1, colon - 1) skips the sheet's leading line feed and stops before the colon, leaving
    // only the label lines.
    for (const std::string& line : Lines(text.substr(1, colon - 1))) {
      EXPECT_EQ(strGlyphs(line), 30) << line;
      ASSERT_GE(line.size(), 2u);
      joined += line.substr(line.find_first_not_of(' '));
    }
    std::string label = c.label;
    for (std::string* s : {&joined, &label})
      s->erase(std::remove_if(s->begin(), s->end(), [](char ch) { return ch == ' ' || ch == '/'; }),
               s->end());
    EXPECT_EQ(joined, label);
  }
}

// ---- a hostile server ----

TEST_F(OptionsTextTest, LabelThatIsNotUtf8MakesTheFatalReport) {
  // Each case puts the bad label between two good options. The number logged in parentheses is 4
  // for an unwrapped label, 1 for a first or middle line of a wrapped one, and 2 for its last
  // line; warns marks labels for which the width warning is printed once.
  struct Case {
    const char* name;
    std::string label;
    std::string logged;  // the report's line and ending
    bool wrapped;
    bool warns;  // ends inside a character
  };
  const std::vector<Case> cases = {
      {"unwrapped", "Tray\xFF", Pad(25) + "Tray\\xFF' is not UTF8 (4)", false, false},
      {"unwrapped, ends inside a character", "Tray\xE2\x82",
       Pad(25) + "Tray\\xE2\\x82' is not UTF8 (4)", false, true},
      {"surrogates", Repeat("\xED\xA0\x80", 3), Pad(27) + "\\xED\\xA0\\x80", false, false},
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       Pad(26) + "a\\xC0\\xAFb' is not UTF8 (4)", false, false},
      {"control bytes are escaped in the log", "\x1B[2J\xFF",
       Pad(25) + "\\x1B[2J\\xFF' is not UTF8 (4)", false, false},
      {"first line of a wrapped label", "\xFF" + std::string(40, 'a'),
       Pad(2) + "\\xFF" + std::string(27, 'a') + "' is not UTF8 (1)", true, false},
      {"a middle line counts as a first line",
       std::string(28, 'a') + " " + std::string(27, 'b') + "\x80" + " " + std::string(10, 'c'),
       Pad(2) + std::string(27, 'b') + "\\x80' is not UTF8 (1)", true, false},
      {"the last line", std::string(28, 'a') + " b\xC0", Pad(28) + "b\\xC0' is not UTF8 (2)", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view, globals and controller for each case keep one case's fatal state and flips out
    // of the next; the log is cleared so that each check sees only this case's report.
    RecordingView caseView;
    InstallerGlobals caseGlobals;
    log.str("");
    InstallerController reporter(caseView, caseGlobals, ContextLoggingTo(&log));
    const std::string before = "\n" + Pad(26) + "Tray: Tray 3\n\n";
    const std::string text =
        Sheet(reporter, {Option("Tray", {"Tray 3"}, {1}), Option(c.label, {"x"}, {1}),
                         Option("Later", {"y"}, {1})});
    EXPECT_EQ(text, before);  // the options before it, nothing of it or after it
    EXPECT_TRUE(reporter.FatalAbort());
    EXPECT_EQ(caseView.flips, std::vector<WindowId>{WindowId::kInstallWindowFailed});
    const std::string logged = log.str();
    EXPECT_THAT(logged, HasSubstr("Fatal error: '" + c.logged));
    EXPECT_THAT(logged, HasSubstr(" <--- FATAL ERROR\n"));
    // Bytes that are not UTF-8, and control bytes, are logged as \xNN escapes, so the log stays
    // UTF-8 and holds no raw escape byte.
    EXPECT_TRUE(IsValidUtf8(logged));
    EXPECT_THAT(logged, Not(HasSubstr("\x1B")));
    // CFAF is expected only when the label was wrapped, and CFA in every case.
    EXPECT_EQ(logged.find("CFAF\n") != std::string::npos, c.wrapped);
    EXPECT_THAT(logged, HasSubstr("CFA\n"));
    EXPECT_EQ(printed, c.warns ? kCantExit : "");
  }
}

// On the command line, the same report run through Guarded ends the controller and calls the
// view's Quit exactly once.
TEST_F(OptionsTextTest, OnTheCommandLineTheReportEndsTheProgram) {
  globals.gCommandLineMode = true;
  controller.Guarded([this] { setInstallableOptionsString(controller, {Option("Tray\xFF")}); });
  EXPECT_TRUE(controller.ended());
  EXPECT_EQ(view.quits, 1);
  EXPECT_THAT(log.str(), HasSubstr("' is not UTF8 (4) <--- FATAL ERROR"));
}

// Checks the read limits: only the first 1000 options and values count. Among the many values only
// indices 999 and 1000 are current; since the last current value wins, showing "last counted"
// proves that index 1000 was never read.
TEST_F(OptionsTextTest, HostileValuesAndCounts) {
  std::vector<InstallableOption> many;
  // There are 1001 options, O0 to O1000; the sheet must hold O999 but not O1000.
  for (int i = 0; i < 1001; ++i) many.push_back(Option("O" + std::to_string(i), {"v"}, {1}));
  std::vector<std::string> manyValues(1001, "v");
  std::vector<int> manyFlags(1001, 0);
  manyValues[999] = "last counted";
  manyFlags[999] = 1;
  manyValues[1000] = "past the limit";
  manyFlags[1000] = 1;
  struct Case {
    const char* name;
    std::vector<InstallableOption> options;
    std::string expected;
  };
  // Each malformed sequence in a value becomes one U+FFFD: the lone \xFF and the cut-short pair
  // after 3 each give one. Labels and values both end at their first NUL.
  const std::vector<Case> cases = {
      {"bytes that are not UTF-8 in a value become U+FFFD",
       {Option("Tray",
               {"Tray\xFF"
                "3\xE2\x82"},
               {1})},
       "\n" + Pad(26) +
           "Tray: Tray\xEF\xBF\xBD"
           "3\xEF\xBF\xBD\n\n"},
      {"a label ends at a NUL byte",
       {Option(std::string("Tray\0\xFF hidden", 13), {std::string("A\0B", 3)}, {1})},
       "\n" + Pad(26) + "Tray: A\n\n"},
      {"a value after the first 1000 is not read",
       {Option("Tray", manyValues, manyFlags)},
       "\n" + Pad(26) + "Tray: last counted\n\n"},
      {"flag words beyond the values are ignored",
       {Option("Tray", {}, {1, 1, 1})},
       "\n" + Pad(26) + "Tray: \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Sheet(c.options);
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_FALSE(controller.FatalAbort());
  }
  const std::string text = Sheet(many);
  EXPECT_THAT(text, HasSubstr(" O999: v\n\n"));
  EXPECT_THAT(text, Not(HasSubstr("O1000")));
}

}  // namespace
}  // namespace tavro::installer
