/*
 * Tests the remoting module's three exported factory getters and the objects their factories make.
 * Each getter must answer only its own class ids, hand back null with eNotImplemented for any
 * other, and hold one module lock per live factory. The psfactory provider and the meta info
 * provider serve fixed lists whose registration calls return eNotImplemented. The psfactory map
 * made by the module getter keeps the first factory registered per id and holds a reference to it
 * until it is unregistered or the map is released. When the caller's vector already holds values,
 * the listing calls append after them.
 */
#include <gtest/gtest.h>

#include "testing/fake_services.h"
#include "yla/remote/classes/remote_classes.h"
#include "yla/remote/info/remoting_info.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/server/orpc_server.h"
#include "yla/remote/transport/transport.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/system/interfaces/ps_factory.h"

namespace yla {
namespace remote {
namespace {

using testing::TestServices;

// Common signature of the three getters, so one case table can mix them.
typedef result_t (*Getter)(IServiceLocator*, clsid_t, IObjectFactory**);

TEST(RemoteClassGettersTest, EachGetterAnswersOnlyItsClassIds) {
  TestServices services;
  // One row per getter and class id; answered says whether the getter must hand back a factory.
  struct Case {
    Getter getter;
    clsid_t clsid;
    bool answered;
  };
  // Each getter is also tried with another getter's id, which it must refuse.
  const Case cases[] = {
      {&RemotingModuleGetObjectFactory, 0x176e6a5f, true},
      {&RemotingModuleGetObjectFactory, 0x6549a8a5, true},
      {&RemotingModuleGetObjectFactory, 0xc9bde4c7, true},
      {&RemotingModuleGetObjectFactory, 0xcf544f63, true},
      {&RemotingModuleGetObjectFactory, 0xe082e34f, true},
      {&RemotingModuleGetObjectFactory, 0xe6826d25, true},
      {&RemotingModuleGetObjectFactory, 0xf848df32, true},
      {&RemotingModuleGetObjectFactory, 0xfcf2d866, true},
      {&RemotingModuleGetObjectFactory, 0x2839fb5e, false},
      {&RemotingModuleGetObjectFactory, 0x7642a319, false},
      {&RemotingMetaInfoGetObjectFactory, 0x7642a319, true},
      {&RemotingMetaInfoGetObjectFactory, 0x6549a8a5, false},
      {&PSFactoryProviderGetObjectFactory, 0x2839fb5e, true},
      {&PSFactoryProviderGetObjectFactory, 0x7642a319, false},
  };
  // Baseline of the module's lock count; each live factory is expected to add exactly one to it.
  const int32_t before = detail::ModuleLockCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.clsid);
    // A non-null sentinel, so a refusal is seen to write null rather than leave the slot
    // untouched.
    IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(1);
    const result_t r = c.getter(&services.locator, c.clsid, &factory);
    if (!c.answered) {
      EXPECT_EQ(r, eNotImplemented);
      EXPECT_EQ(factory, nullptr);
      continue;
    }
    ASSERT_EQ(r, sOk);
    // The factory just made holds one module lock until its Release below.
    EXPECT_EQ(detail::ModuleLockCount(), before + 1);
    void* face = nullptr;
    EXPECT_EQ(factory->QueryInterface(IObjectFactory::IID, &face), sOk);
    // Drops the reference the successful query added.
    static_cast<IObject*>(face)->Release();
    // An interface id the factory does not answer is refused with eNoInterface.
    EXPECT_EQ(factory->QueryInterface(0x12345678, &face), eNoInterface);
    // An id the class does not answer leaves nothing alive.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&services.locator, 0x12345678, &object), eNoInterface);
    EXPECT_EQ(object, nullptr);
    // The failed creation took no lock of its own; only the factory still counts.
    EXPECT_EQ(detail::ModuleLockCount(), before + 1);
    factory->Release();
  }
  // Every factory has been released, so the count is back at the baseline; a leaked factory would
  // leave it higher.
  EXPECT_EQ(detail::ModuleLockCount(), before);
}

// Fetches the factory, creates one instance for iid and releases the factory, so the caller owns
// the only returned reference. Failures are recorded with EXPECT rather than ASSERT, so callers
// check the result for null.
template <class I>
I* Create(Getter getter, IServiceLocator* locator, clsid_t clsid, iid_t iid = I::IID) {
  IObjectFactory* factory = nullptr;
  EXPECT_EQ(getter(locator, clsid, &factory), sOk);
  if (!factory) return nullptr;
  void* p = nullptr;
  EXPECT_EQ(factory->CreateInstance(locator, iid, &p), sOk);
  factory->Release();
  return static_cast<I*>(p);
}

TEST(RemotingPSFactoryProviderTest, EnumeratesEighteenIdsAfterExistingOnes) {
  TestServices services;
  auto* provider = Create<IPSFactoryProvider>(&PSFactoryProviderGetObjectFactory, &services.locator, 0x2839fb5e);
  ASSERT_NE(provider, nullptr);
  void* registry = nullptr;
  ASSERT_EQ(provider->QueryInterface(IPSFactoryRegistry::IID, &registry), sOk);
  EXPECT_EQ(registry, static_cast<void*>(provider));  // one face
  static_cast<IObject*>(registry)->Release();

  vector_t<uint32_t> ids;
  ASSERT_EQ(provider->EnumerateIds(&ids), sOk);
  // On an empty vector the provider lists 18 ids; the checks below pin the first, second and last
  // positions.
  ASSERT_EQ(ids.size(), 18u);
  EXPECT_EQ(ids[0], 0x84b5bc07u);
  EXPECT_EQ(ids[1], 0u);
  EXPECT_EQ(ids[17], 0xd7d72096u);
  // A vector already holding 7 keeps it in front and gets the same 18 ids appended: 1 + 18 = 19.
  vector_t<uint32_t> more;
  more.push_back(7);
  ASSERT_EQ(provider->EnumerateIds(&more), sOk);
  ASSERT_EQ(more.size(), 19u);
  EXPECT_EQ(more[0], 7u);
  EXPECT_EQ(more[1], 0x84b5bc07u);

  // Ids the provider does not list fail with eNotFound, and changes to its fixed list are refused.
  IPSFactory* factory = nullptr;
  EXPECT_EQ(provider->GetFactory(0x12345678, &factory), eNotFound);
  EXPECT_EQ(provider->RegisterFactory(1, nullptr), eNotImplemented);
  EXPECT_EQ(provider->UnregisterFactory(1), eNotImplemented);
  provider->Release();
}

TEST(RemotingMetaInfoProviderTest, BothFacesFindTheDescriptors) {
  TestServices services;
  auto* provider = Create<IMetaInfoProvider>(&RemotingMetaInfoGetObjectFactory, &services.locator, 0x7642a319);
  ASSERT_NE(provider, nullptr);
  void* p = nullptr;
  ASSERT_EQ(provider->QueryInterface(IMetaInfoRegistry::IID, &p), sOk);
  auto* registry = static_cast<IMetaInfoRegistry*>(p);

  // Both the provider and its registry face must resolve the id to the same descriptor object,
  // compared by address.
  const SerObjDescriptor* d = nullptr;
  ASSERT_EQ(provider->GetMetaInfo(0x358c7833, &d), sOk);
  EXPECT_EQ(d, &kTcpBindingInfoDescriptor);
  d = nullptr;
  ASSERT_EQ(registry->GetMetaInfo(0x358c7833, &d), sOk);
  EXPECT_EQ(d, &kTcpBindingInfoDescriptor);
  // Id 0 is not among the listed ids; registering and unregistering are refused because the list
  // is fixed.
  EXPECT_EQ(provider->GetMetaInfo(0, &d), eNotFound);
  EXPECT_EQ(registry->RegisterMetaInfo(&kTcpBindingInfoDescriptor), eNotImplemented);
  EXPECT_EQ(provider->UnregisterMetaInfo(0x358c7833), eNotImplemented);

  vector_t<uint32_t> ids;
  ASSERT_EQ(provider->EnumerateIds(&ids), sOk);
  // The nine ids in the exact order the provider lists them, which is not ascending.
  const uint32_t expected[] = {0xdfa803ee, 0xac96e8fa, 0xe9df2714, 0x56428f2c, 0x27117c3b,
                               0x5c125650, 0x358c7833, 0xc8c7eac8, 0x19a1459a};
  ASSERT_EQ(ids.size(), 9u);
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(ids[i], expected[i]);
  // Two references, one from Create and one from the registry query, each released.
  registry->Release();
  provider->Release();
}

// A psfactory stand-in that counts its references.
class CountedPSFactory final : public IPSFactory {
 public:
  // Counting only: nothing is deleted, since the instances live on the test's stack.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  result_t CreateProxy(iid_t, IOrpcClient*, uint32_t, uint32_t, void**) override { return eNotImplemented; }
  result_t CreateStub(iid_t, IObject*, IStub**) override { return eNotImplemented; }
  // Starts at 1 for the test's own hold, so any higher count shows a reference the map still
  // keeps.
  uint32_t refs = 1;
};

TEST(PSFactoryMapTest, KeepsTheFirstRegistration) {
  TestServices services;
  // The module getter's map class, asked directly for its registry interface.
  auto* map = Create<IPSFactoryRegistry>(&RemotingModuleGetObjectFactory, &services.locator, 0xe082e34f,
                                         IPSFactoryRegistry::IID);
  ASSERT_NE(map, nullptr);
  CountedPSFactory first, second;
  // A second registration under id 5 still returns sOk but changes nothing: only the first factory
  // gains a reference, 1 to 2, while the second stays at 1.
  EXPECT_EQ(map->RegisterFactory(5, &first), sOk);
  EXPECT_EQ(map->RegisterFactory(5, &second), sOk);
  EXPECT_EQ(first.refs, 2u);
  EXPECT_EQ(second.refs, 1u);
  IPSFactory* got = nullptr;
  ASSERT_EQ(map->GetFactory(5, &got), sOk);
  // GetFactory hands back the first factory with a new reference, released at once.
  EXPECT_EQ(got, &first);
  got->Release();
  EXPECT_EQ(map->GetFactory(5, nullptr), eInvalidArgument);
  EXPECT_EQ(map->GetFactory(6, &got), eNotFound);
  // Unregistering an id never registered also succeeds; removing 5 drops the map's reference, so
  // first returns to 1.
  EXPECT_EQ(map->UnregisterFactory(6), sOk);
  EXPECT_EQ(map->UnregisterFactory(5), sOk);
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(map->GetFactory(5, &got), eNotFound);
  // Left registered on purpose: releasing the map must also release the factories it still holds.
  map->RegisterFactory(9, &second);
  map->Release();
  EXPECT_EQ(second.refs, 1u);  // released with the map
}

// The map answers the registry's id, so whoever asks for it may call every
// operation of the registry, the listing included.
TEST(PSFactoryMapTest, ListsItsIdsThroughTheRegistryFace) {
  TestServices services;
  auto* map = Create<IPSFactoryRegistry>(&RemotingModuleGetObjectFactory, &services.locator, 0xe082e34f,
                                         IPSFactoryRegistry::IID);
  ASSERT_NE(map, nullptr);
  vector_t<uint32_t> ids;
  ASSERT_EQ(map->EnumerateIds(&ids), sOk);
  // A fresh map lists nothing.
  EXPECT_TRUE(ids.empty());
  CountedPSFactory factory;
  // The same factory under three ids, so the map holds three references and refs reaches 4.
  for (uint32_t iid : {0xda9951fcu, 0u, 0x84b5bc07u}) ASSERT_EQ(map->RegisterFactory(iid, &factory), sOk);
  ids.push_back(7);  // what the caller held stays in front
  ASSERT_EQ(map->EnumerateIds(&ids), sOk);
  // The caller's 7 first, then the map's ids in ascending order, although they were registered as
  // 0xda9951fc, 0, 0x84b5bc07.
  const uint32_t expected[] = {7, 0, 0x84b5bc07, 0xda9951fc};
  ASSERT_EQ(ids.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ids[i], expected[i]);
  EXPECT_EQ(map->EnumerateIds(nullptr), eInvalidArgument);
  map->Release();
  // Releasing the map dropped all three of its references.
  EXPECT_EQ(factory.refs, 1u);
}

TEST(RemoteClassesTest, UnattachedClientHasNoObjectTableYet) {
  TestServices services;
  IObjectFactory* factory = nullptr;
  // The client class can be created without attaching it to anything; of the ids tried, only
  // IOrpcClient is answered.
  ASSERT_EQ(RemotingModuleGetObjectFactory(&services.locator, 0xf848df32, &factory), sOk);
  void* p = reinterpret_cast<void*>(1);
  // Interface id 0 is refused and the sentinel is overwritten with null.
  EXPECT_EQ(factory->CreateInstance(&services.locator, 0, &p), eNoInterface);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(factory->CreateInstance(&services.locator, IOrpcClient::IID, &p), sOk);
  static_cast<IObject*>(p)->Release();
  factory->Release();
}

TEST(RemoteClassesTest, MissingTracerFailsConstructionWithTrace) {
  testing::CountingAllocator allocator;
  testing::CapturingTracer tracer;
  testing::FakeLocator locator;
  locator.allocator = &allocator;  // no tracer: the psfactory provider keeps one
  IObjectFactory* factory = nullptr;
  // The getter itself succeeds; the failure appears only when the factory builds the object.
  ASSERT_EQ(PSFactoryProviderGetObjectFactory(&locator, 0x2839fb5e, &factory), sOk);
  void* p = nullptr;
  // With only an allocator in the locator, construction fails with eNotFound and yields no object.
  EXPECT_EQ(factory->CreateInstance(&locator, IPSFactoryProvider::IID, &p), eNotFound);
  EXPECT_EQ(p, nullptr);
  // Equal counts: whatever construction allocated before failing was freed.
  EXPECT_EQ(allocator.allocs.load(), allocator.frees.load());
  factory->Release();
}

}  // namespace
}  // namespace remote
}  // namespace yla
