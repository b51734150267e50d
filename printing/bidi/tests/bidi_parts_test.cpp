// The pieces of tavrobidi that read outside text: PPD lines, Bonjour URIs, the cache rule
// and the server languages.
#include <gtest/gtest.h>

#include "bidi.h"
#include "bidi_query.h"

namespace {

using namespace tavro::bidi;

// The table shows the rule: "Dynamic" must appear with that exact case, the keyword is the line's
// second blank-separated word minus its first character, exactly one blank must follow that word,
// and the keyword must be 1 to 31 bytes long.
TEST(BidiParts, DynamicKeywordOfLine) {
  struct Case {
    const char* line;
    std::optional<std::string> keyword;
  } cases[] = {
      {"ADynamic xKEY B", "KEY"},
      {"W1 xKEYWORD Dynamic", "KEYWORD"},
      {"*ZUDynamic: *PageSize \"on\"", "PageSize"},
      {"*% Dynamic *ZUColorMode", "ynamic"},       // the second word, whatever it is
      {"*ZUDynamic: *ZUColorMode", std::nullopt},  // no blank after the second word
      {"no dynamic word here", std::nullopt},
      {"Dynamic", std::nullopt},
      {"Dynamic  xKEY rest", std::nullopt},  // two blanks in a row after the first word
      {"Dynamic x rest", std::nullopt},      // the keyword would be empty
      {"Dynamic *ABCDEFGHIJKLMNOPQRSTUVWXYZ01234 rest", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
      {"Dynamic *ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 rest", std::nullopt},  // 32 bytes: skipped
  };
  for (const Case& c : cases) EXPECT_EQ(DynamicKeywordOfLine(c.line), c.keyword) << c.line;
}

// The name is the text before the first "._", percent-decoded with malformed escapes such as %zz
// kept literally; the service is the following "_x._tcp" pair and the rest, query included, is the
// domain.
TEST(BidiParts, BonjourUrl) {
  struct Case {
    const char* uri;
    bool ok;
    const char* prefix;
    const char* service;
    const char* domain;
    const char* name;
  } cases[] = {
      {"dnssd://My%20Printer._ipp._tcp.local.", true, "dnssd", "_ipp._tcp", "local.", "My Printer"},
      {"dnssd://Name._ipps._tcp.local.", true, "dnssd", "_ipps._tcp", "local.", "Name"},
      {"dnssd://Name._pdl-datastream._tcp.local.", true, "dnssd", "_pdl-datastream._tcp", "local.",
       "Name"},
      {"mdns://Office._printer._tcp.local./?uuid=1", true, "mdns", "_printer._tcp",
       "local./?uuid=1", "Office"},
      {"dnssd://Caf%C3%A9%2Fx._ipp._tcp.local.", true, "dnssd", "_ipp._tcp", "local.",
       "Caf\xC3\xA9/x"},
      {"dnssd://Bad%zz%4._ipp._tcp.local.", true, "dnssd", "_ipp._tcp", "local.", "Bad%zz%4"},
      {"dnssd://Name._ipp._tcp", true, "dnssd", "_ipp._tcp", "", "Name"},
      {"dnssd://Plain", true, "dnssd", "", "", "Plain"},
      {"://Name._ipp._tcp.local.", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    const BonjourUrlParts parts = BreakBonjourUrl(c.uri);
    EXPECT_EQ(parts.ok, c.ok) << c.uri;
    // A failed parse is checked only for ok; its other fields are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(parts.prefix, c.prefix) << c.uri;
    EXPECT_EQ(parts.service, c.service) << c.uri;
    EXPECT_EQ(parts.domain, c.domain) << c.uri;
    EXPECT_EQ(parts.name, c.name) << c.uri;
  }
}

// Only an IPv4 address text is ever written, and only when there is no cache or it differs;
// INVALIDIP, the empty text, host names and IPv6 never replace a cache, while an empty or
// INVALIDIP cache is replaced.
TEST(BidiParts, BonjourCacheRules) {
  struct Case {
    const char* label;
    std::optional<std::string> cached;
    const char* address;
    bool write;
  } cases[] = {
      {"no cache yet", std::nullopt, "127.0.0.11", true},
      {"same address", std::string("127.0.0.11"), "127.0.0.11", false},
      {"another address", std::string("10.0.0.1"), "127.0.0.11", true},
      {"empty cache is replaced", std::string(""), "127.0.0.11", true},
      {"invalid cache is replaced", std::string("INVALIDIP"), "127.0.0.11", true},
      {"INVALIDIP is never written", std::nullopt, "INVALIDIP", false},
      {"INVALIDIP leaves a cache", std::string("127.0.0.11"), "INVALIDIP", false},
      {"the empty text is never written", std::string("127.0.0.11"), "", false},
      {"a name is not an address", std::nullopt, "printer.local", false},
      {"an IPv6 address is not written", std::nullopt, "::1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShouldWriteBonjourCache(c.cached, c.address), c.write) << c.label;
}

// Korean and Czech keep their region, Portuguese and English drop it, Chinese needs a Hans or Hant
// script (so "zh-TW" falls back to "en"), "nb" and "nn" give "no", "ca" gives "es", "wa" gives
// "fr", case is ignored, and unknown or empty input gives "en".
TEST(BidiParts, ServerLanguages) {
  struct Case {
    const char* preferred;
    const char* server;
  } cases[] = {
      {"en-US", "en"},
      {"ko-KR", "ko_KR"},
      {"ja", "ja"},
      {"zh-Hans-CN", "zh_CN"},
      {"zh-Hant-TW", "zh_TW"},
      {"zh-TW", "en"},
      {"pt-BR", "pt"},
      {"pt-PT", "pt"},
      {"hu", "en"},
      {"cs-CZ", "cs_CZ"},
      {"nb-NO", "no"},
      {"nn", "no"},
      {"ca-ES", "es"},
      {"wa", "fr"},
      {"DE-de", "de"},
      {"", "en"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ServerLanguageForPreferredLanguage(c.preferred), c.server) << c.preferred;
  // The AppleLocale is cut at its first "_", so "zh-Hans_CN" is looked up as "zh-Hans"; "x_Y" and
  // "_US" leave fewer than two characters and give "", meaning the language stays as it is.
  struct AppleCase {
    const char* appleLocale;
    const char* server;
  } apple[] = {
      {"zh-Hans_CN", "zh_CN"},
      {"zh-Hant_TW", "zh_TW"},
      {"en_GB", "en"},
      {"ca_ES", "es"},
      {"de_DE", "de"},
      {"pt_BR", "pt"},
      {"ko_KR", "ko_KR"},
      {"nb_NO", "no"},
      {"x_Y", ""},
      {"", ""},
      {"_US", ""},
  };
  for (const AppleCase& c : apple)
    EXPECT_EQ(ServerLanguageForAppleLocale(c.appleLocale), c.server) << c.appleLocale;
}

}  // namespace
