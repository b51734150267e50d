// Calling interface of the job-properties module libzuvjp2: the configuration record, the
// function table that SDMInitialize fills, and the module's four exports. TavroCFFilter
// and tavrobidi link the module at load time; the stand-in in outside/libzuvjp2
// implements exactly this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/paths.h"
#include "serverdata/sdm_types.h"

extern "C" {

enum {
  SDM_OK = 0,
  SDM_E_FAIL = -1,
  SDM_E_SERVER = -2,  // no such server, or it cannot be reached
  SDM_E_INVALIDARG = -3,
  SDM_E_NOMEMORY = -4,
  SDM_E_REVISION = -5,  // the caller's table has another revision
  SDM_E_NODATA = -6     // the server has nothing for this query
};

// 2768 bytes; the caller zeroes it and fills it with SDMConfigInit.
typedef struct SDMConfig {
  char serverAddress[64];
  char reserved64[512];
  char userName[512];       // "guest"
  char cacheFolder[512];    // the shared cache folder's macOS path (platform/paths.h)
  char serverLanguage[64];  // "en", "de", "ko_KR", ...
  char encoding[64];        // "UTF8"
  int64_t chunkSize;        // 158
  int64_t retryCount;       // 5
  char reserved1744[512];
  char reserved2256[512];
} SDMConfig;

typedef SDMStatus (*SDMGetServerXMLDataFn)(SDMHandle, wchar_t** xml);
typedef SDMStatus (*SDMGetPPDDefaultsFn)(SDMHandle, void* reserved0, SDMKeyValueList* keys);
typedef bool (*SDMIsFeatureSupportedFn)(SDMHandle, const wchar_t* name);
typedef void (*SDMGetFeatureValueFn)(SDMHandle, const wchar_t* name, wchar_t** value);
typedef void (*SDMGetPreviewPagesCountFn)(SDMHandle, const wchar_t* argument, int64_t* count);
typedef SDMStatus (*SDMGetTrayInfoFn)(SDMHandle, void* reserved0, SDMTrayInfoArray** trays);
typedef SDMStatus (*SDMGetTonerInfoFn)(SDMHandle, void* reserved0, SDMTonerInfoArray** toners);
typedef SDMStatus (*SDMGetKelvoraMastersFn)(SDMHandle, wchar_t** text);
typedef void (*SDMGetVeltraneOptionsFn)(SDMHandle, void* reserved0, wchar_t** text);
typedef void (*SDMGetServerInfoItemFn)(SDMHandle, JPSERVERINFO item, wchar_t** text);
typedef void (*SDMGetCalibrationFn)(SDMHandle, const wchar_t* argument, wchar_t** first,
                                    wchar_t** second);
typedef SDMStatus (*SDMGetServerValueFromDictFn)(SDMHandle, void* reserved0, wchar_t** value,
                                                 const wchar_t* key);
typedef void (*SDMEntry46Fn)(SDMHandle);
typedef SDMStatus (*SDMGetPresetNamesFn)(SDMHandle, wchar_t*** names, int32_t* count,
                                         void* reserved0);
typedef SDMStatus (*SDMGetPresetDataByNameFn)(SDMHandle, const wchar_t* name,
                                              SDMKeyValueList** jobValues,
                                              SDMKeyValueList** imposeValues,
                                              SDMKeyValueList** presetValues);
typedef SDMStatus (*SDMGetLocalizedStringsFn)(SDMHandle, void* reserved0, const wchar_t** contexts,
                                              const wchar_t** keys, wchar_t*** strings,
                                              int64_t* count);
typedef void (*SDMGetNonTavroCalibrationFn)(SDMHandle, wchar_t** text);
typedef SDMStatus (*SDMGetDeviceLinkProfilesFn)(SDMHandle, void* reserved0, SDMKeyValueList** list);
typedef SDMStatus (*SDMGetServerDictValuesFn)(SDMHandle, void* reserved0, SDMKeyValueList** list,
                                              int64_t* count);
typedef SDMStatus (*SDMGetQueuePropertiesFn)(SDMHandle, SDMKeyValueList** properties,
                                             SDMKeyValueList** lockedKeys);
typedef SDMStatus (*SDMGetColorDefaultsFn)(SDMHandle, void* reserved0, SDMKeyValueList** list);

// 65 entries of 8 bytes. The caller zeroes it and writes the revision into the first four
// bytes; SDMInitialize fills the named entries. Unnamed entries are not used here.
typedef struct SDMFunctionTable {
  union {
    uint32_t revision;
    void* entry0;
  };
  void* entries1to3[3];
  SDMGetServerXMLDataFn GetServerXMLData;  // 4
  SDMGetPPDDefaultsFn GetPPDDefaults;      // 5
  void* entries6to10[5];
  SDMIsFeatureSupportedFn IsFeatureSupported;  // 11
  SDMGetFeatureValueFn GetFeatureValue;        // 12
  void* entry13;
  SDMGetPreviewPagesCountFn GetPreviewPagesCount;  // 14
  void* entries15to21[7];
  SDMGetTrayInfoFn GetTrayInfo;    // 22
  SDMGetTonerInfoFn GetTonerInfo;  // 23
  void* entry24;
  SDMGetKelvoraMastersFn GetKelvoraMasters;    // 25
  SDMGetVeltraneOptionsFn GetVeltraneOptions;  // 26
  void* entries27to35[9];
  SDMGetServerInfoItemFn GetServerInfoItem;  // 36
  void* entries37to40[4];
  SDMGetCalibrationFn GetCalibration;  // 41
  void* entry42;
  SDMGetServerValueFromDictFn GetServerValueFromDict;  // 43
  void* entries44to45[2];
  SDMEntry46Fn Entry46;                          // 46: callers clear it after a query
  SDMGetPresetNamesFn GetPresetNames;            // 47
  SDMGetPresetDataByNameFn GetPresetDataByName;  // 48
  void* entries49to53[5];
  SDMGetLocalizedStringsFn GetLocalizedStrings;        // 54
  SDMGetNonTavroCalibrationFn GetNonTavroCalibration;  // 55
  SDMGetDeviceLinkProfilesFn GetDeviceLinkProfiles;    // 56
  void* entries57to61[5];
  SDMGetServerDictValuesFn GetServerDictValues;  // 62
  SDMGetQueuePropertiesFn GetQueueProperties;    // 63
  SDMGetColorDefaultsFn GetColorDefaults;        // 64
} SDMFunctionTable;

// The module's exports.
SDMStatus SDMInitialize(SDMConfig* config, SDMFunctionTable* table, void* reserved0,
                        SDMHandle* handle);
SDMStatus SDMTerminate(SDMHandle handle);
SDMStatus SDMDllEnd(void);
SDMStatus SDMAllocMemory(void* context, void** block, size_t size);

}  // extern "C"

