#pragma once
// Where serializers find descriptors by serialization id.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/vector.h"

namespace yla {

// A source of descriptors (a module's static tables, or the registry itself).
struct IMetaInfoProvider : IObject {
  static constexpr iid_t IID = 0xa53230cb;
  virtual result_t EnumerateIds(vector_t<uint32_t>* ids) = 0;
  // eNotFound when the id is unknown.
  virtual result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) = 0;
  virtual result_t RegisterMetaInfo(const SerObjDescriptor* descriptor) = 0;
  virtual result_t UnregisterMetaInfo(uint32_t id) = 0;

 protected:
  ~IMetaInfoProvider() = default;
};

struct IMetaInfoRegistry : IObject {
  static constexpr iid_t IID = 0xfe7da4e6;
  virtual result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) = 0;
  // eInvalidArgument when `id` is not the descriptor's own id.
  virtual result_t RegisterMetaInfo(uint32_t id, const SerObjDescriptor* descriptor) = 0;
  virtual result_t RegisterMetaInfo(const SerObjDescriptor* descriptor) = 0;

 protected:
  ~IMetaInfoRegistry() = default;
};

struct IMetaInfoProviderRegistry : IObject {
  static constexpr iid_t IID = 0x9f0effd8;
  virtual result_t Register(IMetaInfoProvider* provider) = 0;
  virtual result_t Unregister(IMetaInfoProvider* provider) = 0;

 protected:
  ~IMetaInfoProviderRegistry() = default;
};

constexpr clsid_t kMetaInfoRegistryClsid = 0xd7f83506;

}  // namespace yla
