// The XML document model, changed: adding, updating and deleting children,
// attributes, texts and clear sections.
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

// ---------------------------------------------------------------------------
// Changing

QRNXMLNode QRNXMLNode::addChild_WOSD(const wchar_t* name, char isDecl, int pos) {
  // The _WOSD methods take ownership of the strings passed in: they store them on success and free
  // them, or release them with the node, on failure. A null name gives a null handle.
  if (!name) return QRNXMLNode();
  if (!d) {
    freeText(name);
    return QRNXMLNode();
  }
  touch(d);
  // The child starts with d as its parent and one reference, which becomes the parent's once it
  // sits in d->pChild.
  QRNXMLNode child(d, name, isDecl);
  if (!child.d) return QRNXMLNode();
  void* a = addToOrder(&pos, d->nChild, d->pChild, sizeof(*d->pChild), eNodeChild);
  if (!a) {
    // With no parent, the child's release when child goes out of scope frees the node and its name
    // without searching d for it.
    child.d->pParent = nullptr;
    return QRNXMLNode();
  }
  d->pChild = static_cast<QRNXMLNodeDataTag**>(a);
  // addToOrder has turned pos into the child's index in pChild.
  d->pChild[pos] = child.d;
  d->nChild++;
  // The new node's first reference is the parent's; the returned handle
  // adds its own.
  QRNXMLNodeDataTag* cd = child.d;
  // Nulling child.d keeps its destructor from dropping the reference the parent now owns.
  child.d = nullptr;
  return QRNXMLNode(cd);
}

// Copies name so the caller keeps its string; a failed copy returns a null handle.
QRNXMLNode QRNXMLNode::addChild(const wchar_t* name, char isDecl, int pos) {
  if (!name || !d) return QRNXMLNode();
  wchar_t* copy = stringDup(name);
  if (!copy) return QRNXMLNode();
  return addChild_WOSD(copy, isDecl, pos);
}

// Attaches an existing node, moving it if it already has a parent. child is taken by value, so its
// handle holds a reference through the call; that handle is returned whether or not the attach
// succeeds.
QRNXMLNode QRNXMLNode::addChild(QRNXMLNode child, int pos) {
  if (!child.d || !d) return child;
  QRNXMLNodeDataTag* cd = child.d;
  touch(d);
  // The moved node's document is no longer the parser's tree, so it can no longer be released in
  // one step.
  if (cd->pArena) cd->pArena->intact = false;
  // n is counted before any detach, so pos is judged against this node's current order.
  int n = d->nChild + d->nText + d->nClear;
  if (cd->pParent) {
    if (cd->pParent == d) {
      // Moving within this node: positions behind the old place shift
      // down when it is removed.
      int oldPos = positionOfChildNode(child);
      // Example: order C0 T0 C1 and C0 moved to pos 2 (before C1). Since oldPos 0 < 2, pos becomes
      // 1. After the detach the order is T0 C1, and inserting at 1 places C0 before C1, as asked.
      if (pos >= 0 && pos < n && oldPos >= 0 && oldPos < pos) --pos;
    }
    // The parent's reference moves over to this node.
    detachFromParent(cd);
  } else {
    // A node with no parent gains a reference here for the parent that is about to hold it.
    retain(cd);
  }
  void* a = addToOrder(&pos, d->nChild, d->pChild, sizeof(*d->pChild), eNodeChild);
  // On failure the reference taken or moved above is undone, on the node and on its arena sum. The
  // node is left without a parent, held only by the caller's handle.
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

// Attributes have no entries in pOrder, so their array only grows at its end. value may be null.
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

// A null value stays null. When copying value fails, the name copy is freed before the sentinel is
// returned.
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

// Inserts at order position pos, where a negative or too large pos appends. The result is the
// stored string itself.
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

// A failed copy reaches addText_WOSD as null, which then returns null.
const wchar_t* QRNXMLNode::addText(const wchar_t* text, int pos) {
  if (!text || !d) return nullptr;
  return addText_WOSD(stringDup(text), pos);
}

// Only value is owned. open and close are stored as the pointers given, neither copied nor freed,
// so they must outlive the node; when null they default to the CDATA delimiters.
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

// Passing back the current name keeps it rather than releasing it. A null name is accepted and
// stored.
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

// Replaces the value of attribute i, and its name when a name is given; a pointer already stored
// is kept rather than released. An index out of range adds a new attribute when a name is given.
// Without a name it frees value and returns null, not the sentinel.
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

// Updates the first attribute whose name matches oldName. With no match a new attribute is added,
// named name or, when name is null, a copy of oldName.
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

// Takes ownership of newA's strings and matches by oldA's name, so the first attribute with that
// name is the one changed, which need not be oldA itself.
QRNXMLAttribute* QRNXMLNode::updateAttribute_WOSD(QRNXMLAttribute* newA, QRNXMLAttribute* oldA) {
  if (!newA) return &emptyQRNXMLAttribute;
  if (!oldA) return addAttribute_WOSD(newA->lpszName, newA->lpszValue);
  return updateAttribute_WOSD(newA->lpszValue, newA->lpszName, oldA->lpszName);
}

// The same as above, but newA's strings are copied first.
QRNXMLAttribute* QRNXMLNode::updateAttribute(QRNXMLAttribute* newA, QRNXMLAttribute* oldA) {
  if (!newA) return &emptyQRNXMLAttribute;
  if (!oldA) return addAttribute(newA->lpszName, newA->lpszValue);
  return updateAttribute(newA->lpszValue, newA->lpszName, oldA->lpszName);
}

// Replaces text i. An index out of range appends text at the end of the order instead. Passing
// back the stored pointer keeps it rather than releasing it.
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

// Finds oldText through indexText; when it is not there, newText is appended.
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

// Only the value changes: the clear section keeps its open and close tags. An index out of range
// appends a new CDATA section.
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

// Works like the text version: the section is matched through indexClear, and a new CDATA section
// is appended when none matches.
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

// Only newC's value is used, matched against oldC's value; newC's tags are ignored. If either
// pointer is null the result is null, not the sentinel.
QRNXMLClear* QRNXMLNode::updateClear_WOSD(QRNXMLClear* newC, QRNXMLClear* oldC) {
  if (!oldC || !newC) return nullptr;
  return updateClear_WOSD(newC->lpszValue, oldC->lpszValue);
}

QRNXMLClear* QRNXMLNode::updateClear(QRNXMLClear* newC, QRNXMLClear* oldC) {
  if (!oldC || !newC) return nullptr;
  return updateClear(newC->lpszValue, oldC->lpszValue);
}

// Attributes hold no order entries, so removal only shifts the array. Removing the last one
// releases the array.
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

// Only the first attribute with a matching name is removed.
void QRNXMLNode::deleteAttribute(const wchar_t* name) {
  if (!d || !name) return;
  for (int i = 0; i < d->nAttribute; ++i) {
    if (sameText(d->pAttribute[i].lpszName, name)) {
      deleteAttribute(i);
      return;
    }
  }
}

// Removal goes by name, so with duplicate names the first match is removed, which need not be a
// itself.
void QRNXMLNode::deleteAttribute(QRNXMLAttribute* a) {
  if (a) deleteAttribute(a->lpszName);
}

// The text count is lowered before removeOrderElement, which expects that. Removing the order
// entry also moves later texts down one index.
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

// An unknown text gives index -1, which the range check ignores.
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

// Matching goes by value: the first clear section with the same value is deleted.
void QRNXMLNode::deleteClear(QRNXMLClear* cs) {
  if (cs) deleteClear(indexClear(cs->lpszValue));
}
