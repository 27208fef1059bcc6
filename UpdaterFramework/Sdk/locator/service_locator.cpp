/*
 * Implements the host's service locator: a malloc allocator, a tracer writing level-stamped lines
 * to standard output or a file, a class-factory registry keyed by class id, and a service table
 * keyed both by service key and by interface id. Services never get SLocImpl itself.
 * ServiceHolderImpl::GetObject receives the DelegatingLocator, which forwards to SLocImpl until
 * DetachDelegating cuts it off. Each holder makes its service on first request through an
 * intercept locator and then caches it.
 */
#include "locator/service_locator.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>
#include <vector>

#include "lp_vesk_tools/esmmisc.h"
#include "locator/intercept_locator.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/system/interfaces/ps_factory.h"

namespace yla_helpers {

using namespace yla;

namespace {

// Bytes in front of every message buffer that hold its level as a uint32_t; callers only see the
// pointer past them.
constexpr uint32_t kLevelHeader = 4;

const char* LevelName(uint32_t level) {
  static const char* const kNames[] = {"NON", "ALW", "CRT", "ERR", "DNG", "WRN",
                                       "IMP", "INF", "DBG", "PRN", "ANY"};
  // Hundreds pick the name: 300 gives index 3, "ERR"; 250 gives "CRT"; 1100 or more gives "N/A".
  uint32_t index = level / 100;
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "N/A";
}

}  // namespace

// ---------------------------------------------------------------------------
// SLocImpl

SLocImpl::SLocImpl() : m_traceOut(&std::cout) {
  int e = m_lock.Init();
  if (e != 0) YLA_THROW(SystemException, ResultFromErrno(e), u"Can't create the locator's lock");
  result_t r = sOk;
  // Made with no locator of its own; it keeps raw pointers back into this object until detached.
  m_delegating = NewHeapObject<DelegatingLocator>(nullptr, &r, this);
  if (!m_delegating) YLA_THROW(SystemException, r, u"Can't create the delegating locator");
}

SLocImpl::~SLocImpl() {
  // Services go before the factories that close their libraries.
  Shutdown();
  m_factories.clear();
  // Runs after the factories are gone, so a service still holding the delegating locator gets
  // eNotImplemented instead of reaching this object.
  DetachDelegating();
  if (m_traceFile.is_open()) m_traceFile.close();
  m_interfaces.clear();
  m_services.clear();
}

result_t SLocImpl::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  void* face = detail::FindFace<SLocImpl>(this, iid);
  *out = face;
  return face ? sOk : eNoInterface;
}

IServiceLocator* SLocImpl::Delegating() const { return m_delegating; }

void SLocImpl::DetachDelegating() {
  if (!m_delegating) return;
  // Detached first, so copies held by services stop forwarding even if they outlive the reference
  // dropped next; a second call does nothing.
  m_delegating->Detach();
  static_cast<IServiceLocator*>(m_delegating)->Release();
  m_delegating = nullptr;
}

result_t SLocImpl::Shutdown() {
  // These references keep every holder, and so its service, alive after the maps are emptied
  // below.
  std::vector<objptr_t<IServiceHolder>> holders;
  try {
    {
      SharedLockGuard guard(m_lock);
      holders.reserve(m_services.size());
      for (auto& entry : m_services) holders.push_back(entry.second);
    }
    std::map<uint32_t, objptr_t<IServiceHolder>> services;
    std::map<uint32_t, objptr_t<IServiceHolder>> interfaces;
    {
      ExclusiveLockGuard guard(m_lock);
      services.swap(m_services);
      interfaces.swap(m_interfaces);
    }
    // Released outside the lock: a service's destruction may call the locator.
    services.clear();
    interfaces.clear();
  } catch (...) {
    holders.clear();
    return sOk;
  }
  // Holders whose object only they still hold are dropped, pass after pass, while any pass drops
  // one. For example, if A's service holds B's, pass one drops A and so B's extra reference, pass
  // two drops B, and pass three ends the loop.
  for (;;) {
    bool released = false;
    for (auto it = holders.begin(); it != holders.end();) {
      if ((*it)->CanRelease() == sOk) {
        it = holders.erase(it);
        released = true;
      } else {
        ++it;
      }
    }
    if (!released) break;
  }
  // Holders still answering eFound are released anyway; holder Shutdown is not called here.
  holders.clear();
  return sOk;
}

