// Fuzz target for the outside texts tavrobidi and tavrod read: PPD "Dynamic" lines, Bonjour
// URIs with percent escapes, device URIs and "*APDialogExtension" lines. The first byte
// chooses the reader; the rest is its text.
#include <cstdint>
#include <string>

#include "bidi.h"
#include "queue_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      tavro::bidi::DynamicKeywordOfLine(text);
      break;
    case 1: {
      const tavro::bidi::BonjourUrlParts parts = tavro::bidi::BreakBonjourUrl(text);
      tavro::bidi::ShouldWriteBonjourCache(parts.name, parts.domain);
      break;
    }
    case 2:
      tavro::watcher::AddressOfDeviceUri(text);
      break;
    case 3: {
      bool fits = false;
      tavro::watcher::ExtensionFolderOfLine(text, &fits);
      break;
    }
  }
  return 0;
}
