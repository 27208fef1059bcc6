/*
 * Keeps serialisation descriptors in a table sorted by id and falls back on the listed providers
 * when the table lacks an id. Lookups and enumeration hold the reader-writer lock shared. Changes
 * to the own table hold it exclusively. Provider registration goes through ProviderList, which
 * takes the same lock itself. Registering a descriptor first asks the providers and only warns if
 * one already answers the id, so the own entry then shadows that provider. FinalConstruct
 * initialises the lock that every other method takes.
 */
#include "meta_info_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {

namespace {
// Trace level of the "already registred" warnings; the tests filter trace lines by this value.
constexpr int32_t kWarningLevel = 500;
// Trace level of the duplicate-id errors written by TraceDuplicate.
constexpr int32_t kErrorLevel = 300;
// Source name and number handed to CheckFailedException when GetMetaInfo is given id 0.
constexpr const char* kRegistryFile = "metainfo_registry_impl";
constexpr int32_t kZeroIdLine = 113;
}  // namespace

// The registry keeps the tracer it fetches here and adds a reference to the locator; the
// destructor releases both.
MetaInfoRegistry::MetaInfoRegistry(IServiceLocator* locator)
    : ObjectRootEx<AllocatorStrategy>(locator), m_tracer(objclient::GetInterface<ITracer>(locator)), m_locator(locator) {
  m_locator->AddRef();
}

// Provider references and the table go first, while the locator and tracer are still held.
MetaInfoRegistry::~MetaInfoRegistry() {
  m_providers.Clear();
  m_table = vector_t<Entry>();
  m_locator->Release();
  m_tracer->Release();
}

result_t MetaInfoRegistry::FinalConstruct() {
  int e = m_lock.Init();
  return e ? ResultFromErrno(e) : sOk;
}

// Binary search for the first entry whose id is not below id, or end(); callers compare pos->id to
// tell a hit from an insertion point. Needs m_table sorted ascending, which inserting at this
// position keeps.
MetaInfoRegistry::Entry* MetaInfoRegistry::LowerBound(uint32_t id) {
  return std::lower_bound(m_table.begin(), m_table.end(), id, [](const Entry& e, uint32_t v) { return e.id < v; });
}

// sOk as soon as one provider fills *out, eNotFound when none does.
result_t MetaInfoRegistry::QueryProviders(uint32_t id, const SerObjDescriptor** out) {
  return m_providers.Query([&](IMetaInfoProvider* p) { return p->GetMetaInfo(id, out); });
}

void MetaInfoRegistry::TraceAlreadyRegistered(const char* operation, uint32_t id) {
  // The warning names the operation and this object's IMetaInfoProvider address in hex.
  YLA_TRACE(m_tracer, kWarningLevel, operation, " @",
            HexValue(reinterpret_cast<uintptr_t>(static_cast<IMetaInfoProvider*>(this))), " Meta info id ", id,
            " has already registred");
}

void MetaInfoRegistry::TraceDuplicate(uint32_t id, const SerObjDescriptor* existing, const SerObjDescriptor* added) {
  objptr_t<ITracer> tracer;
  // Asks the locator for a tracer rather than using m_tracer; with none available the error is
  // dropped.
  if (Failed(m_locator->GetInterface(ITracer::IID, 0, tracer.receive_void())) || !tracer) return;
  char idText[16];
  // Eight hex digits, so id 42 prints as 0x0000002a; 16 bytes fit "0x", the digits and the
  // terminator.
  std::snprintf(idText, sizeof(idText), "0x%08x", id);
  auto name = [](const SerObjDescriptor* d) { return d && d->name ? d->name : "(null)"; };
  YLA_TRACE(tracer.get(), kErrorLevel, "Failed to register metainfo: duplicate serialization id ", idText, " (",
            name(existing), " and ", name(added), ")");
}

