/*
 * Runs one module session through globals. InitializeJPModule copies the address and PPD path into
 * fixed buffers, clears the function table and stamps it with its revision. It then lets
 * initialize fill the table and return the handle that every later table call uses.
 * gServerLanguage goes into the config at that point, so ReadServerLanguageFile must come first.
 * GetServerInfo and GetCDILoclHelpStrings return empty text while their table entry is null.
 */
#include "serverdata/JPModuleSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serverdata/ServerDataToText.h"

char szIPAddress[64];
char szPPDFileName[1024];
char gServerLanguage[64] = "en";
SDMFunctionTable mFuncList;
SDMHandle mSDMHandle = nullptr;
bool mJPLoaded = false;
wchar_t* gszXMLData = nullptr;

JPModuleEntryPoints gJPModuleEntryPoints = {&SDMInitialize, &SDMTerminate, &SDMDllEnd};

namespace {

// Zero-fills the field and copies at most room minus one bytes, so the text is always terminated;
// a null source leaves it empty.
void CopyTerminated(char* to, size_t room, const char* from) {
  std::memset(to, 0, room);
  if (from != nullptr) std::strncpy(to, from, room - 1);
}

}  // namespace

// Stores up to 63 raw bytes unchecked, a trailing newline included. A failed open sets "en" and
// returns false; a read error after opening still returns true.
bool ReadServerLanguageFile(const std::string& localeFilePath) {
  int fd = open(localeFilePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    CopyTerminated(gServerLanguage, sizeof gServerLanguage, "en");
    return false;
  }
  std::memset(gServerLanguage, 0, sizeof gServerLanguage);
  // One byte less than the field, so that a 64-byte file still leaves the code terminated.
  size_t have = 0;
  while (have < sizeof gServerLanguage - 1) {
    ssize_t n = read(fd, gServerLanguage + have, sizeof gServerLanguage - 1 - have);
    if (n > 0) {
      have += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return true;
}

SDMStatus InitializeJPModule(const char* address, const char* ppdPath) {
  CopyTerminated(szIPAddress, sizeof szIPAddress, address);
  CopyTerminated(szPPDFileName, sizeof szPPDFileName, ppdPath);
  std::memset(&mFuncList, 0, sizeof mFuncList);
  mFuncList.revision = kSDMTableRevision;
  SDMConfig config;
  SDMConfigInit(config, szIPAddress, gServerLanguage);
  gszXMLData = nullptr;
  return gJPModuleEntryPoints.initialize(&config, &mFuncList, nullptr, &mSDMHandle);
}

bool UnloadJPModule() {
  if (mSDMHandle != nullptr) {
    gJPModuleEntryPoints.terminate(mSDMHandle);
    mSDMHandle = nullptr;
    gJPModuleEntryPoints.dllEnd();
  }
  // Everything the module handed out died with the session.
  gszXMLData = nullptr;
  mJPLoaded = false;
  return true;
}

// Each item with non-empty text adds one line "text:number", where the number is the item's enum
// value.
std::wstring GetServerInfo() {
  static const JPSERVERINFO kItems[] = {
      JPSERVERINFO_ServerName,  JPSERVERINFO_ServerVersion, JPSERVERINFO_DiskAvailable,
      JPSERVERINFO_DiskTotal,   JPSERVERINFO_MemAvailable,  JPSERVERINFO_ProductFamily,
      JPSERVERINFO_ServerOS,    JPSERVERINFO_PCLSupport,    JPSERVERINFO_PSSupport,
      JPSERVERINFO_Veltrane,    JPSERVERINFO_MemSize};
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

// The keys go out with empty contexts, and count is passed in as 12 and read back as the number of
// strings returned.
std::wstring GetCDILoclHelpStrings() {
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
