/*
 * Tests the locator that a service sees from the inside. The InterceptTest fixture registers a
 * factory and a service holder for each class id in a TestLocator. It can give the holder a trace
 * prefix and dependency keys, then fetches the service so that its Locator() can be queried. The
 * tests check four things: traced lines carry the holder's prefix and a tab; dependency keys are
 * tried before an interface's default when no class id is given; persistent storage is asked of a
 * storage provider under the service's key; and creating the inner locator fails when the base
 * locator answers nothing. The journal is handed to every test factory, and locator.Lines()
 * returns what was traced.
 */
#include <gtest/gtest.h>

#include "locator/intercept_locator.h"
#include "locator/service_locator.h"
#include "test_components.h"
#include "yla/rtl/trace/trace_stream.h"

namespace {

using namespace yla;
using namespace locator_testing;
using yla_helpers::ILocatorController;
using yla_helpers::IServiceHolder;

class InterceptTest : public ::testing::Test {
 protected:
  // The ASSERTs inside this void helper return only from the helper, so a failed registration does
  // not stop the calling test. A null prefix leaves the holder without one, while "" sets an empty
  // prefix; the dependency list is always set, possibly empty.
  void Register(clsid_t clsid, std::initializer_list<uint32_t> iids, int id, const char* prefix = nullptr,
                std::initializer_list<uint32_t> depends = {}) {
    ASSERT_EQ(locator.RegisterClassFactory(clsid, MakeFactory({id, &journal}).get()), sOk);
    vector_t<uint32_t> ids(iids);
    ASSERT_EQ(yla_helpers::AddServiceHolder(&locator, clsid, &ids, nullptr, 0), sOk);
    objptr_t<IServiceHolder> holder;
    ASSERT_EQ(locator.GetServiceHolder(clsid, holder.receive()), sOk);
    if (prefix) {
      string_t text(prefix);
      // The second registration in ServiceTracesWithItsPrefix passes "", and its line comes out
      // with no prefix and no tab.
      holder->SetTracePrefix(&text);
    }
    vector_t<uint32_t> keys(depends);
    holder->AddDependencies(&keys);
  }

  objptr_t<ITestService> Service(clsid_t clsid) {
    objptr_t<ITestService> s;
    EXPECT_EQ(locator.GetInterface(ITestService::IID, clsid, s.receive_void()), sOk);
    return s;
  }

  Journal journal;
  TestLocator locator;
};

TEST_F(InterceptTest, ServiceTracesWithItsPrefix) {
  Register(0x100, {ITestService::IID}, 1, "agr_mgr");
  Register(0x200, {ITestOther::IID}, 2, "");
  for (clsid_t clsid : {0x100u, 0x200u}) {
    objptr_t<ITestService> s = Service(clsid);
    // Asking with another service's class id still gives the service's own tracer.
    objptr_t<ITracer> tracer;
    // The class id 0x200 is ignored here: each service gets a tracer bound to its own holder's
    // prefix, whoever's id is given.
    ASSERT_EQ(s->Locator()->GetInterface(ITracer::IID, 0x200, tracer.receive_void()), sOk);
    // A text long enough to make the buffer grow.
    std::string text(700, 'x');
    // The pieces are joined into one line at level 300; 700 characters are more than a small first
    // buffer holds.
    EXPECT_EQ(Trace(tracer.get(), 300, "hello ", text.c_str()), sOk);
  }
  std::string text(700, 'x');
  // Only the holder with a non-empty prefix adds "prefix\t"; the one with "" writes the bare text.
  EXPECT_EQ(locator.Lines(), (std::vector<std::string>{"agr_mgr\thello " + text, "hello " + text}));
}

TEST_F(InterceptTest, PrefixTracerResolvesTerminatedLength) {
  Register(0x100, {ITestService::IID}, 1, "p");
  objptr_t<ITracer> tracer;
  ASSERT_EQ(Service(0x100)->Locator()->GetInterface(ITracer::IID, 0, tracer.receive_void()), sOk);
  char* buffer = nullptr;
  // Eight bytes are asked for, and "abc" plus its terminator needs four.
  ASSERT_EQ(tracer->BeginMessage(300, &buffer, 8), sOk);
  std::strcpy(buffer, "abc");
  // A length of -1 makes the tracer measure up to the terminator, so exactly "abc" is committed.
  EXPECT_EQ(tracer->CommitMessage(buffer, -1), sOk);
  EXPECT_EQ(locator.Lines(), (std::vector<std::string>{"p\tabc"}));
}

TEST_F(InterceptTest, DependenciesAreTriedFirst) {
  Register(0x100, {ITestOther::IID}, 1);
  Register(0x200, {ITestOther::IID}, 2);
  // Key 0x999 has no holder and is skipped. 0x200 serves ITestOther, so it wins over 0x100, which
  // would be the interface's default as the first registered.
  Register(0x300, {ITestService::IID}, 3, nullptr, {0x999, 0x200});
  IServiceLocator* seen = Service(0x300)->Locator();
  objptr_t<ITestOther> other;
  ASSERT_EQ(seen->GetInterface(ITestOther::IID, 0, other.receive_void()), sOk);
  objptr_t<ITestService> typed;
  // The test objects also answer ITestService, which is the way to read which one was served.
  other->QueryInterface(ITestService::IID, typed.receive_void());
  EXPECT_EQ(typed->Id(), 2);
  // With a class id the dependencies are not consulted.
  ASSERT_EQ(seen->GetInterface(ITestOther::IID, 0x100, other.receive_void()), sOk);
  other->QueryInterface(ITestService::IID, typed.receive_void());
  EXPECT_EQ(typed->Id(), 1);
}

// Records every key it is asked for and fails each request with a null result, so the caller sees
// no storage.
class FakeStorageProvider : public yla_helpers::ITestPStorageProvider, public ObjectRootEx<NoServiceStrategy> {
 public:
  using interfaces = InterfaceList<yla_helpers::ITestPStorageProvider>;
  explicit FakeStorageProvider(std::vector<uint32_t>* keys) : m_keys(keys) {}
  virtual ~FakeStorageProvider() = default;
  result_t GetStorage(uint32_t key, IPersistentStorage** out) override {
    m_keys->push_back(key);
    *out = nullptr;
    return eUnexpected;  // the test only checks which node was asked for
  }

