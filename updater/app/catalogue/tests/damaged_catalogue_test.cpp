// Damaged message catalogues in the bundle: the updater's language loading refuses them
// before the toolkit reads them, and the program goes on in English.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <wx/intl.h>
#include <wx/translation.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "application/updaterapp.h"
#include "foundation/wzmutilities.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

namespace fs = std::filesystem;
using tavro::application::IsUsableCatalogue;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// The shipped German catalogue, as msgfmt made it.
std::string GoodCatalogue() {
  return tavro::testing::ReadFile(std::string(TAVRO_SHIPPED_CATALOGUES) + "/de/trqx.mo");
}

std::uint32_t WordAt(const std::string& mo, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(mo[at + i]);
  return v;
}

void PutWord(std::string& mo, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) mo[at + i] = static_cast<char>(v >> (8 * i));
}

// The catalogue with the 32-bit word at `at` replaced.
std::string WithWord(std::size_t at, std::uint32_t v) {
  std::string mo = GoodCatalogue();
  PutWord(mo, at, v);
  return mo;
}

// Offsets in a catalogue's header, and of the first original string's table entry.
constexpr std::size_t kCount = 8, kOriginals = 12, kTranslations = 16, kHashSize = 20,
                      kHashTable = 24;
std::size_t FirstOriginalEntry() { return WordAt(GoodCatalogue(), kOriginals); }

// The same catalogue written big-endian: every header and table word swapped.
std::string BigEndian(std::string mo) {
  auto swap = [&mo](std::size_t at) {
    std::swap(mo[at], mo[at + 3]);
    std::swap(mo[at + 1], mo[at + 2]);
  };
  const std::uint32_t count = WordAt(mo, kCount), originals = WordAt(mo, kOriginals),
                      translations = WordAt(mo, kTranslations), hashSize = WordAt(mo, kHashSize),
                      hashTable = WordAt(mo, kHashTable);
  for (std::size_t at = 0; at < 28; at += 4) swap(at);
  for (std::uint32_t i = 0; i < 2 * count; ++i) {
    swap(originals + 4 * i);
    swap(translations + 4 * i);
  }
  for (std::uint32_t i = 0; i < hashSize; ++i) swap(hashTable + 4 * i);
  return mo;
}

