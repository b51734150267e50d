// The installer's text rules: language codes, PPD keywords, queue names, the CUPS tools'
// output forms, saved options and the rewrite of the PPD copy.
#include <gtest/gtest.h>

#include "installer/installer_text.h"

namespace tavro::installer {
namespace {

// ---- languages ----

struct CodeCase {
  std::vector<std::string> identifiers;  // preferred languages in order
  std::vector<std::string> normalised;   // the codes that normalisation accepts, in order
};

class DialetTable : public ::testing::TestWithParam<CodeCase> {};

// One DialetSeen lives across all identifiers of a case, so a language already accepted is refused
// when it comes again, as with "fr-CA" then "fr-FR", which yields only "FR".
TEST_P(DialetTable, NormalisesOnePassOverThePreferredLanguages) {
  // Value-initialised, so no language counts as seen before the first identifier.
  DialetSeen seen{};
  std::vector<std::string> accepted;
  for (const std::string& id : GetParam().identifiers) {
    // The identifier is first reduced to a code; modifyDialet may then rewrite that code in place,
    // which is why "he-IL" comes out as "EN".
    std::string code = LanguageCodeOf(id);
    // Only accepted codes are kept, in their rewritten form; a refused one, such as "xx-YY", adds
    // nothing and does not stop the identifiers after it.
    if (modifyDialet(&code, &seen, kDialetSlots)) accepted.push_back(code);
  }
  EXPECT_EQ(accepted, GetParam().normalised);
}

// Each case lists what one pass yields. "zh-TW", "zh-HK" and "zh-Hant-HK" all give "ZH-HANT", and
// "zh-Hans-CN" gives "ZH-HANS", while plain "zh-CN" gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Languages, DialetTable,
    ::testing::Values(CodeCase{{"de-AT", "en-US"}, {"DE", "EN"}},
                      CodeCase{{"he-IL"}, {"EN"}},       // Hebrew counts as English
                      CodeCase{{"ca-ES"}, {"PT"}},       // Catalan as Portuguese
                      CodeCase{{"zh-TW"}, {"ZH-HANT"}},  // Taiwan, no script
                      CodeCase{{"zh-HK"}, {"ZH-HANT"}}, CodeCase{{"zh-Hant-HK"}, {"ZH-HANT"}},
                      CodeCase{{"zh-Hans-CN"}, {"ZH-HANS"}},  // zh_CN as platform/locale gives it
                      CodeCase{{"zh-CN"}, {}},                // China without a script: unsupported
                      CodeCase{{"fr-CA", "fr-FR"}, {"FR"}},   // the second French is a repeat
                      CodeCase{{"pt-BR"}, {"PT"}}, CodeCase{{"nb-NO", "nn-NO"}, {"NB", "NN"}},
                      CodeCase{{"en-US"}, {"EN"}},  // C and POSIX reach us as en-US
                      CodeCase{{"xx-YY", "ja-JP"}, {"JA"}}));

// Any slot count other than the expected one makes modifyDialet return false and report the
// expected and given counts through the optional logger.
TEST(Languages, WrongSlotCountIsLoggedAndRefused) {
  DialetSeen seen{};
  std::string code = "EN", logged;
  EXPECT_FALSE(modifyDialet(&code, &seen, 19, [&logged](const std::string& l) { logged = l; }));
  EXPECT_EQ(logged, "modifyDialet: Number of languages should be 20 instead of 19");
}

// Only the leading language name is replaced and the " - ABC" suffix is kept; a title whose name
// is not in the table passes through unchanged.
TEST(Languages, MenuTitlesUseNativeNames) {
  EXPECT_EQ(NativeMenuTitle("Japanese - ABC"), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E - ABC");
  EXPECT_EQ(NativeMenuTitle("Russian"), "P\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9");
  EXPECT_EQ(NativeMenuTitle("Deutsch - X"), "Deutsch - X");
  // FindLanguage takes a normalised code and returns nullptr for a code it lacks;
  // LanguageVersionFolder takes a name, returns a folder with a trailing slash, and returns
  // nullptr for an unknown name.
  EXPECT_STREQ(FindLanguage("ZH-HANT")->systemFolder, "zh_TW.lproj");
  EXPECT_EQ(FindLanguage("XX"), nullptr);
  EXPECT_STREQ(LanguageVersionFolder("Chinese"), "zh_CN.lproj/");
  EXPECT_EQ(LanguageVersionFolder("Klingon"), nullptr);
}

// ---- PPD keywords ----

std::string Ppd(const std::string& product, const std::string& model, const std::string& nick,
                const std::string& shortNick, const std::string& pde, bool pageSize = true) {
  // Every line ends in a bare CR, with the header first.
  std::string text = "*PPD-Adobe: \"4.3\"\r";
  // An empty argument leaves its keyword out, so a case can test a PPD that lacks it.
  if (!product.empty()) text += product + "\r";
  if (!model.empty()) text += model + "\r";
  if (!nick.empty()) text += nick + "\r";
  if (!shortNick.empty()) text += shortNick + "\r";
  if (!pde.empty()) text += pde + "\r";
  // pageSize false drops the *DefaultPageSize line, so hasDefaultPageSize can be checked both
  // ways.
  if (pageSize) text += "*DefaultPageSize: Letter\r";
  return text;
}

const char kProduct[] = "*Product: \"(Tavro X)\"";
const char kModel[] = "*ModelName: \"Tavro X PS\"";
const char kNick[] = "*NickName: \"Tavro X PS US\"";
const char kShort[] = "*ShortNickName: \"Tavro X PS\"";
// The reader keeps the path only up to the folder after "PDEs", so this value yields
// "/Library/Printers/Tavro/PDEs/ZU731406".
const char kPde[] =
    "*APDialogExtension: \"/Library/Printers/Tavro/PDEs/ZU731406/ZU731406 (KP).plugin\"";

// Only the error is checked for every case; product, pde and pageSize are compared only when the
// expected error is kNone.
struct PpdCase {
  const char* name;
  std::string text;
  PpdKeywordError error;
  std::string product = {};
  std::string pde = {};
  bool pageSize = false;
};

class PpdKeywordTable : public ::testing::TestWithParam<PpdCase> {};

// On an expected error the keyword fields are not compared.
TEST_P(PpdKeywordTable, ReadsTheKeywords) {
  PpdKeywords keywords;
  EXPECT_EQ(ReadPpdKeywords(GetParam().text, &keywords), GetParam().error);
  if (GetParam().error == PpdKeywordError::kNone) {
    EXPECT_EQ(keywords.product, GetParam().product);
    EXPECT_EQ(keywords.apDialogExtension, GetParam().pde);
    EXPECT_EQ(keywords.hasDefaultPageSize, GetParam().pageSize);
  }
}

// Shows that a 200-byte product value is read whole.
const std::string kLong200(200, 'L');

// The product is read without its outer parentheses, and inner ones are kept, so "(Tavro X (KP))"
// gives "Tavro X (KP)". A folder name of four characters after "PDEs" is refused with kNoPDEs. The
// lambda turns each case name into the test's name suffix, so the names must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Snippets, PpdKeywordTable,
    ::testing::Values(
        PpdCase{"Complete", Ppd(kProduct, kModel, kNick, kShort, kPde), PpdKeywordError::kNone,
                "Tavro X", "/Library/Printers/Tavro/PDEs/ZU731406", true},
        PpdCase{"NoProduct", Ppd("", kModel, kNick, kShort, kPde), PpdKeywordError::kProduct},
        PpdCase{"NoProductEnd", Ppd("*Product: \"(Tavro X", kModel, kNick, kShort, kPde),
                PpdKeywordError::kProdEnd},
        PpdCase{"NoModel", Ppd(kProduct, "", kNick, kShort, kPde), PpdKeywordError::kModelName},
        PpdCase{"NoNick", Ppd(kProduct, kModel, "", kShort, kPde), PpdKeywordError::kNickName},
        PpdCase{"NoShortNick", Ppd(kProduct, kModel, kNick, "", kPde),
                PpdKeywordError::kShortNickName},
        PpdCase{"NoShortNickEnd", Ppd(kProduct, kModel, kNick, "*ShortNickName: \"Tavro", ""),
                PpdKeywordError::kShortNickEnd},
        PpdCase{"NoDialogExtension", Ppd(kProduct, kModel, kNick, kShort, ""),
                PpdKeywordError::kNoAPDialogExtension},
        PpdCase{"NoPDEsFolder",
                Ppd(kProduct, kModel, kNick, kShort, "*APDialogExtension: \"/Library/X\""),
                PpdKeywordError::kNoPDEs},
        PpdCase{"PDEsNameTooShort",
                Ppd(kProduct, kModel, kNick, kShort, "*APDialogExtension: \"/L/PDEs/ZU73\""),
                PpdKeywordError::kNoPDEs},
        PpdCase{"NoDefaultPageSize", Ppd(kProduct, kModel, kNick, kShort, kPde, false),
                PpdKeywordError::kNone, "Tavro X", "/Library/Printers/Tavro/PDEs/ZU731406", false},
        PpdCase{"ParenthesesInProduct",
                Ppd("*Product: \"(Tavro X (KP))\"", kModel, kNick, kShort, kPde),
                PpdKeywordError::kNone, "Tavro X (KP)", "/Library/Printers/Tavro/PDEs/ZU731406",
                true},
        PpdCase{"ValueOf200Bytes",
                Ppd("*Product: \"(" + kLong200 + ")\"", kModel, kNick, kShort, kPde),
                PpdKeywordError::kNone, kLong200, "/Library/Printers/Tavro/PDEs/ZU731406", true}),
    [](const ::testing::TestParamInfo<PpdCase>& info) { return info.param.name; });

// The unterminated product is the only line, so kProdEnd is reported before any missing-model
// error; PpdKeywordErrorLine turns the error into its log text.
TEST(PpdKeywords, ProductEndMissingEverywhere) {
  PpdKeywords keywords;
  EXPECT_EQ(ReadPpdKeywords("*Product: \"(Tavro X\r", &keywords), PpdKeywordError::kProdEnd);
  EXPECT_EQ(PpdKeywordErrorLine(PpdKeywordError::kProdEnd), "setupLanguage: PPD has no kProdEnd");
}

// ---- queue names ----

struct NameCase {
  std::string display;
  std::string queue;
};
class QueueNameTable : public ::testing::TestWithParam<NameCase> {};
// The display name goes through PrinterNameNoSp, then fixNumName.
TEST_P(QueueNameTable, FixNumName) {
  EXPECT_EQ(fixNumName(PrinterNameNoSp(GetParam().display)), GetParam().queue);
}
// "3rd Floor (Color).x" becomes "_3rd_Floor__Color__x": each space, parenthesis and dot becomes
// "_", and a leading digit gets a "_" prefix, as "9" becomes "_9". "/", ";" and "$" are also
// turned into "_", and an empty name stays empty.
INSTANTIATE_TEST_SUITE_P(Names, QueueNameTable,
                         ::testing::Values(NameCase{"3rd Floor (Color).x", "_3rd_Floor__Color__x"},
                                           NameCase{"Caf\xC3\xA9", "CafC_"},
                                           NameCase{"Office print", "Office_print"},
                                           NameCase{"a/b;$(touch F)", "a_b___touch_F_"},
                                           NameCase{"", ""}, NameCase{"9", "_9"}));

// ---- lpstat forms ----

TEST(LpstatForms, EveryRowIsRecognisedAndParsed) {
  // Each row holds a prefix and a separator for one language's form of the lpstat device line.
  const auto& forms = LpstatForms();
  for (int row = 0; row < kLpstatFormCount; ++row) {
    std::string line =
        std::string(forms[row].prefix) + "Office" + forms[row].separator + "lpd://h/q";
    // Returns the first row that fits the line, or -1 when none fits.
    int found = LpstatLanguageRow(line);
    // A form may also fit an earlier row (the Japanese forms share text); it must then parse
    // the same way.
    ASSERT_GE(found, 0) << row;
    ASSERT_LE(found, row) << row;
    DeviceLine parsed;
    // The line is parsed with the row it was built from, not with the row found.
    ASSERT_TRUE(ParseDeviceLine(line, row, &parsed)) << row;
    EXPECT_EQ(parsed.queue, "Office") << row;
    EXPECT_EQ(parsed.uri, "lpd://h/q") << row;
  }
  // Each line is recognised by its prefix alone; text matching no row gives -1.
  EXPECT_EQ(LpstatLanguageRow("p\xC3\xA9riph\xC3\xA9rique pour Q\xC2\xA0: lpd://h/q"), 1);
  EXPECT_EQ(LpstatLanguageRow("Q \xE3\x81\xAE\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9: x"),
            7);
  EXPECT_EQ(LpstatLanguageRow("something else"), -1);
}

// A wrong prefix, a missing separator, or row 99 each make ParseDeviceLine return false.
TEST(LpstatForms, DeviceLineOfAnotherFormDoesNotParse) {
  DeviceLine parsed;
  EXPECT_FALSE(ParseDeviceLine("printer Office: lpd://h/q", 0, &parsed));
  EXPECT_FALSE(ParseDeviceLine("device for Office lpd://h/q", 0, &parsed));
  EXPECT_FALSE(ParseDeviceLine("device for Office: x", 99, &parsed));
}

// ---- saved options ----

TEST(SavedOptions, LinesRoundTripAndMalformedOnesAreSkipped) {
  // Only "owner: 'keyword' 'value'" lines ending in a line break are kept. "garbage line", the
  // unclosed "x: 'broken" and the final line without a linefeed are dropped, which leaves three
  // options. The count also shows that SavedOptionLine's output ends its own line.
  std::string text = SavedOptionLine("Office", "Tray", "Tray3") + "garbage line\n" +
                     "127.0.0.11: 'Finisher' 'Booklet'\n" + "x: 'broken\n" +
                     "Office: 'Note' 'it's here'\n" + "last: 'no' 'linefeed'";
  auto options = ParseSavedOptions(text);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].owner, "Office");
  EXPECT_EQ(options[0].keyword, "Tray");
  EXPECT_EQ(options[0].value, "Tray3");
  // The owner may be an address as well as a queue name.
  EXPECT_EQ(options[1].owner, "127.0.0.11");
  // A quote inside the value is kept, so the value runs to the last quote on the line.
  EXPECT_EQ(options[2].value, "it's here");
}

