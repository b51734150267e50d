// Tests of reading documents from files and writing them to files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <locale>
#include <string>
#include <vector>

#include "qrncore/qrnxmlParser.h"
#include "qrnxml_test_support.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace qrnxml_test;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

class QRNXMLFile : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tmp_.file(name); }
  static std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

  tavro::testing::TempDir tmp_{"qrnxml"};
};

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t w : text) {
    const std::uint32_t c = static_cast<std::uint32_t>(w);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf32(const std::wstring& text, bool mark) {
  std::string s;
  if (mark) s += std::string("\xFF\xFE\0\0", 4);
  for (wchar_t c : text)
    for (int i = 0; i < 4; ++i)
      s += static_cast<char>((static_cast<std::uint32_t>(c) >> (8 * i)) & 0xFF);
  return s;
}

// ---------------------------------------------------------------------------
// Documents in the encodings a user's files come in

TEST_F(QRNXMLFile, WriteToFileThenParseFileGivesTheSameTree) {
  const std::vector<const wchar_t*> documents = {
      L"<a b=\"1\"><c/>t</a>",
      L"<?xml version=\"1.0\"?><r x=\"\u00e9\"><k>\u4e2d\U0001F600</k><!--c--></r>",
      L"<r><![CDATA[\U00010348]]></r>",
  };
  int k = 0;
  for (const wchar_t* doc : documents) {
    SCOPED_TRACE(narrow(doc));
    QRNXMLNode n = QRNXMLNode::parseString(doc, nullptr, nullptr);
    ASSERT_FALSE(n.isEmpty());
    std::string p = path("doc" + std::to_string(k++) + ".xml");
    ASSERT_EQ(n.writeToFile(wide(p).c_str(), "utf-16", 1), eQRNXMLErrorNone);
    QRNXMLResults r{eQRNXMLErrorUnexpectedToken, 9, 9};
    QRNXMLNode back = QRNXMLNode::parseFile(QRNString(wide(p)), &r);
    EXPECT_EQ(r.error, eQRNXMLErrorNone);
    EXPECT_EQ(r.nLine, 0);
    EXPECT_EQ(r.nColumn, 0);
    // A node that is not a declaration comes back below the library's
    // own declaration line.
    QRNXMLNode body = n.isDeclaration() ? back : back.getChildNode(0);
    if (!n.isDeclaration()) {
      EXPECT_EQ(str(back.getName()), L"xml");
    }
    EXPECT_EQ(narrow(tree(body)), narrow(tree(n)));
  }
}

TEST_F(QRNXMLFile, WriteToFileBytes) {
  QRNXMLNode a = QRNXMLNode::parseString(L"<a>\U0001F600</a>", nullptr, nullptr);
  std::string p = path("bytes.xml");
  ASSERT_EQ(a.writeToFile(wide(p).c_str(), nullptr, 0), eQRNXMLErrorNone);
  std::string expected("\xFF\xFE", 2);
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<a>")) {
    expected += c;
    expected += '\0';
  }
  expected += std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600 as a surrogate pair
  for (char c : std::string("</a>")) {
    expected += c;
    expected += '\0';
  }
  EXPECT_EQ(ReadFile(p), expected);

  // A declaration node writes its own <?xml ...?> instead of the library's.
  QRNXMLNode d = QRNXMLNode::parseString(L"<?xml version=\"1.0\"?><a/>", nullptr, nullptr);
  std::string q = path("decl.xml");
  ASSERT_EQ(d.writeToFile(wide(q).c_str(), nullptr, 0), eQRNXMLErrorNone);
  std::string e2("\xFF\xFE", 2);
  for (char c : std::string("<?xml version=\"1.0\"?><a/>")) {
    e2 += c;
    e2 += '\0';
  }
  EXPECT_EQ(ReadFile(q), e2);
}

struct FileCase {
  const char* name;
  std::string bytes;
  QRNXMLError error;
  const wchar_t* tree;
};

