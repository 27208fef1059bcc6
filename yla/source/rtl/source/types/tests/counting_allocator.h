#pragma once
// An IAllocator that records its blocks and references, fills new blocks with
// 0xCD so unset bytes show, and can be told to fail.
#include <cstdlib>
#include <cstring>
#include <map>

#include "yla/rtl/object/interfaces.h"

namespace yla_test {

class CountingAllocator final : public yla::IAllocator {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  yla::result_t QueryInterface(yla::iid_t, void**) override { return yla::eNoInterface; }

  void* Alloc(uint32_t size) override {
    if (fail) return nullptr;
    void* block = std::malloc(size ? size : 1);
    std::memset(block, 0xCD, size);
    blocks[block] = size;
    ++allocs;
    lastSize = size;
    return block;
  }
  void* Realloc(void*, uint32_t) override { return nullptr; }
  void Free(void* block) override {
    if (!block) return;
    if (blocks.erase(block) != 1) ++foreignFrees;
    ++frees;
    std::free(block);
  }

  uint32_t refs = 0;
  bool fail = false;
  int allocs = 0;
  int frees = 0;
  int foreignFrees = 0;
  uint32_t lastSize = 0;
  std::map<void*, uint32_t> blocks;
};

}  // namespace yla_test
