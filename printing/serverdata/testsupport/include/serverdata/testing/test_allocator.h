// Parser tests: a stand-in for the module's allocator (every block is tracked and freed at
// the end of the scope, and the n-th request can be made to fail) and readers of records.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serverdata/text_to_server_data.h"

namespace tavro::serverdata::testing {

class TestAllocator {
 public:
  // failAt: the 1-based number of the request that fails; 0 never fails.
  explicit TestAllocator(int failAt = 0) : scope_(&Allocate) {
    current_ = this;
    failAt_ = failAt;
  }
  ~TestAllocator() {
    for (void* block : blocks_) std::free(block);
    current_ = nullptr;
  }
  TestAllocator(const TestAllocator&) = delete;
  TestAllocator& operator=(const TestAllocator&) = delete;

  // What the parsers pass as allocation context.
  void* context() { return this; }
  int requests() const { return requests_; }

 private:
  static int64_t Allocate(void* context, void** block, size_t size) {
    TestAllocator* self = current_;
    if (self == nullptr || context != self) return -3;
    ++self->requests_;
    if (self->failAt_ != 0 && self->requests_ == self->failAt_) return -4;
    // Filled with a pattern so that a parser relying on zeroed memory shows up.
    void* memory = std::malloc(size ? size : 1);
    if (memory == nullptr) return -4;
    std::memset(memory, 0xA5, size ? size : 1);
    self->blocks_.push_back(memory);
    *block = memory;
    return 0;
  }

  inline static TestAllocator* current_ = nullptr;
  ScopedSDMAllocator scope_;
  std::vector<void*> blocks_;
  int failAt_ = 0;
  int requests_ = 0;
};

// A parser's wide text for comparing, "<null>" for a null pointer.
inline std::wstring Text(const wchar_t* p) { return p != nullptr ? std::wstring(p) : L"<null>"; }

// The pairs of a list as "key=value" texts (nothing for a null list).
inline std::vector<std::wstring> Pairs(const SDMKeyValueList* list) {
  std::vector<std::wstring> out;
  if (list == nullptr) return out;
  for (uint64_t i = 0; i < list->count; ++i)
    out.push_back(Text(list->pairs[i].key) + L"=" + Text(list->pairs[i].value));
  return out;
}

}  // namespace tavro::serverdata::testing
