/*
 * Implements the medium-independent walk that turns described structures into named values and
 * back, leaving storage to derived serializers through BeginWrite/EndWrite, WriteValue, WriteNode,
 * WriteVector and their read counterparts. SerializeObject writes a unique_id value and then each
 * field; DeserializeObject reads that id, checks or chooses the descriptor, and reads the fields,
 * creating the object when the caller passed none. WriteField and ReadField peel one wrapper flag
 * at a time by recursing on a FieldOverride with that flag cleared, ending in
 * WriteTyped/ReadTyped, which handle nested, polymorphic, base and scalar fields. Descriptors are
 * looked up in the provider given to Init first, then, if allowed, in the locator's registry.
 */
#include "serializer_base.h"

#include <cstring>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {

// Name of the value holding a structure's SerializationId, written before its fields.
const char kUniqueIdName[] = "unique_id";

namespace {

// Bounds the base chains followed by FindKeyField and DerivesFrom, so a cycle among descriptors
// ends instead of looping or recursing forever.
constexpr int kMaxBaseDepth = 64;

template <class I>
result_t Lookup(IServiceLocator* locator, I** out) {
  // Asks with clsid 0; on failure *out is null, which the null checks on m_registry, m_tracer and
  // m_allocator rely on.
  void* p = nullptr;
  result_t r = locator->GetInterface(I::IID, 0, &p);
  *out = Succeeded(r) ? static_cast<I*>(p) : nullptr;
  return r;
}

}  // namespace

bool IsTolerableReadFailure(result_t r) {
  // These results mean a value or type was not found; a non-strict ReadFields skips a field
  // failing with one of them.
  return r == eFileNotFound || r == ePathNotFound || r == eNotFound || r == eMethodNotFound || r == eMetaInfoNotFound;
}

// Copies the field so a wrapper flag can be cleared without changing the shared descriptor; a
// record-typed field keeps its flags in the record, so the record is copied too and the copy's
// typeInfo points at it, which ties the copy to this object's lifetime.
FieldOverride::FieldOverride(const SerFieldDescriptor* field, uint32_t effectiveFlags) : m_field(*field), m_record{} {
  if (const SerTypeInfo* r = field->Record()) {
    m_record = *r;
    m_record.flags = effectiveFlags;
    m_field.typeInfo = &m_record;
  } else {
    m_field.flags = effectiveFlags;
  }
}

// For example "limit" and "_enabled" give "limit_enabled"; a null name gives the suffix alone.
SuffixedName::SuffixedName(const char* name, const char* suffix) {
  if (name) m_text.append(name);
  m_text.append(suffix);
}

SerializerBase::~SerializerBase() {
  ReleaseAndClear(m_provider);
  ReleaseAndClear(m_tracer);
  ReleaseAndClear(m_allocator);
  ReleaseAndClear(m_registry);
}

// The provider is referenced before the locator is checked, so even after eInvalidArgument the
// destructor releases it; the result reflects only the tracer lookup.
result_t SerializerBase::Init(IServiceLocator* locator, IMetaInfoProvider* provider, bool askRegistry) {
  try {
    if (provider) provider->AddRef();
    m_provider = provider;
    m_askRegistry = askRegistry;
    if (!locator) return eInvalidArgument;
    if (askRegistry) Lookup(locator, &m_registry);
    Lookup(locator, &m_allocator);
    return Lookup(locator, &m_tracer);
  } catch (...) {
    // On an exception everything taken so far is dropped before rethrowing.
    ReleaseAndClear(m_provider);
    ReleaseAndClear(m_tracer);
    ReleaseAndClear(m_allocator);
    ReleaseAndClear(m_registry);
    throw;
  }
}

