/*
 * Loads the shared library and drives its two exported entry points, the factory lookup and the
 * unload query, with fake services. The tests cover unknown ids, the fact that each lookup returns
 * a new factory, and that canUnload answers 1 while any factory or object of the library, task
 * handles included, is still referenced, and 0 otherwise. They also check which interfaces some
 * classes answer, and that every class fails construction with the locator's own code when a
 * service it needs is withheld, giving back every reference and block it took.
 */
#include <gtest/gtest.h>

#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/module_entry.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/ps_factory.h"
#include "yla/system/interfaces/sync_objects.h"
#include "yla/system/threads/thread_interfaces.h"

using namespace yla;

namespace {

// Each test loads the library anew. A failed load stops the test in SetUp with the loader's error
// message.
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

// The set of dynamic symbols the library defines must equal the entry-point list exactly.
TEST_F(ModuleEntryTest, ExportsOnlyTheTwoEntryPoints) {
  EXPECT_EQ(yla::testing::DefinedDynamicSymbols(module.Path()), yla::testing::ModuleEntryPoints());
}

// The output starts non-null so the test can see it cleared. Since nothing was made, canUnload
// still answers 0 afterwards.
TEST_F(ModuleEntryTest, UnknownClassIdsAreNotImplemented) {
  for (clsid_t clsid : {0u, 0x12345678u}) {
    SCOPED_TRACE(clsid);
    IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(0x1);
    EXPECT_EQ(getFactory(&services.locator, clsid, &factory), eNotImplemented);
    EXPECT_EQ(factory, nullptr);
  }
  EXPECT_EQ(canUnload(), 0);
}

// Two lookups of one id give two distinct factories. The allocator made through `first` keeps the
// library busy after both factories and the allocators factory are gone, and only its reset brings
// canUnload back to 0.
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

// A runnable of the test's own, so that only the library's objects count.
struct NoopTask : IRunnable {
  // The counts are constant because the task lives on the test's stack and nothing may free it.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t iid, void** out) override {
    *out = iid == 0 || iid == IRunnable::IID ? static_cast<IRunnable*>(this) : nullptr;
    return *out ? sOk : eNoInterface;
  }
  result_t Run(int32_t) override { return sOk; }
};

// A task handle is the library's object too: while a caller holds one, the
// library must not be unloaded, though every other object of it is gone.
TEST_F(ModuleEntryTest, AHeldTaskHandleKeepsTheLibraryLoaded) {
  // The inner scope releases the factory, manager, pools, pool and shutdown before the check. The
  // pool is reset before Shutdown is called. After the scope only `handle`, declared outside it,
  // remains, and that alone must keep canUnload at 1.
  NoopTask task;
  objptr_t<ITaskHandle> handle;
  {
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(getFactory(&services.locator, 0x88130f32, factory.receive()), sOk);
    objptr_t<IThreadManagerConstruct> manager;
    ASSERT_EQ(factory->CreateInstance(&services.locator, IThreadManagerConstruct::IID, manager.receive_void()), sOk);
    const ThreadManagerSettings settings{4, 60000};
    ASSERT_EQ(manager->Construct(&settings), sOk);
    objptr_t<IThreadPoolFactory> pools;
    ASSERT_EQ(manager->QueryInterface(IThreadPoolFactory::IID, pools.receive_void()), sOk);
    const ThreadPoolSettings poolSettings{1, 1, 4, 60000, false};
    objptr_t<IThreadPool2> pool;
    ASSERT_EQ(pools->CreateThreadPool(&poolSettings, nullptr, pool.receive()), sOk);
    ASSERT_EQ(pool->AddTask(&task, handle.receive()), sOk);
    ASSERT_EQ(handle->Wait(), sOk);
    objptr_t<IShutdown> shutdown;
    ASSERT_EQ(manager->QueryInterface(IShutdown::IID, shutdown.receive_void()), sOk);
    pool.reset();
    EXPECT_EQ(shutdown->Shutdown(), sOk);
  }
  EXPECT_EQ(canUnload(), 1);
  handle.reset();
  EXPECT_EQ(canUnload(), 0);
}

