/*
 * Builds serialization descriptors for the test structures and a provider that finds them by id.
 * Each structure gets an ops object and a field table that ends with SerFieldEnd, and a public
 * SerObjDescriptor joins its id, name, size, fields and ops. Derived reaches Base through a record
 * that points at kBaseDescriptor. Outer's fields point at vector helpers and at an
 * optional-settings record, and these in turn refer back to descriptors. TestMetaInfo keeps the
 * descriptors in a map keyed by SerializationId, and FillOuterValues fills an Outer for round-trip
 * tests.
 */
#include "test_structures.h"

namespace yla {
namespace testing {

namespace {

const SerObjDescriptorImpl<Settings> kSettingsOps;
// Each YLA_FIELD row takes the member's name, offset and size from the struct itself, so the table
// follows the struct's layout.
const SerFieldDescriptor kSettingsFields[] = {
    YLA_FIELD(Settings, maximumThreads, 4, 0, nullptr),
    YLA_FIELD(Settings, idleTimeout, 4, 0, nullptr),
    SerFieldEnd(),
};

// SettingsV2 shares kSettingsId with Settings, so it is left out of the default TestMetaInfo
// table; a map holds one descriptor per id.
const SerObjDescriptorImpl<SettingsV2> kSettingsV2Ops;
const SerFieldDescriptor kSettingsV2Fields[] = {
    YLA_FIELD(SettingsV2, maximumThreads, 4, 0, nullptr),
    YLA_FIELD(SettingsV2, idleTimeout, 4, 0, nullptr),
    YLA_FIELD(SettingsV2, extra, 4, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<Scalars> kScalarsOps;
// blob and raw share one type code and differ only by the kVector and kArray flags.
const SerFieldDescriptor kScalarsFields[] = {
    YLA_FIELD(Scalars, flag, 6, 0, nullptr),
    YLA_FIELD(Scalars, u8, 2, 0, nullptr),
    YLA_FIELD(Scalars, i16, 17, 0, nullptr),
    YLA_FIELD(Scalars, i32, 13, 0, nullptr),
    YLA_FIELD(Scalars, i64, 19, 0, nullptr),
    YLA_FIELD(Scalars, u64, 5, 0, nullptr),
    YLA_FIELD(Scalars, real, 32, 0, nullptr),
    YLA_FIELD(Scalars, when, 39, 0, nullptr),
    YLA_FIELD(Scalars, text, 33, 0, nullptr),
    YLA_FIELD(Scalars, wide, 64, 0, nullptr),
    YLA_FIELD(Scalars, blob, 15, kVector, nullptr),
    YLA_FIELD(Scalars, raw, 15, kArray, nullptr),
    YLA_FIELD(Scalars, letter, 8, 0, nullptr),
    YLA_FIELD(Scalars, bool8, 38, 0, nullptr),
    YLA_FIELD(Scalars, skipped, 37, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<Base> kBaseOps;
const SerFieldDescriptor kBaseFields[] = {
    YLA_FIELD(Base, a, 4, 0, nullptr),
    SerFieldEnd(),
};

// The record takes a pointer to a pointer, so kBaseRef holds the address of kBaseDescriptor, which
// the header declares extern and which is defined below.
const SerObjDescriptor* const kBaseRef = &kBaseDescriptor;
const SerTypeInfo kBaseRecord{2, kTypedByRecord | kBase | kBaseMark, 0, sizeof(uint32_t), nullptr, &kBaseRef, nullptr};

const SerObjDescriptorImpl<Derived> kDerivedOps;
const SerFieldDescriptor kDerivedFields[] = {
    {kBaseId, nullptr, kTypedByRecord | kBase | kBaseMark, 0, 0, nullptr, nullptr, &kBaseRecord, 0},
    YLA_FIELD(Derived, b, 4, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<Unrelated> kUnrelatedOps;
const SerFieldDescriptor kUnrelatedFields[] = {
    YLA_FIELD(Unrelated, z, 4, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<Item> kItemOps;
const SerFieldDescriptor kItemFields[] = {
    YLA_FIELD(Item, key, 64, kKey, nullptr),
    YLA_FIELD(Item, value, 4, 0, nullptr),
    SerFieldEnd(),
};

// Helpers and records take descriptors by pointer to pointer, so these constants hold the
// addresses.
const SerObjDescriptor* const kItemRef = &kItemDescriptor;
const SerObjDescriptor* const kSettingsRef = &kSettingsDescriptor;
const SerVectorHelperImpl<uint32_t> kU32Vector;
const SerVectorHelperImpl<Item> kItemVector(&kItemRef);
const SerVectorHelperImpl<anyptr_t> kAnyVector;
// Describes Outer::later as a Settings-sized value, reached through kSettingsRef and handled by
// kSettingsOps.
const SerTypeInfo kOptionalSettingsRecord{2,       kNested | kOptionalInitialized, 0, sizeof(Settings), nullptr,
                                          &kSettingsRef, &kSettingsOps};

const SerObjDescriptorImpl<Outer> kOuterOps;
// maybe and later are written out by hand because YLA_FIELD always uses sizeof of the member.
// maybe's size of 5 covers the 4-byte uint32_t plus the maybeOn byte after it. later's size covers
// all of OptionalSettings.
const SerFieldDescriptor kOuterFields[] = {
    YLA_FIELD(Outer, inner, kSettingsId, kNested, nullptr),
    YLA_FIELD(Outer, numbers, 4, kVector, &kU32Vector),
    YLA_FIELD(Outer, items, kItemId, kNested | kVector, &kItemVector),
    YLA_FIELD(Outer, poly, kBaseId, kAnyPtr, nullptr),
    YLA_FIELD(Outer, var, 40, 0, nullptr),
    {4, "maybe", kOptionalEnabled, uint32_t(offsetof(Outer, maybe)), 5, nullptr, nullptr, nullptr, 0},
    {kSettingsId, "later", kTypedByRecord, uint32_t(offsetof(Outer, later)), uint32_t(sizeof(OptionalSettings)),
     nullptr, nullptr, &kOptionalSettingsRecord, 0},
    YLA_FIELD(Outer, many, kBaseId, kAnyPtr | kVector, &kAnyVector),
    SerFieldEnd(),
};

}  // namespace

// kSettingsV2Descriptor below reuses kSettingsId under a different name and field list.
const SerObjDescriptor kSettingsDescriptor{kSettingsId, "Settings", sizeof(Settings), kSettingsFields, &kSettingsOps};
const SerObjDescriptor kSettingsV2Descriptor{kSettingsId, "SettingsV2", sizeof(SettingsV2), kSettingsV2Fields,
                                             &kSettingsV2Ops};
const SerObjDescriptor kScalarsDescriptor{kScalarsId, "Scalars", sizeof(Scalars), kScalarsFields, &kScalarsOps};
const SerObjDescriptor kBaseDescriptor{kBaseId, "Base", sizeof(Base), kBaseFields, &kBaseOps};
const SerObjDescriptor kDerivedDescriptor{kDerivedId, "Derived", sizeof(Derived), kDerivedFields, &kDerivedOps};
const SerObjDescriptor kUnrelatedDescriptor{kUnrelatedId, "Unrelated", sizeof(Unrelated), kUnrelatedFields,
                                            &kUnrelatedOps};
const SerObjDescriptor kItemDescriptor{kItemId, "Item", sizeof(Item), kItemFields, &kItemOps};
const SerObjDescriptor kOuterDescriptor{kOuterId, "Outer", sizeof(Outer), kOuterFields, &kOuterOps};

// The default set holds seven descriptors and leaves out kSettingsV2Descriptor.
TestMetaInfo::TestMetaInfo()
    : TestMetaInfo({&kSettingsDescriptor, &kScalarsDescriptor, &kBaseDescriptor, &kDerivedDescriptor,
                    &kUnrelatedDescriptor, &kItemDescriptor, &kOuterDescriptor}) {}

TestMetaInfo::TestMetaInfo(std::initializer_list<const SerObjDescriptor*> descriptors) {
  // When an id repeats, the last descriptor in the list wins.
  for (const SerObjDescriptor* d : descriptors) table[d->SerializationId] = d;
}

result_t TestMetaInfo::EnumerateIds(vector_t<uint32_t>* ids) {
  // Earlier contents of ids are dropped, and the ids come out in ascending order because table is
  // a std::map.
  ids->clear();
  for (auto& e : table) ids->push_back(e.first);
  return sOk;
}

result_t TestMetaInfo::GetMetaInfo(uint32_t id, const SerObjDescriptor** out) {
  auto it = table.find(id);
  // On a miss, *out is left untouched.
  if (it == table.end()) return eNotFound;
  *out = it->second;
  return sOk;
}

result_t TestMetaInfo::RegisterMetaInfo(const SerObjDescriptor* d) {
  // An id that is already present has its descriptor replaced, and no error is returned.
  table[d->SerializationId] = d;
  return sOk;
}

// erase returns how many entries it removed, 0 or 1, so an unknown id gives eNotFound.
result_t TestMetaInfo::UnregisterMetaInfo(uint32_t id) { return table.erase(id) ? sOk : eNotFound; }

void FillOuterValues(Outer* o, IAllocator* allocator) {
  o->inner = {7, 8};
  o->numbers = {1, 2, 300};
  Derived d{5, 6};
  // d is a local that ends with this function. The two-step construction with allocator gives poly
  // its own copy instead of a pointer to d.
  o->poly = anyptr_t(anyptr_t(&d, &kDerivedDescriptor, nullptr), allocator);
  wstring_t w(u"hello");
  VariantAssignWideString(&o->var, w);
  o->maybe = 42;
  o->maybeOn = 1;
  // value and present are set together so that later reads as a present optional.
  o->later.value = {3, 4};
  o->later.present = 1;
}

}  // namespace testing
}  // namespace yla
