// Normalization form C through utf8proc.
#include "platform/unicode.h"

#include <utf8proc.h>

#include <cstdlib>

namespace tavro::unicode {

std::string NormalizeNFC(std::string_view utf8) {
  // Empty input skips utf8proc entirely.
  if (utf8.empty()) return {};
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                   static_cast<utf8proc_ssize_t>(utf8.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // When utf8proc_map reports an error, such as malformed UTF-8, the caller gets its input back
  // unchanged rather than an empty string.
  if (n < 0 || out == nullptr) {
    std::free(out);
    return std::string(utf8);
  }
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return result;
}

}  // namespace tavro::unicode
