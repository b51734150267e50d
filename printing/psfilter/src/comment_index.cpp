#include "comment_index.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tavro::psfilter {

bool CommentIndex::Indexable(const char* pattern, long length) {
  return pattern != nullptr && length >= 3 && pattern[0] == '%' &&
         (pattern[1] == '%' || pattern[1] == '!');
}

int CommentIndex::Add(const char* pattern, long length) {
  if (!Indexable(pattern, length) || patterns_.size() >= kMaxPatterns) return -1;
  Pattern p{pattern, length, 0, 0, 0, 0};
  const long wordBytes = length - 3 < 8 ? length - 3 : 8;
  std::memcpy(&p.word, pattern + 3, static_cast<size_t>(wordBytes));
  p.mask = wordBytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * wordBytes)) - 1;
  p.probeOffset = static_cast<int>(length - 1 < kMaxProbeOffset ? length - 1 : kMaxProbeOffset);
  p.probe = static_cast<unsigned char>(pattern[p.probeOffset]);
  patterns_.push_back(p);
  const int id = static_cast<int>(patterns_.size() - 1);
  active_ |= 1u << id;
  tableValid_ = false;
  return id;
}

void CommentIndex::SetActive(int id, bool active) {
  const uint32_t bit = 1u << id;
  const uint32_t next = active ? (active_ | bit) : (active_ & ~bit);
  if (next != active_) tableValid_ = false;
  active_ = next;
  if (!active) found_[id].clear();
}

void CommentIndex::BuildTable() {
  probes_.clear();
  std::memset(byMark_, 0, sizeof byMark_);
  bangActive_ = false;
  maxProbeOffset_ = 0;
  for (size_t id = 0; id < patterns_.size(); ++id) {
    if ((active_ & (1u << id)) == 0) continue;
    const Pattern& p = patterns_[id];
    const unsigned key = (p.bytes[1] == '!' ? 256u : 0u) + static_cast<unsigned char>(p.bytes[2]);
    byMark_[key] |= 1u << id;
    bangActive_ = bangActive_ || p.bytes[1] == '!';
    bool known = false;
    for (const Probe& q : probes_)
      known = known || (q.offset == p.probeOffset && q.byte == p.probe);
    if (!known) probes_.push_back(Probe{p.probeOffset, p.probe});
    if (p.probeOffset > maxProbeOffset_) maxProbeOffset_ = p.probeOffset;
  }
  tableValid_ = true;
}

namespace {

// The probes in the form the vector loops read: each probe's byte repeated over a
// vector, and its offset.
struct ProbeVectors {
  alignas(32) unsigned char bytes[CommentIndex::kMaxPatterns][32];
  int offsets[CommentIndex::kMaxPatterns];
  int count = 0;
  // The second byte of a pattern: '%', or also '!' when some pattern has it.
  unsigned char second = '%';
  unsigned char otherSecond = '%';
  // The watched bytes, each repeated over a vector.
  alignas(64) unsigned char watched[CommentIndex::kMaxWatched][64];
};

#ifdef __SSE2__
// The first block of 16 starting positions, from i on in steps of 16 up to `last`
// (its loads stay within the data), that holds a candidate: its start, with the
// candidates in *found; otherwise the position behind the blocks, with none.
long NextCandidatesSse2(const unsigned char* d, long i, long last, const ProbeVectors& v,
                        uint32_t* found) {
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i second = _mm_set1_epi8(static_cast<char>(v.second));
  const __m128i otherSecond = _mm_set1_epi8(static_cast<char>(v.otherSecond));
  for (; i <= last; i += 16) {
    __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)), percent);
    if (_mm_movemask_epi8(a) == 0) continue;
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
    a = _mm_and_si128(a, _mm_or_si128(_mm_cmpeq_epi8(b, second), _mm_cmpeq_epi8(b, otherSecond)));
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < v.count; ++k)
      any = _mm_or_si128(
          any,
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + v.offsets[k])),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(v.bytes[k]))));
    const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(a, any)));
    if (m != 0) {
      *found = m;
      return i;
    }
  }
  *found = 0;
  return i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVRO_HAVE_AVX2_PROBES 1
