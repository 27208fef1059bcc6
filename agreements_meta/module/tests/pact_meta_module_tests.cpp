// libpact_meta as the host loads it: by path, through its two exports.
#include <gtest/gtest.h>

#include "engines/tests/loopback.h"
#include "licensing/agreements/agreements_interfaces.h"
#include "module/class_switches.h"
#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/module_entry.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/system/interfaces/ps_factory.h"

namespace {

using namespace yla;

// These must equal the module's class-id constants. The test reaches the library only through
// getFactory, so a change there has to be repeated here.
constexpr clsid_t kMetaInfoProviderClsid = 0x2906bef0;
constexpr clsid_t kPSFactoryProviderClsid = 0x43de82dc;

class PactMetaModuleTest : public ::testing::Test {
 protected:
  // Each test loads the library by name, and a failed load aborts SetUp with the loader's error
  // text. The two entry points are copied so the tests call them as the host would.
  void SetUp() override {
    ASSERT_TRUE(module.Load("libpact_meta.so")) << module.Error();
    getFactory = module.getFactory;
    canUnload = module.canUnload;
  }

  yla::testing::LoadedModule module;
  GetObjectFactoryFn getFactory = nullptr;
  CanUnloadModuleFn canUnload = nullptr;
  yla::testing::TestServices services;
};

// Compares every defined dynamic symbol with the expected entry points, so any extra exported
// symbol fails the test.
TEST_F(PactMetaModuleTest, ExportsOnlyTheTwoEntryPoints) {
  EXPECT_EQ(yla::testing::DefinedDynamicSymbols(module.Path()), yla::testing::ModuleEntryPoints());
}

TEST_F(PactMetaModuleTest, UnknownClassIdsAreNotImplemented) {
  // The agreements library's class ids are not this module's.
  for (clsid_t clsid : {0u, 0x12345678u, 0x363cdee0u, 0xd7f83506u, 0x2906bef1u}) {
    SCOPED_TRACE(clsid);
    // Seeded with a non-null sentinel, so the check below proves getFactory clears the out pointer
    // on failure instead of leaving it untouched.
    IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(0x1);
    EXPECT_EQ(getFactory(&services.locator, clsid, &factory), eNotImplemented);
    EXPECT_EQ(factory, nullptr);
  }
  // No factory was handed out, so the module reports 0, meaning it may be unloaded.
  EXPECT_EQ(canUnload(), 0);
}

// For each class, the factory and the object it creates must refuse an interface they do not serve
// and clear the out pointer. The object is requested both with iid 0 and with each face the class
// offers.
TEST_F(PactMetaModuleTest, ClassesAnswerTheirInterfaces) {
  const struct {
    clsid_t clsid;
    iid_t iid;
  } rows[] = {
      {kMetaInfoProviderClsid, 0},
      {kMetaInfoProviderClsid, IMetaInfoProvider::IID},
      {kMetaInfoProviderClsid, IMetaInfoRegistry::IID},
      {kPSFactoryProviderClsid, 0},
      {kPSFactoryProviderClsid, IPSFactoryProvider::IID},
      {kPSFactoryProviderClsid, IPSFactoryRegistry::IID},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.clsid << " " << row.iid);
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(getFactory(&services.locator, row.clsid, factory.receive()), sOk);
    void* face = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->QueryInterface(0x1234, &face), eNoInterface);
    EXPECT_EQ(face, nullptr);
    objptr_t<IObjectFactory> again;
    EXPECT_EQ(factory->QueryInterface(IObjectFactory::IID, again.receive_void()), sOk);

    objptr_t<IObject> object;
    ASSERT_EQ(factory->CreateInstance(&services.locator, row.iid, object.receive_void()), sOk);
    face = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(0x1234, &face), eNoInterface);
    EXPECT_EQ(face, nullptr);
    face = reinterpret_cast<void*>(0x1);
    // Asking the factory for IServiceLocator, which neither class serves, fails with eNoInterface
    // and leaves face null. The alloc/free check at the end shows that no object built for the
    // request is left behind.
    EXPECT_EQ(factory->CreateInstance(&services.locator, IServiceLocator::IID, &face), eNoInterface);
    EXPECT_EQ(face, nullptr);
  }
  EXPECT_EQ(canUnload(), 0);
  // Every object created in the loop, including those from refused CreateInstance calls, was
  // returned to the test allocator.
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
}

// canUnload returns 1 while any factory or object from the library is alive and 0 once all are
// released. The steps interleave factories and objects, so neither kind alone decides the answer.
TEST_F(PactMetaModuleTest, CanUnloadOnlyWhenNoFactoryOrObjectIsAlive) {
  EXPECT_EQ(canUnload(), 0);
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(getFactory(&services.locator, kMetaInfoProviderClsid, factory.receive()), sOk);
  EXPECT_EQ(canUnload(), 1);
  objptr_t<IMetaInfoProvider> provider;
  ASSERT_EQ(factory->CreateInstance(&services.locator, IMetaInfoProvider::IID, provider.receive_void()), sOk);
  factory.reset();
  // The factory is gone, but the provider it created still keeps the module busy; created objects
  // count on their own.
  EXPECT_EQ(canUnload(), 1);

  objptr_t<IObjectFactory> psFactory;
  ASSERT_EQ(getFactory(&services.locator, kPSFactoryProviderClsid, psFactory.receive()), sOk);
  objptr_t<IPSFactoryProvider> psProvider;
  ASSERT_EQ(psFactory->CreateInstance(&services.locator, IPSFactoryProvider::IID, psProvider.receive_void()), sOk);
  psFactory.reset();
  provider.reset();
  EXPECT_EQ(canUnload(), 1);
  psProvider.reset();
  // Only when the last object, the PS provider, is released does the answer drop back to 0.
  EXPECT_EQ(canUnload(), 0);
}