TEST_F(QRNXMLFile, ParseFileEncodingsAndErrors) {
  const std::vector<FileCase> cases = {
      {"utf8.xml", "<a x=\"\xC3\xA9\">\xE4\xB8\xAD</a>", eQRNXMLErrorNone,
       L"<a [x=\u00e9]>T(\u4e2d)</>"},
      {"utf8bom.xml", "\xEF\xBB\xBF<a>\xC3\xA9</a>", eQRNXMLErrorNone, L"<a>T(\u00e9)</>"},
      {"utf32bom.xml", Utf32(L"<a>\U0001F600</a>", true), eQRNXMLErrorNone, L"<a>T(\U0001F600)</>"},
      {"utf32.xml", Utf32(L"<a>z</a>", false), eQRNXMLErrorNone, L"<a>T(z)</>"},
      {"utf16.xml", std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18), eQRNXMLErrorNone,
       L"<a>T(\u00e9)</>"},
      {"empty.xml", "", eQRNXMLErrorNoQRNXML, L"(empty)"},
      {"bad.xml", "<a></b>", eQRNXMLErrorUnmatchedEndTag, L"(empty)"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path(c.name);
    ASSERT_TRUE(WriteFile(p, c.bytes));
    QRNXMLResults r{eQRNXMLErrorUnexpectedToken, 9, 9};
    QRNXMLNode n = QRNXMLNode::parseFile(QRNString(wide(p)), &r);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(narrow(tree(n)), narrow(c.tree));
    if (c.error == eQRNXMLErrorNoQRNXML) {
      EXPECT_EQ(r.nLine, 0);
      EXPECT_EQ(r.nColumn, 0);
    }
  }

  QRNXMLResults r{eQRNXMLErrorNone, 9, 9};
  EXPECT_TRUE(QRNXMLNode::parseFile(QRNString(wide(path("missing.xml"))), &r).isEmpty());
  EXPECT_EQ(r.error, eQRNXMLErrorFileNotFound);
  EXPECT_EQ(r.nLine, 0);
  EXPECT_EQ(r.nColumn, 0);

  // An error inside the file is placed by line and column.
  std::string p = path("lines.xml");
  ASSERT_TRUE(WriteFile(p, "<r>\n  <a b=>\n</r>\n"));
  QRNXMLNode::parseFile(QRNString(wide(p)), &r);
  EXPECT_EQ(r.error, eQRNXMLErrorUnexpectedToken);
  EXPECT_EQ(r.nLine, 2);
  EXPECT_EQ(r.nColumn, 9);
}