// The candidates among the 32 positions from `at`, where `a` marks the '%' bytes,
// appended to out[n...]; returns the new count.
__attribute__((target("avx2"), always_inline)) inline size_t HalfAvx2(const unsigned char* d,
                                                                      long at, __m256i a,
                                                                      const ProbeVectors& v,
                                                                      uint32_t* out, size_t n) {
  // A comment: '%' and then '%' or '!', with the byte of some pattern at its place.
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at + 1));
  a = _mm256_and_si256(
      a, _mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('%')),
                         _mm256_cmpeq_epi8(b, _mm256_set1_epi8(static_cast<char>(v.otherSecond)))));
  __m256i any = _mm256_setzero_si256();
  for (int k = 0; k < v.count; ++k)
    any = _mm256_or_si256(
        any, _mm256_cmpeq_epi8(
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at + v.offsets[k])),
                 _mm256_load_si256(reinterpret_cast<const __m256i*>(v.bytes[k]))));
  uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, any)));
  out[n] = static_cast<uint32_t>(at + __builtin_ctz(m | 0x80000000u));
  n += m != 0;
  for (m &= m - 1; m != 0; m &= m - 1) out[n++] = static_cast<uint32_t>(at + __builtin_ctz(m));
  return n;
}

// The candidates among the starting positions from i on, in blocks of 32 while the
// block's loads stay within the data (its start at most `last`), appended to `out`
// (room for one more than every position of the blocks); i ends behind the blocks.
// A page has a comment or two the filter waits for and several it does not: the
// first candidate of a block is stored without a branch, so that their irregular
// spacing costs no mispredicted jumps, and 64 positions without a '%' (most of a
// page description) are passed over after one test.
__attribute__((target("avx2"))) size_t CandidatesAvx2(const unsigned char* d, long* from, long last,
                                                      const ProbeVectors& v, uint32_t* out) {
  const __m256i percent = _mm256_set1_epi8('%');
  size_t n = 0;
  long i = *from;
  for (; i + 32 <= last; i += 64) {
    const __m256i a0 =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i)), percent);
    const __m256i a1 = _mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 32)), percent);
    const __m256i either = _mm256_or_si256(a0, a1);
    if (_mm256_testz_si256(either, either)) continue;
    n = HalfAvx2(d, i, a0, v, out, n);
    n = HalfAvx2(d, i + 32, a1, v, out, n);
  }
  for (; i <= last; i += 32)
    n = HalfAvx2(
        d, i,
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i)), percent), v,
        out, n);
  *from = i;
  return n;
}

#define TAVRO_HAVE_AVX512_PROBES 1
// As CandidatesAvx2, 64 positions a block, with the comparisons' results in mask
// registers: fewer instructions for each byte of the job where the processor has
// them. The number of probes and of watched bytes is fixed, so that their vectors
// stay in registers and the loops over them unroll; `seen` gathers the watched
// bytes' occurrences.
template <int kProbes, int kWatched>
__attribute__((target("avx512bw"))) size_t CandidatesAvx512(const unsigned char* d, long* from,
                                                            long last, const ProbeVectors& v,
                                                            uint32_t* out, uint64_t* seen) {
  const __m512i percent = _mm512_set1_epi8('%');
  const __m512i otherSecond = _mm512_set1_epi8(static_cast<char>(v.otherSecond));
  __m512i probe[kProbes > 0 ? kProbes : 1];
  long offset[kProbes > 0 ? kProbes : 1];
  for (int k = 0; k < kProbes; ++k) {
    probe[k] = _mm512_set1_epi8(static_cast<char>(v.bytes[k][0]));
    offset[k] = v.offsets[k];
  }
  // A watched byte's XOR with the data is zero where it stands: the smallest XOR
  // seen, kept per byte lane, tells at the end whether it stood anywhere, with two
  // vector operations a block and no mask register.
  __m512i watched[kWatched > 0 ? kWatched : 1];
  __m512i least[kWatched > 0 ? kWatched : 1];
  for (int w = 0; w < kWatched; ++w) {
    watched[w] = _mm512_load_si512(v.watched[w]);
    least[w] = _mm512_set1_epi8(-1);
  }
  size_t n = 0;
  long i = *from;
  for (; i <= last; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(d + i);
#pragma GCC unroll 4
    for (int w = 0; w < kWatched; ++w)
      least[w] = _mm512_min_epu8(least[w], _mm512_xor_si512(bytes, watched[w]));
    __mmask64 a = _mm512_cmpeq_epi8_mask(bytes, percent);
    if (a == 0) continue;
    const __m512i b = _mm512_loadu_si512(d + i + 1);
    a = _mm512_mask_cmpeq_epi8_mask(a, b, percent) | _mm512_mask_cmpeq_epi8_mask(a, b, otherSecond);
    __mmask64 any = 0;
#pragma GCC unroll 8
    for (int k = 0; k < kProbes; ++k)
      any |= _mm512_mask_cmpeq_epi8_mask(a, _mm512_loadu_si512(d + i + offset[k]), probe[k]);
    uint64_t m = any;
    out[n] = static_cast<uint32_t>(i + __builtin_ctzll(m | (uint64_t{1} << 63)));
    n += m != 0;
    for (m &= m - 1; m != 0; m &= m - 1) out[n++] = static_cast<uint32_t>(i + __builtin_ctzll(m));
  }
  for (int w = 0; w < kWatched; ++w)
    seen[w] |= _mm512_cmpeq_epi8_mask(least[w], _mm512_setzero_si512());
  *from = i;
  return n;
}

