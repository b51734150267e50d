// The XML parser: a forgiving single-pass parser that reads the caller's wide
// text in place and builds a document of QRNXMLNode nodes in the memory of
// one document (qrnxmlarena.h).
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "qrncore/qrnxmlParser.h"
#include "qrnxmlarena.h"
#include "qrnxmlbuilder.h"
#include "qrnxmlorder.h"
#include "qrnxmltext.h"

using namespace tavro::qrncore;

namespace {

using NodeData = QRNXMLNode::QRNXMLNodeDataTag;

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
// Tokenizer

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
      // Every clear-section open text starts with "<!", "<P" or "<S".
      const wchar_t next = p[1];
      if (next == L'!' || next == L'P' || next == L'S') {
        for (ALLQRNXMLClearTag* r = QRNXMLClearTags; r->lpszOpen; ++r) {
          if (std::wcsncmp(p, r->lpszOpen, r->openTagLen) == 0) {
            x->nIndex = (p - base) + r->openTagLen;
            *row = r;
            *length = r->openTagLen;
            *type = eTokenClear;
            return p;
          }
        }
      }
      if (next == L'?') {
        *type = eTokenDeclaration;
        *length = 2;
      } else if (next == L'/') {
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
    // Most characters of a name or a word are none of the stoppers below.
    if (t > L'>') continue;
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

// In an element's content only a token that starts with '<' (or the end of
// the input) does anything: texts, quoted texts, '=', '>' and "/>" there all
// become part of the pending text, and none of them reaches past a '<'. So the
// tokens before it need not be read one by one: the index moves to the next '<'
// or to the end of the text, which is end (its terminator).
void SkipToTagOrEnd(QRNXML* x, const wchar_t* end) {
  const wchar_t* p = x->lpXML + x->nIndex;
#ifdef __SSE2__
  // Four characters at a time while none is '<'.
  const __m128i lt = _mm_set1_epi32(L'<');
  while (end - p >= 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hit = _mm_movemask_epi8(_mm_cmpeq_epi32(v, lt));
    if (hit) {
      x->nIndex = (p - x->lpXML) + __builtin_ctz(static_cast<unsigned>(hit)) / 4;
      return;
    }
    p += 4;
  }
#endif
  while (p < end && *p != L'<') ++p;
  x->nIndex = p - x->lpXML;
}

// Where the clear section whose content starts at content ends: the start of
// its close text, which *close becomes. Null when the close is missing.
const wchar_t* findClearEnd(const wchar_t* content, const ALLQRNXMLClearTag* tag,
                            const wchar_t** close) {
  *close = tag->lpszClose;
  if (tag != &QRNXMLClearTags[1]) return std::wcsstr(content, tag->lpszClose);
  // DOCTYPE: an internal subset ("[...]") holds '<' and ends at "]>".
  for (const wchar_t* p = content;; ++p) {
    if (*p == 0) return nullptr;
    if (*p == L'>') return p;
    if (*p == L'<') {
      *close = DOCTYPE_SUBSET_CLOSE;
      return std::wcsstr(content, DOCTYPE_SUBSET_CLOSE);
    }
  }
}

// The text between s and e without leading and trailing whitespace.
void trimSpan(const wchar_t*& s, const wchar_t*& e) {
  while (s < e && isXMLSpace(*s)) ++s;
  while (e > s && isXMLSpace(e[-1])) --e;
}

// ---------------------------------------------------------------------------
// Lines and columns

// Counts lines from the start of the input as the parse moves on, so that a
// position is known even after the input before it was overwritten by the
// compaction of texts. Counting stops at a terminator.
class LineCounter {
 public:
  explicit LineCounter(const wchar_t* text) : at_(text), lineStart_(text) {}

  void advance(const wchar_t* to) {
    while (at_ < to) {
#ifdef __SSE2__
      if (to - at_ >= 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_));
        const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32(L'\n')),
                                                       _mm_cmpeq_epi32(v, _mm_setzero_si128())));
        if (hit == 0) {
          at_ += 4;
          continue;
        }
      }
#endif
      const wchar_t c = *at_;
      if (c == 0) return;
      if (c == L'\n') {
        ++line_;
        lineStart_ = at_ + 1;
      }
      ++at_;
    }
  }

  // Line and column of the character at p (at or after every earlier request).
  void position(const wchar_t* p, std::int32_t& line, std::int32_t& column) {
    advance(p);
    const long col = 1 + static_cast<long>(at_ - lineStart_);
    line = line_ > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(line_);
    column = col > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(col);
  }

 private:
  const wchar_t* at_;
  const wchar_t* lineStart_;
  long line_ = 1;
};