result_t SerializerBase::GetMetaInfo(uint32_t id, const SerObjDescriptor** out) {
  // The provider answers first, so an id it knows never reaches the registry, which is asked only
  // when Init allowed it.
  if (m_provider && Succeeded(m_provider->GetMetaInfo(id, out))) return sOk;
  if (m_askRegistry && m_registry && Succeeded(m_registry->GetMetaInfo(id, out))) return sOk;
  if (m_tracer)
    YLA_TRACE(m_tracer, 500, "SerializerBase::GetMetaInfo: result is yla::eMetaInfoNotFound for object id - ", id);
  return eMetaInfoNotFound;
}

result_t SerializerBase::ResolveFieldDescriptor(const SerFieldDescriptor* field, const SerObjDescriptor** out) {
  // A record that carries its own descriptor wins; otherwise field->type is looked up as a
  // serialization id.
  if (const SerTypeInfo* r = field->Record()) {
    if (const SerObjDescriptor* d = r->Descriptor()) {
      *out = d;
      return sOk;
    }
  }
  return Succeeded(GetMetaInfo(field->type, out)) ? sOk : eMetaInfoNotFound;
}

const SerFieldDescriptor* SerializerBase::FindKeyField(const SerObjDescriptor* descriptor, uint32_t* offset) {
  uint32_t at = 0;
  // Looks through a level's fields, then follows its last base field, adding that base's offset;
  // for example a key at 4 inside a base placed at 8 gives *offset 12. Only the last base of each
  // level is followed.
  for (int depth = 0; descriptor && descriptor->fields && depth < kMaxBaseDepth; ++depth) {
    const SerFieldDescriptor* lastBase = nullptr;
    for (const SerFieldDescriptor* f = descriptor->fields; !f->IsEnd(); ++f) {
      if (f->EffectiveFlags() & serflags::kKey) {
        if (offset) *offset = at + f->offset;
        return f;
      }
      if (f->Kind() == serflags::kBase) lastBase = f;
    }
    if (!lastBase) return nullptr;
    const SerObjDescriptor* base = nullptr;
    if (Failed(ResolveFieldDescriptor(lastBase, &base))) return nullptr;
    at += lastBase->offset;
    descriptor = base;
  }
  return nullptr;
}

// Depth-first over every base field; a base that cannot be resolved is skipped rather than ending
// the search.
bool SerializerBase::DerivesFrom(const SerObjDescriptor* found, uint32_t baseId, int depth) {
  if (!found) return false;
  if (found->SerializationId == baseId) return true;
  if (depth >= kMaxBaseDepth || !found->fields) return false;
  for (const SerFieldDescriptor* f = found->fields; !f->IsEnd(); ++f) {
    if (f->Kind() != serflags::kBase) continue;
    const SerObjDescriptor* base = nullptr;
    if (Succeeded(ResolveFieldDescriptor(f, &base)) && DerivesFrom(base, baseId, depth + 1)) return true;
  }
  return false;
}

bool SerializerBase::IsAcceptedType(const SerFieldDescriptor* declaredBy, const SerObjDescriptor* found) {
  if (!found) return false;
  // Declared types up to kLastCode are value codes and place no limit on the type found.
  if (!declaredBy || declaredBy->type <= sertype::kLastCode) return true;
  if (found->SerializationId == declaredBy->type) return true;
  // A declared type nobody describes cannot be judged: any registered type goes.
  const SerObjDescriptor* declared = nullptr;
  if (Failed(ResolveFieldDescriptor(declaredBy, &declared))) return true;
  return DerivesFrom(found, declared->SerializationId, 0);
}

// ---------------------------------------------------------------------------

result_t SerializerBase::SerializeObject(SerializerContext* c, const void* object, const SerObjDescriptor* descriptor) {
  // The id's write result is ignored, so fields are still written if it fails.
  if (!c->skipUniqueId) {
    variant_t id;
    VariantSetU32(&id, descriptor->SerializationId);
    WriteValue(c, kUniqueIdName, kUniqueIdType, &id, nullptr);
  }
  uint32_t count = 0;
  return WriteFields(c, descriptor, object, 0, &count);
}

