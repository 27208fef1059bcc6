/*
 * Presents a JSON document as an IStorage tree: objects and arrays are nodes, and scalars are
 * named values. The root JsonStorage owns the document slot, the bound stream, the options and the
 * dirty flag. Each node object holds a reference to the root and points at a slot inside the
 * document, so the document lives until the last node is released. Values are stored as JsonScalar
 * text, either through a caller's ValueTextConverter or through JsonValueToText, and are read back
 * through ReadScalar. FlushRoot renders the whole document and rewrites the stream, either on
 * request or, with autoFlush set, when the root's last reference goes.
 */
#include "json_storage.h"

#include <cstring>
#include <memory>
#include <new>

#include "json_value_text.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/objclient.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/variant.h"

namespace yla {
namespace json {

namespace {

// Upper bound on one Write call in FlushRoot; longer text goes out in several calls.
constexpr uint32_t kMaxWrite = 0x10000000;
// Value name that SetValue silently drops when the root's options set skipUniqueId.
constexpr char kUniqueId[] = "unique_id";

// The name-buffer rule of the JSON storage.
result_t CopyName(TextRange name, char* buffer, uint32_t* size) {
  // With a null buffer this only reports the size needed, including the terminator. On success
  // *size becomes the length without it. Example: for "ab", a query gives 3; a 3-byte buffer
  // receives "ab\0" and *size becomes 2; a 2-byte buffer gets eBufferTooSmall and 3.
  if (!size) return eInvalidArgument;
  const uint32_t length = name.size();
  if (!buffer) {
    *size = length + 1;
    return sOk;
  }
  if (*size < length + 1) {
    *size = length + 1;
    return eBufferTooSmall;
  }
  if (length) std::memcpy(buffer, name.begin, length);
  buffer[length] = '\0';
  *size = length;
  return sOk;
}

// True for non-empty names made only of '0', such as "0" or "000". The empty name gives false.
bool AllZeros(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p != '0') return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

JsonStorage* JsonStorage::NewRoot(IServiceLocator* locator, const JsonStorageOptions& options) {
  // With no root and no slot, the new object's m_slot points at its own m_rootSlot, and its name
  // is empty.
  JsonStorage* storage = new JsonStorage(locator, nullptr, nullptr, TextRange{"", ""});
  storage->m_options = options;
  return storage;
}

// A null slot makes m_slot point at this object's own m_rootSlot. CreateNode relies on this until
// AddChild gives it the real slot.
JsonStorage::JsonStorage(IServiceLocator* locator, JsonStorage* root, JsonSlot* slot, TextRange name)
    : m_allocator(objclient::GetInterface<IAllocator>(locator)),
      m_locator(locator),
      m_slot(slot ? slot : &m_rootSlot),
      m_root(root) {
  // The destructor does not run if this throws, so the allocator reference taken above is released
  // by hand. The locator and root references are taken only after this step, so nothing else can
  // leak.
  try {
    m_name.assign(name.begin, name.size());
  } catch (...) {
    m_allocator->Release();
    throw;
  }
  m_locator->AddRef();
  if (m_root) m_root->AddRef();
  detail::ModuleLockIncrement();
}

// A node gives back its root reference, which may delete the root in turn. Only the root frees the
// document and the stream.
JsonStorage::~JsonStorage() {
  if (m_root) {
    m_root->Release();
  } else {
    ClearSlot(&m_rootSlot);
    if (m_stream) m_stream->Release();
  }
  m_locator->Release();
  m_allocator->Release();
  detail::ModuleLockDecrement();
}

void JsonStorage::BindStream(IIO* stream, bool autoFlush) {
  // AddRef comes before Release, so binding the stream that is already bound cannot free it in
  // between.
  stream->AddRef();
  if (m_stream) m_stream->Release();
  m_stream = stream;
  m_autoFlush = autoFlush;
}

result_t JsonStorage::Read(IIO* stream) {
  try {
    JsonStreamReader reader(stream);
    // The parse starts at the stream's current position, and its result lands directly in the root
    // slot.
    result_t r = ParseJsonValue(&reader, &m_rootSlot, m_allocator, 0);
    if (Failed(r)) return r;
    // The top level must be an object or an array. A null or scalar document fails even when it
    // parsed.
    if (!m_rootSlot || m_rootSlot->AsScalar()) return eUnexpected;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

uint32_t JsonStorage::AddRef() { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }

uint32_t JsonStorage::Release() {
  // fetch_sub returns the old count, so subtracting one gives the count that is left.
  const int32_t left = m_refs.fetch_sub(1) - 1;
  if (left != 0) return static_cast<uint32_t>(left);
  // Nodes hold the root, so this is the last object of the document.
  if (!m_root && m_autoFlush && m_dirty) FlushRoot();
  delete this;
  return 0;
}

result_t JsonStorage::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  // An iid of 0 is accepted like IStorage::IID. Every success adds a reference that the caller
  // owns.
  if (iid != 0 && iid != IStorage::IID) {
    *out = nullptr;
    return eNoInterface;
  }
  *out = static_cast<IStorage*>(this);
  AddRef();
  return sOk;
}

JsonStorage* JsonStorage::NewNode(JsonSlot* slot, TextRange name, result_t* result) {
  try {
    // Root() is passed, so a node opened from a node still references the top root, never the
    // intermediate node. A construction failure is reported to the locator, and its code comes
    // back through *result.
    JsonStorage* node = new JsonStorage(m_locator, Root(), slot, name);
    *result = sOk;
    return node;
  } catch (...) {
    *result = ReportCurrentExceptionToLocator(m_locator, kObjectConstructionPrefix);
    return nullptr;
  }
}

result_t JsonStorage::ContainerFor(const char* name, JsonValue** out) {
  // The container is created lazily from the first child's name. Example: SetValue("0", …) on an
  // empty node makes an array, while "name" makes an object. An empty name is rejected only here,
  // when no container exists yet; an existing container is returned whatever the name.
  if (!*m_slot) {
    if (!*name) return eInvalidArgument;
    if (AllZeros(name))
      *m_slot = JsonArray::Make(DocumentAllocator());
    else
      *m_slot = JsonObject::Make(DocumentAllocator());
  }
  *out = *m_slot;
  return sOk;
}

result_t JsonStorage::ChildAt(uint32_t index, bool containers, string_t* nameBuffer, TextRange* name,
                              JsonSlot** slot) {
  JsonValue* container = Container();
  if (!container) return eNotFound;
  result_t r = container->GetChildAt(index, containers, nameBuffer, name, slot);
  // Every failure from GetChildAt becomes eNotFound. A success code passes through unchanged.
  return Failed(r) ? eNotFound : r;
}

result_t JsonStorage::CountChildren(bool containers, uint32_t* count) {
  if (!count) return eInvalidArgument;
  JsonValue* container = Container();
  // A node whose slot is still null counts as having no children, rather than failing.
  if (!container) {
    *count = 0;
    return sOk;
  }
  return container->CountChildren(count, containers);
}

result_t JsonStorage::ChildName(uint32_t index, bool containers, char* buffer, uint32_t* size) {
  try {
    // nameBuffer has to outlive CopyName, because for array items the TextRange points into it.
    string_t nameBuffer;
    TextRange name{nullptr, nullptr};
    JsonSlot* slot = nullptr;
    result_t r = ChildAt(index, containers, &nameBuffer, &name, &slot);
    if (Failed(r)) return r;
    return CopyName(name, buffer, size);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Nodes

result_t JsonStorage::CreateNode(const char* name, IStorage** out) {
  if (!name || !out) return eInvalidArgument;
  try {
    // The document is marked dirty before any check, so even a failed call causes a later
    // write-back.
    SetDirty(true);
    JsonValue* container = nullptr;
    result_t r = ContainerFor(name, &container);
    if (Failed(r)) return r;
    const TextRange key = TextRange::Of(name);
    // The node is built before the child is added, so a construction failure leaves no empty child
    // behind. Either failure path below releases the node.
    JsonStorage* node = NewNode(nullptr, key, &r);
    if (!node) return r;
    JsonSlot* slot = nullptr;
    try {
      r = container->AddChild(key, &slot);
    } catch (...) {
      node->Release();
      throw;
    }
    if (Failed(r)) {
      node->Release();
      return r;
    }
    // The child slot from AddChild stays null. The new node gets a container only when its own
    // first CreateNode or SetValue reaches ContainerFor.
    node->m_slot = slot;
    *out = node;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t JsonStorage::DeleteNode(const char* name) {
  if (!name) return eInvalidArgument;
  try {
    // Marked dirty even when the name turns out to be missing.
    SetDirty(true);
    JsonValue* container = Container();
    if (!container) return eNotFound;
    return container->RemoveChild(TextRange::Of(name));
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t JsonStorage::OpenNode(const char* name, IStorage** out) {
  if (!name || !out) return eInvalidArgument;
  *out = nullptr;
  try {
    JsonValue* container = Container();
    if (!container) return eNotFound;
    const TextRange key = TextRange::Of(name);
    JsonSlot* slot = nullptr;
    result_t r = container->FindChild(key, &slot);
    if (Failed(r)) return r;
    // A member holding a scalar is not a node. A JSON null child is accepted, and the opened node
    // can later fill it through ContainerFor.
    if (!slot || (*slot && (*slot)->AsScalar())) return eNotFound;
    JsonStorage* node = NewNode(slot, key, &r);
    if (!node) return r;
    *out = node;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t JsonStorage::GetName(char* buffer, uint32_t* size) {
  // The root's name is empty, so a size query on it gives 1.
  return CopyName(TextRange{m_name.begin(), m_name.end()}, buffer, size);
}

result_t JsonStorage::GetNodeCount(uint32_t* count) { return CountChildren(true, count); }

result_t JsonStorage::GetNodeName(uint32_t index, char* buffer, uint32_t* size) {
  return ChildName(index, true, buffer, size);
}

result_t JsonStorage::OpenNodeByIndex(uint32_t index, IStorage** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  try {
    string_t nameBuffer;
    TextRange name{nullptr, nullptr};
    JsonSlot* slot = nullptr;
    result_t r = ChildAt(index, true, &nameBuffer, &name, &slot);
    if (Failed(r)) return r;
    // NewNode copies the name into m_name, so it does not depend on nameBuffer after this call.
    JsonStorage* node = NewNode(slot, name, &r);
    if (!node) return r;
    *out = node;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Values

result_t JsonStorage::GetValueCount(uint32_t* count) { return CountChildren(false, count); }

result_t JsonStorage::GetValueName(uint32_t index, char* buffer, uint32_t* size) {
  return ChildName(index, false, buffer, size);
}

result_t JsonStorage::SetValue(const char* name, const variant_t* value, ValueTextConverter* converter) {
  if (!name) return eInvalidArgument;
  try {
    // Dirty is set before the unique-id skip, so even a skipped write marks the document changed.
    // A null value with the skipped name still returns sOk.
    SetDirty(true);
    if (Root()->m_options.skipUniqueId && std::strcmp(name, kUniqueId) == 0) return sOk;
    if (!value) return eInvalidArgument;
    return StoreValue(name, value, converter);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t JsonStorage::StoreValue(const char* name, const variant_t* value, ValueTextConverter* converter) {
  JsonValue* container = nullptr;
  result_t r = ContainerFor(name, &container);
  if (Failed(r)) return r;

  struct ScalarDeleter {
    void operator()(JsonScalar* s) const { s->Destroy(); }
  };
  // The scalar is destroyed on every early return or throw. It passes to the slot only after
  // AddChild succeeds.
  std::unique_ptr<JsonScalar, ScalarDeleter> scalar(JsonScalar::Make(DocumentAllocator()));
  if (converter) {
    JsonText& text = scalar->text;
    scalar->isString = true;
    // The text is grown to its capacity so that the converter's first try has room without an
    // allocation. *size carries the room in and the produced length out.
    text.resize(text.capacity());
    uint32_t size = text.size();
    r = converter->ToText(value, text.data(), &size);
    // Example: with room for 15 characters and 40 needed, the first call reports eBufferTooSmall
    // with size 40; the text grows to 40 and the second call writes it. There is no third try.
    if (r == eBufferTooSmall) {
      text.resize(size);
      r = converter->ToText(value, text.data(), &size);
    }
    if (Failed(r)) return r;
    // Trims the unused room back to the produced length. Converter output is always marked as a
    // string.
    if (size < text.size()) text.resize(size);
  } else {
    r = JsonValueToText(value, scalar.get());
    if (Failed(r)) return r;
  }
  JsonSlot* slot = nullptr;
  r = container->AddChild(TextRange::Of(name), &slot);
  if (Failed(r)) return r;
  *slot = scalar.release();
  return sOk;
}

result_t JsonStorage::ReadScalar(JsonSlot slot, variant_t* value, ValueTextConverter* converter) {
  if (!slot) return eNotFound;
  JsonScalar* scalar = slot->AsScalar();
  if (!scalar) return eNotFound;
  if (converter) return converter->FromText(scalar->text.data(), scalar->text.size(), value);
  // Without a converter, an empty variant first takes the type inferred from the text, and then
  // the text is parsed into that type.
  if (value->type == vt::kEmpty) JsonInferType(scalar, value);
  return JsonTextToValue(TextRange{scalar->text.begin(), scalar->text.end()}, value);
}

result_t JsonStorage::GetValue(const char* name, variant_t* value, ValueTextConverter* converter) {
  if (!name || !value) return eInvalidArgument;
  try {
    JsonValue* container = Container();
    if (!container) return eNotFound;
    JsonSlot* slot = nullptr;
    result_t r = container->FindChild(TextRange::Of(name), &slot);
    // Both a lookup failure and a missing slot read as eNotFound.
    if (Failed(r) || !slot) return eNotFound;
    return ReadScalar(*slot, value, converter);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t JsonStorage::GetValueByIndex(uint32_t index, variant_t* value, ValueTextConverter* converter) {
  if (!value) return eInvalidArgument;
  try {
    string_t nameBuffer;
    TextRange name{nullptr, nullptr};
    JsonSlot* slot = nullptr;
    result_t r = ChildAt(index, false, &nameBuffer, &name, &slot);
    if (Failed(r)) return r;
    // A slot holding JSON null reaches ReadScalar as null and gives eNotFound.
    return ReadScalar(*slot, value, converter);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Writing back

result_t JsonStorage::Flush() { return Root()->FlushRoot(); }

result_t JsonStorage::BuildText(string_t& text) {
  const JsonFormat format{m_options.valueIndent, m_options.itemIndent, m_options.useArrow};
  JsonStringSink sink(text);
  // The layout comes from the root's options. Only the root owns m_rootSlot, which is why Flush
  // routes here through Root().
  if (m_rootSlot) return m_rootSlot->WriteJson(&sink, false, 0, &format);
  // An empty document is written as an empty object, made and destroyed just for this, so a fresh
  // storage flushes as valid JSON.
  JsonObject* empty = JsonObject::Make(m_allocator);
  result_t r = empty->WriteJson(&sink, false, 0, &format);
  empty->Destroy();
  return r;
}

result_t JsonStorage::FlushRoot() {
  try {
    // A storage read as detached has no stream, so its Flush fails here and Release writes
    // nothing.
    if (!m_stream) return eInvalidState;
    // The text is complete before the stream is touched, so a failure here
    // leaves the previous content in place.
    string_t text;
    result_t r = BuildText(text);
    if (Failed(r)) return r;
    // The stream is truncated and rewound, so the new text replaces the old content rather than
    // overlaying it.
    r = m_stream->SetSize(0);
    if (Failed(r)) return r;
    r = m_stream->Seek(IIO::kSeekBegin, 0, nullptr);
    if (Failed(r)) return r;
    for (uint32_t offset = 0; offset < text.size();) {
      const uint32_t left = text.size() - offset;
      const uint32_t chunk = left < kMaxWrite ? left : kMaxWrite;
      uint32_t written = 0;
      r = m_stream->Write(text.data() + offset, chunk, &written);
      if (Failed(r)) return r;
      // A short write ends the flush with eOutOfMemory, leaving a partly written stream and the
      // document still dirty.
      if (written < chunk) return eOutOfMemory;
      offset += chunk;
    }
    r = m_stream->Flush();
    // The document counts as saved only after the stream's own Flush succeeds.
    if (Succeeded(r)) m_dirty = false;
    return r;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Factory

namespace {

using AllServices = CompositeServiceStrategy<
    ServiceStrategyAdapter<AllocatorProvider>,
    CompositeServiceStrategy<ServiceStrategyAdapter<TracerProvider>, ServiceStrategyAdapter<ServiceLocatorProvider>>>;

class JsonStorageFactory : public ObjectRootEx<AllServices>, public IJsonStorageFactory, public IJsonStorageFactory2 {
 public:
  using interfaces = InterfaceList<IJsonStorageFactory, IJsonStorageFactory2>;
  explicit JsonStorageFactory(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t CreateJsonStorage(IIO* stream, const JsonStorageOptions* options, IStorage** out) override {
    // Flags 0 means no autoFlush; the plain Read form below passes 0 as well.
    return CreateJsonStorageEx(stream, options, 0, out);
  }
  result_t ReadJsonStorage(IIO* stream, bool detached, const JsonStorageOptions* options, IStorage** out) override {
    return ReadJsonStorageEx(stream, detached, options, 0, out);
  }

  result_t CreateJsonStorageEx(IIO* stream, const JsonStorageOptions* options, uint32_t flags,
                               IStorage** out) override {
    result_t r = sOk;
    JsonStorage* storage = NewStorage(stream, options, out, &r);
    if (!storage) return r;
    // Any bit in the low byte of flags turns on write-back at the root's last Release.
    storage->BindStream(stream, (flags & 0xff) != 0);
    // Marked dirty at once, so a new document is written out even if nothing is ever stored in it.
    storage->SetDirty(true);
    *out = storage;
    return sOk;
  }

  result_t ReadJsonStorageEx(IIO* stream, bool detached, const JsonStorageOptions* options, uint32_t flags,
                             IStorage** out) override {
    result_t r = sOk;
    JsonStorage* storage = NewStorage(stream, options, out, &r);
    if (!storage) return r;
    // A detached storage keeps no stream reference and cannot write back.
    if (!detached) storage->BindStream(stream, (flags & 0xff) != 0);
    r = storage->Read(stream);
    if (Failed(r)) {
      // The dirty flag is still false here, so this Release deletes the storage without writing to
      // the stream.
      storage->Release();
      return r;
    }
    *out = storage;
    return sOk;
  }

 private:
  JsonStorage* NewStorage(IIO* stream, const JsonStorageOptions* options, IStorage** out, result_t* result) {
    // Checks both pointers before any allocation. *out is left untouched on every path here.
    if (!stream || !out) {
      *result = eInvalidArgument;
      return nullptr;
    }
    try {
      // Missing options mean default-constructed JsonStorageOptions.
      return JsonStorage::NewRoot(GetLocator(), options ? *options : JsonStorageOptions());
    } catch (...) {
      *result = ReportCurrentExceptionToLocator(GetLocator(), kObjectConstructionPrefix);
      return nullptr;
    }
  }
};

}  // namespace

}  // namespace json

result_t MakeJsonStorageFactoryClass(IServiceLocator* locator, IObjectFactory** out) {
  // Registers JsonStorageFactory as the class this factory creates, with the given locator.
  return MakeClassFactory<json::JsonStorageFactory>(locator, out);
}

}  // namespace yla
