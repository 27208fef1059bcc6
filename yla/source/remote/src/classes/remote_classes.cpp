#include "yla/remote/classes/remote_classes.h"

#include <atomic>
#include <map>
#include <mutex>

#include "server/orpc_servers.h"
#include "transports/transports.h"
#include "yla/remote/generated/remoting_ps_factories.h"
#include "yla/remote/info/remoting_info.h"
#include "yla/remote/orpc/endpoint.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/system/interfaces/ps_factory.h"

namespace yla {
namespace remote {

namespace {

typedef result_t (*CreateFn)(IServiceLocator* locator, iid_t iid, void** out);

// One factory object per getter call; its class decides what CreateInstance makes.
class ClassFactory final : public IObjectFactory {
 public:
  explicit ClassFactory(CreateFn create) : m_create(create) { detail::ModuleLockIncrement(); }
  ~ClassFactory() { detail::ModuleLockDecrement(); }
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  uint32_t AddRef() override { return m_refs.fetch_add(1) + 1; }
  uint32_t Release() override {
    const uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    if (iid != 0 && iid != IObjectFactory::IID) {
      *out = nullptr;
      return eNoInterface;
    }
    AddRef();
    *out = static_cast<IObjectFactory*>(this);
    return sOk;
  }
  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    return m_create(locator, iid, out);
  }

 private:
  CreateFn m_create;
  std::atomic<uint32_t> m_refs{1};
};

struct ClassRow {
  clsid_t clsid;
  CreateFn create;
};

template <size_t N>
result_t AskRows(const ClassRow (&rows)[N], IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  if (!out) return eInvalidArgument;
  for (const ClassRow& row : rows) {
    if (row.clsid != clsid) continue;
    try {
      *out = new ClassFactory(row.create);
      return sOk;
    } catch (...) {
      *out = nullptr;
      return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
    }
  }
  *out = nullptr;
  return eNotImplemented;
}

template <clsid_t Clsid>
result_t CreateTransportInstance(IServiceLocator* locator, iid_t iid, void** out) {
  return MakeTransport(locator, Clsid, iid, out);
}

// ---------------------------------------------------------------------------
// RemotingPSFactoryProvider

class RemotingPSFactoryProvider : public ObjectRootEx<FullServiceStrategy>, public IPSFactoryRegistry {
 public:
  using interfaces = InterfaceList<Face<IPSFactoryRegistry, IPSFactoryProvider>>;
  explicit RemotingPSFactoryProvider(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t RegisterFactory(iid_t, IPSFactory*) override { return eNotImplemented; }
  result_t UnregisterFactory(iid_t) override { return eNotImplemented; }
  result_t GetFactory(iid_t iid, IPSFactory** out) override {
    for (const RemotablePSFactoryRow& row : kRemotablePSFactories)
      if (row.iid == iid) return row.create(GetLocator(), out);
    return eNotFound;
  }
  result_t EnumerateIds(vector_t<uint32_t>* ids) override {
    if (!ids) return eInvalidArgument;
    try {
      ids->reserve(ids->size() + kRemotablePSFactoryCount);
      for (const RemotablePSFactoryRow& row : kRemotablePSFactories) ids->push_back(row.iid);
    } catch (const std::bad_alloc&) {
      return eOutOfMemory;
    } catch (...) {
      return ResultFromCurrentException();
    }
    return sOk;
  }
};

// ---------------------------------------------------------------------------
// RemotingMetaInfoProvider

class RemotingMetaInfoProvider : public ObjectRootEx<AllocatorStrategy>,
                                 public IMetaInfoProvider,
                                 public IMetaInfoRegistry {
 public:
  using interfaces = InterfaceList<IMetaInfoProvider, IMetaInfoRegistry>;
  explicit RemotingMetaInfoProvider(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t EnumerateIds(vector_t<uint32_t>* ids) override {
    if (!ids) return eInvalidArgument;
    try {
      ids->reserve(ids->size() + kRemotingDescriptorCount);
      for (const SerObjDescriptor* d : kRemotingDescriptors) ids->push_back(d->SerializationId);
    } catch (const std::bad_alloc&) {
      return eOutOfMemory;
    } catch (...) {
      return ResultFromCurrentException();
    }
    return sOk;
  }
  result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) override {
    if (!out) return eInvalidArgument;
    const SerObjDescriptor* d = FindRemotingDescriptor(id);
    if (!d) return eNotFound;
    *out = d;
    return sOk;
  }
  result_t RegisterMetaInfo(const SerObjDescriptor*) override { return eNotImplemented; }
  result_t UnregisterMetaInfo(uint32_t) override { return eNotImplemented; }
  result_t RegisterMetaInfo(uint32_t, const SerObjDescriptor*) override { return eNotImplemented; }
};

// ---------------------------------------------------------------------------
// PSFactoryMap: psfactories registered by interface id. Answered under the id
// of the registry, it offers the registry's whole face: a caller may list it.

class PSFactoryMap : public ObjectRootEx<FullServiceStrategy>, public IPSFactoryRegistry {
 public:
  using interfaces = InterfaceList<IPSFactoryRegistry>;
  explicit PSFactoryMap(IServiceLocator* locator) : ObjectRootEx(locator) {}
  ~PSFactoryMap() {
    for (auto& entry : m_factories) entry.second->Release();
  }