result_t SerializerBase::DeserializeObject(SerializerContext* c, void** object, const SerObjDescriptor** descriptor) {
  variant_t id;
  VariantSetU32(&id, 0);
  const result_t r = ReadValue(c, kUniqueIdName, kUniqueIdType, &id, nullptr);
  const SerFieldDescriptor* via = c->nodeField;
  // True when the node was reached through a field whose masked effective flags equal
  // kPointerRecord.
  const bool polymorphic = via && (via->EffectiveFlags() & 0x0ffe0000) == serflags::kPointerRecord;
  // For such a node a missing id stands for an empty pointer record and is read as success without
  // an object.
  if (polymorphic && (r == eFileNotFound || r == ePathNotFound || r == eNotFound) && !c->skipUniqueId) return sOk;

  uint32_t count = 0;
  // A descriptor the caller supplied is checked against the stored id; a missing id is accepted
  // only with skipUniqueId.
  if (*descriptor) {
    if (Failed(r)) {
      if (!c->skipUniqueId) return r;
    } else if (id.u32 != (*descriptor)->SerializationId) {
      return eNotMatched;
    }
    return ReadFields(c, *descriptor, object, 0, &count);
  }
  // Otherwise the stored id picks the descriptor, which must be the declared type or derive from
  // it; on rejection *descriptor is cleared.
  if (Failed(r)) return r;
  if (Failed(GetMetaInfo(id.u32, descriptor))) return eMetaInfoNotFound;
  if (!IsAcceptedType(via, *descriptor)) {
    *descriptor = nullptr;
    return eMetaInfoNotFound;
  }
  // Errors in the fields then name the type actually found.
  c->descriptor = *descriptor;
  return ReadFields(c, *descriptor, object, 0, &count);
}

result_t SerializerBase::WriteFields(SerializerContext* c, const SerObjDescriptor* descriptor, const void* object,
                                     uint32_t baseFlag, uint32_t* count) {
  // EndWrite also runs on the error path and receives the result, baseFlag (1 for a base part) and
  // count.
  BeginWrite(c);
  result_t r = sOk;
  if (descriptor->fields) {
    for (const SerFieldDescriptor* f = descriptor->fields; !f->IsEnd(); ++f) {
      c->field = f;
      r = WriteFieldAt(c, object, f);
      // eMethodNotFound marks a field with no value form, such as a type code past kLastCode; it
      // is skipped, not reported.
      if (r == eMethodNotFound) {
        r = sOk;
        continue;
      }
      if (Failed(r)) {
        OnError(c, descriptor, f, r);
        return EndWrite(c, r, object, baseFlag, count);
      }
    }
  }
  return EndWrite(c, r, object, baseFlag, count);
}

result_t SerializerBase::ReadFields(SerializerContext* c, const SerObjDescriptor* descriptor, void** object,
                                    uint32_t, uint32_t* count) {
  bool created = false;
  // Only an object created here is destroyed on failure; a caller's object is never freed by this
  // walk.
  if (!*object) {
    result_t r = CreateObject(c, descriptor, object);
    if (Failed(r)) return r;
    created = true;
  }
  BeginRead(c);
  *count = 0;
  result_t r = sOk;
  if (descriptor->fields) {
    for (const SerFieldDescriptor* f = descriptor->fields; !f->IsEnd(); ++f) {
      c->field = f;
      r = ReadFieldAt(c, *object, f);
      // Only fields read with exactly sOk are counted; sFalse is neither counted nor treated as a
      // failure.
      if (r == sOk) {
        ++*count;
        continue;
      }
      // Non-strict reads tolerate missing values so older stored data still loads.
      if (!c->strict && (IsTolerableReadFailure(r) || r == eMethodNotFound)) {
        r = sOk;
        continue;
      }
      if (Failed(r)) {
        OnError(c, c->descriptor, f, r);
        // If EndRead turns the failure into success, the object, created or not, is kept and sOk
        // returned.
        result_t e = EndRead(c, r);
        if (Succeeded(e)) return sOk;
        if (created) DestroyObject(c, descriptor, object);
        return e;
      }
    }
  }
  r = EndRead(c, r);
  if (Failed(r)) {
    if (created) DestroyObject(c, descriptor, object);
    return r;
  }
  return sOk;
}

