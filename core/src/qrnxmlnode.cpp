// The XML document model: reference-counted nodes reached through QRNXMLNode
// handles, their lifetime, and the order array that keeps their items in
// document order. Reading: qrnxmlnoderead.cpp; changing: qrnxmlnodeedit.cpp.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "qrncore/qrnxmlParser.h"
#include "qrnxmlarena.h"
#include "qrnxmlnodeheld.h"
#include "qrnxmlorder.h"
#include "qrnxmltext.h"

using namespace tavro::qrncore;
using namespace tavro::qrncore::xmlnode;

// These shared empty objects are what many add and update methods return on failure instead of a
// null pointer; the clear and the attribute have every field null.
QRNXMLNode QRNXMLNode::emptyQRNXMLNode;
QRNXMLClear QRNXMLNode::emptyQRNXMLClear = {nullptr, nullptr, nullptr};
QRNXMLAttribute QRNXMLNode::emptyQRNXMLAttribute = {nullptr, nullptr};

// ---------------------------------------------------------------------------
// Handles and lifetime

QRNXMLNode::QRNXMLNode(QRNXMLNodeDataTag* p) : d(p) {
  if (d) retain(d);
}

// Builds a node in malloc memory with no arena and takes ownership of name, which is freed when
// the allocation fails (the handle then stays null). The node only records its parent; putting it
// into the parent's child array is the caller's job, and its one reference becomes the one that
// array holds.
QRNXMLNode::QRNXMLNode(QRNXMLNodeDataTag* parent, const wchar_t* name, char isDecl) : d(nullptr) {
  d = static_cast<QRNXMLNodeDataTag*>(std::malloc(sizeof(QRNXMLNodeDataTag)));
  if (!d) {
    freeText(name);
    return;
  }
  // Zeroing leaves every count at 0 and every array and pArena null, so the node belongs to no
  // document.
  std::memset(d, 0, sizeof(*d));
  d->lpszName = name;
  d->isDeclaration = isDecl;
  d->pParent = parent;
  d->ref_count = 1;
}

QRNXMLNode::QRNXMLNode(const QRNXMLNode& other) : d(other.d) {
  if (d) retain(d);
}

// When both handles share the data there is nothing to do; otherwise the old reference is dropped
// first (deleteNodeContent also nulls d) and then the new one is taken.
QRNXMLNode& QRNXMLNode::operator=(const QRNXMLNode& other) {
  if (this != &other && d != other.d) {
    deleteNodeContent(0);
    d = other.d;
    if (d) retain(d);
  }
  return *this;
}

QRNXMLNode::~QRNXMLNode() { deleteNodeContent(0); }

// n holds the only reference and r adds a second; when n is destroyed on return the count is back
// to 1, held by the returned handle.
QRNXMLNode QRNXMLNode::createXMLTopNode(const wchar_t* name, char isDecl) {
  QRNXMLNode n(nullptr, stringDup(name), isDecl);
  QRNXMLNode r(n.d);
  return r;
}

// Drops one reference from the node and one from its arena's sum. With force the node is torn down
// even while references remain.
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
    // Example: a root with three descendants has liveNodes 4 and three parent references; once the
    // root's own count drops to 0, refs is 3, which equals 4 - 1.
    XmlArena::Destroy(a);
    return;
  }
  // From here on nodes go one by one, so the arena no longer matches the parser's tree and can't
  // be released in one step.
  if (a) a->intact = false;
  if (dd->pParent) detachFromParent(dd);
  for (int i = 0; i < dd->nChild; ++i) {
    QRNXMLNodeDataTag* c = dd->pChild[i];
    // Clearing the child's parent first stops its release from calling detachFromParent, which
    // would edit dd->pChild while this loop walks it.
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
  // A node without an arena came from malloc in the constructor above and is freed on its own.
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
  // Makes room for one more item of kind in pOrder and in its array (count items of elementSize
  // bytes), and records it at order position *pos. On return *pos is the item's index in that
  // array and the result is the array, which may have moved. The caller stores the item and raises
  // its count; a null result leaves all counts unchanged.
  QRNXMLNodeDataTag* dd = d;
  // n counts the items before this one, so order[n] is the first free slot.
  int n = dd->nChild + dd->nText + dd->nClear;
  void* o = growHeld(dd, dd->pOrder, n, sizeof(std::int32_t), ORDER_BLOCK);
  if (!o) return nullptr;
  dd->pOrder = static_cast<std::int32_t*>(o);
  void* a = growHeld(dd, array, count, static_cast<size_t>(elementSize), ARRAY_BLOCK);
  if (!a) return nullptr;

  std::int32_t* order = dd->pOrder;
  int p = *pos;
  if (p < 0 || p >= n) {
    // An entry is the index within the kind's array times 4 plus the kind. A position outside
    // 0..n-1 appends: the item goes last in document order and last in its array.
    order[n] = count * 4 + kind;
    *pos = count;
    return a;
  }
  std::memmove(order + p + 1, order + p, static_cast<size_t>(n - p) * sizeof(std::int32_t));
  int found = -1;
  // The first later entry of the same kind tells which array index the new item takes. Entries of
  // that kind before p keep their indices.
  for (int j = p + 1; j <= n; ++j) {
    if (kindOf(order[j]) == kind) {
      found = j;
      break;
    }
  }
  // No item of this kind follows, so the new one is the last of its kind even though it sits
  // mid-order.
  if (found < 0) {
    order[p] = count * 4 + kind;
    *pos = count;
    return a;
  }
  // Example: order C0 T0 C1 and a child inserted at p = 1. After the shift the search finds C1 at
  // 3, so k = 1. The order becomes C0 C1 T0 C2, and pChild from index 1 moves up one place.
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

// Finds the entry by value, removes it and returns its position, or -1 when it is absent. Later
// items of the same kind move down one index.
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
  // With no items left, the order array is released as well.
  if (n - 1 == 0) {
    releaseHeld(dd, dd->pOrder);
    dd->pOrder = nullptr;
  }
  return removedAt;
}

// Takes dd out of its parent's child array and order, but leaves dd's reference count alone: the
// caller either moves that reference elsewhere or is releasing it.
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
  // pChild has already been shortened, which removeOrderElement expects.
  removeOrderElement(pa, eNodeChild, i);
  dd->pParent = nullptr;
}

// Runs only when memoryIncrease is set. It trims each array to its item count (the order to
// children, texts and clears together) and then clears the flag.
void QRNXMLNode::exactMemory(QRNXMLNodeDataTag* dd) {
  if (!dd || !dd->memoryIncrease) return;
  trimArray(dd->pChild, dd->nChild, ARRAY_BLOCK);
  trimArray(dd->pText, dd->nText, ARRAY_BLOCK);
  trimArray(dd->pClear, dd->nClear, ARRAY_BLOCK);
  trimArray(dd->pAttribute, dd->nAttribute, ARRAY_BLOCK);
  trimArray(dd->pOrder, dd->nChild + dd->nText + dd->nClear, ORDER_BLOCK);
  dd->memoryIncrease = 0;
}

// entry is a packed value (index times 4 plus kind). The result is its order position, or -1 when
// d is null or the entry is absent.
int QRNXMLNode::findPosition(int entry) const {
  if (!d) return -1;
  int n = d->nChild + d->nText + d->nClear;
  for (int j = 0; j < n; ++j)
    if (d->pOrder[j] == entry) return j;
  return -1;
}
