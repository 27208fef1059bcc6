/*
 * Tests the main service locator through TestLocator and SLocImpl. Covered are its own interfaces,
 * per-interface defaults and service keys, once-only creation with retry after failure, holder
 * removal, shutdown order, the factory registry, constructor callers and given objects. Further
 * tests cover the delegating locator once its target is gone, the built-in tracer's file output,
 * and handing provider classes to the meta-information registry. The program replaces
 * clock_gettime so that one thread can make real-time reads fail and the tracer's error path can
 * be hit. The fixture registers a factory plus a holder per class, and IdOf fetches a service and
 * reads its Id, giving -1 for any failure.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "locator/intercept_locator.h"
#include "locator/module_loading.h"
#include "locator/service_locator.h"
#include "test_components.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/rtl/trace/trace_stream.h"

namespace {
// Set by a test to make this thread's reads of the real-time clock fail.
thread_local bool t_realtimeClockFails = false;
}  // namespace

// Every read of a clock in this program comes here; the others are served as usual.
extern "C" int clock_gettime(clockid_t id, struct timespec* now) __THROW {
  // Only real-time reads on a thread that set the flag fail; the flag is thread_local, so other
  // threads and clocks are unaffected.
  if (id == CLOCK_REALTIME && t_realtimeClockFails) {
    errno = EINVAL;
    return -1;
  }
  // This definition takes the place of the library's function, so every other read is served
  // directly by the system call.
  return static_cast<int>(syscall(SYS_clock_gettime, id, now));
}

namespace {

using namespace yla;
using namespace locator_testing;
using yla_helpers::IServiceHolder;
using yla_helpers::ILocatorController;

class ServiceLocatorTest : public ::testing::Test {
 protected:
  // Registers a factory for clsid and a holder under key (0: the class id).
  void Register(clsid_t clsid, std::initializer_list<uint32_t> iids, ServiceSpec spec, uint32_t key = 0,
                int failures = 0) {
    spec.journal = &journal;
    // The factory fails its first `failures` creations, which
    // FailedCreationStoresNothingAndIsRetried relies on.
    ASSERT_EQ(locator.RegisterClassFactory(clsid, MakeFactory(spec, failures).get()), sOk);
    vector_t<uint32_t> ids(iids);
    ASSERT_EQ(yla_helpers::AddServiceHolder(&locator, clsid, &ids, nullptr, key), sOk);
  }

  int IdOf(iid_t iid, clsid_t clsid, result_t* r = nullptr) {
    objptr_t<ITestService> service;
    result_t got = locator.GetInterface(iid, clsid, service.receive_void());
    if (r) *r = got;
    // A failed call and a success with a null object both count as -1.
    if (Failed(got) || !service) return -1;
    objptr_t<ITestService> typed;
    service->QueryInterface(ITestService::IID, typed.receive_void());
    // An object that does not answer ITestService also gives -1.
    return typed ? typed->Id() : -1;
  }

  Journal journal;
  TestLocator locator;
};

TEST_F(ServiceLocatorTest, OwnFacesAnswerWhateverTheClassId) {
  struct Case {
    iid_t iid;
    void* face;
  } cases[] = {
      {IAllocator::IID, static_cast<IAllocator*>(&locator)},
      {ITracer::IID, static_cast<ITracer*>(&locator)},
      {IFactoryRegistry::IID, static_cast<IFactoryRegistry*>(&locator)},
      {ILocatorController::IID, static_cast<ILocatorController*>(&locator)},
  };
  Register(0x100, {ITracer::IID}, {1});
  for (const Case& c : cases) {
    // The class id is ignored for the locator's own interfaces, even an unregistered one such as
    // 0x12345 or 0x100, whose holder serves ITracer.
    for (clsid_t clsid : {0u, 0x100u, 0x12345u}) {
      void* out = nullptr;
      EXPECT_EQ(locator.GetInterface(c.iid, clsid, &out), sOk) << std::hex << c.iid;
      EXPECT_EQ(out, c.face) << std::hex << c.iid << " " << clsid;
    }
  }
  // Neither the locator's own id nor IShutdown is answered through GetInterface.
  for (iid_t iid : {IServiceLocator::IID, IShutdown::IID}) {
    // Preset to a non-null value to check that a refusal clears the output.
    void* out = &journal;
    EXPECT_EQ(locator.GetInterface(iid, 0, &out), eNoInterface);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ServiceLocatorTest, EnvironmentFaceOnlyWithoutClassId) {
  void* out = nullptr;
  ASSERT_EQ(locator.GetInterface(IEnvironment::IID, 0, &out), sOk);
  EXPECT_EQ(out, static_cast<IEnvironment*>(&locator));
  // With the environment service's key, the service answers (here: none registered yet).
  EXPECT_EQ(locator.GetInterface(IEnvironment::IID, yla_helpers::kHostEnvironmentKey, &out), eNoInterface);
  wstring_t expanded;
  // The locator itself does not expand variables.
  EXPECT_EQ(locator.ExpandEnvironmentVars(u"%Data%", &expanded), eNotImplemented);
}

TEST_F(ServiceLocatorTest, FirstRegisteredServiceIsTheDefaultOfAnInterface) {
  Register(0x100, {ITestService::IID}, {1});
  Register(0x200, {ITestService::IID, ITestOther::IID}, {2});
  // With no class id, the first holder registered for ITestService (0x100) is the default.
  // ITestOther has only 0x200, so it defaults to that.
  EXPECT_EQ(IdOf(ITestService::IID, 0), 1);
  EXPECT_EQ(IdOf(ITestService::IID, 0x200), 2);
  EXPECT_EQ(IdOf(ITestOther::IID, 0), 2);
  // A service is made once and then served.
  EXPECT_EQ(IdOf(ITestService::IID, 0x100), 1);
  // Four lookups, but only two creations: each service is made once and then served from its
  // holder.
  EXPECT_EQ(journal.created.load(), 2);
}

TEST_F(ServiceLocatorTest, TakenKeyKeepsTheFirstHolder) {
  Register(0x100, {ITestService::IID}, {1});
  ASSERT_EQ(locator.RegisterClassFactory(0x300, MakeFactory({3, &journal}).get()), sOk);
  vector_t<uint32_t> ids = Ids({ITestOther::IID});
  // Key 0x100 is taken, so sFalse is returned and the new holder is not added; ITestOther
  // therefore gets no default at all.
  EXPECT_EQ(yla_helpers::AddServiceHolder(&locator, 0x300, &ids, nullptr, 0x100), sFalse);
  EXPECT_EQ(IdOf(ITestService::IID, 0x100), 1);
  void* out = nullptr;
  EXPECT_EQ(locator.GetInterface(ITestOther::IID, 0, &out), eNoInterface);
}

TEST_F(ServiceLocatorTest, ServiceKeyDiffersFromClassId) {
  Register(0x100, {ITestService::IID}, {1}, 0x555);
  result_t r;
  EXPECT_EQ(IdOf(ITestService::IID, 0x555, &r), 1);
  // Once a holder has a key other than its class id, the class id no longer finds it.
  EXPECT_EQ(IdOf(ITestService::IID, 0x100, &r), -1);
  EXPECT_EQ(r, eNoInterface);
}

TEST_F(ServiceLocatorTest, FailedCreationStoresNothingAndIsRetried) {
  Register(0x100, {ITestService::IID}, {1}, 0, /*failures*/ 1);
  result_t r;
  // The factory's first failure is returned as eUnexpected and nothing is stored, so the second
  // request creates the object.
  EXPECT_EQ(IdOf(ITestService::IID, 0, &r), -1);
  EXPECT_EQ(r, eUnexpected);
  EXPECT_EQ(IdOf(ITestService::IID, 0, &r), 1);
  // A holder without a factory reports the registry's answer.
  vector_t<uint32_t> ids = Ids({ITestOther::IID});
  ASSERT_EQ(yla_helpers::AddServiceHolder(&locator, 0x999, &ids, nullptr, 0), sOk);
  void* out = nullptr;
  // Class 0x999 has no factory, and the lookup returns the registry's eNotSupported, as
  // GetClassFactory does below.
  EXPECT_EQ(locator.GetInterface(ITestOther::IID, 0, &out), eNotSupported);
}

