/*
 * Declares a serializer that writes structures described by SerObjDescriptor into an IStorage tree
 * as sub-nodes and named values, and reads them back. It also declares the per-call context the
 * serializer uses, the error context it reports and a factory that creates it. The public
 * Serialize and Deserialize overloads take either a raw object with its descriptor or an anyptr_t
 * holder. The IStorageSerializer2 pair adds flags and an optional error slot. The hook overrides
 * are where SerializerBase hands each value, node, vector and custom field over to this storage
 * form, with StorageContext carrying the node and error state between them.
 */
#pragma once
// The storage serializer: structures as nodes and named values of an IStorage.
#include "error_context.h"
#include "serializer_base.h"
#include "yla/rtl/object/object.h"
#include "yla/system/serialization/serializers.h"

namespace yla {

constexpr const char* kStorageSerializerFile = "yla/source/serialization/source/storage_serializer";

// Per-call state handed to the hooks as a SerializerContext: node is the storage node of the
// current level, errorSlot receives an error chain, and itemIndex starts at -1, below any item
// position. writeKeyFields defaults to true; the tests show that an item named by its key does not
// also hold that key among its values.
struct StorageContext : SerializerContext {
  IStorage* node = nullptr;
  bool writeKeyFields = true;
  ISerializationErrorInfo** errorSlot = nullptr;
  int32_t itemIndex = -1;
};

class StorageSerializer : public SimpleObjectBase<FullServiceStrategy, IStorageSerializer, IStorageSerializer2>,
                          public SerializerBase {
 public:
  // With a null provider, the tests see Serialize return eNotInitialized.
  StorageSerializer(IServiceLocator* locator, IMetaInfoProvider* provider, bool askRegistry);

  // IStorageSerializer
  result_t Serialize(IStorage* node, const void* object, const SerObjDescriptor* descriptor) override;
  result_t Serialize(const anyptr_t* object, IStorage* node) override;
  result_t Deserialize(IStorage* node, void** object, const SerObjDescriptor* descriptor) override;
  result_t Deserialize(anyptr_t* object, IStorage* node) override;
  // IStorageSerializer2
  result_t Serialize(const anyptr_t* object, IStorage* node, uint32_t flags, ISerializationErrorInfo** error) override;
  result_t Deserialize(anyptr_t* object, IStorage* node, uint32_t flags, ISerializationErrorInfo** error) override;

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
  void OnError(SerializerContext* c, const SerObjDescriptor* descriptor, const SerFieldDescriptor* field,
               result_t r) override;

 private:
  result_t DoSerialize(IStorage* node, const void* object, const SerObjDescriptor* descriptor, uint32_t flags,
                       ISerializationErrorInfo** chain);
  result_t DoDeserialize(IStorage* node, anyptr_t* holder, uint32_t flags, ISerializationErrorInfo** chain);
  result_t WriteObjectNode(StorageContext* c, const char* name, const void* object, const SerObjDescriptor* descriptor,
                           bool writeKeyFields, const SerFieldDescriptor* via);
  result_t ReadObjectNode(StorageContext* c, IStorage* node, void** object, const SerObjDescriptor** descriptor,
                          bool writeKeyFields, const SerFieldDescriptor* via);
  // One routine serves both directions over vectors of plain values, chosen by writing. The tests
  // show such a vector stored as the values of one node, named by position as 0000, 0001 and so
  // on.
  result_t WalkValueItems(StorageContext* c, const SerVectorHelper* helper, void* vector,
                          const SerFieldDescriptor* field, uint32_t count, bool writing);
  result_t WriteStructureItems(StorageContext* c, const SerVectorHelper* helper, void* vector,
                               const SerFieldDescriptor* field);
  result_t ReadStructureItems(StorageContext* c, const SerVectorHelper* helper, void* vector,
                              const SerFieldDescriptor* field);
  // The key field (and its offset in the item) of a structure, if it is a wide string.
  const SerFieldDescriptor* FindWideKey(const SerObjDescriptor* descriptor, uint32_t* offset);
};

// One entry of an error chain: it keeps the storage node where the failure happened, which
// GetPosition returns, along with the descriptor, field and item index. The tests read "Value not
// found" through GetDescription for a missing value.
class StorageErrorContext : public SerializationErrorContext<StorageErrorContext, IStorageSerializationContext> {
 public:
  StorageErrorContext(result_t result, IStorage* node, const SerObjDescriptor* descriptor,
                      const SerFieldDescriptor* field, int32_t itemIndex);
  ~StorageErrorContext() override;

  result_t GetDescription(wstring_t* out) override;
  result_t GetPosition(IStorage** out) override;

 private:
  IStorage* m_node;
};

// Creates IStorageSerializer2 objects bound to a given meta info provider.
class StorageSerializerFactory : public SimpleObjectBase<FullServiceStrategy, IStorageSerializerFactory> {
 public:
  explicit StorageSerializerFactory(IServiceLocator* locator) : SimpleObjectBase(locator) {}
  result_t CreateSerializer(IMetaInfoProvider* provider, bool askRegistry, IStorageSerializer2** out) override;
};

result_t MakeStorageSerializerClassFactory(IServiceLocator* locator, IObjectFactory** out);
result_t MakeStorageSerializerFactoryClassFactory(IServiceLocator* locator, IObjectFactory** out);

}  // namespace yla
