#pragma once
// Static meta-information of serialisable structures: the structure descriptor
// with its field table, shared field type records, the per-type operation
// objects, and the owning holder of a polymorphic structure (anyptr_t).
//
// Descriptors, field tables, type records and helpers are static data of the
// module that defines the structure; nothing here frees them.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/vector.h"

namespace yla {

struct IStorage;
struct ValueTextConverter;
struct SerObjDescriptor;

// A byte range {first byte, one past the last}; the bytes belong to someone else.
struct byte_range_t {
  uint8_t* begin;
  uint8_t* end;
};

typedef vector_t<uint8_t> byte_vector_t;

// ---------------------------------------------------------------------------
// Field flags and kinds

namespace serflags {
constexpr uint32_t kRecordLowBits = 0x25;        // low 12 bits: typed by record
constexpr uint32_t kPointer = 0x10;              // field holds a pointer to the value
constexpr uint32_t kKey = 0x40;                  // key field of vector items
constexpr uint32_t kBaseMark = 0x80;             // set on base entries, not tested
constexpr uint32_t kVector = 0x2000;             // vector_t of items
constexpr uint32_t kArray = 0x4000;              // fixed array (or: keep empty polymorphic items)
constexpr uint32_t kRecordPointer = 0x8000;      // pointer at the type-record level
constexpr uint32_t kNested = 0x10000;            // nested structure by value
constexpr uint32_t kPointerRecord = 0x20000;     // polymorphic, {object*, id, allocator*}
constexpr uint32_t kAnyPtr = 0x30000;            // polymorphic, anyptr_t
constexpr uint32_t kBase = 0x40000;              // base structure laid out inline
constexpr uint32_t kKindMask = 0x0fff0000;
constexpr uint32_t kOptionalEnabled = 0x1000000;      // presence byte, "<name>_enabled"
constexpr uint32_t kOptionalInitialized = 0x2000000;  // presence byte, "<name>_initialized"
constexpr uint32_t kTypedByRecord = 0x20000000;
constexpr uint32_t kExtendedCustom = 0x40000000;
constexpr uint32_t kEndOfTable = 0xffffffff;
}  // namespace serflags

// Field type codes with a meaning of their own beyond the value mapping.
namespace sertype {
constexpr uint32_t kChar32 = 8;       // a character kept in a 32-bit word
constexpr uint32_t kBytes = 15;       // int8, byte arrays and byte vectors
constexpr uint32_t kSkipped = 37;     // nothing written or read
constexpr uint32_t kBool8 = 38;       // one-byte bool
constexpr uint32_t kVariant = 40;     // the field is a variant_t
constexpr uint32_t kLastCode = 65;
}  // namespace sertype

// Variant type carrying the value of a field type code; 0 for codes without a
// value form (37 and 40 included: the walk treats them itself).
uint32_t FieldTypeToVariantType(uint32_t fieldType);

// ---------------------------------------------------------------------------
// Per-type operations

// Construct, create, destroy and assign one structure type.
class SerObjDescriptorHelper {
 public:
  // Constructs in place, copying source, or default-constructing when null.
  virtual void Construct(void* place, const void* source) const = 0;
  // Alloc + Construct; null when the allocation fails.
  virtual void* Create(const void* source, IAllocator* allocator) const = 0;
  // Runs the destructor without freeing.
  virtual void Destroy(void* object) const = 0;
  virtual void Assign(const void* source, void* target) const = 0;
  virtual uint32_t Reserved() const = 0;

 protected:
  ~SerObjDescriptorHelper() = default;

  // Create for a type of `size` bytes: the block goes back when Construct throws.
  void* CreateBlock(uint32_t size, const void* source, IAllocator* allocator) const {
    if (!allocator) return nullptr;
    void* place = allocator->Alloc(size);
    if (!place) return nullptr;
    try {
      Construct(place, source);
    } catch (...) {
      allocator->Free(place);
      throw;
    }
    return place;
  }
};

template <class T>
class SerObjDescriptorImpl final : public SerObjDescriptorHelper {
 public:
  constexpr SerObjDescriptorImpl() = default;
  void Construct(void* place, const void* source) const override {
    if (source) {
      if constexpr (std::is_copy_constructible_v<T>) new (place) T(*static_cast<const T*>(source));
    } else {
      if constexpr (std::is_default_constructible_v<T>) new (place) T();
    }
  }
  void* Create(const void* source, IAllocator* allocator) const override {
    return CreateBlock(static_cast<uint32_t>(sizeof(T)), source, allocator);
  }
  void Destroy(void* object) const override { static_cast<T*>(object)->~T(); }
  void Assign(const void* source, void* target) const override {
    if constexpr (std::is_copy_assignable_v<T>) *static_cast<T*>(target) = *static_cast<const T*>(source);
  }
  uint32_t Reserved() const override { return 0; }
};

// Reaches the items of a vector_t (or of a fixed array).
class SerVectorHelper {
 public:
  virtual result_t Resize(void* vector, uint32_t count) const = 0;
  virtual result_t GetSize(const void* vector, uint32_t* count) const = 0;
  virtual result_t GetItem(void* vector, uint32_t index, void** item) const = 0;
  // Items that are not structures: null and eNotFound.
  virtual result_t GetItemDescriptor(const SerObjDescriptor** out) const = 0;
  virtual result_t GetItemSize(uint32_t* size) const = 0;

