#pragma once
// Type and vector operations of the agreements records. Unlike the runtime's
// generic helpers, Construct ignores a null place and Resize reports a failed
// growth as a result code: the remote-call frames expect no exception from it.
#include <cstdint>
#include <new>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/serialization/descriptors.h"

namespace licensing {
namespace agreements {
namespace detail {

template <class T>
class StructureOps final : public yla::SerObjDescriptorHelper {
 public:
  constexpr StructureOps() = default;

  void Construct(void* place, const void* source) const override {
    if (!place) return;
    if (source)
      new (place) T(*static_cast<const T*>(source));
    else
      new (place) T();
  }
  // Exceptions of the copy pass to the caller; the block goes back first.
  void* Create(const void* source, yla::IAllocator* allocator) const override {
    return CreateBlock(static_cast<uint32_t>(sizeof(T)), source, allocator);
  }
  void Destroy(void* object) const override {
    if (object) static_cast<T*>(object)->~T();
  }
  void Assign(const void* source, void* target) const override {
    if (source && target) *static_cast<T*>(target) = *static_cast<const T*>(source);
  }
  uint32_t Reserved() const override { return 0; }
};

template <class T>
class VectorHelper final : public yla::SerVectorHelper {
 public:
  constexpr VectorHelper() = default;
  // `itemDescriptor` names the variable holding the item descriptor.
  constexpr explicit VectorHelper(const yla::SerObjDescriptor* itemDescriptor) : m_itemDescriptor(itemDescriptor) {}

  yla::result_t Resize(void* vector, uint32_t count) const override {
    if (!vector) return yla::eInvalidArgument;
    try {
      // Growth builds a new block first, so a failure leaves the vector as it was.
      static_cast<yla::vector_t<T>*>(vector)->resize(count);
    } catch (...) {
      return yla::ResultFromCurrentException();
    }
    return yla::sOk;
  }
  yla::result_t GetSize(const void* vector, uint32_t* count) const override {
    if (!vector || !count) return yla::eInvalidArgument;
    *count = static_cast<const yla::vector_t<T>*>(vector)->size();
    return yla::sOk;
  }
  yla::result_t GetItem(void* vector, uint32_t index, void** item) const override {
    if (!vector || !item) return yla::eInvalidArgument;
    auto* items = static_cast<yla::vector_t<T>*>(vector);
    if (index >= items->size()) return yla::eInvalidArgument;
    *item = &(*items)[index];
    return yla::sOk;
  }
  yla::result_t GetItemDescriptor(const yla::SerObjDescriptor** out) const override {
    if (!out) return yla::eInvalidArgument;
    *out = m_itemDescriptor;
    return m_itemDescriptor ? yla::sOk : yla::eNotFound;
  }
  yla::result_t GetItemSize(uint32_t* size) const override {
    if (!size) return yla::eInvalidArgument;
    *size = static_cast<uint32_t>(sizeof(T));
    return yla::sOk;
  }

 private:
  const yla::SerObjDescriptor* m_itemDescriptor = nullptr;
};

}  // namespace detail
}  // namespace agreements
}  // namespace licensing
