// The XML document model: reference-counted nodes reached through QRNXMLNode
// handles, their attributes, children, texts and clear sections, and the order
// array that keeps them in document order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "qrncore/qrnxmlParser.h"
#include "qrnxmlarena.h"
#include "qrnxmlorder.h"
#include "qrnxmltext.h"

using namespace tavro::qrncore;

namespace {

using NodeData = QRNXMLNode::QRNXMLNodeDataTag;

// One more reference on a node, counted in its document too.
inline void retain(NodeData* d) {
  d->ref_count++;
  if (d->pArena) d->pArena->refs++;
}

// A change is about to be made to node d: its document is no longer the tree the
// parser built, and malloc blocks may come into it.
inline void touch(NodeData* d) {
  if (d && d->pArena) {
    d->pArena->intact = false;
    d->pArena->mixed = true;
  }
}

// Releases memory that node d holds: a malloc block, unless it belongs to d's
// document (which releases it with everything else).
inline void releaseHeld(const NodeData* d, const void* p) {
  if (!p) return;
  const XmlArena* a = d->pArena;
  if (a && (!a->mixed || a->Owns(p))) return;
  std::free(const_cast<void*>(p));
}

// First capacities of a node's arrays while a document is being built.
const size_t ARRAY_BLOCK = 4;
const size_t ORDER_BLOCK = 4;

const wchar_t CDATA_OPEN[] = L"<![CDATA[";
const wchar_t CDATA_CLOSE[] = L"]]>";

// Capacity of an array of count elements (count >= 1) while a parse builds
// its node: first, doubled as often as needed. Doubling rather than adding
// fixed blocks keeps an element with very many children linear to build.
inline size_t blockCapacity(size_t count, size_t first) {
  size_t cap = first;
  while (cap < count) cap *= 2;
  return cap;
}

// Makes room for element number count (0-based) of an array. Outside a
// parse the array stays exact. While a parse builds the node (nothing else
// can reach it then) its capacity is always blockCapacity(count), so the
// decision never depends on anything but this node.
void* growArray(void* array, int count, size_t elementSize, bool blocks, size_t first) {
  size_t want;
  const size_t c = static_cast<size_t>(count);
  if (!blocks) {
    want = c + 1;
  } else if (count == 0 || !array) {
    want = blockCapacity(c + 1, first);
  } else {
    size_t have = blockCapacity(c, first);
    if (have >= c + 1) return array;
    want = blockCapacity(c + 1, first);
  }
  return std::realloc(array, want * elementSize);
}

// growArray for an array of node d: an array in d's document memory cannot grow
// in place, so the first change copies it into a malloc block.
void* growHeld(NodeData* d, void* array, int count, size_t elementSize, size_t first) {
  if (array && d->pArena && d->pArena->Owns(array)) {
    void* p = std::malloc((static_cast<size_t>(count) + 1) * elementSize);
    if (p) std::memcpy(p, array, static_cast<size_t>(count) * elementSize);
    return p;
  }
  return growArray(array, count, elementSize, d->memoryIncrease != 0, first);
}

// Shrinks a block-grown array to count elements; an empty one is freed.
template <typename T>
void trimArray(T*& array, int count, size_t first) {
  if (!array) return;
  if (count <= 0) {
    std::free(array);
    array = nullptr;
    return;
  }
  if (blockCapacity(static_cast<size_t>(count), first) == static_cast<size_t>(count)) return;
  void* p = std::realloc(array, static_cast<size_t>(count) * sizeof(T));
  if (p) array = static_cast<T*>(p);
}

}  // namespace

QRNXMLNode QRNXMLNode::emptyQRNXMLNode;
QRNXMLClear QRNXMLNode::emptyQRNXMLClear = {nullptr, nullptr, nullptr};
QRNXMLAttribute QRNXMLNode::emptyQRNXMLAttribute = {nullptr, nullptr};

// ---------------------------------------------------------------------------
// Handles and lifetime

QRNXMLNode::QRNXMLNode(QRNXMLNodeDataTag* p) : d(p) {
  if (d) retain(d);
}

QRNXMLNode::QRNXMLNode(QRNXMLNodeDataTag* parent, const wchar_t* name, char isDecl) : d(nullptr) {
  d = static_cast<QRNXMLNodeDataTag*>(std::malloc(sizeof(QRNXMLNodeDataTag)));
  if (!d) {
    freeText(name);
    return;
  }
  std::memset(d, 0, sizeof(*d));
  d->lpszName = name;
  d->isDeclaration = isDecl;
  d->pParent = parent;
  d->ref_count = 1;
}