result_t SLocImpl::ExpandEnvironmentVars(const char16_t* text, wstring_t* out) {
  IEnvironment* environment = nullptr;
  // Asks by the host environment key, so GetInterface searches the service table instead of
  // returning this object's own IEnvironment face, which it gives only for clsid 0.
  if (Failed(GetInterface(IEnvironment::IID, kHostEnvironmentKey, out_ptr(&environment))) || !environment)
    return eNotImplemented;
  result_t r = environment->ExpandEnvironmentVars(text, out);
  environment->Release();
  return r;
}

void* SLocImpl::Alloc(uint32_t size) { return std::malloc(size); }
void* SLocImpl::Realloc(void* block, uint32_t size) { return std::realloc(block, size); }
void SLocImpl::Free(void* block) { std::free(block); }

result_t SLocImpl::SetTraceOptions(const TraceOptions* options) {
  if (!options) return eInvalidArgument;
  std::lock_guard<std::recursive_mutex> guard(m_traceMutex);
  // The level is always replaced; output changes only for a non-empty path, the file is truncated,
  // and if it fails to open, m_traceOut stays as it was.
  m_traceLevel = options->level;
  if (options->filePath && *options->filePath) {
    m_traceFile.close();
    m_traceFile.open(options->filePath, std::ios::out | std::ios::trunc);
    if (m_traceFile.is_open()) m_traceOut = &m_traceFile;
  }
  return sOk;
}

result_t SLocImpl::BeginMessage(int32_t level, char** buffer, uint32_t size) {
  if (!buffer) return eInvalidArgument;
  if (size > 0xFFFFFFFFu - kLevelHeader) {
    *buffer = nullptr;
    return eOutOfMemory;
  }
  if (!*buffer) {
    // New messages above m_traceLevel are refused: with 300 set, a level 700 message gets eFail; a
    // negative level becomes a huge unsigned value.
    if (static_cast<uint32_t>(level) > m_traceLevel) return eFail;
    char* block = static_cast<char*>(std::malloc(size + kLevelHeader));
    if (!block) return eOutOfMemory;
    uint32_t stored = static_cast<uint32_t>(level);
    std::memcpy(block, &stored, kLevelHeader);
    *buffer = block + kLevelHeader;
    return sOk;
  }
  // Grows the real block, which starts kLevelHeader bytes before the caller's pointer, so the
  // stored level moves with it.
  char* block = static_cast<char*>(std::realloc(*buffer - kLevelHeader, size + kLevelHeader));
  if (!block) {
    std::free(*buffer - kLevelHeader);
    *buffer = nullptr;
    return eOutOfMemory;
  }
  *buffer = block + kLevelHeader;
  return sOk;
}

result_t SLocImpl::CommitMessage(char* buffer, int32_t length) {
  if (!buffer) return eInvalidArgument;
  char* block = buffer - kLevelHeader;
  uint32_t level = 0;
  std::memcpy(&level, block, kLevelHeader);
  size_t textLength = length < 0 ? std::strlen(buffer) : static_cast<size_t>(length);
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    std::free(block);
    return eInvalidArgument;
  }
  // Seconds since the epoch reduced to the UTC time of day: 45296 gives 12:34:56, and tv_nsec
  // 789000000 adds .789.
  uint64_t secondsOfDay = static_cast<uint64_t>(now.tv_sec) % 86400;
  char head[96];
  std::snprintf(head, sizeof head, "YLA_TRACE: %02u:%02u:%02u.%03u   %04d\t%s\t",
                static_cast<unsigned>(secondsOfDay / 3600), static_cast<unsigned>(secondsOfDay / 60 % 60),
                static_cast<unsigned>(secondsOfDay % 60), static_cast<unsigned>(now.tv_nsec / 1000000),
                static_cast<int32_t>(static_cast<uint32_t>(pthread_self())), LevelName(level));
  {
    // Shared with SetTraceOptions, so the stream cannot change in the middle of a line; the flush
    // puts each line out at once.
    std::lock_guard<std::recursive_mutex> guard(m_traceMutex);
    m_traceOut->write(head, static_cast<std::streamsize>(std::strlen(head)));
    m_traceOut->write(buffer, static_cast<std::streamsize>(textLength));
    m_traceOut->put('\n');
    m_traceOut->flush();
  }
  // The block is freed on every return past the null check, so the buffer must not be used again.
  std::free(block);
  return sOk;
}

