// The server query of tavrobidi: the server language, the module's answers and one
// data-file entry per answer.
#pragma once

#include <string>

#include "serverdata/jp_module_session.h"
#include "serverdata/sdm_types.h"

namespace tavro::bidi {

// The server language for a preferred language ("de-CH", "zh-Hant-TW", "pt-BR"): its
// language code compared without regard to case, for Chinese with "-" and the script, or
// the region when there is none; "en" for a language the table does not know.
std::string ServerLanguageForPreferredLanguage(const std::string& preferred);

// The server language for the part of a console user's AppleLocale before its first "_"
// ("zh-Hans" gives "zh_CN", "de" stays "de"); empty when that part has fewer than two
// characters (then the language does not change).
std::string ServerLanguageForAppleLocale(const std::string& appleLocale);

// Sets gServerLanguage from the user's preferred language.
void getCurrentLocaleCode(serverdata::JPModuleSession& session);

// The AppleLocale of the console user's global preferences, read from
// /Users/<name>/Library/Preferences/.GlobalPreferences.plist beneath the system root.
// Empty without a console user, for a name that is not a plain user name, or when the file
// has no such text. Nothing runs: no shell, no tool, no scratch file.
std::string ConsoleUserAppleLocale();

// The full query: writes the data file at `dataFilePath` (created empty at once, filled
// only when the query completes). Returns 0, the non-zero status of SDMInitialize, or 4096
// when the server XML query fails.
long LoadJPModuleEx(serverdata::JPModuleSession& session, const char* dataFilePath,
                    const char* address, const char* ppdPath, SDMKeyValueList* keyList);

}  // namespace tavro::bidi
