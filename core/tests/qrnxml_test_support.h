// Helpers of the XML tests: a document's structure as one comparable text, and
// the written form of a node.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qrncore/qrnxmlParser.h"

namespace qrnxml_test {

inline std::wstring str(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(L"<null>"); }

// Owned result of createQRNXMLSTRing.
inline std::wstring write(const QRNXMLNode& n, int format) {
  int len = -1;
  wchar_t* s = n.createQRNXMLSTRing(format, &len);
  if (!s) return L"<null>";
  std::wstring r(s);
  EXPECT_EQ(static_cast<int>(r.size()), len);
  std::free(s);
  return r;
}

// Structural description of a subtree: every item in document order.
inline void describe(const QRNXMLNode& n, std::wstring& out) {
  out += n.isDeclaration() ? L"<?" : L"<";
  out += str(n.getName());
  for (int i = 0; i < n.nAttribute(); ++i) {
    out += L" [" + str(n.getAttributeName(i)) + L"=" + str(n.getAttributeValue(i)) + L"]";
  }
  out += L">";
  const int items = n.nElement();
  for (int i = n.nAttribute(); i < items; ++i) {
    QRNXMLNodeContents c = n.enumContents(i);
    switch (c.etype) {
      case eNodeChild:
        describe(c.child, out);
        break;
      case eNodeText:
        out += L"T(" + str(c.text) + L")";
        break;
      case eNodeClear:
        out += L"C(" + str(c.clear.lpszOpenTag) + L"|" + str(c.clear.lpszValue) + L"|" +
               str(c.clear.lpszCloseTag) + L")";
        break;
      default:
        out += L"?";
        break;
    }
  }
  out += L"</>";
}

inline std::wstring tree(const QRNXMLNode& n) {
  if (n.isEmpty()) return L"(empty)";
  std::wstring s;
  describe(n, s);
  return s;
}

// A wide text as printable ASCII for failure messages ('?' beyond ASCII).
inline std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c >= 0 && c < 128 ? static_cast<char>(c) : '?';
  return s;
}

// A wide text as printable text that keeps every character: beyond ASCII as \u{hex}.
inline std::string printable(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) {
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      s += buf;
    }
  }
  return s;
}

}  // namespace qrnxml_test
