#pragma once
// Memory for the runtime containers: an optional IAllocator, falling back to
// malloc/free when none is given.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "yla/rtl/object/interfaces.h"

namespace yla {

// Throws std::bad_alloc instead of returning null.
inline void* AllocatorAlloc(IAllocator* allocator, uint32_t size) {
  void* block = allocator ? allocator->Alloc(size) : std::malloc(size);
  if (!block) throw std::bad_alloc();
  return block;
}

inline void AllocatorFree(IAllocator* allocator, void* block) {
  if (allocator)
    allocator->Free(block);
  else
    std::free(block);
}

// Holds one reference to its IAllocator (or none when null). The only field is
// the pointer: containers embed this object and their layout depends on it.
template <class T>
class Allocator {
 public:
  typedef T value_type;
  typedef uint32_t size_type;

  Allocator() noexcept : m_allocator(nullptr) {}
  explicit Allocator(IAllocator* allocator) noexcept : m_allocator(allocator) { AddRef(); }
  Allocator(const Allocator& other) noexcept : m_allocator(other.m_allocator) { AddRef(); }
  template <class U>
  Allocator(const Allocator<U>& other) noexcept : m_allocator(other.get()) { AddRef(); }
  ~Allocator() { ReleaseRef(); }

  Allocator& operator=(const Allocator& other) noexcept {
    Allocator(other).swap(*this);
    return *this;
  }

  void swap(Allocator& other) noexcept { std::swap(m_allocator, other.m_allocator); }

  IAllocator* get() const noexcept { return m_allocator; }
  // Where the pointer lives, for a retained block that must be freed by the
  // allocator of its owner.
  IAllocator* const* address() const noexcept { return &m_allocator; }

  // Raw bytes; the callers keep sizes within 32 bits.
  void* allocate_bytes(uint32_t size) const { return AllocatorAlloc(m_allocator, size); }
  void deallocate_bytes(void* block) const noexcept { AllocatorFree(m_allocator, block); }

  // Standard allocator face, so the allocator also works with std containers.
  T* allocate(std::size_t n) const {
    if (n > UINT32_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocatorAlloc(m_allocator, static_cast<uint32_t>(n * sizeof(T))));
  }
  void deallocate(T* p, std::size_t = 0) const noexcept { AllocatorFree(m_allocator, p); }

  template <class U>
  struct rebind {
    typedef Allocator<U> other;
  };

 private:
  void AddRef() noexcept {
    if (m_allocator) m_allocator->AddRef();
  }
  void ReleaseRef() noexcept {
    if (m_allocator) m_allocator->Release();
  }

  IAllocator* m_allocator;
};

template <class T, class U>
inline bool operator==(const Allocator<T>& a, const Allocator<U>& b) noexcept {
  return a.get() == b.get();
}
template <class T, class U>
inline bool operator!=(const Allocator<T>& a, const Allocator<U>& b) noexcept {
  return a.get() != b.get();
}

}  // namespace yla
