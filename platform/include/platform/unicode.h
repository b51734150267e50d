// Unicode normalization as CoreFoundation does it.
#pragma once

#include <string>
#include <string_view>

// CFStringNormalize(kCFStringNormalizationFormC) on UTF-8 text.
namespace tavro::unicode {

// Normalization form C of UTF-8 text. Text that is not valid UTF-8 is returned
// unchanged, as CoreFoundation would keep the bytes it was given.
std::string NormalizeNFC(std::string_view utf8);

}  // namespace tavro::unicode