// For each row the factory refuses the unknown interface 0x1234 for itself. Creating with the
// row's interface succeeds, while creating with 0x1234 fails and leaves `face` null. One class id
// appears twice, for two interfaces.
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


// An object must come back exactly when the expected result is sOk. No class may write a trace
// line while being made.
TEST_F(ModuleEntryTest, FileChannelFactoriesAnswerTheirInterfaceIds) {
  const struct {
    clsid_t clsid;
    iid_t iid;
    result_t result;
  } rows[] = {
      {0x50bcfefb, 0x140002b4, sOk},          {0xb493890b, 0x140002b4, sOk},
      {0xc916b7e2, 0x140002b4, sOk},          {0xc916b7e2, 0x9aeb6639, sOk},
      {0x50bcfefb, 0x9aeb6639, eNoInterface}, {0xb493890b, 0x9aeb6639, eNoInterface},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.clsid << " " << row.iid);
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(getFactory(&services.locator, row.clsid, factory.receive()), sOk);
    objptr_t<IObject> object;
    EXPECT_EQ(factory->CreateInstance(&services.locator, row.iid, object.receive_void()), row.result);
    EXPECT_EQ(object.get() != nullptr, row.result == sOk);
  }
  EXPECT_TRUE(services.tracer.Lines().empty());
  EXPECT_EQ(canUnload(), 0);
}

// Withholds one service and refuses it with a code no class makes up itself,
// so a failure can be traced back to the locator's own answer.
class WithholdingLocator : public yla::testing::FakeLocator {
 public:
  static constexpr result_t kRefused = eModuleNotFound;
  // A `withheld` of 0 withholds nothing, so every request goes to the base locator.
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    if (withheld != 0 && iid == withheld) {
      *out = nullptr;
      return kRefused;
    }
    return FakeLocator::GetInterface(iid, clsid, out);
  }
  iid_t withheld = 0;
};

// What each class of the library takes from the locator while it is made.
enum class Takes { kNothing, kAllocator, kAllocatorAndTracer };

