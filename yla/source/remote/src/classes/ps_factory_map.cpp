/*
 * Each map entry holds one reference, taken when the entry is first added and released on
 * unregistering or when the map dies. A second RegisterFactory for an id already present keeps the
 * first factory, takes no reference to the new one and still returns sOk. GetFactory adds a
 * reference that belongs to the caller.
 */
#include "classes/ps_factory_map.h"

#include <map>
#include <mutex>
#include <new>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "yla/system/interfaces/ps_factory.h"

namespace yla {
namespace remote {

namespace {

// Psfactories registered by interface id. Answered under the id of the
// registry, it offers the registry's whole face: a caller may list it.
class PSFactoryMap : public ObjectRootEx<FullServiceStrategy>, public IPSFactoryRegistry {
 public:
  using interfaces = InterfaceList<IPSFactoryRegistry>;
  explicit PSFactoryMap(IServiceLocator* locator) : ObjectRootEx(locator) {}
  // Gives back the one reference per entry still in the map.
  ~PSFactoryMap() {
    for (auto& entry : m_factories) entry.second->Release();
  }

  result_t RegisterFactory(iid_t iid, IPSFactory* factory) override {
    if (!factory) return eInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    try {
      // emplace never replaces an existing entry, so AddRef runs only for a newly inserted
      // pointer; if emplace throws, no reference is taken.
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
      // Unregistering an id that was never registered also succeeds.
      if (it == m_factories.end()) return sOk;
      factory = it->second;
      m_factories.erase(it);
    }
    // Released after the lock is dropped, so a factory whose last reference this was is destroyed
    // without the map's lock held.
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
      // Reserving first means a throw can come only before any id is appended.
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

}  // namespace

result_t CreatePSFactoryMapInstance(IServiceLocator* locator, iid_t iid, void** out) {
  return CreateObject<PSFactoryMap>(locator, iid, out);
}

}  // namespace remote
}  // namespace yla