result_t SerializerBase::WriteFieldAt(SerializerContext* c, const void* object, const SerFieldDescriptor* field) {
  return WriteField(c, static_cast<const uint8_t*>(object) + field->offset, field);
}

result_t SerializerBase::ReadFieldAt(SerializerContext* c, void* object, const SerFieldDescriptor* field) {
  return ReadField(c, static_cast<uint8_t*>(object) + field->offset, field);
}

namespace {

// Vector handling applies unless the custom handler declined on a field whose
// own flags mark a record-typed vector not in the 0x25 form.
bool TakesVectorPath(const SerFieldDescriptor* field, uint32_t flags, bool customDeclined) {
  // kBytes fields never take it: the scalar path carries them whole as a byte vector or byte
  // range.
  if (!(flags & (serflags::kVector | serflags::kArray)) || field->type == sertype::kBytes) return false;
  const uint32_t own = field->flags;
  return !(customDeclined && (own & serflags::kTypedByRecord) && (own & serflags::kVector) &&
           (own & 0xfff) != serflags::kRecordLowBits);
}

bool HasUsableVectorHelper(const SerFieldDescriptor* field) {
  // A record-typed field also needs its record's vectorHelper; without one the callers return
  // eInvalidType.
  if (!field->typeInfo) return false;
  return !field->IsTypedByRecord() || field->Record()->vectorHelper;
}

// Size of the value before an optional's presence byte.
uint32_t OptionalValueSize(const SerFieldDescriptor* field) {
  // For example a plain field of size 5, a 4-byte value and the presence byte, gives 4; size 0
  // gives 0 instead of wrapping.
  if (const SerTypeInfo* r = field->Record()) return r->size;
  return field->size ? field->size - 1 : 0;
}

}  // namespace

result_t SerializerBase::WriteField(SerializerContext* c, const void* data, const SerFieldDescriptor* field) {
  // Each wrapper flag is handled in this order and cleared before recursing, so a field carrying
  // several is unwrapped layer by layer; a custom handler returning eNotImplemented falls through
  // to the rest.
  const uint32_t flags = field->EffectiveFlags();
  bool customDeclined = false;
  if (field->custom) {
    result_t r = WriteCustom(c, data, field);
    if (r != eNotImplemented) return r;
    customDeclined = true;
  }
  if (flags & serflags::kRecordPointer) {
    FieldOverride f(field, flags & ~serflags::kRecordPointer);
    const void* target = *static_cast<const void* const*>(data);
    // A null target is an error, not an empty value.
    if (!target) return eInvalidArgument;
    return WriteField(c, target, f.get());
  }
  if (TakesVectorPath(field, flags, customDeclined)) {
    if (!HasUsableVectorHelper(field)) return eInvalidType;
    return WriteVector(c, field->name, field->type, data, field);
  }
  if (flags & serflags::kOptionalEnabled) {
    const uint32_t size = OptionalValueSize(field);
    FieldOverride f(field, flags & ~serflags::kOptionalEnabled);
    // The inner write sees only the value's size, so the presence byte after it is not written as
    // part of the value.
    f.field().size = size;
    result_t r = WriteField(c, data, f.get());
    if (Failed(r)) return r;
    variant_t present;
    VariantSetBool(&present, static_cast<const uint8_t*>(data)[size] != 0);
    SuffixedName name(field->name, "_enabled");
    return WriteValue(c, name.c_str(), field->type, &present, f.get());
  }
  if (flags & serflags::kOptionalInitialized) {
    const SerTypeInfo* record = field->Record();
    if (!record) return eInvalidType;
    FieldOverride f(field, flags & ~serflags::kOptionalInitialized);
    // The presence flag is written first and, when it is 0, the value is not written at all.
    const uint8_t flag = static_cast<const uint8_t*>(data)[record->size];
    variant_t present;
    VariantSetBool(&present, flag != 0);
    SuffixedName name(field->name, "_initialized");
    result_t r = WriteValue(c, name.c_str(), field->type, &present, f.get());
    if (Failed(r) || !flag) return r;
    return WriteField(c, data, f.get());
  }
  if (flags & serflags::kPointer) {
    FieldOverride f(field, flags & ~serflags::kPointer);
    const void* target = *static_cast<const void* const*>(data);
    if (!target) return eInvalidArgument;
    return WriteField(c, target, f.get());
  }
  return WriteTyped(c, data, field);
}

