/*
 * Exercises the two factory registries through their public interfaces, using fakes that only
 * count references so every AddRef and Release can be checked. The root registry is a fixture
 * member set up by Init, and the tests cover its class ordering, its refusals, its removal and its
 * fixed interface answers. The proxy/stub registry is created through CreateObject with fake
 * services, and a second face is queried from it for provider registration. Those tests check the
 * order of enumerated ids, which source answers a lookup first, the duplicate warnings sent to the
 * tracer, and that destruction hands back every reference.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../ps_factory_registry.h"
#include "../root_factory_registry.h"
#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using yla::testing::TestServices;

namespace {

// A factory object that only counts references.
class CountedFactory : public IObjectFactory {
 public:
  // Counting only, with no delete, so stack objects can be handed out; refs starts at 1 for the
  // test's own hold.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  result_t CreateInstance(IServiceLocator*, iid_t, void**) override { return eNotImplemented; }
  uint32_t refs = 1;
};

// Each test gets a fresh registry, and Init must succeed before any registration.
class RootFactoryRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(registry.Init(), sOk); }
  RootFactoryRegistry registry;
  CountedFactory f3, f5, f9, other;
};

TEST_F(RootFactoryRegistryTest, KeepsClassesSortedAndFindsEach) {
  ASSERT_EQ(registry.RegisterClassFactory(5, &f5), sOk);
  ASSERT_EQ(registry.RegisterClassFactory(3, &f3), sOk);
  ASSERT_EQ(registry.RegisterClassFactory(9, &f9), sOk);
  // Under signed ordering this id would come first rather than last.
  ASSERT_EQ(registry.RegisterClassFactory(0x80000000u, &other), sOk);  // compared unsigned
  const std::pair<clsid_t, IObjectFactory*> expected[] = {{3, &f3}, {5, &f5}, {9, &f9}, {0x80000000u, &other}};
  for (auto& e : expected) {
    IObjectFactory* found = nullptr;
    // Each successful lookup adds one reference, and the loop releases it again.
    ASSERT_EQ(registry.GetClassFactory(e.first, &found), sOk);
    EXPECT_EQ(found, e.second);
    found->Release();
  }
  // After the loop f5 holds 1 for the test plus 1 for the registry.
  EXPECT_EQ(f5.refs, 2u);  // the registry's own reference
}

TEST_F(RootFactoryRegistryTest, RefusalsLeaveTableUnchanged) {
  ASSERT_EQ(registry.RegisterClassFactory(5, &f5), sOk);
  EXPECT_EQ(registry.RegisterClassFactory(5, &other), eAlreadyExists);
  // A zero id, a null factory and a null out pointer are all refused with the same code.
  EXPECT_EQ(registry.RegisterClassFactory(0, &other), eUnknownException);
  EXPECT_EQ(registry.RegisterClassFactory(7, nullptr), eUnknownException);
  EXPECT_EQ(registry.GetClassFactory(5, nullptr), eUnknownException);
  EXPECT_EQ(registry.GetClassFactory(0, nullptr), eUnknownException);
  EXPECT_EQ(registry.UnregisterClassFactory(0), eUnknownException);
  // Still 1, so none of the refused calls kept a reference to other.
  EXPECT_EQ(other.refs, 1u);

  // The sentinel shows that a failed lookup leaves the out pointer untouched.
  IObjectFactory* found = reinterpret_cast<IObjectFactory*>(0x1);
  EXPECT_EQ(registry.GetClassFactory(6, &found), eNotFound);
  EXPECT_EQ(found, reinterpret_cast<IObjectFactory*>(0x1));
  ASSERT_EQ(registry.GetClassFactory(5, &found), sOk);
  EXPECT_EQ(found, &f5);
  found->Release();
}

// Removing the middle of three entries checks that the entries after it are kept, and that each
// removal releases exactly one reference.
TEST_F(RootFactoryRegistryTest, UnregisterAndClearDropExactlyTheRegistrysReference) {
  ASSERT_EQ(registry.RegisterClassFactory(5, &f5), sOk);
  ASSERT_EQ(registry.RegisterClassFactory(3, &f3), sOk);
  ASSERT_EQ(registry.RegisterClassFactory(9, &f9), sOk);
  EXPECT_EQ(registry.UnregisterClassFactory(5), sOk);
  EXPECT_EQ(f5.refs, 1u);
  EXPECT_EQ(registry.UnregisterClassFactory(5), eNotFound);

  IObjectFactory* found = nullptr;
  ASSERT_EQ(registry.GetClassFactory(9, &found), sOk);  // later entries moved down intact
  found->Release();

  // Clear releases every remaining factory once, and it empties the table.
  registry.Clear();
  EXPECT_EQ(f3.refs, 1u);
  EXPECT_EQ(f9.refs, 1u);
  EXPECT_EQ(registry.GetClassFactory(3, &found), eNotFound);
  EXPECT_EQ(registry.GetClassFactory(9, &found), eNotFound);
}

// The registry is a fixture member rather than a counted object, so AddRef and Release both report
// 0.
TEST_F(RootFactoryRegistryTest, AnswersOnlyItsOwnIdsAndIgnoresCounting) {
  void* out = nullptr;
  EXPECT_EQ(registry.QueryInterface(IFactoryRegistry::IID, &out), sOk);
  EXPECT_EQ(out, static_cast<void*>(static_cast<IFactoryRegistry*>(&registry)));
  EXPECT_EQ(registry.QueryInterface(0x1234, &out), eNoInterface);
  // An unknown id also nulls the out pointer.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(registry.AddRef(), 0u);
  EXPECT_EQ(registry.Release(), 0u);
}

// ---------------------------------------------------------------------------

class FakePSFactory : public IPSFactory {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  result_t CreateProxy(iid_t, IOrpcClient*, uint32_t, uint32_t, void**) override { return eNotImplemented; }
  result_t CreateStub(iid_t, IObject*, IStub**) override { return eNotImplemented; }
  uint32_t refs = 1;
};

// A provider that knows a fixed set of ids, each with its own psfactory.
class FakeProvider : public IPSFactoryProvider {
 public:
  explicit FakeProvider(std::vector<uint32_t> ids) : ids(std::move(ids)) {}
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  result_t RegisterFactory(iid_t, IPSFactory*) override { return eNotImplemented; }
  result_t UnregisterFactory(iid_t) override { return eNotImplemented; }
  // The same embedded factory is handed out for any listed id, with one added reference per hit.
  result_t GetFactory(iid_t iid, IPSFactory** out) override {
    for (uint32_t id : ids)
      if (id == iid) {
        factory.AddRef();
        *out = &factory;
        return sOk;
      }
    return eNotFound;
  }
  result_t EnumerateIds(vector_t<uint32_t>* out) override {
    // A failing enumeration returns before anything is appended.
    if (failEnumerate) return eFail;
    for (uint32_t id : ids) out->push_back(id);
    return sOk;
  }
  std::vector<uint32_t> ids;
  FakePSFactory factory;
  uint32_t refs = 1;
  bool failEnumerate = false;
};

class PSFactoryRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is created through the fake locator, so it takes references on the fake
    // services, and those references are checked at destruction.
    ASSERT_EQ(CreateObject<PSFactoryRegistry>(&services.locator, IPSFactoryRegistry::IID, registry.receive_void()),
              sOk);
    ASSERT_EQ(registry->QueryInterface(IPSFactoryProviderRegistry::IID, providers.receive_void()), sOk);
  }
  std::vector<uint32_t> Ids() {
    vector_t<uint32_t> ids;
    // A prefilled value that is absent from the result proves EnumerateIds replaces the vector's
    // contents instead of appending to them.
    ids.push_back(77);  // stale content must go
    EXPECT_EQ(registry->EnumerateIds(&ids), sOk);
    return std::vector<uint32_t>(ids.begin(), ids.end());
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> texts;
    // Every trace line must be at level 500, and only the texts are returned for comparison.
    for (auto& line : services.tracer.Lines()) {
      EXPECT_EQ(line.level, 500);
      texts.push_back(line.text);
    }
    return texts;
  }

  // The fakes live in the test body: the registry must let go of them first.
  void Drop() {
    // Providers are dropped before the registry so the last reference to the object goes with
    // registry.reset().
    providers.reset();
    registry.reset();
  }

  TestServices services;
  objptr_t<IPSFactoryRegistry> registry;
  objptr_t<IPSFactoryProviderRegistry> providers;
};

TEST_F(PSFactoryRegistryTest, FacesMatchTheClassTable) {
  void* a = nullptr;
  void* b = nullptr;
  // Both interface ids give back the same pointer, and each query adds a reference that is
  // released below.
  ASSERT_EQ(registry->QueryInterface(IPSFactoryProvider::IID, &a), sOk);
  ASSERT_EQ(registry->QueryInterface(IPSFactoryRegistry::IID, &b), sOk);
  EXPECT_EQ(a, b);
  static_cast<IObject*>(a)->Release();
  static_cast<IObject*>(b)->Release();
}

TEST_F(PSFactoryRegistryTest, EnumerateIdsPutsLastProviderFirstAndOwnTableLast) {
  EXPECT_TRUE(Ids().empty());
  FakePSFactory own5, own9;
  FakeProvider p1({1, 2}), p2({3});
  ASSERT_EQ(registry->RegisterFactory(9, &own9), sOk);
  ASSERT_EQ(registry->RegisterFactory(5, &own5), sOk);
  ASSERT_EQ(providers->Register(&p1), sOk);
  ASSERT_EQ(providers->Register(&p2), sOk);
  // Order is the last-registered provider first, then each provider's ids in its own order, then
  // the registry's own ids ascending, although 9 was registered before 5.
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{3, 1, 2, 5, 9}));

  p1.failEnumerate = true;  // a failing provider is skipped
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{3, 5, 9}));
  // Skipping a provider whose enumeration fails produces no warning.
  EXPECT_TRUE(Warnings().empty());
  Drop();
}

TEST_F(PSFactoryRegistryTest, OwnTableAnswersBeforeProvidersInRegistrationOrder) {
  FakePSFactory own;
  FakeProvider first({4, 6}), second({6, 8});
  ASSERT_EQ(providers->Register(&first), sOk);
  ASSERT_EQ(providers->Register(&second), sOk);  // shares id 6: one warning, still added
  EXPECT_EQ(providers->Register(&second), eFound);
  ASSERT_EQ(registry->RegisterFactory(4, &own), sOk);  // a provider knows 4: warning, still 0

  IPSFactory* got = nullptr;
  ASSERT_EQ(registry->GetFactory(4, &got), sOk);
  EXPECT_EQ(got, &own);
  got->Release();
  // Providers answer in registration order, so first wins id 6 even though enumeration lists the
  // later provider first.
  ASSERT_EQ(registry->GetFactory(6, &got), sOk);
  EXPECT_EQ(got, &first.factory);
  got->Release();
  ASSERT_EQ(registry->GetFactory(8, &got), sOk);
  EXPECT_EQ(got, &second.factory);
  got->Release();
  EXPECT_EQ(registry->GetFactory(10, &got), eNotFound);

  // The refused second Register still warned first, for both of its ids.
  char address[32];
  // The warnings name the registry by its address, printed as 0x followed by lowercase hex.
  snprintf(address, sizeof address, "0x%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(registry.get())));
  const std::string at = address;
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "Register @" + at + " Factory id 6 has already registred",
                            "Register @" + at + " Factory id 6 has already registred",
                            "Register @" + at + " Factory id 8 has already registred",
                            "RegisterFactory @" + at + " Factory id 4 has already registred",
                        }));

  EXPECT_EQ(registry->UnregisterFactory(6), eNotFound);  // only a provider knows it
  EXPECT_EQ(providers->Unregister(&first), sOk);
  EXPECT_EQ(providers->Unregister(&first), eNotFound);
  // Unregistering gives back the registry's reference, leaving only the test's own.
  EXPECT_EQ(first.refs, 1u);
  Drop();
}

TEST_F(PSFactoryRegistryTest, DuplicatesNullEntriesAndRemoval) {
  FakePSFactory a, b;
  ASSERT_EQ(registry->RegisterFactory(7, &a), sOk);
  EXPECT_EQ(registry->RegisterFactory(7, &b), eFound);
  // A refused duplicate is not kept, and a takes one reference from the registry.
  EXPECT_EQ(b.refs, 1u);  // the refused one is not kept
  EXPECT_EQ(a.refs, 2u);

  // A null entry falls through to the providers.
  ASSERT_EQ(registry->RegisterFactory(11, nullptr), sOk);
  IPSFactory* got = nullptr;
  EXPECT_EQ(registry->GetFactory(11, &got), eNotFound);
  FakeProvider knows11({11});
  ASSERT_EQ(providers->Register(&knows11), sOk);
  ASSERT_EQ(registry->GetFactory(11, &got), sOk);
  EXPECT_EQ(got, &knows11.factory);
  got->Release();

  EXPECT_EQ(registry->UnregisterFactory(7), sOk);
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(registry->UnregisterFactory(7), eNotFound);
  Drop();
}

// After Drop every fake and every service is back to the test's single reference.
TEST_F(PSFactoryRegistryTest, DestructionReleasesEverythingItHeld) {
  FakePSFactory a;
  FakeProvider p({1});
  ASSERT_EQ(registry->RegisterFactory(3, &a), sOk);
  ASSERT_EQ(providers->Register(&p), sOk);
  Drop();
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(p.refs, 1u);
  EXPECT_EQ(services.locator.refs, 1u);
  EXPECT_EQ(services.tracer.refs, 1u);
  EXPECT_EQ(services.allocator.refs, 1u);
}

}  // namespace