result_t SLocImpl::RegisterClassFactory(clsid_t clsid, IObjectFactory* factory) {
  try {
    // emplace keeps an existing entry: a second factory for the same class id is not stored, yet
    // sOk is returned.
    m_factories.emplace(clsid, objptr_t<IObjectFactory>(factory));
    return sOk;
  } catch (...) {
    return eOutOfMemory;
  }
}

result_t SLocImpl::UnregisterClassFactory(clsid_t clsid) {
  auto it = m_factories.find(clsid);
  if (it == m_factories.end()) return sFalse;
  // Moved out first so the factory, whose destruction may close a library, is released after its
  // map entry is gone.
  objptr_t<IObjectFactory> factory = std::move(it->second);
  m_factories.erase(it);
  return sOk;
}

result_t SLocImpl::GetClassFactory(clsid_t clsid, IObjectFactory** out) {
  if (!out) return eInvalidArgument;
  auto it = m_factories.find(clsid);
  // eNotSupported for an unknown class id; otherwise the caller gets its own reference.
  if (it == m_factories.end()) return eNotSupported;
  *out = it->second.get();
  if (*out) (*out)->AddRef();
  return sOk;
}

result_t SLocImpl::AddServiceHolder(uint32_t key, const vector_t<uint32_t>* iids, IServiceHolder* holder) {
  try {
    ExclusiveLockGuard guard(m_lock);
    // A taken key returns sFalse and adds nothing; an interface id already mapped keeps its first
    // holder, since emplace does not replace it.
    if (m_services.count(key)) return sFalse;
    m_services.emplace(key, objptr_t<IServiceHolder>(holder));
    if (iids)
      for (uint32_t iid : *iids) m_interfaces.emplace(iid, objptr_t<IServiceHolder>(holder));
    return sOk;
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t SLocImpl::RemoveServiceHolder(uint32_t key) {
  objptr_t<IServiceHolder> kept;
  try {
    ExclusiveLockGuard guard(m_lock);
    auto found = m_services.find(key);
    if (found == m_services.end()) return eNotFound;
    // Drops every interface id mapped to this holder, not only the ids it was added with.
    for (auto it = m_interfaces.begin(); it != m_interfaces.end();) {
      if (it->second == found->second)
        it = m_interfaces.erase(it);
      else
        ++it;
    }
    kept = std::move(found->second);
    m_services.erase(found);
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  } catch (...) {
    return ResultFromCurrentException();
  }
  // Released after the lock is gone, since destroying the holder may release a service that calls
  // the locator.
  kept.reset();
  return sOk;
}

result_t SLocImpl::GetServiceHolder(uint32_t key, IServiceHolder** out) {
  if (!out) return eInvalidArgument;
  try {
    SharedLockGuard guard(m_lock);
    auto it = m_services.find(key);
    if (it == m_services.end()) return eNotFound;
    *out = it->second.get();
    (*out)->AddRef();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t SLocImpl::GetInterface(iid_t iid, clsid_t clsid, void** out) {
  if (!out) return eInvalidArgument;
  IObject* own = nullptr;
  switch (iid) {
    case IAllocator::IID: own = static_cast<IAllocator*>(this); break;
    case ITracer::IID: own = static_cast<ITracer*>(this); break;
    case IFactoryRegistry::IID: own = static_cast<IFactoryRegistry*>(this); break;
    case ILocatorController::IID: own = static_cast<ILocatorController*>(this); break;
    // Answered here only for clsid 0; with a key it becomes a service lookup, which is how
    // ExpandEnvironmentVars reaches the host environment service.
    case IEnvironment::IID:
      if (clsid == 0) own = static_cast<IEnvironment*>(this);
      break;
    default: break;
  }
  if (own) {
    own->AddRef();
    *out = own;
    return sOk;
  }
  *out = nullptr;
  objptr_t<IServiceHolder> holder;
  try {
    SharedLockGuard guard(m_lock);
    // A non-zero clsid is matched against the service keys, which default to the class id; zero
    // picks the holder mapped to the interface id.
    if (clsid != 0) {
      auto it = m_services.find(clsid);
      if (it != m_services.end()) holder = it->second;
    } else {
      auto it = m_interfaces.find(iid);
      if (it != m_interfaces.end()) holder = it->second;
    }
  } catch (...) {
    return ResultFromCurrentException();
  }
  if (!holder) return eNoInterface;
  // After DetachDelegating no service is handed out, since services only ever receive the
  // delegating locator.
  if (!m_delegating) return eNotImplemented;
  // Outside the lock: the service may ask the locator for others, or for itself.
  return holder->GetObject(m_delegating, iid, out);
}

// ---------------------------------------------------------------------------
// DelegatingLocator

SLocImpl::DelegatingLocator::DelegatingLocator(SLocImpl* locator)
    : m_locator(static_cast<IServiceLocator*>(locator)),
      m_allocator(static_cast<IAllocator*>(locator)),
      m_tracer(static_cast<ITracer*>(locator)),
      m_registry(static_cast<IFactoryRegistry*>(locator)),
      m_environment(static_cast<IEnvironment*>(locator)),
      m_controller(static_cast<ILocatorController*>(locator)) {}

// Afterwards forwarding calls return eNotImplemented, Alloc and Realloc return null and Free does
// nothing.
void SLocImpl::DelegatingLocator::Detach() {
  m_locator = nullptr;
  m_allocator = nullptr;
  m_tracer = nullptr;
  m_registry = nullptr;
  m_environment = nullptr;
  m_controller = nullptr;
}

result_t SLocImpl::DelegatingLocator::GetInterface(iid_t iid, clsid_t clsid, void** out) {
  if (!out) return eInvalidArgument;
  IObject* own = nullptr;
  // Own faces are answered even after detaching, IEnvironment for any clsid; ILocatorController is
  // not among them and comes from the locator through the forward below.
  switch (iid) {
    case IAllocator::IID: own = static_cast<IAllocator*>(this); break;
    case ITracer::IID: own = static_cast<ITracer*>(this); break;
    case IFactoryRegistry::IID: own = static_cast<IFactoryRegistry*>(this); break;
    case IEnvironment::IID: own = static_cast<IEnvironment*>(this); break;
    default: break;
  }
  if (own) {
    own->AddRef();
    *out = own;
    return sOk;
  }
  *out = nullptr;
  IServiceLocator* locator = m_locator.load();
  return locator ? locator->GetInterface(iid, clsid, out) : eNotImplemented;
}

result_t SLocImpl::DelegatingLocator::ExpandEnvironmentVars(const char16_t* text, wstring_t* out) {
  IEnvironment* e = m_environment.load();
  return e ? e->ExpandEnvironmentVars(text, out) : eNotImplemented;
}
void* SLocImpl::DelegatingLocator::Alloc(uint32_t size) {
  IAllocator* a = m_allocator.load();
  return a ? a->Alloc(size) : nullptr;
}
void* SLocImpl::DelegatingLocator::Realloc(void* block, uint32_t size) {
  IAllocator* a = m_allocator.load();
  return a ? a->Realloc(block, size) : nullptr;
}
void SLocImpl::DelegatingLocator::Free(void* block) {
  IAllocator* a = m_allocator.load();
  if (a) a->Free(block);
}
result_t SLocImpl::DelegatingLocator::BeginMessage(int32_t level, char** buffer, uint32_t size) {
  // m_tracer points at the SLocImpl, so virtual dispatch reaches a derived tracer such as
  // HostLocatorImpl's journal.
  ITracer* t = m_tracer.load();
  return t ? t->BeginMessage(level, buffer, size) : eNotImplemented;
}
result_t SLocImpl::DelegatingLocator::CommitMessage(char* buffer, int32_t length) {
  ITracer* t = m_tracer.load();
  return t ? t->CommitMessage(buffer, length) : eNotImplemented;
}
result_t SLocImpl::DelegatingLocator::RegisterClassFactory(clsid_t clsid, IObjectFactory* factory) {
  IFactoryRegistry* r = m_registry.load();
  return r ? r->RegisterClassFactory(clsid, factory) : eNotImplemented;
}
result_t SLocImpl::DelegatingLocator::UnregisterClassFactory(clsid_t clsid) {
  IFactoryRegistry* r = m_registry.load();
  return r ? r->UnregisterClassFactory(clsid) : eNotImplemented;
}
result_t SLocImpl::DelegatingLocator::GetClassFactory(clsid_t clsid, IObjectFactory** out) {
  IFactoryRegistry* r = m_registry.load();
  return r ? r->GetClassFactory(clsid, out) : eNotImplemented;
}
result_t SLocImpl::DelegatingLocator::AddServiceHolder(uint32_t key, const vector_t<uint32_t>* iids,
                                                       IServiceHolder* holder) {
  ILocatorController* c = m_controller.load();
  return c ? c->AddServiceHolder(key, iids, holder) : eNotImplemented;
}
result_t SLocImpl::DelegatingLocator::RemoveServiceHolder(uint32_t key) {
  ILocatorController* c = m_controller.load();
  return c ? c->RemoveServiceHolder(key) : eNotImplemented;
}
result_t SLocImpl::DelegatingLocator::GetServiceHolder(uint32_t key, IServiceHolder** out) {
  ILocatorController* c = m_controller.load();
  return c ? c->GetServiceHolder(key, out) : eNotImplemented;
}
result_t SLocImpl::DelegatingLocator::SetTraceOptions(const TraceOptions* options) {
  ILocatorController* c = m_controller.load();
  return c ? c->SetTraceOptions(options) : eNotImplemented;
}

// ---------------------------------------------------------------------------
// ServiceHolderImpl

ServiceHolderImpl::ServiceHolderImpl(clsid_t clsid, uint32_t key, IObject* object)
    : m_clsid(clsid), m_key(key ? key : clsid), m_object(object) {
  // The holder keeps its own reference to a given object; with none, the service is made on first
  // request. The key falls back to the class id when it is 0.
  if (m_object) m_object->AddRef();
}

ServiceHolderImpl::~ServiceHolderImpl() {
  if (m_object) m_object->Release();
}

result_t ServiceHolderImpl::GetObject(IServiceLocator* locator, iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  // Recursive, so a call back into this holder from the same thread while its service is being
  // made does not deadlock.
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (m_object) return m_object->QueryInterface(iid, out);
  *out = nullptr;
  objptr_t<IServiceLocator> intercept;
  // Each creation gets a new intercept locator with the holder's current dependencies, key and
  // prefix, and the class factory is found through it, which reaches the locator's registry.
  result_t r = CreateInterceptServiceLocator(locator, m_dependencies, m_key, m_prefix, intercept.receive());
  if (Failed(r)) return r;
  objptr_t<IFactoryRegistry> registry;
  r = intercept->GetInterface(IFactoryRegistry::IID, 0, registry.receive_void());
  if (Failed(r)) return r;
  if (!registry) return eNoInterface;
  objptr_t<IObjectFactory> factory;
  r = registry->GetClassFactory(m_clsid, factory.receive());
  if (Failed(r)) return r;
  if (!factory) return eNotImplemented;
  void* created = nullptr;
  r = factory->CreateInstance(intercept.get(), iid, &created);
  if (Failed(r)) return r;
  if (!created) return eNoInterface;
  IObject* object = static_cast<IObject*>(created);
  // The constructor caller runs before caching: on failure the new object is released and the next
  // request tries again.
  if (m_caller) {
    r = m_caller->Call(object);
    if (Failed(r)) {
      object->Release();
      return r;
    }
  }
  // One reference for the holder; the one from CreateInstance goes to the caller through out.
  object->AddRef();
  m_object = object;
  *out = created;
  return sOk;
}

result_t ServiceHolderImpl::Shutdown() {
  IShutdown* shutdown = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The object is taken out under the lock; IShutdown::Shutdown runs after the lock is released,
    // through the reference that QueryInterface added.
    if (m_object) {
      if (Failed(m_object->QueryInterface(IShutdown::IID, out_ptr(&shutdown)))) shutdown = nullptr;
      IObject* object = m_object;
      m_object = nullptr;
      object->Release();
    }
  }
  if (shutdown) {
    shutdown->Shutdown();
    shutdown->Release();
  }
  return sOk;
}

result_t ServiceHolderImpl::CanRelease() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (!m_object) return sOk;
  m_object->AddRef();
  // Release returns the count left after the probe: 1 means only the holder has the object; with
  // one client as well it returns 2, giving eFound.
  return m_object->Release() == 1 ? sOk : eFound;
}

result_t ServiceHolderImpl::AddDependencies(const vector_t<uint32_t>* keys) {
  if (!keys) return eInvalidArgument;
  try {
    // Replaces the list instead of adding to it, and affects only objects made after this call.
    m_dependencies = *keys;
  } catch (...) {
    return ResultFromCurrentException();
  }
  return sOk;
}

result_t ServiceHolderImpl::SetTracePrefix(const string_t* prefix) {
  if (!prefix) return eInvalidArgument;
  try {
    m_prefix = *prefix;
  } catch (...) {
    return ResultFromCurrentException();
  }
  return sOk;
}

result_t ServiceHolderImpl::SetConstructorCaller(IConstuctorCaller* caller) {
  m_caller = caller;
  return sOk;
}

// ---------------------------------------------------------------------------

result_t AddServiceHolder(IServiceLocator* locator, clsid_t clsid, const vector_t<uint32_t>* iids, IObject* object,
                          uint32_t key) {
  if (!locator) return eInvalidArgument;
  static const vector_t<uint32_t> kNoIds;
  const vector_t<uint32_t>* holderIds = iids ? iids : &kNoIds;
  vector_t<uint32_t> otherIds;
  // Provider ids go to their registries instead of a holder, except for the two registry classes
  // themselves; 0x59e90960 is the class RegisterHostServices registers as PSFactoryRegistry.
  if (iids && clsid != kMetaInfoRegistryClsid && clsid != 0x59e90960) {
    // Starts failed, so a list with no provider id goes whole to the holder.
    // {IMetaInfoProvider::IID, X} registers the provider and builds a holder for {X}, while the
    // provider id alone returns sOk with no holder.
    result_t running = eNotFound;
    for (uint32_t iid : *iids) {
      if (iid == IMetaInfoProvider::IID)
        running = RegisterMetaInfoProviderClass(locator, clsid);
      else if (iid == IPSFactoryProvider::IID)
        running = RegisterPSFactoryProviderClass(locator, clsid);
      else {
        otherIds.push_back(iid);
        continue;
      }
      // A failed provider registration is traced at level 300 and ends the loop; the holder then
      // gets the whole list, provider ids included.
      if (Failed(running)) {
        objptr_t<ITracer> tracer;
        if (Succeeded(locator->GetInterface(ITracer::IID, 0, tracer.receive_void())) && tracer)
          Trace(tracer.get(), 300, "\tLaSp\tregistration of provider class 0x", hex, clsid, " failed: ",
                ResultCode(running));
        break;
      }
    }
    if (Succeeded(running)) {
      // The provider is registered; the entry's other ids still need a holder.
      if (otherIds.empty()) return sOk;
      holderIds = &otherIds;
    }
  }
  result_t r = sOk;
  auto* holder = NewHeapObject<ServiceHolderImpl>(locator, &r, clsid, key, object);
  if (!holder) return r;
  objptr_t<IServiceHolder> holderRef = objptr_t<IServiceHolder>::adopt(holder);
  objptr_t<ILocatorController> controller;
  r = locator->GetInterface(ILocatorController::IID, 0, controller.receive_void());
  if (Failed(r)) return r;
  if (!controller) return eNoInterface;
  // Same key rule as the holder's own; a taken key yields sFalse, and the new holder is released
  // when holderRef goes.
  return controller->AddServiceHolder(key ? key : clsid, holderIds, holderRef.get());
}

}  // namespace yla_helpers
