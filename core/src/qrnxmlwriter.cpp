// Writing a document: to wide text (one line or indented) and to a UTF-16 file.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "qrncore/qrnxmlParser.h"
#include "qrnxmlorder.h"
#include "qrnxmltext.h"

using namespace tavro::qrncore;

// ---------------------------------------------------------------------------
// Writer

namespace {

// Runs two passes over the same code: with out null it only advances n, so a first pass sizes the
// buffer, and a second pass with the same node and format fills exactly that many characters.
struct Writer {
  wchar_t* out;  // null: count only
  size_t n;

  void put(wchar_t c) {
    if (out) out[n] = c;
    ++n;
  }
  void puts(const wchar_t* s) {
    if (!s) return;
    size_t l = std::wcslen(s);
    if (out) std::wmemcpy(out + n, s, l);
    n += l;
  }
  void tabs(int k) {
    for (int i = 0; i < k; ++i) put(L'\t');
  }
  void escaped(const wchar_t* s) {
    if (out)
      n += writeEscaped(out + n, s);
    else
      n += escapedLength(s);
  }
};

// Writes dd, then its children, texts and clear sections in pOrder sequence. f is the indent
// depth, and a negative f writes everything on one line with no TABs or line feeds. For example, f
// = 0 puts a root element at column 0, and its children and texts at one TAB.
void writeNode(const QRNXMLNode::QRNXMLNodeDataTag* dd, Writer& w, int f) {
  // An element with no children, texts or clear sections is written as <name/> and gets no closing
  // tag below; a declaration never gets one.
  const bool hasContent = dd->nChild + dd->nText + dd->nClear > 0;
  // Depth of the children: one deeper inside an element, the same inside a
  // declaration or a nameless document node. Texts and clear sections always
  // stand one TAB deeper than their node.
  int cd = f;
  if (dd->lpszName) {
    if (f >= 0) w.tabs(f);
    w.put(L'<');
    if (dd->isDeclaration) w.put(L'?');
    w.puts(dd->lpszName);
    for (int i = 0; i < dd->nAttribute; ++i) {
      const QRNXMLAttribute& a = dd->pAttribute[i];
      // Attributes with a null or empty name are skipped entirely; a null value writes the bare
      // name with no ="...".
      if (!a.lpszName || !a.lpszName[0]) continue;
      w.put(L' ');
      w.puts(a.lpszName);
      if (a.lpszValue) {
        w.put(L'=');
        w.put(L'"');
        w.escaped(a.lpszValue);
        w.put(L'"');
      }
    }
    if (dd->isDeclaration) {
      w.put(L'?');
      w.put(L'>');
    } else if (hasContent) {
      w.put(L'>');
    } else {
      w.put(L'/');
      w.put(L'>');
    }
    if (f >= 0) w.put(L'\n');
    if (f >= 0 && !dd->isDeclaration) cd = f + 1;
  }

  const int n = dd->nChild + dd->nText + dd->nClear;
  for (int j = 0; j < n; ++j) {
    // Each pOrder entry packs a kind and an index into one of the three arrays, so the written
    // order follows the model's order; unknown kinds write nothing.
    std::int32_t e = dd->pOrder[j];
    switch (kindOf(e)) {
      case eNodeChild:
        writeNode(dd->pChild[indexOf(e)], w, cd);
        break;
      case eNodeText: {
        const wchar_t* t = dd->pText[indexOf(e)];
        // Null or empty texts write nothing, not even their line feed.
        if (!t || !t[0]) break;
        if (f >= 0) w.tabs(f + 1);
        w.escaped(t);
        if (f >= 0) w.put(L'\n');
        break;
      }
      case eNodeClear: {
        const QRNXMLClear& c = dd->pClear[indexOf(e)];
        // Clear sections are written raw, not escaped; without an open tag no TABs precede them,
        // yet in indented mode a line feed still follows.
        if (f >= 0 && c.lpszOpenTag && c.lpszOpenTag[0]) w.tabs(f + 1);
        w.puts(c.lpszOpenTag);
        w.puts(c.lpszValue);
        w.puts(c.lpszCloseTag);
        if (f >= 0) w.put(L'\n');
        break;
      }
      default:
        break;
    }
  }

  // Only elements that were opened with > get a closing tag, at the same depth as the opening one.
  if (dd->lpszName && !dd->isDeclaration && hasContent) {
    if (f >= 0) w.tabs(f);
    w.put(L'<');
    w.put(L'/');
    w.puts(dd->lpszName);
    w.put(L'>');
    if (f >= 0) w.put(L'\n');
  }
}

}  // namespace