TEST_F(ServiceLocatorTest, RemoveServiceHolderDropsItsIndexEntriesOnly) {
  Register(0x100, {ITestService::IID}, {1});
  Register(0x200, {ITestService::IID, ITestOther::IID}, {2});
  // Removing 0x200 drops both of its interface entries, while 0x100 stays the ITestService
  // default. A second removal reports eNotFound.
  EXPECT_EQ(locator.RemoveServiceHolder(0x200), sOk);
  result_t r;
  EXPECT_EQ(IdOf(ITestService::IID, 0x200, &r), -1);
  EXPECT_EQ(r, eNoInterface);
  void* out = nullptr;
  EXPECT_EQ(locator.GetInterface(ITestOther::IID, 0, &out), eNoInterface);
  EXPECT_EQ(IdOf(ITestService::IID, 0), 1);
  EXPECT_EQ(locator.RemoveServiceHolder(0x200), eNotFound);
  IServiceHolder* holder = nullptr;
  EXPECT_EQ(locator.GetServiceHolder(0x200, &holder), eNotFound);
}

TEST_F(ServiceLocatorTest, ShutdownReleasesInPassesAndOutsideReferencesLast) {
  // 0x100 holds 0x200; 0x300 is also held by the test.
  Register(0x200, {}, {2});
  Register(0x100, {}, {1, nullptr, 0x200});
  Register(0x300, {ITestService::IID}, {3});
  EXPECT_EQ(IdOf(ITestService::IID, 0x100), 1);
  objptr_t<ITestService> outside;
  ASSERT_EQ(locator.GetInterface(ITestService::IID, 0x300, outside.receive_void()), sOk);

  // Shutdown destroys 1 before 2, the holder before the one it holds. 3 survives because the test
  // still references it, and later lookups fail; a second Shutdown also succeeds.
  EXPECT_EQ(locator.Shutdown(), sOk);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"destroyed 1", "destroyed 2"}));
  EXPECT_EQ(outside->Id(), 3);
  void* out = nullptr;
  EXPECT_EQ(locator.GetInterface(ITestService::IID, 0x300, &out), eNoInterface);
  EXPECT_EQ(locator.Shutdown(), sOk);
  outside.reset();
  // The last outside reference going is what destroys the service.
  EXPECT_EQ(journal.events.back(), "destroyed 3");
}