result_t SerializerBase::ReadField(SerializerContext* c, void* data, const SerFieldDescriptor* field) {
  const uint32_t flags = field->EffectiveFlags();
  bool customDeclined = false;
  if (field->custom) {
    result_t r = ReadCustom(c, data, field);
    if (r != eNotImplemented) return r;
    customDeclined = true;
  }
  if (flags & serflags::kRecordPointer) {
    FieldOverride f(field, flags & ~serflags::kRecordPointer);
    void* target = *static_cast<void**>(data);
    if (!target) return eInvalidArgument;
    return ReadField(c, target, f.get());
  }
  if (TakesVectorPath(field, flags, customDeclined)) {
    if (!HasUsableVectorHelper(field)) return eInvalidType;
    return ReadVector(c, field->name, field->type, data, field);
  }
  if (flags & serflags::kOptionalEnabled) {
    const uint32_t size = OptionalValueSize(field);
    FieldOverride f(field, flags & ~serflags::kOptionalEnabled);
    f.field().size = size;
    result_t r = ReadField(c, data, f.get());
    if (Failed(r)) return r;
    variant_t present;
    // The presence value is read straight into the byte after the value.
    VariantSetPointer(&present, vt::kBool, static_cast<uint8_t*>(data) + size);
    SuffixedName name(field->name, "_enabled");
    return ReadValue(c, name.c_str(), field->type, &present, f.get());
  }
  if (flags & serflags::kOptionalInitialized) {
    const SerTypeInfo* record = field->Record();
    if (!record) return eInvalidType;
    FieldOverride f(field, flags & ~serflags::kOptionalInitialized);
    uint8_t* flag = static_cast<uint8_t*>(data) + record->size;
    // Remembering whether a value was live lets the read construct it when it becomes present and
    // destroy it when it becomes absent.
    const uint8_t before = *flag;
    variant_t present;
    VariantSetPointer(&present, vt::kBool, flag);
    SuffixedName name(field->name, "_initialized");
    result_t r = ReadValue(c, name.c_str(), field->type, &present, f.get());
    if (Failed(r)) return r;
    if (*flag) {
      if (!before && record->valueHelper) record->valueHelper->Construct(data, nullptr);
      return ReadField(c, data, f.get());
    }
    if (before && record->valueHelper) record->valueHelper->Destroy(data);
    return r;
  }
  if (flags & serflags::kPointer) {
    FieldOverride f(field, flags & ~serflags::kPointer);
    void* target = *static_cast<void**>(data);
    if (!target) return eInvalidArgument;
    return ReadField(c, target, f.get());
  }
  return ReadTyped(c, data, field);
}

