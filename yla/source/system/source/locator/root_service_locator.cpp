// The root service locator: the library's basic services, the built-in service
// table, the timer made on first use, child locators and registrations.
#include "yla/system/locator/root_service_locator.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "../module/class_switches.h"
#include "../registries/meta_info_registry.h"
#include "../registries/ps_factory_registry.h"
#include "../registries/root_factory_registry.h"
#include "../services/heap_allocators.h"
#include "../trace/tracer/tracer.h"
#include "service_table.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objclient.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/sync/rw_lock.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/system/interfaces/ps_factory.h"
#include "yla/system/threads/thread_interfaces.h"
#include "yla/system/timer/timer.h"

namespace yla {

namespace {

// Source name and lines that the locator's failures carry.
constexpr const char* kSource = "root_service_locator";
// These values travel with kSource in the exception raised when the matching start-up or
// child-locator step fails, so each failure can be traced to its step.
constexpr int32_t kLockLine = 66;
constexpr int32_t kParentAllocatorLine = 70;
constexpr int32_t kParentTracerLine = 71;
constexpr int32_t kOwnAllocatorLine = 75;
constexpr int32_t kOwnTracerLine = 76;
constexpr int32_t kMetaInfoLine = 79;
constexpr int32_t kFactoryRegistryLine = 80;
constexpr int32_t kPSFactoryLine = 81;
constexpr int32_t kStartLine = 82;
constexpr int32_t kAddChildLine = 159;
constexpr int32_t kRemoveChildLine = 181;

// Class and interface ids that start-up and shutdown use to reach the thread manager, the first
// thread pool and the timer.
constexpr clsid_t kThreadManagerClsid = 0x88130f32;
constexpr iid_t kThreadPool1Iid = 0x0bad44eb;
constexpr clsid_t kTimerServiceClsid = 0x002849bc;

// Checks elsewhere compare states numerically, so the order of these values matters. For example,
// anything above kStopping counts as closed in GetInterface, and anything above kRunning refuses
// new children.
enum State : int32_t { kConstructed = 0, kRunning = 2, kStopping = 3, kClosed = 4, kShutDown = 5 };
// Timer creation is attempted once; after that the state stays either created or failed.
enum TimerState : uint32_t { kTimerNotTried = 0, kTimerCreated = 1, kTimerFailed = 2 };

using ModuleGetter = result_t (*)(IServiceLocator*, clsid_t, IObjectFactory**);

// One built-in service: the module getter that yields its factory, the interface requested from
// the instance, its class id, and the name used in failure traces.
struct BuiltInService {
  ModuleGetter getter;
  iid_t iid;
  clsid_t clsid;
  const char* name;
};

// StartSequence creates these rows in this order, and any failure aborts start-up. The ThreadPool1
// row is also configured after it is created.
const BuiltInService kBuiltInServiceTable[] = {
    {&SerializationGetObjectFactory, 0x239fc1db, 0x7bbedf0d, "YLA Binary Serializer"},
    {&SerializationGetObjectFactory, 0x16fb48d6, 0x79131e29, "YLA Storage Serializer"},
    {&SerializationGetObjectFactory, 0x570372fa, 0x624d978f, "YLA XML Storage Factory"},
    {&SerializationGetObjectFactory, 0x47eaa67d, 0x6332d8fd, "YLA XML Storage Factory 2"},
    {&SystemGetObjectFactory, kThreadPool1Iid, 0x1b494082, "YLA ThreadPool1"},
    {&SystemGetObjectFactory, 0x4ecb4ca0, 0xcfc85774, "YLA Sync objects Factory"},
    {&SystemGetObjectFactory, 0x8b877874, 0x50346620, "YLA Allocators Factory"},
};

// Turns a failed result into an exception carrying kSource and the step value. Init catches it and
// converts it back into a result.
[[noreturn]] void Raise(int32_t line, result_t result) { throw CheckResultFailedException(kSource, line, result); }
void Check(result_t result, int32_t line) {
  if (Failed(result)) Raise(line, result);
}

// Clears the field before calling Release, so the field never points at an object that is being
// released. A null field is left alone.
template <class T>
void ReleaseField(T*& field) {
  if (field) {
    T* p = field;
    field = nullptr;
    p->Release();
  }
}

// Reference-counted locator whose memory comes from its parent's allocator or the heap.
// QueryInterface answers IServiceLocator and IShutdown; IChildLocators is reached only through
// GetInterface.
class RootServiceLocator final : public IServiceLocator, public IChildLocators, public IShutdown {
 public:
  // Memory from the parent's allocator, or from the heap without a parent.
  static RootServiceLocator* Create(IServiceLocator* parent, IAllocator* memory) {
    // The parent's allocator is used when there is one. Without it, nothrow new returns null
    // instead of throwing, so bad_alloc is raised by hand.
    void* place = memory ? memory->Alloc(static_cast<uint32_t>(sizeof(RootServiceLocator)))
                         : ::operator new(sizeof(RootServiceLocator), std::nothrow);
    if (!place) throw std::bad_alloc();
    try {
      // If the constructor throws, the raw block goes back to whichever source it came from before
      // the exception continues.
      return new (place) RootServiceLocator(parent, memory);
    } catch (...) {
      if (memory)
        memory->Free(place);
      else
        ::operator delete(place);
      throw;
    }
  }

