// Conversions of QRNString: narrow text to wide and back through the global
// locale (with a fast path for UTF-8 locales), and the UTF-8 members.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <locale>
#include <string>
#include <vector>

#include "qrncore/qrnstring.h"
#include "qrncore/unicodeconverter.h"
#include "qrnnarrow.h"
#include "qrnwiden.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

typedef std::codecvt<wchar_t, char, std::mbstate_t> NarrowCodecvt;

const NarrowCodecvt& narrowFacet() { return std::use_facet<NarrowCodecvt>(std::locale()); }

// Whether the facet decodes UTF-8: it must turn sequences of every length
// and from both ends of their ranges into the expected characters.
bool decodesUtf8(const NarrowCodecvt& cvt) {
  static const char probe[] =
      "A~\x7F\xC2\x80\xC3\xA9\xDF\xBF\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBD"
      "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  static const wchar_t expected[] = {L'A',  L'~',   0x7F,   0x80,    0xE9,    0x7FF,
                                     0x800, 0x20AC, 0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
  const std::size_t probeLength = sizeof probe - 1;
  const std::size_t expectedLength = sizeof expected / sizeof expected[0];
  wchar_t out[32];
  std::mbstate_t state{};
  const char* fromNext = probe;
  wchar_t* toNext = out;
  const std::codecvt_base::result r =
      cvt.in(state, probe, probe + probeLength, fromNext, out, out + 32, toNext);
  return r == std::codecvt_base::ok && fromNext == probe + probeLength &&
         static_cast<std::size_t>(toNext - out) == expectedLength &&
         std::equal(expected, expected + expectedLength, out);
}

// The answer of decodesUtf8 for the facet of the global locale, kept per
// thread. The cached locale keeps that facet alive, so a facet at the same
// address is always the same facet.
struct Utf8LocaleCache {
  std::locale locale{std::locale::classic()};
  const NarrowCodecvt* facet = nullptr;
  bool utf8 = false;
};
thread_local Utf8LocaleCache t_utf8Locale;

bool isUtf8Facet(const std::locale& current, const NarrowCodecvt& cvt) {
  Utf8LocaleCache& cache = t_utf8Locale;
  if (cache.facet != &cvt) {
    cache.utf8 = decodesUtf8(cvt);
    cache.locale = current;
    cache.facet = &cvt;
  }
  return cache.utf8;
}

// Characters that well-formed UTF-8 in [s, end) decodes to: every byte that
// is not a continuation byte starts one.
std::size_t countLeadBytes(const unsigned char* s, const unsigned char* end) {
  std::size_t count = 0;
#ifdef __SSE2__
  // Continuation bytes are 0x80..0xBF, i.e. below -64 as signed bytes.
  const __m128i limit = _mm_set1_epi8(-64);
  while (end - s >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const unsigned int cont =
        static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpgt_epi8(limit, v)));
    count += 16 - static_cast<std::size_t>(__builtin_popcount(cont));
    s += 16;
  }
#endif
  for (; s < end; ++s) count += (*s & 0xC0u) != 0x80u;
  return count;
}

