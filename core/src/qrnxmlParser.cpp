// The XML parser: a forgiving single-pass parser that works in place on the
// caller's wide text and builds a document of QRNXMLNode nodes.
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "qrncore/qrnxmlParser.h"
#include "qrnxmltext.h"

using namespace tavro::qrncore;

namespace {

// Deeper documents are refused: every level is one frame of the recursive
// parser, and the writer and the release walk the tree the same way.
const int QRNXML_MAX_DEPTH = 1000;

// Close of a DOCTYPE with an internal subset; never written into the table.
const wchar_t DOCTYPE_SUBSET_CLOSE[] = L"]>";

}  // namespace

static ALLQRNXMLClearTag QRNXMLClearTags[] = {
    {L"<![CDATA[", 9, L"]]>"},      {L"<!DOCTYPE", 9, L">"}, {L"<PRE>", 5, L"</PRE>"},
    {L"<Script>", 8, L"</Script>"}, {L"<!--", 4, L"-->"},    {nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------
// Parser

namespace {

// Reads the next token; moves the index past it. For a clear-section start
// *row is the table row.
const wchar_t* GetNextToken(QRNXML* x, long* length, XMLTokenTypeTag* type,
                            ALLQRNXMLClearTag** row) {
  const wchar_t* base = x->lpXML;
  const wchar_t* p = base + x->nIndex;
  while (isXMLSpace(*p)) ++p;
  if (*p == 0) {
    x->nIndex = p - base;
    *length = 0;
    *type = eTokenError;
    return p;
  }
  wchar_t c = *p;
  switch (c) {
    case L'<': {
      // Every clear-section open text starts with '<'.
      for (ALLQRNXMLClearTag* r = QRNXMLClearTags; r->lpszOpen; ++r) {
        if (std::wcsncmp(p, r->lpszOpen, r->openTagLen) == 0) {
          x->nIndex = (p - base) + r->openTagLen;
          *row = r;
          *length = r->openTagLen;
          *type = eTokenClear;
          return p;
        }
      }
      if (p[1] == L'?') {
        *type = eTokenDeclaration;
        *length = 2;
      } else if (p[1] == L'/') {
        *type = eTokenTagEnd;
        *length = 2;
      } else {
        *type = eTokenTagStart;
        *length = 1;
      }
      x->nIndex = (p - base) + *length;
      return p;
    }
    case L'=':
      *type = eTokenEquals;
      *length = 1;
      x->nIndex = (p - base) + 1;
      return p;
    case L'>':
      *type = eTokenCloseTag;
      *length = 1;
      x->nIndex = (p - base) + 1;
      return p;
    case L'"':
    case L'\'': {
      const wchar_t* q = p + 1;
      while (*q && *q != c && *q != L'<') ++q;
      if (*q == c) {
        *type = eTokenQuotedText;
        *length = (q - p) + 1;
        x->nIndex = (q - base) + 1;
        return p;
      }
      // No closing quote before the next tag: the quote starts a text.
      break;
    }
    case L'/':
      if (p[1] == L'>') {
        *type = eTokenShortHandClose;
        *length = 2;
        x->nIndex = (p - base) + 2;
        return p;
      }
      break;
    default:
      break;
  }
  // Text token.
  const wchar_t* q = p + 1;
  for (;; ++q) {
    wchar_t t = *q;
    if (t == 0 || t == L'<' || t == L'=' || t == L'>' || (t == L'/' && q[1] == L'>')) {
      x->nIndex = q - base;
      break;
    }
    if (isXMLSpace(t)) {
      x->nIndex = (q - base) + 1;
      break;
    }
  }
  *type = eTokenText;
  *length = q - p;
  return p;
}

}  // namespace

char QRNXMLNode::maybeAddTxT(void* pa, const wchar_t* tokenStart) {
  QRNXML* x = static_cast<QRNXML*>(pa);
  const wchar_t* s = x->lpszText;
  if (!s) return 1;
  x->lpszText = nullptr;
  const wchar_t* e = tokenStart;
  while (s < e && isXMLSpace(*s)) ++s;
  while (e > s && isXMLSpace(e[-1])) --e;
  if (s == e) return 1;
  wchar_t* t = decodeEntities(s, static_cast<size_t>(e - s), x);
  if (!t) {
    if (x->error == eQRNXMLErrorNone) x->error = eQRNXMLErrorNoQRNXML;
    return 0;
  }
  if (!addText_WOSD(t, -1)) {
    x->error = eQRNXMLErrorNoQRNXML;
    return 0;
  }
  return 1;
}

int QRNXMLNode::parseClearTag(void* pa, ALLQRNXMLClearTag* tag) {
  QRNXML* x = static_cast<QRNXML*>(pa);
  const wchar_t* content = x->lpXML + x->nIndex;
  const wchar_t* close = tag->lpszClose;
  const wchar_t* end = nullptr;
  if (tag == &QRNXMLClearTags[1]) {
    // DOCTYPE: an internal subset ("[...]") holds '<' and ends at "]>".
    for (const wchar_t* p = content;; ++p) {
      if (*p == 0) {
        x->error = eQRNXMLErrorUnmatchedEndClearTag;
        return 0;
      }
      if (*p == L'>') {
        end = p;
        break;
      }
      if (*p == L'<') {
        end = std::wcsstr(content, DOCTYPE_SUBSET_CLOSE);
        if (!end) {
          x->error = eQRNXMLErrorUnmatchedEndClearTag;
          return 0;
        }
        close = DOCTYPE_SUBSET_CLOSE;
        break;
      }
    }
  } else {
    end = std::wcsstr(content, tag->lpszClose);
    if (!end) {
      x->error = eQRNXMLErrorUnmatchedEndClearTag;
      return 0;
    }
  }
  wchar_t* value = dupN(content, static_cast<size_t>(end - content));
  if (!value || addClear_WOSD(value, tag->lpszOpen, close, -1) == &emptyQRNXMLClear) {
    x->error = eQRNXMLErrorNoQRNXML;
    return 0;
  }
  x->nIndex = (end - x->lpXML) + static_cast<long>(std::wcslen(close));
  return 1;
}

int QRNXMLNode::ParseXMLElement(void* pa) {
  QRNXML* x = static_cast<QRNXML*>(pa);
  QRNXMLNodeDataTag* dd = d;
  const bool isDecl = dd->isDeclaration != 0;
  enum { Content, AttrName, AttrEquals, AttrValue } st;
  if (x->nFirst) {
    x->nFirst = 0;
    st = Content;
  } else {
    st = AttrName;
  }
  const wchar_t* cand = nullptr;
  long candLen = 0;

  // Adds the candidate attribute name without a value.
  auto addCandidate = [&]() -> bool {
    if (isDecl && candLen > 0 && cand[candLen - 1] == L'?') --candLen;
    if (candLen <= 0) return true;
    wchar_t* n = dupN(cand, static_cast<size_t>(candLen));
    if (!n || addAttribute_WOSD(n, nullptr) == &emptyQRNXMLAttribute) {
      x->error = eQRNXMLErrorNoQRNXML;
      return false;
    }
    return true;
  };

  for (;;) {
    long len;
    XMLTokenTypeTag type;
    ALLQRNXMLClearTag* row = nullptr;
    const wchar_t* tok = GetNextToken(x, &len, &type, &row);
    if (type == eTokenError) {
      if (!isDecl && dd->pParent) {
        x->error = eQRNXMLErrorMissingEndTag;
        x->nIndexMissigEndTag = x->nIndex;
      }
      exactMemory(dd);
      return 0;
    }
    switch (st) {
      case Content:
        switch (type) {
          case eTokenTagStart:
          case eTokenDeclaration: {
            if (!maybeAddTxT(x, tok)) return 0;
            long nlen;
            XMLTokenTypeTag ntype;
            const wchar_t* name = GetNextToken(x, &nlen, &ntype, &row);
            if (ntype != eTokenText) {
              x->error = eQRNXMLErrorMissingTagName;
              return 0;
            }
            if (x->nDepth >= QRNXML_MAX_DEPTH) {
              x->error = eQRNXMLErrorInvalidTag;
              return 0;
            }
            wchar_t* nm = dupN(name, static_cast<size_t>(nlen));
            QRNXMLNode child = addChild_WOSD(nm, type == eTokenDeclaration ? 1 : 0, -1);
            if (child.isEmpty()) {
              x->error = eQRNXMLErrorNoQRNXML;
              return 0;
            }
            child.d->memoryIncrease = 1;
            x->nDepth++;
            int ok = child.ParseXMLElement(x);
            x->nDepth--;
            if (!ok) {
              exactMemory(dd);
              return 0;
            }
            if (x->cbEndTag) {
              if (!dd->lpszName) {
                x->error = eQRNXMLErrorUnmatchedEndTag;
                return 0;
              }
              if (myTagCompare(dd->lpszName, x->lpEndTag) == 0) {
                x->lpEndTag = nullptr;
                x->cbEndTag = 0;
              }
              exactMemory(dd);
              return 1;
            }
            break;
          }
          case eTokenTagEnd: {
            if (!maybeAddTxT(x, tok)) return 0;
            long nlen;
            XMLTokenTypeTag ntype;
            const wchar_t* name = GetNextToken(x, &nlen, &ntype, &row);
            if (ntype != eTokenText) {
              x->error = eQRNXMLErrorMissingEndTagName;
              return 0;
            }
            long clen;
            XMLTokenTypeTag ctype;
            GetNextToken(x, &clen, &ctype, &row);
            if (ctype != eTokenCloseTag) {
              x->error = eQRNXMLErrorMissingEndTagName;
              return 0;
            }
            x->lpszText = x->lpXML + x->nIndex;
            if (myTagCompare(dd->lpszName, name) != 0) {
              x->error = eQRNXMLErrorMissingEndTag;
              x->nIndexMissigEndTag = x->nIndex;
              x->lpEndTag = name;
              x->cbEndTag = nlen;
            }
            exactMemory(dd);
            return 1;
          }
          case eTokenClear:
            if (!maybeAddTxT(x, tok)) return 0;
            if (!parseClearTag(x, row)) return 0;
            x->lpszText = x->lpXML + x->nIndex;
            break;
          default:
            // Stray '=', '>', '/>' and quotes are part of the text.
            break;
        }
        break;

      case AttrName:
        switch (type) {
          case eTokenText:
            cand = tok;
            candLen = len;
            st = AttrEquals;
            break;
          case eTokenCloseTag:
            x->lpszText = x->lpXML + x->nIndex;
            st = Content;
            break;
          case eTokenShortHandClose:
            x->lpszText = x->lpXML + x->nIndex;
            exactMemory(dd);
            return 1;
          default:
            x->error = eQRNXMLErrorUnexpectedToken;
            return 0;
        }
        break;

      case AttrEquals:
        switch (type) {
          case eTokenText: {
            wchar_t* n = dupN(cand, static_cast<size_t>(candLen));
            if (!n || addAttribute_WOSD(n, nullptr) == &emptyQRNXMLAttribute) {
              x->error = eQRNXMLErrorNoQRNXML;
              return 0;
            }
            cand = tok;
            candLen = len;
            break;
          }
          case eTokenEquals:
            st = AttrValue;
            break;
          case eTokenCloseTag:
            x->lpszText = x->lpXML + x->nIndex;
            if (!addCandidate()) return 0;
            st = Content;
            break;
          case eTokenShortHandClose:
            x->lpszText = x->lpXML + x->nIndex;
            if (!addCandidate()) return 0;
            exactMemory(dd);
            return 1;
          default:
            x->error = eQRNXMLErrorUnexpectedToken;
            return 0;
        }
        break;

      case AttrValue:
        if (type == eTokenText || type == eTokenQuotedText) {
          const wchar_t* v = tok;
          long vlen = len;
          if (isDecl && vlen > 0 && v[vlen - 1] == L'?') --vlen;
          if (type == eTokenQuotedText) {
            ++v;
            vlen -= 2;
            if (vlen < 0) vlen = 0;
          }
          wchar_t* value = decodeEntities(v, static_cast<size_t>(vlen), x);
          if (!value) {
            if (x->error == eQRNXMLErrorNone) x->error = eQRNXMLErrorNoQRNXML;
            return 0;
          }
          wchar_t* n = dupN(cand, static_cast<size_t>(candLen));
          if (!n || addAttribute_WOSD(n, value) == &emptyQRNXMLAttribute) {
            if (!n) std::free(value);
            x->error = eQRNXMLErrorNoQRNXML;
            return 0;
          }
          st = AttrName;
        } else {
          x->error = eQRNXMLErrorUnexpectedToken;
          return 0;
        }
        break;
    }
  }
}

namespace {

void lineAndColumn(const wchar_t* text, long index, QRNXMLResults* r) {
  long line = 1;
  long column = 1;
  for (long i = 0; i < index && text[i]; ++i) {
    if (text[i] == L'\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  r->nLine = line > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(line);
  r->nColumn = column > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(column);
}

}  // namespace

QRNXMLNode QRNXMLNode::parseString(const wchar_t* text, const wchar_t* tag,
                                   QRNXMLResults* results) {
  if (!text) {
    if (results) {
      results->error = eQRNXMLErrorNoElements;
      results->nLine = 0;
      results->nColumn = 0;
    }
    return QRNXMLNode();
  }

  QRNXMLNode doc(nullptr, nullptr, 0);
  if (doc.isEmpty()) {
    if (results) {
      results->error = eQRNXMLErrorNoQRNXML;
      results->nLine = 0;
      results->nColumn = 0;
    }
    return QRNXMLNode();
  }
  doc.d->memoryIncrease = 1;

  QRNXML x;
  std::memset(&x, 0, sizeof(x));
  x.lpXML = text;
  x.lpszText = text;
  x.nFirst = 1;
  x.error = eQRNXMLErrorNone;
  doc.ParseXMLElement(&x);
  exactMemory(doc.d);

  QRNXMLNode result = doc;
  if (doc.d->nChild == 1 && doc.d->nAttribute == 0 && doc.d->nText == 0 && doc.d->nClear == 0) {
    result = QRNXMLNode(doc.d->pChild[0]);
  }
  doc.deleteNodeContent(0);

  if (results) {
    results->error = x.error;
    if (x.error != eQRNXMLErrorNone) {
      long at = x.error == eQRNXMLErrorMissingEndTag ? x.nIndexMissigEndTag : x.nIndex;
      lineAndColumn(text, at, results);
    }
  }
  if (x.error > eQRNXMLErrorMissingEndTag) return QRNXMLNode();

  if (tag && *tag && !sameText(result.getName(), tag)) {
    QRNXMLNode where = result;
    QRNXMLNode found;
    int i = 0;
    while (i < where.nChildNode()) {
      QRNXMLNode c = where.getChildNode(i);
      if (sameText(c.getName(), tag)) {
        found = c;
        break;
      }
      if (c.isDeclaration()) {
        where = c;
        i = 0;
        continue;
      }
      ++i;
    }
    if (found.isEmpty()) {
      if (results) {
        results->error = eQRNXMLErrorFirstTagNotFound;
        results->nLine = 0;
        results->nColumn = 0;
      }
      return QRNXMLNode();
    }
    result = found;
  }
  return result;
}

const wchar_t* QRNXMLNode::getError(QRNXMLError e) {
  switch (static_cast<int>(e)) {
    case 0:
      return L"No error";
    case 1:
      return L"Warning: Unmatched end tag";
    case 2:
      return L"Error: No QRNXML data";
    case 3:
      return L"Error: First token not start tag";
    case 4:
      return L"Error: Missing start tag name";
    case 5:
      return L"Error: Missing end tag name";
    case 6:
      return L"Error: Unmatched quote";
    case 7:
      return L"Error: Unmatched end tag";
    case 8:
      return L"Error: Unmatched clear tag end";
    case 9:
      return L"Error: Unexpected token found";
    case 10:
      return L"Error: Invalid tag found";
    case 11:
      return L"Error: No elements found";
    case 12:
      return L"Error: File not found";
    case 13:
      return L"Error: First Tag not found";
    case 14:
      return L"Error: Unknown character entity";
    case 15:
      return L"Error: unable to convert between UNICODE and MultiByte chars";
    case 16:
      return L"Error: unable to open file for writing";
    case 17:
      return L"Error: cannot write into file";
    case 18:
      return L"Warning: Base64-string length is not a multiple of 4";
    case 19:
      return L"Error: Base64-string contains an illegal character";
    case 20:
      return L"Warning: Base64-string is truncated";
    case 21:
      return L"Error: Base64 decode output buffer is too small";
    default:
      return L"Unknown";
  }
}

ALLQRNXMLClearTag* QRNXMLNode::getClearTagTable() { return QRNXMLClearTags; }
