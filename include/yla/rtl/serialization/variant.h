#pragma once
// variant_t: the typed value that serializers and storages exchange. A 32-bit
// type code (base type, vector bit 0x1000, pointer bit 0x4000) and a payload.
// No value operation converts between types; text forms are the storages' work.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"

namespace yla {

namespace vt {
constexpr uint32_t kEmpty = 0;
constexpr uint32_t kNull = 1;  // the second value-less type
constexpr uint32_t kBool = 2;
constexpr uint32_t kI8 = 3;
constexpr uint32_t kI16 = 4;
constexpr uint32_t kI32 = 5;
constexpr uint32_t kI64 = 6;
constexpr uint32_t kU8 = 7;
constexpr uint32_t kU16 = 8;
constexpr uint32_t kU32 = 9;
constexpr uint32_t kU64 = 10;
constexpr uint32_t kDouble = 11;
constexpr uint32_t kDateTime = 12;  // 100-ns ticks since 1601-01-01 UTC
constexpr uint32_t kObject = 13;
constexpr uint32_t kString = 14;
constexpr uint32_t kWString = 15;
constexpr uint32_t kByteRange = 16;
constexpr uint32_t kAnyPtr = 17;
constexpr uint32_t kVectorBit = 0x1000;
constexpr uint32_t kByteVector = 0x1007;
constexpr uint32_t kPointerBit = 0x4000;
constexpr uint32_t kBaseMask = 0x1fff;  // drops the pointer bit, keeps the vector bit

constexpr uint32_t Pointer(uint32_t type) { return type | kPointerBit; }
// Pointer codes with a value form: 0x4000..0x4011 and 0x5007.
constexpr bool IsPointer(uint32_t type) {
  return (type >= kPointerBit && type <= (kPointerBit | kAnyPtr)) || type == (kPointerBit | kByteVector);
}
}  // namespace vt

struct variant_t {
  static constexpr uint32_t kEmbeddedSize =
      sizeof(wstring_t) > sizeof(anyptr_t)
          ? (sizeof(wstring_t) > sizeof(byte_vector_t) ? sizeof(wstring_t) : sizeof(byte_vector_t))
          : (sizeof(anyptr_t) > sizeof(byte_vector_t) ? sizeof(anyptr_t) : sizeof(byte_vector_t));

  uint32_t type;
  union {
    bool b;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    double d;
    uint64_t datetime;
    IObject* object;
    byte_range_t range;
    void* pointer;
    alignas(8) unsigned char embedded[kEmbeddedSize];
  };

  variant_t() noexcept : type(vt::kEmpty), embedded{} {}
  variant_t(const variant_t& other);
  variant_t& operator=(const variant_t& other);
  ~variant_t();

  // The embedded values; valid only under the matching type.
  string_t& str() { return *reinterpret_cast<string_t*>(embedded); }
  const string_t& str() const { return *reinterpret_cast<const string_t*>(embedded); }
  wstring_t& wstr() { return *reinterpret_cast<wstring_t*>(embedded); }
  const wstring_t& wstr() const { return *reinterpret_cast<const wstring_t*>(embedded); }
  anyptr_t& any() { return *reinterpret_cast<anyptr_t*>(embedded); }
  const anyptr_t& any() const { return *reinterpret_cast<const anyptr_t*>(embedded); }
  byte_vector_t& bytes() { return *reinterpret_cast<byte_vector_t*>(embedded); }
  const byte_vector_t& bytes() const { return *reinterpret_cast<const byte_vector_t*>(embedded); }

  // Typed pointer payload of a pointer variant.
  template <class T>
  T* target() const {
    return static_cast<T*>(pointer);
  }
};

// Releases what the variant owns and leaves it empty (type 0), so that a
// second clear or the destructor cannot release it again.
void VariantClear(variant_t* variant) noexcept;
// A copy of the value at `value` of that type. For pointer codes `value` is the
// pointer itself. Unknown codes leave the variant unchanged.
void VariantAssignTyped(variant_t* variant, const void* value, uint32_t type);
void VariantCopy(variant_t* target, const variant_t* source);
void VariantAssignWideString(variant_t* variant, const wstring_t& text);
// The empty value of the type; eNotSupported (variant left empty) for 13, 16,
// pointer codes and vectors other than bytes.
result_t VariantResetToType(variant_t* variant, uint32_t type);

// Small setters for the common scalar cases.
inline void VariantSetBool(variant_t* v, bool value) { VariantAssignTyped(v, &value, vt::kBool); }
inline void VariantSetU32(variant_t* v, uint32_t value) { VariantAssignTyped(v, &value, vt::kU32); }
inline void VariantSetPointer(variant_t* v, uint32_t baseType, void* p) { VariantAssignTyped(v, p, vt::Pointer(baseType)); }

}  // namespace yla
