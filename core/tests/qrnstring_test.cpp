/*
 * Table-driven gtest checks of the wide string class QRNString and of the free helpers beside it.
 * Most tables run a lambda that builds or edits a string and compare the result, cast to
 * std::wstring, with an expected text. Member calls return an int status, which the tests expect
 * to be 63, or 64 in the out-of-range cases where the target is left as it was; results come back
 * through reference parameters. Narrow input is decoded through the global locale, so one test
 * compares every narrow path with the locale's codecvt facet and then switches the global locale
 * away and back.
 */
#include <climits>
#include <cstdarg>
#include <cwchar>
#include <functional>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qrncore/qrnstring.h"

namespace {

// One construction or concatenation case: the label printed on failure, a builder run fresh for
// each check, and the exact wide text it must produce, embedded NULs included.
struct BuildCase {
  const char* name;
  // A std::function rather than a plain function pointer, so a builder can capture state such as
  // the base text used by the range case.
  std::function<QRNString()> build;
  std::wstring expected;
};

// ---------------------------------------------------------------------------
// Construction and assignment

TEST(QRNStringConstruct, Table) {
  // The range case captures this by reference, so it must outlive the table; every case runs
  // before the scope ends.
  const std::wstring base = L"abcdef";
  const std::vector<BuildCase> cases = {
      {"null narrow", [] { return QRNString(static_cast<const char*>(nullptr)); }, L""},
      {"empty narrow", [] { return QRNString(""); }, L""},
      {"utf8 narrow", [] { return QRNString("h\xC3\xA9llo \xE6\x96\x87 \xF0\x9F\x98\x80"); },
       L"h\u00E9llo \u6587 \U0001F600"},
      {"std::string stops at NUL", [] { return QRNString(std::string("ab\0cd", 5)); }, L"ab"},
      {"invalid byte stops conversion",
       [] {
         // The literal is split so that the hex escape ends after FF; joined, the letters c and d
         // would be read as more hex digits of the same escape.
         return QRNString(
             "ab\xFF"
             "cd");
       },
       L"ab"},
      {"incomplete sequence stops", [] { return QRNString("ab\xC3"); }, L"ab"},
      {"null wide", [] { return QRNString(static_cast<const wchar_t*>(nullptr)); }, L""},
      {"wide", [] { return QRNString(L"w\u00E9"); }, L"w\u00E9"},
      {"first n", [] { return QRNString(L"abcdef", 3ul); }, L"abc"},
      {"null first n", [] { return QRNString(static_cast<const wchar_t*>(nullptr), 3ul); }, L""},
      {"n copies", [] { return QRNString(3ul, L'x'); }, L"xxx"},
      {"range", [&base] { return QRNString(base.begin() + 1, base.end() - 1); }, L"bcde"},
      {"assign narrow",
       [] {
         QRNString s(L"old");
         // Assigning narrow bytes decodes them, replacing the old wide text rather than appending
         // to it.
         s = "n\xC3\xA9w";
         return s;
       },
       L"n\u00E9w"},
      {"assign std::string",
       [] {
         QRNString s(L"old");
         s = std::string("x");
         return s;
       },
       L"x"},
      {"assign null wide empties",
       [] {
         QRNString s(L"old");
         s = static_cast<const wchar_t*>(nullptr);
         return s;
       },
       L""},
      {"assign own tail",
       [] {
         QRNString s(L"abcdef");
         // The source points into the string's own buffer two characters in, so the assignment
         // must read it before overwriting; "abcdef" becomes "cdef".
         s = s.c_str() + 2;
         return s;
       },
       L"cdef"},
      {"assign char",
       [] {
         QRNString s(L"abc");
         s = L'z';
         return s;
       },
       L"z"},
      {"assign self",
       [] {
         QRNString s(L"abc");
         QRNString& r = s;
         // Self-assignment through a reference must keep the text, not clear it first.
         s = r;
         return s;
       },
       L"abc"},
      {"assign(QRNString) stops at NUL",
       [] {
         QRNString s(L"0123456789a");
         // assign taking a QRNString reads its source only up to the first NUL, so the
         // five-character source gives "ab"; the wstring overload at the last case keeps the NUL.
         s.assign(QRNString(std::wstring(L"ab\0cd", 5)));
         return s;
       },
       L"ab"},
      {"assign(QRNString) shorter",
       [] {
         QRNString s(L"0123456789a");
         s.assign(QRNString(L"xyz"));
         return s;
       },
       L"xyz"},
      {"assign n ch",
       [] {
         QRNString s;
         s.assign(2ul, L'q');
         return s;
       },
       L"qq"},
      {"assign ranged",
       [] {
         QRNString s;
         // Takes count characters from start: start 2, count 3 of "abcdef" gives "cde".
         s.assign(QRNString(L"abcdef"), 2ul, 3ul);
         return s;
       },
       L"cde"},
      {"assign ranged count past end",
       [] {
         QRNString s;
         // The count is clamped to what remains: start 4 of six characters leaves two, so 99
         // yields "ef".
         s.assign(std::wstring(L"abcdef"), 4ul, 99ul);
         return s;
       },
       L"ef"},
      {"assign ranged QRNString stops at NUL",
       [] {
         QRNString s;
         // The QRNString source is read as the terminated "ab", so start 1 with count 4 yields
         // only "b", while the same bytes as a wstring keep "b\0cd".
         s.assign(QRNString(std::wstring(L"ab\0cd", 5)), 1ul, 4ul);
         return s;
       },
       L"b"},
      {"assign ranged wstring keeps NUL",
       [] {
         QRNString s;
         s.assign(std::wstring(L"ab\0cd", 5), 1ul, 4ul);
         return s;
       },
       std::wstring(L"b\0cd", 4)},
  };
  // The cast keeps embedded NULs, so the comparison sees the full stored length, not only the text
  // up to the first NUL.
  for (const auto& c : cases) EXPECT_EQ(static_cast<std::wstring>(c.build()), c.expected) << c.name;
}

// Status of the ranged assign for both source types: any start inside the six-character source
// gives 63, while a start equal to or beyond its length gives 64 and leaves the target as "keep".
TEST(QRNStringConstruct, AssignCodes) {
  struct Case {
    unsigned long start;
    int code;
  };
  // For "abcdef" the valid starts run 0 through 5; 6 equals the length and 100 is far past it.
  for (const Case& c : std::vector<Case>{{0, 63}, {5, 63}, {6, 64}, {100, 64}}) {
    QRNString q(L"keep");
    EXPECT_EQ(q.assign(QRNString(L"abcdef"), c.start, 1ul), c.code) << c.start;
    QRNString w(L"keep");
    EXPECT_EQ(w.assign(std::wstring(L"abcdef"), c.start, 1ul), c.code) << c.start;
    // Only the rejected cases are checked for an untouched target; accepted ones already had their
    // content checked in the construction table.
    if (c.code == 64) {
      EXPECT_EQ(q, L"keep");
      EXPECT_EQ(w, L"keep");
    }
  }
  QRNString s;
  // The plain pointer overload reports 63 even for a null pointer, and leaves the string empty
  // rather than keeping "abc".
  EXPECT_EQ(s.assign(L"abc"), 63);
  EXPECT_EQ(s.assign(static_cast<const wchar_t*>(nullptr)), 63);
  EXPECT_TRUE(s.empty());
}

// Concatenation through += and + with every operand type; null operands of either width add
// nothing, and narrow operands are decoded.
TEST(QRNStringConcat, Table) {
  const std::vector<BuildCase> cases = {
      {"+= QRNString",
       [] {
         QRNString s(L"a");
         s += QRNString(L"b");
         return s;
       },
       L"ab"},
      {"+= wstring",
       [] {
         QRNString s(L"a");
         s += std::wstring(L"b");
         return s;
       },
       L"ab"},
      {"+= char",
       [] {
         QRNString s(L"a");
         s += L'b';
         return s;
       },
       L"ab"},
      {"+= null wide",
       [] {
         QRNString s(L"a");
         s += static_cast<const wchar_t*>(nullptr);
         return s;
       },
       L"a"},
      {"+= own text",
       [] {
         QRNString s(L"ab");
         // Appending the string's own buffer: the source aliases the destination, so it must be
         // read before the buffer grows; "ab" becomes "abab".
         s += s.c_str();
         return s;
       },
       L"abab"},
      {"+= narrow two-byte char adds one char",
       [] {
         QRNString s(L"a");
         s += "\xC3\xA9";
         return s;
       },
       L"a\u00E9"},
      {"+= narrow 4-byte",
       [] {
         QRNString s(L"a");
         s += std::string("\xF0\x9F\x98\x80");
         return s;
       },
       L"a\U0001F600"},
      {"+= narrow stops at invalid",
       [] {
         QRNString s(L"a");
         // Split again so the escape ends at FF; decoding stops at the invalid byte, so "c" is
         // never appended.
         s += "b\xFF"
              "c";
         return s;
       },
       L"ab"},
      {"+= null narrow",
       [] {
         QRNString s(L"a");
         s += static_cast<const char*>(nullptr);
         return s;
       },
       L"a"},
      {"Q+Q", [] { return QRNString(L"a") + QRNString(L"b"); }, L"ab"},
      {"Q+w", [] { return QRNString(L"a") + L"b"; }, L"ab"},
      {"w+Q", [] { return L"a" + QRNString(L"b"); }, L"ab"},
      {"Q+ch", [] { return QRNString(L"a") + L'b'; }, L"ab"},
      {"n+Q", [] { return "\xC3\xA9" + QRNString(L"b"); }, L"\u00E9b"},
      {"Q+n", [] { return QRNString(L"a") + "\xC3\xA9"; }, L"a\u00E9"},
      {"Q+null wide", [] { return QRNString(L"a") + static_cast<const wchar_t*>(nullptr); }, L"a"},
      {"null wide+Q", [] { return static_cast<const wchar_t*>(nullptr) + QRNString(L"b"); }, L"b"},
      {"Q+null narrow", [] { return QRNString(L"a") + static_cast<const char*>(nullptr); }, L"a"},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<std::wstring>(c.build()), c.expected) << c.name;
  // The two narrow bytes must add exactly one wide character, giving size 2, not one slot per
  // input byte.
  QRNString narrowAppend(L"a");
  narrowAppend += "\xC3\xA9";
  EXPECT_EQ(narrowAppend.size(), 2u) << "no trailing NUL characters";
}

// ---------------------------------------------------------------------------
// Size and buffer

TEST(QRNStringBuffer, SizesAndBuffers) {
  // GetLength counts characters and GetNumberOfBytes counts bytes: 3 characters give 12, so the
  // test assumes a four-byte wchar_t.
  QRNString s(L"abc");
  int n = 0;
  EXPECT_EQ(s.GetLength(n), 63);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(s.GetNumberOfBytes(n), 63);
  EXPECT_EQ(n, 12);
  bool e = true;
  EXPECT_EQ(s.IsEmpty(e), 63);
  EXPECT_FALSE(e);

  // Growing to 6 raises size() to 6 and zero-fills the new slots; after writing 'd' at index 3,
  // ReleaseBuffer(-1) cuts at the first NUL, giving "abcd".
  wchar_t* buf = s.GetBuffer(6);
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(buf[3], L'\0');
  buf[3] = L'd';
  EXPECT_EQ(s.ReleaseBuffer(-1), 63);
  EXPECT_EQ(s, L"abcd");
  // Asking for 2 on a four-character string leaves size 4; ReleaseBuffer(2) then sets the length
  // explicitly to "ab".
  s.GetBuffer(2);
  EXPECT_EQ(s.size(), 4u) << "GetBuffer never shortens";
  EXPECT_EQ(s.ReleaseBuffer(2), 63);
  EXPECT_EQ(s, L"ab");

  QRNString empty;
  // Even a zero-length buffer must have a readable terminator at index 0.
  const wchar_t* eb = empty.GetBuffer(0);
  EXPECT_EQ(eb[0], L'\0');
  EXPECT_TRUE(empty.empty());

  QRNString g(L"xyz");
  // A negative length is treated as zero, emptying the string; growing again from empty gives
  // zero-filled characters.
  g.GetBufferSetLength(-5);
  EXPECT_TRUE(g.empty());
  wchar_t* gb = g.GetBufferSetLength(2);
  EXPECT_EQ(g.size(), 2u);
  EXPECT_EQ(gb[0], L'\0');
  EXPECT_EQ(g.Empty(), 63);
  EXPECT_EQ(g.IsEmpty(e), 63);
  EXPECT_TRUE(e);

  // After shrinking the size from 1000 to 3, FreeExtra must drop capacity below 1000; only loose
  // bounds are checked, since the exact capacity is up to the allocator.
  QRNString big(1000ul, L'x');
  big.resize(3);
  EXPECT_EQ(big.FreeExtra(), 63);
  big.GetAllocLength(n);
  EXPECT_LT(n, 1000);
  EXPECT_GE(n, 3);
}

// GetAt and SetAt accept indexes 0 through 2 of "abc"; -1, 3 and both ends of the int range give
// 64 and must leave the output character and the string untouched.
TEST(QRNStringBuffer, GetAtSetAtCodes) {
  struct Case {
    int index;
    int code;
  };
  for (const Case& c :
       std::vector<Case>{{-1, 64}, {0, 63}, {2, 63}, {3, 64}, {INT_MAX, 64}, {INT_MIN, 64}}) {
    QRNString s(L"abc");
    wchar_t ch = L'?';
    EXPECT_EQ(s.GetAt(c.index, ch), c.code) << c.index;
    if (c.code == 64)
      EXPECT_EQ(ch, L'?') << c.index;
    else
      EXPECT_EQ(ch, s[c.index]) << c.index;
    EXPECT_EQ(s.SetAt(c.index, L'Z'), c.code) << c.index;
    // The text stays "abc" exactly when the call was rejected, since an accepted SetAt writes 'Z'.
    EXPECT_EQ(s == L"abc", c.code == 64) << c.index;
  }
}

// Subscripts of several index types: reading at the length or beyond returns a NUL, and writes
// outside the text go nowhere, so "ab" survives writes at 5 and -1.
TEST(QRNStringBuffer, SubscriptOutOfRangeTouchesNothing) {
  QRNString s(L"ab");
  EXPECT_EQ(s[0], L'a');
  EXPECT_EQ(s[1u], L'b');
  EXPECT_EQ(s[2ul], L'\0');
  s[5] = L'x';
  s[-1] = L'y';
  EXPECT_EQ(s, L"ab");
  const QRNString& cs = s;
  EXPECT_EQ(cs[100], L'\0');
  // The implicit conversion to const wchar_t* gives a terminated pointer to the text.
  const wchar_t* p = s;
  EXPECT_EQ(std::wstring(p), L"ab");
}

// ---------------------------------------------------------------------------
// Search

TEST(QRNStringSearch, Table) {
  // Search cases on "abcabc": each op writes a position or -1 into its argument, and pos starts at
  // 12345 so an op that never writes it fails.
  const QRNString s(L"abcabc");
  struct Case {
    const char* name;
    std::function<int(int&)> op;
    int expected;
  };
  const std::vector<Case> cases = {
      {"Find ch", [&](int& p) { return s.Find(L'c', p); }, 2},
      {"Find ch none", [&](int& p) { return s.Find(L'z', p); }, -1},
      {"Find ch from", [&](int& p) { return s.Find(L'a', 1, p); }, 3},
      {"Find ch from past end", [&](int& p) { return s.Find(L'a', 10, p); }, -1},
      {"Find ch negative start", [&](int& p) { return s.Find(L'a', -4, p); }, 0},
      {"Find str", [&](int& p) { return s.Find(L"ca", p); }, 2},
      {"Find str from", [&](int& p) { return s.Find(L"bc", 2, p); }, 4},
      {"Find null str", [&](int& p) { return s.Find(static_cast<const wchar_t*>(nullptr), p); },
       -1},
      {"Find null str from",
       [&](int& p) { return s.Find(static_cast<const wchar_t*>(nullptr), 0, p); }, -1},
      {"FindOneOf", [&](int& p) { return s.FindOneOf(L"xc", p); }, 2},
      {"FindOneOf none", [&](int& p) { return s.FindOneOf(L"xyz", p); }, -1},
      {"FindOneOf null", [&](int& p) { return s.FindOneOf(nullptr, p); }, -1},
      {"ReverseFind ch", [&](int& p) { return s.ReverseFind(L'a', p); }, 3},
      {"ReverseFind ch none", [&](int& p) { return s.ReverseFind(L'q', p); }, -1},
      {"ReverseFind str before start", [&](int& p) { return s.ReverseFind(p, L"bc", 3ul); }, 1},
      {"ReverseFind str at start", [&](int& p) { return s.ReverseFind(p, L"bc", 4ul); }, 4},
      {"ReverseFind str none", [&](int& p) { return s.ReverseFind(p, L"bc", 0ul); }, -1},
      {"ReverseFind null is empty", [&](int& p) { return s.ReverseFind(p, nullptr, 2ul); }, 2},
  };
  for (const auto& c : cases) {
    int pos = 12345;
    EXPECT_EQ(c.op(pos), 63) << c.name;
    EXPECT_EQ(pos, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Extraction

TEST(QRNStringExtract, Table) {
  // Extraction cases on "abcdef" write into a target preset to "unchanged", so a call answering 64
  // is also shown to leave the target alone.
  const QRNString s(L"abcdef");
  struct Case {
    const char* name;
    std::function<int(QRNString&)> op;
    int code;
    std::wstring expected;  // "unchanged" when code is 64
  };
  const std::vector<Case> cases = {
      {"Left 2", [&](QRNString& o) { return s.Left(2, o); }, 63, L"ab"},
      {"Left negative", [&](QRNString& o) { return s.Left(-2, o); }, 63, L""},
      {"Left past end", [&](QRNString& o) { return s.Left(99, o); }, 63, L"abcdef"},
      {"Right 2", [&](QRNString& o) { return s.Right(2, o); }, 63, L"ef"},
      {"Right negative", [&](QRNString& o) { return s.Right(-1, o); }, 63, L""},
      {"Right past end", [&](QRNString& o) { return s.Right(INT_MAX, o); }, 63, L"abcdef"},
      {"Mid clamps count", [&](QRNString& o) { return s.Mid(2, 10, o); }, 63, L"cdef"},
      {"Mid start past end", [&](QRNString& o) { return s.Mid(7, 1, o); }, 64, L"unchanged"},
      {"Mid start at end", [&](QRNString& o) { return s.Mid(6, 1, o); }, 63, L""},
      {"Mid negative start", [&](QRNString& o) { return s.Mid(-3, 2, o); }, 63, L"ab"},
      {"Mid negative count", [&](QRNString& o) { return s.Mid(1, -2, o); }, 63, L""},
      {"Mid rest", [&](QRNString& o) { return s.Mid(4, o); }, 63, L"ef"},
      {"Mid rest past end", [&](QRNString& o) { return s.Mid(9, o); }, 64, L"unchanged"},
      {"Mid rest INT_MIN", [&](QRNString& o) { return s.Mid(INT_MIN, o); }, 63, L"abcdef"},
      {"SpanIncluding", [&](QRNString& o) { return s.SpanIncluding(L"bca", o); }, 63, L"abc"},
      {"SpanIncluding all", [&](QRNString& o) { return s.SpanIncluding(L"fedcba", o); }, 63,
       L"abcdef"},
      {"SpanIncluding null", [&](QRNString& o) { return s.SpanIncluding(nullptr, o); }, 63, L""},
      {"SpanExcluding", [&](QRNString& o) { return s.SpanExcluding(L"dx", o); }, 63, L"abc"},
      {"SpanExcluding none", [&](QRNString& o) { return s.SpanExcluding(L"xyz", o); }, 63,
       L"abcdef"},
      {"SpanExcluding null", [&](QRNString& o) { return s.SpanExcluding(nullptr, o); }, 63,
       L"abcdef"},
  };
  for (const auto& c : cases) {
    QRNString out(L"unchanged");
    EXPECT_EQ(c.op(out), c.code) << c.name;
    EXPECT_EQ(static_cast<std::wstring>(out), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Editing

TEST(QRNStringEdit, Table) {
  // A hundred-character text reused after the table for index checks near the end of a long
  // string.
  const QRNString hundred(100ul, L'.');
  struct Case {
    const char* name;
    QRNString start;
    std::function<int(QRNString&, int&)> op;  // returns status, sets n
    std::wstring expected;
    // The value the op must leave in its int argument: the new length for Insert and Delete, the
    // replacement count for Replace.
    int n;
  };
  const std::vector<Case> cases = {
      {"Insert ch middle", L"abc", [](QRNString& s, int& n) { return s.Insert(1, L'x', n); },
       L"axbc", 4},
      {"Insert ch at end appends", L"abc",
       [](QRNString& s, int& n) { return s.Insert(3, L'x', n); }, L"abcx", 4},
      {"Insert ch negative appends", L"abc",
       [](QRNString& s, int& n) { return s.Insert(-1, L'x', n); }, L"abcx", 4},
      {"Insert ch into empty", L"", [](QRNString& s, int& n) { return s.Insert(5, L'x', n); }, L"x",
       1},
      {"Insert str", L"abc", [](QRNString& s, int& n) { return s.Insert(0, L"xy", n); }, L"xyabc",
       5},
      {"Insert null", L"abc",
       [](QRNString& s, int& n) { return s.Insert(1, static_cast<const wchar_t*>(nullptr), n); },
       L"abc", 3},
      {"Insert own text", L"abc", [](QRNString& s, int& n) { return s.Insert(1, s.c_str(), n); },
       L"aabcbc", 6},
      {"Delete one", L"abcdef", [](QRNString& s, int& n) { return s.Delete(n, 2, 1); }, L"abdef",
       5},
      {"Delete negative count = rest", L"abcdef",
       [](QRNString& s, int& n) { return s.Delete(n, 2, -1); }, L"ab", 2},
      {"Delete too many = rest", L"abcdef", [](QRNString& s, int& n) { return s.Delete(n, 4, 50); },
       L"abcd", 4},
      {"Delete negative index", L"abcdef", [](QRNString& s, int& n) { return s.Delete(n, -5, 2); },
       L"cdef", 4},
      {"Delete at end", L"abcdef", [](QRNString& s, int& n) { return s.Delete(n, 6, 1); },
       L"abcdef", 6},
      {"Remove", L"a-b-c-", [](QRNString& s, int& n) { return s.Remove(L'-', n); }, L"abc", 3},
      {"Replace ch", L"a-b-c", [](QRNString& s, int& n) { return s.Replace(L'-', L'+', n); },
       L"a+b+c", 2},
      {"Replace longer, no rescanning", L"aXa",
       [](QRNString& s, int& n) { return s.Replace(L"a", L"aa", n); }, L"aaXaa", 2},
      {"Replace shorter", L"abcabc", [](QRNString& s, int& n) { return s.Replace(L"bc", L"-", n); },
       L"a-a-", 2},
      {"Replace overlapping", L"aaaa",
       [](QRNString& s, int& n) { return s.Replace(L"aa", L"b", n); }, L"bb", 2},
      {"Replace null to removes", L"abcabc",
       [](QRNString& s, int& n) { return s.Replace(L"b", nullptr, n); }, L"acac", 2},
      {"Replace null from", L"abc",
       [](QRNString& s, int& n) { return s.Replace(nullptr, L"x", n); }, L"abc", 0},
      {"Replace empty from", L"abc", [](QRNString& s, int& n) { return s.Replace(L"", L"x", n); },
       L"abc", 0},
      {"Replace own text", L"abab",
       [](QRNString& s, int& n) { return s.Replace(s.c_str() + 2, L"x", n); }, L"xx", 2},
      {"MakeReverse", L"abc",
       [](QRNString& s, int& n) {
         // MakeReverse reports no count, so the lambda writes 0 itself to satisfy the check on n.
         n = 0;
         return s.MakeReverse();
       },
       L"cba", 0},
  };
  for (const auto& c : cases) {
    QRNString s(c.start);
    // n starts at -99 so an op that never writes it is caught.
    int n = -99;
    EXPECT_EQ(c.op(s, n), 63) << c.name;
    EXPECT_EQ(static_cast<std::wstring>(s), c.expected) << c.name;
    EXPECT_EQ(n, c.n) << c.name;
  }

  // Deleting the 'X' placed at index 70 leaves 99 characters, and Find confirms it is gone; index
  // 100 is then past the end, so the second Delete changes nothing.
  QRNString h(hundred);
  h.SetAt(70, L'X');
  int n = 0;
  h.Delete(n, 70, 1);
  EXPECT_EQ(n, 99);
  int pos = 0;
  h.Find(L'X', pos);
  EXPECT_EQ(pos, -1);
  h.Delete(n, 100, 1);
  EXPECT_EQ(n, 99);
}

// Four one-character matches each become four characters: 7 characters grow to 4 × 4 + 3 = 19;
// FreeExtra first leaves no spare room, so the growth must allocate.
TEST(QRNStringEdit, ReplaceLongerReservesOnce) {
  QRNString s(L"x.x.x.x");
  s.FreeExtra();
  int count = 0;
  s.Replace(L"x", L"yyyy", count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(s, L"yyyy.yyyy.yyyy.yyyy");
}

// ---------------------------------------------------------------------------
// Trimming

TEST(QRNStringTrim, Table) {
  struct Case {
    const char* name;
    std::wstring start;
    std::function<int(QRNString&)> op;
    std::wstring expected;
  };
  // Plain trimming removes whitespace, including \t, \n and the Unicode spaces U+3000 and U+2003;
  // the character and set overloads strip only those characters, and a null set strips nothing.
  const std::vector<Case> cases = {
      {"TrimRight spaces only", L"   ", [](QRNString& s) { return s.TrimRight(); }, L""},
      {"TrimLeft spaces only", L" \t\n", [](QRNString& s) { return s.TrimLeft(); }, L""},
      {"Trim both", L"\t a b \n", [](QRNString& s) { return s.Trim(); }, L"a b"},
      {"TrimLeft keeps right", L"  a  ", [](QRNString& s) { return s.TrimLeft(); }, L"a  "},
      {"TrimRight keeps left", L"  a  ", [](QRNString& s) { return s.TrimRight(); }, L"  a"},
      {"Trim unicode space", L"\u3000a\u2003", [](QRNString& s) { return s.Trim(); }, L"a"},
      {"TrimLeft ch all", L"xxx", [](QRNString& s) { return s.TrimLeft(L'x'); }, L""},
      {"TrimLeft ch", L"xxaxx", [](QRNString& s) { return s.TrimLeft(L'x'); }, L"axx"},
      {"TrimRight ch", L"xxaxx", [](QRNString& s) { return s.TrimRight(L'x'); }, L"xxa"},
      {"TrimRight ch all", L"xx", [](QRNString& s) { return s.TrimRight(L'x'); }, L""},
      {"TrimLeft set", L"-+a+-", [](QRNString& s) { return s.TrimLeft(L"+-"); }, L"a+-"},
      {"TrimRight set", L"-+a+-", [](QRNString& s) { return s.TrimRight(L"+-"); }, L"-+a"},
      {"TrimLeft null set", L"  a",
       [](QRNString& s) { return s.TrimLeft(static_cast<const wchar_t*>(nullptr)); }, L"  a"},
      {"TrimRight null set", L"a  ",
       [](QRNString& s) { return s.TrimRight(static_cast<const wchar_t*>(nullptr)); }, L"a  "},
      {"Normalize", L"  MiXeD \u00C9 ", [](QRNString& s) { return s.Normalize(); },
       L"mixed \u00E9"},
  };
  for (const auto& c : cases) {
    QRNString s(c.start);
    EXPECT_EQ(c.op(s), 63) << c.name;
    EXPECT_EQ(static_cast<std::wstring>(s), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Case

TEST(QRNStringCase, Table) {
  struct Case {
    const char* name;
    std::wstring start;
    std::function<int(QRNString&)> op;
    std::wstring expected;
  };
  // U+00DF stays as it is under MakeUpper, since it has no single-character uppercase form.
  const std::vector<Case> cases = {
      {"MakeUpper", L"abc\u00E9\u00DF1", [](QRNString& s) { return s.MakeUpper(); },
       L"ABC\u00C9\u00DF1"},
      {"MakeLower", L"ABC\u00C9\u0394", [](QRNString& s) { return s.MakeLower(); },
       L"abc\u00E9\u03B4"},
      {"ToUpper locale", L"xy\u00E9",
       [](QRNString& s) { return s.ToUpper(std::locale("C.UTF-8")); }, L"XY\u00C9"},
      {"ToLower classic ascii", L"XY",
       [](QRNString& s) { return s.ToLower(std::locale::classic()); }, L"xy"},
      {"empty", L"", [](QRNString& s) { return s.MakeUpper(); }, L""},
  };
  for (const auto& c : cases) {
    QRNString s(c.start);
    EXPECT_EQ(c.op(s), 63) << c.name;
    EXPECT_EQ(static_cast<std::wstring>(s), c.expected) << c.name;
  }
  // The per-character functors used by the case and trim code: both folding functors take a
  // locale, and NotSpace is false for U+3000, so it counts as space.
  QRNToUpper<wchar_t> up{std::locale("C.UTF-8")};
  QRNToLower<wchar_t> low{std::locale("C.UTF-8")};
  EXPECT_EQ(up(L'\u00E9'), L'\u00C9');
  EXPECT_EQ(low(L'Q'), L'q');
  NotSpace<wchar_t> notSpace;
  EXPECT_TRUE(notSpace(L'a'));
  EXPECT_FALSE(notSpace(L'\u3000'));
}

// ---------------------------------------------------------------------------
// Comparison and collation

TEST(QRNStringCompare, Table) {
  struct Case {
    const wchar_t* self;
    const wchar_t* other;
    // Compare is checked only by sign, and CompareNoCase by exact value: the difference of the
    // first differing folded characters, or of a character and the terminator when one text ends
    // first.
    int compareSign;  // Compare
    int noCase;       // CompareNoCase, exact value
  };
  const std::vector<Case> cases = {
      {L"abd", L"ABC", 1, L'd' - L'c'},
      {L"abc", L"abc", 0, 0},
      {L"ABC", L"abc", -1, 0},
      {L"ab", L"abc", -1, -L'c'},
      {L"abc", L"ab", 1, L'c'},
      {L"abc", nullptr, 1, L'a'},
      {L"", nullptr, 0, 0},
      {L"a", L"\U0001F600", -1, L'a' - 0x1F600},
  };
  for (const auto& c : cases) {
    const QRNString s(c.self);
    int r = 99;
    EXPECT_EQ(s.Compare(c.other, r), 63);
    // Only the length is printed on failure, not the text.
    EXPECT_EQ((r > 0) - (r < 0), c.compareSign) << "Compare " << QRNString(c.self).size();
    EXPECT_EQ(s.CompareNoCase(c.other, r), 63);
    EXPECT_EQ(r, c.noCase);
    bool eq = false;
    EXPECT_EQ(s.Equals(c.other, eq, true), 63);
    EXPECT_EQ(eq, c.compareSign == 0);
    EXPECT_EQ(s.Equals(c.other, eq, false), 63);
    EXPECT_EQ(eq, c.noCase == 0);
    bool less = false;
    const QRNString other(c.other);
    // LessNoCase and EqualsNoCase must agree with CompareNoCase: less exactly when its value is
    // negative, equal exactly when it is zero.
    EXPECT_EQ(QRNStringLessNoCase()(s, other, less), 63);
    EXPECT_EQ(less, c.noCase < 0);
    EXPECT_EQ(QRNStringEqualsNoCase()(s, other, eq), 63);
    EXPECT_EQ(eq, c.noCase == 0);
  }
  // The no-case comparison reads terminated texts: an embedded NUL ends it.
  int r = 1;
  QRNString(std::wstring(L"ab\0x", 4)).CompareNoCase(L"AB", r);
  EXPECT_EQ(r, 0);
}

// Collate's sign is that of other against self, the reverse of Compare: "b" collating "a" gives
// negative.
TEST(QRNStringCompare, Collation) {
  struct Case {
    const wchar_t* self;
    const wchar_t* other;
    int collateSign;  // other against self
    int collateNoCaseSign;
  };
  const std::vector<Case> cases = {
      {L"b", L"a", -1, -1},    {L"a", L"b", 1, 1},  {L"abc", L"abc", 0, 0},
      {L"abc", L"ABC", -1, 0}, {L"B", L"a", 1, -1}, {L"\u00E9", L"\u00C9", -1, 0},
  };
  for (const auto& c : cases) {
    const QRNString s(c.self);
    int r = 99;
    EXPECT_EQ(s.Collate(c.other, r), 63);
    EXPECT_EQ((r > 0) - (r < 0), c.collateSign) << "Collate";
    EXPECT_EQ(s.CollateNoCase(c.other, r), 63);
    EXPECT_EQ((r > 0) - (r < 0), c.collateNoCaseSign) << "CollateNoCase";
  }
  // qrnicoll compares the first n characters of each text and gives the sign of the second against
  // the first: "A" before "b" gives negative, only "ab" of "abX" is read, and an empty first text
  // against "a" gives positive.
  EXPECT_LT(qrnicoll(L"b", 1, L"A", 1), 0);
  EXPECT_EQ(qrnicoll(L"abX", 2, L"AB", 2), 0);
  EXPECT_GT(qrnicoll(nullptr, 0, L"a", 1), 0);
}

// ---------------------------------------------------------------------------
// Narrow and multibyte conversions of the string

TEST(QRNStringConvert, ConvertToMultiByte) {
  // Each conversion gets exactly size() + 1 bytes prefilled with 0x7F, so a missing terminator or
  // an overrun would show.
  struct Case {
    std::wstring text;
    std::string expected;  // into length + 1 bytes
  };
  const std::vector<Case> cases = {
      {L"", ""},
      {L"abc", "abc"},
      {std::wstring(L"ab\0cd", 5), "ab"},
      {L"a\u00E9", "a"},  // two characters fit into two bytes: the 2-byte one is cut
      {L"\u00E9\u00E9xy", "\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const QRNString s(c.text);
    std::string buf(s.size() + 1, '\x7F');
    EXPECT_EQ(s.ConvertToMultiByte(&buf[0]), 63);
    EXPECT_EQ(std::string(buf.c_str()), c.expected);
  }
  // A null output buffer is rejected with 64.
  EXPECT_EQ(QRNString(L"x").ConvertToMultiByte(nullptr), 64);

  std::wstring w;
  // qrnasn decodes narrow input into a wstring; a null pointer leaves it empty rather than keeping
  // the previous text.
  qrnasn(w, "\xE2\x82\xAC!");
  EXPECT_EQ(w, L"\u20AC!");
  qrnasn(w, static_cast<const char*>(nullptr));
  EXPECT_TRUE(w.empty());
  qrnasn(w, std::string("z"));
  EXPECT_EQ(w, L"z");
}

// ---------------------------------------------------------------------------
// Format conversion and formatting

TEST(QRNFormatConverterTest, Table) {
  // Each case gives a wide printf format, its converted form, and whether the converter may hand
  // back the caller's own pointer because nothing needed rewriting.
  struct Case {
    const wchar_t* fmt;
    const wchar_t* expected;
    bool samePointer;
  };
  const std::vector<Case> cases = {
      {L"Name: %s", L"Name: %ls", false},
      {L"%S", L"%s", false},
      {L"%c%C", L"%lc%c", false},
      {L"%-20s|%5.2f", L"%-20ls|%5.2f", false},
      {L"%lS %lC", L"%ls %lc", false},
      {L"%hS %hC", L"%s %c", false},
      {L"%.*S", L"%.*s", false},
      {L"%*.*s", L"%*.*ls", false},
      {L"%+#0 8.3s", L"%+#0 8.3ls", false},
      {L"%lld %ls %hs %% %d %ld %hd %u %x %f %p", L"%lld %ls %hs %% %d %ld %hd %u %x %f %p", true},
      {L"%lls", L"%lls", true},
      {L"no conversions at all", L"no conversions at all", true},
      {L"ends in %", L"ends in %", true},
      {L"ends in %-5.", L"ends in %-5.", true},
      // A specification cut short by the end of the format ends the scan; a size
      // letter taken there is not written into a converted format.
      {L"%s then %l", L"%ls then %", false},
      {L"%s then %h", L"%ls then %", false},
      {L"%S then %-5l", L"%s then %-5", false},
      {L"%s then %", L"%ls then %", false},
      {L"ends in %l", L"ends in %l", true},
      {L"", L"", true},
  };
  for (const auto& c : cases) {
    const QRNFormatConverter conv(c.fmt);
    const wchar_t* out = conv;
    EXPECT_EQ(std::wstring(out), c.expected) << QRNString(c.fmt).size();
    EXPECT_EQ(out == c.fmt, c.samePointer) << std::wstring(c.fmt).size();
  }
  // A null format converts to an empty text, not a null pointer.
  const QRNFormatConverter nullConv(nullptr);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(nullConv)), L"");
}

TEST(QRNStringFormat, Table) {
  struct Case {
    const char* name;
    std::function<int(QRNString&)> op;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {"wide %s", [](QRNString& s) { return s.Format(L"Name: %s", L"J\u00F6rg"); },
       L"Name: J\u00F6rg"},
      {"narrow %S", [](QRNString& s) { return s.Format(L"[%S]", "n\xC3\xA4rrow"); },
       L"[n\u00E4rrow]"},
      {"%c %C", [](QRNString& s) { return s.Format(L"%c%C", static_cast<wint_t>(L'\u20AC'), 'x'); },
       L"\u20ACx"},
      {"width", [](QRNString& s) { return s.Format(L"%-4s|%3d|%.2f", L"ab", 7, 1.5); },
       L"ab  |  7|1.50"},
      {"4-byte", [](QRNString& s) { return s.Format(L"%s", L"\U0001F600"); }, L"\U0001F600"},
      {"%%", [](QRNString& s) { return s.Format(L"100%%"); }, L"100%"},
      {"null format", [](QRNString& s) { return s.Format(nullptr); }, L""},
      {"append",
       [](QRNString& s) {
         s = L"x=";
         return s.AppendFormat(L"%d %s", 5, L"y");
       },
       L"x=5 y"},
      {"append null",
       [](QRNString& s) {
         s = L"x";
         return s.AppendFormat(nullptr);
       },
       L"x"},
      {"append empty result",
       [](QRNString& s) {
         s = L"x";
         return s.AppendFormat(L"%s", L"");
       },
       L"x"},
  };
  for (const auto& c : cases) {
    QRNString s(L"previous");
    EXPECT_EQ(c.op(s), 63) << c.name;
    EXPECT_EQ(static_cast<std::wstring>(s), c.expected) << c.name;
  }
}

TEST(QRNStringFormat, LongOutputIsCutOrDropped) {
  const std::wstring big(5000, L'z');
  QRNString s;
  // The result is cut at the format's length plus 1022: 4 + 1022 characters, starting with "<" and
  // the argument.
  const wchar_t* fmt = L"<%s>";  // L = 4
  EXPECT_EQ(s.Format(fmt, big.c_str()), 63);
  ASSERT_EQ(s.size(), 4u + 1022u);
  EXPECT_EQ(s.substr(0, 3), L"<zz");

  // AppendFormat allows 1022 characters plus the terminator.
  struct Case {
    std::size_t outputLength;
    std::size_t appended;
  };
  // AppendFormat appends outputs of 1021 or 1022 characters whole, but drops one of 1023 or more
  // entirely, rather than cutting it as Format does.
  for (const Case& c : std::vector<Case>{{1021, 1021}, {1022, 1022}, {1023, 0}, {5000, 0}}) {
    const std::wstring text(c.outputLength, L'q');
    QRNString a(L"ab");
    EXPECT_EQ(a.AppendFormat(L"%s", text.c_str()), 63);
    EXPECT_EQ(a.size(), 2u + c.appended) << c.outputLength;
  }
}

TEST(QRNStringFormat, ResultFitsItsText) {
  struct Case {
    const char* name;
    std::size_t literal;   // characters of plain text in the format
    std::size_t argument;  // characters passed through %s
    std::size_t expected;  // length of the result
  };
  // 1500 characters miss the first buffer but stay below L + 1022, so they
  // come out whole; 3000 are cut at L + 1022.
  const std::vector<Case> cases = {
      {"short", 10, 5, 15},
      {"just fits", 0, 1023, 1023},
      {"longer than the first buffer", 600, 900, 1500},
      {"cut", 600, 3000, 602 + 1022},
  };
  for (const Case& c : cases) {
    // The format length is literal + 2 for "%s": "just fits" has 1023 < 2 + 1022, while "cut"
    // stops at 602 + 1022.
    const std::wstring fmt = std::wstring(c.literal, L'f') + L"%s";
    const std::wstring arg(c.argument, L'a');
    QRNString s;
    EXPECT_EQ(s.Format(fmt.c_str(), arg.c_str()), 63) << c.name;
    EXPECT_EQ(s.size(), c.expected) << c.name;
    EXPECT_EQ(s, (std::wstring(c.literal, L'f') + arg).substr(0, c.expected)) << c.name;
    int capacity = 0;
    s.GetAllocLength(capacity);
    // The capacity must stay within 8 of the final length, so a large formatting buffer is not
    // kept.
    EXPECT_LE(static_cast<std::size_t>(capacity), c.expected + 8) << c.name;
  }
  // The text ends at a NUL character in the output.
  QRNString s;
  // A %c of 0 writes a NUL into the output, and the stored text ends there.
  s.Format(L"ab%cde", static_cast<wint_t>(0));
  EXPECT_EQ(s, L"ab");
}

namespace {

// The narrow conversion done by the locale's facet alone, as the library
// defines it: stop at the first rejected or cut sequence, cut at a NUL.
std::wstring FacetConversion(const std::string& bytes) {
  // Uses the current global locale, so it follows any std::locale::global change the tests make.
  typedef std::codecvt<wchar_t, char, std::mbstate_t> Cvt;
  const Cvt& cvt = std::use_facet<Cvt>(std::locale());
  // One wide slot per input byte plus a terminator is always enough, since each character takes at
  // least one byte.
  std::vector<wchar_t> buf(bytes.size() + 1, L'\0');
  std::mbstate_t state{};
  const char* fromNext = bytes.data();
  wchar_t* toNext = buf.data();
  // The result of in() is ignored: on an error or a cut sequence it stops with toNext after the
  // last whole character, and that prefix is the expected text.
  cvt.in(state, bytes.data(), bytes.data() + bytes.size(), fromNext, buf.data(),
         buf.data() + bytes.size(), toNext);
  *toNext = L'\0';
  // Building from the pointer stops at the first NUL, so an embedded NUL cuts the expected text
  // too.
  return std::wstring(buf.data());
}

std::vector<std::string> NarrowSamples() {
  // Fixed samples cover malformed, cut and out-of-range sequences, embedded NULs, and multibyte
  // characters placed near the 16- and 32-byte marks.
  std::vector<std::string> samples = {
      "plain ascii",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF",
      "overlong \xC0\x80 after",
      "overlong \xE0\x80\x80",
      "overlong \xF0\x80\x80\x80",
      "surrogate \xED\xA0\x80 after",
      "too big \xF4\x90\x80\x80",
      "five \xF8\x88\x80\x80\x80",
      "cut at end \xE2\x82",
      "cut inside \xE2\x82x",
      "stray \x80 continuation",
      "\xFF\xFE",
      std::string("nul\0inside", 10),
      std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'b'),
      std::string(15, 'x') + "\xC3\xA9",
      std::string(16, 'x') + "\xE2\x82\xAC" + std::string(17, 'y'),
      std::string(31, 'x') + "\xC3",
      std::string(33, 'z') + std::string("\0", 1) + "tail",
  };
  // Random mixtures of valid sequences, ASCII runs and stray bytes.
  std::mt19937 rng(12345);
  // The first five pieces are ASCII or whole multibyte sequences; the last five are single bytes
  // or sequences mixed in to disturb decoding.
  const char* pieces[] = {"a",
                          "0123456789abcdefghij",
                          "\xC3\xA9",
                          "\xE2\x82\xAC",
                          "\xF0\x9F\x98\x80",
                          "\x80",
                          "\xC3",
                          "\xED\xBF\xBF",
                          "\xF5\x80\x80\x80",
                          "\xE0\xA0\x80"};
  // A fixed seed makes the 2000 random samples the same on every run; each joins 0 to 11 pieces.
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      const unsigned pick = rng() % 100;
      // Picks below 80 choose among the first five pieces and the rest among the last five, so
      // about a fifth of the pieces come from the second group.
      text += pick < 80 ? pieces[pick % 5] : pieces[5 + pick % 5];
    }
    samples.push_back(text);
  }
  return samples;
}

// Checks three paths against the facet: qrnasn from a std::string, qrnasn from a pointer, which
// stops at the first NUL and so is compared with the facet over that prefix, and += onto existing
// text.
void ExpectNarrowConversionsMatchFacet(const char* localeName) {
  for (const std::string& bytes : NarrowSamples()) {
    const std::wstring expected = FacetConversion(bytes);
    std::wstring fromString;
    qrnasn(fromString, bytes);
    EXPECT_EQ(fromString, expected) << localeName << ": " << ::testing::PrintToString(bytes);
    std::wstring fromPointer;
    qrnasn(fromPointer, bytes.c_str());
    EXPECT_EQ(fromPointer, FacetConversion(std::string(bytes.c_str()))) << localeName;
    QRNString appended(L"head");
    appended += bytes;
    EXPECT_EQ(static_cast<std::wstring>(appended), L"head" + expected) << localeName;
  }
}

}  // namespace

TEST(QRNStringNarrow, ConversionIsTheLocalesInEveryLocale) {
  // Runs under whatever global locale is current; the name is only the failure label.
  ExpectNarrowConversionsMatchFacet("C.UTF-8");
  // A locale that is not UTF-8, then back: the change is noticed each time.
  std::locale::global(std::locale::classic());
  ExpectNarrowConversionsMatchFacet("C");
  // Restores a UTF-8 global locale for later tests and checks that decoding picks it up again.
  std::locale::global(std::locale("C.UTF-8"));
  std::wstring w;
  qrnasn(w, std::string("\xC3\xA9"));
  EXPECT_EQ(w, L"\u00E9");
}

TEST(QRNStringFormat, FormatFailureGivesEmpty) {
  QRNString s(L"previous");
  // An invalid multibyte narrow argument makes the formatter fail.
  EXPECT_EQ(s.Format(L"%S", "\xFF\xFE"), 63);
  EXPECT_TRUE(s.empty());
}

}  // namespace