QRNXMLNode::QRNXMLNode(const QRNXMLNode& other) : d(other.d) {
  if (d) retain(d);
}

QRNXMLNode& QRNXMLNode::operator=(const QRNXMLNode& other) {
  if (this != &other && d != other.d) {
    deleteNodeContent(0);
    d = other.d;
    if (d) retain(d);
  }
  return *this;
}

QRNXMLNode::~QRNXMLNode() { deleteNodeContent(0); }

QRNXMLNode QRNXMLNode::createXMLTopNode(const wchar_t* name, char isDecl) {
  QRNXMLNode n(nullptr, stringDup(name), isDecl);
  QRNXMLNode r(n.d);
  return r;
}

void QRNXMLNode::releaseData(QRNXMLNodeDataTag* dd, char force) {
  if (!dd) return;
  XmlArena* a = dd->pArena;
  dd->ref_count--;
  if (a) a->refs--;
  if (dd->ref_count > 0 && !force) return;
  // The root of a document as the parser built it: when no handle holds any other
  // of its nodes (every remaining reference is a parent's), or the release is
  // forced, the whole document goes at once, without a walk.
  if (a && a->intact && !dd->pParent && (force || a->refs == a->liveNodes - 1)) {
    XmlArena::Destroy(a);
    return;
  }
  if (a) a->intact = false;
  if (dd->pParent) detachFromParent(dd);
  for (int i = 0; i < dd->nChild; ++i) {
    QRNXMLNodeDataTag* c = dd->pChild[i];
    c->pParent = nullptr;
    releaseData(c, force);
  }
  releaseHeld(dd, dd->pChild);
  for (int i = 0; i < dd->nText; ++i) releaseHeld(dd, dd->pText[i]);
  releaseHeld(dd, dd->pText);
  for (int i = 0; i < dd->nClear; ++i) releaseHeld(dd, dd->pClear[i].lpszValue);
  releaseHeld(dd, dd->pClear);
  for (int i = 0; i < dd->nAttribute; ++i) {
    releaseHeld(dd, dd->pAttribute[i].lpszName);
    releaseHeld(dd, dd->pAttribute[i].lpszValue);
  }
  releaseHeld(dd, dd->pAttribute);
  releaseHeld(dd, dd->pOrder);
  releaseHeld(dd, dd->lpszName);
  if (!a) {
    std::free(dd);
  } else if (--a->liveNodes == 0) {
    // The node's memory is part of its document, which goes with its last node.
    XmlArena::Destroy(a);
  }
}

void QRNXMLNode::deleteNodeContent(char force) {
  // The handle gives up its reference whether or not the node dies, so
  // that a later destruction of this handle cannot release it twice.
  QRNXMLNodeDataTag* dd = d;
  d = nullptr;
  releaseData(dd, force);
}

// ---------------------------------------------------------------------------
// Order maintenance

void* QRNXMLNode::addToOrder(int* pos, int count, void* array, int elementSize,
                             QRNXMLElementType kind) {
  QRNXMLNodeDataTag* dd = d;
  int n = dd->nChild + dd->nText + dd->nClear;
  void* o = growHeld(dd, dd->pOrder, n, sizeof(std::int32_t), ORDER_BLOCK);
  if (!o) return nullptr;
  dd->pOrder = static_cast<std::int32_t*>(o);
  void* a = growHeld(dd, array, count, static_cast<size_t>(elementSize), ARRAY_BLOCK);
  if (!a) return nullptr;

  std::int32_t* order = dd->pOrder;
  int p = *pos;
  if (p < 0 || p >= n) {
    order[n] = count * 4 + kind;
    *pos = count;
    return a;
  }
  std::memmove(order + p + 1, order + p, static_cast<size_t>(n - p) * sizeof(std::int32_t));
  int found = -1;
  for (int j = p + 1; j <= n; ++j) {
    if (kindOf(order[j]) == kind) {
      found = j;
      break;
    }
  }
  if (found < 0) {
    order[p] = count * 4 + kind;
    *pos = count;
    return a;
  }
  int k = indexOf(order[found]);
  order[p] = k * 4 + kind;
  for (int j = found; j <= n; ++j)
    if (kindOf(order[j]) == kind) order[j] += 4;
  char* bytes = static_cast<char*>(a);
  std::memmove(bytes + static_cast<size_t>(k + 1) * elementSize,
               bytes + static_cast<size_t>(k) * elementSize,
               static_cast<size_t>(count - k) * elementSize);
  *pos = k;
  return a;
}