// ---------------------------------------------------------------------------
// Building

// A stack of the items of the elements being read, in pieces mapped of their
// own: an element with very many children (a catalogue's root) neither copies
// its stack as it grows nor keeps it whole while its items move into their
// array, since each piece goes back to the system as soon as it is emptied.
template <typename T>
class ItemStack {
 public:
  ItemStack() = default;
  ItemStack(const ItemStack&) = delete;
  ItemStack& operator=(const ItemStack&) = delete;
  ~ItemStack() {
    if (spare_) pieces_.push_back(spare_);
    for (T* piece : pieces_) {
      // One piece stays with the thread for its next parse: a small
      // document then costs no call into the system for its stacks.
      T*& kept = Kept().piece;
      if (!kept) {
        kept = piece;
      } else {
        unmapPiece(piece);
      }
    }
  }

  size_t size() const { return size_; }
  void push_back(const T& item) {
    if (size_ == pieces_.size() * kPer) addPiece();
    pieces_[size_ / kPer][size_ % kPer] = item;
    ++size_;
  }
  // Moves the items from index `from` on into `out` (room for size() - from),
  // emptying the stack down to `from`.
  void moveTop(size_t from, T* out) {
    while (size_ > from) {
      const size_t inPiece = (size_ - 1) % kPer + 1;  // items in the last piece
      const size_t n = std::min(inPiece, size_ - from);
      std::memcpy(static_cast<void*>(out + (size_ - n - from)),
                  pieces_.back() + (inPiece - n), n * sizeof(T));
      size_ -= n;
      if (n == inPiece) dropPiece();
    }
  }

 private:
  static const size_t kPieceBytes = size_t{256} << 10;
  static const size_t kPer = kPieceBytes / sizeof(T);

  static void unmapPiece(T* piece) { ::munmap(piece, kPieceBytes); }
  struct KeptPiece {
    T* piece = nullptr;
    ~KeptPiece() {
      if (piece) unmapPiece(piece);
    }
  };
  static KeptPiece& Kept() {
    static thread_local KeptPiece kept;
    return kept;
  }
  void addPiece() {
    T* piece = spare_;
    spare_ = nullptr;
    if (!piece) {
      piece = Kept().piece;
      Kept().piece = nullptr;
    }
    if (!piece) {
      void* p = ::mmap(nullptr, kPieceBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      piece = static_cast<T*>(p);
    }
    try {
      pieces_.push_back(piece);
    } catch (...) {
      unmapPiece(piece);
      throw;
    }
  }
  // The last piece is empty: one is kept for the next push, the rest go back.
  void dropPiece() {
    T* piece = pieces_.back();
    pieces_.pop_back();
    if (spare_) unmapPiece(spare_);
    spare_ = piece;
  }

  std::vector<T*> pieces_;
  T* spare_ = nullptr;
  size_t size_ = 0;
};

// Builds elements into the memory of one document. The items of the elements
// being read wait on stacks shared by all levels; when an element is complete
// its items move into arrays of exactly their size, one allocation per array.
class Builder {
 public:
  // end: the terminator of the text (its first NUL character).
  Builder(QRNXML* x, const wchar_t* end, XmlArena* arena, wchar_t* compactTo)
      : x_(x),
        end_(end),
        a_(arena),
        w_(compactTo),
        base_(compactTo),
        nextDrop_(x->lpXML + kDropEvery),
        lines_(x->lpXML) {}

  // A new node of the document with count 1 (its parent's, or the caller's for
  // a root); null when memory runs out.
  NodeData* newNode(NodeData* parent, const wchar_t* name, char isDeclaration) {
    NodeData* n = static_cast<NodeData*>(a_->Allocate(sizeof(NodeData)));
    if (!n) return nullptr;
    std::memset(n, 0, sizeof(*n));
    n->lpszName = name;
    n->isDeclaration = isDeclaration;
    n->pParent = parent;
    n->ref_count = 1;
    n->pArena = a_;
    a_->liveNodes++;
    a_->refs++;
    return n;
  }