TEST(CatalogueCheck, AcceptsWhatMsgfmtWritesAndRefusesDamage) {
  const std::string good = GoodCatalogue();
  ASSERT_GT(good.size(), 28u);
  const std::size_t entry = FirstOriginalEntry();
  const std::uint32_t firstLength = WordAt(good, entry), firstOffset = WordAt(good, entry + 4);
  std::string unterminated = good;
  unterminated[firstOffset + firstLength] = 'x';
  std::string revisionTwo = WithWord(4, 2u << 16);
  struct Case {
    const char* what;
    std::string bytes;
    bool usable;
  } cases[] = {
      {"as msgfmt wrote it", good, true},
      {"written big-endian", BigEndian(good), true},
      {"minor revision 1", WithWord(4, 1), true},
      // No strings means no header entry, and so no plural rule for the toolkit.
      {"no strings at all", good.substr(0, 8) + std::string(20, '\0'), false},
      {"a zero count over its tables", WithWord(kCount, 0), false},
      {"empty", "", false},
      {"header cut short", good.substr(0, 27), false},
      {"cut in the middle", good.substr(0, good.size() / 2), false},
      {"last byte missing", good.substr(0, good.size() - 1), false},
      {"wrong magic", WithWord(0, 0x12345678), false},
      {"text file", "msgid \"Confirm\"\nmsgstr \"Bestaetigen\"\n" + std::string(40, ' '), false},
      {"major revision 2", revisionTwo, false},
      {"huge count", WithWord(kCount, 0xffffffffu), false},
      {"original table past the end", WithWord(kOriginals, 0xfffffff0u), false},
      {"translation table past the end", WithWord(kTranslations, good.size() - 4), false},
      {"string offset past the end", WithWord(entry + 4, 0xfffffff0u), false},
      {"string length past the end", WithWord(entry, 0x7fffffffu), false},
      {"length and offset that wrap", WithWord(entry, 0xffffffffu), false},
      {"string without its NUL", unterminated, false},
      {"hash table past the end", WithWord(kHashTable, good.size()), false},
      {"huge hash table", WithWord(kHashSize, 0x40000000u), false},
      {"too large", good + std::string(tavro::application::kMaxCatalogueBytes, '\0'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUsableCatalogue(c.bytes), c.usable) << c.what;
}

// The rules the toolkit's plural reader takes, and what it would silently read as "always
// the first form" (or could not compute).
TEST(CatalogueCheck, PluralRulesTable) {
  // `depth` parentheses around a comparison; a chain of `terms` comparisons joined by `op`.
  auto nested = [](int depth) {
    return "nplurals=2; plural=" + std::string(depth, '(') + "n != 1" + std::string(depth, ')') +
           ";";
  };
  auto chain = [](int terms, const std::string& op) {
    std::string rule = "nplurals=2; plural=n";
    for (int i = 1; i < terms; ++i) rule += op + "n";
    return rule + ";";
  };
  struct Case {
    std::string rule;
    bool usable;
  } cases[] = {
      {" nplurals=2; plural=(n != 1);", true},
      {"nplurals=1; plural=0;", true},
      {" nplurals = 2 ; plural = n>1 ;  ", true},
      {"nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;", true},
      {"nplurals=2; plural=n==1 ? 0 : 1 ? 1 : 0;", true},
      {"nplurals=2; plural=n != 1 && n != 1 || n;", true},
      {"nplurals=2; plural=(n==1)%2;", true},
      {"nplurals=2; plural=\tn\t!= 1;", true},
      // Every blank of the C locale but the line feed, a line ended by CR LF among them.
      {"nplurals=2; plural=n != 1;\r", true},
      {"\vnplurals\f=\v2;\rplural=n\f!=\v1;\r", true},
      // A divisor in parentheses.
      {"nplurals=2; plural=n%(10)==1 ? 0 : 1;", true},
      {"nplurals=2; plural=n % ((7)) == 1;", true},
      {"nplurals=2; plural=n%(0);", false},
      {"nplurals=2; plural=n%(n)==0;", false},
      {"nplurals=2; plural=n%();", false},
      // A form the rule can give past its count of forms.
      {"nplurals=2; plural=n==1 ? 0 : 5;", false},
      {"nplurals=2; plural=n==1 ? 2 : 1;", false},
      {"nplurals=3; plural=n==1 ? 0 : n==2 ? 1 : 3;", false},
      {"nplurals=2; plural=n;", false},
      {"nplurals=2; plural=(n);", false},
      {"nplurals=3; plural=n%10;", false},
      {"nplurals=3; plural=n%3;", true},
      {"nplurals=3; plural=n%100 ? 2 : 1;", true},
      {"nplurals=1; plural=n != 1;", false},
      {"nplurals=1; plural=1;", false},
      {"nplurals=100; plural=n%100;", true},
      // Unread for want of its semicolon, the rule gives the first form: right for one form.
      {"nplurals=1; plural=0", true},
      {"nplurals=1; plural=n != 1 ", true},
      {"nplurals=2; plural=0", false},
      {"nplurals=1; plural=0 x", false},
      // Size: far above any language's rule, far below what exhausts the toolkit's stack.
      {nested(100), true},
      {nested(101), false},
      {chain(500, " || "), true},  // 999 operators and terms
      {chain(501, " && "), false},
      {chain(110000, "||"), false},
      {"nplurals=2; plural=" + std::string(100000, '(') + "n" + std::string(100000, ')') + ";",
       false},
      {"", false},
      {"nplurals=2; plural=n != 1", false},
      {"nplurals=2; plural=n != 1;;", false},
      {"plural=n != 1; nplurals=2;", false},
      {"nplurals=0; plural=0;", false},
      {"nplurals=101; plural=0;", false},
      {"nplurals=x; plural=0;", false},
      {"nplurals=2; plural=;", false},
      {"nplurals=2; plural=N != 1;", false},
      {"nplurals=2; plural=nn != 1;", false},
      {"nplurals=2; plural=n > 1 > 0;", false},
      {"nplurals=2; plural=n == 1 == 0;", false},
      {"nplurals=2; plural=n % 3 % 2;", false},
      {"nplurals=2; plural=n % 0;", false},
      {"nplurals=2; plural=n % (n == 2);", false},
      {"nplurals=2; plural=n < < 1;", false},
      {"nplurals=2; plural=n != 9999999999;", false},
      {"nplurals=2; plural=n ? 1;", false},
      {nested(40), true},
      {"nplurals=2; plural=n != 1;\x85", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tavro::application::IsUsablePluralRule(c.rule), c.usable) << c.rule;
}

// A bundle of the test's own with Resources/mo/de/trqx.mo, the user asking for German.
class DamagedCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::paths::OverrideResourcesDirectory(temp_.mkdir("Resources"));
    temp_.mkdir("Resources/mo/de");
  }
  void TearDown() override { tavro::paths::OverrideResourcesDirectory(""); }

  std::string catalogue() const { return temp_.file("Resources/mo/de/trqx.mo"); }

  // LoadLocale on the bundle as it is now: the updater's language and one translated text.
  std::pair<std::string, std::string> Load() {
    UpdaterApp app(tavro::application::StartupServices{});
    EXPECT_TRUE(app.LoadLocale());
    EXPECT_NE(app.GetLocale(), nullptr);
    return {GetCurrentWZMLocale().utf8_string(), wxGetTranslation(wxS("Confirm")).utf8_string()};
  }

  TempDir temp_{"catalogue"};
  ScopedEnv language_{"LANGUAGE", "de"};
  ScopedEnv all_{"LC_ALL", nullptr};
  ScopedEnv messages_{"LC_MESSAGES", nullptr};
  ScopedEnv lang_{"LANG", nullptr};
};

TEST_F(DamagedCatalogue, LoadingFallsBackToEnglishWithoutCrashing) {
  const std::string good = GoodCatalogue();
  const std::size_t entry = FirstOriginalEntry();
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> place;
    std::string language;
    std::string confirm;
  } cases[] = {
      {"sound catalogue", [&](auto& p) { tavro::testing::WriteFile(p, good); }, "de",
       "Best\xc3\xa4tigen"},
      {"empty file", [](auto& p) { tavro::testing::WriteFile(p, ""); }, "en", "Confirm"},
      {"truncated header", [&](auto& p) { tavro::testing::WriteFile(p, good.substr(0, 20)); }, "en",
       "Confirm"},
      {"wrong magic", [](auto& p) { tavro::testing::WriteFile(p, WithWord(0, 0xdeadbeef)); }, "en",
       "Confirm"},
      {"huge count", [](auto& p) { tavro::testing::WriteFile(p, WithWord(kCount, 0x10000000u)); },
       "en", "Confirm"},
      {"string table past the end",
       [&](auto& p) { tavro::testing::WriteFile(p, WithWord(entry + 4, 0x7ffffff0u)); }, "en",
       "Confirm"},
      {"a zero count over its tables",
       [](auto& p) { tavro::testing::WriteFile(p, WithWord(kCount, 0)); }, "en", "Confirm"},
      {"a folder in its place", [](auto& p) { fs::create_directories(p); }, "en", "Confirm"},
      {"a link to an endless device", [](auto& p) { fs::create_symlink("/dev/zero", p); }, "en",
       "Confirm"},
      // The bundle's own file, or nothing: a sound catalogue reached through a link is not read.
      {"a link to a sound catalogue",
       [&](auto& p) {
         tavro::testing::WriteFile(temp_.file("elsewhere.mo"), good);
         fs::create_symlink(temp_.file("elsewhere.mo"), p);
       },
       "en", "Confirm"},
      {"a FIFO", [](auto& p) { ::mkfifo(p.c_str(), 0600); }, "en", "Confirm"},
      {"unreadable",
       [&](auto& p) {
         tavro::testing::WriteFile(p, good);
         ::chmod(p.c_str(), 0);
       },
       // root reads it all the same
       ::geteuid() == 0 ? "de" : "en", ::geteuid() == 0 ? "Best\xc3\xa4tigen" : "Confirm"},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove_all(catalogue(), ignored);
    c.place(catalogue());
    std::pair<std::string, std::string> loaded;
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(catalogue(), [&] { loaded = Load(); }))
        << c.what;
    EXPECT_EQ(loaded, std::make_pair(c.language, c.confirm)) << c.what;
  }
}

