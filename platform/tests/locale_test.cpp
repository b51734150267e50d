// Preferred language from the locale variables; the .strings table reader.
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

namespace loc = tavro::locale;
using tavro::testing::ScopedEnv;

// LANGUAGE is read first, then LC_ALL, LC_MESSAGES and LANG; unset, C, POSIX and C.UTF-8 give
// en-US. A set LC_ALL wins even when it is POSIX, so LANG=de_DE.UTF-8 is never reached. An empty
// LANGUAGE, or one whose first entry is empty (":de"), falls through to the variables below it.
TEST(Locale, PreferredLanguageTable) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* want;
  };
  // The encoding and "@euro" parts are dropped, and "_" becomes "-". zh_TW and zh_CN gain the Hant
  // and Hans scripts, while zh_HK keeps no script.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "en-US"},
      {nullptr, nullptr, nullptr, "C", "en-US"},
      {nullptr, "POSIX", nullptr, "de_DE.UTF-8", "en-US"},
      {nullptr, nullptr, nullptr, "C.UTF-8", "en-US"},
      {nullptr, nullptr, nullptr, "de_CH.UTF-8", "de-CH"},
      {nullptr, nullptr, "pt_BR.UTF-8", "de_DE.UTF-8", "pt-BR"},
      {nullptr, "fr_FR@euro", "pt_BR", "de_DE", "fr-FR"},
      {"zh_TW:en", "fr_FR", nullptr, nullptr, "zh-Hant-TW"},
      {"", nullptr, nullptr, "zh_CN.GB18030", "zh-Hans-CN"},
      {nullptr, nullptr, nullptr, "zh_HK.UTF-8", "zh-HK"},
      {nullptr, nullptr, nullptr, "ja", "ja"},
      {":de", nullptr, nullptr, "ko_KR", "ko-KR"},
  };
  for (const auto& c : cases) {
    // All four variables are given for every case, so none carries over from the case before.
    ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages),
        l("LANG", c.lang);
    // The failing case is named by its LANG, or by "-" when LANG is unset.
    EXPECT_EQ(loc::PreferredLanguage(), c.want) << (c.lang ? c.lang : "-");
  }
}

// Either "-" or "_" separates the parts. A part that is absent comes back empty, and an empty
// identifier gives three empty parts.
TEST(Locale, SplitIdentifierTable) {
  struct Case {
    const char* id;
    const char* language;
    const char* script;
    const char* region;
  };
  const Case cases[] = {
      {"zh-Hant-TW", "zh", "Hant", "TW"},
      {"zh-Hans", "zh", "Hans", ""},
      {"zh-HK", "zh", "", "HK"},
      {"pt-BR", "pt", "", "BR"},
      {"de_CH", "de", "", "CH"},
      {"en", "en", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    loc::LocaleParts p = loc::SplitIdentifier(c.id);
    EXPECT_EQ(p.language, c.language) << c.id;
    EXPECT_EQ(p.script, c.script) << c.id;
    EXPECT_EQ(p.region, c.region) << c.id;
  }
}

// Prepends the byte order mark, then widens each character with a zero byte after it
// (little-endian) or before it (big-endian). For example, "k" little-endian becomes FF FE 6B 00.
// This is right only for ASCII input.
std::string Utf16(const std::string& ascii, bool little) {
  std::string out = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
  for (char c : ascii) {
    if (little) {
      out += c;
      out += '\0';
    } else {
      out += '\0';
      out += c;
    }
  }
  return out;
}

TEST(Locale, StringsTablesTable) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string key;
    std::string value;
  };
  const std::string table = "/* c */ \"Back\" = \"Zur\\u00FCck\"; // end\n";
  // The expected value is split after \xBC because a hex escape would otherwise swallow the
  // following "c". A lone key maps to itself, and of two entries for one key the later one is
  // kept. A single byte left over after UTF-16 text makes the length odd, and the parse fails.
  const Case cases[] = {
      {"plain", "\"OK\" = \"Gut\";", true, "OK", "Gut"},
      {"comments and blanks", "/* a\n b */\n\"K\"\t=\n\"V\" ; // x\n", true, "K", "V"},
      {"escapes", R"("a\"b" = "1\n2\t3\\4\"";)", true, "a\"b", "1\n2\t3\\4\""},
      {"unicode escape", table, true, "Back",
       "Zur\xC3\xBC"
       "ck"},
      {"surrogate pair escape", R"("e" = "\UD83D\UDE00";)", true, "e", "\xF0\x9F\x98\x80"},
      {"utf-8 with bom", "\xEF\xBB\xBF\"k\"=\"\xC3\xA9\";", true, "k", "\xC3\xA9"},
      {"utf-16 le", Utf16("\"k\" = \"v\";", true), true, "k", "v"},
      {"utf-16 be", Utf16("\"k\" = \"v\";", false), true, "k", "v"},
      {"lone key", "\"Same\";", true, "Same", "Same"},
      {"unquoted words", "Key = value.1;", true, "Key", "value.1"},
      {"later wins", "\"k\"=\"1\";\"k\"=\"2\";", true, "k", "2"},
      {"empty table", "", true, "", ""},
      {"missing semicolon", "\"k\" = \"v\"", false, "", ""},
      {"unterminated string", "\"k\" = \"v;", false, "", ""},
      {"unterminated comment", "/* \"k\" = \"v\";", false, "", ""},
      {"bad utf-8", "\"k\" = \"\xC3\";", false, "", ""},
      {"odd utf-16", Utf16("\"k\"=\"v\";", true) + "x", false, "", ""},
      {"stray character", "\"k\" = \"v\"; {", false, "", ""},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> parsed;
    std::string error;
    EXPECT_EQ(loc::ParseStrings(c.bytes, &parsed, &error), c.ok) << c.what;
    // The check is skipped for the empty table: operator[] with an empty key would insert an
    // entry, and there is nothing to look up.
    if (c.ok && !c.key.empty()) {
      EXPECT_EQ(parsed[c.key], c.value) << c.what;
    }
    // Every refused table must explain itself in error.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.what;
    }
  }
}