  // The count starts at 1, the creator's reference.
  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  // On the last release, a locator still running is shut down first. The destructor releases
  // m_memory, so an extra reference keeps that allocator alive long enough to free this block
  // through it afterwards.
  uint32_t Release() override {
    const int32_t left = m_refs.fetch_sub(1) - 1;
    if (left != 0) return static_cast<uint32_t>(left);
    if (m_state.load() == kRunning) Shutdown();
    IAllocator* memory = m_memory;
    if (memory) memory->AddRef();
    this->~RootServiceLocator();
    if (memory) {
      memory->Free(this);
      memory->Release();
    } else {
      ::operator delete(this);
    }
    return 0;
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    // iid 0 is accepted as a request for the base locator interface.
    if (iid == 0 || iid == IServiceLocator::IID) {
      *out = static_cast<IServiceLocator*>(this);
    } else if (iid == IShutdown::IID) {
      *out = static_cast<IShutdown*>(this);
    } else {
      *out = nullptr;
      return eNoInterface;
    }
    AddRef();
    return sOk;
  }

  // The state reaches kRunning only when every start step succeeds. On failure it stays
  // kConstructed, so the later Release skips Shutdown and the destructor releases whatever was
  // made.
  result_t Init() {
    try {
      InitSteps();
      m_state.store(kRunning);
      return sOk;
    } catch (...) {
      return ResultFromCurrentException();
    }
  }

  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override;
  result_t AddChildLocator(IServiceLocator* locator) override;
  result_t RemoveChildLocator(IServiceLocator* locator) override;
  result_t Shutdown() override;

 private:
  // Takes references on the parent and the memory allocator plus a module lock; the destructor
  // gives all three back.
  RootServiceLocator(IServiceLocator* parent, IAllocator* memory) : m_parent(parent), m_memory(memory) {
    if (m_parent) m_parent->AddRef();
    if (m_memory) m_memory->AddRef();
    detail::ModuleLockIncrement();
  }
  // Registries and service tables go first, then children, the thread manager, tracer, allocator
  // and meta info, with the parent and memory allocator last. Fields that Shutdown already
  // released are null and are skipped.
  ~RootServiceLocator() {
    ReleaseField(m_psFactoryRegistry);
    m_builtIn.Clear();
    m_registrations.Clear();
    m_factoryRegistry.Clear();
    ReleaseChildren();
    ReleaseField(m_threadManager);
    ReleaseField(m_tracer);
    ReleaseField(m_allocator);
    ReleaseField(m_metaInfo);
    ReleaseField(m_parent);
    ReleaseField(m_memory);
    detail::ModuleLockDecrement();
  }

  void InitSteps();
  result_t StartSequence();
  result_t ConfigurePool(IObject* pool);
  result_t CreateServiceInstance(ModuleGetter getter, iid_t iid, clsid_t clsid, const char* name, IObject** out,
                                 bool registerFactory);
  result_t EnsureTimer();
  result_t AskChildrenAndRegistrations(iid_t iid, clsid_t clsid, void** out);
  void ReleaseChildren() noexcept;
  void TraceCreateFailure(const char* name, result_t result) noexcept;

