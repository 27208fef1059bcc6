#pragma once
// Field type codes and flags the agreements descriptors use.
#include <cstdint>

namespace licensing {
namespace agreements {
namespace detail {

constexpr uint32_t kUInt32Type = 18;
constexpr uint32_t kStringType = 33;
constexpr uint32_t kBoolType = 38;
constexpr uint32_t kDateTimeType = 39;

constexpr uint32_t kSingleValue = 0;
constexpr uint32_t kValueVector = 0x2000;
constexpr uint32_t kStructureVector = 0x12000;
constexpr uint32_t kEmbeddedStructure = 0x20010000;

// The field-type record kind every embedded structure carries.
constexpr uint32_t kTypeRecordKind = 2;

}  // namespace detail
}  // namespace agreements
}  // namespace licensing