// A catalogue as msgfmt makes it from `po`.
std::string Compiled(const TempDir& temp, const std::string& po) {
  const std::string in = temp.file("in.po"), out = temp.file("out.mo");
  tavro::testing::WriteFile(in, po);
  EXPECT_TRUE(tavro::process::Run({"msgfmt", "-o", out, in}).succeeded());
  return tavro::testing::ReadFile(out);
}

// Without a plural rule the toolkit can read, a catalogue is refused (English serves)
// rather than left to give every plural the first form, or to crash a plural lookup.
TEST_F(DamagedCatalogue, ACatalogueWithoutAUsablePluralRuleIsRefusedTable) {
  const std::string body =
      "msgid \"Confirm\"\nmsgstr \"Best\xc3\xa4tigen\"\n\n"
      "msgid \"%d update\"\nmsgid_plural \"%d updates\"\n"
      "msgstr[0] \"%d Aktualisierung\"\nmsgstr[1] \"%d Aktualisierungen\"\n";
  // The header entry with these lines after its content type.
  auto header = [](const std::string& lines) {
    return "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n" + lines +
           "\n";
  };
  const std::string german = "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n";
  struct Case {
    const char* what;
    std::string po;
    bool usable;
    std::string two;  // the plural lookup for 2 after loading
  } cases[] = {
      {"with its header", header(german) + body, true, "%d Aktualisierungen"},
      {"no blanks in the rule", header("\"Plural-Forms:nplurals=2;plural=n!=1;\\n\"\n") + body,
       true, "%d Aktualisierungen"},
      {"a three-form rule",
       header("\"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && "
              "n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n") +
           body,
       true, "%d Aktualisierungen"},
      {"one form", header("\"Plural-Forms: nplurals=1; plural=0;\\n\"\n") + body, true,
       "%d Aktualisierung"},
      {"without a header entry", body, false, "%d updates"},
      {"a header without Plural-Forms", header("\"Language: de\\n\"\n") + body, false,
       "%d updates"},
      {"a rule cut short", header("\"Plural-Forms: nplurals=2; plural=(n != 1;\\n\"\n") + body,
       false, "%d updates"},
      {"a rule without its semicolon",
       header("\"Plural-Forms: nplurals=2; plural=n != 1\\n\"\n") + body, false, "%d updates"},
      {"no count of forms", header("\"Plural-Forms: plural=n != 1;\\n\"\n") + body, false,
       "%d updates"},
      {"no forms", header("\"Plural-Forms: nplurals=0; plural=0;\\n\"\n") + body, false,
       "%d updates"},
      // C operators the toolkit does not take: its reading would fall back to one form.
      {"subtraction", header("\"Plural-Forms: nplurals=2; plural=n-1;\\n\"\n") + body, false,
       "%d updates"},
      {"negation", header("\"Plural-Forms: nplurals=2; plural=!(n==1);\\n\"\n") + body, false,
       "%d updates"},
      {"a remainder by zero", header("\"Plural-Forms: nplurals=2; plural=n%0;\\n\"\n") + body,
       false, "%d updates"},
      {"text after the rule", header("\"Plural-Forms: nplurals=2; plural=n != 1; x\\n\"\n") + body,
       false, "%d updates"},
      // The toolkit reads the first "Plural-Forms:" wherever it stands.
      {"a second rule in another line",
       header("\"X-Note: Plural-Forms: none\\n\"\n" + german) + body, false, "%d updates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mo = Compiled(temp_, c.po);
    ASSERT_FALSE(mo.empty());
    EXPECT_EQ(IsUsableCatalogue(mo), c.usable);
    tavro::testing::WriteFile(catalogue(), mo);
    UpdaterApp app(tavro::application::StartupServices{});
    ASSERT_TRUE(app.LoadLocale());
    EXPECT_EQ(wxGetTranslation(wxS("%d update"), wxS("%d updates"), 2).utf8_string(), c.two);
  }
}

// A little-endian catalogue of (original, translation) pairs, in the order given (the
// header first), laid out as msgfmt lays it out but without a hash table. Built here
// because msgfmt refuses, or rewrites, the headers these tests need.
std::string Catalogue(const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::uint32_t count = static_cast<std::uint32_t>(entries.size());
  const std::uint32_t strings = 28 + 16 * count;
  std::string mo(strings, '\0'), data;
  PutWord(mo, 0, 0x950412deu);
  PutWord(mo, kCount, count);
  PutWord(mo, kOriginals, 28);
  PutWord(mo, kTranslations, 28 + 8 * count);
  for (int side = 0; side < 2; ++side) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string& text = side == 0 ? entries[i].first : entries[i].second;
      const std::size_t entry = 28 + 8 * (side * count + i);
      PutWord(mo, entry, static_cast<std::uint32_t>(text.size()));
      PutWord(mo, entry + 4, static_cast<std::uint32_t>(strings + data.size()));
      data += text + '\0';
    }
  }
  return mo + data;
}

