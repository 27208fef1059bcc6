// Static meta-information of the serialisable memory cache settings.
#include <cstddef>

#include "yla/system/memory_cache/memory_cache_interfaces.h"

namespace yla {

namespace {

// Type codes stored in each field descriptor; the descriptor test expects fields coded kInt64 to
// be 8 bytes wide and all others 4.
constexpr uint32_t kInt32 = 0x12;
constexpr uint32_t kInt64 = 0x13;

// Builds one field descriptor from the member's name as text and its byte offset and size within
// T; the remaining slots are left null or zero.
#define YLA_MC_FIELD(T, member, type)                                                                       \
  SerFieldDescriptor {                                                                                      \
    type, #member, 0, uint32_t(offsetof(T, member)), uint32_t(sizeof(T::member)), nullptr, nullptr, nullptr, 0 \
  }

// Per-type helper that the descriptor at the end of the file receives as its last argument.
const SerObjDescriptorImpl<MemoryCacheSettings2> kSettings2Ops;
// Fields in member order, closed by SerFieldEnd so that readers can stop without a count; the test
// requires each field to start at or after the previous field's end.
const SerFieldDescriptor kSettings2Fields[] = {
    YLA_MC_FIELD(MemoryCacheSettings2, minimumCacheSize, kInt64),
    YLA_MC_FIELD(MemoryCacheSettings2, maximumCacheSize, kInt64),
    YLA_MC_FIELD(MemoryCacheSettings2, shrinkAgeLimit, kInt32),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<MemoryCacheSettings3> kSettings3Ops;
const SerFieldDescriptor kSettings3Fields[] = {
    YLA_MC_FIELD(MemoryCacheSettings3, minimumCacheSize, kInt64),
    YLA_MC_FIELD(MemoryCacheSettings3, physicalMemoryPercentageLimit, kInt32),
    YLA_MC_FIELD(MemoryCacheSettings3, absoluteCacheLimit, kInt64),
    YLA_MC_FIELD(MemoryCacheSettings3, shrinkAgeLimit, kInt32),
    SerFieldEnd(),
};

#undef YLA_MC_FIELD

}  // namespace

// Ties each serialization id and name to the struct's size, its field table and its helper.
const SerObjDescriptor kMemoryCacheSettings2Descriptor{MemoryCacheSettings2::kSerializationId, "MemoryCacheSettings2",
                                                       sizeof(MemoryCacheSettings2), kSettings2Fields, &kSettings2Ops};
const SerObjDescriptor kMemoryCacheSettings3Descriptor{MemoryCacheSettings3::kSerializationId, "MemoryCacheSettings3",
                                                       sizeof(MemoryCacheSettings3), kSettings3Fields, &kSettings3Ops};

}  // namespace yla
