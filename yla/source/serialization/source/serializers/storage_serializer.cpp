/*
 * Maps the shared descriptor walk onto a tree of IStorage nodes. Plain values become named values
 * of the current node, while nested structures, polymorphic values and vectors each get a child
 * node. The public Serialize and Deserialize forms check their arguments and turn exceptions into
 * result codes. They pass through DoSerialize or DoDeserialize, which build the root
 * StorageContext and start the base class walk, and the walk calls back into the hooks here. Each
 * deeper level gets a context from ChildOf that shares the root's options and error slot.
 * Non-strict reads treat not-found results as absent data, and failures are appended to the
 * caller's error chain with the failing item's index.
 */
#include "storage_serializer.h"

#include <cstdio>
#include <cstring>

#include "simple_object_factory.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"

namespace yla {

namespace {

// Codes passed with kStorageSerializerFile to CheckFailedException, one for each argument check of
// the entry points below.
constexpr int32_t kSerializeNullNode = 25;
constexpr int32_t kSerializeNullObject = 26;
constexpr int32_t kSerializeHolderNullNode = 40;
constexpr int32_t kSerializeHolderEmpty = 41;
constexpr int32_t kDeserializeNullNode = 310;
constexpr int32_t kDeserializeHolderNullNode = 325;
constexpr int32_t kSerialize2NullNode = 347;
constexpr int32_t kSerialize2Empty = 348;
constexpr int32_t kDeserialize2NullNode = 373;
// Capacity handed to GetNodeName through its size argument when a child node's name is fetched.
constexpr uint32_t kNodeNameBuffer = 256;

// The cast relies on the context having been created as a StorageContext, as the entry points and
// ChildOf here do.
StorageContext* AsStorage(SerializerContext* c) { return static_cast<StorageContext*>(c); }

// The exception is caught by the calling entry point's catch-all and returned as a result code.
[[noreturn]] void CheckFailed(int32_t line) { throw CheckFailedException(kStorageSerializerFile, line); }

// Either code means a value or node is absent, which a non-strict read accepts as success.
bool IsNotFound(result_t r) { return r == eFileNotFound || r == ePathNotFound; }

// The child shares the parent's skip and strict options and its error slot, so one walk keeps one
// set of options and one error chain. itemIndex -1 means no item is being walked, and depth grows
// by one for the kMaxReadDepth check.
StorageContext ChildOf(StorageContext* parent, IStorage* node, const SerObjDescriptor* descriptor,
                       const SerFieldDescriptor* field, bool writeKeyFields) {
  StorageContext child;
  child.parent = parent;
  child.descriptor = descriptor;
  child.field = field;
  child.skipUniqueId = parent->skipUniqueId;
  child.strict = parent->strict;
  child.node = node;
  child.writeKeyFields = writeKeyFields;
  child.errorSlot = parent->errorSlot;
  child.itemIndex = -1;
  child.depth = parent->depth + 1;
  return child;
}

// Zero-pads the index to four digits: item 7 is named "0007", while item 12345 keeps all five
// digits. Sixteen bytes hold any uint32_t in decimal.
struct ItemName {
  explicit ItemName(uint32_t index) { std::snprintf(text, sizeof(text), "%04u", index); }
  char text[16];
};

// Items get their own nodes when the flags, with some bits masked off, equal kNested, or when the
// kind is a pointer record. Otherwise they are walked as plain values.
bool IsStructureItems(uint32_t flags) {
  return (flags & 0x0ffd0000) == serflags::kNested || (flags & serflags::kKindMask) == serflags::kPointerRecord;
}

// These kinds carry each item's type with the item, so no single item descriptor is looked up for
// them.
bool IsPolymorphic(uint32_t kind) { return kind == serflags::kPointerRecord || kind == serflags::kAnyPtr; }

}  // namespace

StorageSerializer::StorageSerializer(IServiceLocator* locator, IMetaInfoProvider* provider, bool askRegistry)
    : SimpleObjectBase(locator) {
  // Init's result (the tracer lookup) is not kept; each entry point checks IsInitialised instead.
  Init(locator, provider, askRegistry);
}

// ---------------------------------------------------------------------------
// Entry points

result_t StorageSerializer::DoSerialize(IStorage* node, const void* object, const SerObjDescriptor* descriptor,
                                        uint32_t flags, ISerializationErrorInfo** chain) {
  // Only the skip flag is taken from flags, since strictness matters only when reading.
  if (!IsInitialised()) return eNotInitialized;
  if (!descriptor) return eInvalidArgument;
  StorageContext c;
  c.descriptor = descriptor;
  c.skipUniqueId = (flags & kStorageSkipUniqueId) != 0;
  c.node = node;
  c.errorSlot = chain;
  result_t r = SerializeObject(&c, object, descriptor);
  // Success codes other than sOk are flattened to sOk.
  return Failed(r) ? r : sOk;
}

// An empty holder lets the walk create the object. An existing object is filled in place and stays
// where it is.
result_t StorageSerializer::DoDeserialize(IStorage* node, anyptr_t* holder, uint32_t flags,
                                          ISerializationErrorInfo** chain) {
  if (!IsInitialised()) return eNotInitialized;
  StorageContext c;
  c.descriptor = holder->descriptor;
  c.skipUniqueId = (flags & kStorageSkipUniqueId) != 0;
  c.strict = (flags & kStorageStrict) != 0;
  c.node = node;
  c.errorSlot = chain;
  void* object = holder->object;
  const SerObjDescriptor* descriptor = holder->descriptor;
  result_t r = DeserializeObject(&c, &object, &descriptor);
  if (Failed(r)) return r;
  // Only an object the walk created is handed to the holder. A holder that already had one keeps
  // it untouched.
  if (!holder->object && object) Adopt(holder, object, descriptor);
  return sOk;
}

// A null node or object throws and is caught below. A null descriptor is refused by DoSerialize
// with eInvalidArgument.
result_t StorageSerializer::Serialize(IStorage* node, const void* object, const SerObjDescriptor* descriptor) {
  try {
    if (!node) CheckFailed(kSerializeNullNode);
    if (!object) CheckFailed(kSerializeNullObject);
    return DoSerialize(node, object, descriptor, 0, nullptr);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t StorageSerializer::Serialize(const anyptr_t* object, IStorage* node) {
  try {
    if (!node) CheckFailed(kSerializeHolderNullNode);
    if (!object || !object->object) CheckFailed(kSerializeHolderEmpty);
    return DoSerialize(node, object->object, object->descriptor, 0, nullptr);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// A null node goes through CheckFailed, while a null object pointer is a plain eInvalidArgument.
// *object may be null, and a new object is written back only on success.
result_t StorageSerializer::Deserialize(IStorage* node, void** object, const SerObjDescriptor* descriptor) {
  try {
    if (!node) CheckFailed(kDeserializeNullNode);
    if (!object) return eInvalidArgument;
    return DeserializeThroughHolder(object, descriptor,
                                    [&](anyptr_t* holder) { return DoDeserialize(node, holder, 0, nullptr); });
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t StorageSerializer::Deserialize(anyptr_t* object, IStorage* node) {
  try {
    if (!node) CheckFailed(kDeserializeHolderNullNode);
    if (!object) return eInvalidArgument;
    return DoDeserialize(node, object, 0, nullptr);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// Unlike the forms above, this one takes flags, gathers an error chain only when error is
// non-null, and reports exceptions to the tracer.
result_t StorageSerializer::Serialize(const anyptr_t* object, IStorage* node, uint32_t flags,
                                      ISerializationErrorInfo** error) {
  ISerializationErrorInfo* chain = nullptr;
  result_t r;
  try {
    if (!node) CheckFailed(kSerialize2NullNode);
    if (!object || !object->object) CheckFailed(kSerialize2Empty);
    // Only the skip flag is passed on, as a write has no strict mode.
    r = DoSerialize(node, object->object, object->descriptor, flags & kStorageSkipUniqueId, error ? &chain : nullptr);
  } catch (...) {
    r = ReportCurrentExceptionToTracer(GetTracer(), nullptr);
  }
  // Reached whether or not an exception was caught, with whatever chain was built so far.
  HandOutErrorChain(r, chain, error);
  return r;
}

result_t StorageSerializer::Deserialize(anyptr_t* object, IStorage* node, uint32_t flags,
                                        ISerializationErrorInfo** error) {
  ISerializationErrorInfo* chain = nullptr;
  result_t r;
  try {
    if (!node) CheckFailed(kDeserialize2NullNode);
    // This early return happens before any chain exists, so HandOutErrorChain is not needed for
    // it.
    if (!object) return eInvalidArgument;
    r = DoDeserialize(node, object, flags, error ? &chain : nullptr);
  } catch (...) {
    r = ReportCurrentExceptionToTracer(GetTracer(), nullptr);
  }
  HandOutErrorChain(r, chain, error);
  return r;
}

// ---------------------------------------------------------------------------
// Values and nodes

result_t StorageSerializer::WriteValue(SerializerContext* sc, const char* name, uint32_t, const variant_t* value,
                                       const SerFieldDescriptor* field) {
  StorageContext* c = AsStorage(sc);
  // In a node named by its key (writeKeyFields false) the key field is skipped, so it is not
  // stored twice. ReadValue skips it the same way, and ReadStructureItems fills it from the node
  // name.
  if (field && (field->EffectiveFlags() & serflags::kKey) && !c->writeKeyFields) return sOk;
  return c->node->SetValue(name, value, field ? field->converter : nullptr);
}

result_t StorageSerializer::ReadValue(SerializerContext* sc, const char* name, uint32_t, variant_t* value,
                                      const SerFieldDescriptor* field) {
  StorageContext* c = AsStorage(sc);
  if (field && (field->EffectiveFlags() & serflags::kKey) && !c->writeKeyFields) return sOk;
  result_t r = c->node->GetValue(name, value, field ? field->converter : nullptr);
  // When not strict, a missing field value leaves the field unchanged and counts as success.
  // Values without a field still fail.
  if (field && !c->strict && IsNotFound(r)) return sOk;
  return r;
}

result_t StorageSerializer::WriteObjectNode(StorageContext* c, const char* name, const void* object,
                                            const SerObjDescriptor* descriptor, bool writeKeyFields,
                                            const SerFieldDescriptor* via) {
  // The node is created even for a null object, so a null polymorphic value is stored as an empty
  // child node.
  if (object && !descriptor) return eMetaInfoNotFound;
  IStorage* node = nullptr;
  result_t r = c->node->CreateNode(name, &node);
  if (Failed(r)) return r;
  // The adopted reference releases the node on every return path.
  auto hold = objptr_t<IStorage>::adopt(node);
  if (!object) return sOk;
  StorageContext child = ChildOf(c, node, descriptor, nullptr, writeKeyFields);
  // The child level records the field that declared its node's type, which the walk uses to check
  // the type found.
  child.nodeField = via;
  return SerializeObject(&child, object, descriptor);
}

result_t StorageSerializer::WriteNode(SerializerContext* sc, const char* name, uint32_t, const void* object,
                                      const SerObjDescriptor* descriptor, uint32_t kind) {
  StorageContext* c = AsStorage(sc);
  // Only polymorphic nodes may be null; by-value nodes must have an object. Key fields are written
  // because this node is named by the field, not by a key.
  if (kind != kNodePolymorphic && !object) return eInvalidArgument;
  return WriteObjectNode(c, name, object, descriptor, true, c->field);
}

result_t StorageSerializer::ReadObjectNode(StorageContext* c, IStorage* node, void** object,
                                           const SerObjDescriptor** descriptor, bool writeKeyFields,
                                           const SerFieldDescriptor* via) {
  // Refused before the child level exists. A parent at depth 255 may still open a child at depth
  // 256, but a parent at depth 256 gets eMediaError.
  if (c->depth >= kMaxReadDepth) return eMediaError;
  StorageContext child = ChildOf(c, node, *descriptor, nullptr, writeKeyFields);
  child.nodeField = via;
  result_t r = DeserializeObject(&child, object, descriptor);
  if (Succeeded(r)) return sOk;
  // When not strict, a not-found result from deeper in the object counts as success.
  if (!c->strict && IsNotFound(r)) return sOk;
  return r;
}

result_t StorageSerializer::ReadNode(SerializerContext* sc, const char* name, uint32_t, void** object,
                                     const SerObjDescriptor** descriptor, const SerFieldDescriptor* field,
                                     uint32_t) {
  StorageContext* c = AsStorage(sc);
  IStorage* node = nullptr;
  result_t r = c->node->OpenNode(name, &node);
  // When not strict, a missing node leaves the object untouched.
  if (Failed(r)) return (!c->strict && IsNotFound(r)) ? sOk : r;
  auto hold = objptr_t<IStorage>::adopt(node);
  return ReadObjectNode(c, node, object, descriptor, true, field);
}

// ---------------------------------------------------------------------------
// Vectors

const SerFieldDescriptor* StorageSerializer::FindWideKey(const SerObjDescriptor* descriptor, uint32_t* offset) {
  *offset = 0;
  // Only a key of the wide-string type names nodes. Any other key counts as no key, so items keep
  // index names and store the key inside.
  const SerFieldDescriptor* key = FindKeyField(descriptor, offset);
  return key && key->type == 64 ? key : nullptr;  // keys are wide strings
}

// Items that are plain values, named by their index. The failing item's index
// stays in the context for the error report.
result_t StorageSerializer::WalkValueItems(StorageContext* c, const SerVectorHelper* helper, void* vector,
                                           const SerFieldDescriptor* field, uint32_t count, bool writing) {
  uint32_t itemSize = 0;
  result_t r = helper->GetItemSize(&itemSize);
  if (Failed(r)) return r;
  // Removing the vector and array flags makes WriteField and ReadField treat each item as a single
  // value, sized by the helper's item size.
  FieldOverride item(field, field->EffectiveFlags() & ~(serflags::kVector | serflags::kArray));
  item.field().size = itemSize;
  for (uint32_t i = 0; i < count; ++i) {
    // On failure the loop breaks with the index still set, so OnError can report which item
    // failed; success resets it to -1.
    c->itemIndex = static_cast<int32_t>(i);
    void* p = nullptr;
    r = helper->GetItem(vector, i, &p);
    if (Failed(r) || !p) break;
    ItemName itemName(i);
    // The name points into itemName on this iteration's stack, so it is valid only while this item
    // is walked.
    item.field().name = itemName.text;
    c->field = item.get();
    r = writing ? WriteField(c, p, item.get()) : ReadField(c, p, item.get());
    if (Failed(r)) break;
  }
  if (Succeeded(r)) c->itemIndex = -1;
  return r;
}

result_t StorageSerializer::WriteVector(SerializerContext* sc, const char* name, uint32_t, const void* data,
                                        const SerFieldDescriptor* field) {
  StorageContext* c = AsStorage(sc);
  const SerVectorHelper* helper = field->VectorHelper();
  if (!helper) return eInvalidType;
  IStorage* node = nullptr;
  result_t r = c->node->CreateNode(name, &node);
  if (Failed(r)) return r;
  auto hold = objptr_t<IStorage>::adopt(node);
  // The vector node's context has no descriptor, only the vector field. Its itemIndex is copied
  // back at the end so a report at the outer level names the failing item.
  StorageContext child = ChildOf(c, node, nullptr, field, true);
  void* vector = const_cast<void*>(data);
  if (IsStructureItems(field->EffectiveFlags())) {
    r = WriteStructureItems(&child, helper, vector, field);
  } else {
    uint32_t count = 0;
    r = helper->GetSize(vector, &count);
    if (Succeeded(r)) r = WalkValueItems(&child, helper, vector, field, count, true);
  }
  c->itemIndex = child.itemIndex;
  return r;
}

result_t StorageSerializer::WriteStructureItems(StorageContext* c, const SerVectorHelper* helper, void* vector,
                                                const SerFieldDescriptor* field) {
  const uint32_t flags = field->EffectiveFlags();
  const uint32_t kind = flags & serflags::kKindMask;
  uint32_t count = 0;
  result_t r = helper->GetSize(vector, &count);
  if (Failed(r)) return r;
  const SerObjDescriptor* itemDescriptor = nullptr;
  // The item descriptor comes from the helper, else from the metadata by the field's type. If both
  // fail, the result is eMetaInfoNotFound.
  if (!IsPolymorphic(kind)) {
    if (Failed(helper->GetItemDescriptor(&itemDescriptor)) || !itemDescriptor)
      if (Failed(GetMetaInfo(field->type, &itemDescriptor))) return eMetaInfoNotFound;
  }
  FieldOverride item(field, flags & ~(serflags::kVector | serflags::kArray));
  for (uint32_t i = 0; i < count; ++i) {
    c->itemIndex = static_cast<int32_t>(i);
    void* p = nullptr;
    r = helper->GetItem(vector, i, &p);
    if (Failed(r) || !p) return r;
    const void* object = p;
    const SerObjDescriptor* descriptor = itemDescriptor;
    // Each item is turned into an object and descriptor: an anyptr_t holds both, a pointer record
    // holds the object and a type id to resolve, and a plain pointer item is dereferenced. Any
    // other item is itself the object.
    if (kind == serflags::kAnyPtr) {
      const auto* any = static_cast<const anyptr_t*>(p);
      object = any->object;
      descriptor = any->descriptor;
    } else if (kind == serflags::kPointerRecord) {
      const auto* rec = static_cast<const SerObjectPointerRecord*>(p);
      object = rec->object;
      if (object && Failed(GetMetaInfo(rec->id, &descriptor))) return eMetaInfoNotFound;
    } else if (flags & serflags::kPointer) {
      object = *static_cast<void* const*>(p);
    }
    ItemName index(i);
    // Null items are dropped from vectors. In arrays an empty node keeps the item's position, so
    // the node count and order still match the array on read.
    if (!object) {
      if (!(flags & serflags::kArray)) continue;
      IStorage* empty = nullptr;
      r = c->node->CreateNode(index.text, &empty);
      if (Failed(r)) return r;
      empty->Release();
      continue;
    }
    uint32_t keyOffset = 0;
    // A wide-string key names the node with its text converted to multibyte, and writeKeyFields
    // false keeps the key out of the node. Without a key the node takes the zero-padded index
    // name.
    const SerFieldDescriptor* key = FindWideKey(descriptor, &keyOffset);
    string_t keyName;
    if (key) {
      // The key is read keyOffset bytes into the object, an offset FindKeyField accumulated
      // through the base levels.
      const auto& text = *reinterpret_cast<const wstring_t*>(static_cast<const uint8_t*>(object) + keyOffset);
      r = WideToMultibyte(text.data(), text.size(), keyName);
      if (Failed(r)) return r;
    }
    c->field = item.get();
    r = WriteObjectNode(c, key ? keyName.c_str() : index.text, object, descriptor, key == nullptr, item.get());
    if (Failed(r)) return r;
  }
  c->itemIndex = -1;
  return sOk;
}

result_t StorageSerializer::ReadVector(SerializerContext* sc, const char* name, uint32_t, void* data,
                                       const SerFieldDescriptor* field) {
  StorageContext* c = AsStorage(sc);
  const SerVectorHelper* helper = field->VectorHelper();
  if (!helper) return eInvalidType;
  IStorage* node = nullptr;
  result_t r = c->node->OpenNode(name, &node);
  if (Failed(r)) return r;
  auto hold = objptr_t<IStorage>::adopt(node);
  // Checked after opening the node; the adopted reference still releases it on this return.
  if (c->depth >= kMaxReadDepth) return eMediaError;
  StorageContext child = ChildOf(c, node, nullptr, field, true);
  if (IsStructureItems(field->EffectiveFlags())) {
    r = ReadStructureItems(&child, helper, data, field);
  } else {
    uint32_t count = 0;
    // The node's value count sets the vector's size before the items are read into it.
    r = node->GetValueCount(&count);
    if (Succeeded(r)) r = helper->Resize(data, count);
    if (Succeeded(r)) r = WalkValueItems(&child, helper, data, field, count, false);
  }
  c->itemIndex = child.itemIndex;
  return r;
}

result_t StorageSerializer::ReadStructureItems(StorageContext* c, const SerVectorHelper* helper, void* vector,
                                               const SerFieldDescriptor* field) {
  const uint32_t flags = field->EffectiveFlags();
  const uint32_t kind = flags & serflags::kKindMask;
  const bool polymorphic = IsPolymorphic(kind);
  const SerObjDescriptor* itemDescriptor = nullptr;
  if (!polymorphic) {
    // Non-polymorphic items are read in place into the item memory, so pointer items are refused.
    // A missing descriptor here yields eFail rather than eMetaInfoNotFound as on write.
    if (flags & serflags::kPointer) return eFail;
    if (Failed(helper->GetItemDescriptor(&itemDescriptor)) || !itemDescriptor)
      if (Failed(GetMetaInfo(field->type, &itemDescriptor))) return eFail;
  }
  uint32_t count = 0;
  // The child node count sets the vector's size, and node i is read into item i.
  result_t r = c->node->GetNodeCount(&count);
  if (Failed(r)) return r;
  r = helper->Resize(vector, count);
  if (Failed(r)) return r;
  FieldOverride item(field, flags & ~(serflags::kVector | serflags::kArray));
  c->field = item.get();
  for (uint32_t i = 0; i < count; ++i) {
    c->itemIndex = static_cast<int32_t>(i);
    char name[kNodeNameBuffer];
    uint32_t size = kNodeNameBuffer;
    // size carries the buffer's capacity in; the name is kept for restoring a wide-string key
    // below.
    r = c->node->GetNodeName(i, name, &size);
    if (Failed(r)) return r;
    void* p = nullptr;
    r = helper->GetItem(vector, i, &p);
    if (Failed(r) || !p) return r;
    IStorage* node = nullptr;
    r = c->node->OpenNodeByIndex(i, &node);
    if (Failed(r)) return r;
    auto hold = objptr_t<IStorage>::adopt(node);

    if (polymorphic) {
      void* object = nullptr;
      const SerObjDescriptor* descriptor = nullptr;
      if (kind == serflags::kAnyPtr) {
        const auto* any = static_cast<anyptr_t*>(p);
        object = any->object;
        // An existing object keeps its descriptor, while an empty holder starts with none, so the
        // stored data decides the type.
        descriptor = object ? any->descriptor : nullptr;
      } else {
        const auto* rec = static_cast<SerObjectPointerRecord*>(p);
        object = rec->object;
        if (object && Failed(GetMetaInfo(rec->id, &descriptor))) return eMetaInfoNotFound;
      }
      const bool wasEmpty = object == nullptr;
      r = ReadObjectNode(c, node, &object, &descriptor, true, item.get());
      // When not strict, an item whose stored type is unknown is skipped, and its slot keeps its
      // state after the resize.
      if (r == eMetaInfoNotFound && !c->strict) continue;
      if (Failed(r)) return r;
      // Only objects this read created are adopted into the item; existing ones were filled in
      // place.
      if (wasEmpty && object && descriptor) {
        if (kind == serflags::kAnyPtr)
          Adopt(static_cast<anyptr_t*>(p), object, descriptor);
        else
          Adopt(static_cast<SerObjectPointerRecord*>(p), object, descriptor);
      }
      continue;
    }

    uint32_t keyOffset = 0;
    const SerFieldDescriptor* key = FindWideKey(itemDescriptor, &keyOffset);
    void* object = p;
    const SerObjDescriptor* descriptor = itemDescriptor;
    // Key-named nodes hold no key field, so after the read the key is rebuilt from the node name,
    // converted to wide and swapped into the object at keyOffset.
    r = ReadObjectNode(c, node, &object, &descriptor, key == nullptr, item.get());
    if (Failed(r)) return r;
    if (key) {
      wstring_t text;
      // Out-of-memory propagates as an exception to the entry point. Any other conversion failure
      // is treated as bad input and returns eInvalidArgument.
      try {
        text = MultibyteToWide(name);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        return eInvalidArgument;
      }
      reinterpret_cast<wstring_t*>(static_cast<uint8_t*>(p) + keyOffset)->swap(text);
    }
  }
  c->itemIndex = -1;
  return sOk;
}

// ---------------------------------------------------------------------------
// Custom handlers, end of read, errors

result_t StorageSerializer::WriteCustom(SerializerContext* sc, const void* data, const SerFieldDescriptor* field) {
  StorageContext* c = AsStorage(sc);
  const SerCustomHelper* h = field->custom;
  // Extended custom helpers above version 1 also receive the locator; all others use the form
  // without it.
  if ((field->flags & serflags::kExtendedCustom) && h->GetVersion() > 1)
    return h->WriteToStorage(GetLocator(), data, c->node);
  return h->WriteToStorage(data, c->node);
}

result_t StorageSerializer::ReadCustom(SerializerContext* sc, void* data, const SerFieldDescriptor* field) {
  StorageContext* c = AsStorage(sc);
  const SerCustomHelper* h = field->custom;
  if ((field->flags & serflags::kExtendedCustom) && h->GetVersion() > 1)
    return h->ReadFromStorage(GetLocator(), data, c->node);
  return h->ReadFromStorage(data, c->node);
}

// When not strict, a not-found result at the end of a level counts as success.
result_t StorageSerializer::EndRead(SerializerContext* c, result_t r) {
  if (!c->strict && IsNotFound(r)) return sOk;
  return r;
}

void StorageSerializer::OnError(SerializerContext* sc, const SerObjDescriptor* descriptor,
                                const SerFieldDescriptor* field, result_t r) {
  StorageContext* c = AsStorage(sc);
  // Errors are recorded only when the caller asked for a chain. The current node and item index
  // locate the failure.
  if (c->errorSlot) StorageErrorContext::Append(c->errorSlot, r, c->node, descriptor, field, c->itemIndex);
}

StorageErrorContext::StorageErrorContext(result_t result, IStorage* node, const SerObjDescriptor* descriptor,
                                         const SerFieldDescriptor* field, int32_t itemIndex)
    : SerializationErrorContext(result, descriptor, field, itemIndex), m_node(node) {
  // Its own reference keeps the node valid for GetPosition after the walk ends; the destructor
  // releases it.
  if (m_node) m_node->AddRef();
  m_field.name = nullptr;  // item names live on the walk's stack
}

StorageErrorContext::~StorageErrorContext() {
  if (m_node) m_node->Release();
}

result_t StorageErrorContext::GetDescription(wstring_t* out) {
  try {
    if (!out) return eInvalidArgument;
    // The three codes get wording specific to storage; every other code uses the generic result
    // text.
    if (m_result == eFileNotFound)
      out->assign(u"Value not found");
    else if (m_result == ePathNotFound)
      out->assign(u"Node not found");
    else if (m_result == eInvalidType)
      out->assign(u"Invalid type of the value");
    else
      *out = ResultCodeToText(m_result);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t StorageErrorContext::GetPosition(IStorage** out) {
  if (!out) return eInvalidArgument;
  *out = m_node;
  // The caller receives its own reference to release. If there is no node, the output is null and
  // the result is still sOk.
  if (m_node) m_node->AddRef();
  return sOk;
}

// ---------------------------------------------------------------------------
// Factory

result_t StorageSerializerFactory::CreateSerializer(IMetaInfoProvider* provider, bool askRegistry,
                                                    IStorageSerializer2** out) {
  try {
    if (!out) return eInvalidArgument;
    auto* s = new StorageSerializer(GetLocator(), provider, askRegistry);
    // The temporary reference holds the new object across QueryInterface and is dropped right
    // after.
    s->AddRef();
    result_t r = s->QueryInterface(IStorageSerializer2::IID, reinterpret_cast<void**>(out));
    s->Release();
    return r;
  } catch (...) {
    return ReportCurrentExceptionToTracer(GetTracer(), nullptr);
  }
}

namespace {
// Made with no provider and asking the registry, so its metadata comes from the registry found
// through the locator.
StorageSerializer* NewStorageSerializer(IServiceLocator* locator) { return new StorageSerializer(locator, nullptr, true); }
StorageSerializerFactory* NewStorageSerializerFactory(IServiceLocator* locator) {
  return new StorageSerializerFactory(locator);
}
}  // namespace

result_t MakeStorageSerializerClassFactory(IServiceLocator* locator, IObjectFactory** out) {
  return MakeSimpleClassFactory<StorageSerializer, &NewStorageSerializer>(locator, out);
}

result_t MakeStorageSerializerFactoryClassFactory(IServiceLocator* locator, IObjectFactory** out) {
  return MakeSimpleClassFactory<StorageSerializerFactory, &NewStorageSerializerFactory>(locator, out);
}

}  // namespace yla
