// Library-internal (not exported): the vector step that both UTF-8 decoders of
// the library take over runs of ASCII.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>

// Stores the 16 bytes of v widened to wide characters at d (room for 16
// needed). Only the leading ASCII characters are meant to be kept: the caller
// advances over those and overwrites the rest.
inline void qrnWidenBytes16(__m128i v, wchar_t* d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo16 = _mm_unpacklo_epi8(v, zero);
  const __m128i hi16 = _mm_unpackhi_epi8(v, zero);
  __m128i* out = reinterpret_cast<__m128i*>(d);
  _mm_storeu_si128(out, _mm_unpacklo_epi16(lo16, zero));
  _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo16, zero));
  _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi16, zero));
  _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi16, zero));
}
#endif
