/*
 * Maps interface ids to psfactories through an own table sorted by id and then the listed
 * providers, asked in registration order. Each non-null table entry holds one factory reference.
 * Lookups take the lock shared and hand the caller an added reference. Table changes take it
 * exclusively. Provider bookkeeping is left to ProviderList under the same lock, which
 * FinalConstruct initialises.
 */
#include "ps_factory_registry.h"

#include <algorithm>
#include <cstring>

#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {

namespace {
constexpr int32_t kFactoryWarningLevel = 500;
}  // namespace

PSFactoryRegistry::PSFactoryRegistry(IServiceLocator* locator) : ObjectRootEx<FullServiceStrategy>(locator) {}

// Providers are released first, then the reference each non-null entry holds.
PSFactoryRegistry::~PSFactoryRegistry() {
  m_providers.Clear();
  for (Entry& e : m_table)
    if (e.factory) e.factory->Release();
}

result_t PSFactoryRegistry::FinalConstruct() {
  int e = m_lock.Init();
  return e ? ResultFromErrno(e) : sOk;
}

PSFactoryRegistry::Entry* PSFactoryRegistry::LowerBound(iid_t iid) {
  return std::lower_bound(m_table.begin(), m_table.end(), iid, [](const Entry& e, iid_t id) { return e.iid < id; });
}

result_t PSFactoryRegistry::QueryProviders(iid_t iid, IPSFactory** out) {
  return m_providers.Query([&](IPSFactoryProvider* p) { return p->GetFactory(iid, out); });
}

// A provider's answer carries a reference, released at once since only whether it answered
// matters. Caller holds the lock shared.
bool PSFactoryRegistry::ProviderKnows(iid_t iid) {
  IPSFactory* found = nullptr;
  if (Failed(QueryProviders(iid, &found))) return false;
  if (found) found->Release();
  return true;
}

void PSFactoryRegistry::TraceAlreadyRegistered(const char* operation, iid_t iid) {
  TraceMessage msg(GetTracer(), kFactoryWarningLevel);
  // When the message cannot be written the warning is skipped.
  if (!msg) return;
  msg.Write(operation, " @", HexValue(reinterpret_cast<uintptr_t>(static_cast<IPSFactoryRegistry*>(this))),
            " Factory id ", static_cast<uint32_t>(iid), " has already registred");
  msg.Commit();
}

// Null factories are stored too; GetFactory then reports eInvalidState for them and asks the
// providers instead.
result_t PSFactoryRegistry::RegisterFactory(iid_t iid, IPSFactory* factory) {
  try {
    bool known;
    {
      SharedLockGuard guard(m_lock);
      known = ProviderKnows(iid);
    }
    if (known) TraceAlreadyRegistered("RegisterFactory", iid);

    ExclusiveLockGuard guard(m_lock);
    Entry* pos = LowerBound(iid);
    // A duplicate keeps the existing factory, and the new one gets no reference.
    if (pos != m_table.end() && pos->iid == iid) return eFound;
    m_table.insert(pos, Entry{iid, factory});
    // The reference is added only after the insert succeeded, so a throwing insert leaves no extra
    // reference.
    if (factory) factory->AddRef();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t PSFactoryRegistry::UnregisterFactory(iid_t iid) {
  try {
    ExclusiveLockGuard guard(m_lock);
    Entry* pos = LowerBound(iid);
    if (pos == m_table.end() || pos->iid != iid) return eNotFound;
    IPSFactory* removed = pos->factory;
    // Later entries are shifted down bytewise and the last slot dropped; the removed factory is
    // released only once the table no longer holds it.
    std::memmove(static_cast<void*>(pos), pos + 1, (m_table.end() - (pos + 1)) * sizeof(Entry));
    m_table.resize(m_table.size() - 1);
    if (removed) removed->Release();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// Own table first; a miss, a null entry or a success that left *out null falls through to the
// providers.
result_t PSFactoryRegistry::GetFactory(iid_t iid, IPSFactory** out) {
  try {
    if (!out) return eInvalidArgument;
    result_t r;
    {
      SharedLockGuard guard(m_lock);
      Entry* pos = LowerBound(iid);
      if (pos == m_table.end() || pos->iid != iid) {
        r = eNotFound;
      } else if (!pos->factory) {
        r = eInvalidState;
      } else {
        pos->factory->AddRef();
        *out = pos->factory;
        r = sOk;
      }
    }
    if (Succeeded(r) && *out) return r;
    SharedLockGuard guard(m_lock);
    return QueryProviders(iid, out);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t PSFactoryRegistry::EnumerateIds(vector_t<uint32_t>* ids) {
  try {
    if (!ids) return eInvalidArgument;
    {
      SharedLockGuard guard(m_lock);
      // The output is sized to the own table and every slot overwritten, then provider ids are put
      // in front, last registered first.
      ids->resize(m_table.size());
      for (size_t i = 0; i < m_table.size(); ++i) (*ids)[i] = m_table[i].iid;
    }
    SharedLockGuard guard(m_lock);
    m_providers.PrependIds(ids);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t PSFactoryRegistry::Register(IPSFactoryProvider* provider) {
  try {
    return m_providers.Register(
        m_lock, provider, [this](uint32_t id) { return ProviderKnows(id); },
        [this](uint32_t id) { TraceAlreadyRegistered("Register", id); });
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t PSFactoryRegistry::Unregister(IPSFactoryProvider* provider) {
  try {
    return m_providers.Unregister(m_lock, provider);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

}  // namespace yla
