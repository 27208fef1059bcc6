#include "orpc/object_table.h"

#include <new>
#include <vector>

#include "connection/allocated.h"
#include "yla/remote/engines/stub.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace remote {

// ---------------------------------------------------------------------------
// SequenceCounter

result_t SequenceCounter::Create(IServiceLocator* locator, SequenceCounter** out) {
  result_t r = sOk;
  *out = NewTracedLocatorObject<SequenceCounter>(locator, &r);
  return r;
}

result_t SequenceCounter::Next(uint64_t* out) {
  if (!out) return eInvalidArgument;
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  *out = ++m_value;
  return sOk;
}

void SequenceCounter::SetValue(uint64_t value) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_value = value;
}

// ---------------------------------------------------------------------------
// ObjectTable

ObjectTable::ObjectTable(IServiceLocator* locator) : ObjectRootEx<FullServiceStrategy>(locator) {}

ObjectTable::~ObjectTable() { Close(eInvalidState); }

result_t ObjectTable::Create(IServiceLocator* locator, ISequenceCounter* counter, ObjectTable** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  objptr_t<ISequenceCounter> ownCounter(counter);
  result_t r = sOk;
  if (!counter) {
    SequenceCounter* made = nullptr;
    r = SequenceCounter::Create(locator, &made);
    if (Failed(r)) return r;
    ownCounter = objptr_t<ISequenceCounter>::adopt(made);
  }
  ObjectTable* table = NewTracedLocatorObject<ObjectTable>(locator, &r);
  if (!table) return r;
  r = locator->GetInterface(IPSFactoryRegistry::IID, 0, table->m_registry.receive_void());
  if (Failed(r) || !table->m_registry) {
    YLA_TRACE(table->GetTracer(), 300, "YLA remoting: Failed to get psfactory registry.");
    table->Release();
    return Failed(r) ? r : eNoInterface;
  }
  table->m_counter = std::move(ownCounter);
  *out = table;
  return sOk;
}

result_t ObjectTable::GetFactory(iid_t iid, IPSFactory** out) {
  *out = nullptr;
  result_t r = m_registry->GetFactory(iid, out);
  if (Succeeded(r) && !*out) r = eNotFound;
  return r;
}