  // Parses the element of node dd (its content when the state's first-call flag
  // is set, else from inside its start tag) and gives it its items. As
  // ParseXMLElement: 1 when the element is complete, 0 on failure.
  int element(NodeData* dd) {
    const Marks m{attrs_.size(), children_.size(), texts_.size(), clears_.size(), order_.size()};
    const int r = read(dd, m);
    if (!finish(dd, m)) {
      x_->error = eQRNXMLErrorNoQRNXML;
      return 0;
    }
    return r;
  }

  // End of the compacted texts.
  wchar_t* compacted() const { return w_; }

  void report(QRNXMLResults* r) {
    r->error = x_->error;
    if (x_->error == eQRNXMLErrorNone) return;
    if (x_->error == eQRNXMLErrorMissingEndTag) {
      r->nLine = missLine_;
      r->nColumn = missColumn_;
    } else {
      lines_.position(x_->lpXML + x_->nIndex, r->nLine, r->nColumn);
    }
  }

 private:
  struct Marks {
    size_t attrs, children, texts, clears, order;
  };

  int read(NodeData* dd, const Marks& m);

  // Error 1 (a warning), with the position where it happened.
  void missingEndTag() {
    x_->error = eQRNXMLErrorMissingEndTag;
    x_->nIndexMissigEndTag = x_->nIndex;
    lines_.position(x_->lpXML + x_->nIndex, missLine_, missColumn_);
  }

  // A terminated copy of the n characters at s, entities decoded when decode is
  // set: written back into the input's own buffer when compacting, else into the
  // document's memory. Null (error set) on failure.
  //
  // Compacting is safe because every stored text is preceded, after the text
  // stored before it, by at least one character that is never stored (the '<'
  // of a name, the space or quote before an attribute, the '>' before content,
  // the open text of a clear section) and decoding never lengthens a text: the
  // write position stays before s, and the copy with its terminator ends within
  // the characters already read.
  const wchar_t* store(const wchar_t* s, size_t n, bool decode) {
    const bool entities = decode && std::wmemchr(s, L'&', n) != nullptr;
    wchar_t* out;
    if (w_) {
      // Lines are counted before their characters are overwritten.
      lines_.advance(s + n);
      if (s >= nextDrop_) dropRead(s);
      out = w_;
    } else {
      out = a_->AllocateText(n);
      if (!out) {
        x_->error = eQRNXMLErrorNoQRNXML;
        return nullptr;
      }
    }
    size_t len = n;
    if (entities) {
      len = decodeEntitiesInto(s, n, out, x_);
      if (len == kDecodeFailed) return nullptr;
    } else if (n) {
      std::wmemmove(out, s, n);
    }
    out[len] = 0;
    if (w_)
      w_ = out + len + 1;
    else if (len < n)
      a_->GiveBack(out + len + 1);
    return out;
  }

  // A name as store keeps it, but a name met a moment ago is shared rather
  // than kept again: documents repeat a handful of element and attribute
  // names thousands of times. Names are never changed in place, and the copy
  // lives in the document's memory as long as any node does.
  const wchar_t* storeName(const wchar_t* s, size_t n) {
    if (n == 0 || n > kNameMax) return store(s, n, false);
    std::uint32_t h = static_cast<std::uint32_t>(n);
    for (size_t i = 0; i < n; ++i) h = h * 31u + static_cast<std::uint32_t>(s[i]);
    Name& slot = names_[(h ^ (h >> 7)) & (kNames - 1)];
    if (slot.text && slot.length == n && std::wmemcmp(slot.text, s, n) == 0) return slot.text;
    const wchar_t* t = store(s, n, false);
    if (t) slot = Name{t, n};
    return t;
  }

  // The input read so far that neither a kept text nor a pending piece of the
  // parse still needs goes back to the system, so that the document's wide
  // text and its growing tree are not both held whole. Only what lies beyond
  // where the compacted texts are expected to end is given back (the texts'
  // share of the input so far, with room to spare), so that the compaction
  // does not touch given-back pages again.
  void dropRead(const wchar_t* s) {
    nextDrop_ = s + kDropEvery;
    const wchar_t* upTo = s;
    if (x_->lpszText && x_->lpszText < upTo) upTo = x_->lpszText;
    if (x_->cbEndTag && x_->lpEndTag && x_->lpEndTag < upTo) upTo = x_->lpEndTag;
    const double read = static_cast<double>(s - base_);
    const double kept = static_cast<double>(w_ - base_);
    const double total = static_cast<double>(end_ - base_);
    const double expected = kept / read * total * 1.03 + static_cast<double>(kDropEvery);
    if (expected >= total) return;
    const wchar_t* from = base_ + static_cast<size_t>(expected);
    if (from < w_) from = w_;
    a_->DropText(from, upTo);
  }

