// Tests of the XML document model, parser and writer of libqrncore.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qrncore/qrnxmlParser.h"
#include "qrnxml_test_support.h"

namespace {

using namespace qrnxml_test;

// ---------------------------------------------------------------------------
// Parsing into the expected tree

struct ParseCase {
  const wchar_t* text;
  const wchar_t* tag;
  QRNXMLError error;
  const wchar_t* tree;
};

TEST(QRNXMLParse, BuildsTheExpectedTree) {
  // In the expected strings, T(...) marks a text, C(open|value|close) marks a clear section,
  // [name=value] marks an attribute, <null> marks a missing name or value, and "</>" closes each
  // node. Content that comes before the first element, or that has no element at all, hangs under
  // a nameless top node.
  const std::vector<ParseCase> cases = {
      {L"<?xml version=\"1.0\"?><a x=\"1\"><b>t</b></a>", nullptr, eQRNXMLErrorNone,
       L"<?xml [version=1.0]><a [x=1]><b>T(t)</></></>"},
      {L"<?xml version=\"1.0\"?><a x=\"1\"><b>t</b></a>", L"a", eQRNXMLErrorNone,
       L"<a [x=1]><b>T(t)</></>"},
      {L"<?xml version=1.0?><a/>", nullptr, eQRNXMLErrorNone, L"<?xml [version=1.0]><a></></>"},
      {L"<a><b></a>", nullptr, eQRNXMLErrorMissingEndTag, L"<a><b></></>"},
      {L"<a>x &amp; y &#65;&#x42;</a>", nullptr, eQRNXMLErrorNone, L"<a>T(x & y AB)</>"},
      {L"<a>&lt;&gt;&quot;&apos;&#X43;</a>", nullptr, eQRNXMLErrorNone, L"<a>T(<>\"'C)</>"},
      {L"<a b=c d e=\"f\"/>", nullptr, eQRNXMLErrorNone, L"<a [b=c] [d=<null>] [e=f]></>"},
      {L"<a b='x &lt; y' c=\"\"/>", nullptr, eQRNXMLErrorNone, L"<a [b=x < y] [c=]></>"},
      {L"<a>  </a>", nullptr, eQRNXMLErrorNone, L"<a></>"},
      {L"<a> x  y </a>", nullptr, eQRNXMLErrorNone, L"<a>T(x  y)</>"},
      {L"<a><![CDATA[<not parsed>]]></a>", nullptr, eQRNXMLErrorNone,
       L"<a>C(<![CDATA[|<not parsed>|]]>)</>"},
      {L"<a><!--note-->x</a>", nullptr, eQRNXMLErrorNone, L"<a>C(<!--|note|-->)T(x)</>"},
      {L"<a><!----></a>", nullptr, eQRNXMLErrorNone, L"<a>C(<!--||-->)</>"},
      {L"<!DOCTYPE html><html/>", nullptr, eQRNXMLErrorNone,
       L"<<null>>C(<!DOCTYPE| html|>)<html></></>"},
      {L"<!DOCTYPE d [<!ENTITY e \"v\">]><d/>", nullptr, eQRNXMLErrorNone,
       L"<<null>>C(<!DOCTYPE| d [<!ENTITY e \"v\">|]>)<d></></>"},
      {L"<PRE>a<b></PRE>", nullptr, eQRNXMLErrorNone, L"<<null>>C(<PRE>|a<b>|</PRE>)</>"},
      {L"<pre>x</pre>", nullptr, eQRNXMLErrorNone, L"<pre>T(x)</>"},
      {L"<Script>if (a<b) x();</Script>", nullptr, eQRNXMLErrorNone,
       L"<<null>>C(<Script>|if (a<b) x();|</Script>)</>"},
      {L"<a b='x>", nullptr, eQRNXMLErrorMissingEndTag, L"<a [b='x]></>"},
      {L"<a><b>text", nullptr, eQRNXMLErrorMissingEndTag, L"<a><b></></>"},
      {L"<a>x/>y=z\"q\"</a>", nullptr, eQRNXMLErrorNone, L"<a>T(x/>y=z\"q\")</>"},
      {L"<!--c--><r/>", nullptr, eQRNXMLErrorNone, L"<<null>>C(<!--|c|-->)<r></></>"},
      {L"text<r/>", nullptr, eQRNXMLErrorNone, L"<<null>>T(text)<r></></>"},
      {L"<a>1<b/>2<c/>3</a>", nullptr, eQRNXMLErrorNone, L"<a>T(1)<b></>T(2)<c></>T(3)</>"},
      {L"<r><a/><b/><a/></r>", L"b", eQRNXMLErrorNone, L"<b></>"},
      {L"<?xml?><?inner?><x/>", L"x", eQRNXMLErrorNone, L"<x></>"},
      {L"", nullptr, eQRNXMLErrorNone, L"<<null>></>"},
      {L"<a>\u00e9\U0001F600</a>", nullptr, eQRNXMLErrorNone, L"<a>T(\u00e9\U0001F600)</>"},
      {L"<a>&#128512;</a>", nullptr, eQRNXMLErrorNone, L"<a>T(\U0001F600)</>"},
      {L"<a x>t</a>", nullptr, eQRNXMLErrorNone, L"<a [x=<null>]>T(t)</>"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    // The results start with a code and a position that the parse is expected to overwrite. A
    // stale value therefore cannot pass for the expected one, including eQRNXMLErrorNone on
    // success.
    QRNXMLResults r{eQRNXMLErrorUnexpectedToken, -5, -5};
    // When c.tag is not null, the node returned is the first element of that name, not the
    // document. In the "<r><a/><b/><a/></r>" case with tag "b", only <b> comes back.
    QRNXMLNode n = QRNXMLNode::parseString(c.text, c.tag, &r);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(narrow(tree(n)), narrow(c.tree));
  }
}

// A DOCTYPE with an internal subset closes with "]>" and one without a subset closes with ">".
// Reading the first must not leave the shared clear tag table closing with "]>" for later sections
// or later parses.
TEST(QRNXMLParse, DoctypeSubsetCloseDoesNotStick) {
  // The "]>" close of one DOCTYPE must not change how the next one ends.
  QRNXMLNode a = QRNXMLNode::parseString(L"<!DOCTYPE d [<!ENTITY e \"v\">]><!DOCTYPE x><d/>",
                                         nullptr, nullptr);
  // Both DOCTYPEs become clear sections of the nameless top node, so exactly two are counted
  // before the <d> element.
  ASSERT_EQ(a.nClear(), 2);
  EXPECT_EQ(str(a.getClear(0).lpszCloseTag), L"]>");
  EXPECT_EQ(str(a.getClear(1).lpszCloseTag), L">");
  // The value keeps the space that follows the DOCTYPE keyword, just as " html" does in the tree
  // cases.
  EXPECT_EQ(str(a.getClear(1).lpszValue), L" x");
  // This is a separate parse of a document with no subset. It must still see the plain ">" close,
  // and so must the table entry read last.
  QRNXMLNode b = QRNXMLNode::parseString(L"<!DOCTYPE y><y/>", nullptr, nullptr);
  EXPECT_EQ(str(b.getClear(0).lpszCloseTag), L">");
  EXPECT_EQ(str(QRNXMLNode::getClearTagTable()[1].lpszClose), L">");
}

// ---------------------------------------------------------------------------
// Errors with their line and column

struct ErrorCase {
  const wchar_t* text;
  const wchar_t* tag;
  QRNXMLError error;
  // Line and column count from 1 where a position applies. Results not tied to a place in the
  // text, such as a missing first tag or null input, report 0 and 0.
  int line;
  int column;
};

TEST(QRNXMLParse, ReportsErrorsWithLineAndColumn) {
  // In these cases the column lies just past the offending token or at the end of the input. For
  // "<a></b>" (7 characters) that is column 8, and for "<a =x>" it is column 5, right after the
  // "=" at column 4.
  const std::vector<ErrorCase> cases = {
      // Warnings keep the document; the position is just after the end tag
      // that did not match, or the end of the input.
      {L"<a><b></a>", nullptr, eQRNXMLErrorMissingEndTag, 1, 11},
      {L"<a>\n<b>text", nullptr, eQRNXMLErrorMissingEndTag, 2, 8},
      {L"<r>\n <a>\n </b>\n</r>", nullptr, eQRNXMLErrorUnmatchedEndTag, 3, 6},
      {L"<a></b>", nullptr, eQRNXMLErrorUnmatchedEndTag, 1, 8},
      {L"<A></a>", nullptr, eQRNXMLErrorUnmatchedEndTag, 1, 8},
      {L"<a>\n<>", nullptr, eQRNXMLErrorMissingTagName, 2, 3},
      {L"<a></>", nullptr, eQRNXMLErrorMissingEndTagName, 1, 7},
      {L"<a></a", nullptr, eQRNXMLErrorMissingEndTagName, 1, 7},
      {L"<a></a x>", nullptr, eQRNXMLErrorMissingEndTagName, 1, 9},
      {L"<a><![CDATA[x</a>", nullptr, eQRNXMLErrorUnmatchedEndClearTag, 1, 13},
      {L"<!DOCTYPE html", nullptr, eQRNXMLErrorUnmatchedEndClearTag, 1, 10},
      {L"<!DOCTYPE d [<!ENTITY e>", nullptr, eQRNXMLErrorUnmatchedEndClearTag, 1, 10},
      {L"<a>\n\n<!-- x", nullptr, eQRNXMLErrorUnmatchedEndClearTag, 3, 5},
      {L"<PRE>x</pre>", nullptr, eQRNXMLErrorUnmatchedEndClearTag, 1, 6},
      {L"<a b=>", nullptr, eQRNXMLErrorUnexpectedToken, 1, 7},
      {L"<r>\n<x y=>\n</r>", nullptr, eQRNXMLErrorUnexpectedToken, 2, 7},
      {L"<a =x>", nullptr, eQRNXMLErrorUnexpectedToken, 1, 5},
      {L"<a \"x\">", nullptr, eQRNXMLErrorUnexpectedToken, 1, 7},
      {L"<a b c=<d>", nullptr, eQRNXMLErrorUnexpectedToken, 1, 9},
      {L"<a>&foo;</a>", nullptr, eQRNXMLErrorUnknownCharacterEntity, 1, 11},
      {L"<a>&AMP;</a>", nullptr, eQRNXMLErrorUnknownCharacterEntity, 1, 11},
      {L"<a>&#12a;</a>", nullptr, eQRNXMLErrorUnknownCharacterEntity, 1, 12},
      {L"<a>&#12</a>", nullptr, eQRNXMLErrorUnknownCharacterEntity, 1, 10},
      {L"<a>x&#</a>", nullptr, eQRNXMLErrorUnknownCharacterEntity, 1, 9},
      {L"<a>&amp</a>", nullptr, eQRNXMLErrorUnknownCharacterEntity, 1, 10},
      {L"<a\nb=\"&x;\"/>", nullptr, eQRNXMLErrorUnknownCharacterEntity, 2, 8},
      {L"<a/>", L"b", eQRNXMLErrorFirstTagNotFound, 0, 0},
      {L"<?xml?><a><b/></a>", L"b", eQRNXMLErrorFirstTagNotFound, 0, 0},
      {nullptr, nullptr, eQRNXMLErrorNoElements, 0, 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text ? narrow(c.text) : std::string("(null)"));
    // Starting from eQRNXMLErrorNone means the null input case must really write its own code, not
    // just keep one already there.
    QRNXMLResults r{eQRNXMLErrorNone, -5, -5};
    QRNXMLNode n = QRNXMLNode::parseString(c.text, c.tag, &r);
    // Streaming the text of the code makes a failing case readable in the test log.
    EXPECT_EQ(r.error, c.error) << narrow(QRNXMLNode::getError(r.error));
    EXPECT_EQ(r.nLine, c.line);
    // Codes ordered after eQRNXMLErrorMissingEndTag are treated as errors here. Only they must
    // come with an empty node.
    EXPECT_EQ(r.nColumn, c.column);
    // Errors drop the document, warnings keep it.
    EXPECT_EQ(n.isEmpty(), c.error > eQRNXMLErrorMissingEndTag);
  }
}

TEST(QRNXMLParse, NestingLimitIsAnErrorNotACrash) {
  // Builds depth nested <a> start tags followed by the same number of end tags, so the nesting is
  // well formed at any depth.
  auto nested = [](int depth) {
    std::wstring s;
    for (int i = 0; i < depth; ++i) s += L"<a>";
    for (int i = 0; i < depth; ++i) s += L"</a>";
    return s;
  };
  QRNXMLResults r;
  // A depth of 1000 still parses with no error and gives a tree.
  QRNXMLNode ok = QRNXMLNode::parseString(nested(1000).c_str(), nullptr, &r);
  EXPECT_EQ(r.error, eQRNXMLErrorNone);
  EXPECT_FALSE(ok.isEmpty());

  // The 1001st start tag is refused where its name ends.
  std::wstring deep = nested(1001) + L"\n";
  QRNXMLNode bad = QRNXMLNode::parseString(deep.c_str(), nullptr, &r);
  EXPECT_EQ(r.error, eQRNXMLErrorInvalidTag);
  EXPECT_EQ(r.nLine, 1);
  EXPECT_EQ(r.nColumn, 1001 * 3);
  EXPECT_TRUE(bad.isEmpty());

  // 200000 unclosed start tags go far past the limit. The parse must stop with the same error code
  // and an empty node, not crash.
  std::wstring huge;
  for (int i = 0; i < 200000; ++i) huge += L"<a>";
  QRNXMLNode worse = QRNXMLNode::parseString(huge.c_str(), nullptr, &r);
  EXPECT_EQ(r.error, eQRNXMLErrorInvalidTag);
  EXPECT_TRUE(worse.isEmpty());
}

TEST(QRNXMLParse, ErrorTexts) {
  // getError maps each code to a fixed text. Codes outside its table, here 22 and -1, fall back to
  // "Unknown".
  const std::vector<std::pair<int, const wchar_t*>> cases = {
      {0, L"No error"},
      {1, L"Warning: Unmatched end tag"},
      {2, L"Error: No QRNXML data"},
      {7, L"Error: Unmatched end tag"},
      {13, L"Error: First Tag not found"},
      {15, L"Error: unable to convert between UNICODE and MultiByte chars"},
      {21, L"Error: Base64 decode output buffer is too small"},
      {22, L"Unknown"},
      {-1, L"Unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(str(QRNXMLNode::getError(static_cast<QRNXMLError>(c.first))), c.second) << c.first;
}

// ---------------------------------------------------------------------------
// Writing and round trips

TEST(QRNXMLWrite, ExactOutput) {
  // Format 0 writes the tree on one line, exactly as parsed. Format 1 puts each child and text on
  // its own line, one TAB deeper than its element, and ends each line with a newline.
  QRNXMLNode a = QRNXMLNode::parseString(L"<a b=\"1\"><c/>t</a>", nullptr, nullptr);
  EXPECT_EQ(write(a, 0), L"<a b=\"1\"><c/>t</a>");
  EXPECT_EQ(write(a, 1), L"<a b=\"1\">\n\t<c/>\n\tt\n</a>\n");

  // On a built node, attribute values and texts are escaped when written, all five of < & > " and
  // '. An attribute with a null value is written as its bare name.
  QRNXMLNode x = QRNXMLNode::createXMLTopNode(L"x");
  x.addAttribute(L"v", L"<&>\"'");
  x.addAttribute(L"flag", nullptr);
  x.addText(L"<&>\"'");
  EXPECT_EQ(write(x, 0), L"<x v=\"&lt;&amp;&gt;&quot;&apos;\" flag>&lt;&amp;&gt;&quot;&apos;</x>");

  QRNXMLNode decl =
      QRNXMLNode::parseString(L"<?xml version=\"1.0\"?><r><!--c--></r>", nullptr, nullptr);
  EXPECT_EQ(write(decl, 0), L"<?xml version=\"1.0\"?><r><!--c--></r>");
  EXPECT_EQ(write(decl, 1), L"<?xml version=\"1.0\"?>\n<r>\n\t<!--c-->\n</r>\n");

  // With null open and close tags, addClear uses the CDATA delimiters. Position -1 appends after
  // all existing contents.
  QRNXMLNode c = QRNXMLNode::createXMLTopNode(L"c");
  c.addClear(L"v", nullptr, nullptr, -1);
  EXPECT_EQ(write(c, 0), L"<c><![CDATA[v]]></c>");

  // An empty node writes nothing. The result is null and the length out-parameter is set to 0,
  // which is why it starts at 7.
  int len = 7;
  EXPECT_EQ(QRNXMLNode().createQRNXMLSTRing(1, &len), nullptr);
  EXPECT_EQ(len, 0);
  // No node data and no buffer give a count of 0.
  EXPECT_EQ(QRNXMLNode::CreateQRNXMLSTRingR(nullptr, nullptr, 0, 0), 0);

  // The counting pass and the writing pass agree.
  std::wstring one = write(a, 0);
  // The buffer is one cell longer than the text and filled with '#'. The last check can then see
  // that the writer stored exactly the counted characters and nothing after them.
  std::vector<wchar_t> buf(one.size() + 1, L'#');
  int counted = QRNXMLNode::CreateQRNXMLSTRingR(nullptr, nullptr, 0, -1);
  EXPECT_EQ(counted, 0);
  // The handle's leading pointer-sized bytes are read as its node data pointer. The copy goes away
  // at the closing brace, but a still shares that data, so raw stays usable.
  QRNXMLNode::QRNXMLNodeDataTag* raw = nullptr;
  {
    // Reach the node data through a fresh handle's copy.
    QRNXMLNode copy = a;
    std::memcpy(&raw, &copy, sizeof(raw));
  }
  // Called with a null buffer, the function only counts. Called with a buffer, it writes and
  // returns the same count. Format -1 gives the same text as write(a, 0).
  EXPECT_EQ(QRNXMLNode::CreateQRNXMLSTRingR(raw, nullptr, 0, -1), static_cast<int>(one.size()));
  EXPECT_EQ(QRNXMLNode::CreateQRNXMLSTRingR(raw, buf.data(), 0, -1), static_cast<int>(one.size()));
  EXPECT_EQ(std::wstring(buf.data(), one.size()), one);
  EXPECT_EQ(buf[one.size()], L'#');
}

// Indented output: children one TAB deeper than an element, at the same depth
// inside a declaration or a nameless document node; texts and clear sections
// always one TAB deeper than the node that holds them.
TEST(QRNXMLWrite, IndentedOutput) {
  struct Case {
    const wchar_t* document;
    const wchar_t* indented;
  };
  // Tracing "x<a><b/>y</a>": the leading text x belongs to the nameless top node and gets one TAB.
  // <a> stays at depth 0, and <b/> and y inside it get one TAB each.
  const std::vector<Case> cases = {
      {L"<a b=\"1\"><c/>t</a>", L"<a b=\"1\">\n\t<c/>\n\tt\n</a>\n"},
      {L"text<r/>", L"\ttext\n<r/>\n"},
      {L"x<a><b/>y</a>", L"\tx\n<a>\n\t<b/>\n\ty\n</a>\n"},
      {L"<!--lead--><r><c/></r><!--tail-->", L"\t<!--lead-->\n<r>\n\t<c/>\n</r>\n\t<!--tail-->\n"},
      {L"<?xml version=\"1.0\"?><!--c--><r><s/></r>",
       L"<?xml version=\"1.0\"?>\n\t<!--c-->\n<r>\n\t<s/>\n</r>\n"},
      {L"<?xml version=\"1.0\"?><r>t</r>", L"<?xml version=\"1.0\"?>\n<r>\n\tt\n</r>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.document));
    QRNXMLNode n = QRNXMLNode::parseString(c.document, nullptr, nullptr);
    ASSERT_FALSE(n.isEmpty());
    // Both sides go through the same printable conversion, so the TABs and newlines compared are
    // the same characters either way.
    EXPECT_EQ(printable(write(n, 1)), printable(c.indented));
    // Format 0 must give back each input unchanged, so every document here is already in its
    // one-line form.
    EXPECT_EQ(write(n, 0), c.document);
  }
}

TEST(QRNXMLWrite, WellFormedDocumentsRoundTrip) {
  const std::vector<const wchar_t*> documents = {
      L"<a/>",
      L"<a b=\"1\" c=\"two words\" d><e/>text<f g=\"&lt;&amp;&gt;&quot;&apos;\">x &amp; y</f></a>",
      L"<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE r><r><!-- note --><![CDATA[ <raw> & "
      L"]]>t</r>",
      L"<!DOCTYPE d [<!ENTITY e \"v\">]><d>1<x/>2<![CDATA[c]]>3<!--k--></d>",
      L"<r><PRE>keep <this> as is</PRE><Script>a<b</Script></r>",
      L"<m>\u00e9\u4e2d\U0001F600 &#9;tab</m>",
      L"<top><a><b><c><d>deep</d></c></b></a><a2/></top>",
      L"<!--lead--><r/><!--tail-->",
  };
  for (const wchar_t* doc : documents) {
    SCOPED_TRACE(narrow(doc));
    QRNXMLResults r;
    QRNXMLNode first = QRNXMLNode::parseString(doc, nullptr, &r);
    ASSERT_EQ(r.error, eQRNXMLErrorNone);
    // The tree of the first parse is the reference for both formats. Indentation whitespace added
    // by format 1 must not show up as new texts when read back.
    const std::wstring expected = tree(first);
    for (int format : {0, 1}) {
      std::wstring written = write(first, format);
      QRNXMLNode again = QRNXMLNode::parseString(written.c_str(), nullptr, &r);
      EXPECT_EQ(r.error, eQRNXMLErrorNone) << format;
      EXPECT_EQ(narrow(tree(again)), narrow(expected)) << format;
      // Writing the reparsed tree must give the same string again, so output is stable after one
      // round.
      EXPECT_EQ(write(again, format), written);
    }
  }
}

TEST(QRNXMLWrite, BuiltTreeRoundTrips) {
  QRNXMLNode root = QRNXMLNode::createXMLTopNode(L"config");
  // The attribute value holds every character that needs escaping, so both quote styles and both
  // angle brackets must survive a round trip.
  root.addAttribute(L"q", L"a \"quoted\" & 'single' <tag>");
  QRNXMLNode item = root.addChild(L"item");
  item.addAttribute(L"id", L"1");
  item.addText(L"first");
  item.addClear(L"raw <data>", nullptr, nullptr, -1);
  item.addText(L"second", -1);
  root.addChild(L"empty");
  // Position 0 places this text first among root's contents, before the item child. A non-BMP
  // character must come back unchanged in either format.
  root.addText(L"\U0001F600 non-BMP", 0);

  const std::wstring expected = tree(root);
  for (int format : {0, 1}) {
    std::wstring w = write(root, format);
    QRNXMLResults r;
    QRNXMLNode back = QRNXMLNode::parseString(w.c_str(), nullptr, &r);
    EXPECT_EQ(r.error, eQRNXMLErrorNone);
    EXPECT_EQ(narrow(tree(back)), narrow(expected)) << format;
  }
}

TEST(QRNXMLText, EscapingAndDecoding) {
  const wchar_t* src = L"a<b>&\"c'";
  // Each escaped form counts its own length: a 1, &lt; 4, b 1, &gt; 4, &amp; 5, &quot; 6, c 1 and
  // &apos; 6, which makes 28.
  EXPECT_EQ(lengthQRNXMLSTRing(src), 1 + 4 + 1 + 4 + 5 + 6 + 1 + 6);
  // The returned block is released with std::free below, as is the decoded one.
  wchar_t* e = toQRNXMLSTRing(src);
  EXPECT_EQ(str(e), L"a&lt;b&gt;&amp;&quot;c&apos;");
  std::vector<wchar_t> buf(lengthQRNXMLSTRing(src) + 1);
  // The buffer form writes into the given buffer, which needs room for the escaped text plus its
  // terminator, and returns that buffer's address.
  EXPECT_EQ(toQRNXMLSTRing(buf.data(), 0, src), buf.data());
  EXPECT_EQ(std::wstring(buf.data()), str(e));
  QRNXML state{};
  // Decoding takes an explicit length and reports failures through the QRNXML state passed in,
  // which starts zeroed.
  wchar_t* back = fromQRNXMLSTRing(e, static_cast<int>(std::wcslen(e)), &state);
  EXPECT_EQ(str(back), src);
  EXPECT_EQ(state.error, eQRNXMLErrorNone);
  std::free(e);
  std::free(back);

  struct Case {
    const wchar_t* in;
    int n;
    const wchar_t* out;  // null: error 14
  };
  // Each case gives a length n. Decoding reads at most n characters and stops early at the
  // terminator. An entity cut off by n, a bad hex digit, or a numeric entity without ";" makes the
  // result null.
  const std::vector<Case> cases = {
      {L"&amp;x", 5, L"&"},     // only the first n characters
      {L"&amp;x", 4, nullptr},  // the entity must lie wholly inside them
      {L"&#;", 3, L""},        {L"&#x41;&#66;", 11, L"AB"}, {L"&#x4G;", 6, nullptr},
      {L"&#65", 4, nullptr},   {L"ab", 10, L"ab"},  // stops at the terminator
      {L"ab", 0, L""},
  };
  for (const Case& c : cases) {
    QRNXML st{};
    wchar_t* r = fromQRNXMLSTRing(c.in, c.n, &st);
    if (c.out) {
      EXPECT_EQ(str(r), c.out) << narrow(c.in);
      EXPECT_EQ(st.error, eQRNXMLErrorNone);
    } else {
      EXPECT_EQ(r, nullptr) << narrow(c.in);
      EXPECT_EQ(st.error, eQRNXMLErrorUnknownCharacterEntity);
    }
    std::free(r);
  }
  // Null input gives null even without a state to report into.
  EXPECT_EQ(fromQRNXMLSTRing(nullptr, 3, nullptr), nullptr);

  struct TagCase {
    const wchar_t* name;
    const wchar_t* text;
    int expected;
  };
  // myTagCompare returns 0 only when the text starts with the name, in the same case, and the name
  // is followed by '>', a space, '/', '=' or '<'. The end of the text right after the name does
  // not count, and a null name never matches.
  const std::vector<TagCase> tags = {
      {L"a", L"a>", 0},  {L"a", L"a b", 0}, {L"a", L"a/", 0}, {L"a", L"a=", 0},    {L"a", L"a<", 0},
      {L"a", L"ab>", 1}, {L"a", L"A>", 1},  {L"a", L"a", 1},  {nullptr, L"a>", 1},
  };
  for (const TagCase& t : tags)
    EXPECT_EQ(myTagCompare(t.name, t.text), t.expected) << narrow(t.text);

  // A length of 3 copies just the first three characters into a new terminated block. A length of
  // 0 copies the whole string.
  wchar_t* dup = stringDup(L"hello", 3);
  EXPECT_EQ(str(dup), L"hel");
  std::free(dup);
  dup = stringDup(L"hello", 0);
  EXPECT_EQ(str(dup), L"hello");
  std::free(dup);
  EXPECT_EQ(stringDup(nullptr, 2), nullptr);
  EXPECT_EQ(_tcsicmp(L"abc", L"ABC") != 0, true);
  // Only the first two characters are compared, so the differing third one does not count.
  EXPECT_EQ(_tcsnicmp(L"abX", L"abY", 2), 0);
  EXPECT_EQ(_tcslen(L"abc"), 3u);
  EXPECT_EQ(str(_tcsstr(L"xxabyy", L"ab")), L"abyy");
}

// ---------------------------------------------------------------------------
// The model: handles, queries and edits

TEST(QRNXMLModel, HandlesShareNodes) {
  QRNXMLNode a = QRNXMLNode::createXMLTopNode(L"a");
  // Copying a handle shares the node, so a child added through b is seen through a.
  QRNXMLNode b = a;
  b.addChild(L"kid");
  EXPECT_EQ(a.nChildNode(), 1);
  {
    QRNXMLNode c(a);
    c = c;  // self assignment changes nothing
    EXPECT_EQ(str(c.getName()), L"a");
  }
  // deleteNodeContent(0) only lets go of b's handle. b becomes empty, while a still reaches the
  // node and its child.
  b.deleteNodeContent(0);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(str(a.getName()), L"a");
  EXPECT_EQ(a.nChildNode(), 1);

  // A child held elsewhere survives its root as a root of its own.
  QRNXMLNode kid = a.getChildNode(0);
  EXPECT_EQ(str(kid.getParentNode().getName()), L"a");
  // Dropping the last handle on the root releases it. kid stays valid, keeps its name and now has
  // no parent.
  a = QRNXMLNode();
  EXPECT_EQ(str(kid.getName()), L"kid");
  EXPECT_TRUE(kid.getParentNode().isEmpty());
  EXPECT_TRUE(QRNXMLNode::emptyQRNXMLNode.isEmpty());
}

TEST(QRNXMLModel, ReadingAnEmptyNode) {
  // A default handle is empty. Every query on it returns a neutral value, and the add methods
  // return an empty node, null, or the shared empty attribute and clear objects.
  QRNXMLNode e;
  EXPECT_TRUE(e.isEmpty());
  EXPECT_EQ(e.isDeclaration(), 0);
  EXPECT_EQ(e.getName(), nullptr);
  EXPECT_EQ(e.nElement(), 0);
  EXPECT_EQ(e.nChildNode(L"a"), 0);
  EXPECT_TRUE(e.getChildNode(0).isEmpty());
  EXPECT_EQ(e.getAttribute(L"x", 0), nullptr);
  EXPECT_EQ(e.getText(0), nullptr);
  EXPECT_EQ(e.getClear(0).lpszValue, nullptr);
  EXPECT_EQ(e.enumContents(0).etype, eNodeNULL);
  EXPECT_EQ(e.indexText(nullptr), -1);
  EXPECT_EQ(e.positionOfChildNode(L"a", 0), -1);
  EXPECT_TRUE(e.addChild(L"x").isEmpty());
  EXPECT_EQ(e.addText(L"x"), nullptr);
  EXPECT_EQ(e.addAttribute(L"x", L"y"), &QRNXMLNode::emptyQRNXMLAttribute);
  EXPECT_EQ(e.addClear(L"x"), &QRNXMLNode::emptyQRNXMLClear);
  // Texts handed over to an empty node are not lost (the sanitizer build
  // reports a leak otherwise).
  e.addText_WOSD(stringDup(L"t"));
  e.addChild_WOSD(stringDup(L"c"));
  // The argument order is value, then new name, then which attribute. Both blocks here are handed
  // over with no node to keep them.
  e.updateAttribute_WOSD(stringDup(L"v"), stringDup(L"n"), 0);
}

TEST(QRNXMLModel, Queries) {
  QRNXMLNode r = QRNXMLNode::parseString(
      L"<r><a k=\"1\"/><b/><a k=\"2\" k=\"3\" f/><item id=\"1\"/><item id=\"2\"/><item "
      L"id=\"2\"/><n x/></r>",
      nullptr, nullptr);
  ASSERT_FALSE(r.isEmpty());
  // Two of r's seven children are named a. A null name counts none.
  EXPECT_EQ(r.nChildNode(L"a"), 2);
  EXPECT_EQ(r.nChildNode(nullptr), 0);

  struct ByName {
    int start;
    const wchar_t* k;
    int next;
  };
  // getChildNode(name, &i) searches from index i and stores the index after the match. From 0 it
  // finds the first a at 0 and sets i to 1. From 1 it finds the a at 2 and sets i to 3. From 3
  // nothing matches and i stays 3.
  const std::vector<ByName> walk = {{0, L"1", 1}, {1, L"2", 3}, {3, nullptr, 3}};
  for (const ByName& w : walk) {
    int i = w.start;
    QRNXMLNode a = r.getChildNode(L"a", &i);
    EXPECT_EQ(a.isEmpty(), w.k == nullptr);
    if (w.k) {
      EXPECT_EQ(str(a.getAttribute(L"k", 0)), w.k);
    }
    EXPECT_EQ(i, w.next);
  }
  // The int form returns the nth child of that name, and getAttribute(name, 1) the second
  // attribute of that name. Here that is the second k, "3".
  EXPECT_EQ(str(r.getChildNode(L"a", 1).getAttribute(L"k", 1)), L"3");
  EXPECT_TRUE(r.getChildNode(L"a", 2).isEmpty());
  EXPECT_TRUE(r.getChildNode(-1).isEmpty());
  EXPECT_TRUE(r.getChildNode(99).isEmpty());

  // The item children sit at indices 3, 4 and 5 with ids 1, 2 and 2. The first match for id 2 is
  // at index 4, so k becomes 5. The next search finds index 5 and sets k to 6, and the third finds
  // nothing and leaves k at 6.
  int k = 0;
  QRNXMLNode it = r.getChildNodeWithAttribute(L"item", L"id", L"2", &k);
  EXPECT_EQ(k, 5);  // index 4 + 1
  EXPECT_EQ(r.positionOfChildNode(it), 4);
  it = r.getChildNodeWithAttribute(L"item", L"id", L"2", &k);
  EXPECT_EQ(k, 6);
  EXPECT_EQ(r.positionOfChildNode(it), 5);
  it = r.getChildNodeWithAttribute(L"item", L"id", L"2", &k);
  EXPECT_TRUE(it.isEmpty());
  EXPECT_EQ(k, 6);
  // Without a value argument, only the presence of the attribute counts, so the value-less f still
  // matches.
  EXPECT_FALSE(r.getChildNodeWithAttribute(L"a", L"f").isEmpty());

  QRNXMLNode a2 = r.getChildNode(2);
  // The attribute walk works like the child walk. k="2" is attribute 0, so j becomes 1; k="3" is
  // attribute 1, so j becomes 2; then nothing is found and j stays 2.
  int j = 0;
  EXPECT_EQ(str(a2.getAttribute(L"k", &j)), L"2");
  EXPECT_EQ(j, 1);
  EXPECT_EQ(str(a2.getAttribute(L"k", &j)), L"3");
  EXPECT_EQ(j, 2);
  EXPECT_EQ(a2.getAttribute(L"k", &j), nullptr);
  EXPECT_EQ(j, 2);
  // A value-less attribute reads as null, so isAttributeSet is the way to tell it apart from a
  // missing one. Names are case-sensitive, so "K" is not set.
  EXPECT_EQ(a2.getAttribute(L"f", 0), nullptr);
  EXPECT_TRUE(a2.isAttributeSet(L"f"));
  EXPECT_FALSE(a2.isAttributeSet(L"K"));
  EXPECT_EQ(str(a2.getAttributeName(1)), L"k");
  // An index past the attributes yields a struct whose name is null.
  EXPECT_EQ(a2.getAttribute(7).lpszName, nullptr);

  QRNXMLNode n = r.getChildNode(L"n", 0);
  EXPECT_EQ(n.getAttribute(L"x", 0), nullptr);
  EXPECT_TRUE(n.isAttributeSet(L"x"));

  // Two children called a: the position of the second even when asked for
  // the sixth.
  EXPECT_EQ(r.positionOfChildNode(L"a", 5), 2);
  // A negative count gives the first a at index 0.
  EXPECT_EQ(r.positionOfChildNode(L"a", -3), 0);
  EXPECT_EQ(r.positionOfChildNode(L"zzz", 0), -1);
  // A null name matches any child, and 99 lands on the last child, index 6.
  EXPECT_EQ(r.positionOfChildNode(nullptr, 99), 6);
  // A node from another tree has no position here.
  EXPECT_EQ(r.positionOfChildNode(QRNXMLNode::createXMLTopNode(L"a")), -1);
}

// Names are matched exactly, case included, as XML names are: children whose names differ
// only in case are different children to every lookup by name (the logger's configuration
// element is found by its exact name among them).
TEST(QRNXMLModel, ChildNamesAreMatchedCaseExactlyTable) {
  QRNXMLNode r = QRNXMLNode::parseString(
      L"<r><Item id=\"1\"/><item id=\"2\"/><ITEM id=\"3\"/><item id=\"4\"/><e\u00c9/></r>", nullptr,
      nullptr);
  ASSERT_FALSE(r.isEmpty());
  struct Case {
    const wchar_t* name;
    std::vector<const wchar_t*> ids;  // of the children found, in order
    std::vector<int> positions;       // their indices among all children
  } cases[] = {
      {L"item", {L"2", L"4"}, {1, 3}},
      {L"Item", {L"1"}, {0}},
      {L"ITEM", {L"3"}, {2}},
      {L"iTEM", {}, {}},
      {L"e\u00e9", {}, {}},
      {L"E\u00c9", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    EXPECT_EQ(r.nChildNode(c.name), static_cast<int>(c.ids.size()));
    // Walked with the resume index, and asked for by count.
    int i = 0;
    // The loop runs one step past the last expected match to check that both lookups then come
    // back empty.
    for (size_t n = 0; n <= c.ids.size(); ++n) {
      QRNXMLNode byWalk = r.getChildNode(c.name, &i);
      QRNXMLNode byCount = r.getChildNode(c.name, static_cast<int>(n));
      if (n == c.ids.size()) {
        EXPECT_TRUE(byWalk.isEmpty());
        EXPECT_TRUE(byCount.isEmpty());
        break;
      }
      ASSERT_FALSE(byWalk.isEmpty());
      EXPECT_EQ(str(byWalk.getAttribute(L"id", 0)), c.ids[n]);
      // The walk index ends one past the position of the child just found.
      EXPECT_EQ(i, c.positions[n] + 1);
      EXPECT_EQ(str(byCount.getAttribute(L"id", 0)), c.ids[n]);
      EXPECT_EQ(r.positionOfChildNode(c.name, static_cast<int>(n)), c.positions[n]);
    }
    // By an attribute: the first child of that name that has it.
    QRNXMLNode withId = r.getChildNodeWithAttribute(c.name, L"id");
    EXPECT_EQ(withId.isEmpty(), c.ids.empty());
    if (!c.ids.empty()) EXPECT_EQ(str(withId.getAttribute(L"id", 0)), c.ids.front());
  }
  // The name with a non-ASCII letter is found only by its exact spelling. Neither case variant of
  // that letter matched above.
  EXPECT_EQ(r.nChildNode(L"e\u00c9"), 1);
}

TEST(QRNXMLModel, EnumContentsAndPositions) {
  QRNXMLNode n = QRNXMLNode::parseString(L"<n a=\"1\">t0<c/><![CDATA[x]]>t1</n>", nullptr, nullptr);
  // nElement counts attributes as well as contents: the attribute a, t0, <c/>, the CDATA section
  // and t1 make 5.
  ASSERT_EQ(n.nElement(), 5);
  // enumContents walks that same order, with attributes first. An index past the end or below zero
  // gives eNodeNULL.
  const std::vector<QRNXMLElementType> kinds = {eNodeAttribute, eNodeText, eNodeChild,
                                                eNodeClear,     eNodeText, eNodeNULL};
  for (int i = 0; i < static_cast<int>(kinds.size()); ++i)
    EXPECT_EQ(n.enumContents(i).etype, kinds[i]) << i;
  EXPECT_EQ(n.enumContents(-1).etype, eNodeNULL);
  EXPECT_EQ(str(n.enumContents(4).text), L"t1");

  const wchar_t* t1 = n.getText(1);
  // indexText compares pointers, so only the pointer held by the node finds it.
  EXPECT_EQ(n.indexText(t1), 1);
  std::wstring copy(t1);
  EXPECT_EQ(n.indexText(copy.c_str()), -1);  // identity, not content
  EXPECT_EQ(n.indexText(nullptr), 0);
  // Positions count texts, children and clear sections together, but not attributes. t0 is at 0, c
  // at 1, the CDATA at 2 and t1 at 3.
  EXPECT_EQ(n.positionOfText(t1), 3);
  EXPECT_EQ(n.positionOfText(0), 0);
  // A text index past the last text gives the last text's position, while a negative one gives -1.
  EXPECT_EQ(n.positionOfText(9), 3);
  EXPECT_EQ(n.positionOfText(-1), -1);
  EXPECT_EQ(n.positionOfClear(0), 2);
  QRNXMLClear c = n.getClear(0);
  // The clear section is found by its value pointer. The copy returned by getClear holds the same
  // pointer as the node.
  EXPECT_EQ(n.positionOfClear(&c), 2);
  EXPECT_EQ(n.positionOfClear(static_cast<QRNXMLClear*>(nullptr)), 2);
  // The only child <c/> sits at content position 1, after t0.
  EXPECT_EQ(n.positionOfChildNode(0), 1);
}

struct InsertCase {
  const char* name;
  // The start document is parsed, edit is applied to its root, and the one-line output is compared
  // with expected.
  const wchar_t* start;
  std::function<void(QRNXMLNode&)> edit;
  const wchar_t* expected;
};

TEST(QRNXMLModel, EditsKeepDocumentOrder) {
  // In these edits a position counts texts, children and clear sections together. A position past
  // the end, or -1, appends.
  const std::vector<InsertCase> cases = {
      {"text before all", L"<n><c/>old</n>", [](QRNXMLNode& n) { n.addText(L"x", 0); },
       L"<n>x<c/>old</n>"},
      {"text between", L"<n><c/>old</n>", [](QRNXMLNode& n) { n.addText(L"y", 1); },
       L"<n><c/>yold</n>"},
      {"text after text", L"<n>t<c/></n>", [](QRNXMLNode& n) { n.addText(L"x", 1); },
       L"<n>tx<c/></n>"},
      {"text at end", L"<n>t<c/></n>", [](QRNXMLNode& n) { n.addText(L"x", 99); },
       L"<n>t<c/>x</n>"},
      {"child in front", L"<n>t<c/></n>", [](QRNXMLNode& n) { n.addChild(L"d", 0, 0); },
       L"<n><d/>t<c/></n>"},
      {"clear in middle", L"<n>a<![CDATA[1]]>b</n>",
       [](QRNXMLNode& n) { n.addClear(L"0", L"<!--", L"-->", 1); },
       L"<n>a<!--0--><![CDATA[1]]>b</n>"},
      {"update clear past end adds", L"<n><!--c--></n>",
       [](QRNXMLNode& n) { n.updateClear(L"w", 5); }, L"<n><!--c--><![CDATA[w]]></n>"},
      {"delete first of three clears", L"<n><!--a-->t<!--b--><!--c--></n>",
       [](QRNXMLNode& n) { n.deleteClear(0); }, L"<n>t<!--b--><!--c--></n>"},
      {"delete text by pointer", L"<n>a<c/>b</n>",
       [](QRNXMLNode& n) { n.deleteText(n.getText(0)); }, L"<n><c/>b</n>"},
      {"delete out of range", L"<n>a</n>",
       [](QRNXMLNode& n) {
         // Each index is past the end or negative, so none of these calls changes the node.
         n.deleteText(5);
         n.deleteClear(-1);
         n.deleteAttribute(3);
       },
       L"<n>a</n>"},
      {"update text", L"<n>a<c/>b</n>", [](QRNXMLNode& n) { n.updateText(L"B", 1); },
       L"<n>a<c/>B</n>"},
      {"update text by old pointer", L"<n>a</n>",
       [](QRNXMLNode& n) { n.updateText(L"z", n.getText(0)); }, L"<n>z</n>"},
      {"update text, old one unknown", L"<n>a<c/></n>",
       [](QRNXMLNode& n) { n.updateText(L"z", L"a"); }, L"<n>a<c/>z</n>"},
      {"update name", L"<n>a</n>", [](QRNXMLNode& n) { n.updateName(L"m"); }, L"<m>a</m>"},
      {"update attribute by index", L"<n a=\"1\" b=\"2\"/>",
       [](QRNXMLNode& n) { n.updateAttribute(L"9", nullptr, 1); }, L"<n a=\"1\" b=\"9\"/>"},
      {"rename attribute", L"<n a=\"1\"/>",
       [](QRNXMLNode& n) { n.updateAttribute(L"5", L"z", L"a"); }, L"<n z=\"5\"/>"},
      {"update missing attribute adds it", L"<n/>",
       [](QRNXMLNode& n) { n.updateAttribute(L"v", nullptr, L"q"); }, L"<n q=\"v\"/>"},
      {"update attribute to no value", L"<n a=\"1\"/>",
       [](QRNXMLNode& n) { n.updateAttribute(nullptr, nullptr, 0); }, L"<n a/>"},
      {"update attribute from structs", L"<n a=\"1\"/>",
       [](QRNXMLNode& n) {
         QRNXMLAttribute na{L"b", L"2"};
         QRNXMLAttribute oa{L"a", nullptr};
         // The attribute whose name matches oa is renamed and revalued to na. Then a null old
         // attribute adds na again, so duplicate names are kept.
         n.updateAttribute(&na, &oa);
         n.updateAttribute(&na, nullptr);
       },
       L"<n b=\"2\" b=\"2\"/>"},
      {"delete attributes", L"<n a=\"1\" b=\"2\" a=\"3\"/>",
       [](QRNXMLNode& n) {
         // Deleting by name removes only the first attribute of that name, which leaves a="3".
         n.deleteAttribute(L"a");
         QRNXMLAttribute b{L"b", nullptr};
         n.deleteAttribute(&b);
         // A null attribute pointer deletes nothing.
         n.deleteAttribute(static_cast<QRNXMLAttribute*>(nullptr));
       },
       L"<n a=\"3\"/>"},
      {"move child to another parent", L"<n><p><x/></p><q/></n>",
       [](QRNXMLNode& n) { n.getChildNode(L"q", 0).addChild(n.getChildNode(0).getChildNode(0)); },
       L"<n><p/><q><x/></q></n>"},
      {"move child forward inside its parent", L"<n><a/><b/><c/></n>",
       [](QRNXMLNode& n) { n.addChild(n.getChildNode(0), 2); }, L"<n><b/><a/><c/></n>"},
      {"move child backward inside its parent", L"<n><a/><b/><c/></n>",
       [](QRNXMLNode& n) { n.addChild(n.getChildNode(2), 0); }, L"<n><c/><a/><b/></n>"},
      {"move child to the end", L"<n><a/><b/>t</n>",
       [](QRNXMLNode& n) { n.addChild(n.getChildNode(0), -1); }, L"<n><b/>t<a/></n>"},
      {"attach a root", L"<n>t</n>",
       [](QRNXMLNode& n) {
         QRNXMLNode r = QRNXMLNode::createXMLTopNode(L"r");
         r.addText(L"in");
         // Attaching a separate root at position 0 puts its whole subtree before the existing
         // text.
         n.addChild(r, 0);
       },
       L"<n><r>in</r>t</n>"},
      {"forced delete of a child", L"<n><a><b/></a>t</n>",
       [](QRNXMLNode& n) { n.getChildNode(0).deleteNodeContent(1); }, L"<n>t</n>"},
      {"null arguments add nothing", L"<n/>",
       [](QRNXMLNode& n) {
         // Each add or update with a null name or value adds nothing and returns an empty handle,
         // null, or a shared empty object.
         EXPECT_TRUE(n.addChild(static_cast<const wchar_t*>(nullptr)).isEmpty());
         EXPECT_EQ(n.addText(nullptr), nullptr);
         EXPECT_EQ(n.addAttribute(nullptr, L"v"), &QRNXMLNode::emptyQRNXMLAttribute);
         EXPECT_EQ(n.addClear(nullptr), &QRNXMLNode::emptyQRNXMLClear);
         EXPECT_EQ(n.updateClear(static_cast<QRNXMLClear*>(nullptr), nullptr), nullptr);
       },
       L"<n/>"},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    QRNXMLResults r;
    QRNXMLNode n = QRNXMLNode::parseString(c.start, nullptr, &r);
    ASSERT_EQ(r.error, eQRNXMLErrorNone);
    c.edit(n);
    EXPECT_EQ(narrow(write(n, 0)), narrow(c.expected));
    // The edited tree still reads back as what it writes.
    std::wstring again = write(n, 0);
    EXPECT_EQ(narrow(write(QRNXMLNode::parseString(again.c_str(), nullptr, nullptr), 0)),
              narrow(again));
  }
}

TEST(QRNXMLModel, InsertedTextTakesTheRightIndex) {
  QRNXMLNode n = QRNXMLNode::parseString(L"<n><c/>old</n>", nullptr, nullptr);
  // Inserted at position 0, before the child, the new text becomes text 0 and "old" moves to index
  // 1.
  const wchar_t* x = n.addText(L"x", 0);
  EXPECT_EQ(n.indexText(x), 0);
  EXPECT_EQ(str(n.getText(1)), L"old");
  QRNXMLNode m = QRNXMLNode::parseString(L"<n>t<c/></n>", nullptr, nullptr);
  // Position 1 comes after the text t, so y is text 1 and also sits at content position 1.
  const wchar_t* y = m.addText(L"y", 1);
  EXPECT_EQ(m.indexText(y), 1);
  EXPECT_EQ(m.positionOfText(y), 1);
}

// ---------------------------------------------------------------------------
// Hand-over of malloc blocks (_WOSD): the very block is stored and later
// freed by the node; the sanitizer build checks that nothing leaks or is
// freed twice.

struct WosdCase {
  const char* name;
  // Each case runs on a freshly parsed node and hands over blocks made by stringDup.
  std::function<void(QRNXMLNode&)> run;
};

TEST(QRNXMLModel, WosdTakesBlocksOver) {
  const std::vector<WosdCase> cases = {
      {"child name",
       [](QRNXMLNode& n) {
         wchar_t* name = stringDup(L"kid");
         // The node keeps the very block as its name, not a copy of it.
         QRNXMLNode k = n.addChild_WOSD(name, 0, -1);
         EXPECT_EQ(k.getName(), name);
       }},
      {"attribute",
       [](QRNXMLNode& n) {
         wchar_t* name = stringDup(L"a");
         wchar_t* value = stringDup(L"v");
         QRNXMLAttribute* a = n.addAttribute_WOSD(name, value);
         EXPECT_EQ(a->lpszName, name);
         EXPECT_EQ(n.getAttribute(L"a", 0), value);
       }},
      {"text and identity lookup",
       [](QRNXMLNode& n) {
         wchar_t* t = stringDup(L"t");
         EXPECT_EQ(n.addText_WOSD(t, -1), t);
         // An appended text is the last one, so its index is nText() - 1.
         EXPECT_EQ(n.indexText(t), n.nText() - 1);
         // Same pointer again: nothing is freed.
         EXPECT_EQ(n.updateText_WOSD(t, n.indexText(t)), t);
         wchar_t* t2 = stringDup(L"t2");
         // Given the old pointer t, t2 takes the place of t, and lookups by pointer now find t2.
         EXPECT_EQ(n.updateText_WOSD(t2, t), t2);
         EXPECT_EQ(str(n.getText(n.indexText(t2))), L"t2");
       }},
      {"clear section",
       [](QRNXMLNode& n) {
         wchar_t* v = stringDup(L"v");
         QRNXMLClear* c = n.addClear_WOSD(v, L"<!--", L"-->", -1);
         EXPECT_EQ(c->lpszValue, v);
         EXPECT_EQ(n.indexClear(v), n.nClear() - 1);
         wchar_t* w = stringDup(L"w");
         // The old section is found by its value pointer v. The next call passes w again by its
         // index, which keeps the same block.
         EXPECT_EQ(n.updateClear_WOSD(w, v)->lpszValue, w);
         EXPECT_EQ(n.updateClear_WOSD(w, n.indexClear(w))->lpszValue, w);
         QRNXMLClear nc{stringDup(L"z"), nullptr, nullptr};
         QRNXMLClear oc{w, nullptr, nullptr};
         // In the struct form, the old section is found by its value pointer w and replaced by
         // nc's freshly made value.
         EXPECT_EQ(n.updateClear_WOSD(&nc, &oc)->lpszValue, nc.lpszValue);
       }},
      {"name",
       [](QRNXMLNode& n) {
         wchar_t* name = stringDup(L"renamed");
         EXPECT_EQ(n.updateName_WOSD(name), name);
         // Passing the name the node already holds returns that same block.
         EXPECT_EQ(n.updateName_WOSD(name), name);
         EXPECT_EQ(n.getName(), name);
       }},
      {"attribute updates",
       [](QRNXMLNode& n) {
         n.addAttribute(L"k", L"1");
         wchar_t* v = stringDup(L"2");
         wchar_t* nm = stringDup(L"k2");
         // The attribute named k gets the new value and the new name as they are, without copying.
         QRNXMLAttribute* a = n.updateAttribute_WOSD(v, nm, L"k");
         EXPECT_EQ(a->lpszValue, v);
         EXPECT_EQ(a->lpszName, nm);
         // Same pointers again: nothing is freed.
         EXPECT_EQ(n.updateAttribute_WOSD(v, nm, L"k2"), a);
         // Past the end without a name: nothing stored, the value freed.
         EXPECT_EQ(n.updateAttribute_WOSD(stringDup(L"x"), nullptr, 99), nullptr);
         // A null old attribute adds na, keeping both of its blocks.
         QRNXMLAttribute na{stringDup(L"n3"), stringDup(L"v3")};
         QRNXMLAttribute* b = n.updateAttribute_WOSD(&na, nullptr);
         EXPECT_EQ(b->lpszName, na.lpszName);
       }},
  };
  for (const WosdCase& c : cases) {
    SCOPED_TRACE(c.name);
    QRNXMLNode n = QRNXMLNode::parseString(L"<n>a<c/><!--x--></n>", nullptr, nullptr);
    ASSERT_FALSE(n.isEmpty());
    c.run(n);
    // Indented writing reads every stored block. A non-empty result shows that the tree is still
    // whole after the handovers.
    std::wstring w = write(n, 1);
    EXPECT_FALSE(w.empty());
  }
}

// ---------------------------------------------------------------------------
// Parses on several threads at once build their documents independently.

TEST(QRNXMLParse, ConcurrentParses) {
  std::wstring doc = L"<r>";
  // 400 <e> children with attributes, two texts and a child give each parse plenty of nodes to
  // allocate.
  for (int i = 0; i < 400; ++i)
    doc += L"<e i=\"" + std::to_wstring(i) + L"\" a=\"1\" b=\"2\">t" + std::to_wstring(i) +
           L"<x/>u</e>";
  doc += L"</r>";
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot of bad. The checks are then made on the main thread
    // after join, so the threads share nothing but the read-only doc.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        QRNXMLResults r;
        QRNXMLNode n = QRNXMLNode::parseString(doc.c_str(), nullptr, &r);
        // Build beside the parses, too.
        QRNXMLNode own = QRNXMLNode::createXMLTopNode(L"own");
        // Building a tree while the other threads parse checks node creation outside the parser
        // too.
        for (int i = 0; i < 120; ++i) own.addChild(L"c").addText(L"x");
        if (r.error != eQRNXMLErrorNone || n.nChildNode(L"e") != 400 || own.nChildNode() != 120 ||
            write(n, 0) != doc)
          ++bad[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << t;
}

// Large documents take their memory in large blocks, which released documents
// leave for the next one; parses on several threads share that memory safely.
TEST(QRNXMLParse, LargeDocumentsOnSeveralThreads) {
  std::wstring doc = L"<r>";
  // The loop keeps adding <e> children until the text reaches 400000 characters, with non-ASCII
  // characters and an entity in each one.
  for (int i = 0; doc.size() < 400000; ++i)
    doc += L"<e i=\"" + std::to_wstring(i) + L"\">caf\u00e9 &amp; \U0001F600 " +
           std::to_wstring(i) + L"<x/></e>";
  doc += L"</r>";
  // A single-threaded parse gives the reference output that every thread must match.
  const std::wstring expected = write(QRNXMLNode::parseString(doc.c_str(), nullptr, nullptr), 0);
  ASSERT_GT(expected.size(), 300000u);
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) {
        QRNXMLResults r;
        QRNXMLNode n = QRNXMLNode::parseString(doc.c_str(), nullptr, &r);
        // Child k is the <e> with i equal to k, because the children are added in order of i.
        QRNXMLNode kept = n.getChildNode(k);  // outlives its root for a while
        // Releasing the root while a child is still held, then parsing again, makes the next parse
        // run while an earlier document is only partly released.
        n = QRNXMLNode();
        QRNXMLNode again = QRNXMLNode::parseString(doc.c_str(), nullptr, &r);
        if (r.error != eQRNXMLErrorNone || write(again, 0) != expected ||
            str(kept.getAttribute(L"i", 0)) != std::to_wstring(k))
          ++bad[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << t;
}

TEST(QRNXMLParse, LargeElementsGrowPastTheirBlocks) {
  // More than one block of children, texts, attributes and order entries.
  std::wstring doc = L"<r";
  // 130 attributes, and then 400 each of children, texts and comments, go past any single block of
  // each kind.
  for (int i = 0; i < 130; ++i)
    doc += L" a" + std::to_wstring(i) + L"=\"" + std::to_wstring(i) + L"\"";
  doc += L">";
  for (int i = 0; i < 400; ++i)
    doc += L"<c/>t" + std::to_wstring(i) + L"<!--" + std::to_wstring(i) + L"-->";
  doc += L"</r>";
  QRNXMLResults r;
  QRNXMLNode n = QRNXMLNode::parseString(doc.c_str(), nullptr, &r);
  ASSERT_EQ(r.error, eQRNXMLErrorNone);
  EXPECT_EQ(n.nAttribute(), 130);
  EXPECT_EQ(n.nChildNode(), 400);
  EXPECT_EQ(n.nText(), 400);
  EXPECT_EQ(n.nClear(), 400);
  EXPECT_EQ(write(n, 0), doc);
  // Edits after the parse work on the trimmed arrays.
  n.addText(L"front", 0);
  // Position 600 counts over all 1201 contents, including the text just added in front.
  // positionOfChildNode reports that same content position, not an index among children.
  n.addChild(L"mid", 0, 600);
  n.addAttribute(L"z", L"1");
  EXPECT_EQ(str(n.getText(0)), L"front");
  EXPECT_EQ(n.positionOfChildNode(L"mid", 0), 600);
  EXPECT_EQ(str(n.getAttribute(L"z", 0)), L"1");
}

// ---------------------------------------------------------------------------
// A parsed document keeps its nodes and texts in memory of its own, released
// with its last node. Every operation of the model must work on such nodes as on
// nodes it made itself: holding parts beyond the root, deleting subtrees,
// changing, moving nodes between documents (the sanitizer run checks the memory).

const wchar_t kDoc[] =
    L"<?xml version=\"1.0\"?><r k=\"v\"><a x=\"1\">t &amp; u<b/><![CDATA[c]]></a>"
    L"<d>e</d><!--n--></r>";

// Parsing with tag "r" returns the r element rather than the declaration node above it.
QRNXMLNode ParsedRoot() {
  QRNXMLResults res{};
  QRNXMLNode n = QRNXMLNode::parseString(kDoc, L"r", &res);
  EXPECT_EQ(res.error, eQRNXMLErrorNone);
  return n;
}

TEST(QRNXMLDocument, PartsOutliveTheirRoot) {
  QRNXMLNode decl = QRNXMLNode::parseString(kDoc, nullptr, nullptr);
  // Child 0 of the declaration node is r. From r, the element named a is taken.
  QRNXMLNode a = decl.getChildNode(0).getChildNode(L"a", 0);
  const wchar_t* text = a.getText(0);
  // The attribute struct holds the node's own name and value pointers, which must stay valid after
  // the root is dropped.
  QRNXMLAttribute attr = a.getAttribute(0);
  decl = QRNXMLNode();
  // The subtree and the texts it hands out are still there; r and the
  // declaration are gone, so a is a root now.
  EXPECT_TRUE(a.getParentNode().isEmpty());
  EXPECT_EQ(str(text), L"t & u");
  EXPECT_EQ(str(attr.lpszValue), L"1");
  EXPECT_EQ(write(a, 0), L"<a x=\"1\">t &amp; u<b/><![CDATA[c]]></a>");
  // A handle on a node below, then the subtree's root goes too.
  QRNXMLNode b = a.getChildNode(0);
  a = QRNXMLNode();
  EXPECT_EQ(write(b, 0), L"<b/>");
  // Two handles on one parsed root: the tree stays while one of them does.
  QRNXMLNode r1 = ParsedRoot();
  QRNXMLNode r2 = r1;
  r1.deleteNodeContent(0);
  EXPECT_EQ(r2.nChildNode(), 2);
  EXPECT_EQ(str(r2.getChildNode(1).getText(0)), L"e");
}

TEST(QRNXMLDocument, SubtreesAreDeleted) {
  struct Case {
    const char* what;
    std::function<void(QRNXMLNode&)> run;
    const wchar_t* written;
  };
  // Forced deleteNodeContent(1) detaches the node from its parent and releases its subtree. In the
  // second case, once b is gone, r's child 1 is still d, and deleting it leaves a and the comment.
  const std::vector<Case> cases = {
      {"forced release of a child", [](QRNXMLNode& r) { r.getChildNode(0).deleteNodeContent(1); },
       L"<r k=\"v\"><d>e</d><!--n--></r>"},
      {"forced release of a grandchild, then of its parent",
       [](QRNXMLNode& r) {
         r.getChildNode(0).getChildNode(0).deleteNodeContent(1);
         r.getChildNode(1).deleteNodeContent(1);
       },
       L"<r k=\"v\"><a x=\"1\">t &amp; u<![CDATA[c]]></a><!--n--></r>"},
      {"items deleted one by one",
       [](QRNXMLNode& r) {
         QRNXMLNode a = r.getChildNode(0);
         a.deleteText(0);
         a.deleteClear(0);
         a.deleteAttribute(L"x");
         r.deleteAttribute(0);
         r.deleteClear(L"n");  // by pointer identity: not this text, nothing happens
         // Passing the pointer held by the node deletes the comment.
         r.deleteClear(r.getClear(0).lpszValue);
       },
       L"<r><a><b/></a><d>e</d></r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QRNXMLNode r = ParsedRoot();
    c.run(r);
    EXPECT_EQ(write(r, 0), c.written);
  }
}

TEST(QRNXMLDocument, ParsedNodesChangeLikeBuiltOnes) {
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "parseFile" : "parseString");
    QRNXMLNode r;
    if (fromFile) {
      const std::string file = ::testing::TempDir() + "qrnxml_document_change.xml";
      FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      // kDoc holds only ASCII characters, so writing each one as a single byte gives the same
      // document.
      for (const wchar_t* p = kDoc; *p; ++p) std::fputc(static_cast<char>(*p), f);
      std::fclose(f);
      // The path is widened byte by byte for QRNString. Child 0 of the declaration node returned
      // by parseFile is r.
      r = QRNXMLNode::parseFile(QRNString(std::wstring(file.begin(), file.end())), nullptr)
              .getChildNode(0);
      // The file can go once the parse has returned, since r holds its own tree.
      std::remove(file.c_str());
    } else {
      r = ParsedRoot();
    }
    ASSERT_EQ(str(r.getName()), L"r");
    QRNXMLNode a = r.getChildNode(0);
    // Replacing texts that the parse made, with copies and with blocks handed over.
    r.updateName(L"root");
    // The arguments are new value, new name, then old name, so x="1" becomes y="2".
    a.updateAttribute(L"2", L"y", L"x");
    a.updateText(L"new", 0);
    // Text 0 is replaced twice, first by a copy and then, found by its pointer, by a handed-over
    // block.
    a.updateText_WOSD(stringDup(L"newer"), a.getText(0));
    a.updateClear(L"C", 0);
    a.updateName_WOSD(stringDup(L"A"));
    // Adding to arrays that the parse made, in front and behind.
    a.addText(L"front", 0);
    // The appended child gets a value-less attribute, written as a bare q.
    a.addChild(L"z", 0, -1).addAttribute(L"q", nullptr);
    r.addAttribute_WOSD(stringDup(L"k2"), stringDup(L"v2"));
    r.addClear(L"tail", L"<!--", L"-->", -1);
    // A second text appended to d is written right after e, which gives "ef".
    r.getChildNode(L"d", 0).addText_WOSD(stringDup(L"f"), -1);
    EXPECT_EQ(write(r, 0),
              L"<root k=\"v\" k2=\"v2\"><A y=\"2\">frontnewer<b/><![CDATA[C]]><z q/></A>"
              L"<d>ef</d><!--n--><!--tail--></root>");
  }
}

TEST(QRNXMLDocument, NodesMoveBetweenDocuments) {
  QRNXMLNode one = ParsedRoot();
  QRNXMLNode two = QRNXMLNode::parseString(L"<s><t/></s>", nullptr, nullptr);
  QRNXMLNode built = QRNXMLNode::createXMLTopNode(L"built");
  built.addText(L"x");
  // A parsed node into another parsed document, a built one into a parsed one,
  // and a parsed one into a built one.
  two.addChild(one.getChildNode(L"a", 0), 0);
  one.addChild(built, -1);
  // t leaves two and joins built, so two ends up holding only a.
  built.addChild(two.getChildNode(L"t", 0));
  // Each document's root goes first; what moved lives on where it went.
  one = QRNXMLNode();
  EXPECT_EQ(write(two, 0), L"<s><a x=\"1\">t &amp; u<b/><![CDATA[c]]></a></s>");
  EXPECT_EQ(write(built, 0), L"<built>x<t/></built>");
  EXPECT_TRUE(built.getParentNode().isEmpty());
  // Releasing two does not touch built or t, which now belongs to it.
  two = QRNXMLNode();
  EXPECT_EQ(write(built, 0), L"<built>x<t/></built>");
}

// The parser's step, used on its own on a node, reads the same as parseString.
TEST(QRNXMLDocument, ParseStepOnANode) {
  const wchar_t text[] = L"<x a=\"1\">t<y/><!--c--></x>";
  QRNXMLNode doc = QRNXMLNode::createXMLTopNode(L"doc");
  doc.addChild(L"old");
  QRNXML state;
  // The parser state is zeroed, then pointed at the text both as the whole input and as the
  // current position.
  std::memset(&state, 0, sizeof(state));
  state.lpXML = text;
  state.lpszText = text;
  state.nFirst = 1;
  // The parsed element is appended after the node's existing child old, which stays first.
  EXPECT_EQ(doc.ParseXMLElement(&state), 0);  // the end of the input ends the content
  EXPECT_EQ(state.error, eQRNXMLErrorNone);
  EXPECT_EQ(write(doc, 0), L"<doc><old/><x a=\"1\">t<y/><!--c--></x></doc>");
}

}  // namespace
