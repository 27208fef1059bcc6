#pragma once
// Field entries of the static descriptor tables.
#include <cstddef>

#include "yla/rtl/serialization/descriptors.h"

namespace yla {
namespace descriptors {

constexpr uint32_t kChar8 = 0x0f;
constexpr uint32_t kInt32 = 0x12;
constexpr uint32_t kInt64 = 0x13;
constexpr uint32_t kBool = 0x26;
constexpr uint32_t kDateTime = 0x27;

constexpr uint32_t kByValue = serflags::kTypedByRecord | serflags::kNested;                        // 0x20010000
constexpr uint32_t kBaseEntry = serflags::kTypedByRecord | serflags::kBase | serflags::kBaseMark;  // 0x20040080
constexpr uint32_t kCustomValue = serflags::kExtendedCustom | kByValue;                           // 0x60010000

}  // namespace descriptors
}  // namespace yla

// A plain member of T: offset and size of the member itself.
#define YLA_STATIC_FIELD(T, member, type, flags, typeInfo)                                                    \
  ::yla::SerFieldDescriptor {                                                                                  \
    (type), #member, (flags), uint32_t(offsetof(T, member)), uint32_t(sizeof(T::member)), nullptr, nullptr, \
        (typeInfo), 0                                                                                          \
  }