  // maybeAddTxT: the pending text up to tokenStart, trimmed and decoded.
  bool addPendingText(const wchar_t* tokenStart, const Marks& m) {
    const wchar_t* s = x_->lpszText;
    if (!s) return true;
    x_->lpszText = nullptr;
    const wchar_t* e = tokenStart;
    trimSpan(s, e);
    if (s == e) return true;
    const wchar_t* t = store(s, static_cast<size_t>(e - s), true);
    if (!t) {
      if (x_->error == eQRNXMLErrorNone) x_->error = eQRNXMLErrorNoQRNXML;
      return false;
    }
    order_.push_back(static_cast<std::int32_t>((texts_.size() - m.texts) * 4 + eNodeText));
    texts_.push_back(t);
    return true;
  }

  // parseClearTag: the clear section whose open text was just read.
  bool addClear(const ALLQRNXMLClearTag* row, const Marks& m) {
    const wchar_t* content = x_->lpXML + x_->nIndex;
    const wchar_t* close;
    const wchar_t* end = findClearEnd(content, row, &close);
    if (!end) {
      x_->error = eQRNXMLErrorUnmatchedEndClearTag;
      return false;
    }
    const wchar_t* value = store(content, static_cast<size_t>(end - content), false);
    if (!value) return false;
    order_.push_back(static_cast<std::int32_t>((clears_.size() - m.clears) * 4 + eNodeClear));
    clears_.push_back(QRNXMLClear{value, row->lpszOpen, close});
    x_->nIndex = (end - x_->lpXML) + static_cast<long>(std::wcslen(close));
    return true;
  }

  bool addAttribute(const wchar_t* name, long nameLen, const wchar_t* value, long valueLen) {
    // The name first: texts are compacted in the order of the input.
    const wchar_t* n = storeName(name, static_cast<size_t>(nameLen));
    if (!n) return false;
    const wchar_t* v = nullptr;
    if (value) {
      v = store(value, static_cast<size_t>(valueLen), true);
      if (!v) {
        if (x_->error == eQRNXMLErrorNone) x_->error = eQRNXMLErrorNoQRNXML;
        return false;
      }
    }
    attrs_.push_back(QRNXMLAttribute{n, v});
    return true;
  }

  // Moves the items of dd (above the marks) into arrays of their own.
  template <typename T>
  bool take(ItemStack<T>& stack, size_t from, T*& array) {
    const size_t n = stack.size() - from;
    if (n == 0) return true;
    T* p = static_cast<T*>(a_->Allocate(n * sizeof(T)));
    if (!p) return false;
    stack.moveTop(from, p);
    array = p;
    return true;
  }
  template <typename T>
  bool take(std::vector<T>& stack, size_t from, T*& array) {
    const size_t n = stack.size() - from;
    if (n == 0) return true;
    T* p = static_cast<T*>(a_->Allocate(n * sizeof(T)));
    if (!p) return false;
    std::memcpy(static_cast<void*>(p), stack.data() + from, n * sizeof(T));
    array = p;
    stack.resize(from);
    return true;
  }

  bool finish(NodeData* dd, const Marks& m) {
    const size_t nc = children_.size() - m.children;
    const size_t nt = texts_.size() - m.texts;
    const size_t nl = clears_.size() - m.clears;
    const size_t na = attrs_.size() - m.attrs;
    if (nc > INT32_MAX || nt > INT32_MAX || nl > INT32_MAX || na > INT32_MAX) return false;
    if (!take(children_, m.children, dd->pChild) || !take(texts_, m.texts, dd->pText) ||
        !take(clears_, m.clears, dd->pClear) || !take(attrs_, m.attrs, dd->pAttribute) ||
        !take(order_, m.order, dd->pOrder))
      return false;
    dd->nChild = static_cast<std::int32_t>(nc);
    dd->nText = static_cast<std::int32_t>(nt);
    dd->nClear = static_cast<std::int32_t>(nl);
    dd->nAttribute = static_cast<std::int32_t>(na);
    return true;
  }