// Decodes well-formed UTF-8 from [s, end) into d, which has room for
// dEnd - d characters (enough for every lead byte). Stops at a NUL byte
// (nul = true), at the end, or before the first byte that does not start a
// well-formed sequence (overlong forms, surrogates, values above U+10FFFF,
// cut sequences): the caller leaves those to the locale's own decoder.
void decodeWellFormedUtf8(const unsigned char*& s, const unsigned char* end, wchar_t*& d,
                          wchar_t* dEnd, bool& nul) {
  nul = false;
  while (s < end) {
#ifdef __SSE2__
    if (end - s >= 16 && dEnd - d >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i zero = _mm_setzero_si128();
      // Stop the run at a high byte or at a NUL.
      const unsigned int stop =
          static_cast<unsigned int>(_mm_movemask_epi8(v)) |
          static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
      qrnWidenBytes16(v, d);
      const unsigned int ascii = stop == 0 ? 16u : static_cast<unsigned int>(__builtin_ctz(stop));
      s += ascii;
      d += ascii;
      if (ascii == 16) continue;
    }
#endif
    const unsigned int b0 = *s;
    if (b0 == 0) {
      nul = true;
      return;
    }
    if (d == dEnd) return;
    if (b0 < 0x80) {
      *d++ = static_cast<wchar_t>(b0);
      ++s;
      continue;
    }
    const std::ptrdiff_t left = end - s;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (left < 2 || (s[1] & 0xC0u) != 0x80u) return;
      *d++ = static_cast<wchar_t>(((b0 & 0x1Fu) << 6) | (s[1] & 0x3Fu));
      s += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (left < 3 || (s[1] & 0xC0u) != 0x80u || (s[2] & 0xC0u) != 0x80u) return;
      const std::uint32_t u = ((b0 & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
      if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF)) return;
      *d++ = static_cast<wchar_t>(u);
      s += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (left < 4 || (s[1] & 0xC0u) != 0x80u || (s[2] & 0xC0u) != 0x80u || (s[3] & 0xC0u) != 0x80u)
        return;
      const std::uint32_t u =
          ((b0 & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
      if (u < 0x10000 || u > 0x10FFFF) return;
      *d++ = static_cast<wchar_t>(u);
      s += 4;
    } else {
      return;
    }
  }
}

// Converts len bytes of narrow text with the facet into dst (room for len
// characters: the facet makes at most one of each byte) and returns the number of
// characters before the first NUL produced. Stops silently at the first sequence
// the facet rejects or leaves incomplete, keeping what came before.
std::size_t widenThroughFacet(const NarrowCodecvt& cvt, const char* src, std::size_t len,
                              wchar_t* dst) {
  std::mbstate_t state{};
  const char* fromNext = src;
  wchar_t* toNext = dst;
  cvt.in(state, src, src + len, fromNext, dst, dst + len, toNext);
  return static_cast<std::size_t>(std::find(dst, toNext, L'\0') - dst);
}

// widenThroughFacet appending to dst.
void appendThroughFacet(std::wstring& dst, const NarrowCodecvt& cvt, const char* src,
                        std::size_t len) {
  std::vector<wchar_t> buf(len + 1, L'\0');
  dst.append(buf.data(), widenThroughFacet(cvt, src, len, buf.data()));
}

}  // namespace

namespace tavro::qrncore {

// Converts len bytes of narrow text into wide characters appended to dst.
// Stops silently at the first sequence the facet rejects or leaves
// incomplete, and at the first NUL produced, keeping what came before.
void AppendNarrow(std::wstring& dst, const char* src, std::size_t len) {
  if (src == nullptr || len == 0) return;
  const std::locale current;
  const NarrowCodecvt& cvt = std::use_facet<NarrowCodecvt>(current);
  if (!isUtf8Facet(current, cvt)) {
    appendThroughFacet(dst, cvt, src, len);
    return;
  }
  // UTF-8 is decoded here, which is many times faster than the facet; what
  // is not well-formed goes to the facet, which decides where it stops.
  // UTF-8 keeps no state between characters, so the facet can take over at
  // any character boundary.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  const unsigned char* const end = s + len;
  const std::size_t old = dst.size();
  const std::size_t count = countLeadBytes(s, end);
  dst.resize(old + count);
  wchar_t* const first = &dst[0] + old;
  wchar_t* d = first;
  bool nul = false;
  decodeWellFormedUtf8(s, end, d, &dst[0] + dst.size(), nul);
  dst.resize(old + static_cast<std::size_t>(d - first));
  if (!nul && s != end)
    appendThroughFacet(dst, cvt, reinterpret_cast<const char*>(s),
                       static_cast<std::size_t>(end - s));
}

std::size_t WidenNarrow(const char* src, std::size_t len, wchar_t* dst) {
  if (src == nullptr || len == 0) return 0;
  const std::locale current;
  const NarrowCodecvt& cvt = std::use_facet<NarrowCodecvt>(current);
  if (!isUtf8Facet(current, cvt)) return widenThroughFacet(cvt, src, len, dst);
  // As AppendNarrow: well-formed UTF-8 here, the rest through the facet.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  const unsigned char* const end = s + len;
  wchar_t* d = dst;
  bool nul = false;
  decodeWellFormedUtf8(s, end, d, dst + len, nul);
  if (!nul && s != end)
    d += widenThroughFacet(cvt, reinterpret_cast<const char*>(s), static_cast<std::size_t>(end - s),
                           d);
  return static_cast<std::size_t>(d - dst);
}

}  // namespace tavro::qrncore

