#pragma once
// What every generated proxy and stub shares: reference counting, the
// special methods, creation through the endpoint's allocator, and the one
// call routine each method body uses.
#include <atomic>
#include <cstdint>
#include <new>

#include "yla/remote/engines/call_engines.h"
#include "yla/remote/engines/ps_factory_object.h"
#include "yla/remote/marshal/frame_cells.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/system/serialization/binary_fields.h"

namespace yla {
namespace remote {

// A proxy of interface I: its operations after the IObject ones are the
// derived class's method bodies, each one CallRemote.
template <class I>
class ProxyBase : public I {
 public:
  using Interface = I;

  ProxyBase() : m_context{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0} { ::yla::detail::ModuleLockIncrement(); }
  ProxyBase(const ProxyBase&) = delete;
  ProxyBase& operator=(const ProxyBase&) = delete;

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    const int32_t before = m_refs.fetch_sub(1);
    if (before != 1) return static_cast<uint32_t>(before - 1);
    // The table may have handed this proxy out again meanwhile; then it stays.
    if (m_context.objectTable &&
        m_context.objectTable->ReleaseProxy(MakeHandle(m_context.handleLow, m_context.handleHigh),
                                            m_context.client) != 0)
      return 1;
    Destroy(m_context.allocator);
    return 0;
  }
  result_t QueryInterface(iid_t iid, void** out) override { return InternalQueryInterface(&m_context, iid, out); }

  // Takes the services of `info`; the proxy is unusable when this fails.
  result_t Init(const ProxyCreateInfo* info) {
    m_context.allocator = info->allocator;
    m_context.allocator->AddRef();
    m_context.client = info->client;
    m_context.client->AddRef();
    result_t r = m_context.client->QueryInterface(IObjectTable::IID, reinterpret_cast<void**>(&m_context.objectTable));
    if (Failed(r)) {
      m_context.objectTable = nullptr;
      return r;
    }
    if (!m_context.objectTable) return eNoInterface;
    m_context.serializer = info->serializer;
    m_context.serializer->AddRef();
    m_context.tracer = info->tracer;
    if (m_context.tracer) m_context.tracer->AddRef();
    m_context.handleLow = info->handleLow;
    m_context.handleHigh = info->handleHigh;
    return sOk;
  }

  // Frees the proxy through the allocator it was made with.
  void Destroy(IAllocator* allocator) {
    allocator->AddRef();
    this->~ProxyBase();
    allocator->Free(this);
    allocator->Release();
  }

  const ProxyContext* Context() const { return &m_context; }

 protected:
  virtual ~ProxyBase() {
    if (m_context.tracer) m_context.tracer->Release();
    if (m_context.allocator) m_context.allocator->Release();
    if (m_context.serializer) m_context.serializer->Release();
    if (m_context.objectTable) m_context.objectTable->Release();
    if (m_context.client) m_context.client->Release();
    ::yla::detail::ModuleLockDecrement();
  }

  // One remote method: the engine's failure, else the remote result.
  template <class... Cells, class... Args>
  result_t CallRemote(uint16_t methodId, Args&&... args) {
    ProxyFrame<Cells...> frame(std::forward<Args>(args)...);
    const MethodCallInfo info{I::IID, methodId, 0};
    const result_t r = SyncMethodProxy2(&m_context, &info, &frame);
    return Failed(r) ? r : frame.Result();
  }

  ProxyContext m_context;
  std::atomic<int32_t> m_refs{1};
};

// Builds proxy class P in memory from the endpoint's allocator.
template <class P>
result_t CreateProxyObject(const ProxyCreateInfo* info, void** out) {
  if (!info || !out) return eInvalidArgument;
  void* memory = info->allocator->Alloc(static_cast<uint32_t>(sizeof(P)));
  if (!memory) return eOutOfMemory;
  P* proxy = new (memory) P();
  const result_t r = proxy->Init(info);
  if (Failed(r)) {
    proxy->Destroy(info->allocator);
    return r;
  }
  *out = static_cast<typename P::Interface*>(proxy);
  return sOk;
}

// A stub of interface I; the derived class supplies Invoke.
template <class I>
class StubBase : public IStub {
 public:
  using Interface = I;

  StubBase() = default;
  StubBase(const StubBase&) = delete;
  StubBase& operator=(const StubBase&) = delete;

  uint32_t AddRef() override { return static_cast<uint32_t>(m_context.refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    const int32_t before = m_context.refs.fetch_sub(1);
    if (before == 1) {
      IAllocator* allocator = m_context.allocator;
      allocator->AddRef();
      this->~StubBase();
      allocator->Free(this);
      allocator->Release();
    }
    return static_cast<uint32_t>(before - 1);
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    if (iid != 0 && iid != IStub::IID) {
      *out = nullptr;
      return eNoInterface;
    }
    AddRef();
    *out = static_cast<IStub*>(this);
    return sOk;
  }
  result_t Reserved() override { return sOk; }

  void Init(const StubCreateInfo* info) {
    m_context.locator = info->locator;
    m_context.locator->AddRef();
    m_context.allocator = info->allocator;
    m_context.allocator->AddRef();
    m_context.tracer = info->tracer;
    if (m_context.tracer) m_context.tracer->AddRef();
    m_context.serializer = info->serializer;
    m_context.serializer->AddRef();
    m_context.target = info->target;
    m_context.target->AddRef();
  }

 protected:
  virtual ~StubBase() {
    if (m_context.target) m_context.target->Release();
    if (m_context.serializer) m_context.serializer->Release();
    if (m_context.tracer) m_context.tracer->Release();
    if (m_context.allocator) m_context.allocator->Release();
    if (m_context.locator) m_context.locator->Release();
  }

  // The handler of one method: `method` with the cells of its arguments.
  template <class... Cells>
  result_t Handle(result_t (I::*method)(typename Cells::Param...), uint16_t methodId, const uint8_t* data,
                  uint32_t size, vector_t<uint8_t>* reply, IObject* callContext) {
    StubFrame<I, Cells...> frame(method);
    const MethodCallInfo info{I::IID, methodId, 0};
    return InvokeAbstractedMethod2(&m_context, &info, &frame, data, size, reply, callContext, m_context.target);
  }

  result_t Special(uint16_t methodId, const uint8_t* data, uint32_t size, vector_t<uint8_t>* reply,
                   IObject* callContext) {
    const MethodCallInfo info{I::IID, methodId, 0};
    return InvokeSpecialMethod2(&m_context, &info, data, size, reply, callContext, m_context.target);
  }

  StubContext m_context;
};

// Builds stub class S in memory from the endpoint's allocator.
template <class S>
result_t CreateStubObject(const StubCreateInfo* info, IStub** out) {
  if (!info || !out || !info->target) return eInvalidArgument;
  void* memory = info->allocator->Alloc(static_cast<uint32_t>(sizeof(S)));
  if (!memory) return eOutOfMemory;
  S* stub = new (memory) S();
  stub->Init(info);
  *out = stub;
  return sOk;
}

// The psfactory creator of an interface with row `Entry`.
template <const PSFactoryEntry* Entry>
result_t CreatePSFactoryFor(IServiceLocator* locator, IPSFactory** out) {
  return CreatePSFactory(locator, Entry, out);
}

}  // namespace remote
}  // namespace yla