  // Input characters between two looks for input to give back (1 MiB).
  static const size_t kDropEvery = size_t{1} << 18;
  // Names shared: up to this length, in a table of this many recent ones.
  static const size_t kNameMax = 64;
  static const size_t kNames = 64;
  struct Name {
    const wchar_t* text;
    size_t length;
  };

  QRNXML* x_;
  const wchar_t* end_;
  XmlArena* a_;
  wchar_t* w_;  // where the next compacted text goes; null: copy texts
  const wchar_t* base_;      // the start of the compacted texts
  const wchar_t* nextDrop_;  // the input position of the next look
  Name names_[kNames] = {};
  LineCounter lines_;
  std::int32_t missLine_ = 0;
  std::int32_t missColumn_ = 0;
  ItemStack<NodeData*> children_;
  std::vector<const wchar_t*> texts_;
  std::vector<QRNXMLClear> clears_;
  std::vector<QRNXMLAttribute> attrs_;
  ItemStack<std::int32_t> order_;
};

int Builder::read(NodeData* dd, const Marks& m) {
  QRNXML* x = x_;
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
    if (!addAttribute(cand, candLen, nullptr, 0)) {
      if (x->error == eQRNXMLErrorNone) x->error = eQRNXMLErrorNoQRNXML;
      return false;
    }
    return true;
  };

