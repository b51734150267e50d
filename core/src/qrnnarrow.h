// Library-internal (not exported): narrow text through the global locale, sized
// for its real multibyte length so that non-ASCII names reach the system whole.
#pragma once

#include <cstddef>
#include <string>

namespace tavro::qrncore {

// out = the text up to its first NUL converted through the global locale's codecvt
// facet; conversion stops at the first character it cannot convert.
void ToNarrow(const std::wstring& text, std::string& out);

// out = the whole terminated text converted through the global locale's codecvt
// facet. False (and out empty) for a null text or when a character cannot be
// converted: a path cut short could name another file.
bool ToNarrowExact(const wchar_t* text, std::string& out);

// Appends the wide form of len bytes of narrow text to dst. Stops silently at the
// first sequence the locale rejects or leaves incomplete, and at the first NUL
// produced, keeping what came before.
void AppendNarrow(std::wstring& dst, const char* src, std::size_t len);

// The characters AppendNarrow would append, written to dst, which has room for len
// characters (a byte never makes more than one); returns how many. Exactly the
// locale's conversion, at the speed of the library's own decoder when the locale
// is UTF-8 (it keeps characters beyond U+FFFF, as the locale does).
std::size_t WidenNarrow(const char* src, std::size_t len, wchar_t* dst);

}  // namespace tavro::qrncore
