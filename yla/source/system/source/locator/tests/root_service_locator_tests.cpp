// The root service locator with the library's real built-in services.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "module/class_switches.h"
#include "testing/fake_services.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/system/interfaces/factory_registry.h"
#include "yla/system/locator/root_service_locator.h"
#include "yla/system/storage/xml_storage_factory.h"
#include "yla/system/timer/timer.h"

namespace yla {
namespace {

constexpr iid_t kXmlFactoryIid = 0x570372fa;
// No built-in service answers this iid, so only registrations and children can.
constexpr iid_t kUnknownIid = 0x12345678;

// Built-in services hold the locator, so a host shuts it down before its last release.
void ShutdownAndRelease(IServiceLocator* locator) {
  // If the ASSERT fails it returns from this helper early, and the locator is not released.
  IShutdown* shutdown = nullptr;
  ASSERT_EQ(sOk, locator->QueryInterface(IShutdown::IID, out_ptr(&shutdown)));
  EXPECT_EQ(sOk, shutdown->Shutdown());
  shutdown->Release();
  locator->Release();
}

// Goes through the module's factory for the root locator class. The factory reference is dropped
// whether or not CreateInstance succeeds, and parent may be null.
result_t MakeLocator(IServiceLocator* parent, IServiceLocator** out) {
  IObjectFactory* factory = nullptr;
  result_t r = ModuleGetObjectFactory(parent, kRootServiceLocatorClsid, &factory);
  if (Failed(r)) return r;
  r = factory->CreateInstance(parent, IServiceLocator::IID, reinterpret_cast<void**>(out));
  factory->Release();
  return r;
}

// A child that answers one iid with itself and counts its references.
class ChildLocator : public IServiceLocator {
 public:
  explicit ChildLocator(iid_t answers) : m_answers(answers) {}
  // refs starts at 1 for the stack owner, so a count back at 1 means every reference the locator
  // took was returned.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // Ignores the iid and always hands out itself with an added reference.
  result_t QueryInterface(iid_t, void** out) override {
    *out = this;
    AddRef();
    return sOk;
  }
  result_t GetInterface(iid_t iid, clsid_t, void** out) override {
    // asked counts lookups, so tests can tell whether the root consulted this child at all.
    ++asked;
    if (iid != m_answers) return eNoInterface;
    return QueryInterface(iid, out);
  }
  std::atomic<uint32_t> refs{1};
  std::atomic<int> asked{0};

 private:
  iid_t m_answers;
};

class RootLocator : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module lock count is checked again in TearDown, so any object still alive after shutdown
    // and release fails the test.
    before = detail::ModuleLockCount();
    ASSERT_EQ(sOk, MakeLocator(nullptr, &locator));
  }
  void TearDown() override {
    if (locator) ShutdownAndRelease(locator);
    EXPECT_EQ(before, detail::ModuleLockCount());
  }
  // The returned reference is released at once, and the raw pointer serves only for identity
  // checks while the locator still holds the object.
  void* Get(iid_t iid, clsid_t clsid = 0, result_t expected = sOk) {
    void* out = nullptr;
    EXPECT_EQ(expected, locator->GetInterface(iid, clsid, &out)) << std::hex << iid;
    if (Succeeded(expected) && out) static_cast<IObject*>(out)->Release();
    return out;
  }
  IServiceRegistry* Registry() { return static_cast<IServiceRegistry*>(Get(IServiceRegistry::IID)); }
  IChildLocators* Children() { return static_cast<IChildLocators*>(Get(IChildLocators::IID)); }

  int32_t before = 0;
  IServiceLocator* locator = nullptr;
};

TEST_F(RootLocator, AnswersItsBasicServicesAndBuiltIns) {
  EXPECT_NE(nullptr, Get(ITracer::IID));
  EXPECT_NE(nullptr, Get(IAllocator::IID));
  EXPECT_NE(nullptr, Get(0xfe7da4e6));
  EXPECT_NE(nullptr, Get(0x3e301f74));
  EXPECT_NE(nullptr, Get(0x7e948c48));
  void* registry = Get(IFactoryRegistry::IID);
  // Asking twice for the factory registry gives the same object.
  EXPECT_EQ(registry, Get(IFactoryRegistry::IID));

  void* xml = Get(kXmlFactoryIid);
  ASSERT_NE(nullptr, xml);
  // The same iid under one class id gives the object found with class id 0, and under another
  // class id gives nothing.
  EXPECT_EQ(xml, Get(kXmlFactoryIid, 0x624d978f));
  Get(kXmlFactoryIid, 0x6332d8fd, eNoInterface);
  // Interface id 0 with a class id asks for whatever that class registered.
  EXPECT_NE(nullptr, Get(0, 0x79131e29));
  for (iid_t iid : {0x239fc1dbu, 0x16fb48d6u, 0x47eaa67du, 0x0bad44ebu, 0x4ecb4ca0u, 0x8b877874u})
    EXPECT_NE(nullptr, Get(iid)) << std::hex << iid;

  // The built-in factories and the timer's are in the factory registry.
  IObjectFactory* factory = nullptr;
  ASSERT_EQ(sOk, static_cast<IFactoryRegistry*>(registry)->GetClassFactory(kTimerClsid, &factory));
  factory->Release();
  ASSERT_EQ(sOk, static_cast<IFactoryRegistry*>(registry)->GetClassFactory(0x624d978f, &factory));
  factory->Release();

  // IServiceLocator itself is the built-in table's face.
  IServiceLocator* table = static_cast<IServiceLocator*>(Get(IServiceLocator::IID));
  ASSERT_NE(nullptr, table);
  // The IServiceLocator id returns an object other than the locator, which still resolves
  // kXmlFactoryIid.
  EXPECT_NE(static_cast<void*>(locator), table);
  void* out = nullptr;
  EXPECT_EQ(sOk, table->GetInterface(kXmlFactoryIid, 0, &out));
  static_cast<IObject*>(out)->Release();
}