int QRNXMLNode::removeOrderElement(QRNXMLNodeDataTag* dd, QRNXMLElementType kind, int index) {
  // The kind's count has already been lowered.
  int n = dd->nChild + dd->nText + dd->nClear + 1;
  std::int32_t* order = dd->pOrder;
  std::int32_t entry = index * 4 + kind;
  int j = 0;
  while (j < n && order[j] != entry) ++j;
  if (j >= n) return -1;
  int removedAt = j;
  std::memmove(order + j, order + j + 1, static_cast<size_t>(n - j - 1) * sizeof(std::int32_t));
  for (int i = j; i < n - 1; ++i)
    if (kindOf(order[i]) == kind) order[i] -= 4;
  if (n - 1 == 0) {
    releaseHeld(dd, dd->pOrder);
    dd->pOrder = nullptr;
  }
  return removedAt;
}

void QRNXMLNode::detachFromParent(QRNXMLNodeDataTag* dd) {
  QRNXMLNodeDataTag* pa = dd->pParent;
  if (!pa) return;
  if (pa->pArena) pa->pArena->intact = false;
  if (dd->pArena) dd->pArena->intact = false;
  int i = 0;
  while (i < pa->nChild && pa->pChild[i] != dd) ++i;
  if (i >= pa->nChild) return;
  pa->nChild--;
  std::memmove(pa->pChild + i, pa->pChild + i + 1,
               static_cast<size_t>(pa->nChild - i) * sizeof(*pa->pChild));
  if (pa->nChild == 0) {
    releaseHeld(pa, pa->pChild);
    pa->pChild = nullptr;
  }
  removeOrderElement(pa, eNodeChild, i);
  dd->pParent = nullptr;
}

void QRNXMLNode::exactMemory(QRNXMLNodeDataTag* dd) {
  if (!dd || !dd->memoryIncrease) return;
  trimArray(dd->pChild, dd->nChild, ARRAY_BLOCK);
  trimArray(dd->pText, dd->nText, ARRAY_BLOCK);
  trimArray(dd->pClear, dd->nClear, ARRAY_BLOCK);
  trimArray(dd->pAttribute, dd->nAttribute, ARRAY_BLOCK);
  trimArray(dd->pOrder, dd->nChild + dd->nText + dd->nClear, ORDER_BLOCK);
  dd->memoryIncrease = 0;
}

int QRNXMLNode::findPosition(int entry) const {
  if (!d) return -1;
  int n = d->nChild + d->nText + d->nClear;
  for (int j = 0; j < n; ++j)
    if (d->pOrder[j] == entry) return j;
  return -1;
}

// ---------------------------------------------------------------------------
// Reading

bool QRNXMLNode::isEmpty() const { return d == nullptr; }
char QRNXMLNode::isDeclaration() const { return d ? d->isDeclaration : 0; }
const wchar_t* QRNXMLNode::getName() const { return d ? d->lpszName : nullptr; }
QRNXMLNode QRNXMLNode::getParentNode() const { return QRNXMLNode(d ? d->pParent : nullptr); }
int QRNXMLNode::nChildNode() const { return d ? d->nChild : 0; }
int QRNXMLNode::nText() const { return d ? d->nText : 0; }
int QRNXMLNode::nClear() const { return d ? d->nClear : 0; }
int QRNXMLNode::nAttribute() const { return d ? d->nAttribute : 0; }
int QRNXMLNode::nElement() const {
  return d ? d->nChild + d->nText + d->nClear + d->nAttribute : 0;
}

int QRNXMLNode::nChildNode(const wchar_t* name) const {
  if (!d || !name) return 0;
  int n = 0;
  for (int i = 0; i < d->nChild; ++i)
    if (sameText(d->pChild[i]->lpszName, name)) ++n;
  return n;
}

QRNXMLNode QRNXMLNode::getChildNode(int i) const {
  if (!d || i < 0 || i >= d->nChild) return QRNXMLNode();
  return QRNXMLNode(d->pChild[i]);
}