// The generic form, for any number of probes; it notes no watched bytes.
__attribute__((target("avx512bw"))) size_t CandidatesAvx512Any(const unsigned char* d, long* from,
                                                               long last, const ProbeVectors& v,
                                                               uint32_t* out, uint64_t*) {
  const __m512i percent = _mm512_set1_epi8('%');
  const __m512i otherSecond = _mm512_set1_epi8(static_cast<char>(v.otherSecond));
  size_t n = 0;
  long i = *from;
  for (; i <= last; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(d + i);
    __mmask64 a = _mm512_cmpeq_epi8_mask(bytes, percent);
    if (a == 0) continue;
    const __m512i b = _mm512_loadu_si512(d + i + 1);
    a = _mm512_mask_cmpeq_epi8_mask(a, b, percent) | _mm512_mask_cmpeq_epi8_mask(a, b, otherSecond);
    __mmask64 any = 0;
    for (int k = 0; k < v.count; ++k)
      any |= _mm512_mask_cmpeq_epi8_mask(a, _mm512_loadu_si512(d + i + v.offsets[k]),
                                         _mm512_set1_epi8(static_cast<char>(v.bytes[k][0])));
    uint64_t m = any;
    out[n] = static_cast<uint32_t>(i + __builtin_ctzll(m | (uint64_t{1} << 63)));
    n += m != 0;
    for (m &= m - 1; m != 0; m &= m - 1) out[n++] = static_cast<uint32_t>(i + __builtin_ctzll(m));
  }
  *from = i;
  return n;
}

using Avx512Fn = size_t (*)(const unsigned char*, long*, long, const ProbeVectors&, uint32_t*,
                            uint64_t*);

// The fixed form that fits the probes and watched bytes, or null for the generic one.
template <int kWatched>
Avx512Fn Avx512For(int probes) {
  switch (probes) {
    case 1:
      return CandidatesAvx512<1, kWatched>;
    case 2:
      return CandidatesAvx512<2, kWatched>;
    case 3:
      return CandidatesAvx512<3, kWatched>;
    case 4:
      return CandidatesAvx512<4, kWatched>;
    case 5:
      return CandidatesAvx512<5, kWatched>;
    case 6:
      return CandidatesAvx512<6, kWatched>;
    default:
      return nullptr;
  }
}

Avx512Fn Avx512For(int probes, int watched) {
  static_assert(CommentIndex::kMaxWatched == 2, "one form per number of watched bytes");
  if (watched == 0) return Avx512For<0>(probes);
  if (watched == 1) return Avx512For<1>(probes);
  return Avx512For<2>(probes);
}
#endif

}  // namespace

// A candidate at `at`: every active pattern that stands there wholly within the data.
__attribute__((always_inline)) inline void CommentIndex::Verify(const unsigned char* d, long at,
                                                                long size) {
  if (at + 3 > size || d[at] != '%' || (d[at + 1] != '%' && d[at + 1] != '!')) return;
  for (uint32_t ids = byMark_[(d[at + 1] == '!' ? 256u : 0u) + d[at + 2]]; ids != 0;
       ids &= ids - 1) {
    const int id = __builtin_ctz(ids);
    const Pattern& p = patterns_[static_cast<size_t>(id)];
    if (at + p.length > size || d[at + p.probeOffset] != p.probe) continue;
    if (at + 11 <= size) {
      uint64_t word;
      std::memcpy(&word, d + at + 3, 8);
      if (((word ^ p.word) & p.mask) != 0) continue;
      if (p.length <= 11 ||
          std::memcmp(d + at + 11, p.bytes + 11, static_cast<size_t>(p.length - 11)) == 0)
        found_[id].push_back(at);
    } else if (std::memcmp(d + at + 3, p.bytes + 3, static_cast<size_t>(p.length - 3)) == 0) {
      found_[id].push_back(at);
    }
  }
}

