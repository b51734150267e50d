// Fuzz target for the parsers of server-data texts (defaults, single values, calibration,
// toner, trays, server information, features, key/value lists): every parser reads the
// same text, each byte one character, with a tracking allocator.
#include <cstdint>
#include <string>

#include "serverdata/testing/test_allocator.h"
#include "serverdata/text_to_server_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text(data, data + size);
  tavro::serverdata::testing::TestAllocator alloc;
  void* ctx = alloc.context();

  wchar_t key1[] = L"PageSize";
  wchar_t key2[] = L"Duplex";
  SDMKeyValuePair pairs[] = {{key1, nullptr}, {key2, nullptr}};
  SDMKeyValueList keys{2, pairs};
  PPDDefaultsToSDM(text, ctx, &keys);
  SDMKeyValueList header{};
  SDMKeyValueList* headerPtr = &header;
  QueueDefaultsToSDM(text, ctx, &headerPtr);
  wchar_t* value = nullptr;
  UpdateVeltraneOptionsToSDM(text, ctx, &value);
  UpdateKelvoraMastersToSDM(text, ctx, &value);
  wchar_t* second = nullptr;
  GetCalibrationToSDM(text, ctx, 0, &value, &second);
  SDMTonerInfoArray* toners = nullptr;
  GetTonerInfoToSDM(text, ctx, &toners);
  SDMTrayInfoArray* trays = nullptr;
  GetTrayInfoToSDM(text, ctx, &trays);
  GetServerInfoToSDM(text, ctx, JPSERVERINFO_ServerName, &value);
  GetServerInfoToSDM(text, ctx, JPSERVERINFO_MemSize, &value);
  IsServerFeatureSupportedToSDM(text, ctx, L"GA_EMBEDDED");
  GetServerFeatureValueToSDM(text, ctx, L"MAXCOPIES", &value);
  SDMKeyValueList* profiles = nullptr;
  GetAllDeviceLinkProfilesToSDM(text, ctx, 0, &profiles);
  return 0;
}