TEST_F(PactMetaModuleTest, HostRegistryFindsTheAgreementsDescriptors) {
  // As the host does with a manifest component that provides IMetaInfoProvider.
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(getFactory(&services.locator, kMetaInfoProviderClsid, factory.receive()), sOk);
  objptr_t<IMetaInfoProvider> provider;
  ASSERT_EQ(factory->CreateInstance(&services.locator, IMetaInfoProvider::IID, provider.receive_void()), sOk);
  {
    objptr_t<IMetaInfoProviderRegistry> providers;
    // The registry is not a libpact_meta class and is not obtained through getFactory. The
    // descriptors checked below can reach it only through Register(provider).
    ASSERT_EQ(ModuleCreateInstance(&services.locator, kMetaInfoRegistryClsid, IMetaInfoProviderRegistry::IID,
                                   providers.receive_void()),
              sOk);
    ASSERT_EQ(providers->Register(provider.get()), sOk);
    objptr_t<IMetaInfoRegistry> registry;
    ASSERT_EQ(providers->QueryInterface(IMetaInfoRegistry::IID, registry.receive_void()), sOk);
    const SerObjDescriptor* settings = nullptr;
    ASSERT_EQ(registry->GetMetaInfo(0x43fff608, &settings), sOk);
    EXPECT_STREQ(settings->name, "AgreementsManagerSettings");
    EXPECT_STREQ(settings->fields[0].name, "agreementsData");
    const SerObjDescriptor* fact = nullptr;
    ASSERT_EQ(registry->GetMetaInfo(0xd9905c9b, &fact), sOk);
    EXPECT_STREQ(fact->fields[1].name, "factModiticationDate");
    // Unregistered inside the scope, so the registry drops its reference before provider and
    // factory are released and canUnload can reach 0.
    EXPECT_EQ(providers->Unregister(provider.get()), sOk);
  }
  provider.reset();
  factory.reset();
  EXPECT_EQ(canUnload(), 0);
}

TEST_F(PactMetaModuleTest, PSFactoriesServeCallsOnTheModulesOwnEngines) {
  // A local implementation with a plain counter. refs starts at 1 for the stack owner, so the test
  // can see exactly how many references the stub takes and gives back.
  struct Checker : licensing::agreements::IPermissionsChecker {
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    result_t QueryInterface(iid_t, void** out) override {
      *out = nullptr;
      return eNoInterface;
    }
    // Returns 0 only for feature 3, so the two calls below give different answers, proving the
    // argument crossed the wire intact.
    result_t CheckPermission(uint32_t featureId) override { return featureId == 3 ? 0 : 1; }
    uint32_t refs = 1;
  } checker;
  constexpr iid_t kCheckerIid = licensing::agreements::IPermissionsChecker::IID;

  yla::testing::RemoteServices remote;
  ASSERT_NE(nullptr, remote.serializer);
  objptr_t<IObjectFactory> factory;
  // The factory is created on the remote locator, whose serializer is checked above, so the proxy
  // and stub built from it can marshal.
  ASSERT_EQ(getFactory(&remote.locator, kPSFactoryProviderClsid, factory.receive()), sOk);
  objptr_t<IPSFactoryProvider> provider;
  ASSERT_EQ(factory->CreateInstance(&remote.locator, IPSFactoryProvider::IID, provider.receive_void()), sOk);
  objptr_t<IPSFactory> psFactory;
  ASSERT_EQ(provider->GetFactory(kCheckerIid, psFactory.receive()), sOk);
  {
    // The module's stub behind handle 7, the module's proxy calling it.
    yla::testing::Loopback endpoint(&remote.locator);
    IStub* stub = nullptr;
    // The stub takes a reference to checker and keeps it while it lives, which is why refs reads 2
    // below.
    ASSERT_EQ(psFactory->CreateStub(kCheckerIid, &checker, &stub), sOk);
    endpoint.stubs[7] = stub;
    objptr_t<licensing::agreements::IPermissionsChecker> proxy;
    // Handle 7 is the key under which the loopback finds the stub; the proxy sends it with every
    // call.
    ASSERT_EQ(psFactory->CreateProxy(kCheckerIid, &endpoint, 7, 0, proxy.receive_void()), sOk);
    EXPECT_EQ(proxy->CheckPermission(3), 0);
    EXPECT_EQ(proxy->CheckPermission(4), 1);
    ASSERT_EQ(endpoint.sent.size(), 2u);
    EXPECT_EQ(endpoint.sent[0].handle, 7u);
    // Method id 0 is CheckPermission's index, the same index PermissionsCheckerStub::Invoke
    // dispatches on.
    EXPECT_EQ(endpoint.sent[0].methodId, 0);
    EXPECT_EQ(checker.refs, 2u);
    proxy.reset();
    // Releasing the proxy sends exactly one release for its handle.
    EXPECT_EQ(endpoint.released.size(), 1u);
  }
  // Leaving the scope destroys the loopback and the stub it holds, returning checker's count to
  // its initial 1.
  EXPECT_EQ(checker.refs, 1u);
  psFactory.reset();
  provider.reset();
  factory.reset();
  EXPECT_EQ(canUnload(), 0);
  EXPECT_EQ(remote.allocator.allocs.load(), remote.allocator.frees.load());
}

}  // namespace