 protected:
  ~SerVectorHelper() = default;
};

// What vector and fixed-array helpers share: the item size and the location
// of the items' descriptor.
template <class T>
class SerItemHelperBase : public SerVectorHelper {
 public:
  result_t GetItemDescriptor(const SerObjDescriptor** out) const override {
    if (!out) return eInvalidArgument;
    *out = m_itemDescriptor ? *m_itemDescriptor : nullptr;
    return *out ? sOk : eNotFound;
  }
  result_t GetItemSize(uint32_t* size) const override {
    if (!size) return eInvalidArgument;
    *size = static_cast<uint32_t>(sizeof(T));
    return sOk;
  }

 protected:
  constexpr SerItemHelperBase() = default;
  constexpr explicit SerItemHelperBase(const SerObjDescriptor* const* itemDescriptor)
      : m_itemDescriptor(itemDescriptor) {}
  ~SerItemHelperBase() = default;

 private:
  const SerObjDescriptor* const* m_itemDescriptor = nullptr;
};

// For vector_t<T>. Structure items name the location of their descriptor.
template <class T>
class SerVectorHelperImpl final : public SerItemHelperBase<T> {
 public:
  constexpr SerVectorHelperImpl() = default;
  constexpr explicit SerVectorHelperImpl(const SerObjDescriptor* const* itemDescriptor)
      : SerItemHelperBase<T>(itemDescriptor) {}

  result_t Resize(void* vector, uint32_t count) const override {
    if (!vector) return eInvalidArgument;
    static_cast<vector_t<T>*>(vector)->resize(count);
    return sOk;
  }
  result_t GetSize(const void* vector, uint32_t* count) const override {
    if (!vector || !count) return eInvalidArgument;
    *count = static_cast<const vector_t<T>*>(vector)->size();
    return sOk;
  }
  result_t GetItem(void* vector, uint32_t index, void** item) const override {
    if (!vector || !item) return eInvalidArgument;
    auto* v = static_cast<vector_t<T>*>(vector);
    if (index >= v->size()) return eInvalidArgument;
    *item = &(*v)[index];
    return sOk;
  }
};

// For a fixed array T[N] held in the structure.
template <class T, uint32_t N>
class SerArrayHelperImpl final : public SerItemHelperBase<T> {
 public:
  constexpr SerArrayHelperImpl() = default;
  constexpr explicit SerArrayHelperImpl(const SerObjDescriptor* const* itemDescriptor)
      : SerItemHelperBase<T>(itemDescriptor) {}

  result_t Resize(void* vector, uint32_t count) const override {
    if (!vector) return eInvalidArgument;
    return count == N ? sOk : eUnexpected;
  }
  result_t GetSize(const void* vector, uint32_t* count) const override {
    if (!vector || !count) return eInvalidArgument;
    *count = N;
    return sOk;
  }
  result_t GetItem(void* vector, uint32_t index, void** item) const override {
    if (!vector || !item || index >= N) return eInvalidArgument;
    *item = static_cast<T*>(vector) + index;
    return sOk;
  }
};

// {cursor, end} over the input a custom helper reads; the helper advances cursor.
struct const_byte_cursor_t {
  const uint8_t* cursor;
  const uint8_t* end;
};

// A value type that writes and reads itself. eNotImplemented from any
// operation makes the serializer fall back to the generic handling.
class SerCustomHelper {
 public:
  virtual result_t WriteToStorage(const void* data, IStorage* node) const = 0;
  virtual result_t WriteToBinary(const void* data, byte_vector_t* out) const = 0;
  virtual result_t ReadFromStorage(void* data, IStorage* node) const = 0;
  // Reads from [bytes, bytes + size); the caller does not advance by it.
  virtual result_t ReadFromBinary(void* data, const uint8_t* bytes, uint32_t size) const = 0;
  virtual uint32_t GetVersion() const = 0;
  // Used when the field has kExtendedCustom and GetVersion() > 1.
  virtual result_t WriteToStorage(IServiceLocator* locator, const void* data, IStorage* node) const = 0;
  virtual result_t WriteToBinary(IServiceLocator* locator, const void* data, byte_vector_t* out) const = 0;
  virtual result_t ReadFromStorage(IServiceLocator* locator, void* data, IStorage* node) const = 0;
  virtual result_t ReadFromBinary(IServiceLocator* locator, void* data, const_byte_cursor_t* input) const = 0;

