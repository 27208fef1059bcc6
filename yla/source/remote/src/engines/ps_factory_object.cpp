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

// Creators of the default entry; since its id is 0, Prepare reaches them only for interface id 0,
// and they answer eNotImplemented.
result_t NoProxyCreator(const ProxyCreateInfo*, void**) { return eNotImplemented; }
result_t NoStubCreator(const StubCreateInfo*, IStub**) { return eNotImplemented; }

// Takes allocator, tracer and locator, in that order, at construction.
class PSFactory : public ObjectRootEx<FullServiceStrategy>, public IPSFactory {
 public:
  using interfaces = InterfaceList<IPSFactory>;
  // A null entry falls back to kDefaultPSFactoryEntry, so m_entry is never null; the three
  // services are read from the strategy once.
  PSFactory(IServiceLocator* locator, const PSFactoryEntry* entry)
      : ObjectRootEx(locator),
        m_allocator(GetAllocator()),
        m_tracer(GetTracer()),
        m_locator(GetLocator()),
        m_entry(entry ? entry : &kDefaultPSFactoryEntry) {}
  ~PSFactory() {
    // Releases the serializer cached by Prepare, if one was ever fetched.
    if (IBinaryFieldsSerializer* s = m_serializer.load()) s->Release();
  }

  result_t CreateProxy(iid_t iid, IOrpcClient* client, uint32_t handleLow, uint32_t handleHigh,
                       void** out) override {
    // Arguments are checked before the serializer is fetched; Prepare also rejects any interface
    // id but the entry's.
    if (!out || !client) return eInvalidArgument;
    IBinaryFieldsSerializer* serializer = nullptr;
    const result_t r = Prepare(iid, &serializer);
    if (Failed(r)) return r;
    const ProxyCreateInfo info{m_locator, m_allocator, m_tracer, serializer, client, handleLow, handleHigh};
    try {
      // The creator gets every service in one ProxyCreateInfo; a throw from it is turned into a
      // result.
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
    // A creator that fails after making a stub still has it released, so *out is set only on
    // success.
    if (Failed(r)) {
      if (stub) stub->Release();
      return r;
    }
    *out = stub;
    return r;
  }

 private:

  // The row's id and every service, the serializer fetched on first use.
  // The engines use the serializer's fields-only face.
  result_t Prepare(iid_t iid, IBinaryFieldsSerializer** serializer) {
    if (iid != m_entry->iid) return eNoInterface;
    // The acquire load pairs with the CAS below, so a serializer stored by another thread is seen
    // fully set up.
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
    // Any missing service, or no serializer to be had, gives eNoInterface; a failed fetch caches
    // nothing, so the next call tries again.
    if (!m_locator || !m_allocator || !m_tracer || !s) return eNoInterface;
    *serializer = s;
    return sOk;
  }

  IBinaryFieldsSerializer* FetchSerializer() {
    void* p = nullptr;
    // The locator's binary serializer is asked for its fields face and then released, so only the
    // fields face is kept.
    if (Failed(m_locator->GetInterface(IBinarySerializer::IID, 0, &p)) || !p) return nullptr;
    auto* serializer = static_cast<IBinarySerializer*>(p);
    void* fields = nullptr;
    // A failed QueryInterface counts as no face.
    if (Failed(serializer->QueryInterface(IBinaryFieldsSerializer::IID, &fields))) fields = nullptr;
    serializer->Release();
    return static_cast<IBinaryFieldsSerializer*>(fields);
  }

  // The strategy's services, held by it.
  IAllocator* const m_allocator;
  ITracer* const m_tracer;
  IServiceLocator* const m_locator;
  std::atomic<IBinaryFieldsSerializer*> m_serializer{nullptr};
  const PSFactoryEntry* m_entry;
};

}  // namespace

// Interface id 0 with creators that answer eNotImplemented.
const PSFactoryEntry kDefaultPSFactoryEntry = {&NoProxyCreator, &NoStubCreator, 0};

result_t CreatePSFactory(IServiceLocator* locator, const PSFactoryEntry* entry, IPSFactory** out) {
  if (!out) return eInvalidArgument;
  if (!locator) return eInvalidArgument;
  result_t r = sOk;
  // NewHeapObject reports its failure through r, which is returned when no factory comes back.
  auto* factory = NewHeapObject<PSFactory>(locator, &r, locator, entry);
  if (!factory) return r;
  *out = factory;
  return sOk;
}

}  // namespace remote
}  // namespace yla
