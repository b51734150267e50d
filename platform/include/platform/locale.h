// The user's preferred language in the macOS form, and the bundles' string tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// What the system asks of the preferred languages and of a bundle's
// "<language>.lproj/Localizable.strings" tables.
namespace tavro::locale {

// The user's preferred language as a macOS identifier: the first set one of LANGUAGE (its
// first entry), LC_ALL, LC_MESSAGES and LANG, encoding and modifier dropped, "_" written
// "-": "de_CH.UTF-8" gives "de-CH". C and POSIX (and nothing set) give "en-US"; the Chinese
// locales take their script as macOS writes them: zh_CN "zh-Hans-CN", zh_TW "zh-Hant-TW",
// zh_HK "zh-HK".
std::string PreferredLanguage();

// The parts of a locale identifier: "zh-Hant-TW" gives zh, Hant, TW; "pt-BR" gives pt, -,
// BR. The script is the four-letter part after the language, when there is one.
struct LocaleParts {
  std::string language;
  std::string script;
  std::string region;
};
LocaleParts SplitIdentifier(std::string_view identifier);

// Parses the text of a ".strings" table: "key" = "value"; entries (a lone "key"; maps to
// itself), /* */ and // comments, the backslash escapes \" \\ \n \t \r and \Uxxxx, unquoted
// words. The bytes are UTF-8 (a byte-order mark is skipped) or UTF-16 with a byte-order mark.
// False, with a short reason in `error`, for text that is not such a table.
bool ParseStrings(std::string_view bytes, std::map<std::string, std::string>* table,
                  std::string* error = nullptr);

// The text for `key` in "<lprojDir>/Localizable.strings"; nothing when the file is missing,
// is not a plain file (a link, a FIFO) of at most 4 MiB, does not parse or lacks the key.
std::optional<std::string> LocalizedString(const std::string& lprojDir, const std::string& key);

}  // namespace tavro::locale