// ---------------------------------------------------------------------------
// Narrow conversion

void qrnasn(std::wstring& dst, const char* src) {
  dst.clear();
  if (src != nullptr) tavro::qrncore::AppendNarrow(dst, src, std::strlen(src));
}

void qrnasn(std::wstring& dst, const std::string& src) {
  std::wstring tmp;
  tavro::qrncore::AppendNarrow(tmp, src.data(), src.size());
  dst.swap(tmp);
}

namespace {

// out = the narrow form of the len characters of text as far as the facet converts
// them; true when it converted them all.
bool narrowThroughFacet(const wchar_t* text, std::size_t len, std::string& out) {
  out.clear();
  if (len == 0) return true;
  const NarrowCodecvt& cvt = narrowFacet();
  const std::size_t perChar = static_cast<std::size_t>(std::max(cvt.max_length(), 1));
  std::vector<char> buf(len * perChar + 1, '\0');
  std::mbstate_t state{};
  const wchar_t* fromNext = text;
  char* toNext = buf.data();
  const std::codecvt_base::result r =
      cvt.out(state, text, text + len, fromNext, buf.data(), buf.data() + len * perChar, toNext);
  out.assign(buf.data(), static_cast<std::size_t>(toNext - buf.data()));
  // noconv only happens for identical types, which wchar_t and char never are.
  return r == std::codecvt_base::ok && fromNext == text + len;
}

}  // namespace

void tavro::qrncore::ToNarrow(const std::wstring& text, std::string& out) {
  narrowThroughFacet(text.data(), std::min(text.size(), text.find(L'\0')), out);
}

bool tavro::qrncore::ToNarrowExact(const wchar_t* text, std::string& out) {
  out.clear();
  if (text == nullptr) return false;
  if (narrowThroughFacet(text, std::wcslen(text), out)) return true;
  out.clear();
  return false;
}

// ---------------------------------------------------------------------------
// Conversions

int QRNString::ConvertToMultiByte(char* dst) const {
  if (dst == nullptr) return QRN_INVALID;
  dst[0] = '\0';
  const size_type len = std::min(size(), find(L'\0'));
  if (len == 0) return QRN_SUCCESS;
  std::mbstate_t state{};
  const wchar_t* fromNext = data();
  char* toNext = dst;
  // The caller's buffer holds length + 1 bytes: at most length bytes of text.
  narrowFacet().out(state, data(), data() + len, fromNext, dst, dst + size(), toNext);
  *toNext = '\0';
  return QRN_SUCCESS;
}

int QRNString::wideToUTF8ByteLen(const wchar_t* s, unsigned int& n) {
  if (s == nullptr) return QRN_INVALID;
  n = UnicodeConverter::wideToUTF8ByteLen(s);
  return QRN_SUCCESS;
}

int QRNString::wideToUTF8(char* dst, const wchar_t* src, unsigned int size, unsigned int& n) {
  if (src == nullptr) return QRN_INVALID;
  n = UnicodeConverter::wideToUTF8(dst, src, size);
  return dst == nullptr || size == 0 ? QRN_INVALID : QRN_SUCCESS;
}

int QRNString::UTF8ToWideCharLen(const char* s, unsigned int& n) {
  if (s == nullptr) return QRN_INVALID;
  n = UnicodeConverter::UTF8ToWideCharLen(s);
  return QRN_SUCCESS;
}

int QRNString::UTF8ToWide(wchar_t* dst, const char* src, unsigned int size, unsigned int& n) {
  if (src == nullptr) return QRN_INVALID;
  n = UnicodeConverter::UTF8ToWide(dst, src, size);
  return dst == nullptr || size == 0 ? QRN_INVALID : QRN_SUCCESS;
}
