/*
 * Implements the variant_t operations. Scalar types up to kDateTime are raw bytes in embedded;
 * pointer types and byte ranges are stored as given; an IObject is reference counted; strings,
 * anyptr_t and byte vectors are constructed in place inside embedded. VariantClear is the one
 * teardown for every tag and leaves the variant empty with zeroed storage. VariantAssignTyped
 * dispatches on the requested type, and VariantCopy, the copy constructor, assignment and
 * VariantResetToType all go through these two, so type must always match what embedded holds.
 */
#include "yla/rtl/serialization/variant.h"

#include <cstring>
#include <new>

namespace yla {

namespace {

// Byte width of a scalar tag; empty and null count as one byte, and non-scalar tags give 0.
uint32_t ScalarSize(uint32_t type) {
  switch (type) {
    case vt::kEmpty: case vt::kNull: case vt::kBool: case vt::kI8: case vt::kU8:
      return 1;
    case vt::kI16: case vt::kU16:
      return 2;
    case vt::kI32: case vt::kU32:
      return 4;
    case vt::kI64: case vt::kU64: case vt::kDouble: case vt::kDateTime:
      return 8;
    default:
      return 0;
  }
}

template <class S>
void AssignString(variant_t* target, const S& source, uint32_t type, S& (variant_t::*get)()) {
  if (target->type == type) {
    S& current = (target->*get)();
    if (current.get_allocator() == source.get_allocator()) {
      current.assign(source.data(), source.size());
    } else {
      S copy(source);
      current.swap(copy);
    }
    return;
  }
  S copy(source);
  VariantClear(target);
  new (target->embedded) S(std::move(copy));
  target->type = type;
}

// An empty source releases only the object when the target already holds an anyptr_t; any other
// target becomes an empty anyptr_t. A non-empty source is cloned first and then swapped in, so the
// old value is destroyed with clone.
void AssignAny(variant_t* target, const anyptr_t& source) {
  if (!source.object) {
    if (target->type == vt::kAnyPtr) {
      target->any().ReleaseObject();
      return;
    }
    VariantClear(target);
    new (target->embedded) anyptr_t();
    target->type = vt::kAnyPtr;
    return;
  }
  anyptr_t clone(source, nullptr);  // throws std::bad_alloc, target untouched
  if (target->type != vt::kAnyPtr) {
    VariantClear(target);
    new (target->embedded) anyptr_t();
    target->type = vt::kAnyPtr;
  }
  target->any().swap(clone);
}

// The copy keeps the source's allocator and is reserved to exactly the source's size, then swapped
// into the target.
void AssignBytes(variant_t* target, const byte_vector_t& source) {
  byte_vector_t copy(source.get_allocator());
  copy.reserve(source.size());
  copy.append(source.data(), source.size());
  if (target->type != vt::kByteVector) {
    VariantClear(target);
    new (target->embedded) byte_vector_t();
    target->type = vt::kByteVector;
  }
  target->bytes().swap(copy);
}

}  // namespace

// The memset after the destructors leaves embedded all zeros, which VariantResetToType relies on
// to give scalar types a zero value.
void VariantClear(variant_t* v) noexcept {
  switch (v->type) {
    case vt::kObject:
      if (v->object) v->object->Release();
      break;
    case vt::kString:
      v->str().~string_t();
      break;
    case vt::kWString:
      v->wstr().~wstring_t();
      break;
    case vt::kAnyPtr:
      v->any().~anyptr_t();
      break;
    case vt::kByteVector:
      v->bytes().~byte_vector_t();
      break;
    default:
      break;
  }
  v->type = vt::kEmpty;
  std::memset(v->embedded, 0, sizeof(v->embedded));
}

void VariantAssignTyped(variant_t* v, const void* value, uint32_t type) {
  // The value is copied to a local buffer before VariantClear, because clearing zeroes embedded
  // and value may point into it. The copy uses the scalar's own width, for example 2 bytes for
  // kU16.
  if (type <= vt::kDateTime) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, value, ScalarSize(type));
    if (v->type != type) VariantClear(v);
    std::memcpy(v->embedded, bytes, ScalarSize(type));
    v->type = type;
    return;
  }
  if (vt::IsPointer(type)) {
    if (v->type != type) VariantClear(v);
    // For pointer types, the address itself is stored; it is not dereferenced.
    v->pointer = const_cast<void*>(value);
    v->type = type;
    return;
  }
  switch (type) {
    case vt::kObject: {
      // AddRef comes before the old object's Release, so assigning the object the variant already
      // holds never drops its count to zero.
      IObject* obj = *static_cast<IObject* const*>(value);
      if (obj) obj->AddRef();
      if (v->type == vt::kObject) {
        if (v->object) v->object->Release();
      } else {
        VariantClear(v);
      }
      v->object = obj;
      v->type = vt::kObject;
      return;
    }
    case vt::kString:
      AssignString(v, *static_cast<const string_t*>(value), vt::kString, &variant_t::str);
      return;
    case vt::kWString:
      AssignString(v, *static_cast<const wstring_t*>(value), vt::kWString, &variant_t::wstr);
      return;
    case vt::kByteRange: {
      // The range is read before clearing, for the same aliasing reason as the scalar copy.
      byte_range_t r = *static_cast<const byte_range_t*>(value);
      if (v->type != type) VariantClear(v);
      v->range = r;
      v->type = type;
      return;
    }
    case vt::kAnyPtr:
      AssignAny(v, *static_cast<const anyptr_t*>(value));
      return;
    case vt::kByteVector:
      AssignBytes(v, *static_cast<const byte_vector_t*>(value));
      return;
    default:
      // Unknown types leave the variant unchanged.
      return;
  }
}

