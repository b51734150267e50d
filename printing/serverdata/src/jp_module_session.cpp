// The job-properties module session: loading, unloading and the shared server texts.
#include "serverdata/jp_module_session.h"

#include <cstring>

#include "serverdata/server_data_to_text.h"

namespace tavro::serverdata {

namespace {

// A language code has at most 63 bytes; a file far larger than that is no locale file.
constexpr size_t kMaxLanguageFileBytes = 4096;

// Zero-fills the field and copies at most room minus one of the length bytes. Example: with room
// 64, a 100-byte source gives 63 bytes and a null.
void CopyTerminated(char* to, size_t room, const char* from, size_t length) {
  std::memset(to, 0, room);
  if (from != nullptr) std::memcpy(to, from, length < room - 1 ? length : room - 1);
}

}  // namespace

// Accepts only letters, digits, underscore and hyphen, and needs the text to be short enough to
// leave room for a terminator. A file ending in a newline therefore fails, and the session falls
// back to "en".
bool IsServerLanguageCode(const std::string& text) {
  if (text.empty() || text.size() >= sizeof(JPModuleSession::gServerLanguage)) return false;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Entry points of the module linked into this program.
JPModuleEntryPoints LinkedJPModule() { return {&SDMInitialize, &SDMTerminate, &SDMDllEnd}; }

JPModuleSession::JPModuleSession(JPModuleEntryPoints module) : module_(module) {}

// Unloading on destruction means a handle still held is terminated before the session goes.
JPModuleSession::~JPModuleSession() { UnloadJPModule(); }

// Reads at most kMaxLanguageFileBytes from the cache folder. A failed read or an invalid code sets
// "en" and returns false.
bool JPModuleSession::ReadServerLanguageFile(
    const tavro::shared_folder::SharedFolder& cacheFolder) {
  std::string content;
  if (!cacheFolder.ReadWholeFile(kServerLanguageFileName, kMaxLanguageFileBytes, &content) ||
      !IsServerLanguageCode(content)) {
    CopyTerminated(gServerLanguage, sizeof gServerLanguage, "en", 2);
    return false;
  }
  CopyTerminated(gServerLanguage, sizeof gServerLanguage, content.data(), content.size());
  return true;
}

// A null address or path leaves its field empty. The table is cleared before initialize, so
// entries the module does not fill stay null.
SDMStatus JPModuleSession::InitializeJPModule(const char* address, const char* ppdPath) {
  CopyTerminated(szIPAddress, sizeof szIPAddress, address,
                 address != nullptr ? std::strlen(address) : 0);
  CopyTerminated(szPPDFileName, sizeof szPPDFileName, ppdPath,
                 ppdPath != nullptr ? std::strlen(ppdPath) : 0);
  std::memset(&mFuncList, 0, sizeof mFuncList);
  mFuncList.revision = kSDMTableRevision;
  SDMConfig config;
  SDMConfigInit(config, szIPAddress, gServerLanguage);
  gszXMLData = nullptr;
  return module_.initialize(&config, &mFuncList, nullptr, &mSDMHandle);
}

// Calling it again is harmless: without a handle, only the XML pointer and the loaded flag are
// reset.
bool JPModuleSession::UnloadJPModule() {
  if (mSDMHandle != nullptr) {
    module_.terminate(mSDMHandle);
    mSDMHandle = nullptr;
    module_.dllEnd();
  }
  // Everything the module handed out died with the session.
  gszXMLData = nullptr;
  mJPLoaded = false;
  return true;
}

// Each item with non-empty text adds one line "text:number", where the number is the item's enum
// value.
std::wstring JPModuleSession::GetServerInfo() const {
  static const JPSERVERINFO kItems[] = {
      JPSERVERINFO_ServerName, JPSERVERINFO_ServerVersion, JPSERVERINFO_DiskAvailable,
      JPSERVERINFO_DiskTotal,  JPSERVERINFO_MemAvailable,  JPSERVERINFO_ProductFamily,
      JPSERVERINFO_ServerOS,   JPSERVERINFO_PCLSupport,    JPSERVERINFO_PSSupport,
      JPSERVERINFO_Veltrane,   JPSERVERINFO_MemSize};
  std::wstring info;
  if (mFuncList.GetServerInfoItem == nullptr) return info;
  for (JPSERVERINFO item : kItems) {
    wchar_t* text = nullptr;
    mFuncList.GetServerInfoItem(mSDMHandle, item, &text);
    if (text == nullptr || *text == L'\0') continue;
    info += text;
    info += L':';
    info += std::to_wstring(static_cast<int>(item));
    info += L'\n';
  }
  return info;
}

// Returns empty text when the module lacks GetLocalizedStrings, reports a failure or returns no
// array.
std::wstring JPModuleSession::GetCDILoclHelpStrings() const {
  static const wchar_t* const kKeys[] = {
      L"XER_ZUCLEARCOAT_NONWHITEAREA_HELP",
      L"XER_ZUCLEARCOAT_NONE_HELP",
      L"XER_ZUCLEARCOAT_FULLPRINTAREA_HELP",
      L"XER_ZUCLEARCOAT_DONOTAPPLY_HELP",
      L"XER_ZUTEXTCLEARCOAT_HELP",
      L"XER_ZUGRAPHICCLEARCOAT_HELP",
      L"XER_ZUIMAGECLEARCOAT_HELP",
      L"XER_ZUSPOTCOLORCLEARCOAT_HELP",
      L"XER_ZUCLEARDRYINK_RANGETYPE_ALLPAGES_HELP",
      L"XER_ZUCLEARDRYINK_RANGETYPE_PAGES_HELP",
      L"XER_ZUCLEARDRYINK_RANGETYPE_SHEETS_HELP",
      L"XER_ZUCLEARDRYINK_LIMITCOVERAGE_HELP",
  };
  constexpr int64_t kCount = sizeof kKeys / sizeof kKeys[0];
  const wchar_t* keys[kCount];
  const wchar_t* contexts[kCount];
  for (int64_t i = 0; i < kCount; ++i) {
    keys[i] = kKeys[i];
    contexts[i] = L"";
  }
  if (mFuncList.GetLocalizedStrings == nullptr) return {};
  wchar_t** strings = nullptr;
  int64_t count = kCount;
  SDMStatus status =
      mFuncList.GetLocalizedStrings(mSDMHandle, nullptr, contexts, keys, &strings, &count);
  if (status != SDM_OK || strings == nullptr) return {};
  return LoclHelpStringsToBuffer(&strings, count);
}

}  // namespace tavro::serverdata
