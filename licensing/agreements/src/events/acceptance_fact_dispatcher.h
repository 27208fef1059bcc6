#pragma once
// The event hub of the acceptance facts: subscribers' sinks, the facts pushed
// by the manager, and their delivery on the sending caller's thread.
#include <condition_variable>
#include <mutex>

#include "licensing/agreements/agreements_interfaces.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/types/vector.h"

namespace licensing {
namespace agreements {

class AcceptanceFactChangedEventDispatcher : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                                             public IAcceptanceFactChangedEventSubscription,
                                             public IBatchEventSender {
 public:
  using interfaces = yla::InterfaceList<IAcceptanceFactChangedEventSubscription, IBatchEventSender>;
  static constexpr yla::clsid_t CLSID = kAcceptanceFactChangedEventDispatcherClsid;

  explicit AcceptanceFactChangedEventDispatcher(yla::IServiceLocator* locator);
  virtual ~AcceptanceFactChangedEventDispatcher();

  // IAcceptanceFactChangedEventSubscription
  yla::result_t Subscribe(IAcceptanceFactChangedEvent* sink) override;
  yla::result_t Unsubscribe(IAcceptanceFactChangedEvent* sink) override;
  yla::result_t UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) override;

  // IBatchEventSender
  yla::result_t Push(const AcceptanceFact* first, const AcceptanceFact* last) override;
  yla::result_t SendBatch() override;

 private:
  // Lives on the stack of one UnsubscribeAndWait caller.
  struct WaitRecord {
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;
  };

  // Free when all four members are zero.
  struct Entry {
    IAcceptanceFactChangedEvent* sink;
    IAcceptanceFactChangedEvent* deferred;  // unsubscribed while a call to it runs
    uint32_t runningCalls;
    WaitRecord* waiter;
  };

  // Caller holds the table mutex. Detaches the sink of `index`; returns the
  // reference to release after the mutex is left, or null.
  IAcceptanceFactChangedEvent* Detach(uint32_t index);
  // Index of the first entry holding the sink, or -1.
  int64_t FindSink(IAcceptanceFactChangedEvent* sink) const;
  void Deliver(const AcceptanceFact& fact);

  std::recursive_mutex m_tableMutex;
  yla::vector_t<Entry> m_table;
  std::recursive_mutex m_pendingMutex;
  yla::vector_t<AcceptanceFact> m_pending;
  bool m_sending = false;
};

}  // namespace agreements
}  // namespace licensing