bool CommentIndex::Watch(unsigned char byte) {
  for (int w = 0; w < watchedCount_; ++w)
    if (watched_[w] == byte) return true;
  if (watchedCount_ == kMaxWatched) return false;
  watched_[watchedCount_++] = byte;
  watchKnown_ = false;
  return true;
}

bool CommentIndex::MayHold(unsigned char byte) const {
  if (!watchKnown_) return true;
  for (int w = 0; w < watchedCount_; ++w)
    if (watched_[w] == byte) return watchSeen_[w];
  return true;
}

void CommentIndex::ScanTail(const unsigned char* d, long from, long size) {
  for (long i = from; i + 3 <= size; ++i)
    if (d[i] == '%') Verify(d, i, size);
}

void CommentIndex::Scan(const char* data, long size) {
  for (size_t id = 0; id < patterns_.size(); ++id) found_[id].clear();
  if (!tableValid_) BuildTable();
  watchKnown_ = false;
  if (active_ == 0 || size < 3) return;
  const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
  long i = 0;
#ifdef __SSE2__
  ProbeVectors v;
  for (const Probe& q : probes_) {
    std::memset(v.bytes[v.count], q.byte, sizeof v.bytes[0]);
    v.offsets[v.count++] = q.offset;
  }
  if (bangActive_) v.otherSecond = '!';
  auto take = [&](long block, uint32_t candidates) __attribute__((always_inline)) {
    for (; candidates != 0; candidates &= candidates - 1)
      Verify(d, block + __builtin_ctz(candidates), size);
  };
#endif
#if defined(TAVRO_HAVE_AVX512_PROBES) || defined(TAVRO_HAVE_AVX2_PROBES)
  // Blocks whose loads, the probes' included, stay within the data, a stretch at a
  // time: the candidates' list stays small and in the cache.
  auto byStretches = [&](auto candidatesOf, long block) {
    const long last = size - block - maxProbeOffset_;
    while (i <= last) {
      const size_t n = candidatesOf(d, &i, std::min(last, i + kStretch - block), v, candidates_);
      for (size_t k = 0; k < n; ++k) Verify(d, candidates_[k], size);
    }
  };
#endif
  // The watched bytes are noted by the fixed forms of the widest pass; the bytes
  // that pass leaves are looked at directly.
  uint64_t seen[kMaxWatched] = {};
#ifdef TAVRO_HAVE_AVX512_PROBES
  static const bool avx512 = __builtin_cpu_supports("avx512bw");
  if (avx512) {
    for (int w = 0; w < watchedCount_; ++w) std::memset(v.watched[w], watched_[w], 64);
    const Avx512Fn fixed = Avx512For(v.count, watchedCount_);
    watchKnown_ = fixed != nullptr;
    byStretches(
        [&](const unsigned char* data, long* from, long last, const ProbeVectors& vectors,
            uint32_t* out) {
          return (fixed ? fixed : CandidatesAvx512Any)(data, from, last, vectors, out, seen);
        },
        64);
  }
#endif
  if (watchKnown_)
    for (int w = 0; w < watchedCount_; ++w)
      watchSeen_[w] = seen[w] != 0 ||
                      (i < size && std::memchr(d + i, watched_[w], static_cast<size_t>(size - i)));
#ifdef TAVRO_HAVE_AVX2_PROBES
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) byStretches(CandidatesAvx2, 32);
#endif
#ifdef __SSE2__
  {
    const long last = size - 16 - maxProbeOffset_;
    for (;;) {
      uint32_t candidates = 0;
      i = NextCandidatesSse2(d, i, last, v, &candidates);
      if (candidates == 0) break;
      take(i, candidates);
      i += 16;
    }
  }
#endif
  ScanTail(d, i, size);
}

}  // namespace tavro::psfilter