// The own table is checked first, so an own entry wins over any provider; a miss asks the
// providers under a new shared lock.
result_t MetaInfoRegistry::GetMetaInfo(uint32_t id, const SerObjDescriptor** out) {
  try {
    // Zero is rejected by throwing; the outer catch turns the exception into a result.
    if (id == 0) throw CheckFailedException(kRegistryFile, kZeroIdLine);
    if (!out) return eInvalidArgument;
    result_t r = sOk;
    try {
      SharedLockGuard guard(m_lock);
      Entry* pos = LowerBound(id);
      if (pos != m_table.end() && pos->id == id) {
        *out = pos->descriptor;
        return sOk;
      }
    } catch (...) {
      // An exception that maps to a success result is ignored and the providers are still asked.
      r = ResultFromCurrentException();
      if (Failed(r)) return r;
    }
    SharedLockGuard guard(m_lock);
    return QueryProviders(id, out);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t MetaInfoRegistry::RegisterMetaInfo(uint32_t id, const SerObjDescriptor* descriptor) {
  // A descriptor whose SerializationId differs from id is refused, e.g. id 44 with a descriptor
  // for 43 gives eInvalidArgument.
  if (!descriptor || descriptor->SerializationId != id) return eInvalidArgument;
  return RegisterMetaInfo(descriptor);
}

result_t MetaInfoRegistry::RegisterMetaInfo(const SerObjDescriptor* descriptor) {
  try {
    if (!descriptor) return eInvalidArgument;
    const uint32_t id = descriptor->SerializationId;
    bool known;
    {
      // The provider check holds the lock only shared and drops it before tracing, so the warning
      // is written unlocked.
      SharedLockGuard guard(m_lock);
      const SerObjDescriptor* found = nullptr;
      known = Succeeded(QueryProviders(id, &found));
    }
    // Only a warning: registration goes on and the own entry then shadows the provider for
    // lookups.
    if (known) TraceAlreadyRegistered("RegisterMetaInfo", id);

    // Another thread may have inserted the id since the shared section, so the lookup is done
    // again under the exclusive lock.
    ExclusiveLockGuard guard(m_lock);
    Entry* pos = LowerBound(id);
    // A duplicate keeps the first descriptor, logs both names and returns eFound.
    if (pos != m_table.end() && pos->id == id) {
      TraceDuplicate(id, pos->descriptor, descriptor);
      return eFound;
    }
    // Inserting at the lower bound keeps the table sorted.
    m_table.insert(pos, Entry{id, descriptor});
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// Only own-table entries can be removed; an id known only to a provider gives eNotFound.
result_t MetaInfoRegistry::UnregisterMetaInfo(uint32_t id) {
  try {
    ExclusiveLockGuard guard(m_lock);
    Entry* pos = LowerBound(id);
    if (pos == m_table.end() || pos->id != id) return eNotFound;
    m_table.erase(pos);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t MetaInfoRegistry::EnumerateIds(vector_t<uint32_t>* ids) {
  try {
    if (!ids) return eInvalidArgument;
    ids->clear();  // the output holds only what the registry answers
    try {
      SharedLockGuard guard(m_lock);
      // Own ids overwrite the output in ascending table order.
      ids->resize(m_table.size());
      for (uint32_t i = 0; i < m_table.size(); ++i) (*ids)[i] = m_table[i].id;
    } catch (...) {
      result_t r = ResultFromCurrentException();
      if (Failed(r)) return r;
    }
    SharedLockGuard guard(m_lock);
    // Provider ids go in front, last registered first: own {5, 9} with providers {1, 2} then {3}
    // yields {3, 1, 2, 5, 9}.
    m_providers.PrependIds(ids);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// known runs with the lock held shared inside ProviderList::Register, so it must not take the lock
// again; warn runs unlocked.
result_t MetaInfoRegistry::Register(IMetaInfoProvider* provider) {
  try {
    return m_providers.Register(
        m_lock, provider,
        [this](uint32_t id) {
          const SerObjDescriptor* found = nullptr;
          return Succeeded(QueryProviders(id, &found));
        },
        [this](uint32_t id) { TraceAlreadyRegistered("Register", id); });
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t MetaInfoRegistry::Unregister(IMetaInfoProvider* provider) {
  try {
    return m_providers.Unregister(m_lock, provider);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

}  // namespace yla
