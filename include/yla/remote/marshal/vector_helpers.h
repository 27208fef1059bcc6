/*
 * Gives the serializer access to a vector_t<T> through untyped pointers: resizing, counting, item
 * addresses, item size and the item descriptor. Every method answers eInvalidArgument on a null
 * pointer. The item descriptor is read through a pointer to a pointer on each request, so a
 * descriptor filled in after the helper is built is still found.
 */
#pragma once
// Vector helpers of the argument type records and the remoting structures.
// Unlike the serializer's own, a failing growth becomes a result code.
#include <cstdint>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/scheduler/schedule_records.h"

namespace yla {
namespace remote {

template <class T>
class RemotingVectorHelper final : public SerVectorHelper {
 public:
  constexpr RemotingVectorHelper() = default;
  constexpr explicit RemotingVectorHelper(const SerObjDescriptor* const* itemDescriptor)
      : m_itemDescriptor(itemDescriptor) {}

  // Any exception from resize, such as a failed allocation, is returned as a result code instead
  // of escaping into the serializer.
  result_t Resize(void* vector, uint32_t count) const override {
    if (!vector) return eInvalidArgument;
    try {
      static_cast<vector_t<T>*>(vector)->resize(count);
      return sOk;
    } catch (...) {
      return ResultFromCurrentException();
    }
  }
  result_t GetSize(const void* vector, uint32_t* count) const override {
    if (!vector || !count) return eInvalidArgument;
    *count = static_cast<const vector_t<T>*>(vector)->size();
    return sOk;
  }
  result_t GetItem(void* vector, uint32_t index, void** item) const override {
    if (!vector || !item) return eInvalidArgument;
    auto* v = static_cast<vector_t<T>*>(vector);
    // With 3 items, index 3 answers eInvalidArgument and leaves *item unchanged.
    if (index >= v->size()) return eInvalidArgument;
    *item = &(*v)[index];
    return sOk;
  }
  result_t GetItemDescriptor(const SerObjDescriptor** out) const override {
    if (!out) return eInvalidArgument;
    *out = m_itemDescriptor ? *m_itemDescriptor : nullptr;
    // Answers eNotFound both for a helper built without a descriptor pointer and for one whose
    // descriptor is still null.
    return *out ? sOk : eNotFound;
  }
  // For the byte vector helper this is 1.
  result_t GetItemSize(uint32_t* size) const override {
    if (!size) return eInvalidArgument;
    *size = static_cast<uint32_t>(sizeof(T));
    return sOk;
  }

 private:
  const SerObjDescriptor* const* m_itemDescriptor = nullptr;
};

extern const RemotingVectorHelper<uint8_t> kByteVectorHelper;
// Items are 16-byte identifiers.
extern const RemotingVectorHelper<ScheduleReceiverId> kId16VectorHelper;
extern const RemotingVectorHelper<wstring_t> kWideStringVectorHelper;
// Items are found by serialization id through the meta-information registry.
extern const RemotingVectorHelper<ScheduleDescriptor> kScheduleDescriptorVectorHelper;

}  // namespace remote
}  // namespace yla