// nFormat is used directly as the starting depth, and any negative value means one line; a null
// buffer only counts. The count is clamped to INT_MAX.
int QRNXMLNode::CreateQRNXMLSTRingR(QRNXMLNodeDataTag* node, wchar_t* buffer,
                                    unsigned long /*size*/, int nFormat) {
  if (!node) return 0;
  Writer w{buffer, 0};
  writeNode(node, w, nFormat < 0 ? -1 : nFormat);
  return w.n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(w.n);
}

wchar_t* QRNXMLNode::createQRNXMLSTRing(int nFormat, int* length) const {
  if (length) *length = 0;
  if (!d) return nullptr;
  // Any nonzero nFormat starts indenting at depth 0.
  const int f = nFormat ? 0 : -1;
  Writer counter{nullptr, 0};
  writeNode(d, counter, f);
  // The counting pass gives the exact size, and one extra slot holds the terminator.
  wchar_t* buf = static_cast<wchar_t*>(std::malloc((counter.n + 1) * sizeof(wchar_t)));
  if (!buf) return nullptr;
  Writer w{buf, 0};
  writeNode(d, w, f);
  buf[w.n] = 0;
  if (length) *length = w.n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(w.n);
  return buf;
}

QRNXMLError QRNXMLNode::writeToFile(const wchar_t* path, const char* /*encoding*/,
                                    char nFormat) const {
  wchar_t* text = nullptr;
  size_t length = 0;
  if (d) {
    const int f = nFormat ? 0 : -1;
    Writer counter{nullptr, 0};
    writeNode(d, counter, f);
    text = static_cast<wchar_t*>(std::malloc((counter.n + 1) * sizeof(wchar_t)));
    // Running out of memory is reported as a write failure.
    if (!text) return eQRNXMLErrorCannotWriteFile;
    Writer w{text, 0};
    writeNode(d, w, f);
    text[w.n] = 0;
    length = w.n;
  }

  // Binary mode keeps the UTF-16 bytes unchanged.
  FILE* fp = _tfopen(path, L"wb");
  if (!fp) {
    std::free(text);
    return eQRNXMLErrorCannotOpenWriteFile;
  }
  bool ok = true;
  std::vector<unsigned char> chunk;
  chunk.reserve(1 << 16);
  // A short write clears ok, but the chunk is emptied either way, so writing goes on and the
  // failure is only reported at the end.
  auto flush = [&]() {
    if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), fp) != chunk.size())
      ok = false;
    chunk.clear();
  };
  // Each UTF-16 unit is written low byte first, matching the FF FE mark. The chunk is flushed just
  // before it reaches 64 KiB.
  auto unit = [&](unsigned int u) {
    chunk.push_back(static_cast<unsigned char>(u & 0xFF));
    chunk.push_back(static_cast<unsigned char>((u >> 8) & 0xFF));
    if (chunk.size() >= (1 << 16) - 4) flush();
  };
  // Characters above U+FFFF become a surrogate pair. For U+1F600, v = 0xF600 gives 0xD800 + 0x3D =
  // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  auto ch = [&](wchar_t c) {
    std::uint32_t v = static_cast<std::uint32_t>(c);
    if (v <= 0xFFFF) {
      unit(v);
    } else if (v <= 0x10FFFF) {
      v -= 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(0xFFFD);  // not representable in UTF-16
    }
  };

  chunk.push_back(0xFF);
  chunk.push_back(0xFE);
  // A fixed declaration naming utf-16 goes first unless isDeclaration() reports true for this
  // node.
  if (!isDeclaration()) {
    for (const wchar_t* p = L"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"; *p; ++p) ch(*p);
  }
  for (size_t i = 0; i < length; ++i) ch(text[i]);
  flush();
  std::free(text);
  if (std::fclose(fp) != 0) ok = false;
  // A failed close counts as a write failure too, since buffered bytes may only reach the file
  // then.
  return ok ? eQRNXMLErrorNone : eQRNXMLErrorCannotWriteFile;
}
