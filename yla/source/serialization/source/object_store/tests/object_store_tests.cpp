/*
 * Tests the object store against an XML storage built in memory. Each test registers the test
 * descriptors in a fresh registry, makes an empty XML storage and gets a store over it from the
 * factory, then saves, loads, enumerates, deletes and clears Settings objects through the store
 * while checking the nodes the storage ends up with. StoreLocator hands the store its registry and
 * storage serializer and leaves every other request to FakeLocator. TearDown releases the store
 * before the storage and then requires the test allocator's allocation and free counts to match.
 */
#include <gtest/gtest.h>

#include "../object_store.h"
#include "module/class_switches.h"
#include "test_structures.h"
#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace yla {
namespace {

using namespace yla::testing;

// Also answers the storage serializer and a registry holding the test descriptors.
class StoreLocator : public FakeLocator {
 public:
  // The registry is answered for any clsid once SetUp has made it, but the storage serializer only
  // for its own clsid, and a new serializer is created for each request.
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    if (iid == IMetaInfoRegistry::IID && registry) return registry->QueryInterface(iid, out);
    if (iid == IStorageSerializer::IID && clsid == kStorageSerializerClsid)
      return ModuleCreateInstance(this, kStorageSerializerClsid, iid, out);
    return FakeLocator::GetInterface(iid, clsid, out);
  }
  // Holds the reference taken in SetUp; TearDown releases it after the store and the storage are
  // gone.
  IMetaInfoRegistry* registry = nullptr;
};

// A structure whose nested field names an unregistered type: writing it fails.
struct Broken {
  Settings inner;
};
const SerObjDescriptorImpl<Broken> kBrokenOps;
const SerFieldDescriptor kBrokenFields[] = {
    {0x0bad0bad, "inner", serflags::kNested, 0, 0, nullptr, nullptr, nullptr, 0},
    SerFieldEnd(),
};
// Registered in SetUp together with the valid descriptors, so Save finds Broken itself and only
// fails once it reaches the nested field.
const SerObjDescriptor kBrokenDescriptor{0x0b0c0d0e, "Broken", sizeof(Broken), kBrokenFields, &kBrokenOps};

class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.allocator = &services.allocator;
    locator.tracer = &services.tracer;
    // The registry is made and filled before any store exists, so every descriptor used below can
    // already be found by its id.
    ASSERT_EQ(sOk, ModuleCreateInstance(&locator, kMetaInfoRegistryClsid, IMetaInfoRegistry::IID,
                                        reinterpret_cast<void**>(&locator.registry)));
    for (const SerObjDescriptor* d : {&kSettingsDescriptor, &kBaseDescriptor, &kDerivedDescriptor, &kBrokenDescriptor})
      ASSERT_EQ(sOk, locator.registry->RegisterMetaInfo(d));
    objptr_t<IXmlStorageFactory> xml;
    ASSERT_EQ(sOk, ModuleCreateInstance(&locator, kXmlStorageFactoryClsid, IXmlStorageFactory::IID, xml.receive_void()));
    // text is never assigned, so the storage the store works on is created from it.
    ASSERT_EQ(sOk, xml->CreateXmlStorageFromWideText(&text, false, storage.receive()));
    objptr_t<IObjectStoreFactory> factory;
    ASSERT_EQ(sOk, ModuleCreateInstance(&locator, kObjectStoreFactoryClsid, IObjectStoreFactory::IID,
                                        factory.receive_void()));
    ASSERT_EQ(sOk, factory->CreateObjectStore(storage.get(), store.receive()));
  }
  void TearDown() override {
    // The store goes first because it holds the storage; the allocation check after all releases
    // catches a leak in any of them.
    store.reset();
    storage.reset();
    locator.registry->Release();
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }

  // The round trip is checked through maximumThreads, which the tests expect to equal value.
  result_t SaveSettings(const char16_t* name, uint32_t value) {
    Settings s{value, value + 1};
    anyptr_t holder(&s, &kSettingsDescriptor);
    wstring_t n(name);
    return store->Save(&n, &holder);
  }
  uint32_t LoadSettings(const char16_t* name) {
    wstring_t n(name);
    anyptr_t holder;
    // A failed load gives 0, which no test saves, so it never passes for a stored value.
    if (Failed(store->Load(&n, &holder))) return 0;
    return static_cast<Settings*>(holder.object)->maximumThreads;
  }
  std::string NodeName(uint32_t index) {
    char buffer[64];
    uint32_t size = sizeof(buffer);
    // GetNodeName sets size to the name's length; "?" matches no expected name, so a failure shows
    // up as a mismatch.
    if (Failed(storage->GetNodeName(index, buffer, &size))) return "?";
    return std::string(buffer, size);
  }

  TestServices services;
  StoreLocator locator;
  wstring_t text;
  objptr_t<IStorage> storage;
  objptr_t<IObjectStore> store;
};

