// Fuzz target for the parsers of preset names, preset blocks, help strings, local preset
// texts and DMT overrides. The first line of the input is the preset name looked up.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serverdata/testing/test_allocator.h"
#include "serverdata/text_to_presets.h"
#include "testsupport/stderr_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring input(data, data + size);
  const size_t lineEnd = input.find(L'\n');
  const std::wstring name = input.substr(0, lineEnd);
  const std::wstring text = lineEnd == std::wstring::npos ? input : input.substr(lineEnd + 1);
  tavro::serverdata::testing::TestAllocator alloc;
  void* ctx = alloc.context();

  wchar_t** strings = nullptr;
  int64_t count = 0;
  GetLoclHelpStringsToSDM(text, ctx, 0, nullptr, nullptr, &strings, &count);
  wchar_t* local = nullptr;
  if (GetLocalPresetsDataToSDM(text, false, ctx, &local)) std::free(local);
  wchar_t** names = nullptr;
  int32_t nameCount = 0;
  if (GetServerPresetNamesListToSDM(text, ctx, &names, &nameCount)) {
    for (int32_t i = 0; i < nameCount; ++i) std::free(names[i]);
    std::free(names);
  }
  SDMKeyValueList* job = nullptr;
  SDMKeyValueList* impose = nullptr;
  SDMKeyValueList* preset = nullptr;
  GetServerPresetDataByNameToSDM(text, ctx, name, &job, &impose, &preset);
  SDMKeyValueList* controls = nullptr;
  SDMKeyValueList* locked = nullptr;
  SDMKeyValueList* hidden = nullptr;
  tavro::testing::StderrCapture quiet;  // the DMT collectors print what they read
  GetDMTOverridesToSDM(input, ctx, &controls, &locked, &hidden);
  return 0;
}
