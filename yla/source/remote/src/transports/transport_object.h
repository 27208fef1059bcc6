#pragma once
#include <atomic>
#include <cstdint>

#include "transports/transport_core.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/object.h"

namespace yla {
namespace remote {

// Faces and reference count shared by both classes; Main is IIOThread or IIOService.
// Counted by hand: a self-threaded transport whose last reference goes on its
// own I/O thread is deleted by that thread on its way out, not at once.
template <class Main>
class TransportObject : public Main, public ITransportService, public ITransportInit, public IShutdown,
                        public ITimerService, protected TransportCore {
 public:
  using interfaces = InterfaceList<Face<Main, ITransport>, ITransportService, ITransportInit, IShutdown, ITimerService>;
  explicit TransportObject(IServiceLocator* locator) : TransportCore(locator) { ::yla::detail::ModuleLockIncrement(); }
  ~TransportObject() override { ::yla::detail::ModuleLockDecrement(); }

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    const int32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) FinalRelease();
    return static_cast<uint32_t>(left);
  }
  result_t QueryInterface(iid_t iid, void** out) override { return QueryFace(this, iid, out); }


  result_t Init() override { return InitLoop(); }
  result_t StartTimer(ITimerSink* sink, uint32_t periodMs, IObject** timer) override {
    return StartTimerOn(Self(), sink, periodMs, timer);
  }

  using TransportCore::Loop;
  using TransportCore::State;

 protected:
  ITransport* Self() { return static_cast<Main*>(this); }
  virtual void FinalRelease() { delete this; }

  std::atomic<int32_t> m_refs{1};
};

}  // namespace remote
}  // namespace yla
