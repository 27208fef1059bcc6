#pragma once
// The statistics sender component. SendStatistic turns an object into JSON
// and keeps it in the pending list; a timer cycle moves the pending texts into
// one persistent queue per upload address and uploads the queues in packets.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "outside/http_client/http_interfaces.h"
#include "outside/providers/statistics_providers.h"
#include "outside/queue_service/queue_interfaces.h"
#include "sender/timer_sink.h"
#include "vesk/facade/zd_statistic/zd_statistic_sender.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace vesk {
namespace zd_statistic {

// The set all of the sender's queues belong to.
constexpr const char* kQueueSetName = "zd_stat";

struct UrlEntry {
  yla::string_t queueName;
  yla::wstring_t url;
  yla::string_t consumer;
};

struct SenderSettings {
  yla::vector_t<UrlEntry> entries;  // sorted by queueName
  uint32_t packetLimit = 1;
  uint32_t queueLimit = 10;      // KB
  uint32_t sendInterval = 1000;  // ms
};

struct PendingItem {
  yla::string_t consumer;  // empty: for all consumers
  yla::string_t json;
};

// Byte-wise order of queue names: the common length first, then the shorter.
bool QueueNameLess(const yla::string_t& a, const yla::string_t& b) noexcept;

class ZdStatisticSenderImpl : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                              public IZdStatisticSender,
                              public IZdStatisticSenderConstruct,
                              public IZdStatisticSenderSettings {
 public:
  using interfaces = yla::InterfaceList<IZdStatisticSender, IZdStatisticSenderConstruct, IZdStatisticSenderSettings>;
  static constexpr yla::clsid_t CLSID = kZdStatisticSenderClsid;

  class AsyncHttpRequestCallbackImpl;

  explicit ZdStatisticSenderImpl(yla::IServiceLocator* locator);
  // Runs FinalRelease first.
  virtual ~ZdStatisticSenderImpl();

  yla::result_t SendStatistic(const DescribedObjectPtr& data) override;
  yla::result_t SendStatistic(const yla::string_t& consumer, const DescribedObjectPtr& data) override;
  yla::result_t Construct(const ZdStatisticSenderSettings* settings) override;
  yla::result_t SetSettings(const ZdStatisticSenderSettings* settings) override;
  yla::result_t GetSettings(ZdStatisticSenderSettings* settings) override;

  // One upload cycle; the timer sink runs it.
  yla::result_t OnSendTimeout();

 private:
  struct Counters {
    uint32_t needToSend = 0;  // bytes put into packets but not confirmed
    uint32_t sent = 0;        // bytes confirmed
  };

  void FinalRelease() noexcept;
  // SetSettings without the exception boundary.
  yla::result_t ApplySettings(const ZdStatisticSenderSettings* settings);
  void UpdateQueues(const SenderSettings& settings, uint32_t changed);
  void QueuePendingData(const SenderSettings& settings);
  // One queue of the cycle: its packets until it is read out or one fails.
  void HandleQueue(const SenderSettings& settings, const UrlEntry& entry, Counters& counters);
  void PutIntoQueue(const UrlEntry& entry, uint32_t byteLimit, const yla::string_t& bytes);
  void HandleQueueList(const SenderSettings& settings, Counters& counters);
  // Sends one packet and waits for it; false when the cycle must stop.
  bool SendPacket(const yla::vector_t<yla::string_t>& packet, const yla::wstring_t& url,
                  AsyncHttpRequestCallbackImpl* callback, Counters& counters);
  void MakeRequest(const yla::vector_t<yla::string_t>& packet, const yla::wstring_t& url,
                   AsyncHttpRequestCallbackImpl* callback, yla::objptr_t<network_services::IHttpRequest>* request);
  yla::result_t WaitForRequest(network_services::IHttpRequest* request);
  bool BackgroundAllowed();

  std::recursive_mutex m_settingsLock;
  SenderSettings m_settings;
  uint32_t m_changed = 0;  // 2: replaced; 3: replaced with another queue limit

  std::atomic<bool> m_constructed{false};
  std::atomic<bool> m_stopping{false};

  std::recursive_mutex m_pendingLock;
  std::deque<PendingItem> m_pending;
  // When the oldest pending item came (monotonic ms); 0 while none waits.
  uint64_t m_oldestPendingMs = 0;
  // Moving pending items into the queues runs on one thread at a time.
  std::mutex m_queueingLock;

  yla::objptr_t<queue_service::IQueueFactory> m_queueFactory;
  yla::objptr_t<network_services::IHttpClient> m_httpClient;
  yla::objptr_t<providers::ISignatureProvider> m_signatureProvider;
  yla::objptr_t<providers::IExecutionModeProvider> m_executionModeProvider;
  yla::objptr_t<providers::IRequestsNotification> m_requestsNotification;
  network_services::http_headers_t m_headers;

  yla_helpers::ArmedTimerSink<ZdStatisticSenderImpl> m_sink;

  std::recursive_mutex m_producersLock;
  std::map<std::string, yla::objptr_t<queue_service::IQueueProducer>> m_producers;

  // The set's queues for the running cycle, in random order.
  yla::vector_t<yla::string_t> m_queueList;
  bool m_haveQueueList = false;
  uint32_t m_cursor = 0;

  std::mutex m_requestLock;
  yla::objptr_t<network_services::IHttpRequest> m_requestInFlight;
};

// One per request: acknowledges the packet's items when the server took them,
// and gives back whatever it still holds when released.
class ZdStatisticSenderImpl::AsyncHttpRequestCallbackImpl : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                                                           public network_services::IAsyncHttpRequestCallback {
 public:
  using interfaces = yla::InterfaceList<network_services::IAsyncHttpRequestCallback>;

  AsyncHttpRequestCallbackImpl(yla::IServiceLocator* locator, queue_service::IAckConsumer* consumer,
                               providers::IRequestsNotification* notification);
  virtual ~AsyncHttpRequestCallbackImpl();

  yla::result_t OnRequestCompleted(const yla::wstring_t& url, const network_services::HttpResponse& response) override;
  yla::result_t OnRequestFailed(const yla::wstring_t& url, yla::result_t code) override;

  void AddItem(queue_service::item_id_t id, uint32_t size);
  // The sender stopped waiting: the items go back to the queue now, and an
  // answer that comes later acknowledges nothing.
  void Abandon();
  uint32_t Total() const { return m_total; }
  uint32_t Sent() const { return m_sent; }
  yla::result_t Result() const { return m_result; }

 private:
  void NotifyRequestResult(yla::result_t code, const yla::wstring_t& url);

  std::mutex m_mutex;
  yla::objptr_t<queue_service::IAckConsumer> m_consumer;
  yla::vector_t<queue_service::item_id_t> m_ids;
  std::atomic<uint32_t> m_total{0};
  std::atomic<uint32_t> m_sent{0};
  std::atomic<yla::result_t> m_result{yla::eNotInitialized};
  yla::objptr_t<providers::IRequestsNotification> m_notification;
  bool m_abandoned = false;
};

}  // namespace zd_statistic
}  // namespace vesk
