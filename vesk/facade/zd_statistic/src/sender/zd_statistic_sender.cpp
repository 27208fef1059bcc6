/*
 * Collects serialized statistics in memory, moves them into persistent named queues, and uploads
 * those queues to the configured URLs on a cycle driven by the timer. SendStatistic serializes an
 * object to JSON, appends it to a pending list and reschedules the sink. OnSendTimeout runs on the
 * timer: it applies queue changes from new settings, drains the pending list into the queue named
 * for each URL entry, then walks the queues in shuffled order and posts their items in packets.
 * Each packet gets its own AsyncHttpRequestCallbackImpl holding the read item ids; it acknowledges
 * them on a 200 answer and otherwise hands them back to the queue. Settings, pending items,
 * producers and the in-flight request each have their own lock, and FinalRelease stops the timer
 * and flushes pending items to the queues.
 */
#include "sender/zd_statistic_sender.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/queue_name.h"
#include "common/zd_trace.h"
#include "message/upload_message.h"
#include "vesk_tools/json_helpers.h"
#include "yla/rtl/types/text_conversion.h"

namespace vesk {
namespace zd_statistic {

using network_services::IHttpRequest;
using queue_service::IAckConsumer;
using queue_service::IQueueManager;
using queue_service::IQueueProducer;
using queue_service::item_id_t;
using yla::objptr_t;
using yla::result_t;

namespace {

// Delay of the first cycle after settings are applied, and the longest postponement a single
// SendStatistic call asks for.
constexpr uint32_t kFirstDelayMs = 1000;
// Longest wait for one packet's request before SendPacket abandons it and cancels it.
constexpr uint32_t kRequestWaitMs = 5000;
// How long a cancelled request is given to wind down.
constexpr uint32_t kCancelledWaitMs = 2000;
// Cycles follow each other no faster than this, whatever sendTimeout says.
constexpr uint32_t kMinSendIntervalMs = 1000;
// A stream of statistics postpones the cycle at most this long.
constexpr uint64_t kMaxPostponeMs = 2000;
// Pending items kept in memory; more are written to the queues at once.
constexpr size_t kMaxPendingItems = 256;

// Monotonic milliseconds plus one, so a real reading is never 0, the value that marks an empty
// pending list in m_oldestPendingMs. If the clock fails it returns 1, which keeps that rule.
uint64_t NowMs() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 1;
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u + 1;
}

// sendTimeout is in seconds; the product saturates.
uint32_t SendIntervalMs(uint32_t sendTimeout) {
  // Worked values: 0 s gives 0 ms, raised to 1000; 30 s gives 30000; 5,000,000 s gives 5e9, capped
  // at 4294967295.
  const uint64_t ms = uint64_t(sendTimeout) * 1000u;
  return ms < kMinSendIntervalMs ? kMinSendIntervalMs : ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// A success code is swapped for eNoInterface, so the exception always carries a failure code, even
// when only the returned pointer was null.
[[noreturn]] void Throw(const char* file, int32_t line, result_t code, const char16_t* message) {
  throw yla::ResultCodeException(file, line, yla::Failed(code) ? code : yla::eNoInterface, message);
}
#define ZD_THROW(code, message) Throw(YLA_SOURCE_FILE, __LINE__, (code), (message))

// queueLimit is in KB; a huge limit saturates instead of wrapping round.
uint32_t ByteLimit(uint32_t queueLimitKb) {
  // For example 100 KB gives 102400 bytes, while 4194304 KB gives 4294967296, which is capped at
  // UINT32_MAX.
  const uint64_t bytes = uint64_t(queueLimitKb) * 1024u;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// Byte copy of a queue name, used as the key of m_producers.
std::string Key(const yla::string_t& name) { return std::string(name.data(), name.size()); }

// Name of the queue set shared by every producer, consumer and manager made here, built on first
// use.
const yla::string_t& SetName() {
  static const yla::string_t name(kQueueSetName);
  return name;
}

// Comparator for lower_bound over the entries, which ApplySettings keeps sorted by QueueNameLess.
bool EntryBeforeName(const UrlEntry& entry, const yla::string_t& name) { return QueueNameLess(entry.queueName, name); }

}  // namespace

// Byte-wise order: the common prefix decides first, then the shorter name comes first. For example
// "ab" < "abc", while "b" > "abc" because 'b' > 'a'.
bool QueueNameLess(const yla::string_t& a, const yla::string_t& b) noexcept {
  const uint32_t common = std::min(a.size(), b.size());
  const int c = common ? std::memcmp(a.data(), b.data(), common) : 0;
  return c != 0 ? c < 0 : a.size() < b.size();
}

// ---------------------------------------------------------------------------
// The component

ZdStatisticSenderImpl::ZdStatisticSenderImpl(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

// Runs the same shutdown when the object is destroyed: stop the timer, cancel the request, flush
// pending items.
ZdStatisticSenderImpl::~ZdStatisticSenderImpl() { FinalRelease(); }

yla::result_t ZdStatisticSenderImpl::SendStatistic(const DescribedObjectPtr& data) {
  // An empty consumer name means the item goes to every URL entry.
  return SendStatistic(yla::string_t(), data);
}

yla::result_t ZdStatisticSenderImpl::SendStatistic(const yla::string_t& consumer, const DescribedObjectPtr& data) {
  // Refused until Construct has succeeded, since the queue factory and the HTTP client are needed.
  if (!m_constructed) return yla::eNotInitialized;
  result_t r = yla::sOk;
  try {
    yla::string_t text;
    vesk_tools::SerializeToJson(GetLocator(), data, UploadJsonOptions(), text);
    bool full;
    uint64_t delay;
    {
      std::lock_guard<std::recursive_mutex> lock(m_pendingLock);
      const uint64_t now = NowMs();
      // The first item in an empty list starts the postponement window.
      if (m_pending.empty()) m_oldestPendingMs = now;
      m_pending.push_back(PendingItem{consumer, std::move(text)});
      full = m_pending.size() >= kMaxPendingItems;
      // Each call moves the next cycle to a second from now, but never
      // further than the postponement bound from the oldest pending item.
      const uint64_t latest = m_oldestPendingMs + kMaxPostponeMs;
      // Worked example: first item at now=5000 sets latest=7000 and a delay of 1000; an item at
      // 6500 gets 500; one at 7200 gets 1, so a steady stream never holds the cycle back past 2 s.
      delay = latest > now ? std::min<uint64_t>(kFirstDelayMs, latest - now) : 1;
    }
    // Flushing happens after the pending lock is released; QueuePendingData takes that lock
    // itself, one item at a time.
    if (full) {
      // Many items in a burst go to the persistent queues here and now.
      SenderSettings copy;
      {
        std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
        copy = m_settings;
      }
      // Settings are copied under their lock so the queue writes run without it.
      QueuePendingData(copy);
    }
    // Reschedule is ignored once the sink is stopped, so calls after FinalRelease only leave items
    // in memory.
    m_sink.Reschedule(static_cast<uint32_t>(delay));
  } catch (...) {
    r = TraceFunctionException(GetTracer(), "SendStatistic");
  }
  try {
    // Text for the trace line only.
    yla::string_t target(consumer.empty() ? "all consumers" : "consumer ");
    if (!consumer.empty()) target.append(consumer);
    ZD_TRACE(GetTracer(), "SendStatistic. Data with serId=", data.descriptor ? data.descriptor->SerializationId : 0u,
             yla::Succeeded(r) ? " was" : " wasn't", " added to sending queue for ", target, ". Result is",
             static_cast<int>(r));
  } catch (...) {
    // Only the trace line is lost; the statistic is already queued or refused.
  }
  // Returns sOk whatever r was; the outcome shows only in the trace line.
  return yla::sOk;
}

yla::result_t ZdStatisticSenderImpl::Construct(const ZdStatisticSenderSettings* settings) {
  try {
    yla::IServiceLocator* locator = GetLocator();
    // The queue factory is required; its absence fails Construct.
    result_t r = locator->GetInterface(queue_service::IQueueFactory::IID, 0, m_queueFactory.receive_void());
    if (yla::Failed(r) || !m_queueFactory) ZD_THROW(r, u"IQueueFactory not available");

    objptr_t<network_services::IHttpClientFactory> httpFactory;
    r = locator->GetInterface(network_services::IHttpClientFactory::IID, 0, httpFactory.receive_void());
    if (yla::Failed(r) || !httpFactory) ZD_THROW(r, u"Cann't get IHttpClientFactory iface");
    r = httpFactory->CreateHttpClient(m_httpClient.receive());
    if (yla::Failed(r) || !m_httpClient) ZD_THROW(r, u"Cann't create IHttpClient");

    // Every request is posted with this one header.
    m_headers.push_back(network_services::HttpHeader{yla::string_t("Content-Type"), yla::string_t("application/json")});
    ZD_TRACE(GetTracer(), "INetworkInformationProvider is not used in this PDK version");

    // The execution mode, signature and notification providers are optional: without them
    // background sending is always allowed, the default protected header is used, and no
    // notifications go out.
    if (yla::Failed(locator->GetInterface(providers::IExecutionModeProvider::IID, 0,
                                          m_executionModeProvider.receive_void())) ||
        !m_executionModeProvider)
      ZD_TRACE(GetTracer(), "IExecutionModeProvider interface is not available!");
    if (yla::Failed(locator->GetInterface(providers::ISignatureProvider::IID, 0, m_signatureProvider.receive_void())) ||
        !m_signatureProvider)
      ZD_TRACE(GetTracer(), "Cann't get ISignatureProvider iface");
    if (yla::Failed(locator->GetInterface(providers::IRequestsNotification::IID, 0,
                                          m_requestsNotification.receive_void())) ||
        !m_requestsNotification)
      ZD_TRACE(GetTracer(), "Cann't get IRequestsNotification iface");

    // Set before ApplySettings, which refuses to run otherwise; the catch resets it if anything
    // later throws.
    m_constructed = true;
    r = ApplySettings(settings);
    if (yla::Failed(r)) ZD_THROW(r, u"SetSettings failed. Check component settings");

    // Bound after the settings exist, so a timer run always finds entries and limits.
    m_sink.Bind(this, &ZdStatisticSenderImpl::OnSendTimeout);
    // Without a timer the sender takes objects but never uploads them.
    m_sink.FillTimer([&](objptr_t<yla::ITimer>& timer) {
      // The timer is stored in the sink under its own lock.
      return locator->GetInterface(yla::ITimer::IID, 0, timer.receive_void());
    });
    return yla::sOk;
  } catch (...) {
    m_constructed = false;
    return TraceFunctionException(GetTracer(), "Construct");
  }
}

yla::result_t ZdStatisticSenderImpl::SetSettings(const ZdStatisticSenderSettings* settings) {
  try {
    return ApplySettings(settings);
  } catch (...) {
    return TraceFunctionException(GetTracer(), "SetSettings");
  }
}

// Settings cannot be read back.
yla::result_t ZdStatisticSenderImpl::GetSettings(ZdStatisticSenderSettings*) { return yla::eNotImplemented; }

yla::result_t ZdStatisticSenderImpl::ApplySettings(const ZdStatisticSenderSettings* settings) {
  // Checks run before any state changes, so a refused call leaves the previous settings in force.
  if (!m_constructed) return yla::eNotInitialized;
  if (!settings) return yla::eInvalidArgument;
  ZD_TRACE(GetTracer(), "ZdStatisticSenderImpl::SetSettings called... New settings: ", settings->urls.size(),
           " urls; packetLimit = ", settings->packetLimit, "; queueLimit = ", settings->queueLimit,
           "Kb; sendTimeout = ", settings->sendTimeout);

  yla::vector_t<UrlEntry> entries;
  std::vector<yla::ByteRange> certificates;
  entries.reserve(settings->urls.size());
  // Certificates stay parallel to the URL list; their byte ranges point into the caller's settings
  // and are used only within this call.
  for (const UrlSettings& url : settings->urls) {
    entries.push_back(UrlEntry{QueueNameOf(url.url), url.url, yla::string_t()});
    certificates.push_back(yla::ByteRange{url.certificate.data(), url.certificate.data() + url.certificate.size()});
  }
  if (!settings->consumers.empty()) {
    // Consumers pair with URLs by position, so the two lists must have the same length; an empty
    // consumer list leaves every entry's consumer empty.
    if (settings->consumers.size() != settings->urls.size()) return yla::eInvalidArgument;
    for (uint32_t i = 0; i < entries.size(); ++i) entries[i].consumer = settings->consumers[i];
  }
  // Sorting by queue name is what lower_bound in HandleQueueList and the merge walk in
  // UpdateQueues rely on; a stable sort keeps entries with the same name in their given order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const UrlEntry& a, const UrlEntry& b) { return QueueNameLess(a.queueName, b.queueName); });

  objptr_t<network_services::IHttpClientCertificates> face;
  result_t r = m_httpClient ? m_httpClient->QueryInterface(network_services::IHttpClientCertificates::IID,
                                                           face.receive_void())
                            : yla::eNoInterface;
  if (yla::Succeeded(r) && face) {
    const network_services::CertificateList list{certificates.data(), certificates.data() + certificates.size()};
    r = face->UpdateCertificates(&list);
  }
  // A client without the certificates interface counts as failure too; the new settings are then
  // not stored.
  if (yla::Failed(r) || !face) {
    ZD_TRACE_ERROR(GetTracer(), "Cann't update certificates for urls");
    return yla::eFail;
  }

  {
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    // Bit 1 makes the next cycle recreate producers with the new byte limit, and bit 2 makes it
    // remove queues that no entry uses. For example, a changed queueLimit gives 3 and both steps
    // run.
    m_changed = settings->queueLimit != m_settings.queueLimit ? 3 : 2;
    m_settings.packetLimit = settings->packetLimit;
    m_settings.queueLimit = settings->queueLimit;
    m_settings.sendInterval = SendIntervalMs(settings->sendTimeout);
    m_settings.entries.swap(entries);
  }
  // Arm returns without scheduling if the sink is stopped or already armed.
  m_sink.Arm(kFirstDelayMs);
  return yla::sOk;
}

bool ZdStatisticSenderImpl::BackgroundAllowed() {
  // Only mode 0 allows the upload; without a provider it is always allowed.
  return !m_executionModeProvider || m_executionModeProvider->GetExecutionMode() == 0;
}

yla::result_t ZdStatisticSenderImpl::OnSendTimeout() {
  ZD_TRACE(GetTracer(), "OnSendTimeout called");
  // Disarmed first, so a SendStatistic during this cycle can schedule the next one.
  m_sink.Disarm();
  Counters counters;
  SenderSettings copy;
  try {
    uint32_t changed;
    {
      std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
      // The change bits are taken and cleared together with the copy, so a SetSettings during the
      // cycle sets them again for the next one.
      copy = m_settings;
      changed = m_changed;
      m_changed = 0;
    }
    if (changed) UpdateQueues(copy, changed);
    QueuePendingData(copy);
    if (!BackgroundAllowed()) {
      ZD_TRACE(GetTracer(), "Background activities disabled or network disabled by provider");
      // Nonzero needToSend makes the cycle re-arm below, so the upload is retried later.
      counters.needToSend = 1;
    } else {
      HandleQueueList(copy, counters);
    }
  } catch (...) {
    TraceFunctionException(GetTracer(), "OnSendTimeout");
  }
  // After FinalRelease nothing is re-armed.
  if (!m_stopping) {
    if (counters.needToSend) {
      ZD_TRACE(GetTracer(), "Not all data were sent. NeedToSend size = ", counters.needToSend,
               ". Sended size = ", counters.sent);
      // The next cycle runs no sooner than sendInterval, which SendIntervalMs keeps at 1000 ms or
      // more.
      m_sink.Arm(copy.sendInterval);
    } else {
      ZD_TRACE(GetTracer(), "Threre are no more data to send. Timer for sending was cancelled");
    }
  }
  // The shuffled list and cursor are rebuilt by the next cycle.
  m_queueList.clear();
  m_haveQueueList = false;
  m_cursor = 0;
  return yla::sOk;
}

void ZdStatisticSenderImpl::UpdateQueues(const SenderSettings& settings, uint32_t changed) {
  ZD_TRACE(GetTracer(), "UpdateQueues started");
  // Only queues that already have a cached producer get a new one; others are created with the
  // current limit on first Put.
  if (changed & 1) {
    std::lock_guard<std::recursive_mutex> lock(m_producersLock);
    for (const UrlEntry& entry : settings.entries) {
      auto found = m_producers.find(Key(entry.queueName));
      if (found == m_producers.end()) continue;
      objptr_t<IQueueProducer> producer;
      result_t r = m_queueFactory->CreateProducer(SetName(), entry.queueName, ByteLimit(settings.queueLimit),
                                                  producer.receive());
      if (yla::Failed(r) || !producer) ZD_THROW(r, u"Can not create Queue producer");
      found->second = producer;
    }
  }
  if (changed & 2) {
    yla::vector_t<yla::string_t> names;
    objptr_t<IQueueManager> manager;
    // If the manager cannot be made, names stays empty and nothing is removed.
    if (yla::Succeeded(m_queueFactory->CreateQueueManager(SetName(), manager.receive())) && manager)
      manager->EnumerateQueues(&names);
    std::sort(names.begin(), names.end(), QueueNameLess);
    // Both lists are sorted: one walk finds the names no entry has.
    std::vector<yla::string_t> unused;
    const UrlEntry* entry = settings.entries.begin();
    for (const yla::string_t& name : names) {
      while (entry != settings.entries.end() && QueueNameLess(entry->queueName, name)) ++entry;
      if (entry == settings.entries.end() || !(entry->queueName == name)) unused.push_back(name);
    }
    ZD_TRACE(GetTracer(), static_cast<unsigned>(unused.size()), " queues will be removed");
    if (manager)
      for (const yla::string_t& name : unused) manager->RemoveQueue(name);
    std::lock_guard<std::recursive_mutex> lock(m_producersLock);
    // Cached producers of removed queues are dropped too, so a later Put recreates them.
    for (const yla::string_t& name : unused) m_producers.erase(Key(name));
  }
  ZD_TRACE(GetTracer(), "UpdateQueues finished");
}

void ZdStatisticSenderImpl::QueuePendingData(const SenderSettings& settings) {
  // Bytes allowed per queue, shared by every entry in this pass.
  const uint32_t byteLimit = ByteLimit(settings.queueLimit);
  // The cycle and a caller over the pending bound may both get here.
  std::lock_guard<std::mutex> queueing(m_queueingLock);
  // Items are taken one at a time so SendStatistic can keep adding while queue writes run outside
  // m_pendingLock.
  for (;;) {
    PendingItem item;
    {
      std::lock_guard<std::recursive_mutex> lock(m_pendingLock);
      if (m_pending.empty()) {
        // Resets the postponement window for the next first item.
        m_oldestPendingMs = 0;
        return;
      }
      item = std::move(m_pending.front());
      m_pending.pop_front();
    }
    for (const UrlEntry& entry : settings.entries) {
      // A named item goes only to entries with the same consumer; an unnamed item goes to all of
      // them.
      if (!item.consumer.empty() && !(item.consumer == entry.consumer)) continue;
      try {
        PutIntoQueue(entry, byteLimit, item.json);
      } catch (...) {
        TraceFunctionException(GetTracer(), "QueuePendingData");
        // The item is already out of the list, so the entries after the one that threw do not get
        // it.
        break;
      }
    }
  }
}

void ZdStatisticSenderImpl::PutIntoQueue(const UrlEntry& entry, uint32_t byteLimit, const yla::string_t& bytes) {
  objptr_t<IQueueProducer> producer;
  {
    std::lock_guard<std::recursive_mutex> lock(m_producersLock);
    // One producer per queue name is kept and reused across items and cycles.
    auto found = m_producers.find(Key(entry.queueName));
    if (found == m_producers.end()) {
      result_t r = m_queueFactory->CreateProducer(SetName(), entry.queueName, byteLimit, producer.receive());
      if (yla::Failed(r) || !producer) ZD_THROW(r, u"Can not create Queue producer");
      m_producers.emplace(Key(entry.queueName), producer);
    } else {
      producer = found->second;
    }
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const yla::ByteRange range{data, data + bytes.size()};
  result_t r = producer->Put(&range);
  // Success and any failure other than eOutOfSpace end here; only a full queue makes room.
  if (r != yla::eOutOfSpace) return;
  // An item the whole queue cannot hold must not push the others out first.
  if (bytes.size() > byteLimit) {
    ZD_TRACE(GetTracer(), "QueuePendingData. Cann't insert element in the queue ", entry.queueName);
    return;
  }

  // Full: the oldest items make room for the new one.
  objptr_t<IAckConsumer> consumer;
  r = m_queueFactory->CreateAckConsumer(SetName(), entry.queueName, consumer.receive());
  if (yla::Failed(r) || !consumer) ZD_THROW(r, u"Can not create AckConsumer");
  do {
    yla::vector_t<uint8_t> oldest;
    item_id_t id = 0;
    // An empty queue that still has no room ends the attempt and the item is lost.
    if (consumer->Read(&oldest, &id) != yla::sOk) {
      ZD_TRACE(GetTracer(), "QueuePendingData. Cann't insert element in the queue ", entry.queueName);
      return;
    }
    // Acknowledging drops the oldest item for good before Put is tried again.
    consumer->Acknowledge(&id);
    r = producer->Put(&range);
  } while (r == yla::eOutOfSpace);
}

void ZdStatisticSenderImpl::HandleQueueList(const SenderSettings& settings, Counters& counters) {
  ZD_TRACE(GetTracer(), "HandleQueueList called");
  // The queue list is built once per cycle; OnSendTimeout clears it afterwards.
  if (!m_haveQueueList) {
    objptr_t<IQueueManager> manager;
    result_t r = m_queueFactory->CreateQueueManager(SetName(), manager.receive());
    if (yla::Failed(r) || !manager) ZD_THROW(r, u"Can not create IQueueManager");
    yla::vector_t<yla::string_t> names;
    r = manager->EnumerateQueues(&names);
    if (yla::Failed(r)) ZD_THROW(r, u"Can not enumerate queues");
    // Fisher-Yates style shuffle, so queues take turns being served first across cycles.
    for (uint32_t i = 1; i < names.size(); ++i) {
      const uint32_t j = static_cast<uint32_t>(std::rand()) % (i + 1);
      if (i != j) names[i].swap(names[j]);
    }
    m_queueList.swap(names);
    m_cursor = 0;
    m_haveQueueList = true;
  }
  // Counters start from zero for this cycle.
  counters = Counters();

  while (!m_stopping && m_cursor < m_queueList.size()) {
    // Checked before each queue, so a mode change stops the cycle between queues.
    if (!BackgroundAllowed()) {
      ZD_TRACE(GetTracer(), "Background activities disabled or network disabled by provider");
      counters.needToSend = 1;
      return;
    }
    const yla::string_t& name = m_queueList[m_cursor];
    const UrlEntry* entry = std::lower_bound(settings.entries.begin(), settings.entries.end(), name, EntryBeforeName);
    // Queues with no entry in the current settings are skipped, and their items are left in place.
    if (entry != settings.entries.end() && entry->queueName == name) {
      // A queue that fails keeps its items for the next cycle; the others
      // still have their turn in this one.
      try {
        HandleQueue(settings, *entry, counters);
      } catch (...) {
        TraceFunctionException(GetTracer(), "HandleQueueList");
        // Keeps needToSend nonzero so OnSendTimeout re-arms for the failed queue.
        if (!counters.needToSend) counters.needToSend = 1;
      }
    }
    ++m_cursor;
  }
}

void ZdStatisticSenderImpl::HandleQueue(const SenderSettings& settings, const UrlEntry& entry, Counters& counters) {
  objptr_t<IAckConsumer> consumer;
  result_t r = m_queueFactory->CreateAckConsumer(SetName(), entry.queueName, consumer.receive());
  if (yla::Failed(r) || !consumer) ZD_THROW(r, u"Can not create AckConsumer");

  yla::vector_t<yla::string_t> packet;
  objptr_t<network_services::IAsyncHttpRequestCallback> held;
  AsyncHttpRequestCallbackImpl* callback = nullptr;
  for (;;) {
    yla::vector_t<uint8_t> bytes;
    item_id_t id = 0;
    // Any result other than sOk, including an empty queue, ends the read loop.
    if (consumer->Read(&bytes, &id) != yla::sOk) break;
    if (!callback) {
      // One callback per packet; it holds the consumer to acknowledge or reject that packet's
      // items.
      auto* made = yla::NewLocatorObject<AsyncHttpRequestCallbackImpl>(GetLocator(), &r, consumer.get(),
                                                                       m_requestsNotification.get());
      if (!made) {
        // The item just read goes back with the consumer.
        ZD_THROW(r, u"Can not create callback");
      }
      // held owns the reference; callback is a plain pointer used to reach the implementation
      // methods.
      held = objptr_t<network_services::IAsyncHttpRequestCallback>::adopt(made);
      callback = made;
    }
    callback->AddItem(id, bytes.size());
    packet.push_back(yla::string_t(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ZD_TRACE(GetTracer(), "Request added to packet. Size =  ", bytes.size());
    // Example: with packetLimit 10, items are sent ten at a time and the remainder goes after the
    // loop. With packetLimit 0 the size never matches after a push, so the whole queue goes in one
    // request.
    if (packet.size() == settings.packetLimit) {
      // Returning drops held; ids not acknowledged are rejected by the callback's destructor and
      // so stay queued.
      if (m_stopping) return;
      // A failed packet stops this queue for the cycle; unread items stay queued.
      if (!SendPacket(packet, entry.url, callback, counters)) return;
      packet.clear();
      held.reset();
      callback = nullptr;
    }
  }
  // The remainder, fewer than packetLimit items, still goes out.
  if (!packet.empty()) SendPacket(packet, entry.url, callback, counters);
}

bool ZdStatisticSenderImpl::SendPacket(const yla::vector_t<yla::string_t>& packet, const yla::wstring_t& url,
                                       AsyncHttpRequestCallbackImpl* callback, Counters& counters) {
  objptr_t<IHttpRequest> request;
  MakeRequest(packet, url, callback, &request);
  // The result reflects only the wait; the server's answer is read from callback->Result().
  const result_t waited = WaitForRequest(request.get());
  if (yla::Failed(waited)) {
    // Given up on: a late answer must not acknowledge what the next cycle
    // sends again, and the request ends before the cycle does.
    callback->Abandon();
    if (request) {
      request->Cancel();
      (void)request->Wait(kCancelledWaitMs);
    }
  }
  counters.needToSend += callback->Total();
  counters.sent += callback->Sent();
  // True only if the wait succeeded and the callback recorded success.
  return yla::Succeeded(waited) && yla::Succeeded(callback->Result());
}

void ZdStatisticSenderImpl::MakeRequest(const yla::vector_t<yla::string_t>& packet, const yla::wstring_t& url,
                                        AsyncHttpRequestCallbackImpl* callback, objptr_t<IHttpRequest>* request) {
  ZD_TRACE(GetTracer(), "MakeRequest for url ", url, " started. Payload size is ", packet.size());
  // The packet's items are combined into one text, which is then signed and wrapped in a Message.
  const yla::string_t text = BuildPacketText(packet);

  yla::byte_vector_t header;
  bool signedByProvider = false;
  if (m_signatureProvider) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    const yla::ByteRange range{data, data + text.size()};
    // Without a provider, or when signing fails, the default protected header is used.
    signedByProvider = yla::Succeeded(m_signatureProvider->Sign(&range, &header));
  }
  if (!signedByProvider) header = DefaultProtectedHeader();

  Message message;
  FillMessage(text, header.data(), header.size(), &message);
  yla::string_t body;
  vesk_tools::SerializeToJson(GetLocator(), yla::anyptr_t(&message, &kMessageDescriptor), UploadJsonOptions(), body);

  // The serialized message becomes the request body.
  objptr_t<yla::IIO> io = objptr_t<yla::IIO>::adopt(CreateTextIO(body));
  if (!io) ZD_THROW(yla::eOutOfMemory, u"Cann't create io with data");
  const uint32_t method = network_services::kHttpPost;
  // The callback receives the answer; the request is returned to WaitForRequest.
  result_t r = m_httpClient->MakeRequestAsync(url, m_headers, &method, io.get(), 0, callback, request->receive());
  if (yla::Failed(r)) ZD_THROW(r, u"MakeRequestAsync failed");
}

yla::result_t ZdStatisticSenderImpl::WaitForRequest(IHttpRequest* request) {
  // A request that was never made counts as a failed wait.
  if (!request) return yla::eUnexpected;
  {
    std::lock_guard<std::mutex> lock(m_requestLock);
    // Published under m_requestLock so FinalRelease on another thread can cancel it.
    m_requestInFlight = request;
    // Released while the request was being made: FinalRelease found none
    // to cancel.
    if (m_stopping) request->Cancel();
  }
  const result_t r = request->Wait(kRequestWaitMs);
  std::lock_guard<std::mutex> lock(m_requestLock);
  // Cleared under the same lock, so FinalRelease never cancels a request that has already
  // finished.
  m_requestInFlight.reset();
  return r;
}

void ZdStatisticSenderImpl::FinalRelease() noexcept {
  ZD_TRACE(GetTracer(), "FinalRelease called");
  // Stops the cycle loops and prevents any re-arming before the sink is stopped.
  m_stopping = true;
  {
    std::lock_guard<std::mutex> lock(m_requestLock);
    if (m_requestInFlight) m_requestInFlight->Cancel();
  }
  // Waits for a running cycle to end, outside the sink's mutex.
  m_sink.Stop();
  if (m_queueFactory) {
    try {
      // Items still in memory go to the persistent queues so a later instance can upload them.
      QueuePendingData(m_settings);
    } catch (...) {
      TraceFunctionException(GetTracer(), "FinalRelease");
    }
  }
}

// ---------------------------------------------------------------------------
// The request callback

ZdStatisticSenderImpl::AsyncHttpRequestCallbackImpl::AsyncHttpRequestCallbackImpl(
    yla::IServiceLocator* locator, IAckConsumer* consumer, providers::IRequestsNotification* notification)
    : ObjectRootEx(locator), m_consumer(consumer), m_notification(notification) {}

ZdStatisticSenderImpl::AsyncHttpRequestCallbackImpl::~AsyncHttpRequestCallbackImpl() {
  // What the server did not take stays queued for a later cycle.
  if (m_consumer)
    for (item_id_t id : m_ids) m_consumer->Reject(&id);
}

// Items go back to the queue right away; the moved-out consumer and ids keep a late completion or
// the destructor from touching them again.
void ZdStatisticSenderImpl::AsyncHttpRequestCallbackImpl::Abandon() {
  objptr_t<IAckConsumer> consumer;
  yla::vector_t<item_id_t> ids;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_abandoned = true;
    consumer = std::move(m_consumer);
    ids.swap(m_ids);
  }
  if (consumer)
    for (item_id_t id : ids) consumer->Reject(&id);
}

// Called for each item read into the packet; m_total counts the packet's bytes.
void ZdStatisticSenderImpl::AsyncHttpRequestCallbackImpl::AddItem(item_id_t id, uint32_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ids.push_back(id);
  m_total += size;
}

yla::result_t ZdStatisticSenderImpl::AsyncHttpRequestCallbackImpl::OnRequestCompleted(
    const yla::wstring_t& url, const network_services::HttpResponse& response) {
  try {
    if (response.statusCode == 200) {
      ZD_TRACE(GetTracer(), "Request for url ", url, " finished with success");
      objptr_t<IAckConsumer> consumer;
      yla::vector_t<item_id_t> ids;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Abandon already rejected these ids, so acknowledging them now would drop items that will
        // be sent again.
        if (m_abandoned) return yla::sOk;  // too late: the items are back in the queue
        // Moving the consumer out keeps the destructor from rejecting acknowledged items.
        consumer = std::move(m_consumer);
        ids.swap(m_ids);
      }
      if (consumer)
        for (item_id_t id : ids) consumer->Acknowledge(&id);
      // The byte total moves to m_sent, and m_total is left at zero.
      m_sent = m_total.exchange(0);
      NotifyRequestResult(yla::sOk, url);
    } else {
      ZD_TRACE(GetTracer(), "Request for url ", url, " failed. Result is sOk, but status code is ",
               static_cast<unsigned>(response.statusCode));
      // On a status other than 200 the ids stay held and are rejected when the callback is
      // released.
      NotifyRequestResult(yla::eInvalidResult, url);
    }
  } catch (...) {
    TraceFunctionException(GetTracer(), "OnRequestCompleted");
  }
  m_result = yla::sOk;
  return yla::sOk;
}

yla::result_t ZdStatisticSenderImpl::AsyncHttpRequestCallbackImpl::OnRequestFailed(const yla::wstring_t& url,
                                                                                   yla::result_t code) {
  ZD_TRACE(GetTracer(), "Request for url ", url, " failed. Error: ", static_cast<int>(code));
  // The failure code is what SendPacket reads through Result().
  m_result = code;
  NotifyRequestResult(code, url);
  return yla::sOk;
}

void ZdStatisticSenderImpl::AsyncHttpRequestCallbackImpl::NotifyRequestResult(yla::result_t code,
                                                                             const yla::wstring_t& url) {
  // Without the notification provider nothing is reported.
  if (!m_notification) return;
  try {
    providers::RequestResultInfo info;
    info.source = "ZdStat";
    info.result = code;
    // The URL is converted from UTF-16 to UTF-8 for the report.
    yla::Utf16ToUtf8(url.data(), url.data() + url.size(), info.url, 0);
    m_notification->OnRequestFinished(&info);
  } catch (...) {
    TraceFunctionException(GetTracer(), "NotifyRequestResult");
  }
}

}  // namespace zd_statistic
}  // namespace vesk