result_t SerializerBase::WriteTyped(SerializerContext* c, const void* data, const SerFieldDescriptor* field) {
  switch (field->Kind()) {
    case serflags::kNested: {
      const SerObjDescriptor* d = nullptr;
      if (Failed(ResolveFieldDescriptor(field, &d))) return eMetaInfoNotFound;
      return WriteNode(c, field->name, field->type, data, d, kNodeByValue);
    }
    case serflags::kPointerRecord: {
      const auto* rec = static_cast<const SerObjectPointerRecord*>(data);
      // A null record is written as an empty polymorphic node; otherwise the stored id chooses the
      // descriptor.
      if (!rec->object) return WriteNode(c, field->name, field->type, nullptr, nullptr, kNodePolymorphic);
      const SerObjDescriptor* d = nullptr;
      if (Failed(GetMetaInfo(rec->id, &d))) return eMetaInfoNotFound;
      return WriteNode(c, field->name, field->type, rec->object, d, kNodePolymorphic);
    }
    case serflags::kAnyPtr: {
      const auto* any = static_cast<const anyptr_t*>(data);
      // An object without a descriptor cannot be written; an empty anyptr is written as an empty
      // node.
      if (any->object && !any->descriptor) return eMetaInfoNotFound;
      return WriteNode(c, field->name, field->type, any->object, any->object ? any->descriptor : nullptr,
                       kNodePolymorphic);
    }
    case serflags::kBase: {
      const SerObjDescriptor* d = nullptr;
      if (Failed(ResolveFieldDescriptor(field, &d))) return eMetaInfoNotFound;
      uint32_t count = 0;
      // A base part is written into the current node with baseFlag 1 rather than as a node of its
      // own.
      return WriteFields(c, d, data, 1, &count);
    }
    default:
      return WriteScalar(c, data, field);
  }
}

result_t SerializerBase::ReadTyped(SerializerContext* c, void* data, const SerFieldDescriptor* field) {
  switch (field->Kind()) {
    case serflags::kNested: {
      const SerObjDescriptor* d = nullptr;
      // With no data the descriptor stays null and ReadNode decides the type.
      if (data && Failed(ResolveFieldDescriptor(field, &d))) return eMetaInfoNotFound;
      void* object = data;
      return ReadNode(c, field->name, field->type, &object, &d, field, kNodeByValue);
    }
    case serflags::kPointerRecord: {
      auto* rec = static_cast<SerObjectPointerRecord*>(data);
      const SerObjDescriptor* d = nullptr;
      void* object = rec->object;
      if (object && Failed(GetMetaInfo(rec->id, &d))) return eMetaInfoNotFound;
      result_t r = ReadNode(c, field->name, field->type, &object, &d, field, kNodePolymorphic);
      // Only a newly created object is adopted into an empty record; an existing one was filled in
      // place.
      if (Succeeded(r) && !rec->object && object && d) Adopt(rec, object, d);
      return r;
    }
    case serflags::kAnyPtr: {
      auto* any = static_cast<anyptr_t*>(data);
      void* object = any->object;
      const SerObjDescriptor* d = object ? any->descriptor : nullptr;
      result_t r = ReadNode(c, field->name, field->type, &object, &d, field, kNodePolymorphic);
      if (Succeeded(r) && !any->object && object) Adopt(any, object, d);
      return r;
    }
    case serflags::kBase: {
      const SerObjDescriptor* d = nullptr;
      if (Failed(ResolveFieldDescriptor(field, &d))) return eMetaInfoNotFound;
      uint32_t count = 0;
      void* object = data;
      return ReadFields(c, d, &object, 1, &count);
    }
    default:
      return ReadScalar(c, data, field);
  }
}

void SerializerBase::Adopt(anyptr_t* holder, void* object, const SerObjDescriptor* descriptor) {
  holder->object = object;
  holder->descriptor = descriptor;
  holder->SetAllocator(m_allocator);
}

// The new allocator is referenced before the old one is released, which keeps it alive when both
// are the same.
void SerializerBase::Adopt(SerObjectPointerRecord* record, void* object, const SerObjDescriptor* descriptor) {
  record->object = object;
  record->id = descriptor->SerializationId;
  if (m_allocator) m_allocator->AddRef();
  if (record->allocator) record->allocator->Release();
  record->allocator = m_allocator;
}

