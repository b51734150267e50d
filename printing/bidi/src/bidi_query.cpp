// The server query of tavrobidi and the choice of the server language.
#include "bidi_query.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/console_user.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/text_file.h"
#include "platform/shared_folder.h"
#include "serverdata/CFileHdlr.h"
#include "serverdata/server_data_to_text.h"
#include "serverdata/server_query.h"

namespace tavro::bidi {

using serverdata::DataFileSink;
using serverdata::JPModuleSession;

namespace {

// Returned by LoadJPModuleEx when QueryServerData fails; the data file is then not committed.
constexpr long kServerXmlFailed = 4096;
// An AppleLocale is a short identifier; a larger preferences file is not read whole.
constexpr size_t kMaxPreferencesBytes = 1024 * 1024;

struct LanguageEntry {
  const char* language;
  const char* server;
};
// Matched case-insensitively in order, with the first hit winning. Both "pt-BR" and "pt" give
// "pt", and any language not listed falls back to "en".
const LanguageEntry kLanguages[] = {
    {"en", "en"}, {"ko", "ko_KR"}, {"ja", "ja"},         {"fr", "fr"},         {"de", "de"},
    {"sv", "sv"}, {"nl", "nl"},    {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}, {"tr", "tr"},
    {"es", "es"}, {"ru", "ru"},    {"pt-BR", "pt"},      {"it", "it"},         {"da", "da"},
    {"pl", "pl"}, {"cs", "cs_CZ"}, {"pt", "pt"},         {"wa", "fr"},         {"ca", "es"},
    {"fi", "fi"}, {"no", "no"},    {"nb", "no"},         {"nn", "no"},
};

// Lists only the AppleLocale codes whose server name differs; any other code of two characters or
// more passes through unchanged.
const LanguageEntry kAppleLocales[] = {
    {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}, {"ko", "ko_KR"}, {"cs", "cs_CZ"},
    {"nb", "no"},         {"nn", "no"},         {"wa", "fr"},    {"ca", "es"},
};

void SetLanguage(JPModuleSession& session, const std::string& language) {
  std::memset(session.gServerLanguage, 0, sizeof session.gServerLanguage);
  // The buffer is zeroed and the copy leaves its last byte alone, so the name always ends with a
  // zero. A longer name is cut short.
  std::strncpy(session.gServerLanguage, language.c_str(), sizeof session.gServerLanguage - 1);
}

// Key/value list queries whose text goes to the sink when the query succeeds.
void QueryQueueProperties(JPModuleSession& session, DataFileSink& sink) {
  // Each of these queries is skipped when the module lacks the function. A failing call writes no
  // entry, so the data file simply lacks that entry.
  if (session.mFuncList.GetQueueProperties == nullptr) return;
  SDMKeyValueList* properties = nullptr;
  SDMKeyValueList* locked = nullptr;
  if (session.mFuncList.GetQueueProperties(session.mSDMHandle, &properties, &locked) != SDM_OK)
    return;
  // One successful call writes both entries.
  sink.Entry("QueuePropList", QueueDefaultsToBuffer(properties));
  sink.Entry("ListLockedKeys", QueueDefaultsToBuffer(locked));
}

void QueryColorDefaults(JPModuleSession& session, DataFileSink& sink) {
  if (session.mFuncList.GetColorDefaults == nullptr) return;
  SDMKeyValueList* list = nullptr;
  if (session.mFuncList.GetColorDefaults(session.mSDMHandle, nullptr, &list) == SDM_OK)
    sink.Entry("ColorDefaultList", QueueDefaultsToBuffer(list));
}

void QueryServerDictValues(JPModuleSession& session, DataFileSink& sink) {
  if (session.mFuncList.GetServerDictValues == nullptr) return;
  SDMKeyValueList* list = nullptr;
  int64_t count = 0;
  if (session.mFuncList.GetServerDictValues(session.mSDMHandle, nullptr, &list, &count) == SDM_OK)
    sink.Entry("ServerValFrmDict", serverDictValuesToBuffer(list, count));
}

// Entries that need two characters or more.
void EntryOfTwoOrMore(DataFileSink& sink, const char* name, const std::wstring& text) {
  if (text.size() >= 2) sink.Entry(name, text);
}

void QueryVeltraneOptions(JPModuleSession& session, DataFileSink& sink) {
  if (session.mFuncList.GetVeltraneOptions == nullptr) return;
  wchar_t* options = nullptr;
  // The call's status is not checked; a non-null result alone decides whether the entry is
  // written.
  session.mFuncList.GetVeltraneOptions(session.mSDMHandle, nullptr, &options);
  if (options != nullptr)
    EntryOfTwoOrMore(sink, "Veltrane", UpdateVeltraneOptionsToBuffer(&options));
}

void QueryDeviceLinkProfiles(JPModuleSession& session, DataFileSink& sink) {
  if (session.mFuncList.GetDeviceLinkProfiles == nullptr) return;
  SDMKeyValueList* list = nullptr;
  if (session.mFuncList.GetDeviceLinkProfiles(session.mSDMHandle, nullptr, &list) == SDM_OK &&
      list != nullptr)
    EntryOfTwoOrMore(sink, "DeviceLinkProfilesList", AllDeviceLinkProfilesToBuffer(&list));
}

}  // namespace

std::string ServerLanguageForPreferredLanguage(const std::string& preferred) {
  const locale::LocaleParts parts = locale::SplitIdentifier(preferred);
  std::string code = parts.language;
  // Chinese is told apart by script first: language "zh" with script "Hant" gives "zh-Hant", which
  // is "zh_TW". With no script the region is used, and "zh-CN" matches no entry, giving "en".
  if (strcasecmp(code.c_str(), "zh") == 0)
    code += "-" + (!parts.script.empty() ? parts.script : parts.region);
  for (const LanguageEntry& entry : kLanguages)
    if (strcasecmp(entry.language, code.c_str()) == 0) return entry.server;
  return "en";
}

std::string ServerLanguageForAppleLocale(const std::string& appleLocale) {
  // The code is the text before the first underscore: "de_CH" gives "de", and "zh-Hans_CN" gives
  // "zh-Hans", which is "zh_CN". Matching here is case-sensitive.
  const std::string code = appleLocale.substr(0, appleLocale.find('_'));
  // An empty or one-character code gives "", which IsServerLanguageCode then has to reject before
  // it can replace the language.
  if (code.size() < 2) return std::string();
  for (const LanguageEntry& entry : kAppleLocales)
    if (code == entry.language) return entry.server;
  return code;
}

void getCurrentLocaleCode(JPModuleSession& session) {
  SetLanguage(session, ServerLanguageForPreferredLanguage(locale::PreferredLanguage()));
}

std::string ConsoleUserAppleLocale() {
  const std::optional<std::string> user = console_user::ConsoleUser();
  // The console user's name is checked before it becomes part of a path.
  if (!user || !console_user::IsPlainUserName(*user)) return std::string();
  const std::string path =
      paths::MapPath("/Users/" + *user + "/Library/Preferences/.GlobalPreferences.plist");
  std::string bytes;
  plist::Value root;
  if (!text_file::ReadPlainFile(path, kMaxPreferencesBytes, &bytes) || !plist::Parse(bytes, root) ||
      root.type != plist::Type::Dict)
    return std::string();
  const plist::Value* locale = root.Find("AppleLocale");
  return locale != nullptr && locale->type == plist::Type::String ? locale->bytes : std::string();
}

long LoadJPModuleEx(JPModuleSession& session, const char* dataFilePath, const char* address,
                    const char* ppdPath, SDMKeyValueList* keyList) {
  getCurrentLocaleCode(session);
  // Saved so that, when no server language file is read, the buffer is reset to the preferred
  // language before the AppleLocale override is tried.
  const std::string preferred = session.gServerLanguage;
  CFileHdlr writer(dataFilePath != nullptr ? dataFilePath : "");

  if (!session.ReadServerLanguageFile(shared_folder::SharedFolder(paths::CacheFolderDirectory()))) {
    SetLanguage(session, preferred);
    // The user's own preferences are outside text as well: only a language code is used.
    const std::string mapped = ServerLanguageForAppleLocale(ConsoleUserAppleLocale());
    // The mapped code replaces the language only when IsServerLanguageCode accepts it; otherwise
    // the preferred language stays.
    if (serverdata::IsServerLanguageCode(mapped)) SetLanguage(session, mapped);
  }

  const SDMStatus init = session.InitializeJPModule(address, ppdPath);
  // A failed initialization returns its status before any entry is written or committed.
  if (init != SDM_OK) return static_cast<long>(init);

  DataFileSink sink(writer, {"ServerInfo"});
  SDMStatus trayStatus = SDM_OK;
  serverdata::FeatureListOptions options;
  options.gaEmbedded = true;
  // A failed server data query returns before Commit and MarkQueryCompleted, like every other
  // early return.
  if (serverdata::QueryServerData(session, sink, options, &trayStatus) != SDM_OK)
    return kServerXmlFailed;
  serverdata::QueryPPDDefaults(session, sink, keyList);
  QueryQueueProperties(session, sink);
  QueryColorDefaults(session, sink);
  serverdata::QueryServerValueFromDict(session, sink, "ServerValFrmDictspdmapen",
                                       L"SPD_MAPPING_ENABLE");
  serverdata::QueryServerValueFromDict(session, sink, "ServerValFrmDictkpnorec", L"KP1_NO_RECORD");
  QueryServerDictValues(session, sink);
  QueryVeltraneOptions(session, sink);
  QueryDeviceLinkProfiles(session, sink);

  // Committed only after every query has run. The order of the calls above is the order of the
  // entries given to the sink.
  writer.Commit();
  serverdata::MarkQueryCompleted(session);
  return 0;
}

}  // namespace tavro::bidi