 protected:
  ~SerCustomHelper() = default;
};

// ---------------------------------------------------------------------------
// Descriptors

// Shared by all fields of one type.
struct SerTypeInfo {
  uint32_t kind;  // 2 throughout
  uint32_t flags;  // used in place of the field's own flags
  uint32_t reserved;
  uint32_t size;
  const SerVectorHelper* vectorHelper;
  // Filled by the owning module's static initialisation; read at use time.
  const SerObjDescriptor* const* descriptorRef;
  const SerObjDescriptorHelper* valueHelper;

  const SerObjDescriptor* Descriptor() const { return descriptorRef ? *descriptorRef : nullptr; }
};

struct SerFieldDescriptor {
  uint32_t type;  // field type code, or the serialization id of a structure
  const char* name;
  uint32_t flags;  // kEndOfTable closes the table
  uint32_t offset;
  uint32_t size;
  const SerCustomHelper* custom;
  ValueTextConverter* converter;
  // Record-typed fields point at their SerTypeInfo, vectors and fixed arrays
  // at their SerVectorHelper; anything else holds null.
  const void* typeInfo;
  uintptr_t reserved;

  bool IsEnd() const { return flags == serflags::kEndOfTable; }
  bool IsTypedByRecord() const {
    return (flags & serflags::kTypedByRecord) != 0 || (flags & 0xfff) == serflags::kRecordLowBits;
  }
  const SerTypeInfo* Record() const {
    return IsTypedByRecord() ? static_cast<const SerTypeInfo*>(typeInfo) : nullptr;
  }
  // The record's flags for a field typed by record, else the field's own.
  uint32_t EffectiveFlags() const {
    const SerTypeInfo* r = Record();
    return r ? r->flags : flags;
  }
  uint32_t Kind() const { return EffectiveFlags() & serflags::kKindMask; }
  // The vector helper: the record's for a field typed by record, else the type-info word.
  const SerVectorHelper* VectorHelper() const {
    if (IsTypedByRecord()) return typeInfo ? Record()->vectorHelper : nullptr;
    return static_cast<const SerVectorHelper*>(typeInfo);
  }
};

// The closing entry of a field table.
constexpr SerFieldDescriptor SerFieldEnd() {
  return SerFieldDescriptor{0, nullptr, serflags::kEndOfTable, 0, 0, nullptr, nullptr, nullptr, 0};
}

struct SerObjDescriptor {
  uint32_t SerializationId;
  const char* name;
  uint32_t size;
  const SerFieldDescriptor* fields;
  const SerObjDescriptorHelper* helper;
};

// ---------------------------------------------------------------------------
// Polymorphic holders

// The pointer record of a kPointerRecord field.
struct SerObjectPointerRecord {
  void* object;
  uint32_t id;
  IAllocator* allocator;
};

// Owns a polymorphic structure when the allocator is set; the descriptor may be
// set alone to name the type to create when reading.
struct anyptr_t {
  void* object = nullptr;
  const SerObjDescriptor* descriptor = nullptr;
  IAllocator* allocator = nullptr;  // one reference

  anyptr_t() noexcept = default;
  anyptr_t(void* o, const SerObjDescriptor* d, IAllocator* a = nullptr) noexcept
      : object(o), descriptor(d), allocator(a) {
    if (allocator) allocator->AddRef();
  }
  // A clone of other's object, made with `alloc` or else other's allocator.
  anyptr_t(const anyptr_t& other, IAllocator* alloc) { CopyFrom(other, alloc); }
  anyptr_t(const anyptr_t& other) { CopyFrom(other, nullptr); }
  anyptr_t& operator=(const anyptr_t& other) {
    if (this != &other) {
      anyptr_t copy(other);
      swap(copy);
    }
    return *this;
  }
  anyptr_t(anyptr_t&& other) noexcept { swap(other); }
  anyptr_t& operator=(anyptr_t&& other) noexcept {
    anyptr_t moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~anyptr_t() {
    ReleaseObject();
    if (allocator) allocator->Release();
  }

  void swap(anyptr_t& other) noexcept {
    std::swap(object, other.object);
    std::swap(descriptor, other.descriptor);
    std::swap(allocator, other.allocator);
  }

  // Destroys and frees an owned object; the descriptor and allocator stay. An
  // object without a descriptor cannot be destroyed as its type and is only freed.
  void ReleaseObject() noexcept {
    if (object && allocator) {
      if (descriptor && descriptor->helper) descriptor->helper->Destroy(object);
      allocator->Free(object);
    }
    object = nullptr;
  }

  // Takes a reference to `a` in place of the current allocator.
  void SetAllocator(IAllocator* a) noexcept {
    if (a) a->AddRef();
    if (allocator) allocator->Release();
    allocator = a;
  }

 private:
  void CopyFrom(const anyptr_t& other, IAllocator* alloc) {
    if (!other.object) return;
    IAllocator* a = alloc ? alloc : other.allocator;
    if (!a || !other.descriptor || !other.descriptor->helper) throw std::bad_alloc();
    void* clone = other.descriptor->helper->Create(other.object, a);
    if (!clone) throw std::bad_alloc();
    object = clone;
    descriptor = other.descriptor;
    allocator = a;
    allocator->AddRef();
  }
};

}  // namespace yla
