#pragma once
// The descriptor walk shared by the storage and binary serializers: fields are
// turned into calls of the hooks below, which each serializer implements for
// its medium.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/rtl/serialization/variant.h"

namespace yla {

// One per structure level of a walk.
struct SerializerContext {
  SerializerContext* parent = nullptr;
  const SerObjDescriptor* descriptor = nullptr;
  const SerFieldDescriptor* field = nullptr;  // the field being walked
  bool skipUniqueId = false;
  bool strict = false;
  // The field through which this level's node was reached (declares its type).
  const SerFieldDescriptor* nodeField = nullptr;
  // Levels of nodes above this one; reading refuses to go deeper than kMaxReadDepth.
  uint32_t depth = 0;
};

// Stored data chooses how deep a read goes (a polymorphic value may hold another,
// and so on), and each level costs stack: deeper data is refused with eMediaError.
// Real structures nest a few levels.
constexpr uint32_t kMaxReadDepth = 256;

enum : uint32_t { kNodeByValue = 2, kNodePolymorphic = 3 };
constexpr uint32_t kUniqueIdType = 0xffffffff;
extern const char kUniqueIdName[];  // "unique_id"

// Results a lenient read treats as an absent field.
bool IsTolerableReadFailure(result_t r);

class SerializerBase {
 public:
  SerializerBase() = default;
  SerializerBase(const SerializerBase&) = delete;
  SerializerBase& operator=(const SerializerBase&) = delete;
  virtual ~SerializerBase();

  // Keeps the provider; asks the locator for the registry (when asked to), the
  // allocator and the tracer. Returns the tracer lookup's result.
  result_t Init(IServiceLocator* locator, IMetaInfoProvider* provider, bool askRegistry);

  result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out);
  // The key field, searched through the last base of each level; *offset (when
  // given) becomes its offset in the whole structure.
  const SerFieldDescriptor* FindKeyField(const SerObjDescriptor* descriptor, uint32_t* offset = nullptr);
  bool IsInitialised() const { return m_provider || (m_askRegistry && m_registry); }

  // --- the walk ---
  virtual result_t SerializeObject(SerializerContext* c, const void* object, const SerObjDescriptor* descriptor);
  virtual result_t DeserializeObject(SerializerContext* c, void** object, const SerObjDescriptor** descriptor);

  // --- hooks of the medium ---
  virtual result_t WriteValue(SerializerContext* c, const char* name, uint32_t type, const variant_t* value,
                              const SerFieldDescriptor* field) = 0;
  virtual result_t ReadValue(SerializerContext* c, const char* name, uint32_t type, variant_t* value,
                             const SerFieldDescriptor* field) = 0;
  virtual result_t WriteNode(SerializerContext* c, const char* name, uint32_t type, const void* object,
                             const SerObjDescriptor* descriptor, uint32_t kind) = 0;
  virtual result_t ReadNode(SerializerContext* c, const char* name, uint32_t type, void** object,
                            const SerObjDescriptor** descriptor, const SerFieldDescriptor* field, uint32_t kind) = 0;
  virtual result_t WriteVector(SerializerContext* c, const char* name, uint32_t type, const void* data,
                               const SerFieldDescriptor* field) = 0;
  virtual result_t ReadVector(SerializerContext* c, const char* name, uint32_t type, void* data,
                              const SerFieldDescriptor* field) = 0;
  virtual result_t WriteCustom(SerializerContext* c, const void* data, const SerFieldDescriptor* field) = 0;
  virtual result_t ReadCustom(SerializerContext* c, void* data, const SerFieldDescriptor* field) = 0;
  virtual void PreWrite(SerializerContext*) {}
  virtual result_t PostWrite(SerializerContext*, result_t r) { return r; }
  virtual void PreRead(SerializerContext*) {}
  virtual result_t PostRead(SerializerContext*, result_t r) { return r; }
  virtual void BeginWrite(SerializerContext*) {}
  virtual result_t EndWrite(SerializerContext*, result_t r, const void*, uint32_t, uint32_t*) { return r; }
  virtual void BeginRead(SerializerContext*) {}
  virtual result_t EndRead(SerializerContext*, result_t r) { return r; }

