// The server-communication frameworks' C interface as the installer calls it: the records
// and the calls of wrln10, wrlncore and wrlnzuvm. The installer and the frameworks' stand-ins
// both build against this one header, so the layout the installer reads is the layout the
// frameworks write.
//
// Every call answers an int32_t status, 0 for success. Texts and arrays a call answers
// belong to the frameworks: to the session that answered them until that session is
// closed, or to the connection until INIT_disconnectFromServer. An attribute tree is the
// caller's until freeCadmoraAttributes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Statuses the installer tells apart.
enum : int32_t {
  kCadmoraOk = 0,
  kCadmoraFailed = -1,                // any failure without a status of its own
  kCadmoraNoServer = -2,              // the server cannot be reached
  kCadmoraInvalidArgument = -3,       // a missing or malformed argument, an unsafe path
  kCadmoraNotConnected = -4,          // the record or handle names no open connection or session
  kCadmoraNoData = -6,                // the server has no such item
  kCadmoraUnknownKeySet = -17,        // ATTR_getAttributeKeys: the key set is unknown to the server
  kCadmoraNoTranslation = -33,        // LOCL_getStringWithContext: no label for this text
  kCadmoraUnsupportedLanguage = -34,  // LOCL_openSession: the language is not supported
};

// Size of the caller's text fields (ATTR_getDefault's output): the frameworks write at most
// 127 bytes and a NUL.
inline constexpr size_t kCadmoraTextField = 128;

// The connection record: filled by ZUVM_connect, passed by address to every later call.
struct CadmoraServer {
  char* hostName;
  char* userName;
  char* password;
  int32_t userId;
  int32_t timeout;
  int32_t protocolVersion;
  int32_t backwardsCompatibility;
  int32_t dedicatedThread;
  int32_t encryption;
  char* lastFunction;  // name of the most recent call
  int32_t localCall;
  void* frameworkData;      // the frameworks' own
  void* frameworkReserved;  // the frameworks' own
};

// A session of the logical-printer, attribute, localization or file-transfer calls.
struct CadmoraSessionHandle {
  int32_t secureHandle;
  void* serverHandle;
};

// An attribute tree of LP_getAttributes: `count` keys, one lock mark per key (non-zero:
// locked) and, when `children` is not NULL, one sub-tree per key (NULL: none).
struct CadmoraAttributes {
  char** keys;
  unsigned char* locked;
  CadmoraAttributes** children;
  int32_t count;
};

// The information record of SERVER_getInfo; the installer reads only `locale`.
struct CadmoraServerInfo {
  char* serverName;
  char* serverVersion;
  char* productName;
  char* locale;
};

// ---- wrlnzuvm ----
int32_t ZUVM_connect(const char* host, int32_t mode, int32_t purpose, CadmoraServer* server,
                     int32_t flags);
int32_t ZUVM_enableRealFTDriveNames(CadmoraSessionHandle* ft, int32_t enable, int32_t flags);

// ---- wrlncore ----
int32_t INIT_setTimeout(CadmoraServer* server, int32_t seconds, int32_t flags);
int32_t INIT_disconnectFromServer(CadmoraServer* server, int32_t flags);
int32_t SERVER_getSystemLocale4(CadmoraServer* server, char** locale, void** extra, int32_t* a,
                                int32_t* b, int32_t* c, int32_t* d, int32_t flags);
int32_t SERVER_getInfo(CadmoraServer* server, CadmoraServerInfo** info, int32_t flags);

// ---- wrln10 ----
int32_t LP_openSession(CadmoraServer* server, CadmoraSessionHandle* lp, int32_t flags);
int32_t LP_enableHiddenLogicalPrinters(CadmoraSessionHandle* lp, int32_t flags);
int32_t LP_getNumLogicalPrinters(CadmoraSessionHandle* lp, int32_t* count, int32_t flags);
int32_t LP_getLogicalPrinterNameList(CadmoraSessionHandle* lp, char*** names, int32_t* count,
                                     int32_t flags);
int32_t LP_getAttributes(CadmoraSessionHandle* lp, const char* virtualPrinter,
                         CadmoraAttributes** tree, int32_t flags);
void freeCadmoraAttributes(CadmoraAttributes* tree);
int32_t LP_closeSession(CadmoraSessionHandle* lp, int32_t flags);