// For every class and every withheld service the expected result follows from the Takes values in
// enum order. Withholding ITracer fails only kAllocatorAndTracer classes, withholding IAllocator
// fails both kAllocator and kAllocatorAndTracer classes, and a kNothing class such as the syslog
// channel is always made.
TEST_F(ModuleEntryTest, ClassesFailWithTheLocatorsAnswerForEveryServiceTheyTakeAtConstruction) {
  const struct {
    clsid_t clsid;
    const char* name;
    Takes takes;
    bool madeByThisLocator = true;
  } classes[] = {
      {0x1b494082, "ThreadPool1", Takes::kAllocatorAndTracer},
      {0x81ac2edf, "MemoryCacheManager", Takes::kAllocatorAndTracer},
      {0x16fafd30, "Tracer", Takes::kAllocator},
      {0x45d26b24, "ConsoleTraceChannel", Takes::kAllocator},
      {0x9ec3658a, "CompositeTraceChannel", Takes::kAllocator},
      {0x50bcfefb, "plain file channel factory", Takes::kAllocator},
      {0xb493890b, "asynchronous file channel factory", Takes::kAllocator},
      {0xc916b7e2, "rotating file channel factory", Takes::kAllocator},
      {0x3d3c6b28, "FormatterTraceChannel", Takes::kAllocator},
      {0xd175b2a3, "MemoryTraceChannel", Takes::kAllocator},
      {0xe7e1f030, "SyslogTraceChannel", Takes::kNothing},
      {0xcfc85774, "sync objects factory", Takes::kAllocator},
      {0x50346620, "AllocatorsFactory", Takes::kAllocator},
      {0x4887d3f5, "ThreadSharedContext", Takes::kAllocatorAndTracer},
      {0xd7f83506, "MetaInfoRegistry", Takes::kAllocatorAndTracer},
      {0x59e90960, "PSFactoryRegistry", Takes::kAllocatorAndTracer},
      // Its inner object also needs a persistent storage, which this locator lacks.
      {0xa762e747, "SchedulerImpl", Takes::kAllocatorAndTracer, false},
      {0x88130f32, "ThreadManager", Takes::kAllocatorAndTracer},
      {0x525425f5, "StaticMetaInfoProvider, third table", Takes::kAllocator},
      {0xe8a0f48b, "StaticMetaInfoProvider, second table", Takes::kAllocator},
      {0xca52fe06, "StaticMetaInfoProvider, first table", Takes::kAllocator},
      {0x51efb850, "values-free storage adapter factory", Takes::kAllocatorAndTracer},
      {0x3138f78d, "object store factory", Takes::kAllocatorAndTracer},
      {0x624d978f, "XML storage factory", Takes::kAllocatorAndTracer},
      {0x6332d8fd, "XML storage factory 2", Takes::kAllocatorAndTracer},
      {0x0d08a85c, "JSON storage factory", Takes::kAllocatorAndTracer},
      {0xa5fd79b7, "BinarySerializerFactory", Takes::kAllocatorAndTracer},
      {0x66053a85, "StorageSerializerFactory", Takes::kAllocatorAndTracer},
      {0x7bbedf0d, "BinarySerializer", Takes::kAllocatorAndTracer},
      {0x79131e29, "StorageSerializer", Takes::kAllocatorAndTracer},
  };
  const struct {
    iid_t withheld;
    // A class is expected to fail when its Takes value is at least this one, using the enum's
    // declared order.
    Takes fewestThatNeedIt;
  } cases[] = {
      {0, Takes::kAllocatorAndTracer},  // nothing withheld: every class is made
      {ITracer::IID, Takes::kAllocatorAndTracer},
      {IAllocator::IID, Takes::kAllocator},
  };
  // A fresh allocator, tracer and locator for each pair, so every count below belongs to one
  // attempt.
  for (const auto& c : classes) {
    for (const auto& withheld : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", withheld 0x" << std::hex << withheld.withheld);
      yla::testing::CountingAllocator allocator;
      yla::testing::CapturingTracer tracer;
      WithholdingLocator locator;
      locator.allocator = &allocator;
      locator.tracer = &tracer;
      locator.withheld = withheld.withheld;
      {
        objptr_t<IObjectFactory> factory;
        ASSERT_EQ(getFactory(&locator, c.clsid, factory.receive()), sOk);
        // A refused construction must leave `out` pointing at the sentinel.
        int sentinel = 0;
        void* out = &sentinel;
        const bool needed = withheld.withheld != 0 && c.takes >= withheld.fewestThatNeedIt;
        result_t r = factory->CreateInstance(&locator, 0, &out);
        if (needed) {
          EXPECT_EQ(r, WithholdingLocator::kRefused);
          EXPECT_EQ(out, &sentinel);
        } else if (c.madeByThisLocator) {
          EXPECT_EQ(r, sOk);
        } else {
          EXPECT_NE(r, WithholdingLocator::kRefused);
        }
        // An object is released only when a new one actually came back.
        if (r == sOk && out != &sentinel) static_cast<IObject*>(out)->Release();
      }
      // Every reference and block taken on the way is given back.
      EXPECT_EQ(allocator.refs, 1u);
      EXPECT_EQ(tracer.refs, 1u);
      EXPECT_EQ(locator.refs, 1u);
      // Every block allocated while a factory and an object were made has been freed, and with
      // everything released canUnload must answer 0.
      EXPECT_EQ(allocator.allocs, allocator.frees);
      EXPECT_EQ(canUnload(), 0);
    }
  }
}

}  // namespace