QRNXMLNode QRNXMLNode::getChildNode(const wchar_t* name, int* i) const {
  if (!d || !name) return QRNXMLNode();
  int j = i ? *i : 0;
  if (j < 0) return QRNXMLNode();
  for (; j < d->nChild; ++j) {
    if (sameText(d->pChild[j]->lpszName, name)) {
      if (i) *i = j + 1;
      return QRNXMLNode(d->pChild[j]);
    }
  }
  return QRNXMLNode();
}

QRNXMLNode QRNXMLNode::getChildNode(const wchar_t* name, int j) const {
  if (!d || !name || j < 0) return QRNXMLNode();
  int i = 0;
  QRNXMLNode r;
  do {
    r = getChildNode(name, &i);
    if (r.isEmpty()) return r;
  } while (j-- > 0);
  return r;
}

QRNXMLNode QRNXMLNode::getChildNodeWithAttribute(const wchar_t* name, const wchar_t* attributeName,
                                                 const wchar_t* attributeValue, int* k) const {
  if (!d || !name || !attributeName) return QRNXMLNode();
  int i = k ? *k : 0;
  if (i < 0) return QRNXMLNode();
  for (;;) {
    QRNXMLNode x = getChildNode(name, &i);
    if (x.isEmpty()) return x;
    QRNXMLNodeDataTag* c = x.d;
    bool match = false;
    for (int a = 0; a < c->nAttribute; ++a) {
      if (!sameText(c->pAttribute[a].lpszName, attributeName)) continue;
      if (!attributeValue) {
        match = true;
        break;
      }
      if (!c->pAttribute[a].lpszValue) break;
      if (std::wcscmp(c->pAttribute[a].lpszValue, attributeValue) == 0) {
        match = true;
        break;
      }
    }
    if (match) {
      if (k) *k = i;
      return x;
    }
  }
}

QRNXMLAttribute QRNXMLNode::getAttribute(int i) const {
  if (!d || i < 0 || i >= d->nAttribute) return emptyQRNXMLAttribute;
  return d->pAttribute[i];
}

const wchar_t* QRNXMLNode::getAttributeName(int i) const {
  if (!d || i < 0 || i >= d->nAttribute) return nullptr;
  return d->pAttribute[i].lpszName;
}

const wchar_t* QRNXMLNode::getAttributeValue(int i) const {
  if (!d || i < 0 || i >= d->nAttribute) return nullptr;
  return d->pAttribute[i].lpszValue;
}

const wchar_t* QRNXMLNode::getAttribute(const wchar_t* name, int* j) const {
  if (!d || !name) return nullptr;
  int i = j ? *j : 0;
  if (i < 0) return nullptr;
  for (; i < d->nAttribute; ++i) {
    if (sameText(d->pAttribute[i].lpszName, name)) {
      if (j) *j = i + 1;
      return d->pAttribute[i].lpszValue;
    }
  }
  return nullptr;
}

const wchar_t* QRNXMLNode::getAttribute(const wchar_t* name, int j) const {
  if (!d || !name || j < 0) return nullptr;
  for (int i = 0; i < d->nAttribute; ++i) {
    if (sameText(d->pAttribute[i].lpszName, name)) {
      if (j == 0) return d->pAttribute[i].lpszValue;
      --j;
    }
  }
  return nullptr;
}

bool QRNXMLNode::isAttributeSet(const wchar_t* name) const {
  if (!d || !name) return false;
  for (int i = 0; i < d->nAttribute; ++i)
    if (sameText(d->pAttribute[i].lpszName, name)) return true;
  return false;
}

const wchar_t* QRNXMLNode::getText(int i) const {
  if (!d || i < 0 || i >= d->nText) return nullptr;
  return d->pText[i];
}

QRNXMLClear QRNXMLNode::getClear(int i) const {
  if (!d || i < 0 || i >= d->nClear) return emptyQRNXMLClear;
  return d->pClear[i];
}

QRNXMLNodeContents QRNXMLNode::enumContents(int i) const {
  QRNXMLNodeContents c;
  c.etype = eNodeNULL;
  c.attrib = emptyQRNXMLAttribute;
  c.text = nullptr;
  c.clear = emptyQRNXMLClear;
  if (!d || i < 0) return c;
  if (i < d->nAttribute) {
    c.etype = eNodeAttribute;
    c.attrib = d->pAttribute[i];
    return c;
  }
  i -= d->nAttribute;
  if (i >= d->nChild + d->nText + d->nClear) return c;
  std::int32_t e = d->pOrder[i];
  c.etype = static_cast<QRNXMLElementType>(kindOf(e));
  switch (c.etype) {
    case eNodeChild:
      c.child = QRNXMLNode(d->pChild[indexOf(e)]);
      break;
    case eNodeText:
      c.text = d->pText[indexOf(e)];
      break;
    case eNodeClear:
      c.clear = d->pClear[indexOf(e)];
      break;
    default:
      break;
  }
  return c;
}