// Documents written in other scripts than Latin, in every form a user's file has:
// UTF-8 with and without its mark, of odd and of even size, and UTF-32. Read from a
// file they must give the document their text gives; mostly non-ASCII UTF-8 of even
// size once passed for wide text and came back as an empty document without an error.
TEST_F(QRNXMLFile, NonLatinDocumentsReadAsTheirText) {
  const std::vector<std::pair<const char*, std::wstring>> texts = {
      {"japanese", L"<設定><ログ>ファイル名は日本語です</ログ><大きさ>二</大きさ></設定>"},
      {"japanese logger configuration",
       L"<QRNLoggerConfig><LogFile>1</LogFile><FileName>更新ログ記録日本語名前"
       L"</FileName></QRNLoggerConfig>"},
      {"russian", L"<Настройки><Файл>журнал</Файл><Размер>два</Размер></Настройки>"},
      {"greek", L"<ρυθμίσεις><αρχείο>καταγραφή</αρχείο><μέγεθος>δύο</μέγεθος></ρυθμίσεις>"},
      {"mixed", L"<r a=\"é\">Ελληνικά, русский, 日本語 and English</r>"},
      {"beyond the basic plane", L"<絵><文字>😀😁😂🤣😃😄</文字></絵>"},
  };
  enum Form { kUtf8, kUtf8Mark, kUtf32Mark };
  const char* formNames[] = {"UTF-8", "UTF-8 with mark", "UTF-32 with mark"};
  int k = 0;
  for (const auto& t : texts) {
    for (Form form : {kUtf8, kUtf8Mark, kUtf32Mark}) {
      for (bool even : {true, false}) {
        if (form == kUtf32Mark && !even) continue;  // four bytes a character
        std::wstring text = t.second;
        auto encode = [&] {
          if (form == kUtf32Mark) return Utf32(text, true);
          return (form == kUtf8Mark ? std::string("\xEF\xBB\xBF") : std::string()) + Utf8(text);
        };
        // A line feed after the root changes the size, not the document.
        if ((encode().size() % 2 == 0) != even) text += L"\n";
        const std::string bytes = encode();
        SCOPED_TRACE(std::string(t.first) + ", " + formNames[form] + ", " +
                     std::to_string(bytes.size()) + " bytes");
        ASSERT_EQ(bytes.size() % 2 == 0, even);

        QRNXMLResults expectedResults{};
        const QRNXMLNode expected =
            QRNXMLNode::parseString(text.c_str(), nullptr, &expectedResults);
        ASSERT_EQ(expectedResults.error, eQRNXMLErrorNone);
        ASSERT_NE(tree(expected), L"<<null>></>");

        const std::string p = path("doc" + std::to_string(k++) + ".xml");
        ASSERT_TRUE(WriteFile(p, bytes));
        QRNXMLResults r{eQRNXMLErrorUnexpectedToken, 9, 9};
        const QRNXMLNode n = QRNXMLNode::parseFile(QRNString(wide(p)), &r);
        EXPECT_EQ(r.error, eQRNXMLErrorNone);
        EXPECT_EQ(printable(tree(n)), printable(tree(expected)));
      }
    }
  }

  // UTF-32 without a mark is still recognised by its many small characters.
  const std::wstring latin = L"<config><name>caf\u00e9 \u4e2d</name></config>";
  const std::string p = path("utf32.xml");
  ASSERT_TRUE(WriteFile(p, Utf32(latin, false)));
  QRNXMLResults r{};
  EXPECT_EQ(printable(tree(QRNXMLNode::parseFile(QRNString(wide(p)), &r))),
            printable(tree(QRNXMLNode::parseString(latin.c_str(), nullptr, nullptr))));
  EXPECT_EQ(r.error, eQRNXMLErrorNone);
}

// ---------------------------------------------------------------------------
// parseFile reads its own copy of the text and writes the texts of the tree back
// into it as it goes; the result must be exactly what parseString makes of the
// same text: tree, code, line and column, warnings and errors alike.

// The narrow conversion of the global locale done by its facet alone: the slow
// path that the library's own decoding must match.
std::wstring LocaleText(const std::string& bytes) {
  typedef std::codecvt<wchar_t, char, std::mbstate_t> Cvt;
  const Cvt& cvt = std::use_facet<Cvt>(std::locale());
  const std::string narrowText(bytes.c_str());  // a narrow text ends at a NUL byte
  std::vector<wchar_t> buf(narrowText.size() + 1, L'\0');
  std::mbstate_t state{};
  const char* fromNext = narrowText.data();
  wchar_t* toNext = buf.data();
  cvt.in(state, narrowText.data(), narrowText.data() + narrowText.size(), fromNext, buf.data(),
         buf.data() + narrowText.size(), toNext);
  *toNext = L'\0';
  return std::wstring(buf.data());
}

// tree, code, line and column of a parse, as one comparable text.
std::string Outcome(const QRNXMLNode& n, const QRNXMLResults& r) {
  return printable(tree(n)) + " | error " + std::to_string(r.error) + " at " +
         std::to_string(r.nLine) + ":" + std::to_string(r.nColumn);
}