TEST_F(ServiceLocatorTest, FactoryRegistryKeepsTheFirstFactory) {
  ASSERT_EQ(locator.RegisterClassFactory(0x100, MakeFactory({1, &journal}).get()), sOk);
  objptr_t<IObjectFactory> second = MakeFactory({2, &journal});
  // The second registration reports sOk but leaves the first factory in place.
  EXPECT_EQ(locator.RegisterClassFactory(0x100, second.get()), sOk);
  // The registry kept no reference to the second factory.
  second->AddRef();
  // AddRef followed by Release returns 1, so only the test's own pointer holds the second factory.
  EXPECT_EQ(second->Release(), 1u);

  // A sentinel that is never dereferenced, used to check that a failed lookup leaves the output
  // untouched.
  IObjectFactory* untouched = reinterpret_cast<IObjectFactory*>(&journal);
  EXPECT_EQ(locator.GetClassFactory(0x777, &untouched), eNotSupported);
  EXPECT_EQ(untouched, reinterpret_cast<IObjectFactory*>(&journal));
  EXPECT_EQ(locator.UnregisterClassFactory(0x777), sFalse);

  objptr_t<ITestService> made;
  ASSERT_EQ(yla_helpers::CreateClassInstance(&locator, 0x100, ITestService::IID, made.receive_void()), sOk);
  objptr_t<ITestService> again;
  ASSERT_EQ(yla_helpers::CreateClassInstance(&locator, 0x100, ITestService::IID, again.receive_void()), sOk);
  EXPECT_EQ(made->Id(), 1);
  // CreateClassInstance makes a new object on every call, unlike a holder, which serves one.
  EXPECT_NE(made.get(), again.get());
  EXPECT_EQ(locator.UnregisterClassFactory(0x100), sOk);
  EXPECT_EQ(locator.UnregisterClassFactory(0x100), sFalse);
}

TEST_F(ServiceLocatorTest, ConstructorCallerRunsOncePerCreation) {
  Register(0x100, {ITestService::IID}, {1});
  // The caller runs with 42 when the service is created. The second lookup is served from the
  // holder, so exactly one "constructed 42" event is logged.
  EXPECT_EQ(yla_helpers::AddClassConstructor<ITestConstruct>(&locator, 0x100, 42), sOk);
  EXPECT_EQ(IdOf(ITestService::IID, 0), 1);
  EXPECT_EQ(IdOf(ITestService::IID, 0), 1);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"constructed 42"}));
  // A constructor caller needs a holder for the class.
  EXPECT_EQ(yla_helpers::AddClassConstructor<ITestConstruct>(&locator, 0x999, 1), eNotFound);
}

