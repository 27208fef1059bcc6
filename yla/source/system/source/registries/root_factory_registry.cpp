/*
 * Holds class factories keyed by class id in a sorted vector, each entry owning one factory
 * reference. Registration and removal take the lock exclusively, and lookups take it shared.
 * QueryInterface answers only IObject and IFactoryRegistry. Clear, also run by the destructor,
 * empties the table even when the lock cannot be taken and releases the factories afterwards.
 */
#include "root_factory_registry.h"

#include <algorithm>
#include <cstring>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"

namespace yla {

namespace {
constexpr const char* kSource = "root_factory_registry";

// Throws CheckFailedException with the source name and the given number; each public method's
// catch turns it into a result.
void Check(bool condition, int32_t line) {
  if (!condition) throw CheckFailedException(kSource, line);
}
}  // namespace

RootFactoryRegistry::~RootFactoryRegistry() { Clear(); }

// Both accepted ids get the same IFactoryRegistry pointer; no reference is added, as AddRef does
// nothing here.
result_t RootFactoryRegistry::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  if (iid == IObject::IID || iid == IFactoryRegistry::IID) {
    *out = static_cast<IFactoryRegistry*>(this);
    return sOk;
  }
  *out = nullptr;
  return eNoInterface;
}

result_t RootFactoryRegistry::Init() {
  int e = m_lock.Init();
  return e ? ResultFromErrno(e) : sOk;
}

RootFactoryRegistry::Entry* RootFactoryRegistry::LowerBound(clsid_t clsid) {
  return std::lower_bound(m_entries.begin(), m_entries.end(), clsid,
                          [](const Entry& e, clsid_t id) { return e.clsid < id; });
}

result_t RootFactoryRegistry::RegisterClassFactory(clsid_t clsid, IObjectFactory* factory) {
  try {
    Check(factory != nullptr, 63);
    Check(clsid != 0, 64);
    // hold keeps an extra reference for the duration; the entry's own reference is the AddRef
    // after the insert.
    objptr_t<IObjectFactory> hold(factory);  // kept alive for the whole operation
    ExclusiveLockGuard guard(m_lock);
    Entry* pos = LowerBound(clsid);
    // The first factory for a class id stays; a second gets eAlreadyExists.
    if (pos != m_entries.end() && pos->clsid == clsid) return eAlreadyExists;
    m_entries.insert(pos, Entry{clsid, factory});
    factory->AddRef();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t RootFactoryRegistry::UnregisterClassFactory(clsid_t clsid) {
  try {
    Check(clsid != 0, 97);
    objptr_t<IObjectFactory> removed;
    {
      ExclusiveLockGuard guard(m_lock);
      Entry* pos = LowerBound(clsid);
      if (pos == m_entries.end() || pos->clsid != clsid) return eNotFound;
      // adopt takes over the entry's reference without adding one, so the Release happens in
      // removed.reset() after the lock is dropped.
      removed = objptr_t<IObjectFactory>::adopt(pos->factory);
      // Later entries are shifted down bytewise, then the last slot is cut off.
      std::memmove(static_cast<void*>(pos), pos + 1, (m_entries.end() - (pos + 1)) * sizeof(Entry));
      m_entries.resize(m_entries.size() - 1);
    }
    // The factory's last reference goes outside the lock.
    removed.reset();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// The caller receives an added reference to the factory.
result_t RootFactoryRegistry::GetClassFactory(clsid_t clsid, IObjectFactory** out) {
  try {
    Check(out != nullptr, 35);
    Check(clsid != 0, 36);
    SharedLockGuard guard(m_lock);
    Entry* pos = LowerBound(clsid);
    if (pos == m_entries.end() || pos->clsid != clsid) return eNotFound;
    pos->factory->AddRef();
    *out = pos->factory;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// The table is swapped out while locked where possible, and factories are released only after
// unlocking, so their Release runs without the lock.
void RootFactoryRegistry::Clear() {
  vector_t<Entry> taken;
  bool locked = false;
  try {
    // A lock that was never initialised is not taken.
    if (m_lock.IsInitialised()) {
      m_lock.LockExclusive();
      locked = true;
    }
  } catch (...) {
    // The lock failed: at shutdown nobody else may use the table, so empty it anyway.
  }
  taken.swap(m_entries);
  if (locked) {
    try {
      m_lock.Unlock();
    } catch (...) {
      // Shutting down: the table is already taken, nothing is left to protect.
    }
  }
  for (Entry& e : taken) e.factory->Release();
}

}  // namespace yla
