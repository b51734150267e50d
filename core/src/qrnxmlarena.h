// Library-internal (not exported): the memory of one parsed document. Its
// nodes, their arrays and their texts are carved out of a few large blocks
// (and, for parseFile, out of the document's own wide text), so that building
// a tree costs no allocation per node and releasing it costs one call per block.
#pragma once

#include <cstddef>

namespace tavro::qrncore {

// A block of memory: small ones from malloc, large ones mapped directly in
// whole huge pages, aligned so that the kernel can back them with huge pages
// (one fault per 2 MiB instead of one per 4 KiB page). Released large regions
// are kept for the next document up to a bound (512 MiB in all), the rest goes
// back to the system.
struct MemoryRegion {
  void* base = nullptr;
  std::size_t length = 0;  // bytes usable from base
  bool mapped = false;
  // Mapped afresh rather than taken from what an earlier document left.
  bool fresh = false;

  // False when the system has no memory for it.
  bool Acquire(std::size_t bytes);
  void Release();
  // Gives back the whole huge pages after the first used bytes (mapped regions only).
  void ReleaseTail(std::size_t used);
};

// The memory of one document. A node of the document points to it; it lives as
// long as one of its nodes does. Not thread-safe, like the nodes themselves.
class XmlArena {
 public:
  // sizeHint: bytes the tree will probably need (0 when unknown). Null when
  // memory runs out.
  static XmlArena* Create(std::size_t sizeHint);
  static void Destroy(XmlArena* arena);

  // bytes of memory aligned to 8; null when memory runs out.
  void* Allocate(std::size_t bytes);
  // Room for n characters and a terminator, aligned to 4; null when memory runs out.
  wchar_t* AllocateText(std::size_t n);
  // Returns the tail of the most recent allocation after end (end lies inside it).
  void GiveBack(void* end);

  // The document's wide text, which the parser compacts in place into the texts
  // of the tree: room for chars characters. Null when memory runs out.
  wchar_t* TextBuffer(std::size_t chars);
  // After the parse only the first used characters of the text buffer are texts
  // of the tree; the rest goes back to the system.
  void TrimText(const wchar_t* usedEnd);
  // While the parse goes on: the whole huge pages of the text buffer inside
  // [from, to) hold nothing that is still read or kept, and go back to the
  // system (they read as zeros afterwards, and cost a fresh page if written).
  // Only for a buffer mapped for this document: one that an earlier document
  // left is memory the process has held already, and stays in place for the
  // next document rather than be faulted in again.
  void DropText(const wchar_t* from, const wchar_t* to);

  // Whether p lies in memory of this arena (a block or the text buffer).
  bool Owns(const void* p) const;

  // Counters that decide whether the document can go in one step: the sum of the
  // reference counts of its live nodes, and the number of live nodes.
  long refs = 0;
  long liveNodes = 0;
  // True while the nodes form the one tree the parser built, unchanged: every
  // live node below the root, every item in arena memory.
  bool intact = true;
  // True once a change may have put malloc memory into one of its nodes.
  bool mixed = false;

 private:
  struct Block {
    Block* next;
    MemoryRegion region;
  };

  XmlArena() = default;
  bool NewBlock(std::size_t atLeast);

  Block* blocks_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  char* last_ = nullptr;  // start of the most recent allocation
  std::size_t nextBlock_ = 0;
  MemoryRegion text_;
};

}  // namespace tavro::qrncore