TEST_F(RootLocator, FacesOfTheObject) {
  void* out = nullptr;
  ASSERT_EQ(sOk, locator->QueryInterface(IShutdown::IID, &out));
  static_cast<IObject*>(out)->Release();
  // IChildLocators is reachable only through GetInterface, and a failed QueryInterface leaves out
  // null.
  EXPECT_EQ(eNoInterface, locator->QueryInterface(IChildLocators::IID, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_NE(nullptr, Children());
}

TEST_F(RootLocator, TimerIsMadeOnceOnFirstRequest) {
  void* first = Get(ITimer::IID);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, Get(ITimer::IID));
}

TEST_F(RootLocator, RegistrationsComeAfterBuiltInsAndChildren) {
  ChildLocator registered(0);
  vector_t<uint32_t> iids;
  iids.push_back(kUnknownIid);
  iids.push_back(kXmlFactoryIid);
  IServiceRegistry* registry = Registry();
  ASSERT_EQ(sOk, registry->RegisterService(7, iids, &registered));
  // One reference owned by the test plus one for each of the two iids.
  EXPECT_EQ(3u, registered.refs.load());
  EXPECT_EQ(eAlreadyDone, registry->RegisterService(7, iids, &registered));
  EXPECT_EQ(&registered, Get(kUnknownIid, 0));
  EXPECT_EQ(&registered, Get(kUnknownIid, 7));
  Get(kUnknownIid, 8, eNoInterface);
  // kXmlFactoryIid was registered too, yet a built-in answers it first.
  EXPECT_NE(static_cast<void*>(&registered), Get(kXmlFactoryIid));

  ChildLocator child(kUnknownIid);
  ASSERT_EQ(sOk, Children()->AddChildLocator(&child));
  // An added child answers before the registration does.
  EXPECT_EQ(&child, Get(kUnknownIid));

  EXPECT_EQ(sOk, registry->UnregisterService(7));
  // Unregistering returns both per-iid references.
  EXPECT_EQ(1u, registered.refs.load());
  EXPECT_EQ(sFalse, registry->UnregisterService(7));
  EXPECT_EQ(sOk, Children()->RemoveChildLocator(&child));
  EXPECT_EQ(1u, child.refs.load());
}

TEST_F(RootLocator, ChildLocatorsInOrderOfAddition) {
  ChildLocator first(kUnknownIid), second(kUnknownIid), other(0x42);
  IChildLocators* children = Children();
  ASSERT_EQ(sOk, children->AddChildLocator(&other));
  ASSERT_EQ(sOk, children->AddChildLocator(&first));
  ASSERT_EQ(sOk, children->AddChildLocator(&second));
  EXPECT_EQ(eAlreadyDone, children->AddChildLocator(&first));
  // The duplicate add took no second reference.
  EXPECT_EQ(2u, first.refs.load());
  EXPECT_EQ(&first, Get(kUnknownIid));
  // The first child answered, so the second was never asked.
  EXPECT_EQ(0, second.asked.load());
  // Built-in services answer before any child is asked.
  const int asked = other.asked.load();
  Get(kXmlFactoryIid);
  EXPECT_EQ(asked, other.asked.load());

  ChildLocator unknown(0);
  EXPECT_EQ(eNotFound, children->RemoveChildLocator(&unknown));
  // Null children surface as eUnknownException on both add and remove.
  EXPECT_EQ(eUnknownException, children->AddChildLocator(nullptr));
  EXPECT_EQ(eUnknownException, children->RemoveChildLocator(nullptr));
  ASSERT_EQ(sOk, children->RemoveChildLocator(&first));
  EXPECT_EQ(&second, Get(kUnknownIid));
  ShutdownAndRelease(locator);
  // Cleared so that TearDown does not shut down and release a second time.
  locator = nullptr;
  // Shutdown released every child still added.
  EXPECT_EQ(1u, first.refs.load());
  EXPECT_EQ(1u, second.refs.load());
  EXPECT_EQ(1u, other.refs.load());
}

TEST_F(RootLocator, ShutdownClosesEverythingButDirectIds) {
  ChildLocator child(kUnknownIid);
  IChildLocators* children = Children();
  // An extra reference keeps the children interface usable after Get's release and after shutdown.
  children->AddRef();
  ASSERT_EQ(sOk, children->AddChildLocator(&child));
  IShutdown* shutdown = nullptr;
  ASSERT_EQ(sOk, locator->QueryInterface(IShutdown::IID, out_ptr(&shutdown)));
  EXPECT_EQ(sOk, shutdown->Shutdown());
  EXPECT_EQ(1u, child.refs.load());
  // out starts at its own address, so the check below proves that a refused lookup leaves it
  // untouched.
  void* out = &out;
  EXPECT_EQ(eInvalidState, locator->GetInterface(kXmlFactoryIid, 0, &out));
  EXPECT_EQ(static_cast<void*>(&out), out);
  EXPECT_EQ(eInvalidState, locator->GetInterface(ITimer::IID, 0, &out));
  EXPECT_EQ(eInvalidState, children->AddChildLocator(&child));
  EXPECT_EQ(eInvalidState, children->RemoveChildLocator(&child));
  // The allocator and factory registry still answer after shutdown, unlike built-in factories, the
  // timer and children.
  EXPECT_NE(nullptr, Get(IAllocator::IID));
  EXPECT_NE(nullptr, Get(IFactoryRegistry::IID));
  // A second Shutdown still succeeds.
  EXPECT_EQ(sOk, shutdown->Shutdown());
  shutdown->Release();
  children->Release();
}

TEST_F(RootLocator, ConcurrentFirstTimerRequestsMakeOneTimer) {
  std::vector<void*> timers(8, nullptr);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (size_t i = 0; i < timers.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      void* out = nullptr;
      if (Succeeded(locator->GetInterface(ITimer::IID, 0, &out))) {
        timers[i] = out;
        static_cast<IObject*>(out)->Release();
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (void* t : timers) {
    EXPECT_NE(nullptr, t);
    EXPECT_EQ(timers[0], t);
  }
}

TEST(RootLocatorUnderParent, TakesParentServicesAndMemory) {
  testing::TestServices services;
  IServiceLocator* locator = nullptr;
  ASSERT_EQ(sOk, MakeLocator(&services.locator, &locator));
  // The locator holds the parent while it lives.
  EXPECT_GT(services.locator.refs.load(), 1u);
  void* out = nullptr;
  ASSERT_EQ(sOk, locator->GetInterface(ITracer::IID, 0, &out));
  EXPECT_EQ(static_cast<void*>(&services.tracer), out);
  static_cast<IObject*>(out)->Release();
  ASSERT_EQ(sOk, locator->GetInterface(IAllocator::IID, 0, &out));
  EXPECT_EQ(static_cast<void*>(&services.allocator), out);
  static_cast<IObject*>(out)->Release();
  ShutdownAndRelease(locator);
  EXPECT_EQ(1u, services.locator.refs.load());
  EXPECT_EQ(1u, services.allocator.refs.load());
  EXPECT_EQ(1u, services.tracer.refs.load());
  // Every allocation made through the parent's allocator was freed by the time the locator was
  // destroyed.
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
}

TEST(RootLocatorUnderParent, MissingParentServicesFailTheCreation) {
  for (bool withAllocator : {false, true}) {
    testing::TestServices services;
    // The tracer is always missing, and on the first pass the allocator is missing too. Both cases
    // must fail with nothing leaked and out left null.
    if (!withAllocator) services.locator.allocator = nullptr;
    services.locator.tracer = nullptr;
    const int32_t before = detail::ModuleLockCount();
    IServiceLocator* locator = nullptr;
    EXPECT_EQ(eNotFound, MakeLocator(&services.locator, &locator));
    EXPECT_EQ(nullptr, locator);
    EXPECT_EQ(before, detail::ModuleLockCount());
    EXPECT_EQ(1u, services.locator.refs.load());
    EXPECT_EQ(1u, services.allocator.refs.load());
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }
}

TEST(RootLocatorGetter, AnswersOnlyItsClassId) {
  // factory starts non-null, so the check below proves that a refused class id clears it.
  IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(&factory);
  EXPECT_EQ(eNotImplemented, RootServiceLocatorGetObjectFactory(nullptr, 0x27c14244, &factory));
  EXPECT_EQ(nullptr, factory);
  ASSERT_EQ(sOk, RootServiceLocatorGetObjectFactory(nullptr, kRootServiceLocatorClsid, &factory));
  void* out = nullptr;
  EXPECT_EQ(sOk, factory->QueryInterface(0, &out));
  static_cast<IObject*>(out)->Release();
  EXPECT_EQ(eNoInterface, factory->QueryInterface(IServiceLocator::IID, &out));
  factory->Release();
}

}  // namespace
}  // namespace yla
