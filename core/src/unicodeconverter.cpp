#include "qrncore/unicodeconverter.h"
#include "qrnwiden.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iostream>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Both directions first measure the text with the C library's vectorised
// strlen/wcslen, so the loops below know where the text ends and can take 16
// characters at a time through runs of ASCII without reading past the zero.

namespace {

// Bytes the decoder consumes for a sequence that starts with lead byte b:
// up to 0xBF one (a stray continuation byte stands for itself), then two,
// three, four, five and six.
struct SequenceLengths {
  unsigned char len[256];
  constexpr SequenceLengths() : len() {
    for (int b = 0; b < 256; ++b)
      len[b] = b <= 0xBF ? 1 : b <= 0xDF ? 2 : b <= 0xEF ? 3 : b <= 0xF7 ? 4 : b <= 0xFB ? 5 : 6;
  }
};
constexpr SequenceLengths kSequenceLengths;

inline std::size_t sequenceLength(unsigned int b) { return kSequenceLengths.len[b & 0xFFu]; }

// UTF-8 size of one wide character. Characters that have no UTF-8 form
// (surrogates, values above U+10FFFF, negative values) are written as
// U+FFFD, which takes three bytes like the surrogates' own range.
inline std::size_t encodedLength(std::uint32_t u) {
  return 1u + (u >= 0x80u) + (u >= 0x800u) + (u - 0x10000u < 0x100000u);
}

#ifdef __SSE2__
// Stores the 16 wide characters at p narrowed to bytes (room for 16 bytes
// needed) and returns how many of them, from the first, are ASCII. Only those
// are kept: the caller advances by the count and overwrites the rest.
inline unsigned int encodeAsciiPrefix(const wchar_t* p, unsigned char* d) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
  const __m128i high = _mm_set1_epi32(~0x7F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i okA = _mm_cmpeq_epi32(_mm_and_si128(a, high), zero);
  const __m128i okB = _mm_cmpeq_epi32(_mm_and_si128(b, high), zero);
  const __m128i okC = _mm_cmpeq_epi32(_mm_and_si128(c, high), zero);
  const __m128i okE = _mm_cmpeq_epi32(_mm_and_si128(e, high), zero);
  const __m128i ok = _mm_packs_epi16(_mm_packs_epi32(okA, okB), _mm_packs_epi32(okC, okE));
  const unsigned int mask = static_cast<unsigned int>(_mm_movemask_epi8(ok));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e)));
  return mask == 0xFFFFu ? 16u : static_cast<unsigned int>(__builtin_ctz(~mask));
}

// Stores the 16 bytes at s widened (room for 16 characters needed) and
// returns how many of them, from the first, are ASCII.
inline unsigned int decodeAsciiPrefix(const unsigned char* s, wchar_t* d) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const unsigned int mask = static_cast<unsigned int>(_mm_movemask_epi8(v));
  qrnWidenBytes16(v, d);
  return mask == 0 ? 16u : static_cast<unsigned int>(__builtin_ctz(mask));
}

inline unsigned int asciiPrefix(const unsigned char* s) {
  const unsigned int mask = static_cast<unsigned int>(
      _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
  return mask == 0 ? 16u : static_cast<unsigned int>(__builtin_ctz(mask));
}
#endif

}  // namespace

unsigned int UnicodeConverter::wideToUTF8ByteLen(const wchar_t* text) {
  if (text == nullptr) return 0;
  const std::size_t len = std::wcslen(text);
  std::size_t total = 1 + len;
  std::size_t i = 0;
#ifdef __SSE2__
  // Unsigned comparisons through signed ones: flip the top bit of both sides.
  const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i over7F = _mm_set1_epi32(static_cast<int>(0x8000007Fu));
  const __m128i over7FF = _mm_set1_epi32(static_cast<int>(0x800007FFu));
  const __m128i plane1 = _mm_set1_epi32(0x10000);
  const __m128i planes = _mm_set1_epi32(static_cast<int>(0x80100000u));
  while (i + 4 <= len) {
    // Each lane grows by at most 3 per step: flush well before overflow.
    const std::size_t stop =
        std::min(len & ~static_cast<std::size_t>(3), i + (std::size_t(1) << 30));
    __m128i extra = _mm_setzero_si128();
    for (; i < stop; i += 4) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const __m128i x = _mm_xor_si128(u, flip);
      const __m128i y = _mm_xor_si128(_mm_sub_epi32(u, plane1), flip);
      extra = _mm_sub_epi32(extra, _mm_cmpgt_epi32(x, over7F));
      extra = _mm_sub_epi32(extra, _mm_cmpgt_epi32(x, over7FF));
      extra = _mm_sub_epi32(extra, _mm_cmplt_epi32(y, planes));
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), extra);
    total += std::size_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
  }
#endif
  for (; i < len; ++i) total += encodedLength(static_cast<std::uint32_t>(text[i])) - 1;
  return static_cast<unsigned int>(total);
}

