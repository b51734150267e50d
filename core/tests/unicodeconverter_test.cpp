/*
 * Checks the converters between wide text and UTF-8, plus the standard-output stream and the
 * critical section from the same core library. Each conversion test feeds one table of cases to
 * several entry points and checks that they agree: UnicodeConverter returns counts directly,
 * QRNString returns a status and passes the count back through a reference, and utOutputStream
 * fills a std::string. Destination buffers are filled ahead of time with a marker value, so any
 * write past the given size shows up as a changed marker. The random round-trip test compares the
 * encoder with the C library's wcstombs.
 */
#include <atomic>
#include <clocale>
#include <iostream>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qrncore/qrncriticalsection.h"
#include "qrncore/qrnstring.h"
#include "qrncore/unicodeconverter.h"

namespace {

// Builds a byte string from integer values, so a case can hold any byte without a hex escape
// swallowing the letters that follow it.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// ---------------------------------------------------------------------------
// UTF-8 encoding

struct EncodeCase {
  const char* name;
  std::wstring text;
  std::string utf8;
};

// Built once as a function-local static and reused by the table test. The three invalid inputs
// (surrogate, above U+10FFFF, negative) all expect the three-byte UTF-8 form of U+FFFD. The
// boundaries case covers each code point where the encoded length changes: 7F→1, 80→2, 7FF→2,
// 800→3, FFFF→3 bytes.
const std::vector<EncodeCase>& encodeCases() {
  static const std::vector<EncodeCase> cases = {
      {"empty", L"", ""},
      {"ascii", L"abc", "abc"},
      {"two bytes", L"\u00E9", bytes({0xC3, 0xA9})},
      {"three bytes", L"\u20AC", bytes({0xE2, 0x82, 0xAC})},
      {"boundaries", L"\u007F\u0080\u07FF\u0800\uFFFF",
       bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF})},
      {"four bytes", L"\U0001F600", bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"highest", L"\U0010FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {"lone surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), bytes({0xEF, 0xBF, 0xBD})},
      {"above U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)),
       bytes({0xEF, 0xBF, 0xBD})},
      {"negative", std::wstring(1, static_cast<wchar_t>(-5)), bytes({0xEF, 0xBF, 0xBD})},
      {"mixed", L"a\u00E9\u6587\U0001F600z", "a\xC3\xA9\xE6\x96\x87\xF0\x9F\x98\x80z"},
  };
  return cases;
}

TEST(Utf8Encode, Table) {
  for (const auto& c : encodeCases()) {
    // The size counts the terminating zero, so "ab" needs 3. The extra 4 marker bytes after it
    // must stay untouched.
    const unsigned int need = static_cast<unsigned int>(c.utf8.size() + 1);
    EXPECT_EQ(UnicodeConverter::wideToUTF8ByteLen(c.text.c_str()), need) << c.name;
    std::string buf(need + 4, '\x55');
    EXPECT_EQ(UnicodeConverter::wideToUTF8(&buf[0], c.text.c_str(), need), need) << c.name;
    EXPECT_EQ(buf.substr(0, need), c.utf8 + '\0') << c.name;
    EXPECT_EQ(buf[need], '\x55') << c.name << ": wrote past destSize";

    unsigned int n = 0;
    // The QRNString variants must report the same count as UnicodeConverter, here with an
    // exact-size buffer that has no slack.
    EXPECT_EQ(QRNString::wideToUTF8ByteLen(c.text.c_str(), n), 63);
    EXPECT_EQ(n, need);
    std::string buf2(need, '\x55');
    EXPECT_EQ(QRNString::wideToUTF8(&buf2[0], c.text.c_str(), need, n), 63);
    EXPECT_EQ(n, need);
    EXPECT_EQ(buf2, c.utf8 + '\0');

    // The stream helper replaces the old contents instead of appending, and it writes no
    // terminating zero.
    std::string out = "junk";
    EXPECT_EQ(utOutputStream::wideToUTF8(c.text.c_str(), out), 0);
    EXPECT_EQ(out, c.utf8) << c.name;
  }
}

