// Fuzz target for the uninstaller's installed-applications report reader: any output
// reads without a crash into at most the three application keys, no version longer than
// the 1023-byte piece it came from and none ending in white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  const ZuvStringMap versions = tavro::foundation::ParseInstalledApplicationsReport(output);
  if (versions.size() > 3) std::abort();
  for (const auto& [key, value] : versions) {
    if (key != wxS("KDQ") && key != wxS("QLM") && key != wxS("QJP")) std::abort();
    if (value.utf8_str().length() > 1023) std::abort();
    if (!value.empty() && (value.Last() == ' ' || value.Last() == '\n')) std::abort();
  }
  return 0;
}
