/*
 * Declares the serializer that writes objects to the binary stream and reads them back, exposed
 * through IBinarySerializer, IBinarySerializer2 and IBinaryFieldsSerializer. The public entry
 * points and the private Write and Read sit over SerializerBase, whose value, node, vector, custom
 * and field hooks this class overrides. BinaryContext extends the base's SerializerContext with
 * the BinaryOutput or BinaryInput those hooks work on, plus the flags and error state of one call.
 * A failing field reaches OnError, and BinaryErrorContext records its result, descriptor, field,
 * item index and byte position. BinarySerializerFactory hands out configured instances as
 * IBinarySerializer2.
 */
#pragma once
// The binary serializer: the descriptor walk writing and reading the compact
// binary stream, with framing, versioning and error contexts.
#include "../serializers/error_context.h"
#include "../serializers/serializer_base.h"
#include "binary_stream.h"
#include "yla/rtl/object/object.h"
#include "yla/system/serialization/binary_fields.h"
#include "yla/system/serialization/serializers.h"

namespace yla {

// Source name and lines quoted by the checks of this class.
constexpr const char* kBinarySerializerFile = "yla/source/serialization/source/binary_serializer";

// The binary side of a SerializerContext: the stream, flags and error state of one serialization
// or deserialization call.
struct BinaryContext : SerializerContext {
  ISerializationErrorInfo** errorSlot = nullptr;
  // -1 means no vector item is current; BinaryErrorContext takes the same kind of index.
  int32_t itemIndex = -1;
  BinaryOutput* out = nullptr;
  BinaryInput* in = nullptr;
  uint32_t flags = 0;
};

class BinarySerializer : public SimpleObjectBase<FullServiceStrategy, IBinarySerializer, IBinarySerializer2,
                                                 IBinaryFieldsSerializer>,
                         public SerializerBase {
 public:
  // version must be 0 or 1.
  BinarySerializer(IServiceLocator* locator, IMetaInfoProvider* provider, uint32_t version, bool askRegistry);

  // IBinarySerializer
  result_t Serialize(void* object, const SerObjDescriptor* descriptor, IAllocator* allocator, uint8_t** buffer,
                     uint32_t* size) override;
  result_t Serialize(const anyptr_t* object, IAllocator* allocator, uint8_t** buffer, uint32_t* size,
                     uint32_t flags) override;
  result_t Deserialize(const uint8_t* data, uint32_t size, void** object, const SerObjDescriptor* descriptor) override;
  result_t Deserialize(const byte_range_t* data, anyptr_t* object, uint32_t* consumed, uint32_t flags) override;
  // IBinarySerializer2
  result_t Serialize(const anyptr_t* object, IAllocator* allocator, const uint32_t* flags, byte_range_t* buffer,
                     ISerializationErrorInfo** errorInfo) override;
  // A BinaryOutput built with measure set and no allocator keeps counting Length past its block
  // without copying bytes, which is what a size-only pass like this needs.
  result_t Measure(const anyptr_t* object, const uint32_t* flags, uint32_t* size,
                   ISerializationErrorInfo** errorInfo) override;
  result_t Deserialize(anyptr_t* object, uint32_t* flagsAndVersion, byte_range_t* data,
                       ISerializationErrorInfo** errorInfo) override;
  // IBinaryFieldsSerializer (binary_fields.cpp)
  result_t SerializeFields(const void* object, const SerObjDescriptor* descriptor, IAllocator* allocator,
                           uint8_t** buffer, uint32_t* size) override;
  // The tests bear out how both fields calls behave. The top level goes out with no header or
  // structure id, while a nested structure keeps its four-byte framing word. A descriptor of
  // skipped fields only yields a null buffer and size 0. Reading ignores bytes after the last
  // field. Short input fails with the reader's eOutOfSpace, eInvalidSize or eFail. Null data with
  // a nonzero size gives eInvalidArgument.
  result_t DeserializeFields(const uint8_t* data, uint32_t size, void* object,
                             const SerObjDescriptor* descriptor) override;

  // hooks
  result_t WriteValue(SerializerContext* c, const char* name, uint32_t type, const variant_t* value,
                      const SerFieldDescriptor* field) override;
  result_t ReadValue(SerializerContext* c, const char* name, uint32_t type, variant_t* value,
                     const SerFieldDescriptor* field) override;
  result_t WriteNode(SerializerContext* c, const char* name, uint32_t type, const void* object,
                     const SerObjDescriptor* descriptor, uint32_t kind) override;
  result_t ReadNode(SerializerContext* c, const char* name, uint32_t type, void** object,
                    const SerObjDescriptor** descriptor, const SerFieldDescriptor* field, uint32_t kind) override;
  result_t WriteVector(SerializerContext* c, const char* name, uint32_t type, const void* data,
                       const SerFieldDescriptor* field) override;
  result_t ReadVector(SerializerContext* c, const char* name, uint32_t type, void* data,
                      const SerFieldDescriptor* field) override;
  result_t WriteCustom(SerializerContext* c, const void* data, const SerFieldDescriptor* field) override;
  result_t ReadCustom(SerializerContext* c, void* data, const SerFieldDescriptor* field) override;
  result_t EndRead(SerializerContext* c, result_t r) override;
  result_t WriteFields(SerializerContext* c, const SerObjDescriptor* descriptor, const void* object,
                       uint32_t baseFlag, uint32_t* count) override;
  result_t ReadFields(SerializerContext* c, const SerObjDescriptor* descriptor, void** object, uint32_t baseFlag,
                      uint32_t* count) override;
  void OnError(SerializerContext* c, const SerObjDescriptor* descriptor, const SerFieldDescriptor* field,
               result_t r) override;

 private:
  // Header, the object, and the hand-over of the buffer.
  result_t Write(const anyptr_t* object, BinaryOutput* out, uint32_t flags, ISerializationErrorInfo** chain);
  result_t Read(BinaryInput* in, anyptr_t* object, uint32_t flags, bool strict, uint32_t* version,
                ISerializationErrorInfo** chain);
  result_t WriteHeader(BinaryOutput* out, uint32_t flags);
  result_t ReadHeader(BinaryInput* in, uint32_t flags, uint32_t* version);
  result_t ReadString(BinaryContext* c, string_t* s);
  result_t ReadWideString(BinaryContext* c, wstring_t* s);
  result_t ReadWideText(BinaryContext* c, wstring_t* s);
};

// The error context of one failing field.
class BinaryErrorContext : public SerializationErrorContext<BinaryErrorContext, IBinarySerializationContext> {
 public:
  BinaryErrorContext(result_t result, const SerObjDescriptor* descriptor, const SerFieldDescriptor* field,
                     int32_t itemIndex);

  result_t GetDescription(wstring_t* out) override;
  result_t GetPosition(uint32_t* out) override;

  // Byte offset that GetPosition reports; 0 until something sets it.
  uint32_t position = 0;
};

class BinarySerializerFactory : public SimpleObjectBase<FullServiceStrategy, IBinarySerializerFactory> {
 public:
  explicit BinarySerializerFactory(IServiceLocator* locator) : SimpleObjectBase(locator) {}
  result_t CreateSerializer(IMetaInfoProvider* provider, uint32_t version, bool askLocator,
                            IBinarySerializer2** out) override;
};

// Class factories for the module's switch.
result_t MakeBinarySerializerClassFactory(IServiceLocator* locator, IObjectFactory** out);
result_t MakeBinarySerializerFactoryClassFactory(IServiceLocator* locator, IObjectFactory** out);

}  // namespace yla