TEST_F(ObjectStoreTest, SaveLoadExistsDelete) {
  wstring_t name(u"alpha");
  EXPECT_EQ(sFalse, store->Exists(&name));
  ASSERT_EQ(sOk, SaveSettings(u"alpha", 5));
  EXPECT_EQ(sOk, store->Exists(&name));
  EXPECT_EQ(5u, LoadSettings(u"alpha"));
  ASSERT_EQ(sOk, SaveSettings(u"beta", 6));
  ASSERT_EQ(sOk, SaveSettings(u"alpha", 7));  // replaced, moved after the others
  uint32_t count = 0;
  storage->GetNodeCount(&count);
  EXPECT_EQ(2u, count);
  // Replacing alpha moved it behind beta, so beta is now the first node.
  EXPECT_EQ("beta", NodeName(0));
  EXPECT_EQ(7u, LoadSettings(u"alpha"));
  ASSERT_EQ(sOk, store->Delete(&name));
  EXPECT_EQ(sFalse, store->Exists(&name));
  // Deleting a name that is absent is an error, while Exists only reports sFalse for it.
  EXPECT_EQ(ePathNotFound, store->Delete(&name));
}

TEST_F(ObjectStoreTest, FailedSaveKeepsTheStoredObject) {
  ASSERT_EQ(sOk, SaveSettings(u"alpha", 5));
  Broken broken;
  anyptr_t holder(&broken, &kBrokenDescriptor);
  wstring_t name(u"alpha");
  // The serializer's error comes back unchanged and the earlier value of alpha is still loadable.
  EXPECT_EQ(eMetaInfoNotFound, store->Save(&name, &holder));
  EXPECT_EQ(5u, LoadSettings(u"alpha"));
  wstring_t other(u"gamma");
  EXPECT_EQ(eMetaInfoNotFound, store->Save(&other, &holder));
  // A failed save under a new name creates no entry.
  EXPECT_EQ(sFalse, store->Exists(&other));
}

TEST_F(ObjectStoreTest, NamesAreUtf8) {
  ASSERT_EQ(sOk, SaveSettings(u"a\xd83d\xde00", 1));
  EXPECT_EQ("a\xf0\x9f\x98\x80", NodeName(0));
  objptr_t<IObjectStoreEnumerator> e;
  ASSERT_EQ(sOk, store->Enumerate(e.receive()));
  wstring_t name;
  // A new enumerator stands before the first item, so there is no name to get until MoveNext.
  EXPECT_EQ(eInvalidIndex, e->GetName(&name));
  ASSERT_EQ(sOk, e->MoveNext());
  ASSERT_EQ(sOk, e->GetName(&name));
  EXPECT_TRUE(name == u"a\xd83d\xde00");

  ASSERT_EQ(sOk, SaveSettings(u"b\xd800", 2));
  // A surrogate pair became one four-byte sequence above; a lone surrogate is kept as its own
  // three-byte sequence instead of being rejected.
  EXPECT_EQ("b\xed\xa0\x80", NodeName(1));
}

TEST_F(ObjectStoreTest, EnumerateAndClear) {
  objptr_t<IObjectStoreEnumerator> e;
  ASSERT_EQ(sOk, store->Enumerate(e.receive()));
  // On an empty storage the first MoveNext reports sFalse.
  EXPECT_EQ(sFalse, e->MoveNext());
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(sOk, SaveSettings(i == 0 ? u"x" : i == 1 ? u"y" : u"z", i + 10));
  // Reset makes the entries saved after enumeration began visible, in the order they were saved.
  ASSERT_EQ(sOk, e->Reset());
  std::vector<uint32_t> seen;
  while (e->MoveNext() == sOk) {
    wstring_t name;
    anyptr_t object;
    ASSERT_EQ(sOk, e->Get(&name, &object));
    seen.push_back(static_cast<Settings*>(object.object)->maximumThreads);
  }
  EXPECT_EQ((std::vector<uint32_t>{10, 11, 12}), seen);

  // The enumerator keeps the store alive.
  store.reset();
  // Reset and MoveNext still work on the store the test no longer references.
  ASSERT_EQ(sOk, e->Reset());
  ASSERT_EQ(sOk, e->MoveNext());
  objptr_t<IObjectStoreFactory> factory;
  ASSERT_EQ(sOk, ModuleCreateInstance(&locator, kObjectStoreFactoryClsid, IObjectStoreFactory::IID,
                                      factory.receive_void()));
  ASSERT_EQ(sOk, factory->CreateObjectStore(storage.get(), store.receive()));
  // A second store over the same storage clears the nodes the enumerator reads, so its next
  // MoveNext finds nothing.
  ASSERT_EQ(sOk, store->Clear());
  uint32_t count = 99;
  storage->GetNodeCount(&count);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(sFalse, e->MoveNext());

  // Non-null start value; only the result for a null storage is checked.
  IObjectStore* none = reinterpret_cast<IObjectStore*>(1);
  EXPECT_EQ(eInvalidArgument, factory->CreateObjectStore(nullptr, &none));
}

}  // namespace
}  // namespace yla