result_t SerializerBase::WriteScalar(SerializerContext* c, const void* data, const SerFieldDescriptor* field) {
  const uint32_t code = field->type;
  variant_t value;
  switch (code) {
    case sertype::kBool8:
      VariantSetBool(&value, *static_cast<const uint8_t*>(data) != 0);
      return WriteValue(c, field->name, code, &value, field);
    case sertype::kVariant:
      return WriteVariantField(c, static_cast<const variant_t*>(data), field);
    case sertype::kSkipped:
      // kSkipped writes nothing and returns sFalse, which WriteFields treats as success.
      return sFalse;
    default:
      break;
  }
  // Larger codes are serialization ids, handled through the field kinds; eMethodNotFound makes
  // WriteFields skip the field.
  if (code > sertype::kLastCode) return eMethodNotFound;
  const uint32_t type = FieldTypeToVariantType(code);
  if (type == vt::kEmpty || type == vt::kNull) return eInvalidType;
  // The field's own kVector flag means a whole byte vector; kArray in the effective flags means a
  // range of field->size bytes.
  if (code == sertype::kBytes && (field->flags & serflags::kVector)) {
    VariantAssignTyped(&value, data, vt::kByteVector);
  } else if (code == sertype::kBytes && (field->EffectiveFlags() & serflags::kArray)) {
    uint8_t* first = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    byte_range_t range{first, first + field->size};
    VariantAssignTyped(&value, &range, vt::kByteRange);
  } else {
    VariantAssignTyped(&value, data, type);
  }
  return WriteValue(c, field->name, code, &value, field);
}

result_t SerializerBase::ReadScalar(SerializerContext* c, void* data, const SerFieldDescriptor* field) {
  const uint32_t code = field->type;
  variant_t value;
  switch (code) {
    case sertype::kBool8: {
      VariantSetBool(&value, false);
      result_t r = ReadValue(c, field->name, code, &value, field);
      // The target changes only when the medium left a bool value.
      if (Succeeded(r) && value.type == vt::kBool) *static_cast<uint8_t*>(data) = value.b ? 1 : 0;
      return r;
    }
    case sertype::kVariant:
      return ReadVariantField(c, static_cast<variant_t*>(data), field);
    case sertype::kSkipped:
      return sFalse;
    default:
      break;
  }
  if (code > sertype::kLastCode) return eMethodNotFound;
  const uint32_t type = FieldTypeToVariantType(code);
  if (type == vt::kEmpty || type == vt::kNull) return eInvalidType;
  // The upper 16 bits of a kChar32 target are cleared before the read, even if the read then
  // fails.
  if (code == sertype::kChar32) *static_cast<uint32_t*>(data) &= 0xffffu;
  if (code == sertype::kBytes && (field->flags & serflags::kVector)) {
    VariantSetPointer(&value, vt::kByteVector, data);
    return ReadValue(c, field->name, code, &value, field);
  }
  if (code == sertype::kBytes && (field->EffectiveFlags() & serflags::kArray)) {
    uint8_t* first = static_cast<uint8_t*>(data);
    byte_range_t range{first, first + field->size};
    VariantSetPointer(&value, vt::kByteRange, &range);
    return ReadValue(c, field->name, code, &value, field);
  }
  // The variant points at the field, so the medium reads straight into it.
  VariantSetPointer(&value, type, data);
  return ReadValue(c, field->name, code, &value, field);
}

namespace {
// Describes the anyptr held in a variant, so it takes the polymorphic node path under the name
// "value".
constexpr SerFieldDescriptor kVariantValueField{0, "value", serflags::kAnyPtr, 0, sizeof(anyptr_t),
                                                nullptr, nullptr, nullptr, 0};
}  // namespace

