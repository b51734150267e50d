// Fuzz target for CompareVersions: any two texts compare without a crash, the order is
// antisymmetric, and a text equals itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is two texts split at the first zero byte; bytes are taken as Latin-1 so
  // that every input gives texts (UTF-8 decoding would turn most of them into nothing).
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t cut = bytes.find('\0');
  const std::string first = bytes.substr(0, cut);
  const std::string second = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);
  const wxString a(first.data(), wxConvISO8859_1, first.size());
  const wxString b(second.data(), wxConvISO8859_1, second.size());

  const int ab = CompareVersions(a, b);
  const int ba = CompareVersions(b, a);
  if (ab < -1 || ab > 1 || ab != -ba) std::abort();
  if (CompareVersions(a, a) != 0 || CompareVersions(b, b) != 0) std::abort();
  if (a == b && ab != 0) std::abort();
  return 0;
}
