#pragma once
// IAllocator objects over the process heap, handed out by the allocators factory.
#include <cstdlib>

#include "yla/rtl/object/object.h"

namespace yla {

class HeapAllocator : public ObjectRootEx<NoServiceStrategy>, public IAllocator {
 public:
  using interfaces = InterfaceList<IAllocator>;
  void* Alloc(uint32_t size) override { return std::malloc(size); }
  void* Realloc(void* block, uint32_t size) override { return std::realloc(block, size); }
  void Free(void* block) override { std::free(block); }
};

// Blocks start zero-filled; bytes added by Realloc are not zeroed.
class ZeroedHeapAllocator : public ObjectRootEx<NoServiceStrategy>, public IAllocator {
 public:
  using interfaces = InterfaceList<IAllocator>;
  void* Alloc(uint32_t size) override { return std::calloc(size, 1); }
  void* Realloc(void* block, uint32_t size) override { return std::realloc(block, size); }
  void Free(void* block) override { std::free(block); }
};

}  // namespace yla