int32_t ATTR_openSession(CadmoraServer* server, CadmoraSessionHandle* attr, int32_t flags);
int32_t ATTR_getAttributeKeys(CadmoraSessionHandle* attr, int32_t scope, const char* keySet,
                              char*** keys, void** extra1, void** extra2, int32_t* count,
                              int32_t flags);
// Writes at most kCadmoraTextField bytes, NUL included, into `value`.
int32_t ATTR_getDefault(CadmoraSessionHandle* attr, int32_t scope, const char* key, char* value,
                        int32_t flags);
int32_t ATTR_getAttributeValues(CadmoraSessionHandle* attr, int32_t scope, const char* key,
                                char*** values, int32_t** valueFlags, int32_t* count,
                                int32_t flags);
int32_t ATTR_closeSession(CadmoraSessionHandle* attr, int32_t flags);

int32_t LOCL_openSession(CadmoraServer* server, int32_t scope, const char* language,
                         const char* encoding, CadmoraSessionHandle* locl, int32_t flags);
int32_t LOCL_getStringWithContext(CadmoraSessionHandle* locl, const char* context, const char* text,
                                  char** label, int32_t flags);
int32_t LOCL_closeSession(CadmoraSessionHandle* locl, int32_t flags);

int32_t FT_openSession(CadmoraServer* server, CadmoraSessionHandle* ft, int32_t flags);
int32_t FT_checkError(CadmoraSessionHandle* ft, int32_t flags);
int32_t FT_fileExists(CadmoraSessionHandle* ft, const char* remotePath, unsigned char* exists,
                      int32_t flags);
int32_t FT_getFile(CadmoraSessionHandle* ft, const char* remotePath, const char* localPath,
                   int32_t flags);
int32_t FT_closeSession(CadmoraSessionHandle* ft, int32_t flags);

}  // extern "C"

// The frameworks are the maker's binaries: these offsets are what both sides agree on.
static_assert(offsetof(CadmoraServer, hostName) == 0, "host name at 0");
static_assert(offsetof(CadmoraServer, userName) == 8, "user name at 8");
static_assert(offsetof(CadmoraServer, password) == 16, "password at 16");
static_assert(offsetof(CadmoraServer, userId) == 24, "user id at 24");
static_assert(offsetof(CadmoraServer, timeout) == 28, "time-out at 28");
static_assert(offsetof(CadmoraServer, protocolVersion) == 32, "protocol version at 32");
static_assert(offsetof(CadmoraServer, backwardsCompatibility) == 36, "compatibility at 36");
static_assert(offsetof(CadmoraServer, dedicatedThread) == 40, "dedicated thread at 40");
static_assert(offsetof(CadmoraServer, encryption) == 44, "encryption at 44");
static_assert(offsetof(CadmoraServer, lastFunction) == 48, "last function at 48");
static_assert(offsetof(CadmoraServer, localCall) == 56, "local call at 56");
static_assert(offsetof(CadmoraServer, frameworkData) == 64, "first own pointer at 64");
static_assert(offsetof(CadmoraServer, frameworkReserved) == 72, "second own pointer at 72");
static_assert(sizeof(CadmoraServer) == 80, "connection record size");

static_assert(offsetof(CadmoraSessionHandle, secureHandle) == 0, "secure handle at 0");
static_assert(offsetof(CadmoraSessionHandle, serverHandle) == 8, "server handle at 8");
static_assert(sizeof(CadmoraSessionHandle) == 16, "session handle size");

static_assert(offsetof(CadmoraAttributes, keys) == 0, "keys at 0");
static_assert(offsetof(CadmoraAttributes, locked) == 8, "lock marks at 8");
static_assert(offsetof(CadmoraAttributes, children) == 16, "children at 16");
static_assert(offsetof(CadmoraAttributes, count) == 24, "key count at 24");
static_assert(sizeof(CadmoraAttributes) == 32, "attribute tree size");

static_assert(offsetof(CadmoraServerInfo, serverName) == 0, "server name at 0");
static_assert(offsetof(CadmoraServerInfo, serverVersion) == 8, "server version at 8");
static_assert(offsetof(CadmoraServerInfo, productName) == 16, "product at 16");
static_assert(offsetof(CadmoraServerInfo, locale) == 24, "locale, the fourth field, at 24");
static_assert(sizeof(CadmoraServerInfo) == 32, "information record size");