// Writes bytes to a file, reads it with parseFile and with parseString of the
// locale's text of the bytes, and expects the same outcome.
void ExpectFileReadsAsItsText(const std::string& file, const std::string& bytes) {
  ASSERT_TRUE(WriteFile(file, bytes));
  const std::wstring text = LocaleText(bytes);
  QRNXMLResults expected{eQRNXMLErrorNone, 0, 0};
  const QRNXMLNode fromText = QRNXMLNode::parseString(text.c_str(), nullptr, &expected);
  QRNXMLResults got{eQRNXMLErrorUnexpectedToken, 9, 9};
  const QRNXMLNode fromFile =
      QRNXMLNode::parseFile(QRNString(std::wstring(file.begin(), file.end())), &got);
  EXPECT_EQ(Outcome(fromFile, got), Outcome(fromText, expected)) << ::testing::PrintToString(bytes);
}

TEST_F(QRNXMLFile, ParseFileGivesWhatParseStringGivesForEveryConstruct) {
  // Texts before each construct make the parse overwrite what it has read.
  const std::string lead = "<?xml version=\"1.0\"?>\n<r k=\"v\">\n  text &amp; more\n  <p q=w/>\n";
  const std::vector<std::string> bodies = {
      "</r>",
      "<a x=\"1\" y='2' z=3 flag other=\"&lt;&#65;&#x42;\">t &gt; u</a></r>",
      "<a b=c d e=\"f\"/><g h/></r>",
      "<a b=c/d>x</a></r>",
      "<a b='x>y</a></r>",
      "<![CDATA[]]><![CDATA[<kept & raw>]]>tail</r>",
      "<!DOCTYPE d [<!ENTITY e \"v\">]><!DOCTYPE x><!-- note -->after</r>",
      "<PRE>a<b></PRE><Script>if (a < b) {}</Script></r>",
      "<a>  \n\t </a><b> x  y </b></r>",
      "<a>&#x;&#;</a></r>",
      "<?pi a=b?>text</r>",
      "= > /> \"quoted\" 'q' stray</r>",
      "<a><b></a></r>",                    // warning: b is closed at </a>
      "<a>\n<b>text",                      // warning: input ends inside elements
      "<a></b>\n</r>",                     // error 7 after a warning
      "<a>&foo;</a></r>",                  // error 14
      "<a x=\"&bad;\"/></r>",              // error 14 in an attribute
      "<a b=>\n</r>",                      // error 9
      "<a =x></r>",                        // error 9
      "<>\n</r>",                          // error 4
      "<a></ >",                           // error 5
      "<a><![CDATA[never closed</a></r>",  // error 8
      "<!DOCTYPE d [<!ENTITY e>",          // error 8
  };
  int k = 0;
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    ExpectFileReadsAsItsText(path("construct" + std::to_string(k++) + ".xml"), lead + body);
  }
  // Text at the very start of the input, and a document of nothing but text.
  ExpectFileReadsAsItsText(path("leading.xml"), "lead<a>x</a>trail");
  ExpectFileReadsAsItsText(path("text.xml"), "only text");
  ExpectFileReadsAsItsText(path("name.xml"), "<a>");
}