TEST_F(ServiceLocatorTest, ConstructorCallerFailureDropsTheObjectAndIsRetried) {
  // With this factory the constructor caller fails and the request reports eNoInterface. The
  // object is dropped, so the next request creates again and created reaches 2.
  ASSERT_EQ(locator.RegisterClassFactory(0x100, MakeFactory({1, &journal}, 0, /*plain*/ true).get()), sOk);
  vector_t<uint32_t> ids = Ids({ITestService::IID});
  ASSERT_EQ(yla_helpers::AddServiceHolder(&locator, 0x100, &ids, nullptr, 0), sOk);
  ASSERT_EQ(yla_helpers::AddClassConstructor<ITestConstruct>(&locator, 0x100, 7), sOk);
  result_t r;
  EXPECT_EQ(IdOf(ITestService::IID, 0, &r), -1);
  EXPECT_EQ(r, eNoInterface);
  EXPECT_EQ(IdOf(ITestService::IID, 0, &r), -1);
  EXPECT_EQ(journal.created.load(), 2);

  // A failing Construct result is passed through as well.
  Register(0x200, {ITestOther::IID}, {2});
  // The number passed is what Construct returns, and the request reports that failure unchanged.
  ASSERT_EQ(yla_helpers::AddClassConstructor<ITestConstruct>(&locator, 0x200, static_cast<int>(eInvalidState)), sOk);
  void* out = nullptr;
  EXPECT_EQ(locator.GetInterface(ITestOther::IID, 0, &out), eInvalidState);
}

TEST_F(ServiceLocatorTest, GivenObjectIsServedWithoutFactory) {
  // A given object with no factory answers both as the ITestService default and by its class id;
  // the test then drops its own reference.
  auto* given = new Object<PlainService, SimpleObjectFactory>(9);
  vector_t<uint32_t> ids = Ids({ITestService::IID});
  ASSERT_EQ(yla_helpers::AddServiceHolder(&locator, 0x900, &ids, static_cast<ITestService*>(given), 0), sOk);
  EXPECT_EQ(IdOf(ITestService::IID, 0), 9);
  EXPECT_EQ(IdOf(ITestService::IID, 0x900), 9);
  given->Release();
}

TEST_F(ServiceLocatorTest, DelegatingLocatorFailsAfterTheLocatorIsGone) {
  objptr_t<IServiceLocator> delegating;
  {
    TestLocator local;
    // While the local locator lives, the delegating one forwards to it; the test keeps a reference
    // past its end.
    delegating = objptr_t<IServiceLocator>(local.Delegating());
    void* out = nullptr;
    ASSERT_EQ(delegating->GetInterface(IAllocator::IID, 0, &out), sOk);
    static_cast<IObject*>(out)->Release();
    // The delegating locator answers the environment with its own face even with a class id.
    ASSERT_EQ(delegating->GetInterface(IEnvironment::IID, 0x1234, &out), sOk);
    static_cast<IObject*>(out)->Release();
    EXPECT_EQ(delegating->GetInterface(ITestService::IID, 0, &out), eNoInterface);
  }
  void* out = nullptr;
  // Once the target is gone, lookups report eNotImplemented. The allocator and tracer interfaces
  // are still handed out, but Alloc yields null and BeginMessage fails.
  EXPECT_EQ(delegating->GetInterface(ITestService::IID, 0, &out), eNotImplemented);
  objptr_t<IAllocator> allocator;
  ASSERT_EQ(delegating->GetInterface(IAllocator::IID, 0, allocator.receive_void()), sOk);
  EXPECT_EQ(allocator->Alloc(16), nullptr);
  objptr_t<ITracer> tracer;
  ASSERT_EQ(delegating->GetInterface(ITracer::IID, 0, tracer.receive_void()), sOk);
  char* buffer = nullptr;
  EXPECT_EQ(tracer->BeginMessage(300, &buffer, 16), eNotImplemented);
}

