/*
 * Keeps service objects in a vector sorted by interface id and then class id, so lookups are a
 * binary search through LowerBound. A service registered under several iids gets one entry per
 * iid, and each entry holds one reference. Registration and lookup run under a recursive mutex.
 * UnregisterService and Clear move entries out under the lock and release the objects only after
 * the lock is dropped. Through QueryInterface the table answers as both registry and locator, and
 * the destructor empties it through Clear.
 */
#include "service_table.h"

#include "yla/rtl/exceptions/exceptions.h"

namespace yla {

ServiceTable::~ServiceTable() { Clear(); }

// Interface id 0 yields the registry face, the same pointer as asking for IServiceRegistry.
result_t ServiceTable::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  if (iid == 0 || iid == IServiceRegistry::IID) {
    *out = static_cast<IServiceRegistry*>(this);
    return sOk;
  }
  if (iid == IServiceLocator::IID) {
    *out = static_cast<IServiceLocator*>(this);
    return sOk;
  }
  *out = nullptr;
  return eNoInterface;
}

// Compares {iid, clsid} pairs lexicographically. Example: with entries (5,1),(5,3),(9,2),
// LowerBound(5,2) narrows from [0,3) to high 1, then low 1, and returns 1.
uint32_t ServiceTable::LowerBound(iid_t iid, clsid_t clsid) const {
  uint32_t low = 0, high = m_entries.size();
  while (low < high) {
    // Taking half the distance keeps low + high from overflowing.
    const uint32_t mid = low + (high - low) / 2;
    const Entry& e = m_entries[mid];
    if (e.iid < iid || (e.iid == iid && e.clsid < clsid))
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

result_t ServiceTable::GetInterface(iid_t iid, clsid_t clsid, void** out) {
  if (!out) return eInvalidArgument;
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // Only with class id 0 are these two ids answered by the table itself instead of by a registered
  // entry.
  if (clsid == 0 && (iid == IServiceLocator::IID || iid == IServiceRegistry::IID)) return QueryInterface(iid, out);
  // With class id 0 the lower bound is the entry of that iid with the lowest class id.
  const uint32_t at = LowerBound(iid, clsid);
  // A nonzero class id must match exactly, while class id 0 takes the first entry of the iid.
  if (at < m_entries.size() && m_entries[at].iid == iid && (clsid == 0 || m_entries[at].clsid == clsid))
    return m_entries[at].object->QueryInterface(iid, out);
  // Interface id 0 with a class id falls back to a linear scan for any entry of that class, since
  // entries are not sorted by class id alone.
  if (iid == 0) {
    for (const Entry& e : m_entries)
      if (e.clsid == clsid) return e.object->QueryInterface(0, out);
  }
  return eNoInterface;
}

// A class id may be registered only once, and a repeat returns eAlreadyDone without touching the
// table.
result_t ServiceTable::RegisterService(clsid_t clsid, const vector_t<uint32_t>& iids, IObject* object) {
  if (!object) return eInvalidArgument;
  try {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (const Entry& e : m_entries)
      if (e.clsid == clsid) return eAlreadyDone;
    for (uint32_t iid : iids) {
      // The capacity is grown before push_back, so an allocation failure throws before anything
      // changes for this iid. The count + 1 floor covers an empty vector (0 becomes 1) and a
      // doubling that overflows.
      if (m_entries.size() == m_entries.capacity()) {
        const uint32_t count = m_entries.size();
        m_entries.reserve(2 * count > count + 1 ? 2 * count : count + 1);
      }
      // The new entry is appended and then shifted down to its lower-bound slot. An equal {iid,
      // clsid} therefore lands before existing ones, and the vector stays sorted.
      const uint32_t at = LowerBound(iid, clsid);
      m_entries.push_back(Entry{iid, clsid, object});
      for (uint32_t i = m_entries.size() - 1; i > at; --i) m_entries[i] = m_entries[i - 1];
      m_entries[at] = Entry{iid, clsid, object};
      // One reference per entry, matched by one Release per entry in ReleaseEntries.
      object->AddRef();
    }
    return sOk;
  } catch (...) {
    // Any exception, such as a failed reserve, is turned into a result code instead of escaping.
    return ResultFromCurrentException();
  }
}

void ServiceTable::ReleaseEntries(vector_t<Entry>& entries) noexcept {
  for (const Entry& e : entries) e.object->Release();
  entries.clear();
}

// A stable compaction keeps the survivors sorted. Removed entries are released only after the
// mutex is dropped. The call returns sFalse when nothing had that class id.
result_t ServiceTable::UnregisterService(clsid_t clsid) {
  try {
    vector_t<Entry> removed;
    // Reserving before taking the lock keeps this allocation out of the locked section.
    removed.reserve(16);
    {
      std::lock_guard<std::recursive_mutex> guard(m_mutex);
      uint32_t kept = 0;
      for (uint32_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].clsid == clsid)
          removed.push_back(m_entries[i]);
        else
          m_entries[kept++] = m_entries[i];
      }
      m_entries.resize(kept);
    }
    const bool any = !removed.empty();
    ReleaseEntries(removed);
    return any ? sOk : sFalse;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

void ServiceTable::Clear() noexcept {
  vector_t<Entry> taken;
  {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Swapping empties the table under the lock, so the Release calls below run without it.
    taken.swap(m_entries);
  }
  ReleaseEntries(taken);
}

}  // namespace yla
