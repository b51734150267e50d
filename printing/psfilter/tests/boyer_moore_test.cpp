/*
 * Checks that BoyerMoore::SearchIn returns the offset of the first match or -1. It is tested
 * against a table, against std::string::find at many offsets, with an over-long pattern and with
 * case folding. strnstr's bound, NUL handling and empty pattern are checked too.
 */
#include "boyer_moore.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavro::psfilter::BoyerMoore;

// The pattern length is cast to short, the type the constructor takes.
long Find(const std::string& pattern, const std::string& data) {
  BoyerMoore bm(pattern.data(), static_cast<short>(pattern.size()), nullptr, 0);
  return bm.SearchIn(data.data(), static_cast<long>(data.size()));
}

TEST(BoyerMoore, SearchTable) {
  struct Case {
    std::string pattern;
    std::string data;
    long want;
  };
  // Expected results: the first of several matches wins, an empty pattern finds nothing, and bytes
  // 0xff or NUL before a match do not stop the search.
  const Case cases[] = {
      {"%%Page:", "X%Page:", -1},
      {"%%Page:", "a%%Page: 1 1", 1},
      {"%%Page:", "%%Page: 1 1\n%%Page: 2 2", 0},
      {"%%Page:", "%%Pag", -1},
      {"%%Page:", std::string("\xff\xff\xff\xff\xff\xff\xff%%Page:", 14), 7},
      {"\nep\nend\n", "x\nep\nen\nep\nend\n", 7},
      {"abcab", "abcabdabcab", 0},
      {"aab", "aaaaaab", 4},
      {"", "anything", -1},
      {"%%EOF", std::string("\0\0%%EOF", 7), 2},
      {"%!PS-Adobe-3.0 Resource-", "%!PS-Adobe-3.0 Resource-Font", 0},
      {"%!PS-Adobe-3.0 Resource-", "%!PS-Adobe-3.0\n%!PS-Adobe-2.0 Resource-", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Find(c.pattern, c.data), c.want) << c.pattern << " in " << c.data;
}

TEST(BoyerMoore, AgreesWithPlainSearchOnEveryOffset) {
  const std::string patterns[] = {"%%Page:", "ab", "aba", "\nep\nend\n",
                                  "%%BeginFeature: *PageSize"};
  std::string data;
  // 7919 is prime and shares no factor with 36, so every 36 steps use each of the 36 characters
  // once.
  for (int i = 0; i < 2000; ++i)
    data.push_back("ab%%Page:\nepnd *PageSizeBeginFeature"[(i * 7919) % 36]);
  for (const auto& p : patterns)
    for (size_t start = 0; start < 200; ++start) {
      std::string slice = data.substr(start);
      size_t want = slice.find(p);
      EXPECT_EQ(Find(p, slice), want == std::string::npos ? -1 : static_cast<long>(want))
          << p << " @" << start;
    }
}

TEST(BoyerMoore, TooLongPatternNeverMatches) {
  // 300 bytes still fit in a short; the search refuses the pattern even where it occurs.
  std::string longPattern(300, 'x');
  EXPECT_EQ(Find(longPattern, std::string(600, 'x')), -1);
}

TEST(BoyerMoore, CaseFolding) {
  BoyerMoore bm("%%page:", 7, nullptr, 0);
  EXPECT_TRUE(bm.GetCaseSensitive());
  std::string data = "xx%%PAGE: 1";
  EXPECT_EQ(bm.SearchIn(data.data(), static_cast<long>(data.size())), -1);
  // The setter keeps its spelling as declared.
  bm.SetCaseSensitve(false);
  EXPECT_FALSE(bm.GetCaseSensitive());
  EXPECT_EQ(bm.SearchIn(data.data(), static_cast<long>(data.size())), 2);
}

TEST(Strnstr, Table) {
  struct Case {
    std::string text;
    const char* pattern;
    long n;
    long want;
  };
  // For strnstr, the match must end within n, a NUL ends the text, and an empty pattern is found
  // at 0 where BoyerMoore gives -1.
  const Case cases[] = {
      {"hello world", "world", 11, 6},
      {"hello world", "world", 10, -1},               // must lie wholly within n
      {std::string("ab\0world", 8), "world", 8, -1},  // stops at NUL
      {"abc", "", 3, 0},
      {"abcabc", "bc", 6, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavro::psfilter::strnstr(c.text.data(), c.pattern, c.n), c.want) << c.pattern;
}

}  // namespace