int QRNXMLNode::indexText(const wchar_t* t) const {
  if (!d) return -1;
  if (!t) return d->nText ? 0 : -1;
  for (int i = 0; i < d->nText; ++i)
    if (d->pText[i] == t) return i;
  return -1;
}

int QRNXMLNode::indexClear(const wchar_t* v) const {
  if (!d) return -1;
  if (!v) return d->nClear ? 0 : -1;
  for (int i = 0; i < d->nClear; ++i)
    if (d->pClear[i].lpszValue == v) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Positions

int QRNXMLNode::positionOfText(int i) const {
  if (!d || i < 0 || d->nText == 0) return -1;
  if (i >= d->nText) i = d->nText - 1;
  return findPosition(i * 4 + eNodeText);
}

int QRNXMLNode::positionOfText(const wchar_t* t) const { return positionOfText(indexText(t)); }

int QRNXMLNode::positionOfClear(int i) const {
  if (!d || i < 0 || d->nClear == 0) return -1;
  if (i >= d->nClear) i = d->nClear - 1;
  return findPosition(i * 4 + eNodeClear);
}

int QRNXMLNode::positionOfClear(const wchar_t* v) const { return positionOfClear(indexClear(v)); }

int QRNXMLNode::positionOfClear(QRNXMLClear* cs) const {
  return cs ? positionOfClear(cs->lpszValue)
            : positionOfClear(static_cast<const wchar_t*>(nullptr));
}

int QRNXMLNode::positionOfChildNode(int i) const {
  if (!d || i < 0 || d->nChild == 0) return -1;
  if (i >= d->nChild) i = d->nChild - 1;
  return findPosition(i * 4 + eNodeChild);
}

int QRNXMLNode::positionOfChildNode(QRNXMLNode x) const {
  if (!d || !x.d) return -1;
  for (int i = 0; i < d->nChild; ++i)
    if (d->pChild[i] == x.d) return findPosition(i * 4 + eNodeChild);
  return -1;
}

int QRNXMLNode::positionOfChildNode(const wchar_t* name, int count) const {
  if (!name) return positionOfChildNode(count);
  if (!d) return -1;
  if (count < 0) count = 0;
  int last = -1;
  for (int i = 0; i < d->nChild; ++i) {
    if (!sameText(d->pChild[i]->lpszName, name)) continue;
    last = i;
    if (count-- == 0) break;
  }
  if (last < 0) return -1;
  return findPosition(last * 4 + eNodeChild);
}

// ---------------------------------------------------------------------------
// Changing

QRNXMLNode QRNXMLNode::addChild_WOSD(const wchar_t* name, char isDecl, int pos) {
  if (!name) return QRNXMLNode();
  if (!d) {
    freeText(name);
    return QRNXMLNode();
  }
  touch(d);
  QRNXMLNode child(d, name, isDecl);
  if (!child.d) return QRNXMLNode();
  void* a = addToOrder(&pos, d->nChild, d->pChild, sizeof(*d->pChild), eNodeChild);
  if (!a) {
    child.d->pParent = nullptr;
    return QRNXMLNode();
  }
  d->pChild = static_cast<QRNXMLNodeDataTag**>(a);
  d->pChild[pos] = child.d;
  d->nChild++;
  // The new node's first reference is the parent's; the returned handle
  // adds its own.
  QRNXMLNodeDataTag* cd = child.d;
  child.d = nullptr;
  return QRNXMLNode(cd);
}

QRNXMLNode QRNXMLNode::addChild(const wchar_t* name, char isDecl, int pos) {
  if (!name || !d) return QRNXMLNode();
  wchar_t* copy = stringDup(name);
  if (!copy) return QRNXMLNode();
  return addChild_WOSD(copy, isDecl, pos);
}

QRNXMLNode QRNXMLNode::addChild(QRNXMLNode child, int pos) {
  if (!child.d || !d) return child;
  QRNXMLNodeDataTag* cd = child.d;
  touch(d);
  if (cd->pArena) cd->pArena->intact = false;
  int n = d->nChild + d->nText + d->nClear;
  if (cd->pParent) {
    if (cd->pParent == d) {
      // Moving within this node: positions behind the old place shift
      // down when it is removed.
      int oldPos = positionOfChildNode(child);
      if (pos >= 0 && pos < n && oldPos >= 0 && oldPos < pos) --pos;
    }
    // The parent's reference moves over to this node.
    detachFromParent(cd);
  } else {
    retain(cd);
  }
  void* a = addToOrder(&pos, d->nChild, d->pChild, sizeof(*d->pChild), eNodeChild);
  if (!a) {
    // No parent holds it now; the caller's handle still does.
    cd->ref_count--;
    if (cd->pArena) cd->pArena->refs--;
    return child;
  }
  d->pChild = static_cast<QRNXMLNodeDataTag**>(a);
  d->pChild[pos] = cd;
  d->nChild++;
  cd->pParent = d;
  return child;
}

QRNXMLAttribute* QRNXMLNode::addAttribute_WOSD(const wchar_t* name, const wchar_t* value) {
  if (!name || !d) {
    freeText(name);
    freeText(value);
    return &emptyQRNXMLAttribute;
  }
  touch(d);
  void* a = growHeld(d, d->pAttribute, d->nAttribute, sizeof(QRNXMLAttribute), ARRAY_BLOCK);
  if (!a) {
    freeText(name);
    freeText(value);
    return &emptyQRNXMLAttribute;
  }
  d->pAttribute = static_cast<QRNXMLAttribute*>(a);
  QRNXMLAttribute* at = &d->pAttribute[d->nAttribute++];
  at->lpszName = name;
  at->lpszValue = value;
  return at;
}

QRNXMLAttribute* QRNXMLNode::addAttribute(const wchar_t* name, const wchar_t* value) {
  if (!name || !d) return &emptyQRNXMLAttribute;
  wchar_t* n = stringDup(name);
  if (!n) return &emptyQRNXMLAttribute;
  wchar_t* v = nullptr;
  if (value) {
    v = stringDup(value);
    if (!v) {
      std::free(n);
      return &emptyQRNXMLAttribute;
    }
  }
  return addAttribute_WOSD(n, v);
}

const wchar_t* QRNXMLNode::addText_WOSD(const wchar_t* text, int pos) {
  if (!text) return nullptr;
  if (!d) {
    freeText(text);
    return nullptr;
  }
  touch(d);
  void* a = addToOrder(&pos, d->nText, d->pText, sizeof(*d->pText), eNodeText);
  if (!a) {
    freeText(text);
    return nullptr;
  }
  d->pText = static_cast<const wchar_t**>(a);
  d->pText[pos] = text;
  d->nText++;
  return text;
}

const wchar_t* QRNXMLNode::addText(const wchar_t* text, int pos) {
  if (!text || !d) return nullptr;
  return addText_WOSD(stringDup(text), pos);
}

QRNXMLClear* QRNXMLNode::addClear_WOSD(const wchar_t* value, const wchar_t* open,
                                       const wchar_t* close, int pos) {
  if (!value) return &emptyQRNXMLClear;
  if (!d) {
    freeText(value);
    return &emptyQRNXMLClear;
  }
  touch(d);
  void* a = addToOrder(&pos, d->nClear, d->pClear, sizeof(QRNXMLClear), eNodeClear);
  if (!a) {
    freeText(value);
    return &emptyQRNXMLClear;
  }
  d->pClear = static_cast<QRNXMLClear*>(a);
  QRNXMLClear* c = &d->pClear[pos];
  c->lpszValue = value;
  c->lpszOpenTag = open ? open : CDATA_OPEN;
  c->lpszCloseTag = close ? close : CDATA_CLOSE;
  d->nClear++;
  return c;
}

QRNXMLClear* QRNXMLNode::addClear(const wchar_t* value, const wchar_t* open, const wchar_t* close,
                                  int pos) {
  if (!value || !d) return &emptyQRNXMLClear;
  wchar_t* v = stringDup(value);
  if (!v) return &emptyQRNXMLClear;
  return addClear_WOSD(v, open, close, pos);
}

const wchar_t* QRNXMLNode::updateName_WOSD(const wchar_t* name) {
  if (!d) {
    freeText(name);
    return nullptr;
  }
  touch(d);
  if (d->lpszName != name) {
    releaseHeld(d, d->lpszName);
    d->lpszName = name;
  }
  return name;
}

const wchar_t* QRNXMLNode::updateName(const wchar_t* name) {
  if (!d) return nullptr;
  return updateName_WOSD(stringDup(name));
}

QRNXMLAttribute* QRNXMLNode::updateAttribute_WOSD(const wchar_t* value, const wchar_t* name,
                                                  int i) {
  if (!d) {
    freeText(value);
    freeText(name);
    return &emptyQRNXMLAttribute;
  }
  if (i < 0 || i >= d->nAttribute) {
    if (name) return addAttribute_WOSD(name, value);
    freeText(value);
    return nullptr;
  }
  touch(d);
  QRNXMLAttribute* a = &d->pAttribute[i];
  if (a->lpszValue != value) {
    releaseHeld(d, a->lpszValue);
    a->lpszValue = value;
  }
  if (name && name != a->lpszName) {
    releaseHeld(d, a->lpszName);
    a->lpszName = name;
  }
  return a;
}

QRNXMLAttribute* QRNXMLNode::updateAttribute(const wchar_t* value, const wchar_t* name, int i) {
  if (!d) return &emptyQRNXMLAttribute;
  return updateAttribute_WOSD(stringDup(value), stringDup(name), i);
}

QRNXMLAttribute* QRNXMLNode::updateAttribute_WOSD(const wchar_t* value, const wchar_t* name,
                                                  const wchar_t* oldName) {
  if (!d) {
    freeText(value);
    freeText(name);
    return &emptyQRNXMLAttribute;
  }
  if (oldName) {
    for (int i = 0; i < d->nAttribute; ++i)
      if (sameText(d->pAttribute[i].lpszName, oldName)) return updateAttribute_WOSD(value, name, i);
  }
  if (!name) name = stringDup(oldName);
  return addAttribute_WOSD(name, value);
}

QRNXMLAttribute* QRNXMLNode::updateAttribute(const wchar_t* value, const wchar_t* name,
                                             const wchar_t* oldName) {
  if (!d) return &emptyQRNXMLAttribute;
  return updateAttribute_WOSD(stringDup(value), stringDup(name), oldName);
}

QRNXMLAttribute* QRNXMLNode::updateAttribute_WOSD(QRNXMLAttribute* newA, QRNXMLAttribute* oldA) {
  if (!newA) return &emptyQRNXMLAttribute;
  if (!oldA) return addAttribute_WOSD(newA->lpszName, newA->lpszValue);
  return updateAttribute_WOSD(newA->lpszValue, newA->lpszName, oldA->lpszName);
}

QRNXMLAttribute* QRNXMLNode::updateAttribute(QRNXMLAttribute* newA, QRNXMLAttribute* oldA) {
  if (!newA) return &emptyQRNXMLAttribute;
  if (!oldA) return addAttribute(newA->lpszName, newA->lpszValue);
  return updateAttribute(newA->lpszValue, newA->lpszName, oldA->lpszName);
}

const wchar_t* QRNXMLNode::updateText_WOSD(const wchar_t* text, int i) {
  if (!d) {
    freeText(text);
    return nullptr;
  }
  if (!text) return nullptr;
  if (i < 0 || i >= d->nText) return addText_WOSD(text, -1);
  touch(d);
  if (d->pText[i] != text) {
    releaseHeld(d, d->pText[i]);
    d->pText[i] = text;
  }
  return text;
}

const wchar_t* QRNXMLNode::updateText(const wchar_t* text, int i) {
  if (!d || !text) return nullptr;
  return updateText_WOSD(stringDup(text), i);
}

const wchar_t* QRNXMLNode::updateText_WOSD(const wchar_t* newText, const wchar_t* oldText) {
  if (!d) {
    freeText(newText);
    return nullptr;
  }
  int i = indexText(oldText);
  if (i < 0) return addText_WOSD(newText, -1);
  return updateText_WOSD(newText, i);
}

const wchar_t* QRNXMLNode::updateText(const wchar_t* newText, const wchar_t* oldText) {
  if (!d || !newText) return nullptr;
  return updateText_WOSD(stringDup(newText), oldText);
}

QRNXMLClear* QRNXMLNode::updateClear_WOSD(const wchar_t* value, int i) {
  if (!d) {
    freeText(value);
    return &emptyQRNXMLClear;
  }
  if (!value) return &emptyQRNXMLClear;
  if (i < 0 || i >= d->nClear) return addClear_WOSD(value, CDATA_OPEN, CDATA_CLOSE, -1);
  touch(d);
  QRNXMLClear* c = &d->pClear[i];
  if (c->lpszValue != value) {
    releaseHeld(d, c->lpszValue);
    c->lpszValue = value;
  }
  return c;
}

QRNXMLClear* QRNXMLNode::updateClear(const wchar_t* value, int i) {
  if (!d || !value) return &emptyQRNXMLClear;
  return updateClear_WOSD(stringDup(value), i);
}

QRNXMLClear* QRNXMLNode::updateClear_WOSD(const wchar_t* newValue, const wchar_t* oldValue) {
  if (!d) {
    freeText(newValue);
    return &emptyQRNXMLClear;
  }
  int i = indexClear(oldValue);
  if (i < 0) return addClear_WOSD(newValue, CDATA_OPEN, CDATA_CLOSE, -1);
  return updateClear_WOSD(newValue, i);
}

QRNXMLClear* QRNXMLNode::updateClear(const wchar_t* newValue, const wchar_t* oldValue) {
  if (!d || !newValue) return &emptyQRNXMLClear;
  return updateClear_WOSD(stringDup(newValue), oldValue);
}

QRNXMLClear* QRNXMLNode::updateClear_WOSD(QRNXMLClear* newC, QRNXMLClear* oldC) {
  if (!oldC || !newC) return nullptr;
  return updateClear_WOSD(newC->lpszValue, oldC->lpszValue);
}

QRNXMLClear* QRNXMLNode::updateClear(QRNXMLClear* newC, QRNXMLClear* oldC) {
  if (!oldC || !newC) return nullptr;
  return updateClear(newC->lpszValue, oldC->lpszValue);
}

void QRNXMLNode::deleteAttribute(int i) {
  if (!d || i < 0 || i >= d->nAttribute) return;
  touch(d);
  releaseHeld(d, d->pAttribute[i].lpszName);
  releaseHeld(d, d->pAttribute[i].lpszValue);
  d->nAttribute--;
  std::memmove(d->pAttribute + i, d->pAttribute + i + 1,
               static_cast<size_t>(d->nAttribute - i) * sizeof(QRNXMLAttribute));
  if (d->nAttribute == 0) {
    releaseHeld(d, d->pAttribute);
    d->pAttribute = nullptr;
  }
}

void QRNXMLNode::deleteAttribute(const wchar_t* name) {
  if (!d || !name) return;
  for (int i = 0; i < d->nAttribute; ++i) {
    if (sameText(d->pAttribute[i].lpszName, name)) {
      deleteAttribute(i);
      return;
    }
  }
}

void QRNXMLNode::deleteAttribute(QRNXMLAttribute* a) {
  if (a) deleteAttribute(a->lpszName);
}

void QRNXMLNode::deleteText(int i) {
  if (!d || i < 0 || i >= d->nText) return;
  touch(d);
  releaseHeld(d, d->pText[i]);
  d->nText--;
  std::memmove(d->pText + i, d->pText + i + 1,
               static_cast<size_t>(d->nText - i) * sizeof(*d->pText));
  if (d->nText == 0) {
    releaseHeld(d, d->pText);
    d->pText = nullptr;
  }
  removeOrderElement(d, eNodeText, i);
}

void QRNXMLNode::deleteText(const wchar_t* t) { deleteText(indexText(t)); }

void QRNXMLNode::deleteClear(int i) {
  if (!d || i < 0 || i >= d->nClear) return;
  touch(d);
  releaseHeld(d, d->pClear[i].lpszValue);
  d->nClear--;
  std::memmove(d->pClear + i, d->pClear + i + 1,
               static_cast<size_t>(d->nClear - i) * sizeof(QRNXMLClear));
  if (d->nClear == 0) {
    releaseHeld(d, d->pClear);
    d->pClear = nullptr;
  }
  removeOrderElement(d, eNodeClear, i);
}

void QRNXMLNode::deleteClear(const wchar_t* v) { deleteClear(indexClear(v)); }

void QRNXMLNode::deleteClear(QRNXMLClear* cs) {
  if (cs) deleteClear(indexClear(cs->lpszValue));
}
