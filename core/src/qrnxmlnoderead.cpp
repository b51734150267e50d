// The XML document model, read: counts, children, attributes, texts, clear
// sections and their positions in document order.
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
// Reading

bool QRNXMLNode::isEmpty() const { return d == nullptr; }
// An empty node reports 0 here, the same as a node that is no declaration.
char QRNXMLNode::isDeclaration() const { return d ? d->isDeclaration : 0; }
const wchar_t* QRNXMLNode::getName() const { return d ? d->lpszName : nullptr; }
QRNXMLNode QRNXMLNode::getParentNode() const { return QRNXMLNode(d ? d->pParent : nullptr); }
int QRNXMLNode::nChildNode() const { return d ? d->nChild : 0; }
int QRNXMLNode::nText() const { return d ? d->nText : 0; }
int QRNXMLNode::nClear() const { return d ? d->nClear : 0; }
int QRNXMLNode::nAttribute() const { return d ? d->nAttribute : 0; }
// The total is the range of indexes that enumContents accepts: the attributes first, then the
// ordered children, texts and clear sections.
int QRNXMLNode::nElement() const {
  return d ? d->nChild + d->nText + d->nClear + d->nAttribute : 0;
}

// Names are compared exactly with sameText, so a child with a null name is never counted and a
// null name counts nothing.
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

// A resumable search: *i holds where to start and, on a match, becomes one past the match; with no
// match it is left as it was. For children a, b, a and *i = 0, successive calls return child 0 (*i
// = 1), then child 2 (*i = 3), then an empty node.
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

// Returns the j-th (0-based) child of that name by running the resumable search j + 1 times; j = 1
// with children a, b, a yields child 2, and an empty node comes back when fewer than j + 1
// children match.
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

// Walks the children named name with the resumable search. A null attributeValue asks only that
// the attribute be present; otherwise the value of an attribute of that name must equal it
// exactly. *k moves past the child found and stays unchanged when none is found.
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
      // An attribute present without a value ends the test of this child with no match, even if a
      // later attribute of the same name would match.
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

// Resumable like getChildNode: *j becomes one past the attribute found. A found attribute without
// a value also returns null, which isAttributeSet tells apart from absence.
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

// Returns the value of the j-th (0-based) attribute of that name; each earlier match only counts j
// down.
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

// Index i covers the attributes first and then the order array; with 2 attributes, i = 2 reads
// pOrder[0].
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
  // An order entry packs index * 4 + kind; entry 9 gives kindOf 1 and indexOf 2.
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

// Matches by pointer identity, not by content, so t must be one of this node's own text pointers;
// a null t stands for the first text.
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
  // An index past the end is clamped to the last text; the entry built here has the same form as
  // the entries of pOrder.
  if (!d || i < 0 || d->nText == 0) return -1;
  if (i >= d->nText) i = d->nText - 1;
  return findPosition(i * 4 + eNodeText);
}

// A pointer that is not one of this node's texts gives index -1, which positionOfText turns into
// -1.
int QRNXMLNode::positionOfText(const wchar_t* t) const { return positionOfText(indexText(t)); }

int QRNXMLNode::positionOfClear(int i) const {
  if (!d || i < 0 || d->nClear == 0) return -1;
  if (i >= d->nClear) i = d->nClear - 1;
  return findPosition(i * 4 + eNodeClear);
}

int QRNXMLNode::positionOfClear(const wchar_t* v) const { return positionOfClear(indexClear(v)); }

// A null section pointer stands for the first clear section, as a null value does.
int QRNXMLNode::positionOfClear(QRNXMLClear* cs) const {
  return cs ? positionOfClear(cs->lpszValue)
            : positionOfClear(static_cast<const wchar_t*>(nullptr));
}

int QRNXMLNode::positionOfChildNode(int i) const {
  if (!d || i < 0 || d->nChild == 0) return -1;
  if (i >= d->nChild) i = d->nChild - 1;
  return findPosition(i * 4 + eNodeChild);
}

// Matches the node by the identity of its data, not by its name.
int QRNXMLNode::positionOfChildNode(QRNXMLNode x) const {
  if (!d || !x.d) return -1;
  for (int i = 0; i < d->nChild; ++i)
    if (d->pChild[i] == x.d) return findPosition(i * 4 + eNodeChild);
  return -1;
}

// A null name falls back to the index form, and a negative count acts as 0. When fewer than count
// + 1 children match, the last match is used: for children a, b, a, name a and count 5 that is
// child 2.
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
