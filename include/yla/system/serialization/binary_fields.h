#pragma once
// The fields of a structure as remote calls put them on the wire: in table
// order, in the binary stream's encoding of each field, with no stream header
// and no structure id. Placeholder fields write and read nothing, so a
// structure of placeholders only is zero bytes. The binary serializer answers
// this face next to IBinarySerializer; its stored stream format is unchanged.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"

namespace yla {

struct IBinaryFieldsSerializer : IObject {
  static constexpr iid_t IID = 0x51c7e2d3;
  // *buffer: a block from `allocator` that the caller frees, or null when the
  // fields take no bytes. Nothing is handed out on failure.
  virtual result_t SerializeFields(const void* object, const SerObjDescriptor* descriptor, IAllocator* allocator,
                                   uint8_t** buffer, uint32_t* size) = 0;
  // Reads into the existing object. Every field that is not a placeholder must
  // be there in full (0x80000062 when the bytes end first); bytes after the
  // last field are skipped, as a newer peer's fields. `data` may be null when
  // size is 0.
  virtual result_t DeserializeFields(const uint8_t* data, uint32_t size, void* object,
                                     const SerObjDescriptor* descriptor) = 0;

 protected:
  ~IBinaryFieldsSerializer() = default;
};

}  // namespace yla
