#include <gtest/gtest.h>

#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/module_entry.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/ps_factory.h"
#include "yla/system/interfaces/sync_objects.h"

using namespace yla;

namespace {

class ModuleEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module.Load("libqr_service.so")) << module.Error();
    getFactory = module.getFactory;
    canUnload = module.canUnload;
  }

  yla::testing::LoadedModule module;
  GetObjectFactoryFn getFactory = nullptr;
  CanUnloadModuleFn canUnload = nullptr;
  yla::testing::TestServices services;
};

TEST_F(ModuleEntryTest, ExportsOnlyTheTwoEntryPoints) {
  EXPECT_EQ(yla::testing::DefinedDynamicSymbols(module.Path()), yla::testing::ModuleEntryPoints());
}

TEST_F(ModuleEntryTest, UnknownClassIdsAreNotImplemented) {
  for (clsid_t clsid : {0u, 0x12345678u}) {
    SCOPED_TRACE(clsid);
    IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(0x1);
    EXPECT_EQ(getFactory(&services.locator, clsid, &factory), eNotImplemented);
    EXPECT_EQ(factory, nullptr);
  }
  EXPECT_EQ(canUnload(), 0);
}

TEST_F(ModuleEntryTest, CanUnloadOnlyWhenNoFactoryOrObjectIsAlive) {
  EXPECT_EQ(canUnload(), 0);
  IObjectFactory* first = nullptr;
  IObjectFactory* second = nullptr;
  ASSERT_EQ(getFactory(&services.locator, 0x50346620, &first), sOk);
  ASSERT_EQ(getFactory(&services.locator, 0x50346620, &second), sOk);
  EXPECT_NE(first, second);  // nothing is cached
  EXPECT_EQ(canUnload(), 1);

  objptr_t<IAllocatorsFactory> allocators;
  ASSERT_EQ(first->CreateInstance(&services.locator, IAllocatorsFactory::IID, allocators.receive_void()), sOk);
  objptr_t<IAllocator> allocator;
  ASSERT_EQ(allocators->CreateAllocator(allocator.receive()), sOk);
  first->Release();
  second->Release();
  EXPECT_EQ(canUnload(), 1);
  allocators.reset();
  EXPECT_EQ(canUnload(), 1);
  allocator.reset();
  EXPECT_EQ(canUnload(), 0);
}

TEST_F(ModuleEntryTest, BuiltClassesAnswerTheirIds) {
  const struct {
    clsid_t clsid;
    iid_t iid;
  } rows[] = {
      {0xcfc85774, ISyncObjectsFactory::IID},
      {0x50346620, IAllocatorsFactory::IID},
      {0x4887d3f5, IThreadSharedContext::IID},
      {0x59e90960, IPSFactoryRegistry::IID},
      {0x59e90960, IPSFactoryProviderRegistry::IID},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.clsid);
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(getFactory(&services.locator, row.clsid, factory.receive()), sOk);
    void* face = nullptr;
    EXPECT_EQ(factory->QueryInterface(0x1234, &face), eNoInterface);
    objptr_t<IObject> object;
    ASSERT_EQ(factory->CreateInstance(&services.locator, row.iid, object.receive_void()), sOk);
    EXPECT_EQ(factory->CreateInstance(&services.locator, 0x1234, &face), eNoInterface);
    EXPECT_EQ(face, nullptr);
  }
  EXPECT_EQ(canUnload(), 0);
}

}  // namespace