// The table is read from Localizable.strings inside the given folder. A missing key, a missing
// folder and a table that no longer parses all give nullopt rather than the key.
TEST(Locale, LocalizedStringReadsTheFolderTable) {
  tavro::testing::TempDir dir;
  std::string lproj = dir.mkdir("de.lproj");
  tavro::testing::WriteFile(lproj + "/Localizable.strings", "\"Yes\" = \"Ja\";");
  EXPECT_EQ(loc::LocalizedString(lproj, "Yes"), "Ja");
  EXPECT_EQ(loc::LocalizedString(lproj, "No"), std::nullopt);
  EXPECT_EQ(loc::LocalizedString(dir.file("fr.lproj"), "Yes"), std::nullopt);
  tavro::testing::WriteFile(lproj + "/Localizable.strings", "\"Yes\" = ");
  EXPECT_EQ(loc::LocalizedString(lproj, "Yes"), std::nullopt);
}

// A table planted as a link is not followed, and a FIFO in the table's place is not waited on.
TEST(Locale, LocalizedStringReadsOnlyAPlainTable) {
  tavro::testing::TempDir dir;
  const std::string planted = dir.file("planted.strings");
  tavro::testing::WriteFile(planted, "\"Yes\" = \"Planted\";");
  const std::string linked = dir.mkdir("link.lproj");
  // The link points at a readable table holding the key, so nullopt can only mean the link was
  // refused.
  ASSERT_EQ(::symlink(planted.c_str(), (linked + "/Localizable.strings").c_str()), 0);
  EXPECT_EQ(loc::LocalizedString(linked, "Yes"), std::nullopt);

  const std::string piped = dir.mkdir("fifo.lproj");
  const std::string fifo = piped + "/Localizable.strings";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The answer is preset to a non-empty value, so the nullopt check below shows the call ran and
  // returned nothing.
  std::optional<std::string> answer = std::string("unset");
  // Opening a FIFO for reading with no writer blocks, so the lookup must return without opening it
  // that way.
  EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
      fifo, [&] { answer = loc::LocalizedString(piped, "Yes"); }));
  EXPECT_EQ(answer, std::nullopt);
}

}  // namespace