result_t SerializerBase::WriteVariantField(SerializerContext* c, const variant_t* value, const SerFieldDescriptor* field) {
  const uint32_t base = value->type & vt::kBaseMask;
  // Objects, byte ranges and vectors other than byte vectors are refused before anything is
  // written.
  if (base == vt::kObject || base == vt::kByteRange || ((base & vt::kVectorBit) && base != vt::kByteVector))
    return eNotSupported;
  variant_t type;
  VariantSetU32(&type, base);
  SuffixedName name(field->name, "_type");
  result_t r = WriteValue(c, name.c_str(), vt::kU32, &type, field);
  // The type is written first as "<name>_type"; empty and null values stop after it.
  if (Failed(r) || base <= vt::kNull) return r;
  if (base == vt::kAnyPtr) return WriteTyped(c, &value->any(), &kVariantValueField);
  return WriteValue(c, field->name, field->type, value, field);
}

result_t SerializerBase::ReadVariantField(SerializerContext* c, variant_t* value, const SerFieldDescriptor* field) {
  uint32_t stored = 0;
  variant_t type;
  VariantSetPointer(&type, vt::kU32, &stored);
  SuffixedName name(field->name, "_type");
  result_t r = ReadValue(c, name.c_str(), vt::kU32, &type, field);
  if (Failed(r)) return r;
  if (stored == vt::kObject) return eNotSupported;
  variant_t fresh;
  if (Failed(VariantResetToType(&fresh, stored))) return eUnexpected;
  if (stored <= vt::kNull) {
    VariantCopy(value, &fresh);
    return r;
  }
  if (stored == vt::kAnyPtr) {
    // An existing anyptr is kept so its object can be filled in place.
    if (value->type != vt::kAnyPtr) VariantCopy(value, &fresh);
    return ReadTyped(c, &value->any(), &kVariantValueField);
  }
  r = ReadValue(c, field->name, field->type, &fresh, field);
  // The caller's variant changes only on success.
  if (Succeeded(r)) VariantCopy(value, &fresh);
  return r;
}

// Gives the type known before reading: the record's descriptor, an empty anyptr's descriptor, or
// the type of an empty record's id; a present object gives null.
const SerObjDescriptor* SerializerBase::GetFieldDescriptor(const void* data, const SerFieldDescriptor* field) {
  if (const SerTypeInfo* r = field->Record())
    if (const SerObjDescriptor* d = r->Descriptor()) return d;
  switch (field->Kind()) {
    case serflags::kAnyPtr: {
      const auto* any = static_cast<const anyptr_t*>(data);
      return any->object ? nullptr : any->descriptor;
    }
    case serflags::kPointerRecord: {
      // An empty record names its type by the stored id, when it has one.
      const auto* rec = static_cast<const SerObjectPointerRecord*>(data);
      const SerObjDescriptor* d = nullptr;
      // Id 0 names no type.
      if (rec->object || !rec->id) return nullptr;
      return Succeeded(GetMetaInfo(rec->id, &d)) ? d : nullptr;
    }
    default: {
      const SerObjDescriptor* d = nullptr;
      return Succeeded(GetMetaInfo(field->type, &d)) ? d : nullptr;
    }
  }
}

// On failure *object is left as it was.
result_t SerializerBase::CreateObject(SerializerContext*, const SerObjDescriptor* descriptor, void** object) {
  if (!descriptor || !descriptor->helper) return eInvalidArgument;
  void* created = descriptor->helper->Create(nullptr, m_allocator);
  if (!created) return eOutOfMemory;
  *object = created;
  return sOk;
}

result_t SerializerBase::DestroyObject(SerializerContext*, const SerObjDescriptor* descriptor, void** object) {
  if (*object) {
    descriptor->helper->Destroy(*object);
    // *object is always nulled afterwards, so a repeated call does nothing.
    m_allocator->Free(*object);
  }
  *object = nullptr;
  return sOk;
}

}  // namespace yla