constexpr uint32_t kSDMTableRevision = 20;
constexpr size_t kSDMTableEntries = 65;

// Copies at most size - 1 bytes of a text into a zeroed field, so the field keeps its zero.
inline void SDMConfigCopy(char* field, size_t size, const char* text) {
  if (text == nullptr) return;
  size_t n = 0;
  while (n + 1 < size && text[n] != '\0') ++n;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// Fills a configuration record as both print-time programs hand it to SDMInitialize.
// Address and language are cut to 63 bytes.
inline void SDMConfigInit(SDMConfig& config, const char* address, const char* language) {
  std::memset(&config, 0, sizeof config);
  SDMConfigCopy(config.serverAddress, sizeof config.serverAddress, address);
  SDMConfigCopy(config.userName, sizeof config.userName, "guest");
  SDMConfigCopy(config.cacheFolder, sizeof config.cacheFolder, tavro::paths::kCacheFolderMacPath);
  SDMConfigCopy(config.serverLanguage, sizeof config.serverLanguage, language);
  SDMConfigCopy(config.encoding, sizeof config.encoding, "UTF8");
  config.chunkSize = 158;
  config.retryCount = 5;
}

static_assert(sizeof(SDMConfig) == 2768, "configuration record");
static_assert(offsetof(SDMConfig, serverAddress) == 0, "config address");
static_assert(offsetof(SDMConfig, reserved64) == 64, "config field at 64");
static_assert(offsetof(SDMConfig, userName) == 576, "config user");
static_assert(offsetof(SDMConfig, cacheFolder) == 1088, "config cache folder");
static_assert(offsetof(SDMConfig, serverLanguage) == 1600, "config language");
static_assert(offsetof(SDMConfig, encoding) == 1664, "config encoding");
static_assert(offsetof(SDMConfig, chunkSize) == 1728, "config 158");
static_assert(offsetof(SDMConfig, retryCount) == 1736, "config 5");
static_assert(offsetof(SDMConfig, reserved1744) == 1744, "config field at 1744");
static_assert(offsetof(SDMConfig, reserved2256) == 2256, "config field at 2256");

static_assert(sizeof(SDMFunctionTable) == kSDMTableEntries * 8, "function table");
#define SDM_TABLE_ENTRY(member, n) \
  static_assert(offsetof(SDMFunctionTable, member) == (n)*8, "table entry " #n)
SDM_TABLE_ENTRY(revision, 0);
SDM_TABLE_ENTRY(GetServerXMLData, 4);
SDM_TABLE_ENTRY(GetPPDDefaults, 5);
SDM_TABLE_ENTRY(IsFeatureSupported, 11);
SDM_TABLE_ENTRY(GetFeatureValue, 12);
SDM_TABLE_ENTRY(GetPreviewPagesCount, 14);
SDM_TABLE_ENTRY(GetTrayInfo, 22);
SDM_TABLE_ENTRY(GetTonerInfo, 23);
SDM_TABLE_ENTRY(GetKelvoraMasters, 25);
SDM_TABLE_ENTRY(GetVeltraneOptions, 26);
SDM_TABLE_ENTRY(GetServerInfoItem, 36);
SDM_TABLE_ENTRY(GetCalibration, 41);
SDM_TABLE_ENTRY(GetServerValueFromDict, 43);
SDM_TABLE_ENTRY(Entry46, 46);
SDM_TABLE_ENTRY(GetPresetNames, 47);
SDM_TABLE_ENTRY(GetPresetDataByName, 48);
SDM_TABLE_ENTRY(GetLocalizedStrings, 54);
SDM_TABLE_ENTRY(GetNonTavroCalibration, 55);
SDM_TABLE_ENTRY(GetDeviceLinkProfiles, 56);
SDM_TABLE_ENTRY(GetServerDictValues, 62);
SDM_TABLE_ENTRY(GetQueueProperties, 63);
SDM_TABLE_ENTRY(GetColorDefaults, 64);
#undef SDM_TABLE_ENTRY