// A German catalogue with this header: one plain and one plural entry, the plural entry with
// a third form for rules that count three.
std::string GermanWithHeader(const std::string& header, bool withPlural = true) {
  using namespace std::string_literals;
  std::vector<std::pair<std::string, std::string>> entries{{"", header}};
  if (withPlural)
    entries.emplace_back("%d update\0%d updates"s,
                         "%d Aktualisierung\0%d Aktualisierungen\0%d Aktualisierungen (3)"s);
  entries.emplace_back("Confirm", "Best\xc3\xa4tigen");
  return Catalogue(entries);
}

// Headers whose plural rule the toolkit reads right are accepted, and the program's plurals
// follow the rule; those it would read wrong, or could not parse within its stack (a catalogue
// of the user's language is parsed at start-up), are refused and English serves.
TEST_F(DamagedCatalogue, PluralRuleReadAsTheToolkitReadsItTable) {
  using namespace std::string_literals;
  const std::string type = "Content-Type: text/plain; charset=UTF-8\n";
  const std::string rule = "Plural-Forms: nplurals=2; plural=n != 1;";
  std::string crashingChain = "Plural-Forms: nplurals=2; plural=n==1";
  for (int i = 1; i < 110000; ++i) crashingChain += "||n==1";
  crashingChain += ";\n";
  const std::string deep = "Plural-Forms: nplurals=2; plural=" + std::string(100, '(') + "n != 1" +
                           std::string(100, ')') + ";\n";
  // A rule without its semicolon, padded with blanks to `bytes`.
  auto unreadable = [](std::size_t bytes) {
    const std::string rule = " nplurals=2; plural=n != 1";
    return rule + std::string(bytes - rule.size(), ' ');
  };
  const char* const one = "%d Aktualisierung";
  const char* const many = "%d Aktualisierungen";
  struct Case {
    const char* what;
    std::string header;
    bool withPlural;
    bool usable;
    std::vector<std::string> forms;  // the plural lookup for 1, 2 and 11 after loading
  } cases[] = {
      {"the rule alone", type + rule + "\n", true, true, {one, many, many}},
      {"lines ended by CR LF",
       "Content-Type: text/plain; charset=UTF-8\r\n" + rule + "\r\n",
       true,
       true,
       {one, many, many}},
      // The toolkit takes the first rule; a merged catalogue often has two.
      {"the same rule twice", type + rule + "\n" + rule + "\n", true, true, {one, many, many}},
      {"two different rules",
       type + "Plural-Forms: nplurals=2; plural=n > 1;\n" + rule + "\n",
       true,
       true,
       {one, many, many}},
      {"an unreadable rule before a good one",
       type + "Plural-Forms: nplurals=2; plural=n-1;\n" + rule + "\n",
       true,
       false,
       {"%d update", "%d updates", "%d updates"}},
      {"a divisor in parentheses",
       type + "Plural-Forms: nplurals=2; plural=n%(10)==1 ? 0 : 1;\n",
       true,
       true,
       {one, many, one}},
      {"parentheses 100 deep", type + deep, true, true, {one, many, many}},
      {"a rule with one form and no semicolon",
       type + "Plural-Forms: nplurals=1; plural=0\n",
       true,
       true,
       {one, one, one}},
      // The toolkit reads the header up to its first NUL.
      {"a NUL before the rule's line",
       type + "X-Generator: x\0\n"s + rule + "\n",
       true,
       false,
       {"%d update", "%d updates", "%d updates"}},
      {"a NUL after the rule", type + rule + "\n\0X-Junk: 1\n"s, true, true, {one, many, many}},
      {"a form past the count of forms",
       type + "Plural-Forms: nplurals=2; plural=n==1 ? 0 : 5;\n",
       true,
       false,
       {"%d update", "%d updates", "%d updates"}},
      {"a third form for a count of two",
       type + "Plural-Forms: nplurals=2; plural=n==1 ? 0 : n==11 ? 2 : 1;\n",
       true,
       false,
       {"%d update", "%d updates", "%d updates"}},
      {"a rule ended by CR alone",
       type + rule + "\r",
       true,
       false,
       {"%d update", "%d updates", "%d updates"}},
      // The toolkit takes the name anywhere, the header's own field starts a line.
      {"the name inside another field first",
       type + "X-Note: Plural-Forms: nplurals=2; plural=n > 1;\n" + rule + "\n",
       true,
       false,
       {"%d update", "%d updates", "%d updates"}},
      {"the same rule inside another field first",
       type + "X-Note: Plural-Forms: nplurals=2; plural=n != 1;\n" + rule + "\n",
       true,
       true,
       {one, many, many}},
      {"110,000 terms",
       type + crashingChain,
       true,
       false,
       {"%d update", "%d updates", "%d updates"}},
      // Without plural entries the toolkit never computes the rule: none, or one it cannot
      // read, does no harm; one too large to parse still would.
      {"no plural entries and no rule",
       type,
       false,
       true,
       {"%d update", "%d updates", "%d updates"}},
      {"no plural entries and an unreadable rule",
       type + "Plural-Forms: nplurals=2; plural=n != 1\n",
       false,
       true,
       {"%d update", "%d updates", "%d updates"}},
      {"no plural entries and 110,000 terms",
       type + crashingChain,
       false,
       false,
       {"%d update", "%d updates", "%d updates"}},
      {"no plural entries and 101 unbalanced parentheses",
       type + "Plural-Forms: nplurals=2; plural=" + std::string(101, '(') + "\n",
       false,
       false,
       {"%d update", "%d updates", "%d updates"}},
      {"no plural entries and an unreadable rule of 1,000 bytes",
       type + "Plural-Forms:" + unreadable(1000) + "\n",
       false,
       true,
       {"%d update", "%d updates", "%d updates"}},
      {"no plural entries and an unreadable rule of 1,001 bytes",
       type + "Plural-Forms:" + unreadable(1001) + "\n",
       false,
       false,
       {"%d update", "%d updates", "%d updates"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mo = GermanWithHeader(c.header, c.withPlural);
    EXPECT_EQ(IsUsableCatalogue(mo), c.usable);
    ASSERT_TRUE(tavro::testing::WriteFile(catalogue(), mo));
    UpdaterApp app(tavro::application::StartupServices{});
    ASSERT_TRUE(app.LoadLocale());
    EXPECT_EQ(GetCurrentWZMLocale().utf8_string(), c.usable ? "de" : "en");
    EXPECT_EQ(wxGetTranslation(wxS("Confirm")).utf8_string(),
              c.usable ? "Best\xc3\xa4tigen" : "Confirm");
    std::vector<std::string> forms;
    for (unsigned n : {1u, 2u, 11u})
      forms.push_back(wxGetTranslation(wxS("%d update"), wxS("%d updates"), n).utf8_string());
    EXPECT_EQ(forms, c.forms);
  }
}

// A damaged catalogue of a regional variant counts as none: the base language's catalogue
// serves it, as it would a variant without a file.
TEST_F(DamagedCatalogue, BaseLanguageStillServesARegionalVariant) {
  ScopedEnv swiss("LANGUAGE", "de_CH");
  temp_.mkdir("Resources/mo/de_CH");
  ASSERT_TRUE(tavro::testing::WriteFile(temp_.file("Resources/mo/de_CH/trqx.mo"), "garbage"));
  ASSERT_TRUE(tavro::testing::WriteFile(catalogue(), GoodCatalogue()));
  const auto [language, confirm] = Load();
  EXPECT_EQ(confirm, "Best\xc3\xa4tigen") << "the regional file is refused, the German one used";
}

}  // namespace
