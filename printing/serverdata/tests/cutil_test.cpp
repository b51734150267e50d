/*
 * Exercises the CUtil string, memory, file and XML helpers through table-driven cases, each row
 * fed to one helper and its result compared. Allocated results are held in std::unique_ptr with
 * the Freed deleter, so each block goes back through std::free even when an assertion ends a loop
 * early. The allocation-failure case runs in a forked child under an address-space limit and
 * reports through its exit code. The DMT collectors all read the one shared document kDmt and are
 * checked for the pairs they return and for the lines they print on standard error.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "serverdata/CUtil.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"

using tavro::serverdata::kMaxWideFileBytes;

namespace {

// Deleter that hands a block back with std::free, so results of the C-style helpers can sit in
// std::unique_ptr and are released on every exit from a test, including a failed ASSERT.
struct Freed {
  void operator()(void* p) const { std::free(p); }
};

// __replace repeats the replacement from the start of the text until the search text no longer
// occurs: "abb" with ab→a first gives "ab", which holds ab again and becomes "a"; "aabb" with
// ab→"" goes "aabb"→"ab"→"".
TEST(CUtil, ReplaceSearchesAgainFromTheStart) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    const char* result;  // null: refused
  } cases[] = {
      {"xEFBBBFyEFBBBF", "EFBBBF", "\xEF\xBB\xBF", "x\xEF\xBB\xBFy\xEF\xBB\xBF"},
      {"abb", "ab", "a", "a"},
      {"aabb", "ab", "", ""},
      {"none here", "zz", "y", "none here"},
      {"", "a", "b", ""},
      {"abc", "", "x", nullptr},
      {"abc", "b", "xbx", nullptr},
  };
  // An empty search text and a replacement that holds the search text ("xbx" holds "b") are
  // refused with null, since searching again from the start would find a match after every
  // replacement.
  for (const Case& c : cases) {
    std::unique_ptr<char, Freed> out(CUtil::__replace(c.text, c.search, c.replacement));
    if (c.result == nullptr) {
      EXPECT_EQ(out, nullptr) << c.text << " / " << c.search;
    } else {
      ASSERT_NE(out, nullptr) << c.text;
      EXPECT_STREQ(out.get(), c.result) << c.text << " / " << c.search;
    }
  }
  // A null argument in any of the three positions gives null instead of a result.
  EXPECT_EQ(CUtil::__replace(nullptr, "a", "b"), nullptr);
  EXPECT_EQ(CUtil::__replace("a", nullptr, "b"), nullptr);
  EXPECT_EQ(CUtil::__replace("a", "a", nullptr), nullptr);

  // The wide version keeps the same rule: "--" becomes "-", and the single dashes left behind are
  // not matched, because the search needs two.
  std::unique_ptr<wchar_t, Freed> wide(CUtil::__replaceW(L"\u4e2d--\u4e2d-", L"--", L"-"));
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(wide.get(), L"\u4e2d-\u4e2d-");
}

// narrow keeps only the low eight bits of each wide character: U+4E2D keeps 0x2D, U+00E9 keeps
// 0xE9, and ASCII passes unchanged.
TEST(CUtil, NarrowKeepsTheLowByte) {
  EXPECT_EQ(CUtil::narrow(L"A\u4e2d"), std::string("A\x2d"));
  EXPECT_EQ(CUtil::narrow(L"\u00e9x"), std::string("\xe9x"));
  EXPECT_EQ(CUtil::narrow(L""), "");
}

// The identifier must be 36 characters with hyphens at 8, 13, 18 and 23, giving groups of 8, 4, 4,
// 4 and 12, and only digits and upper-case A to F elsewhere; two calls in a row must differ.
TEST(CUtil, RandomIdIsAnUpperCaseUuid) {
  const std::string a = CUtil::GenerateRandomID();
  const std::string b = CUtil::GenerateRandomID();
  ASSERT_EQ(a.size(), 36u) << a;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(a[i], '-') << a;
    else
      EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'F')) << a;
  }
  EXPECT_NE(a, b);
}

// A line that begins with the key is enough, so GA_EMBEDDED finds the earlier GA_EMBEDDED_PLUS
// line first; the empty lines before it are passed over, and a key on no line gives null.
TEST(CUtil, FindLineWithKey) {
  wchar_t text[] = L"\n\nGA_EMBEDDED_PLUS=yes\nGA_EMBEDDED=yes\n";
  std::unique_ptr<wchar_t, Freed> line(CUtil::findLineWithKey(L"GA_EMBEDDED", text, L"\n"));
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line.get(), L"GA_EMBEDDED_PLUS=yes");
  wchar_t other[] = L"a=1\nb=2";
  EXPECT_EQ(CUtil::findLineWithKey(L"c", other, L"\n"), nullptr);
}

// The first token is the declared count: at most that many following tokens are stored, and count
// ends as the number actually stored, so "2147483647\na" yields count 1. Empty lines are skipped,
// a declared count of 0 or below returns null and leaves count at 9, and text with no tokens
// returns null with count 0.
TEST(CUtil, TokenizeUsesTheDeclaredCount) {
  struct Case {
    const wchar_t* text;
    int32_t countBefore;
    bool array;
    int32_t countAfter;
    std::vector<std::wstring> tokens;
  } cases[] = {
      {L"3\na\nb", 9, true, 2, {L"a", L"b"}},
      {L"\n\n2\nx\n\ny\n", 9, true, 2, {L"x", L"y"}},
      {L"0\na", 9, false, 9, {}},
      {L"-1\na", 9, false, 9, {}},
      {L"", 9, false, 0, {}},
      {L"\n\n", 9, false, 0, {}},
      // More items than declared: only the declared number is stored.
      {L"2\na\nb\nc\nd", 9, true, 2, {L"a", L"b"}},
      // A huge declared count from outside data.
      {L"2147483647\na", 9, true, 1, {L"a"}},
  };
  for (const Case& c : cases) {
    std::wstring buffer(c.text);
    int32_t count = c.countBefore;
    // &buffer[0] gives the helper a zero-terminated wide array that belongs to this case alone.
    wchar_t** array = CUtil::tockenizeWstring(&count, &buffer[0], L"\n");
    EXPECT_EQ(array != nullptr, c.array) << "text " << c.tokens.size();
    EXPECT_EQ(count, c.countAfter);
    if (array) {
      // Both bounds keep the loop inside the returned array and inside the expected list when the
      // two disagree on length.
      for (int32_t i = 0; i < count && i < static_cast<int32_t>(c.tokens.size()); ++i)
        EXPECT_EQ(std::wstring(array[i]), c.tokens[i]);
      // The rows are released with the count the helper returned.
      CUtil::deallocTwoDimenArray(array, count);
    }
  }
}

// AllocMemory makes count rows of the given length in wide characters; 16 leaves room for the 15
// characters copied plus the terminator.
TEST(CUtil, AllocMemoryAndDeallocation) {
  wchar_t** array = nullptr;
  ASSERT_TRUE(CUtil::AllocMemory(&array, 3, 16));
  for (int i = 0; i < 3; ++i) std::wcscpy(array[i], L"fifteen chars..");
  CUtil::deallocateArrayOfStrings(3, array);

  // A non-null marker shows that a zero count returns true without writing the output pointer.
  wchar_t** none = reinterpret_cast<wchar_t**>(0x1);
  EXPECT_TRUE(CUtil::AllocMemory(&none, 0, 16));
  EXPECT_EQ(none, reinterpret_cast<wchar_t**>(0x1)) << "count 0 allocates nothing";
  CUtil::deallocTwoDimenArray(nullptr, 5);  // a null array is left alone
}

// The child's limit is its current size plus 60 MiB: two buffers take 48 MiB and fit, a third
// would need 72 MiB, so the third allocation fails after the first two have succeeded.
TEST(CUtil, AllocMemoryFailurePartWayLeavesTheRestNull) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be used under AddressSanitizer";
#else
  // In a child with an address-space limit that leaves room for two of four 24 MiB
  // buffers: the call fails, the two obtained buffers stay, the rest of the slots read
  // null, so deallocation frees nothing that was never allocated.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    // The first field of /proc/self/statm is the process's total size in pages, multiplied by the
    // page size below to get bytes.
    std::ifstream statm("/proc/self/statm");
    statm >> pages;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (60u << 20);
    setrlimit(RLIMIT_AS, &limit);
    wchar_t** array = nullptr;
    const bool ok = CUtil::AllocMemory(&array, 4, 6 * 1024 * 1024);
    // The exit code tells the parent which expectation broke; 0 means the call failed, kept the
    // first two rows and left the last two null.
    int code = 0;
    if (ok)
      code = 1;
    else if (array == nullptr)
      code = 2;
    else if (!array[0] || !array[1])
      code = 3;
    else if (array[2] || array[3])
      code = 4;
    if (array) CUtil::deallocTwoDimenArray(array, 4);
    // _exit ends the child without atexit handlers or stream flushing, which belong to the
    // parent's copy of the test run.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal fails here instead of passing an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: no failure, 2: no array, 3: buffers lost, 4: slots not null";
#endif
}

// Only a regular file named directly is read; a missing path, a FIFO, a symbolic link even to a
// readable file, a folder and a file one byte above kMaxWideFileBytes all give null.
TEST(CUtil, ReadFileWithWcharContent) {
  enum Kind { kNone, kPlain, kFifo, kLink, kFolder, kTooLarge };
  struct Case {
    const char* name;
    Kind kind;
    bool read;
  };
  const Case cases[] = {
      {"Plain", kPlain, true},    {"Missing", kNone, false},
      {"Fifo", kFifo, false},     {"LinkToAPlainFile", kLink, false},
      {"Folder", kFolder, false}, {"AboveTheLimit", kTooLarge, false},
  };
  tavro::testing::TempDir temp("tavro-cutil");
  // Twelve bytes, three wide characters of four bytes with no terminator in the file; the result
  // must still hold a zero after the third character.
  const std::string text("a\0\0\0b\0\0\0\x2d\x4e\0\0", 12);  // L"ab\u4e2d"
  const std::string plain = temp.file("plain");
  ASSERT_TRUE(tavro::testing::WriteFile(plain, text));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp.file(std::string("file-") + c.name);
    switch (c.kind) {
      case kNone:
        break;
      case kPlain:
        ASSERT_TRUE(tavro::testing::WriteFile(path, text));
        break;
      case kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        break;
      case kLink:
        ASSERT_EQ(symlink(plain.c_str(), path.c_str()), 0);
        break;
      case kFolder:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        break;
      case kTooLarge:
        ASSERT_TRUE(tavro::testing::WriteFile(path, ""));
        // truncate grows the empty file to that size without writing data, so the case costs no
        // disk space.
        ASSERT_EQ(truncate(path.c_str(), kMaxWideFileBytes + 1), 0);  // sparse
        break;
    }
    wchar_t* read = nullptr;
    // Each read goes through the FIFO watchdog helper, which must return true for every case, the
    // FIFO one included.
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
        path, [&] { read = CUtil::readFileWithWcharContent(path.c_str()); }));
    std::unique_ptr<wchar_t, Freed> block(read);
    EXPECT_EQ(block != nullptr, c.read);
    if (block) {
      EXPECT_STREQ(block.get(), L"ab\u4e2d");
      EXPECT_EQ(block.get()[3], L'\0');
    }
  }
  EXPECT_EQ(CUtil::readFileWithWcharContent(nullptr), nullptr);
}

// wtoi reads as atoi does: leading white space is skipped, one sign is read, digits stop at the
// first other character, and no digits gives 0, as in "- 3", where a space follows the sign; null
// also gives 0.
TEST(CUtil, WtoiReadsAsAtoi) {
  struct Case {
    const wchar_t* text;
    int32_t value;
  } cases[] = {
      {L"42", 42}, {L"  -17abc", -17}, {L"+5", 5},        {L"abc", 0},
      {L"", 0},    {L"\t\n 8", 8},     {L"12\u4e2d", 12}, {L"- 3", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CUtil::wtoi(c.text), c.value);
  EXPECT_EQ(CUtil::wtoi(nullptr), 0);
}

// A node piece runs from the opening text up to, but not including, the closing text; when the
// closing text occurs only before the opening one, the piece runs to the end of the data. A key
// piece is the text between key=" and the next quote, and the lookup fails when either is absent.
TEST(CUtil, XmlPieces) {
  std::wstring out;
  struct Case {
    int kind;  // 0 node, 1 key
    const wchar_t* open;
    const wchar_t* close;
    const wchar_t* data;
    bool found;
    const wchar_t* piece;
  } cases[] = {
      {0, L"<a>", L"</a>", L"x<a>y</a>", true, L"<a>y"},
      {0, L"<a>", L"</a>", L"</a>x<a>y", true, L"<a>y"},  // closing text first: to the end
      {0, L"<a>", L"</a>", L"x<a>y", false, L""},
      {0, L"<a>", L"</a>", L"", false, L""},
      {1, L"key=\"", L"\"", L"<ZUVPPD key=\"Duplex\" default=\"None\"/>", true, L"Duplex"},
      {1, L"key=\"", L"\"", L"<ZUVPPD name=\"Duplex\"/>", false, L""},
      {1, L"key=\"", L"\"", L"<ZUVPPD key=\"Duplex", false, L""},
  };
  for (const Case& c : cases) {
    // Output is reset before each call but compared only in found cases, so what a failed lookup
    // leaves in it is not checked.
    out = L"unchanged";
    const bool found = c.kind == 0 ? CUtil::GetNodeDataFromXMLData(c.open, c.close, c.data, out)
                                   : CUtil::GetKeyFromXMLData(c.open, c.close, c.data, out);
    EXPECT_EQ(found, c.found) << c.kind;
    if (c.found) {
      EXPECT_EQ(out, c.piece);
    }
  }
  // GetValueFromXMLData takes the same open and close texts, here around the value attribute.
  EXPECT_TRUE(CUtil::GetValueFromXMLData(L"value=\"", L"\"", L"<ZUVPPD value=\"On\"/>", out));
  EXPECT_EQ(out, L"On");
}

// Each line comes back with its delimiter and next is set past it: "one\n" is 4 characters, so
// next is 4. A last line with no delimiter, a start of npos or past the end, and empty data all
// return false, and next becomes npos.
TEST(CUtil, NextLine) {
  const std::wstring data = L"one\ntwo\nthree";
  std::wstring line;
  size_t next = 0;
  ASSERT_TRUE(CUtil::GetNextLineFromXMLData(0, L"\n", data, line, &next));
  EXPECT_EQ(line, L"one\n");
  EXPECT_EQ(next, 4u);
  ASSERT_TRUE(CUtil::GetNextLineFromXMLData(next, L"\n", data, line, &next));
  EXPECT_EQ(line, L"two\n");
  EXPECT_FALSE(CUtil::GetNextLineFromXMLData(next, L"\n", data, line, &next));
  EXPECT_EQ(next, std::wstring::npos);
  EXPECT_FALSE(CUtil::GetNextLineFromXMLData(std::wstring::npos, L"\n", data, line, &next));
  EXPECT_FALSE(CUtil::GetNextLineFromXMLData(100, L"\n", data, line, &next));
  EXPECT_EQ(next, std::wstring::npos);
  EXPECT_FALSE(CUtil::GetNextLineFromXMLData(0, L"\n", L"", line, &next));
}

// One document for all three collectors, whose expected pairs all come from ZUVPPD elements in the
// UI-Modification category, with Controls, Lock and Show each feeding one collector. The element
// of another name, the element without key, the one without default and the repeated Duplex are
// there to be left out; Last shares its line with the closing Controls tag, and the Punch value
// spans a line.
const wchar_t kDmt[] =
    L"<Root>\n<Category name=\"Other\">\n</Category>\n"
    L"<Category name=\"UI-Modification\">\n"
    L"<Controls>\n"
    L"<ZUVPPD key=\"Duplex\" default=\"DuplexNoTumble\"/>\n"
    L"<Other key=\"Ignored\" default=\"x\"/>\n"
    L"<ZUVPPD key=\"Duplex\" default=\"None\"/>\n"
    L"<ZUVPPD default=\"NoKey\"/>\n"
    L"<ZUVPPD key=\"NoDefault\" value=\"v\"/>\n"
    L"<ZUVPPD key=\"PageSize\" default=\"A4\"/>\n"
    L"<ZUVPPD key=\"Last\" default=\"NotCollected\"/></Controls>\n"
    L"<Lock>\n<ZUVPPD key=\"ZUColorMode\" value=\"Gray\"/>\n</Lock>\n"
    L"<Show>\n<ZUVPPD key=\"Staple\" value=\"no\"/>\n<ZUVPPD key=\"Punch\" "
    L"value=\"PPD:\n*Injected\"/>\n</Show>\n"
    L"</Category>\n</Root>\n";

// Each collector is checked for its map, for the dump of the category it printed and for the
// diagnostic of its first key; of the two Duplex elements the first wins, so the value is
// DuplexNoTumble.
TEST(CUtil, DmtCollectors) {
  using Map = std::map<std::wstring, std::wstring>;
  struct Case {
    const char* label;
    bool (*collect)(const std::wstring&, Map&);
    Map expected;
    const char* keyDiagnostic;
  } cases[] = {
      {"controls",
       CUtil::GetControlKeyValFromDMTXmlData,
       {{L"Duplex", L"DuplexNoTumble"}, {L"PageSize", L"A4"}},
       "DMT Control Key0 =Duplex\n"},
      {"locked",
       CUtil::GetLockedKeyValFromDMTXmlData,
       {{L"ZUColorMode", L"Gray"}},
       "DMT Locked Value0 =Gray\n"},
      {"hidden",
       CUtil::GetHiddenKeyValFromDMTXmlData,
       {{L"Staple", L"no"}},
       "DMT Hidden Key0 =Staple\n"},
  };
  for (const Case& c : cases) {
    Map pairs;
    tavro::testing::StderrCapture capture;
    const bool any = c.collect(kDmt, pairs);
    const std::string diagnostics = capture.Finish();
    EXPECT_TRUE(any) << c.label;
    EXPECT_EQ(pairs, c.expected) << c.label;
    EXPECT_NE(diagnostics.find("DMT XML data =<Category name=\"UI-Modification\">"),
              std::string::npos);
    EXPECT_NE(diagnostics.find(c.keyDiagnostic), std::string::npos) << diagnostics;
    // No text of the DMT XML starts a line of its own on standard error.
    size_t start = 0;
    while (start < diagnostics.size()) {
      EXPECT_EQ(diagnostics.compare(start, 4, "DMT "), 0) << c.label;
      start = diagnostics.find('\n', start) + 1;
      // After the last newline find returns npos, and npos + 1 wraps to 0, which ends the loop.
      if (start == 0) break;
    }
  }
  Map kept{{L"Existing", L"1"}};
  tavro::testing::StderrCapture capture;
  // A document with no controls still gives true, because the map already held a pair; an empty
  // map and a category with no entries give false.
  EXPECT_TRUE(CUtil::GetControlKeyValFromDMTXmlData(L"<Root/>", kept)) << "the map was not empty";
  Map empty;
  EXPECT_FALSE(CUtil::GetLockedKeyValFromDMTXmlData(
      L"<Category name=\"UI-Modification\"></Category>", empty));
  capture.Finish();
}

}  // namespace
