// PSFactory: one remotable interface's row bound to the services of a locator.
#include "yla/remote/engines/ps_factory_object.h"

#include <atomic>
#include <new>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/objclient.h"
#include "yla/rtl/object/object.h"
#include "yla/system/serialization/binary_fields.h"
#include "yla/system/serialization/serializers.h"

namespace yla {
namespace remote {

namespace {

result_t NoProxyCreator(const ProxyCreateInfo*, void**) { return eNotImplemented; }
result_t NoStubCreator(const StubCreateInfo*, IStub**) { return eNotImplemented; }

class PSFactory final : public IPSFactory {
 public:
  PSFactory(IServiceLocator* locator, const PSFactoryEntry* entry)
      : m_allocator(objclient::GetInterface<IAllocator>(locator)),
        m_tracer(TakeTracer(locator, m_allocator)),
        m_locator(locator),
        m_entry(entry ? entry : &kDefaultPSFactoryEntry) {
    m_locator->AddRef();
    detail::ModuleLockIncrement();
  }
  PSFactory(const PSFactory&) = delete;
  PSFactory& operator=(const PSFactory&) = delete;

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    const int32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    if (iid != 0 && iid != IPSFactory::IID) {
      *out = nullptr;
      return eNoInterface;
    }
    AddRef();
    *out = static_cast<IPSFactory*>(this);
    return sOk;
  }

  result_t CreateProxy(iid_t iid, IOrpcClient* client, uint32_t handleLow, uint32_t handleHigh,
                       void** out) override {
    if (!out || !client) return eInvalidArgument;
    IBinaryFieldsSerializer* serializer = nullptr;
    const result_t r = Prepare(iid, &serializer);
    if (Failed(r)) return r;
    const ProxyCreateInfo info{m_locator, m_allocator, m_tracer, serializer, client, handleLow, handleHigh};
    try {
      return m_entry->createProxy(&info, out);
    } catch (...) {
      return ResultFromCurrentException();
    }
  }

  result_t CreateStub(iid_t iid, IObject* target, IStub** out) override {
    if (!target || !out) return eInvalidArgument;
    IBinaryFieldsSerializer* serializer = nullptr;
    result_t r = Prepare(iid, &serializer);
    if (Failed(r)) return r;
    const StubCreateInfo info{m_locator, m_allocator, m_tracer, serializer, target};
    IStub* stub = nullptr;
    try {
      r = m_entry->createStub(&info, &stub);
    } catch (...) {
      r = ResultFromCurrentException();
    }
    if (Failed(r)) {
      if (stub) stub->Release();
      return r;
    }
    *out = stub;
    return r;
  }

 private:
  ~PSFactory() {
    if (IBinaryFieldsSerializer* s = m_serializer.load()) s->Release();
    m_locator->Release();
    m_tracer->Release();
    m_allocator->Release();
    detail::ModuleLockDecrement();
  }

  static ITracer* TakeTracer(IServiceLocator* locator, IAllocator* allocator) {
    try {
      return objclient::GetInterface<ITracer>(locator);
    } catch (...) {
      allocator->Release();
      throw;
    }
  }

  // The row's id and every service, the serializer fetched on first use.
  // The engines use the serializer's fields-only face.
  result_t Prepare(iid_t iid, IBinaryFieldsSerializer** serializer) {
    if (iid != m_entry->iid) return eNoInterface;
    IBinaryFieldsSerializer* s = m_serializer.load(std::memory_order_acquire);
    if (!s) {
      IBinaryFieldsSerializer* fetched = FetchSerializer();
      if (fetched) {
        IBinaryFieldsSerializer* expected = nullptr;
        // The loser of a race gives its reference back and uses the winner's.
        if (m_serializer.compare_exchange_strong(expected, fetched, std::memory_order_acq_rel)) {
          s = fetched;
        } else {
          fetched->Release();
          s = expected;
        }
      }
    }
    if (!m_locator || !m_allocator || !m_tracer || !s) return eNoInterface;
    *serializer = s;
    return sOk;
  }

  IBinaryFieldsSerializer* FetchSerializer() {
    void* p = nullptr;
    if (Failed(m_locator->GetInterface(IBinarySerializer::IID, 0, &p)) || !p) return nullptr;
    auto* serializer = static_cast<IBinarySerializer*>(p);
    void* fields = nullptr;
    if (Failed(serializer->QueryInterface(IBinaryFieldsSerializer::IID, &fields))) fields = nullptr;
    serializer->Release();
    return static_cast<IBinaryFieldsSerializer*>(fields);
  }

  IAllocator* m_allocator;
  ITracer* m_tracer;
  IServiceLocator* m_locator;
  std::atomic<IBinaryFieldsSerializer*> m_serializer{nullptr};
  const PSFactoryEntry* m_entry;
  std::atomic<int32_t> m_refs{1};
};

}  // namespace

const PSFactoryEntry kDefaultPSFactoryEntry = {&NoProxyCreator, &NoStubCreator, 0};

result_t CreatePSFactory(IServiceLocator* locator, const PSFactoryEntry* entry, IPSFactory** out) {
  if (!out) return eInvalidArgument;
  try {
    if (!locator) return eInvalidArgument;
    *out = new PSFactory(locator, entry);
    return sOk;
  } catch (...) {
    return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
}

}  // namespace remote
}  // namespace yla