  result_t RegisterFactory(iid_t iid, IPSFactory* factory) override {
    if (!factory) return eInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    try {
      if (m_factories.emplace(iid, factory).second) factory->AddRef();
    } catch (...) {
      return ResultFromCurrentException();
    }
    return sOk;
  }
  result_t UnregisterFactory(iid_t iid) override {
    IPSFactory* factory = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      auto it = m_factories.find(iid);
      if (it == m_factories.end()) return sOk;
      factory = it->second;
      m_factories.erase(it);
    }
    factory->Release();
    return sOk;
  }
  result_t GetFactory(iid_t iid, IPSFactory** out) override {
    if (!out) return eInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_factories.find(iid);
    if (it == m_factories.end()) return eNotFound;
    it->second->AddRef();
    *out = it->second;
    return sOk;
  }
  // The registered ids in ascending order, after what the vector held.
  result_t EnumerateIds(vector_t<uint32_t>* ids) override {
    if (!ids) return eInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    try {
      ids->reserve(ids->size() + static_cast<uint32_t>(m_factories.size()));
      for (const auto& entry : m_factories) ids->push_back(entry.first);
    } catch (const std::bad_alloc&) {
      return eOutOfMemory;
    } catch (...) {
      return ResultFromCurrentException();
    }
    return sOk;
  }

 private:
  std::recursive_mutex m_mutex;
  std::map<uint32_t, IPSFactory*> m_factories;
};

const ClassRow kModuleRows[] = {
    {kOrpcClientConnectorClsid, &CreateOrpcClientConnectorInstance},
    {kThreadBasedORPCServerFactoryClsid, &CreateObject<ThreadBasedORPCServerFactory>},
    {kSelfThreadedTransportClsid, &CreateTransportInstance<kSelfThreadedTransportClsid>},
    {kCallerDrivenTransport2Clsid, &CreateTransportInstance<kCallerDrivenTransport2Clsid>},
    {kPSFactoryMapClsid, &CreateObject<PSFactoryMap>},
    {kCallerDrivenTransportClsid, &CreateTransportInstance<kCallerDrivenTransportClsid>},
    {kOrpcClientClsid, &CreateOrpcClientInstance},
    {kObjectTableFactoryClsid, &CreateObjectTableFactoryInstance},
};

const ClassRow kMetaInfoRows[] = {
    {kRemotingMetaInfoProviderClsid, &CreateObject<RemotingMetaInfoProvider>},
};

const ClassRow kPSFactoryProviderRows[] = {
    {kPSFactoryProviderClsid, &CreateObject<RemotingPSFactoryProvider>},
};

}  // namespace

result_t RemotingModuleGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return AskRows(kModuleRows, locator, clsid, out);
}

result_t RemotingMetaInfoGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return AskRows(kMetaInfoRows, locator, clsid, out);
}

result_t PSFactoryProviderGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return AskRows(kPSFactoryProviderRows, locator, clsid, out);
}

}  // namespace remote
}  // namespace yla