TEST(Utf8Encode, NullAndSizeQueries) {
  EXPECT_EQ(UnicodeConverter::wideToUTF8ByteLen(nullptr), 0u);
  EXPECT_EQ(UnicodeConverter::wideToUTF8ByteLen(L""), 1u);
  EXPECT_EQ(UnicodeConverter::wideToUTF8ByteLen(L"\u00E9"), 3u);
  EXPECT_EQ(UnicodeConverter::wideToUTF8ByteLen(L"\u20AC"), 4u);
  char buf[8] = "xxxxxxx";
  // A null source returns 0 and writes nothing. A null destination or a size of 0 returns the size
  // the output would need (4 for €: three bytes plus the zero) and still writes nothing.
  EXPECT_EQ(UnicodeConverter::wideToUTF8(buf, nullptr, 8), 0u);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(UnicodeConverter::wideToUTF8(nullptr, L"\u20AC", 8), 4u);
  EXPECT_EQ(UnicodeConverter::wideToUTF8(buf, L"\u20AC", 0), 4u);
  EXPECT_EQ(buf[0], 'x');

  // With a null source the QRNString call leaves n as it was (77). With a null destination or a
  // zero size it still reports the needed count: 3 for "ab", 4 for "abc".
  unsigned int n = 77;
  EXPECT_EQ(QRNString::wideToUTF8ByteLen(nullptr, n), 64);
  EXPECT_EQ(QRNString::wideToUTF8(buf, nullptr, 8, n), 64);
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(QRNString::wideToUTF8(nullptr, L"ab", 8, n), 64);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(QRNString::wideToUTF8(buf, L"abc", 0, n), 64);
  EXPECT_EQ(n, 4u);

  std::string out = "junk";
  utOutputStream::wideToUTF8(nullptr, out);
  EXPECT_TRUE(out.empty());
}

TEST(Utf8Encode, CutsAtWholeCharacters) {
  struct Case {
    const wchar_t* text;
    unsigned int size;
    std::string expected;
  };
  // The encoder stops before any character that would not fit together with the zero. For size 6,
  // "a" (1) + é (2) + zero (1) uses 4, and € (3 more) would make 7, so the call returns 4.
  const std::vector<Case> cases = {
      {L"a\u00E9\u20AC", 6, "a\xC3\xA9"},  // the 3-byte character does not fit with the zero
      {L"a\u00E9\u20AC", 7, "a\xC3\xA9\xE2\x82\xAC"},
      {L"\u00E9", 2, ""},
      {L"abc", 1, ""},
      {L"abc", 3, "ab"},
      {L"x\U0001F600", 5, "x"},
      {L"x\U0001F600", 6, "x\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    std::string buf(c.size + 2, '\x55');
    const unsigned int n = UnicodeConverter::wideToUTF8(&buf[0], c.text, c.size);
    EXPECT_EQ(n, c.expected.size() + 1) << c.size;
    EXPECT_EQ(buf.substr(0, n), c.expected + '\0');
    EXPECT_EQ(buf[c.size], '\x55') << "wrote past destSize";
  }
}

// ---------------------------------------------------------------------------
// UTF-8 decoding

TEST(Utf8Decode, Table) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring text;
  };
  // Only one- to three-byte sequences decode. Longer leads give a single '?' and skip their
  // continuation bytes, and a sequence cut off at the end also gives '?'. A stray continuation
  // byte passes through as its own value. Continuation bytes are not checked: C3 41 decodes to
  // 3*64 + 0x41 - 0x80 = 0x81.
  const std::vector<Case> cases = {
      {"empty", "", L""},
      {"two bytes", bytes({0xC3, 0xA9}), L"\u00E9"},
      {"three bytes", bytes({0xE2, 0x82, 0xAC}), L"\u20AC"},
      {"four bytes become ?", bytes({0xF0, 0x9F, 0x98, 0x80, 0x41}), L"?A"},
      {"five bytes become ?", bytes({0xF8, 0x81, 0x82, 0x83, 0x84, 0x42}), L"?B"},
      {"six bytes become ?", bytes({0xFC, 0x81, 0x82, 0x83, 0x84, 0x85, 0x43}), L"?C"},
      {"stray continuation", bytes({0x85}), L"\u0085"},
      {"cut two-byte at end", bytes({0x61, 0xC3}), L"a?"},
      {"cut three-byte at end", bytes({0x61, 0xE2, 0x82}), L"a?"},
      {"cut four-byte at end", bytes({0xF0, 0x9F}), L"?"},
      {"continuation not tested", bytes({0xC3, 0x41}),
       std::wstring(1, static_cast<wchar_t>(3 * 64 + 0x41 - 0x80))},
  };
  for (const auto& c : cases) {
    const unsigned int need = static_cast<unsigned int>(c.text.size() + 1);
    EXPECT_EQ(UnicodeConverter::UTF8ToWideCharLen(c.utf8.c_str()), need) << c.name;
    // Two '#' markers sit past the exact size, so an overrun shows as a changed buf[need].
    std::vector<wchar_t> buf(need + 2, L'#');
    EXPECT_EQ(UnicodeConverter::UTF8ToWide(buf.data(), c.utf8.c_str(), need), need) << c.name;
    EXPECT_EQ(std::wstring(buf.data()), c.text) << c.name;
    EXPECT_EQ(buf[need], L'#') << c.name;

    unsigned int n = 0;
    EXPECT_EQ(QRNString::UTF8ToWideCharLen(c.utf8.c_str(), n), 63);
    EXPECT_EQ(n, need);
    EXPECT_EQ(QRNString::UTF8ToWide(buf.data(), c.utf8.c_str(), need, n), 63);
    EXPECT_EQ(n, need);
    EXPECT_EQ(std::wstring(buf.data()), c.text) << c.name;
  }
}

