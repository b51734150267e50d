// Library-internal: the helpers that the document model's sources share
// (references, the document's own memory, array growth).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "qrncore/qrnxmlParser.h"
#include "qrnxmlarena.h"

namespace tavro::qrncore::xmlnode {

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
inline void* growArray(void* array, int count, size_t elementSize, bool blocks, size_t first) {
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
inline void* growHeld(NodeData* d, void* array, int count, size_t elementSize, size_t first) {
  if (array && d->pArena && d->pArena->Owns(array)) {
    void* p = std::malloc((static_cast<size_t>(count) + 1) * elementSize);
    if (p) std::memcpy(p, array, static_cast<size_t>(count) * elementSize);
    return p;
  }
  return growArray(array, count, elementSize, d->memoryIncrease != 0, first);
}

// Shrinks a block-grown array to count elements; an empty one is freed.
template <typename T>
inline void trimArray(T*& array, int count, size_t first) {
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

}  // namespace tavro::qrncore::xmlnode