// ---- the rewrite ----

const char kMarkerTray[] = "*%ZUVGroup *Tray ZUPPInstallableOptions/Installable Options\r";

// ppd is the input copy, saved the options text, and expected the exact bytes out.
struct RewriteCase {
  const char* name;
  std::string ppd;
  std::string saved;
  std::string expected;
};

class RewriteTable : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTable, ChangesOnlyMarkedDefaults) {
  // Only these keyword/value pairs count as choices; a saved value outside them, such as "Tray9",
  // is not written.
  auto isChoice = [](const std::string& keyword, const std::string& value) {
    return (keyword == "Tray" && (value == "Tray3" || value == "Tray4")) ||
           (keyword == "Finisher" && (value == "None" || value == "Booklet"));
  };
  std::vector<std::string> log;
  // The first "Office" must equal a saved line's owner, and the second is the name used in the log
  // messages.
  std::string out =
      RewritePpdOptions(GetParam().ppd, ParseSavedOptions(GetParam().saved), "Office", "Office",
                        isChoice, [&log](const std::string& l) { log.push_back(l); });
  EXPECT_EQ(out, GetParam().expected);
}

// A 600-byte comment line that must be copied intact.
const std::string k600(600, 'v');

// A default is rewritten only after a marker for its keyword and only for an exact owner match, so
// "Office2" is ignored. When one keyword is saved twice, the later line wins: Tray3 then Tray4
// leaves Tray4. LF and CRLF endings are kept byte for byte. A value holding a line break is
// skipped, "*DefaultTrayMode" is not taken for "*DefaultTray", and each marker governs only its
// own keyword.
INSTANTIATE_TEST_SUITE_P(
    Rewrite, RewriteTable,
    ::testing::Values(
        RewriteCase{"Marked",
                    std::string(kMarkerTray) + "*OpenUI *Tray: PickOne\r*DefaultTray: Tray4\r",
                    "Office: 'Tray' 'Tray3'\n",
                    std::string(kMarkerTray) + "*OpenUI *Tray: PickOne\r*DefaultTray: Tray3\r"},
        RewriteCase{"Unmarked", "*DefaultTray: Tray4\r", "Office: 'Tray' 'Tray3'\n",
                    "*DefaultTray: Tray4\r"},
        RewriteCase{"OtherOwner", std::string(kMarkerTray) + "*DefaultTray: Tray4\r",
                    "Office2: 'Tray' 'Tray3'\n",
                    std::string(kMarkerTray) + "*DefaultTray: Tray4\r"},
        RewriteCase{"LastLineWins", std::string(kMarkerTray) + "*DefaultTray: Tray4\r",
                    "Office: 'Tray' 'Tray3'\nOffice: 'Tray' 'Tray4'\n",
                    std::string(kMarkerTray) + "*DefaultTray: Tray4\r"},
        RewriteCase{"NoCarriageReturn",
                    "*%ZUVGroup *Tray ZUPPInstallableOptions/X\n*DefaultTray: Tray4\n",
                    "Office: 'Tray' 'Tray3'\n",
                    "*%ZUVGroup *Tray ZUPPInstallableOptions/X\n*DefaultTray: Tray3\n"},
        RewriteCase{"CrLfKeptByteForByte",
                    "*%ZUVGroup *Tray ZUPPInstallableOptions/X\r\n*DefaultTray: Tray4\r\n",
                    "Office: 'Tray' 'Tray3'\n",
                    "*%ZUVGroup *Tray ZUPPInstallableOptions/X\r\n*DefaultTray: Tray3\r\n"},
        RewriteCase{"NonChoiceSkipped", std::string(kMarkerTray) + "*DefaultTray: Tray4\r",
                    "Office: 'Tray' 'Tray9'\n", std::string(kMarkerTray) + "*DefaultTray: Tray4\r"},
        RewriteCase{"LineBreakInsideValueSkipped",
                    std::string(kMarkerTray) + "*DefaultTray: Tray4\r",
                    "Office: 'Tray' 'Tray3\r\n*cupsFilter: \"x 0 /bin/sh\"'\n",
                    std::string(kMarkerTray) + "*DefaultTray: Tray4\r"},
        RewriteCase{"LongLinesCopied",
                    std::string(kMarkerTray) + "*Comment: " + k600 + "\r*DefaultTray: Tray4\r",
                    "Office: 'Tray' 'Tray3'\n",
                    std::string(kMarkerTray) + "*Comment: " + k600 + "\r*DefaultTray: Tray3\r"},
        RewriteCase{"PrefixKeywordNotTaken",
                    std::string(kMarkerTray) + "*DefaultTrayMode: Auto\r*DefaultTray: Tray4\r",
                    "Office: 'Tray' 'Tray3'\n",
                    std::string(kMarkerTray) + "*DefaultTrayMode: Auto\r*DefaultTray: Tray3\r"},
        RewriteCase{
            "TwoOptions",
            std::string(kMarkerTray) + "*DefaultTray: Tray4\r" +
                "*%ZUVGroup *Finisher ZUPPInstallableOptions/X\r*DefaultFinisher: None\r",
            "Office: 'Tray' 'Tray3'\nOffice: 'Finisher' 'Booklet'\n",
            std::string(kMarkerTray) + "*DefaultTray: Tray3\r" +
                "*%ZUVGroup *Finisher ZUPPInstallableOptions/X\r*DefaultFinisher: Booklet\r"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

// The first saved value equals the current default and is logged as unchanged; the second is
// logged as set. Both messages name the display name, not the owner "P", and end in a space.
TEST(Rewrite, LogsSetAndUnchanged) {
  std::vector<std::string> log;
  auto yes = [](const std::string&, const std::string&) { return true; };
  RewritePpdOptions(std::string(kMarkerTray) + "*DefaultTray: Tray3\r",
                    ParseSavedOptions("P: 'Tray' 'Tray3'\nP: 'Tray' 'Tray4'\n"), "P", "Display",
                    yes, [&log](const std::string& l) { log.push_back(l); });
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "(printer 'Display' option 'Tray' 'Tray3' is unchanged) ");
  EXPECT_EQ(log[1], "Setting printer 'Display' option 'Tray' to 'Tray4' ");
}

// The path and name are single-quoted, while $USER stays outside quotes for the shell to expand.
// An embedded quote is closed, escaped and reopened, so "it's" becomes 'it'\''s'.
TEST(JqvCommand, ValuesQuotedUserLeftToTheShell) {
  EXPECT_EQ(JqvCommandLine("/Vol/X.app/Contents/MacOS/Tavro Software Uninstaller", "Tavro X (KP)"),
            "'/Vol/X.app/Contents/MacOS/Tavro Software Uninstaller' -S $USER -d 'Tavro X (KP)'");
  EXPECT_EQ(JqvCommandLine("/a", "it's"), "'/a' -S $USER -d 'it'\\''s'");
}

// A truncated sequence, an overlong form, a surrogate and the byte 0xFF are refused, while
// sequences of two, three and four bytes are accepted.
TEST(Utf8, Validity) {
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xC3"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xFF"));
}

}  // namespace
}  // namespace tavro::installer
