#pragma once
// Described structures shared by the serializer tests, and a provider that
// serves their descriptors.
#include <cstddef>
#include <map>

#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/rtl/serialization/variant.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace yla {
namespace testing {

using namespace serflags;

#define YLA_FIELD(T, member, type, flags, info) \
  SerFieldDescriptor { type, #member, flags, uint32_t(offsetof(T, member)), uint32_t(sizeof(T::member)), nullptr, nullptr, info, 0 }

// Same id and fields as the thread manager's settings.
struct Settings {
  uint32_t maximumThreads = 0;
  uint32_t idleTimeout = 0;
};
constexpr uint32_t kSettingsId = 0xb169848c;

struct Scalars {
  bool flag = false;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double real = 0;
  uint64_t when = 0;
  string_t text;
  wstring_t wide;
  byte_vector_t blob;
  uint8_t raw[4] = {};
  uint32_t letter = 0;
  uint8_t bool8 = 0;
  uint32_t skipped = 0;
};
constexpr uint32_t kScalarsId = 0x5ca1a400;

struct Base {
  uint32_t a = 0;
};
constexpr uint32_t kBaseId = 0xba5e0001;
// Laid out inline: the base's fields first, then its own.
struct Derived {
  uint32_t a = 0;
  uint32_t b = 0;
};
constexpr uint32_t kDerivedId = 0xde710002;
struct Unrelated {
  uint32_t z = 0;
};
constexpr uint32_t kUnrelatedId = 0x0e1a0003;

struct Item {
  wstring_t key;
  uint32_t value = 0;
};
constexpr uint32_t kItemId = 0x17e30004;

struct OptionalSettings {
  Settings value;
  uint8_t present = 0;
};

struct Outer {
  Settings inner;
  vector_t<uint32_t> numbers;
  vector_t<Item> items;
  anyptr_t poly;
  variant_t var;
  uint32_t maybe = 0;  // "_enabled" optional: value then presence byte
  uint8_t maybeOn = 0;
  OptionalSettings later;  // "_initialized" optional by record
  vector_t<anyptr_t> many;
};
constexpr uint32_t kOuterId = 0x0a7e0005;

extern const SerObjDescriptor kSettingsDescriptor;
extern const SerObjDescriptor kScalarsDescriptor;
extern const SerObjDescriptor kBaseDescriptor;
extern const SerObjDescriptor kDerivedDescriptor;
extern const SerObjDescriptor kUnrelatedDescriptor;
extern const SerObjDescriptor kItemDescriptor;
extern const SerObjDescriptor kOuterDescriptor;
// Settings with a third field, as a newer version would write it.
struct SettingsV2 {
  uint32_t maximumThreads = 0;
  uint32_t idleTimeout = 0;
  uint32_t extra = 0;
};
extern const SerObjDescriptor kSettingsV2Descriptor;

// Sets every field of an Outer but items and many, which each test fills to
// suit its medium. poly holds a copy of Derived{5, 6} made with allocator.
void FillOuterValues(Outer* o, IAllocator* allocator);

// Serves a fixed set of descriptors; not reference counted.
class TestMetaInfo : public IMetaInfoProvider {
 public:
  TestMetaInfo();
  explicit TestMetaInfo(std::initializer_list<const SerObjDescriptor*> descriptors);
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  result_t EnumerateIds(vector_t<uint32_t>* ids) override;
  result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) override;
  result_t RegisterMetaInfo(const SerObjDescriptor* d) override;
  result_t UnregisterMetaInfo(uint32_t id) override;

  std::map<uint32_t, const SerObjDescriptor*> table;
};

}  // namespace testing
}  // namespace yla
