// Fuzz target for the XML parser of libqrncore: any input must parse (or be
// refused) without crashing, and whatever document results must write out
// and be released cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qrncore/qrnxmlParser.h"

namespace {

// Walks the tree through the query interface.
void Visit(const QRNXMLNode& n, int depth) {
  if (depth > 1100) return;
  const int items = n.nElement();
  for (int i = 0; i < items; ++i) {
    QRNXMLNodeContents c = n.enumContents(i);
    if (c.etype == eNodeChild) Visit(c.child, depth + 1);
  }
  n.getChildNodeWithAttribute(n.getName(), L"id", L"1", nullptr);
  n.positionOfChildNode(n.getName(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser only cares about the ASCII structure; bytes are taken as
  // characters U+0000..U+00FF, and a first byte of 0xFF selects 32-bit
  // units so that characters beyond the BMP and negative values occur too.
  std::wstring text;
  if (size > 0 && data[0] == 0xFF) {
    for (size_t i = 1; i + 4 <= size; i += 4) {
      uint32_t u = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) |
                   (static_cast<uint32_t>(data[i + 3]) << 24);
      text.push_back(static_cast<wchar_t>(u));
    }
  } else {
    text.assign(data, data + size);
  }

  QRNXMLResults r;
  QRNXMLNode doc = QRNXMLNode::parseString(text.c_str(), nullptr, &r);
  QRNXMLNode::getError(r.error);
  if (doc.isEmpty()) return 0;
  Visit(doc, 0);

  for (int format = 0; format < 2; ++format) {
    int len = 0;
    wchar_t* out = doc.createQRNXMLSTRing(format, &len);
    if (out) {
      QRNXMLResults r2;
      QRNXMLNode again = QRNXMLNode::parseString(out, nullptr, &r2);
      std::free(out);
    }
  }
  QRNXMLNode tagged = QRNXMLNode::parseString(text.c_str(), L"a", nullptr);
  return 0;
}
