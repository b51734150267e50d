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
  const std::string deep = std::string(40, '(') + "n" + std::string(40, ')');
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
      {"nplurals=2; plural=" + deep + ";", false},
      {"nplurals=2; plural=n\r;", false},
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