TEST(Utf8Decode, LimitsAndQueries) {
  wchar_t buf[4] = {L'#', L'#', L'#', L'#'};
  // A limit of 3 keeps two characters plus the zero and returns 3, and buf[3] keeps its marker.
  EXPECT_EQ(UnicodeConverter::UTF8ToWide(buf, "abcde", 3), 3u);
  EXPECT_EQ(std::wstring(buf), L"ab");
  EXPECT_EQ(buf[3], L'#');
  EXPECT_EQ(UnicodeConverter::UTF8ToWide(buf, "", 4), 1u);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(UnicodeConverter::UTF8ToWide(buf, nullptr, 4), 0u);
  EXPECT_EQ(UnicodeConverter::UTF8ToWide(nullptr, "ab\xC3\xA9", 4), 4u);
  EXPECT_EQ(UnicodeConverter::UTF8ToWide(buf, "ab", 0), 3u);
  EXPECT_EQ(UnicodeConverter::UTF8ToWideCharLen(nullptr), 0u);

  // For QRNString, n returns the count written ("a" plus the zero gives 2). n stays unchanged for
  // a null source, and it becomes the full needed count (4 for "abc") when the destination is
  // null.
  unsigned int n = 9;
  EXPECT_EQ(QRNString::UTF8ToWide(buf, "abc", 2, n), 63);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::wstring(buf), L"a");
  EXPECT_EQ(QRNString::UTF8ToWide(buf, "", 2, n), 63);
  EXPECT_EQ(n, 1u);
  n = 9;
  EXPECT_EQ(QRNString::UTF8ToWide(buf, nullptr, 2, n), 64);
  EXPECT_EQ(n, 9u);
  EXPECT_EQ(QRNString::UTF8ToWide(nullptr, "abc", 2, n), 64);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(QRNString::UTF8ToWideCharLen(nullptr, n), 64);
}