  for (;;) {
    long len;
    XMLTokenTypeTag type;
    ALLQRNXMLClearTag* row = nullptr;
    if (st == Content) SkipToTagOrEnd(x, end_);
    const wchar_t* tok = GetNextToken(x, &len, &type, &row);
    if (type == eTokenError) {
      if (!isDecl && dd->pParent) missingEndTag();
      return 0;
    }
    switch (st) {
      case Content:
        switch (type) {
          case eTokenTagStart:
          case eTokenDeclaration: {
            if (!addPendingText(tok, m)) return 0;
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
            const wchar_t* nm = storeName(name, static_cast<size_t>(nlen));
            NodeData* child = nm ? newNode(dd, nm, type == eTokenDeclaration ? 1 : 0) : nullptr;
            if (!child) {
              x->error = eQRNXMLErrorNoQRNXML;
              return 0;
            }
            order_.push_back(
                static_cast<std::int32_t>((children_.size() - m.children) * 4 + eNodeChild));
            children_.push_back(child);
            x->nDepth++;
            const int ok = element(child);
            x->nDepth--;
            if (!ok) return 0;
            if (x->cbEndTag) {
              if (!dd->lpszName) {
                x->error = eQRNXMLErrorUnmatchedEndTag;
                return 0;
              }
              if (myTagCompare(dd->lpszName, x->lpEndTag) == 0) {
                x->lpEndTag = nullptr;
                x->cbEndTag = 0;
              }
              return 1;
            }
            break;
          }
          case eTokenTagEnd: {
            if (!addPendingText(tok, m)) return 0;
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
              missingEndTag();
              x->lpEndTag = name;
              x->cbEndTag = nlen;
            }
            return 1;
          }
          case eTokenClear:
            if (!addPendingText(tok, m)) return 0;
            if (!addClear(row, m)) return 0;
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
            return 1;
          default:
            x->error = eQRNXMLErrorUnexpectedToken;
            return 0;
        }
        break;

      case AttrEquals:
        switch (type) {
          case eTokenText:
            if (!addAttribute(cand, candLen, nullptr, 0)) {
              if (x->error == eQRNXMLErrorNone) x->error = eQRNXMLErrorNoQRNXML;
              return 0;
            }
            cand = tok;
            candLen = len;
            break;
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
          if (!addAttribute(cand, candLen, v, vlen)) return 0;
          st = AttrName;
        } else {
          x->error = eQRNXMLErrorUnexpectedToken;
          return 0;
        }
        break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The parser's steps as members of the node

char QRNXMLNode::maybeAddTxT(void* pa, const wchar_t* tokenStart) {
  QRNXML* x = static_cast<QRNXML*>(pa);
  const wchar_t* s = x->lpszText;
  if (!s) return 1;
  x->lpszText = nullptr;
  const wchar_t* e = tokenStart;
  trimSpan(s, e);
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
  const wchar_t* close;
  const wchar_t* end = findClearEnd(content, tag, &close);
  if (!end) {
    x->error = eQRNXMLErrorUnmatchedEndClearTag;
    return 0;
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
  if (!d || !x) return 0;
  // The element is read into a node of a document of its own, which stands in
  // for this node (same name, parent and kind), and its items then move here.
  XmlArena* arena = XmlArena::Create(0);
  if (!arena) {
    x->error = eQRNXMLErrorNoQRNXML;
    return 0;
  }
  Builder b(x, x->lpXML + std::wcslen(x->lpXML), arena, nullptr);
  NodeData* stand = b.newNode(d->pParent, d->lpszName, d->isDeclaration);
  if (!stand) {
    XmlArena::Destroy(arena);
    x->error = eQRNXMLErrorNoQRNXML;
    return 0;
  }
  int r;
  try {
    r = b.element(stand);
  } catch (const std::bad_alloc&) {
    // Nothing has moved here yet; the stand-in's document goes as a whole.
    XmlArena::Destroy(arena);
    x->error = eQRNXMLErrorNoQRNXML;
    return 0;
  }
  stand->lpszName = nullptr;
  stand->pParent = nullptr;
  for (int i = 0; i < stand->nAttribute; ++i)
    addAttribute(stand->pAttribute[i].lpszName, stand->pAttribute[i].lpszValue);
  // Moving a child changes the stand-in's arrays: collect the items first.
  const int n = stand->nChild + stand->nText + stand->nClear;
  std::vector<std::int32_t> order(stand->pOrder, stand->pOrder + n);
  std::vector<NodeData*> children(stand->pChild, stand->pChild + stand->nChild);
  for (std::int32_t e : order) {
    switch (kindOf(e)) {
      case eNodeChild:
        addChild(QRNXMLNode(children[static_cast<size_t>(indexOf(e))]), -1);
        break;
      case eNodeText:
        addText(stand->pText[indexOf(e)], -1);
        break;
      case eNodeClear: {
        const QRNXMLClear& c = stand->pClear[indexOf(e)];
        addClear(c.lpszValue, c.lpszOpenTag, c.lpszCloseTag, -1);
        break;
      }
      default:
        break;
    }
  }
  releaseData(stand, 0);
  return r;
}

// ---------------------------------------------------------------------------
// Documents

QRNXMLNode tavro::qrncore::ParseDocument(const wchar_t* text, size_t length, wchar_t* compactTo,
                                         XmlArena* arena, const wchar_t* tag,
                                         QRNXMLResults* results) {
  QRNXML x;
  std::memset(&x, 0, sizeof(x));
  x.lpXML = text;
  x.lpszText = text;
  x.nFirst = 1;
  x.error = eQRNXMLErrorNone;
  Builder b(&x, text + length, arena, compactTo);

  // The document node: no name, no parent, not a declaration, count 1.
  NodeData* doc = b.newNode(nullptr, nullptr, 0);
  if (doc) {
    try {
      b.element(doc);
    } catch (const std::bad_alloc&) {
      x.error = eQRNXMLErrorNoQRNXML;
    }
  } else {
    x.error = eQRNXMLErrorNoQRNXML;
  }
  if (results) b.report(results);
  // Errors drop the document (1 is a warning and keeps it).
  if (x.error > eQRNXMLErrorMissingEndTag) {
    XmlArena::Destroy(arena);
    return QRNXMLNode();
  }

  NodeData* root = doc;
  if (doc->nChild == 1 && doc->nAttribute == 0 && doc->nText == 0 && doc->nClear == 0) {
    // The only child stands for the document: the document node goes, and its
    // reference on the child passes to the result.
    root = doc->pChild[0];
    root->pParent = nullptr;
    arena->liveNodes--;
    arena->refs--;
  }
  if (compactTo) arena->TrimText(b.compacted());
  QRNXMLNode result(root);
  // The result takes over the reference the root already had.
  root->ref_count--;
  arena->refs--;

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
  // The caller's text stays as it is: texts are copied into the document, which
  // needs about five bytes for every character of the input.
  const size_t length = std::wcslen(text);
  XmlArena* arena = XmlArena::Create(length * 5);
  if (!arena) {
    if (results) {
      results->error = eQRNXMLErrorNoQRNXML;
      results->nLine = 0;
      results->nColumn = 0;
    }
    return QRNXMLNode();
  }
  return ParseDocument(text, length, nullptr, arena, tag, results);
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
