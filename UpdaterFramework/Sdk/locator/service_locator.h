#pragma once
// The host's service locator: class factories by class id and service holders by
// service key, with an index of the interface ids each holder answers.
#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>

#include "locator/locator_interfaces.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/sync/rw_lock.h"
#include "yla/system/interfaces/environment.h"
#include "yla/system/interfaces/factory_registry.h"

namespace yla_helpers {

// The faces every locator of the host shows.
class LocatorBase : public yla::ObjectRootEx<yla::NoServiceStrategy>,
                    public yla::IServiceLocator,
                    public yla::IAllocator,
                    public yla::ITracer,
                    public yla::IFactoryRegistry,
                    public yla::IEnvironment,
                    public ILocatorController {
 public:
  virtual ~LocatorBase() = default;
};

class SLocImpl : public yla::IShutdown, public LocatorBase {
 public:
  class DelegatingLocator;
  using interfaces = yla::InterfaceList<yla::IShutdown, yla::IServiceLocator>;

  // Throws SystemException when the table lock cannot be created.
  SLocImpl();
  ~SLocImpl() override;
  SLocImpl(const SLocImpl&) = delete;
  SLocImpl& operator=(const SLocImpl&) = delete;

  // Not reference counted. These stay callable while a derived part is already
  // destroyed, since objects made with this locator may let go of it then.
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  result_t QueryInterface(iid_t iid, void** out) override;

  // IShutdown: releases every service holder, in passes; always 0.
  result_t Shutdown() override;
  // IEnvironment: asks the environment service under kHostEnvironmentKey.
  result_t ExpandEnvironmentVars(const char16_t* text, yla::wstring_t* out) override;
  // IAllocator: plain malloc, realloc and free.
  void* Alloc(uint32_t size) override;
  void* Realloc(void* block, uint32_t size) override;
  void Free(void* block) override;
  // ILocatorController
  result_t SetTraceOptions(const TraceOptions* options) override;
  // ITracer: the locator's own tracer, writing to standard output or the trace file.
  result_t BeginMessage(int32_t level, char** buffer, uint32_t size) override;
  result_t CommitMessage(char* buffer, int32_t length) override;
  // IFactoryRegistry
  result_t RegisterClassFactory(clsid_t clsid, yla::IObjectFactory* factory) override;
  result_t UnregisterClassFactory(clsid_t clsid) override;
  result_t GetClassFactory(clsid_t clsid, yla::IObjectFactory** out) override;
  // ILocatorController
  result_t AddServiceHolder(uint32_t key, const yla::vector_t<uint32_t>* iids, IServiceHolder* holder) override;
  result_t RemoveServiceHolder(uint32_t key) override;
  result_t GetServiceHolder(uint32_t key, IServiceHolder** out) override;
  // IServiceLocator
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override;

  // The reference-counted go-between that services receive instead of this object.
  yla::IServiceLocator* Delegating() const;

 protected:
  // Cuts the delegating locator off; later calls through it fail.
  void DetachDelegating();

 private:
  std::map<uint32_t, yla::objptr_t<yla::IObjectFactory>> m_factories;
  DelegatingLocator* m_delegating = nullptr;
  std::map<uint32_t, yla::objptr_t<IServiceHolder>> m_services;
  std::map<uint32_t, yla::objptr_t<IServiceHolder>> m_interfaces;
  yla::RWLock m_lock;
  std::recursive_mutex m_traceMutex;
  uint32_t m_traceLevel = 0xFFFFFFFFu;
  std::ostream* m_traceOut;
  std::ofstream m_traceFile;
};

// Forwards to a locator until the locator detaches it at its destruction; then
// every call fails with eNotImplemented (null from the allocator).
class SLocImpl::DelegatingLocator : public LocatorBase {
 public:
  using interfaces = yla::InterfaceList<yla::IServiceLocator>;

  explicit DelegatingLocator(SLocImpl* locator);
  void Detach();

  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override;
  result_t ExpandEnvironmentVars(const char16_t* text, yla::wstring_t* out) override;
  void* Alloc(uint32_t size) override;
  void* Realloc(void* block, uint32_t size) override;
  void Free(void* block) override;
  result_t BeginMessage(int32_t level, char** buffer, uint32_t size) override;
  result_t CommitMessage(char* buffer, int32_t length) override;
  result_t RegisterClassFactory(clsid_t clsid, yla::IObjectFactory* factory) override;
  result_t UnregisterClassFactory(clsid_t clsid) override;
  result_t GetClassFactory(clsid_t clsid, yla::IObjectFactory** out) override;
  result_t AddServiceHolder(uint32_t key, const yla::vector_t<uint32_t>* iids, IServiceHolder* holder) override;
  result_t RemoveServiceHolder(uint32_t key) override;
  result_t GetServiceHolder(uint32_t key, IServiceHolder** out) override;
  result_t SetTraceOptions(const TraceOptions* options) override;

 private:
  std::atomic<yla::IServiceLocator*> m_locator;
  std::atomic<yla::IAllocator*> m_allocator;
  std::atomic<yla::ITracer*> m_tracer;
  std::atomic<yla::IFactoryRegistry*> m_registry;
  std::atomic<yla::IEnvironment*> m_environment;
  std::atomic<ILocatorController*> m_controller;
};

// One service: made on first request through its class's factory, kept until shutdown.
class ServiceHolderImpl : public IServiceHolder, public yla::ObjectRootEx<yla::NoServiceStrategy> {
 public:
  using interfaces = yla::InterfaceList<IServiceHolder>;

  // A given object is served as it is; otherwise it is made on first request.
  ServiceHolderImpl(clsid_t clsid, uint32_t key, yla::IObject* object);
  virtual ~ServiceHolderImpl();

  result_t GetObject(yla::IServiceLocator* locator, iid_t iid, void** out) override;
  result_t Shutdown() override;
  result_t CanRelease() override;
  result_t AddDependencies(const yla::vector_t<uint32_t>* keys) override;
  result_t SetTracePrefix(const yla::string_t* prefix) override;
  result_t SetConstructorCaller(IConstuctorCaller* caller) override;

 private:
  clsid_t m_clsid;
  uint32_t m_key;
  yla::IObject* m_object;
  yla::vector_t<uint32_t> m_dependencies;
  yla::string_t m_prefix;
  yla::objptr_t<IConstuctorCaller> m_caller;
  std::recursive_mutex m_mutex;
};

// Makes a holder for the class (key 0: the class id is the key) and registers it
// with the locator's controller. An entry that lists IMetaInfoProvider or
// IPSFactoryProvider is handed to the framework registries instead, when that works.
result_t AddServiceHolder(yla::IServiceLocator* locator, clsid_t clsid, const yla::vector_t<uint32_t>* iids,
                          yla::IObject* object, uint32_t key);

}  // namespace yla_helpers
