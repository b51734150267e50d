#include "comment_index.h"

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
  Pattern p{pattern, length, 0, 0};
  const long wordBytes = length - 3 < 8 ? length - 3 : 8;
  std::memcpy(&p.word, pattern + 3, static_cast<size_t>(wordBytes));
  p.mask = wordBytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * wordBytes)) - 1;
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
  std::memset(byMark_, 0, sizeof byMark_);
  for (size_t id = 0; id < patterns_.size(); ++id) {
    if ((active_ & (1u << id)) == 0) continue;
    const Pattern& p = patterns_[id];
    const unsigned key = (p.bytes[1] == '!' ? 256u : 0u) + static_cast<unsigned char>(p.bytes[2]);
    byMark_[key] |= 1u << id;
  }
  tableValid_ = true;
}

namespace {

// The positions of marks ("%%" or "%!") among the starting positions [i, i + 64):
// bit k set for a mark at i + k. d[i + 64] must be readable.
#ifdef __SSE2__
inline uint64_t MarksSse2(const unsigned char* d) {
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i bang = _mm_set1_epi8('!');
  uint64_t marks = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i a =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * k)), percent);
    if (_mm_movemask_epi8(a) == 0) continue;
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * k + 1));
    const __m128i second = _mm_or_si128(_mm_cmpeq_epi8(b, percent), _mm_cmpeq_epi8(b, bang));
    marks |=
        static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(a, second))))
        << (16 * k);
  }
  return marks;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVRO_HAVE_AVX2_MARKS 1
__attribute__((target("avx2"))) uint64_t MarksAvx2(const unsigned char* d) {
  const __m256i percent = _mm256_set1_epi8('%');
  const __m256i bang = _mm256_set1_epi8('!');
  const __m256i a0 =
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)), percent);
  const __m256i a1 =
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 32)), percent);
  if (_mm256_testz_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a0, a1))) return 0;
  const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 1));
  const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 33));
  const __m256i s0 = _mm256_or_si256(_mm256_cmpeq_epi8(b0, percent), _mm256_cmpeq_epi8(b0, bang));
  const __m256i s1 = _mm256_or_si256(_mm256_cmpeq_epi8(b1, percent), _mm256_cmpeq_epi8(b1, bang));
  const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a0, s0)));
  const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a1, s1)));
  return lo | (hi << 32);
}

// The first block of 64 starting positions, from i on in steps of 64 while the
// block's loads stay within last + 1, that holds a mark: its start, with its marks
// in *marks; otherwise the position behind the blocks, with no marks. Most of a page
// description holds no '%', and this loop passes over it without a call per block.
__attribute__((target("avx2"))) long NextMarkedBlockAvx2(const unsigned char* d, long i, long last,
                                                         uint64_t* marks) {
  for (; i + 63 <= last; i += 64) {
    const uint64_t m = MarksAvx2(d + i);
    if (m != 0) {
      *marks = m;
      return i;
    }
  }
  *marks = 0;
  return i;
}
#endif

}  // namespace

void CommentIndex::Scan(const char* data, long size) {
  for (size_t id = 0; id < patterns_.size(); ++id) found_[id].clear();
  if (!tableValid_) BuildTable();
  if (active_ == 0 || size < 3) return;
  const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
  // A mark at i: d[i] is '%' and d[i + 1] is '%' or '!'; the third byte picks the
  // patterns worth comparing.
  auto atMark = [&](long i) __attribute__((always_inline)) {
    uint32_t candidates = byMark_[(d[i + 1] == '!' ? 256u : 0u) + d[i + 2]];
    while (candidates != 0) {
      const int id = __builtin_ctz(candidates);
      candidates &= candidates - 1;
      const Pattern& p = patterns_[static_cast<size_t>(id)];
      if (i + p.length > size) continue;
      if (i + 11 <= size) {
        uint64_t word;
        std::memcpy(&word, d + i + 3, 8);
        if (((word ^ p.word) & p.mask) != 0) continue;
        if (p.length <= 11 ||
            std::memcmp(d + i + 11, p.bytes + 11, static_cast<size_t>(p.length - 11)) == 0)
          found_[id].push_back(i);
      } else if (std::memcmp(d + i + 3, p.bytes + 3, static_cast<size_t>(p.length - 3)) == 0) {
        found_[id].push_back(i);
      }
    }
  };
  // Marks are looked for where a third byte follows them.
  const long last = size - 3;
  long i = 0;
  // Blocks of 64 starting positions (the loads reach one byte further); most blocks
  // of a page description hold no '%' and are passed over after one test.
#ifdef TAVRO_HAVE_AVX2_MARKS
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    for (;;) {
      uint64_t marks = 0;
      i = NextMarkedBlockAvx2(d, i, last, &marks);
      if (marks == 0) break;
      for (; marks != 0; marks &= marks - 1) atMark(i + __builtin_ctzll(marks));
      i += 64;
    }
  }
#endif
#ifdef __SSE2__
  for (; i + 63 <= last; i += 64)
    for (uint64_t marks = MarksSse2(d + i); marks != 0; marks &= marks - 1)
      atMark(i + __builtin_ctzll(marks));
#endif
  for (; i <= last; ++i)
    if (d[i] == '%' && (d[i + 1] == '%' || d[i + 1] == '!')) atMark(i);
}

}  // namespace tavro::psfilter
