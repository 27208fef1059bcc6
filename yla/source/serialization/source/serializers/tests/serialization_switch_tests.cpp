/*
 * Loads the serialization module as a shared library and checks it through its two exported entry
 * points. The library is taken from the directory named by an environment variable, or from
 * bin/lib when that is unset. The first test asks the module's factory for every listed class id
 * and checks what CreateInstance does for a listed interface, an unknown interface and id 0. The
 * second removes the allocator so that a creation failure must be both returned and traced. Both
 * end by asking whether the module can unload once their objects are gone.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/fake_services.h"
#include "yla/rtl/object/module_entry.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/system/serialization/object_store.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace yla {
namespace {

class SerializationSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("LARKSPAN_MODULE_DIR");
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here with the dlerror
    // text instead of later inside a test.
    handle = dlopen((std::string(dir ? dir : "bin/lib") + "/libqr_service.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    getFactory = reinterpret_cast<GetObjectFactoryFn>(dlsym(handle, "ylaGetObjectFactory"));
    canUnload = reinterpret_cast<CanUnloadModuleFn>(dlsym(handle, "ylaCanUnloadModule"));
    ASSERT_NE(nullptr, getFactory);
    ASSERT_NE(nullptr, canUnload);
  }
  void TearDown() override {
    if (handle) dlclose(handle);
  }

  void* handle = nullptr;
  GetObjectFactoryFn getFactory = nullptr;
  CanUnloadModuleFn canUnload = nullptr;
  testing::TestServices services;
};

TEST_F(SerializationSwitchTest, EveryClassIsServed) {
  const struct {
    clsid_t clsid;
    iid_t iid;
    bool simpleObject;  // leaves the out pointer alone on an unknown id
  } rows[] = {
      {kStorageSerializerClsid, IStorageSerializer::IID, true},
      {kStorageSerializerClsid, IStorageSerializer2::IID, true},
      {kBinarySerializerClsid, IBinarySerializer::IID, true},
      {kBinarySerializerClsid, IBinarySerializer2::IID, true},
      {kStorageSerializerFactoryClsid, IStorageSerializerFactory::IID, true},
      {kBinarySerializerFactoryClsid, IBinarySerializerFactory::IID, true},
      {kXmlStorageFactoryClsid, IXmlStorageFactory::IID, false},
      {kXmlStorageFactory2Clsid, IXmlStorageFactory2::IID, false},
      {kObjectStoreFactoryClsid, IObjectStoreFactory::IID, false},
      {kValuesFreeStorageAdapterFactoryClsid, IValuesFreeStorageAdapterFactory::IID, false},
      {kMetaInfoRegistryClsid, IMetaInfoProvider::IID, false},
      {kMetaInfoRegistryClsid, IMetaInfoRegistry::IID, false},
      {kMetaInfoRegistryClsid, IMetaInfoProviderRegistry::IID, false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.clsid << " " << row.iid);
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(sOk, getFactory(&services.locator, row.clsid, factory.receive()));
    objptr_t<IObject> object;
    ASSERT_EQ(sOk, factory->CreateInstance(&services.locator, row.iid, object.receive_void()));
    // A sentinel of 1 shows whether the factory touched the out pointer: the simple objects leave
    // it alone on failure, the others set it to null.
    void* face = reinterpret_cast<void*>(1);
    EXPECT_EQ(eNoInterface, factory->CreateInstance(&services.locator, 0x1234, &face));
    EXPECT_EQ(row.simpleObject ? reinterpret_cast<void*>(1) : nullptr, face);
    objptr_t<IObject> first;
    // Id 0 is accepted, as well as each listed interface.
    ASSERT_EQ(sOk, factory->CreateInstance(&services.locator, 0, first.receive_void()));
  }
  // Expected to be 0 once the loop's factories and objects have gone out of scope.
  EXPECT_EQ(0, canUnload());
}

TEST_F(SerializationSwitchTest, SerializerCreationFailuresAreReported) {
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(sOk, getFactory(&services.locator, kBinarySerializerClsid, factory.receive()));
  // Without an allocator the binary serializer cannot be made. CreateInstance returns eNotFound,
  // and exactly one line starting with "Can't create object" is traced at level 300.
  services.locator.allocator = nullptr;
  void* out = nullptr;
  EXPECT_EQ(eNotFound, factory->CreateInstance(&services.locator, IBinarySerializer::IID, &out));
  auto lines = services.tracer.Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(300, lines[0].level);
  EXPECT_EQ(0u, lines[0].text.find("Can't create object"));
  // The factory is released first so that it does not hold the module when unloading is checked.
  factory.reset();
  EXPECT_EQ(0, canUnload());
}

}  // namespace
}  // namespace yla