TEST(OwnTracer, WritesStampedLinesUpToItsLevel) {
  // mkstemp creates a uniquely named file; it is closed at once so the tracer can open it by name.
  char name[] = "/tmp/sloc_trace_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    AutoObject<yla_helpers::SLocImpl> locator;
    yla_helpers::TraceOptions options{300, name};
    ASSERT_EQ(locator.SetTraceOptions(&options), sOk);
    EXPECT_EQ(Trace(&locator, 300, "hello"), sOk);
    // Levels above the set 300 are dropped with sFalse, including 1250.
    EXPECT_EQ(Trace(&locator, 301, "dropped"), sFalse);
    EXPECT_EQ(Trace(&locator, 1250, "odd"), sFalse);
    // The highest level lets 1250 through. A null path keeps the open file, so "odd" lands in the
    // same file.
    options.level = 0xFFFFFFFFu;
    options.filePath = nullptr;
    ASSERT_EQ(locator.SetTraceOptions(&options), sOk);
    EXPECT_EQ(Trace(&locator, 1250, "odd"), sOk);
  }
  // The locator's scope has ended, so the file is complete before it is read.
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(name);
  // Each line is the YLA_TRACE prefix, a time with milliseconds, three spaces, a number of at
  // least three digits, then tab-separated level name and text; 300 prints as ERR and 1250 as N/A.
  EXPECT_TRUE(std::regex_match(text.str(), std::regex("YLA_TRACE: \\d\\d:\\d\\d:\\d\\d\\.\\d{3}   -?\\d{3,}\\tERR\\thello\\n"
                                                      "YLA_TRACE: \\d\\d:\\d\\d:\\d\\d\\.\\d{3}   -?\\d{3,}\\tN/A\\todd\\n")))
      << text.str();
}

// The tracer's face is reached by components of loaded modules, so a clock that
// cannot be read comes back as the time error's code, never as an exception.
TEST(OwnTracer, AnUnreadableClockIsReportedAsInvalidArgumentThroughEveryFace) {
  AutoObject<yla_helpers::SLocImpl> locator;
  objptr_t<ITracer> delegated;
  ASSERT_EQ(locator.Delegating()->GetInterface(ITracer::IID, 0, delegated.receive_void()), sOk);
  objptr_t<IServiceLocator> intercept;
  ASSERT_EQ(yla_helpers::CreateInterceptServiceLocator(locator.Delegating(), vector_t<uint32_t>(), 0x1234,
                                                       string_t("svc"), intercept.receive()),
            sOk);
  objptr_t<ITracer> prefixed;
  ASSERT_EQ(intercept->GetInterface(ITracer::IID, 0, prefixed.receive_void()), sOk);

  // The locator itself, its delegating locator and the prefixing intercept locator are each
  // checked.
  for (ITracer* tracer : {static_cast<ITracer*>(&locator), delegated.get(), prefixed.get()}) {
    char* buffer = nullptr;
    ASSERT_EQ(tracer->BeginMessage(300, &buffer, 16), sOk);
    std::memcpy(buffer, "lost", 4);
    // The clock fails only during the commit, which is where the time is read.
    t_realtimeClockFails = true;
    result_t r = sOk;
    EXPECT_NO_THROW(r = tracer->CommitMessage(buffer, 4));
    t_realtimeClockFails = false;
    EXPECT_EQ(r, eInvalidArgument);  // the buffer is freed all the same
  }
}

// --- Meta-information and proxy/stub providers are handed to the registries. ---

class FakeMetaRegistry : public IMetaInfoProviderRegistry, public ObjectRootEx<NoServiceStrategy> {
 public:
  using interfaces = InterfaceList<IMetaInfoProviderRegistry>;
  // Records every provider handed to it and accepts them all.
  explicit FakeMetaRegistry(std::vector<IMetaInfoProvider*>* seen) : m_seen(seen) {}
  virtual ~FakeMetaRegistry() = default;
  result_t Register(IMetaInfoProvider* provider) override {
    m_seen->push_back(provider);
    return sOk;
  }
  result_t Unregister(IMetaInfoProvider*) override { return sOk; }

 private:
  std::vector<IMetaInfoProvider*>* m_seen;
};

