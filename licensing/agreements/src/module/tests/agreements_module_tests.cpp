// The exports of libagreements, loaded as the host loads it.
#include <gtest/gtest.h>

#include "licensing/agreements/agreements_interfaces.h"
#include "app_core/task_manager/task_interfaces.h"
#include "app_core/facade/upgrade/settings_upgrader_interfaces.h"
#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/module_entry.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/timer/timer.h"

using namespace yla;

namespace {

// A timer that is never armed for long: Set and the cancels only answer.
class IdleTimer final : public ITimer {
 public:
  // No counting: the timer lives inside the locator and is never freed through references.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t iid, void** out) override {
    *out = iid == 0 || iid == ITimer::IID ? static_cast<ITimer*>(this) : nullptr;
    return *out ? sOk : eNoInterface;
  }
  // Accepts without ever running the task, so no callback fires in these tests.
  result_t Set(IRunnable*, duration_t) override { return sOk; }
  result_t SetUnbounded(IRunnable*, duration_t) override { return eNotImplemented; }
  result_t SetBounded(IRunnable*, duration_t, duration_t) override { return eNotImplemented; }
  result_t Cancel(IRunnable*) override { return sFalse; }
  result_t CancelAndWait(IRunnable*) override { return sFalse; }
};

// Also answers ITimer.
class TimerLocator final : public yla::testing::FakeLocator {
 public:
  // Timer requests go to the embedded timer; everything else goes to the fake locator.
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    if (iid == ITimer::IID) return timer.QueryInterface(iid, out);
    return FakeLocator::GetInterface(iid, clsid, out);
  }
  IdleTimer timer;
};

class AgreementsModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loads the built shared library the way the host does and keeps its two exported entry
    // points.
    ASSERT_TRUE(module.Load("libagreements.so")) << module.Error();
    getFactory = module.getFactory;
    canUnload = module.canUnload;
  }

  yla::testing::LoadedModule module;
  GetObjectFactoryFn getFactory = nullptr;
  CanUnloadModuleFn canUnload = nullptr;
  yla::testing::TestServices services;
  TimerLocator withTimer;
};

TEST_F(AgreementsModuleTest, ExportsOnlyTheTwoEntryPoints) {
  // The library's defined dynamic symbols must be exactly the module entry points.
  EXPECT_EQ(yla::testing::DefinedDynamicSymbols(module.Path()), yla::testing::ModuleEntryPoints());
}

TEST_F(AgreementsModuleTest, UnknownClassIdsAreNotImplemented) {
  // Includes 0 and arbitrary ids; each must clear the out pointer, which is preset below to a
  // non-null sentinel.
  for (clsid_t clsid : {0u, 0x12345678u, 0x2906bef0u, 0x43de82dcu}) {
    SCOPED_TRACE(clsid);
    IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(0x1);
    EXPECT_EQ(getFactory(&services.locator, clsid, &factory), eNotImplemented);
    EXPECT_EQ(factory, nullptr);
  }
  // No factory was handed out, so the module reports it can be unloaded.
  EXPECT_EQ(canUnload(), 0);
}

// The classes that need no services beyond allocator and tracer are made
// here; the manager needs the host's storage and is made by the functional tests.
TEST_F(AgreementsModuleTest, FactoriesMakeTheirClassAndCountTowardsUnloading) {
  // The timer locator borrows the plain services' allocator and tracer, so these objects are built
  // with a timer available.
  withTimer.allocator = &services.allocator;
  withTimer.tracer = &services.tracer;
  struct Case {
    clsid_t clsid;
    iid_t iid;
  } cases[] = {
      {licensing::agreements::kStatisticSendTaskClsid, app_core::task_manager::task::ITask::IID},
      {licensing::agreements::kAcceptanceFactChangedEventDispatcherClsid,
       licensing::agreements::IAcceptanceFactChangedEventSubscription::IID},
      {licensing::agreements::kSettingsUpgraderClsid, app_core::facade::upgrade::ISettingsUpgrader::IID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsid);
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(getFactory(&services.locator, c.clsid, factory.receive()), sOk);
    // A live factory alone keeps the module from unloading.
    EXPECT_EQ(canUnload(), 1);
    objptr_t<IObjectFactory> same;
    EXPECT_EQ(factory->QueryInterface(IObjectFactory::IID, same.receive_void()), sOk);
    void* out = reinterpret_cast<void*>(1);
    // An unknown interface id is refused, and the out pointer is nulled rather than left at its
    // sentinel.
    EXPECT_EQ(factory->QueryInterface(0x12345678, &out), eNoInterface);
    EXPECT_EQ(out, nullptr);
    same.reset();

    objptr_t<IObject> object;
    ASSERT_EQ(factory->CreateInstance(&withTimer, c.iid, object.receive_void()), sOk);
    factory.reset();
    EXPECT_EQ(canUnload(), 1);  // the object outlives its factory
    object.reset();
    EXPECT_EQ(canUnload(), 0);
  }
  // Every allocation made by factories and objects has been freed again.
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
}

// Each case gets a factory successfully, then fails at CreateInstance; no object or factory may
// remain, and out must stay null.
TEST_F(AgreementsModuleTest, CreationFailuresLeaveNothingAlive) {
  struct Case {
    clsid_t clsid;
    iid_t iid;
    result_t expected;
  } cases[] = {
      // The task does not answer the manager's interface: made, then destroyed again.
      {licensing::agreements::kStatisticSendTaskClsid, licensing::agreements::IAgreementsManager::IID, eNoInterface},
      // No timer in this locator: the task cannot be built at all.
      {licensing::agreements::kStatisticSendTaskClsid, app_core::task_manager::task::ITask::IID, eNotFound},
      // No persistent storage: nor can the manager.
      {licensing::agreements::kAgreementsManagerClsid, licensing::agreements::IAgreementsManager::IID, eNotFound},
      {licensing::agreements::kSettingsUpgraderClsid, licensing::agreements::IAgreementsManager::IID, eNoInterface},
  };
  withTimer.allocator = &services.allocator;
  withTimer.tracer = &services.tracer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsid);
    // Only the first case's locator has a timer.
    IServiceLocator* locator = &c == &cases[0] ? static_cast<IServiceLocator*>(&withTimer) : &services.locator;
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(getFactory(locator, c.clsid, factory.receive()), sOk);
    void* out = nullptr;
    // The failure is CreateInstance's result, and out is left null.
    EXPECT_EQ(factory->CreateInstance(locator, c.iid, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    factory.reset();
    // Once the factory is gone, nothing from the failed creation still holds the module.
    EXPECT_EQ(canUnload(), 0);
  }
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
}

// Without a tracer in the locator, creation fails with eNotFound and nothing is written to the
// services' tracer. An empty locator fails the same way.
TEST_F(AgreementsModuleTest, LocatorWithoutTracerFailsCreationUntraced) {
  yla::testing::FakeLocator noTracer;
  noTracer.allocator = &services.allocator;
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(getFactory(&noTracer, licensing::agreements::kSettingsUpgraderClsid, factory.receive()), sOk);
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(&noTracer, app_core::facade::upgrade::ISettingsUpgrader::IID, &out), eNotFound);
  EXPECT_TRUE(services.tracer.Lines().empty());
  yla::testing::FakeLocator nothing;
  EXPECT_EQ(factory->CreateInstance(&nothing, app_core::facade::upgrade::ISettingsUpgrader::IID, &out), eNotFound);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