// The text of a UTF-8 file is the global locale's conversion of its bytes. The
// library decodes UTF-8 itself for speed; sequences of every length, bytes that
// are not UTF-8 and sequences cut short by the end must still come out exactly
// as the locale's own conversion makes them (which keeps characters beyond
// U+FFFF), in a UTF-8 locale and in one that is not.
TEST_F(QRNXMLFile, ParseFileTextIsTheLocalesConversion) {
  const std::vector<std::string> texts = {
      "plain ascii",
      "two \xC3\xA9 \xDF\xBF three \xE2\x82\xAC \xEF\xBF\xBD four \xF0\x9F\x98\x80 "
      "\xF4\x8F\xBF\xBF",
      "overlong \xC0\x80 after",
      "overlong \xE0\x80\x80 after",
      "surrogate \xED\xA0\x80 after",
      "too big \xF4\x90\x80\x80 after",
      "five bytes \xF8\x88\x80\x80\x80",
      "stray \x80 continuation",
      "lone lead \xC3 then ascii",
      "\xFF\xFE not a mark here",
      std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'b'),
      std::string(16, 'x') + "\xE2\x82\xAC" + std::string(17, 'y'),
      std::string("nul\0inside", 10),
  };
  const std::vector<std::string> ends = {"", "\xE2\x82", "\xF0\x9F\x98", "\xC3"};
  auto runAll = [&](const char* locale) {
    int k = 0;
    for (const std::string& t : texts) {
      for (const std::string& end : ends) {
        SCOPED_TRACE(std::string(locale) + ": " + ::testing::PrintToString(t + end));
        // Inside an element, and cut at the very end of the file.
        ExpectFileReadsAsItsText(path("in" + std::to_string(k) + ".xml"),
                                 "<a v=\"" + t + "\">" + t + "</a>" + end);
        ExpectFileReadsAsItsText(path("end" + std::to_string(k++) + ".xml"), "<a>" + t + end);
      }
    }
  };
  runAll("C.UTF-8");
  // A character beyond U+FFFF is kept, not turned into "?".
  ASSERT_TRUE(WriteFile(path("emoji.xml"), "<a>\xF0\x9F\x98\x80</a>"));
  EXPECT_EQ(printable(tree(QRNXMLNode::parseFile(QRNString(wide(path("emoji.xml"))), nullptr))),
            printable(L"<a>T(\U0001F600)</>"));

  std::locale::global(std::locale::classic());
  runAll("C");
  std::locale::global(std::locale("C.UTF-8"));
}

// A file of more than a MiB goes through the large blocks and the memory that one
// document leaves to the next: read twice, it reads as its text both times.
TEST_F(QRNXMLFile, LargeFilesReadAsTheirText) {
  std::string bytes = "<?xml version=\"1.0\"?>\n<catalog>\n";
  for (int i = 0; bytes.size() < (5u << 18); ++i)
    bytes += "  <p id=\"" + std::to_string(i) +
             "\" t=\"caf\xC3\xA9\"><n>\xD0\xBF\xD1\x80\xD0\xB8 &amp; \xF0\x9F\x98\x80</n>"
             "<!-- c --><![CDATA[x < y]]><f s=\"1\"/></p>\n";
  ExpectFileReadsAsItsText(path("large.xml"), bytes + "</catalog>\n");
  ExpectFileReadsAsItsText(path("large-warning.xml"), bytes + "<open>\n");
  ExpectFileReadsAsItsText(path("large-error.xml"), bytes + "<a>&nope;</a>\n</catalog>\n");
}

// While a large file is parsed, the input already read is given back to the
// system behind the texts kept so far (in a process that does not hold such
// memory already). Whatever the parse still needs must survive it: a long
// text or attribute that spans many of those steps, a stretch of dense texts
// after a sparse one (the texts then grow into memory already given back), an
// end tag that closes no element, clear sections, and names shared between
// elements. The tree, the code and its position are those of parseString over
// the same text. Each document is read in a fresh process of its own (the
// memory an earlier document leaves would be reused instead).
std::string GivenBackDocument(int k) {
  auto rows = [](std::string& s, std::size_t until, int dense) {
    for (int i = 0; s.size() < until; ++i) {
      s += "<item id=\"" + std::to_string(i) + "\" name=\"n" + std::to_string(i % 97) + "\"/>";
      if (dense)
        s += "<t a=\"" + std::string(40 + i % 50, 'v') + "\">" + std::string(200, 'w') + "</t>";
      if (i % 1000 == 0) s += "\n<![CDATA[raw < & " + std::to_string(i) + "]]>";
    }
  };
  const std::size_t mb = std::size_t{1} << 20;
  std::string s = "<catalog>";
  if (k == 0) {
    rows(s, 4 * mb, 0);
    s += "<long>" + std::string(3 * mb, 'x') + "&amp;end</long>";  // pending over many steps
    rows(s, 9 * mb, 0);
    s += "<v a=\"" + std::string(2 * mb, 'y') + "\"/>";
    return s + "</catalog>";
  }
  if (k == 1) {
    rows(s, 4 * mb, 0);   // sparse: little is kept at first
    rows(s, 10 * mb, 1);  // then dense
    return s + "</catalog>";
  }
  s += "<a><b>";
  rows(s, 5 * mb, 0);
  return s + "</a>" + std::string(mb, 'z') + "</catalog>";  // warning: b closed at </a>
}

