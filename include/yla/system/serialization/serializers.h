/*
 * Storage serializers move a structure, given by a SerObjDescriptor or carried in an anyptr_t, to
 * and from IStorage nodes. Binary serializers move it to and from byte buffers taken from an
 * IAllocator. The two factories build the second-generation faces from an IMetaInfoProvider. A
 * failed call can hand out an ISerializationErrorInfo with its result and description. Each
 * context face links to the next through GetNext and gives a position and a
 * SerializationErrorLocation naming the structure, the field and the vector item.
 */
#pragma once
// The storage and binary serializers, their factories and error contexts.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/system/storage/storage.h"

namespace yla {

constexpr clsid_t kStorageSerializerClsid = 0x79131e29;
constexpr clsid_t kBinarySerializerClsid = 0x7bbedf0d;
constexpr clsid_t kStorageSerializerFactoryClsid = 0x66053a85;
constexpr clsid_t kBinarySerializerFactoryClsid = 0xa5fd79b7;

// Flags of IStorageSerializer2.
constexpr uint32_t kStorageSkipUniqueId = 0x1;
constexpr uint32_t kStorageStrict = 0x2;

// Flags of the binary stream.
namespace binflags {
// Unlike the other constants, this is a two-bit mask over the low bits, not a single flag. The
// single-bit flags below may be or-ed together with a mode value.
constexpr uint32_t kModeBits = 0x00000003;
constexpr uint32_t kNoObjectFraming = 0x00000008;
constexpr uint32_t kNoHeader = 0x00000010;
constexpr uint32_t kMeasureOnOverflow = 0x00000100;
constexpr uint32_t kStrictRead = 0x00010000;
constexpr uint32_t kAbsoluteFraming = 0x00100000;
constexpr uint32_t kStreamHeader = 0x00200000;
}  // namespace binflags

// Which field of which structure a serializer failed on.
struct SerializationErrorLocation {
  string_t objectName;
  string_t fieldName;
  uint32_t plainField;
  int32_t itemIndex;  // -1 outside vectors
  // Both descriptors are held by value, as copies, rather than as pointers.
  SerObjDescriptor descriptor;
  SerFieldDescriptor field;
};

struct ISerializationErrorInfo : IObject {
  static constexpr iid_t IID = 0x04850b50;
  virtual result_t GetResult(result_t* out) = 0;
  virtual result_t GetDescription(wstring_t* out) = 0;

 protected:
  ~ISerializationErrorInfo() = default;
};

struct IStorageSerializationContext : IObject {
  static constexpr iid_t IID = 0xfec74de4;
  virtual result_t GetPosition(IStorage** out) = 0;
  virtual result_t GetContext(SerializationErrorLocation* out) = 0;
  // sFalse and null at the end of the chain.
  virtual result_t GetNext(IStorageSerializationContext** out) = 0;

 protected:
  ~IStorageSerializationContext() = default;
};

struct IBinarySerializationContext : IObject {
  static constexpr iid_t IID = 0x8a6b996d;
  // Same shape as the storage context, but the position is a plain 32-bit number instead of a
  // storage node.
  virtual result_t GetPosition(uint32_t* out) = 0;
  virtual result_t GetContext(SerializationErrorLocation* out) = 0;
  virtual result_t GetNext(IBinarySerializationContext** out) = 0;

 protected:
  ~IBinarySerializationContext() = default;
};

struct IStorageSerializer : IObject {
  static constexpr iid_t IID = 0x16fb48d6;
  // There are two call shapes: a raw object with its descriptor, or an anyptr_t that carries both.
  // The node comes first in the descriptor overloads and last in the anyptr_t ones, so the
  // argument order differs between overloads.
  virtual result_t Serialize(IStorage* node, const void* object, const SerObjDescriptor* descriptor) = 0;
  virtual result_t Serialize(const anyptr_t* object, IStorage* node) = 0;
  // A null *object is created and handed back.
  virtual result_t Deserialize(IStorage* node, void** object, const SerObjDescriptor* descriptor) = 0;
  virtual result_t Deserialize(anyptr_t* object, IStorage* node) = 0;

 protected:
  ~IStorageSerializer() = default;
};

struct IStorageSerializer2 : IObject {
  static constexpr iid_t IID = 0x7cc64bff;
  // Offers only the anyptr_t shape, adding the flags kStorageSkipUniqueId and kStorageStrict and
  // an error object handed back through `error`.
  virtual result_t Serialize(const anyptr_t* object, IStorage* node, uint32_t flags, ISerializationErrorInfo** error) = 0;
  virtual result_t Deserialize(anyptr_t* object, IStorage* node, uint32_t flags, ISerializationErrorInfo** error) = 0;

 protected:
  ~IStorageSerializer2() = default;
};

struct IStorageSerializerFactory : IObject {
  static constexpr iid_t IID = 0xe2f30fb9;
  // Hands out the second-generation face, built on the given meta information provider.
  virtual result_t CreateSerializer(IMetaInfoProvider* provider, bool askRegistry, IStorageSerializer2** out) = 0;

 protected:
  ~IStorageSerializerFactory() = default;
};

struct IBinarySerializer : IObject {
  static constexpr iid_t IID = 0x239fc1db;
  virtual result_t Serialize(void* object, const SerObjDescriptor* descriptor, IAllocator* allocator, uint8_t** buffer,
                             uint32_t* size) = 0;
  // *buffer/*size: a caller block and its capacity on entry (borrowed), the stream on return.
  virtual result_t Serialize(const anyptr_t* object, IAllocator* allocator, uint8_t** buffer, uint32_t* size,
                             uint32_t flags) = 0;
  virtual result_t Deserialize(const uint8_t* data, uint32_t size, void** object, const SerObjDescriptor* descriptor) = 0;
  // Reads from a byte range rather than a pointer and size, and reports the bytes taken through
  // `consumed`.
  virtual result_t Deserialize(const byte_range_t* data, anyptr_t* object, uint32_t* consumed, uint32_t flags) = 0;

 protected:
  ~IBinarySerializer() = default;
};

struct IBinarySerializer2 : IObject {
  static constexpr iid_t IID = 0x08c25a9c;
  virtual result_t Serialize(const anyptr_t* object, IAllocator* allocator, const uint32_t* flags, byte_range_t* buffer,
                             ISerializationErrorInfo** errorInfo) = 0;
  // Takes the same object and flags as Serialize, but gives back a size instead of a filled
  // buffer.
  virtual result_t Measure(const anyptr_t* object, const uint32_t* flags, uint32_t* size,
                           ISerializationErrorInfo** errorInfo) = 0;
  // flagsAndVersion: {flags in, version out}. The range's end becomes the end of what was read.
  virtual result_t Deserialize(anyptr_t* object, uint32_t* flagsAndVersion, byte_range_t* data,
                               ISerializationErrorInfo** errorInfo) = 0;

 protected:
  ~IBinarySerializer2() = default;
};

struct IBinarySerializerFactory : IObject {
  static constexpr iid_t IID = 0xed899ba4;
  // version 0 or 1.
  virtual result_t CreateSerializer(IMetaInfoProvider* provider, uint32_t version, bool askLocator,
                                    IBinarySerializer2** out) = 0;

 protected:
  ~IBinarySerializerFactory() = default;
};

}  // namespace yla