result_t ObjectTable::RegisterStub(iid_t iid, IObject* object, uint64_t* handle) {
  if (!object || !handle) return eInvalidArgument;
  const StubKey key{object, iid};
  {
    std::lock_guard<std::recursive_mutex> g(m_stubMutex);
    if (m_closed) return m_closeCode;
    auto it = m_stubsByObject.find(key);
    if (it != m_stubsByObject.end()) {
      ++it->second->refs;
      *handle = it->second->handle;
      return sOk;
    }
  }
  objptr_t<IPSFactory> factory;
  result_t r = GetFactory(iid, factory.receive());
  if (Failed(r)) return r;
  uint64_t newHandle = 0;
  r = m_counter->Next(&newHandle);
  if (Failed(r)) return r;
  IStub* stub = nullptr;
  r = factory->CreateStub(iid, object, &stub);
  if (Failed(r)) return r;
  if (!stub) return eUnexpected;

  IStub* drop = stub;
  try {
    std::lock_guard<std::recursive_mutex> g(m_stubMutex);
    if (m_closed) {
      r = m_closeCode;
    } else {
      auto inserted = m_stubsByObject.emplace(key, nullptr);
      if (!inserted.second) {
        ++inserted.first->second->refs;
        *handle = inserted.first->second->handle;
        r = sOk;
      } else {
        auto byHandle = m_stubsByHandle.emplace(newHandle, nullptr);
        if (!byHandle.second) {
          m_stubsByObject.erase(inserted.first);
          r = eAlreadyDone;
        } else {
          StubEntry* entry = new (std::nothrow) StubEntry{stub, newHandle, 1};
          if (!entry) {
            m_stubsByObject.erase(inserted.first);
            m_stubsByHandle.erase(byHandle.first);
            r = eOutOfMemory;
          } else {
            inserted.first->second = entry;
            byHandle.first->second = entry;
            *handle = newHandle;
            drop = nullptr;
            r = sOk;
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    r = eOutOfMemory;
  }
  if (drop) drop->Release();
  return r;
}

result_t ObjectTable::FindStub(uint64_t handle, IStub** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> g(m_stubMutex);
  if (m_closed) return m_closeCode;
  auto it = m_stubsByHandle.find(handle);
  if (it == m_stubsByHandle.end()) return eNotFound;
  *out = it->second->stub;
  (*out)->AddRef();
  return sOk;
}

result_t ObjectTable::ReleaseStub(uint64_t handle, uint32_t count) {
  IStub* drop = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(m_stubMutex);
    if (m_closed) return m_closeCode;
    auto it = m_stubsByHandle.find(handle);
    if (it == m_stubsByHandle.end()) return eNotFound;
    StubEntry* entry = it->second;
    const uint32_t before = static_cast<uint32_t>(entry->refs);
    // A peer returning more than it was given frees the stub all the same;
    // a negative count would pin it for good.
    entry->refs = count >= before ? 0 : static_cast<int32_t>(before - count);
    if (count >= before) {
      m_stubsByHandle.erase(it);
      for (auto o = m_stubsByObject.begin(); o != m_stubsByObject.end(); ++o) {
        if (o->second == entry) {
          m_stubsByObject.erase(o);
          break;
        }
      }
      drop = entry->stub;
      delete entry;
    }
  }
  if (drop) drop->Release();
  return sOk;
}

result_t ObjectTable::GetProxy(uint64_t handle, IOrpcClient* client, iid_t iid, void** out) {
  if (!out || !client) return eInvalidArgument;
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> g(m_proxyMutex);
  if (m_closed) return m_closeCode;
  try {
    auto it = m_proxies.find(handle);
    if (it != m_proxies.end()) {
      ProxyEntry& entry = it->second;
      ++entry.handlesReceived;
      // Count 1 after our reference: the proxy's final release is running now
      // and must keep it alive.
      if (entry.object->AddRef() == 1) ++entry.localLives;
      *out = entry.face;
      return sOk;
    }
    objptr_t<IPSFactory> factory;
    result_t r = GetFactory(iid, factory.receive());
    if (Failed(r)) return r;
    void* face = nullptr;
    r = factory->CreateProxy(iid, client, HandleLow(handle), HandleHigh(handle), &face);
    if (Failed(r)) return r;
    if (!face) return eUnexpected;
    m_proxies.emplace(handle, ProxyEntry{face, static_cast<IObject*>(face), 1, 1});
    *out = face;
    return sOk;
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  }
}

result_t ObjectTable::ReleaseProxy(uint64_t handle, IOrpcClient* client) {
  if (!client) return eInvalidArgument;
  uint32_t count = 1;
  {
    std::lock_guard<std::recursive_mutex> g(m_proxyMutex);
    auto it = m_proxies.find(handle);
    if (it != m_proxies.end()) {
      if (--it->second.localLives != 0) return 1;
      count = it->second.handlesReceived;
      m_proxies.erase(it);
    }
  }
  client->ReleaseHandle(HandleLow(handle), HandleHigh(handle), count);
  return sOk;
}

uint32_t ObjectTable::Holdings() {
  size_t n;
  {
    std::lock_guard<std::recursive_mutex> g(m_stubMutex);
    n = m_stubsByHandle.size();
  }
  std::lock_guard<std::recursive_mutex> g(m_proxyMutex);
  return static_cast<uint32_t>(n + m_proxies.size());
}

void ObjectTable::Close(result_t code) {
  std::map<StubKey, StubEntry*> detached;
  {
    std::lock_guard<std::recursive_mutex> g(m_stubMutex);
    if (Failed(code)) {
      m_closeCode.store(code);
      m_closed.store(true);
    }
    detached.swap(m_stubsByObject);
    m_stubsByHandle.clear();
  }
  for (auto& item : detached) {
    item.second->stub->Release();
    delete item.second;
  }
}

}  // namespace remote
}  // namespace yla