// Exits 0 when parseFile and parseString agree on document k, else 1. It runs in a process
// of its own that has made its own fixture, whose folder (the file's) it removes itself: _Exit
// runs no destructor.
void ReadGivenBackDocument(const std::string& file, int k) {
  const auto end = [&file](int status) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(file).parent_path(), ignored);
    std::_Exit(status);
  };
  const std::string bytes = GivenBackDocument(k);
  if (!WriteFile(file, bytes)) end(2);
  // The file first, while the process holds no memory of an earlier document.
  QRNXMLResults got{eQRNXMLErrorUnexpectedToken, 9, 9};
  const std::string have =
      Outcome(QRNXMLNode::parseFile(QRNString(std::wstring(file.begin(), file.end())), &got), got);
  const std::wstring text(bytes.begin(), bytes.end());
  QRNXMLResults expected{eQRNXMLErrorNone, 0, 0};
  const std::string want =
      Outcome(QRNXMLNode::parseString(text.c_str(), nullptr, &expected), expected);
  if (want == have) end(0);
  const auto diff = std::mismatch(want.begin(), want.end(), have.begin(), have.end());
  std::fprintf(stderr, "document %d differs at %ld: %s / %s\n", k,
               static_cast<long>(diff.first - want.begin()),
               std::string(diff.first, want.end()).substr(0, 80).c_str(),
               std::string(diff.second, have.end()).substr(0, 80).c_str());
  end(1);
}

TEST_F(QRNXMLFile, LargeFilesGivingBackWhatIsReadKeepEveryText) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";  // a fresh process each
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("document " + std::to_string(k));
    const std::string file = path("given-back" + std::to_string(k) + ".xml");
    EXPECT_EXIT(ReadGivenBackDocument(file, k), ::testing::ExitedWithCode(0), "");
  }
}

TEST(QRNXMLText, WideTextTest) {
  auto units = [](std::initializer_list<std::uint32_t> list) {
    std::string s;
    for (std::uint32_t u : list)
      for (int i = 0; i < 4; ++i) s += static_cast<char>((u >> (8 * i)) & 0xFF);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"UTF-32 mark", std::string("\xFF\xFE\0\0\x41\0\0\0", 8), true},
      {"UTF-8 <a/>", "<a/>", false},
      {"reversed mark", std::string("\xFE\xFF\0\0\x41\0\0\0", 8), false},
      {"small units", std::string("<\0\0\0a\0\0\0", 8), true},
      {"a zero unit among large characters", units({0x4E2D, 0x4E2D, 0, 0x4E2D}), true},
      {"too short", "abc", false},
      {"odd size", "abcde", false},
      {"UTF-8 mark", std::string("\xEF\xBB\xBF<a/>", 7), false},
      // Units made of UTF-8 bytes are beyond U+10FFFF, negative as signed values.
      {"Japanese UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7", false},
      {"Russian UTF-8", "\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB", false},
      {"a unit past U+10FFFF", units({0x41, 0x42, 0x110000, 0x43}), false},
      {"a surrogate unit", units({0x41, 0x42, 0xD800, 0x43}), false},
      {"ASCII with a NUL", std::string("abcd\0\0\0\0", 8), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsTextUnicode(c.bytes.data(), static_cast<int>(c.bytes.size())), c.expected)
        << c.what;
}