void VariantCopy(variant_t* target, const variant_t* source) {
  if (target == source) return;
  const uint32_t type = source->type;
  // Scalars and ranges are passed by the address of the source's storage. Pointer types pass the
  // stored pointer itself, and objects pass the address of the IObject pointer, because
  // VariantAssignTyped dereferences it.
  if (type <= vt::kDateTime || type == vt::kByteRange) {
    VariantAssignTyped(target, source->embedded, type);
  } else if (vt::IsPointer(type)) {
    VariantAssignTyped(target, source->pointer, type);
  } else if (type == vt::kObject) {
    VariantAssignTyped(target, &source->object, type);
  } else {
    VariantAssignTyped(target, source->embedded, type);
  }
}

void VariantAssignWideString(variant_t* v, const wstring_t& text) { VariantAssignTyped(v, &text, vt::kWString); }

// Scalar types get the zero value left by VariantClear. Only the four owning types are constructed
// empty; anything else returns eNotSupported and stays empty.
result_t VariantResetToType(variant_t* v, uint32_t type) {
  VariantClear(v);
  if (type <= vt::kDateTime) {
    v->type = type;
    return sOk;
  }
  switch (type) {
    case vt::kString:
      new (v->embedded) string_t();
      break;
    case vt::kWString:
      new (v->embedded) wstring_t();
      break;
    case vt::kAnyPtr:
      new (v->embedded) anyptr_t();
      break;
    case vt::kByteVector:
      new (v->embedded) byte_vector_t();
      break;
    default:
      return eNotSupported;
  }
  v->type = type;
  return sOk;
}

// Starting empty with zeroed storage makes the clear inside VariantCopy a no-op for a new object.
variant_t::variant_t(const variant_t& other) : type(vt::kEmpty), embedded{} { VariantCopy(this, &other); }

variant_t& variant_t::operator=(const variant_t& other) {
  VariantCopy(this, &other);
  return *this;
}

variant_t::~variant_t() { VariantClear(this); }

// Maps field type codes to variant types through a fixed table; codes 20 to 29 also map to kU32,
// and any other code gives kEmpty.
uint32_t FieldTypeToVariantType(uint32_t code) {
  switch (code) {
    case 2: return vt::kU8;
    case 3: case 8: return vt::kU16;
    case 4: case 11: case 14: case 60: case 61: case 62: case 63: return vt::kU32;
    case 5: case 30: return vt::kU64;
    case 6: case 38: return vt::kBool;
    case 7: case 15: return vt::kI8;
    case 13: case 18: case 53: case 54: return vt::kI32;
    case 17: return vt::kI16;
    case 19: return vt::kI64;
    case 32: return vt::kDouble;
    case 33: case 65: return vt::kString;
    case 39: return vt::kDateTime;
    case 41: return vt::kByteRange;
    case 64: return vt::kWString;
    default:
      if (code >= 20 && code <= 29) return vt::kU32;
      return vt::kEmpty;
  }
}

}  // namespace yla
