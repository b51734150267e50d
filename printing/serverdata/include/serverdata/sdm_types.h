// Records of the job-properties module (libzuvjp2) as the server-data library reads and
// builds them. Their layout is part of the module's calling interface on 64-bit Intel
// (LP64, little-endian), hence the static_asserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

extern "C" {

// Width of every status result of the module's table and exports: a signed 64-bit value,
// 0 for success. tavrobidi prints it with "%ld".
typedef int64_t SDMStatus;

// Opaque session of the module; 0 while the module is not loaded.
typedef struct SDMSession* SDMHandle;

typedef struct SDMKeyValuePair {
  wchar_t* key;
  wchar_t* value;
} SDMKeyValuePair;

typedef struct SDMKeyValueList {
  uint64_t count;
  SDMKeyValuePair* pairs;
} SDMKeyValueList;

// The library knows the toner fields by position only.
typedef struct SDMTonerInfo {
  wchar_t* text1;  // must be present
  int32_t number1;
  int32_t number2;  // the text parser always sets 100
  wchar_t* text2;   // may be null
  int32_t number3;
  int32_t number4;
  int32_t number5;
} SDMTonerInfo;

typedef struct SDMTonerInfoArray {
  SDMTonerInfo* entries;
  int32_t count;
  int32_t padding;
} SDMTonerInfoArray;

typedef struct SDMTrayInfo {
  wchar_t* texts[8];  // all present; texts 3 to 6 (indices 2..5) may be empty
  int32_t number1;
  int32_t number2;  // the text parser always sets 100
} SDMTrayInfo;

typedef struct SDMTrayInfoArray {
  SDMTrayInfo* entries;
  int32_t count;
  int32_t padding;
} SDMTrayInfoArray;

typedef enum JPSERVERINFO : int32_t {
  JPSERVERINFO_ServerName = 0,
  JPSERVERINFO_ServerVersion = 1,
  JPSERVERINFO_DiskAvailable = 5,
  JPSERVERINFO_DiskTotal = 6,
  JPSERVERINFO_MemAvailable = 7,
  JPSERVERINFO_ProductFamily = 11,
  JPSERVERINFO_ServerOS = 12,
  JPSERVERINFO_PCLSupport = 13,
  JPSERVERINFO_PSSupport = 14,
  JPSERVERINFO_Veltrane = 15,
  JPSERVERINFO_MemSize = 16
} JPSERVERINFO;

}  // extern "C"

static_assert(sizeof(wchar_t) == 4, "wide text is made of 4-byte characters");
static_assert(sizeof(void*) == 8, "the module interface is defined for 64-bit pointers");

static_assert(sizeof(SDMKeyValuePair) == 16, "key/value pair");
static_assert(offsetof(SDMKeyValuePair, key) == 0, "pair key");
static_assert(offsetof(SDMKeyValuePair, value) == 8, "pair value");
static_assert(sizeof(SDMKeyValueList) == 16, "key/value list header");
static_assert(offsetof(SDMKeyValueList, count) == 0, "list count");
static_assert(offsetof(SDMKeyValueList, pairs) == 8, "list pairs");

static_assert(sizeof(SDMTonerInfo) == 40, "toner entry");
static_assert(offsetof(SDMTonerInfo, text1) == 0, "toner field 1");
static_assert(offsetof(SDMTonerInfo, number1) == 8, "toner field 2");
static_assert(offsetof(SDMTonerInfo, number2) == 12, "toner field 3");
static_assert(offsetof(SDMTonerInfo, text2) == 16, "toner field 4");
static_assert(offsetof(SDMTonerInfo, number3) == 24, "toner field 5");
static_assert(offsetof(SDMTonerInfo, number4) == 28, "toner field 6");
static_assert(offsetof(SDMTonerInfo, number5) == 32, "toner field 7");
static_assert(sizeof(SDMTonerInfoArray) == 16, "toner array header");
static_assert(offsetof(SDMTonerInfoArray, entries) == 0, "toner entries");
static_assert(offsetof(SDMTonerInfoArray, count) == 8, "toner count");

static_assert(sizeof(SDMTrayInfo) == 72, "tray entry");
static_assert(offsetof(SDMTrayInfo, texts) == 0, "tray texts");
static_assert(offsetof(SDMTrayInfo, number1) == 64, "tray field 9");
static_assert(offsetof(SDMTrayInfo, number2) == 68, "tray field 10");
static_assert(sizeof(SDMTrayInfoArray) == 16, "tray array header");
static_assert(offsetof(SDMTrayInfoArray, entries) == 0, "tray entries");
static_assert(offsetof(SDMTrayInfoArray, count) == 8, "tray count");

static_assert(sizeof(JPSERVERINFO) == 4, "server information item");
