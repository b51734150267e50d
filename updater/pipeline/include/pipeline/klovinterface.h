// The update-service bundle's C interface: the item record of an answer and the two
// functions the bundle exports. The updater and the bundle both build against this one
// header, so the layout the updater reads is the layout the bundle writes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One package of an answer. Every text is a NUL-terminated UTF-8 string owned by the
// bundle until FreeUpdateInfo; any of them may be null (a null version skips the item).
struct KlovUpdateItem {
  char* version;             // package version
  char* title;               // package title
  char reserved1[72];        // not read by the updater
  char* infoUrl;             // information address, also the configuration file's address
  char* actionAfterInstall;  // what to do after the installation
  char* md5;                 // MD5 checksum of the package (hex)
  char* size;                // package size in bytes, as text
  char* cmdLineParams;       // installer command-line parameters
  void* reserved2;           // not read by the updater
  char** downloadUrls;       // download addresses of the package
  int32_t downloadUrlCount;  // number of download addresses
};

// Asks the service for the packages of one product id. Returns 0 on success and fills
// *items with an array of *count item pointers; any other status is a failure, and a
// count below 0 is a failure too. The answer stays valid until FreeUpdateInfo.
typedef int32_t (*RetrieveUpdateInfoFn)(const char* productId, const char* locale,
                                        const char* serviceUrl, const char* host, int port,
                                        const char* spVersion, const char* osName,
                                        const char* osVersion, const char* osBuild,
                                        const char* installedVersion, const char* additionalData,
                                        KlovUpdateItem*** items, int32_t* count);

// Releases exactly one answer of RetrieveUpdateInfo: the array and count it returned.
typedef void (*FreeUpdateInfoFn)(KlovUpdateItem** items, int32_t count);

int32_t RetrieveUpdateInfo(const char* productId, const char* locale, const char* serviceUrl,
                           const char* host, int port, const char* spVersion, const char* osName,
                           const char* osVersion, const char* osBuild, const char* installedVersion,
                           const char* additionalData, KlovUpdateItem*** items, int32_t* count);
void FreeUpdateInfo(KlovUpdateItem** items, int32_t count);

}  // extern "C"

// The bundle is the maker's binary: the updater reads these offsets, nothing else.
static_assert(offsetof(KlovUpdateItem, version) == 0, "version at 0");
static_assert(offsetof(KlovUpdateItem, title) == 8, "title at 8");
static_assert(offsetof(KlovUpdateItem, reserved1) == 16, "unread bytes from 16");
static_assert(offsetof(KlovUpdateItem, infoUrl) == 88, "information address at 88");
static_assert(offsetof(KlovUpdateItem, actionAfterInstall) == 96, "action at 96");
static_assert(offsetof(KlovUpdateItem, md5) == 104, "MD5 at 104");
static_assert(offsetof(KlovUpdateItem, size) == 112, "size at 112");
static_assert(offsetof(KlovUpdateItem, cmdLineParams) == 120, "parameters at 120");
static_assert(offsetof(KlovUpdateItem, reserved2) == 128, "unread pointer at 128");
static_assert(offsetof(KlovUpdateItem, downloadUrls) == 136, "addresses at 136");
static_assert(offsetof(KlovUpdateItem, downloadUrlCount) == 144, "address count at 144");
static_assert(sizeof(KlovUpdateItem) == 152, "item size");