// ---------------------------------------------------------------------------
// What is not a regular file

// parseFile on another thread, given limit to return. A call still running then is
// released by opening the path for writing and closing it again (what a reader
// blocked on a FIFO waits for), and reported as blocked.
struct TimedParse {
  bool returned;
  QRNXMLError error;
  bool empty;
};

TimedParse ParseFileWithin(const std::string& p, std::chrono::milliseconds limit) {
  auto call = std::async(std::launch::async, [p] {
    QRNXMLResults r{eQRNXMLErrorNone, 9, 9};
    QRNXMLNode n = QRNXMLNode::parseFile(QRNString(std::wstring(p.begin(), p.end())), &r);
    return std::make_pair(r.error, n.isEmpty());
  });
  bool returned = call.wait_for(limit) == std::future_status::ready;
  if (!returned) {
    int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  auto outcome = call.get();
  return {returned, outcome.first, outcome.second};
}

TEST_F(QRNXMLFile, ParseFileRefusesWhatIsNotARegularFile) {
  ASSERT_TRUE(WriteFile(path("doc.xml"), "<a>t</a>"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(path("fifo").c_str(), path("link-to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink(tmp_.path().c_str(), path("link-to-folder").c_str()), 0);
  ASSERT_EQ(::symlink(path("doc.xml").c_str(), path("link-to-doc").c_str()), 0);
  tmp_.mkdir("folder");
  // Larger than any document the library reads (1 GiB); sparse, so it costs nothing.
  {
    int fd = ::open(path("huge.xml").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 30) + 1), 0);
    ASSERT_EQ(::pwrite(fd, "<a>", 3, 0), 3);
    ::close(fd);
  }

  struct Case {
    std::string what;
    std::string path;
    QRNXMLError error;
  };
  const std::vector<Case> cases = {
      {"FIFO", path("fifo"), eQRNXMLErrorFileNotFound},
      {"link to a FIFO", path("link-to-fifo"), eQRNXMLErrorFileNotFound},
      {"folder", path("folder"), eQRNXMLErrorFileNotFound},
      {"link to a folder", path("link-to-folder"), eQRNXMLErrorFileNotFound},
      {"character device", "/dev/zero", eQRNXMLErrorFileNotFound},
      {"file above the size bound", path("huge.xml"), eQRNXMLErrorFileNotFound},
      // Links are followed: the checks are made on what was opened.
      {"link to a document", path("link-to-doc"), eQRNXMLErrorNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimedParse t = ParseFileWithin(c.path, std::chrono::seconds(5));
    EXPECT_TRUE(t.returned) << "parseFile blocked";
    EXPECT_EQ(t.error, c.error);
    EXPECT_EQ(t.empty, c.error != eQRNXMLErrorNone);
  }
}

TEST_F(QRNXMLFile, WriteToFileFailures) {
  QRNXMLNode a = QRNXMLNode::createXMLTopNode(L"a");
  EXPECT_EQ(a.writeToFile(wide(path("no/such/folder/x.xml")).c_str(), nullptr, 0),
            eQRNXMLErrorCannotOpenWriteFile);
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(a.writeToFile(L"/dev/full", nullptr, 0), eQRNXMLErrorCannotWriteFile);
  }

  // The empty node still gives a file holding the mark and the declaration.
  std::string p = path("empty.xml");
  EXPECT_EQ(QRNXMLNode().writeToFile(wide(p).c_str(), nullptr, 1), eQRNXMLErrorNone);
  EXPECT_EQ(ReadFile(p).size(),
            2u + 2u * std::strlen("<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"));

  // A path that the locale cannot express is refused instead of cut.
  std::locale saved = std::locale::global(std::locale::classic());
  EXPECT_EQ(a.writeToFile(wide(path("")).append(L"\u00e9.xml").c_str(), nullptr, 0),
            eQRNXMLErrorCannotOpenWriteFile);
  std::locale::global(saved);
}

}  // namespace