// The block paths take 16 characters at a time; every mix of ASCII runs and
// multibyte characters at every offset and every buffer size must match the
// C library under a UTF-8 locale (the two agree on all text below U+10000
// and on the 4-byte form above it).
TEST(Utf8RoundTrip, RandomTextsMatchTheCLibrary) {
  const wchar_t alphabet[] = {L'a',      L'Z',      L' ',      L'0',      L'\u00E9',
                              L'\u00DF', L'\u0416', L'\u6587', L'\u20AC', L'\uFFFD'};
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    std::wstring text;
    const int len = static_cast<int>(rng() % 70);
    for (int i = 0; i < len; ++i) {
      // Out of 40 picks, 30 give ASCII letters, 9 take from the alphabet by pick % 10, and one
      // gives the four-byte emoji. Lengths range from 0 to 69.
      const unsigned int pick = rng() % 40;
      if (pick < 30)
        text.push_back(static_cast<wchar_t>(L'a' + pick % 26));
      else if (pick == 39)
        text.push_back(L'\U0001F600');
      else
        text.push_back(alphabet[pick % 10]);
    }
    // At most 4 bytes per character plus the zero, so wcstombs cannot run short. It returns the
    // count without the zero, which is why need must be m + 1.
    std::string expected(text.size() * 4 + 1, '\0');
    const std::size_t m = std::wcstombs(&expected[0], text.c_str(), expected.size());
    ASSERT_NE(m, static_cast<std::size_t>(-1));
    expected.resize(m);

    const unsigned int need = UnicodeConverter::wideToUTF8ByteLen(text.c_str());
    ASSERT_EQ(need, m + 1);
    std::string utf8(need, '\x55');
    ASSERT_EQ(UnicodeConverter::wideToUTF8(&utf8[0], text.c_str(), need), need);
    utf8.resize(need - 1);
    ASSERT_EQ(utf8, expected) << round;

    // Decoding gives the text back, with the characters above U+FFFF as '?'.
    std::wstring decodedExpected = text;
    // The decoder turns each four-byte sequence into a single '?', as the table test shows, so
    // characters above U+FFFF are expected back as '?'.
    for (wchar_t& c : decodedExpected)
      if (c > 0xFFFF) c = L'?';
    const unsigned int chars = UnicodeConverter::UTF8ToWideCharLen(utf8.c_str());
    ASSERT_EQ(chars, decodedExpected.size() + 1);
    std::vector<wchar_t> wide(chars + 1, L'#');
    ASSERT_EQ(UnicodeConverter::UTF8ToWide(wide.data(), utf8.c_str(), chars), chars);
    ASSERT_EQ(std::wstring(wide.data()), decodedExpected) << round;
    ASSERT_EQ(wide[chars], L'#');

    // Every smaller buffer keeps a whole-character prefix and its zero.
    const unsigned int cut = 1 + static_cast<unsigned int>(rng() % need);
    // cut ranges from 1 to need. The encoder may use fewer bytes than cut when a multibyte
    // character does not fit, but its output must be a prefix of the full encoding that ends in a
    // zero.
    std::string small(cut + 1, '\x55');
    const unsigned int wrote = UnicodeConverter::wideToUTF8(&small[0], text.c_str(), cut);
    ASSERT_LE(wrote, cut);
    ASSERT_EQ(small[cut], '\x55');
    ASSERT_EQ(std::string(small.c_str()), expected.substr(0, wrote - 1));
    // Each decoded character takes exactly one wchar_t here, so a limit of wcut always fills it
    // exactly: wcut - 1 characters plus the zero.
    const unsigned int wcut = 1 + static_cast<unsigned int>(rng() % chars);
    std::vector<wchar_t> wsmall(wcut + 1, L'#');
    ASSERT_EQ(UnicodeConverter::UTF8ToWide(wsmall.data(), utf8.c_str(), wcut), wcut);
    ASSERT_EQ(std::wstring(wsmall.data()), decodedExpected.substr(0, wcut - 1));
    ASSERT_EQ(wsmall[wcut], L'#');
  }
}

// Captures stdout to check that the stream writes the UTF-8 bytes unchanged and formats numbers
// and characters. The inner scope ends the stream before "after" is written, and the expected text
// shows its output coming first.
TEST(UtOutputStream, WritesToStandardOutput) {
  testing::internal::CaptureStdout();
  {
    utOutputStream os;
    std::string utf8;
    utOutputStream::wideToUTF8(L"gr\u00FC\u00DF \U0001F600", utf8);
    os << utf8 << ' ' << 42 << '\n';
    os.flush();
  }
  std::cout << "after" << std::endl;  // the stream left std::cout's buffer alone
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80 42\nafter\n");
}

// Four threads each add 20000 under the lock, so the count comes to exactly 4 × 20000 = 80000 only
// if Lock and Unlock keep the increments from overlapping.
TEST(QRNCriticalSectionTest, SerialisesThreads) {
  QRNCriticalSection cs;
  long counter = 0;  // deliberately not atomic: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        cs.Lock();
        ++counter;
        cs.Unlock();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