unsigned int UnicodeConverter::wideToUTF8(char* dest, const wchar_t* text, unsigned int destSize) {
  if (text == nullptr) return 0;
  if (dest == nullptr || destSize == 0) return wideToUTF8ByteLen(text);

  const wchar_t* p = text;
  const wchar_t* const pEnd = text + std::wcslen(text);
  unsigned char* d = reinterpret_cast<unsigned char*>(dest);
  unsigned char* const dEnd = d + (destSize - 1);  // the zero byte always fits

  while (p < pEnd) {
    std::uint32_t c = static_cast<std::uint32_t>(*p);
    if (c < 0x80u) {
#ifdef __SSE2__
      if (pEnd - p >= 16 && dEnd - d >= 16) {
        const unsigned int k = encodeAsciiPrefix(p, d);
        p += k;
        d += k;
        continue;
      }
#endif
      if (d >= dEnd) break;
      *d++ = static_cast<unsigned char>(c);
      ++p;
      continue;
    }
    if (c < 0x800u) {
      if (dEnd - d < 2) break;
      d[0] = static_cast<unsigned char>(0xC0u | (c >> 6));
      d[1] = static_cast<unsigned char>(0x80u | (c & 0x3Fu));
      d += 2;
    } else if (c - 0x10000u < 0x100000u) {
      if (dEnd - d < 4) break;
      d[0] = static_cast<unsigned char>(0xF0u | (c >> 18));
      d[1] = static_cast<unsigned char>(0x80u | ((c >> 12) & 0x3Fu));
      d[2] = static_cast<unsigned char>(0x80u | ((c >> 6) & 0x3Fu));
      d[3] = static_cast<unsigned char>(0x80u | (c & 0x3Fu));
      d += 4;
    } else {
      if (dEnd - d < 3) break;
      if (c >= 0x10000u || (c >= 0xD800u && c <= 0xDFFFu)) c = 0xFFFDu;
      d[0] = static_cast<unsigned char>(0xE0u | (c >> 12));
      d[1] = static_cast<unsigned char>(0x80u | ((c >> 6) & 0x3Fu));
      d[2] = static_cast<unsigned char>(0x80u | (c & 0x3Fu));
      d += 3;
    }
    ++p;
  }
  *d = 0;
  return static_cast<unsigned int>(d - reinterpret_cast<unsigned char*>(dest)) + 1u;
}

unsigned int UnicodeConverter::UTF8ToWideCharLen(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const sEnd = s + std::strlen(text);
  std::size_t count = 0;
  while (s < sEnd) {
#ifdef __SSE2__
    if (*s < 0x80u && sEnd - s >= 16) {
      const unsigned int k = asciiPrefix(s);
      s += k;
      count += k;
      continue;
    }
#endif
    const std::size_t need = sequenceLength(*s);
    ++count;
    // A sequence cut short by the zero still counts as one character.
    if (static_cast<std::size_t>(sEnd - s) < need) break;
    s += need;
  }
  return static_cast<unsigned int>(count + 1);
}

unsigned int UnicodeConverter::UTF8ToWide(wchar_t* dest, const char* text, unsigned int destSize) {
  if (text == nullptr) return 0;
  if (dest == nullptr || destSize == 0) return UTF8ToWideCharLen(text);

  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const sEnd = s + std::strlen(text);
  wchar_t* d = dest;
  wchar_t* const dEnd = dest + (destSize - 1);

  while (s < sEnd && d < dEnd) {
    const unsigned int b = *s;
    if (b < 0x80u) {
#ifdef __SSE2__
      if (sEnd - s >= 16 && dEnd - d >= 16) {
        const unsigned int k = decodeAsciiPrefix(s, d);
        s += k;
        d += k;
        continue;
      }
#endif
      *d++ = static_cast<wchar_t>(b);
      ++s;
      continue;
    }
    const std::size_t need = sequenceLength(b);
    if (static_cast<std::size_t>(sEnd - s) < need) {
      // Cut short by the zero: one replacement character, and stop.
      *d++ = L'?';
      break;
    }
    // Continuation bytes are taken as they come, without testing them.
    if (need == 3)
      *d++ = static_cast<wchar_t>((static_cast<int>(b) - 0xE0) * 4096 +
                                  (static_cast<int>(s[1]) - 0x80) * 64 +
                                  (static_cast<int>(s[2]) - 0x80));
    else if (need == 2)
      *d++ =
          static_cast<wchar_t>((static_cast<int>(b) - 0xC0) * 64 + (static_cast<int>(s[1]) - 0x80));
    else if (need == 1)
      *d++ = static_cast<wchar_t>(b);
    else
      *d++ = L'?';
    s += need;
  }
  *d = L'\0';
  return static_cast<unsigned int>(d - dest) + 1u;
}

utOutputStream::utOutputStream() : std::ostream(std::cout.rdbuf()) {}

// The buffer belongs to std::cout; nothing to release here.
utOutputStream::~utOutputStream() = default;

int utOutputStream::wideToUTF8(const wchar_t* text, std::string& out) {
  out.clear();
  if (text == nullptr) return 0;
  const unsigned int size = UnicodeConverter::wideToUTF8ByteLen(text);
  out.resize(size);
  const unsigned int written = UnicodeConverter::wideToUTF8(&out[0], text, size);
  out.resize(written > 0 ? written - 1 : 0);
  return 0;
}