 private:
  std::vector<uint32_t>* m_keys;
};

TEST_F(InterceptTest, PersistentStorageIsAskedForTheServiceKey) {
  Register(0x100, {ITestService::IID}, 1);
  void* out = nullptr;
  // Without a provider the host locator has nothing to give.
  EXPECT_EQ(Service(0x100)->Locator()->GetInterface(IPersistentStorage::IID, 0, &out), eNoInterface);

  std::vector<uint32_t> keys;
  auto* provider = new Object<FakeStorageProvider, SimpleObjectFactory>(&keys);
  vector_t<uint32_t> ids = Ids({yla_helpers::ITestPStorageProvider::IID});
  // The provider is given to the holder as a ready object, so no factory is registered for its
  // class id.
  ASSERT_EQ(yla_helpers::AddServiceHolder(&locator, 0x1c756244, &ids,
                                          static_cast<yla_helpers::ITestPStorageProvider*>(provider), 0),
            sOk);
  // The test drops its own reference; the provider is still reached through the holder below.
  provider->Release();
  ASSERT_EQ(locator.RegisterClassFactory(0x200, MakeFactory({2, &journal}).get()), sOk);
  vector_t<uint32_t> none;
  // The holder gets key 0xabc, distinct from its class id 0x200, and no interface ids; the service
  // is then fetched by that key.
  ASSERT_EQ(yla_helpers::AddServiceHolder(&locator, 0x200, &none, nullptr, 0xabc), sOk);
  objptr_t<ITestService> keyed;
  ASSERT_EQ(locator.GetInterface(ITestService::IID, 0xabc, keyed.receive_void()), sOk);
  // The provider refuses, so the lookup reports eNoInterface. The recorded key shows that 0xabc,
  // the service key, was asked for rather than 0x200.
  EXPECT_EQ(keyed->Locator()->GetInterface(IPersistentStorage::IID, 0, &out), eNoInterface);
  EXPECT_EQ(keys, (std::vector<uint32_t>{0xabc}));
}

TEST_F(InterceptTest, CreationFailsWithoutAllocatorOrTracer) {
  // A base locator that answers every request with eNoInterface, so there is neither an allocator
  // nor a tracer to build on.
  class Bare : public SimpleAutoImpl<IServiceLocator> {
   public:
    result_t GetInterface(iid_t, clsid_t, void** out) override {
      *out = nullptr;
      return eNoInterface;
    }
  } bare;
  IServiceLocator* out = nullptr;
  EXPECT_EQ(yla_helpers::CreateInterceptServiceLocator(&bare, {}, 1, string_t(), &out), eNoInterface);
  // On failure no locator is handed out.
  EXPECT_EQ(out, nullptr);
}

}  // namespace