  virtual result_t WriteFields(SerializerContext* c, const SerObjDescriptor* descriptor, const void* object,
                               uint32_t baseFlag, uint32_t* count);
  virtual result_t ReadFields(SerializerContext* c, const SerObjDescriptor* descriptor, void** object,
                              uint32_t baseFlag, uint32_t* count);
  virtual result_t WriteFieldAt(SerializerContext* c, const void* object, const SerFieldDescriptor* field);
  virtual result_t WriteField(SerializerContext* c, const void* data, const SerFieldDescriptor* field);
  virtual result_t ReadFieldAt(SerializerContext* c, void* object, const SerFieldDescriptor* field);
  virtual result_t ReadField(SerializerContext* c, void* data, const SerFieldDescriptor* field);
  virtual result_t WriteTyped(SerializerContext* c, const void* data, const SerFieldDescriptor* field);
  virtual result_t ReadTyped(SerializerContext* c, void* data, const SerFieldDescriptor* field);
  virtual result_t WriteScalar(SerializerContext* c, const void* data, const SerFieldDescriptor* field);
  virtual result_t ReadScalar(SerializerContext* c, void* data, const SerFieldDescriptor* field);
  virtual void OnError(SerializerContext*, const SerObjDescriptor*, const SerFieldDescriptor*, result_t) {}
  virtual const SerObjDescriptor* GetFieldDescriptor(const void* data, const SerFieldDescriptor* field);
  virtual result_t CreateObject(SerializerContext* c, const SerObjDescriptor* descriptor, void** object);
  virtual result_t DestroyObject(SerializerContext* c, const SerObjDescriptor* descriptor, void** object);

  // A field that declares its type accepts only that type or one derived from it.
  bool IsAcceptedType(const SerFieldDescriptor* declaredBy, const SerObjDescriptor* found);
  // The descriptor of a nested or base field: its record's, else by its type id.
  result_t ResolveFieldDescriptor(const SerFieldDescriptor* field, const SerObjDescriptor** out);

 protected:
  IAllocator* SerAllocator() const { return m_allocator; }
  ITracer* SerTracer() const { return m_tracer; }
  // An object the walk made becomes the holder's, freed through this serializer's allocator.
  void Adopt(anyptr_t* holder, void* object, const SerObjDescriptor* descriptor);
  void Adopt(SerObjectPointerRecord* record, void* object, const SerObjDescriptor* descriptor);

 private:
  result_t WriteVariantField(SerializerContext* c, const variant_t* value, const SerFieldDescriptor* field);
  result_t ReadVariantField(SerializerContext* c, variant_t* value, const SerFieldDescriptor* field);
  bool DerivesFrom(const SerObjDescriptor* found, uint32_t baseId, int depth);

  IMetaInfoRegistry* m_registry = nullptr;
  IAllocator* m_allocator = nullptr;
  ITracer* m_tracer = nullptr;
  IMetaInfoProvider* m_provider = nullptr;
  bool m_askRegistry = false;
};

// A copy of a field entry with other effective flags; keeps its type record
// (through a copy) so that descriptors, sizes and vector helpers still resolve.
class FieldOverride {
 public:
  FieldOverride(const SerFieldDescriptor* field, uint32_t effectiveFlags);
  const SerFieldDescriptor* get() const { return &m_field; }
  SerFieldDescriptor& field() { return m_field; }

 private:
  SerFieldDescriptor m_field;
  SerTypeInfo m_record;
};

// The Deserialize forms taking a bare object pointer: the holder form does the
// work, and the caller owns what it made.
template <class ReadHolder>
result_t DeserializeThroughHolder(void** object, const SerObjDescriptor* descriptor, ReadHolder read) {
  anyptr_t holder(*object, descriptor);
  result_t r = read(&holder);
  if (Succeeded(r)) *object = holder.object;
  holder.object = nullptr;  // the caller owns it
  return r;
}

// name + suffix in a small buffer.
class SuffixedName {
 public:
  SuffixedName(const char* name, const char* suffix);
  const char* c_str() const { return m_text.c_str(); }

 private:
  string_t m_text;
};

}  // namespace yla
