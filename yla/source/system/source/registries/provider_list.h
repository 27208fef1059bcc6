#pragma once
// The whole providers a registry asks after its own table, in registration
// order. The registry's lock guards the list: each member says how it must be held.
#include <algorithm>
#include <cstdint>

#include "yla/rtl/object/objptr.h"
#include "yla/rtl/sync/rw_lock.h"
#include "yla/rtl/types/vector.h"

namespace yla {

template <class Provider>
class ProviderList {
 public:
  ProviderList() = default;
  ProviderList(const ProviderList&) = delete;
  ProviderList& operator=(const ProviderList&) = delete;
  ~ProviderList() { Clear(); }

  // Drops every provider and the list's memory. No lock: the registry is going away.
  void Clear() {
    for (Provider* p : m_items) p->Release();
    m_items = vector_t<Provider*>();
  }

  // The first provider for which ask(provider) succeeds answers; eNotFound
  // when none does. Lock held shared.
  template <class Ask>
  result_t Query(Ask ask) const {
    for (Provider* p : m_items) {
      objptr_t<Provider> hold(p);
      if (Succeeded(ask(p))) return sOk;
    }
    return eNotFound;
  }

  // Puts the providers' ids before those in *ids. Lock held shared.
  void PrependIds(vector_t<uint32_t>* ids) const {
    for (Provider* p : m_items) {
      objptr_t<Provider> hold(p);
      vector_t<uint32_t> theirs;
      if (Failed(p->EnumerateIds(&theirs))) continue;
      // The provider registered last ends up first.
      ids->insert(ids->begin(), theirs.data(), theirs.size());
    }
  }

  // Takes its own lock. known(id) tells whether a listed provider already
  // answers an id (lock held shared); warn(id) is called for each such id of
  // the newcomer, outside the lock. eFound when the provider is listed already.
  template <class Known, class Warn>
  result_t Register(RWLock& lock, Provider* provider, Known known, Warn warn) {
    if (!provider) return eInvalidArgument;
    vector_t<uint32_t> theirs;
    provider->EnumerateIds(&theirs);  // a failing provider just brings no ids
    vector_t<uint32_t> shared;
    {
      SharedLockGuard guard(lock);
      for (uint32_t id : theirs)
        if (known(id)) shared.push_back(id);
    }
    for (uint32_t id : shared) warn(id);

    ExclusiveLockGuard guard(lock);
    if (std::find(m_items.begin(), m_items.end(), provider) != m_items.end()) return eFound;
    m_items.push_back(provider);
    provider->AddRef();
    return sOk;
  }

  // Takes its own lock. eNotFound when the provider is not listed.
  result_t Unregister(RWLock& lock, Provider* provider) {
    ExclusiveLockGuard guard(lock);
    auto pos = std::find(m_items.begin(), m_items.end(), provider);
    if (pos == m_items.end()) return eNotFound;
    m_items.erase(pos);
    provider->Release();
    return sOk;
  }

 private:
  vector_t<Provider*> m_items;
};

}  // namespace yla