  IServiceLocator* m_parent;
  IMetaInfoProviderRegistry* m_metaInfo = nullptr;
  IAllocator* m_allocator = nullptr;
  ITracer* m_tracer = nullptr;
  IThreadManager* m_threadManager = nullptr;
  // Child locators, asked in the order they were added. Each holds one reference taken in
  // AddChildLocator.
  vector_t<IServiceLocator*> m_children;
  // Guards m_children during lookups, adds and removes. Lookups share it; add and remove take it
  // exclusively.
  RWLock m_lock;
  // Together with m_timerMutex, gives the once-only timer creation in EnsureTimer.
  std::atomic<uint32_t> m_timerState{kTimerNotTried};
  std::recursive_mutex m_timerMutex;
  // Written by Init and Shutdown and read without the lock by every call.
  std::atomic<int32_t> m_state{kConstructed};
  RootFactoryRegistry m_factoryRegistry;
  // Services registered from outside through IServiceRegistry.
  ServiceTable m_registrations;
  // Services this locator created itself in StartSequence and EnsureTimer.
  ServiceTable m_builtIn;
  IPSFactoryProviderRegistry* m_psFactoryRegistry = nullptr;
  std::atomic<int32_t> m_refs{1};
  IAllocator* m_memory;  // where this object's memory goes back to; null for the heap
};

// The allocator and tracer, taken from the parent or made locally, come before everything that is
// created with this locator. A failed step throws, skipping the steps after it.
void RootServiceLocator::InitSteps() {
  // Init returns an errno-style code, where zero means success.
  if (const int e = m_lock.Init()) {
    const result_t r = ResultFromErrno(e);
    if (Failed(r)) Raise(kLockLine, r);
  }
  if (m_parent) {
    Check(m_parent->GetInterface(IAllocator::IID, 0, out_ptr(&m_allocator)), kParentAllocatorLine);
    Check(m_parent->GetInterface(ITracer::IID, 0, out_ptr(&m_tracer)), kParentTracerLine);
  } else {
    try {
      // Without a parent, the locator owns a heap allocator and its own tracer. A failure to
      // construct the allocator is reported and then raised as a step failure.
      m_allocator = new Object<HeapAllocator, SimpleObjectFactory>();
    } catch (...) {
      Raise(kOwnAllocatorLine, ReportCurrentExceptionToLocator(nullptr, kObjectConstructionPrefix));
    }
    Check(CreateObject<Tracer>(this, ITracer::IID, out_ptr(&m_tracer)), kOwnTracerLine);
  }
  Check(CreateObject<MetaInfoRegistry>(this, IMetaInfoProviderRegistry::IID, out_ptr(&m_metaInfo)), kMetaInfoLine);
  Check(m_factoryRegistry.Init(), kFactoryRegistryLine);
  Check(CreateObject<PSFactoryRegistry>(this, IPSFactoryProviderRegistry::IID, out_ptr(&m_psFactoryRegistry)),
        kPSFactoryLine);
  Check(StartSequence(), kStartLine);
}

result_t RootServiceLocator::StartSequence() {
  IObjectFactory* factory = nullptr;
  result_t r = SystemGetObjectFactory(this, kThreadManagerClsid, &factory);
  if (Failed(r)) return r;
  IThreadManagerConstruct* construct = nullptr;
  r = factory->CreateInstance(this, IThreadManagerConstruct::IID, out_ptr(&construct));
  factory->Release();
  if (Failed(r)) return r;
  const ThreadManagerSettings settings{10000000, 60000};
  r = construct->Construct(&settings);
  // The manager is queried only if Construct succeeded. The construct interface is released either
  // way.
  if (Succeeded(r)) r = construct->QueryInterface(IThreadManager::IID, out_ptr(&m_threadManager));
  construct->Release();
  if (Failed(r)) return r;

  for (const BuiltInService& row : kBuiltInServiceTable) {
    IObject* object = nullptr;
    r = CreateServiceInstance(row.getter, row.iid, row.clsid, row.name, &object, true);
    if (Failed(r)) return r;
    // Only the pool row is configured. The reference returned for each row is released once
    // configuring is done.
    if (row.iid == kThreadPool1Iid) r = ConfigurePool(object);
    object->Release();
    if (Failed(r)) return r;
  }

  // Only the timer's factory is registered here; the timer instance itself is made on first
  // request by EnsureTimer.
  r = SystemGetObjectFactory(this, kTimerServiceClsid, &factory);
  if (Succeeded(r)) {
    r = m_factoryRegistry.RegisterClassFactory(kTimerServiceClsid, factory);
    factory->Release();
  }
  // If the timer factory cannot be obtained or registered, the built-in services already created
  // are dropped.
  if (Failed(r)) m_builtIn.Clear();
  return Failed(r) ? r : sOk;
}

// Keeps the pool's current params but sets MinimumThreads to 1 and MaxIdleTimeout to 60000 before
// constructing it; Shutdown later lowers both to 0. The pool reference taken by the cast is
// released on every path.
result_t RootServiceLocator::ConfigurePool(IObject* object) {
  IThreadPool1* pool = query_interface_cast<IThreadPool1>(object);
  IThreadPool1Construct* construct = nullptr;
  result_t r = pool->QueryInterface(IThreadPool1Construct::IID, out_ptr(&construct));
  if (Succeeded(r)) {
    ThreadPoolParams params{};
    pool->GetParams(&params);
    params.MinimumThreads = 1;
    params.MaxIdleTimeout = 60000;
    r = construct->Construct(&params);
    construct->Release();
  }
  pool->Release();
  return r;
}

// Shared by start-up and the timer. It gets the factory, creates the instance, optionally
// registers the factory, and records the instance in m_builtIn under its class id with one
// interface id. Failures before the instance exists are traced; a failure to record it is
// swallowed. The caller receives the reference when out is non-null, otherwise it is released.
result_t RootServiceLocator::CreateServiceInstance(ModuleGetter getter, iid_t iid, clsid_t clsid, const char* name,
                                                   IObject** out, bool registerFactory) {
  IObjectFactory* factory = nullptr;
  result_t r = getter(this, clsid, &factory);
  if (Failed(r)) {
    TraceCreateFailure(name, r);
    return r;
  }
  IObject* object = nullptr;
  r = factory->CreateInstance(this, iid, reinterpret_cast<void**>(&object));
  if (Failed(r)) {
    factory->Release();
    TraceCreateFailure(name, r);
    return r;
  }
  if (registerFactory) m_factoryRegistry.RegisterClassFactory(clsid, factory);
  try {
    vector_t<uint32_t> iids;
    iids.push_back(iid);
    m_builtIn.RegisterService(clsid, iids, object);
  } catch (...) {
    // Out of memory for the record: the object still works, only not as a built-in service.
  }
  if (out)
    *out = object;
  else
    object->Release();
  factory->Release();
  return r;
}

// Formats the result as eight hex digits in a 16-byte buffer. Does nothing without a tracer or
// when no message can be opened.
void RootServiceLocator::TraceCreateFailure(const char* name, result_t result) noexcept {
  if (!m_tracer) return;
  char code[16];
  std::snprintf(code, sizeof(code), "%08x", static_cast<uint32_t>(result));
  TraceMessage message(m_tracer, 300);
  if (!message) return;
  message.Write("RootServiceLocator\tCreateServiceInstance(): Can't create service '", name, "' instance: 0x", code);
  message.Commit();
}

// Once a result is fixed, a lock-free read answers at once. Otherwise the mutex lets one caller
// through, and the state is read again under it. A failed attempt is recorded as well, so the
// timer is never retried and later calls get eFail.
result_t RootServiceLocator::EnsureTimer() {
  auto answer = [](uint32_t state) { return state == kTimerCreated ? sOk : eFail; };
  uint32_t state = m_timerState.load();
  if (state != kTimerNotTried) return answer(state);
  std::lock_guard<std::recursive_mutex> guard(m_timerMutex);
  state = m_timerState.load();
  if (state != kTimerNotTried) return answer(state);
  IObject* timer = nullptr;
  const result_t r =
      CreateServiceInstance(&SystemGetObjectFactory, ITimer::IID, kTimerServiceClsid, "YLA Timer", &timer, false);
  if (timer) timer->Release();
  // A sequentially consistent exchange is the full barrier before publishing.
  m_timerState.exchange(Succeeded(r) ? kTimerCreated : kTimerFailed, std::memory_order_seq_cst);
  return r;
}

// Basic services come from the stored objects. Other ids go to the built-in services, then to the
// timer made on first request, then to children and registrations, and are refused once the
// locator is closed. Exceptions become result codes.
result_t RootServiceLocator::GetInterface(iid_t iid, clsid_t clsid, void** out) {
  if (!out) return eInvalidArgument;
  try {
    switch (iid) {
      case ITracer::IID:
        if (!m_tracer) break;
        return m_tracer->QueryInterface(iid, out);
      case IAllocator::IID:
        if (!m_allocator) break;
        return m_allocator->QueryInterface(iid, out);
      case IMetaInfoRegistry::IID:
      case IMetaInfoProviderRegistry::IID:
        if (!m_metaInfo) break;
        return m_metaInfo->QueryInterface(iid, out);
      case IFactoryRegistry::IID:
        *out = static_cast<IFactoryRegistry*>(&m_factoryRegistry);
        return sOk;
      case IServiceRegistry::IID:
        *out = static_cast<IServiceRegistry*>(&m_registrations);
        return sOk;
      case IPSFactoryRegistry::IID:
      case IPSFactoryProviderRegistry::IID:
        if (!m_psFactoryRegistry) break;
        return m_psFactoryRegistry->QueryInterface(iid, out);
      case IThreadManager::IID:
      case IThreadProvider::IID:
      case IThreadPoolFactory::IID:
        if (!m_threadManager) break;
        return m_threadManager->QueryInterface(iid, out);
      case IChildLocators::IID:
        *out = static_cast<IChildLocators*>(this);
        AddRef();
        return sOk;
      default:
        // Above kStopping, meaning closed or shut down, no built-in or delegated lookup is made.
        if (m_state.load() > kStopping) return eInvalidState;
        {
          result_t r = m_builtIn.GetInterface(iid, clsid, out);
          if (r != eNoInterface) return r;
        }
        // After EnsureTimer succeeds the built-in table is asked again, because
        // CreateServiceInstance recorded the timer there.
        if (iid == ITimer::IID && m_state.load() <= kStopping) {
          result_t r = EnsureTimer();
          if (Failed(r)) return r;
          return m_builtIn.GetInterface(iid, clsid, out);
        }
        if (m_state.load() > kStopping) break;
        return AskChildrenAndRegistrations(iid, clsid, out);
    }
    // A basic service already released by Shutdown.
    *out = nullptr;
    return eNoInterface;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// Children are asked in the order they were added, and the first answer other than eNoInterface
// wins, errors included. Registrations are asked only when no child answers. The shared lock stays
// held across the calls into children.
result_t RootServiceLocator::AskChildrenAndRegistrations(iid_t iid, clsid_t clsid, void** out) {
  {
    SharedLockGuard guard(m_lock);
    const uint32_t count = m_children.size();
    for (uint32_t i = 0; i < count; ++i) {
      result_t r = m_children[i]->GetInterface(iid, clsid, out);
      if (r != eNoInterface) return r;
    }
    result_t r = m_registrations.GetInterface(iid, clsid, out);
    if (r != eNoInterface) return r;
  }
  *out = nullptr;
  return eNoInterface;
}

result_t RootServiceLocator::AddChildLocator(IServiceLocator* locator) {
  try {
    // A null locator throws here and is converted to a result below.
    if (!locator) throw CheckFailedException(kSource, kAddChildLine);
    // Adding is refused once the locator is past kRunning.
    if (m_state.load() > kRunning) return eInvalidState;
    ExclusiveLockGuard guard(m_lock);
    // A locator already in the list returns eAlreadyDone without taking a second reference.
    for (IServiceLocator* child : m_children)
      if (child == locator) return eAlreadyDone;
    m_children.push_back(locator);
    locator->AddRef();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// Removal is allowed up to kStopping. Later children shift down to keep their order, and the
// reference is released only after the lock is dropped.
result_t RootServiceLocator::RemoveChildLocator(IServiceLocator* locator) {
  try {
    if (!locator) throw CheckFailedException(kSource, kRemoveChildLine);
    if (m_state.load() > kStopping) return eInvalidState;
    IServiceLocator* removed = nullptr;
    {
      ExclusiveLockGuard guard(m_lock);
      for (uint32_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i] != locator) continue;
        removed = m_children[i];
        for (uint32_t j = i + 1; j < m_children.size(); ++j) m_children[j - 1] = m_children[j];
        m_children.resize(m_children.size() - 1);
        break;
      }
    }
    if (!removed) return eNotFound;
    removed->Release();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// Swaps the list out, under the lock when the lock exists, so children are released with no lock
// held. Shutdown and the destructor both call this, and the second call finds an empty list. If
// taking the lock throws, the list is taken without it.
void RootServiceLocator::ReleaseChildren() noexcept {
  vector_t<IServiceLocator*> children;
  try {
    if (m_lock.IsInitialised()) {
      ExclusiveLockGuard guard(m_lock);
      children.swap(m_children);
    } else {
      children.swap(m_children);
    }
  } catch (...) {
    children.swap(m_children);
  }
  for (IServiceLocator* child : children) child->Release();
}

// Only the first call does the work; later calls return sOk. Registrations and the factory
// registry are cleared while stopping. Once closed, children are released and the built-in pool is
// told to drop to zero threads and zero idle timeout, then built-in and basic services are
// released. The allocator and parent remain until destruction.
result_t RootServiceLocator::Shutdown() {
  const int32_t state = m_state.load();
  if (state >= kStopping) return sOk;
  m_state.store(kStopping);
  m_factoryRegistry.Clear();
  m_registrations.Clear();
  m_state.store(kClosed);
  ReleaseChildren();
  try {
    void* p = nullptr;
    if (Succeeded(m_builtIn.GetInterface(kThreadPool1Iid, 0, &p)) && p) {
      IThreadPool1* pool = static_cast<IThreadPool1*>(p);
      ThreadPoolParams params{};
      pool->GetParams(&params);
      params.MinimumThreads = 0;
      params.MaxIdleTimeout = 0;
      pool->SetParams(&params);
      pool->Release();
    }
  } catch (...) {
    // Shutting down: a pool that cannot be tuned still stops with the locator.
  }
  m_builtIn.Clear();
  ReleaseField(m_psFactoryRegistry);
  ReleaseField(m_metaInfo);
  ReleaseField(m_threadManager);
  ReleaseField(m_tracer);
  m_state.store(kShutDown);
  return sOk;
}

// The class factory of the locator.
class RootServiceLocatorFactory : public ObjectRootEx<NoServiceStrategy>, public IObjectFactory {
 public:
  using interfaces = InterfaceList<IObjectFactory>;

  // Takes the parent's allocator for the locator's memory, then creates and initialises the
  // locator. The temporary allocator reference is dropped after Create. After QueryInterface the
  // creator's reference is released, so on failure the locator is destroyed and on success the
  // caller holds the only reference.
  result_t CreateInstance(IServiceLocator* parent, iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    IAllocator* memory = nullptr;
    if (parent) {
      result_t r = parent->GetInterface(IAllocator::IID, 0, out_ptr(&memory));
      if (Failed(r)) return r;
    }
    RootServiceLocator* locator = nullptr;
    try {
      locator = RootServiceLocator::Create(parent, memory);
    } catch (...) {
      if (memory) memory->Release();
      return ReportCurrentExceptionToLocator(parent, kObjectConstructionPrefix);
    }
    if (memory) memory->Release();
    result_t r = locator->Init();
    if (Failed(r)) {
      locator->Release();
      return r;
    }
    r = locator->QueryInterface(iid, out);
    locator->Release();
    return r;
  }
};

}  // namespace

// Serves only the root locator class id; any other id nulls out and returns eNotImplemented. The
// heap-made factory is handed out through QueryInterface and its creation reference is then
// released.
result_t RootLocatorGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  if (!out) return eInvalidArgument;
  if (clsid != kRootServiceLocatorClsid) {
    *out = nullptr;
    return eNotImplemented;
  }
  result_t r = sOk;
  auto* factory = NewHeapObject<RootServiceLocatorFactory>(locator, &r);
  if (!factory) return r;
  r = factory->QueryInterface(IObjectFactory::IID, reinterpret_cast<void**>(out));
  factory->Release();
  return r;
}

}  // namespace yla