// A provider that does nothing; only its handing to the registry is under test.
class FakeProvider : public IMetaInfoProvider, public ObjectRootEx<NoServiceStrategy> {
 public:
  using interfaces = InterfaceList<IMetaInfoProvider>;
  virtual ~FakeProvider() = default;
  result_t EnumerateIds(vector_t<uint32_t>*) override { return sOk; }
  result_t GetMetaInfo(uint32_t, const SerObjDescriptor**) override { return eNotFound; }
  result_t RegisterMetaInfo(const SerObjDescriptor*) override { return sOk; }
  result_t UnregisterMetaInfo(uint32_t) override { return sOk; }
};

TEST_F(ServiceLocatorTest, ProviderEntriesGoToTheRegistryInsteadOfAHolder) {
  std::vector<IMetaInfoProvider*> seen;
  auto* registry = new Object<FakeMetaRegistry, SimpleObjectFactory>(&seen);
  vector_t<uint32_t> registryIds = Ids({IMetaInfoProviderRegistry::IID});
  ASSERT_EQ(yla_helpers::AddServiceHolder(&locator, kMetaInfoRegistryClsid, &registryIds,
                                          static_cast<IMetaInfoProviderRegistry*>(registry), 0),
            sOk);
  registry->Release();
  objptr_t<IObjectFactory> providerFactory;
  ASSERT_EQ((MakeClassFactory<FakeProvider, SimpleObjectFactory>(&locator, providerFactory.receive())), sOk);
  ASSERT_EQ(locator.RegisterClassFactory(0x500, providerFactory.get()), sOk);

  // Each case gives whether a holder should exist and how many providers the registry should
  // receive. Class 0x500 has a provider factory, 0x601 has none, and a provider id alongside
  // another id still leaves a holder.
  struct Case {
    clsid_t clsid;
    std::vector<uint32_t> iids;
    bool holder;
    size_t registered;
  } cases[] = {
      {0x500, {IMetaInfoProvider::IID}, false, 1},
      {0x500, {IMetaInfoProvider::IID, ITestOther::IID}, true, 1},  // the other id keeps a holder
      {0x600, {ITestOther::IID}, true, 0},
      {0x601, {IMetaInfoProvider::IID}, true, 0},  // no factory: registration fails, holder instead
  };
  for (const Case& c : cases) {
    // Cleared per case, so each count covers one AddServiceHolder call.
    seen.clear();
    vector_t<uint32_t> ids(c.iids.data(), static_cast<uint32_t>(c.iids.size()));
    EXPECT_EQ(yla_helpers::AddServiceHolder(&locator, c.clsid, &ids, nullptr, 0), sOk) << std::hex << c.clsid;
    EXPECT_EQ(seen.size(), c.registered) << std::hex << c.clsid;
    IServiceHolder* holder = nullptr;
    EXPECT_EQ(locator.GetServiceHolder(c.clsid, &holder), c.holder ? sOk : eNotFound) << std::hex << c.clsid;
    // GetServiceHolder hands out a reference, released here.
    if (holder) holder->Release();
  }
  // The holder of the entry that became a provider serves its ordinary id only.
  IServiceHolder* byKey = nullptr;
  ASSERT_EQ(locator.GetServiceHolder(0x500, &byKey), sOk);
  byKey->Release();
  // The meta-information registry's own class always gets a holder.
  IServiceHolder* holder = nullptr;
  EXPECT_EQ(locator.GetServiceHolder(kMetaInfoRegistryClsid, &holder), sOk);
  holder->Release();
  // The failed registration is traced, the successful ones are not.
  std::string text;
  for (const std::string& line : locator.Lines()) text += line + "\n";
  // The registration that failed for lack of a factory is traced, and class 0x500 must not appear
  // in any line.
  EXPECT_NE(text.find("registration of provider class 0x601 failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("0x500"), std::string::npos) << text;
}

TEST_F(ServiceLocatorTest, ConcurrentFirstRequestsShareOneObject) {
  Register(0x100, {ITestService::IID}, {1});
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<ITestService*> seen(kThreads, nullptr);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      objptr_t<ITestService> s;
      if (Succeeded(locator.GetInterface(ITestService::IID, 0, s.receive_void()))) seen[i] = s.get();
    });
  for (auto& t : threads) t.join();
  // An entry stays null if its request failed; the check below rules out every request having
  // failed.
  for (ITestService* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(journal.created.load(), 1);
}

}  // namespace
