#pragma once
// The connections of one server: accepted, counted and limited, their deadlines
// swept on the transport's timer, and each reported closing handled on a close
// processor that then tells the server's observer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sockets/send_queue.h"
#include "yla/remote/connection/connection_interfaces.h"
#include "yla/remote/connection/remoting_limits.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/server/orpc_server.h"
#include "yla/remote/transport/transport.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace remote {

// Whether a server's sweep closes a connection: a frame under way past its
// time and slower than the floor rate, or quiet too long with nothing running
// and no objects held. A time stamped after nowMs (taken by another thread
// while the sweep looked) counts as no time at all.
bool ConnectionOverdue(const ConnectionActivity& activity, uint64_t nowMs, const RemotingLimits& limits);

// At the connection limit, which connection gives way to a new one: the one
// with the lowest rank, of those the earliest stamp (its last frame when
// quiet, else the start of its frame under way). kNeverGivesWay: it keeps
// its place. `pastShare`: its peer has more places than its share.
struct GiveWayOrder {
  static constexpr uint32_t kNeverGivesWay = ~0u;
  uint32_t rank;
  uint64_t stamp;
  bool operator<(const GiveWayOrder& o) const { return rank != o.rank ? rank < o.rank : stamp < o.stamp; }
};
GiveWayOrder GiveWayRank(const ConnectionActivity& activity, uint64_t nowMs, const RemotingLimits& limits,
                         bool pastShare = false);

// One place as the limit sees it: what its connection does, and whose it is.
// A place closed while its requests run still counts for its peer, and
// cannot give way any more.
struct PlaceSeen {
  ConnectionActivity activity;
  StreamPeer peer;
  bool closed = false;
};

// Of `places`, the one to give way to a newcomer of peer `newcomer` (null:
// whoever comes), or places.size() when none may. When that peer has its
// share of places already, only one of its own. One pass counts each peer's
// places, one more chooses. *peerComparisons, when given, counts the peers
// compared on the way.
size_t ChooseToGiveWay(const std::vector<PlaceSeen>& places, const StreamPeer* newcomer, uint64_t nowMs,
                       const RemotingLimits& limits, uint64_t* peerComparisons = nullptr);

class ServerConnectionManager;

// Where accepted endpoints report their closing, and the sweep's timer sink.
// Holds the manager's reference count, so a report that races with the
// manager's destruction is refused. The timer face answers no id of its own.
class ConnectionCloseSink : public ObjectRootEx<AllocatorStrategy>, public IConnectionCloseSink, public ITimerSink {
 public:
  using interfaces = InterfaceList<IConnectionCloseSink>;
  explicit ConnectionCloseSink(IServiceLocator* locator) : ObjectRootEx(locator) {}
  // One name for both faces' operations; the object base gives them.
  uint32_t AddRef() override = 0;
  uint32_t Release() override = 0;

  result_t OnConnectionClosed(IOrpcClient* client) override;
  // The manager's look at its connections' deadlines.
  void OnTimer() override;

  // Raises the manager's count only while it is not 0.
  bool TryHoldManager();

  ServerConnectionManager* manager = nullptr;
  std::atomic<uint32_t> managerRefs{1};
};

// Accepts, counts, limits and closes the connections of one server. Its count
// lives in its close sink, which raises it only while it is not 0, so it is
// counted by hand rather than by the object base.
class ServerConnectionManager final : public IAcceptHandler, public IRequestProcessorSettings {
 public:
  using interfaces = InterfaceList<IAcceptHandler, IRequestProcessorSettings>;

  explicit ServerConnectionManager(IServiceLocator* locator);
  ~ServerConnectionManager();
  ServerConnectionManager(const ServerConnectionManager&) = delete;
  ServerConnectionManager& operator=(const ServerConnectionManager&) = delete;

  uint32_t AddRef() override { return m_sink->managerRefs.fetch_add(1) + 1; }
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override { return QueryFace(this, iid, out); }

  void Link(ConnectionCloseSink* sink) {
    m_sink = sink;
    sink->manager = this;
  }
  ConnectionCloseSink* Sink() const { return m_sink; }

  result_t Configure(ITransport* transport, uint32_t threads, uint32_t queueLength, bool limitPerServer,
                     uint32_t callTimeout, uint8_t useCallFlow, const RemotingLimits& limits);

  void SetObserver(IOrpcServerObserver* observer);

  IOrpcServerObserver* TakeObserverRef();

  // What every connection hands to its peer: nothing until a locator is set.
  void SetExported(IServiceLocator* locator);

  result_t OnAccept(const TransportAddress* accepted, ISocketListener*, ITransport*) override;

  result_t HandleClosed(IOrpcClient* connection);

  void CloseAll();

  // Closes the connections whose frame has taken too long or that have been
  // idle too long. On the loop thread.
  void Sweep();

  // Waits for the close tasks and for every request of its connections,
  // those closed while their requests ran among them.
  void StopProcessing();

  result_t GetStatistics(RemotingStatistics* out);

  result_t GetSettings(RequestProcessorSettings* out) override;

  result_t SetSettings(const RequestProcessorSettings* in) override;

 private:
  // At the connection limit: the waiting connection is taken and closed at
  // once, without its filter, so it neither waits nor keeps the socket readable.
  result_t RefuseOne(const TransportAddress& accepted);

  // A connection and who is at its other end.
  struct Place {
    IOrpcClient* connection;  // one reference
    StreamPeer peer;
  };
  // The connections with what they are doing now, then those closed whose
  // requests still run; those closed meanwhile are left out.
  struct Seen {
    std::vector<objptr_t<IOrpcClient>> connections;
    std::vector<PlaceSeen> places;  // in the order of connections
  };
  void Activities(Seen* seen);

  // Lets go of the closed places whose requests have all ended (of `only`'s,
  // when given).
  void DropEndedClosing(IOrpcClient* only = nullptr);
  // Adds a connection's counters to those of the connections gone.
  void CountClosed(IOrpcClient* connection);
  // The places of `peer` closed while their requests run.
  uint32_t ClosingOf(const StreamPeer& peer);

  // Of those seen, the connection to give way to a new one; null when none
  // may. With the newcomer's peer known: when that peer has its share of
  // places already, only one of its own. One that has begun a request since
  // it was seen is looked at again with all the others.
  objptr_t<IOrpcClient> FirstToGiveWay(Seen* seen, const StreamPeer* newcomer);

  static void SetExportOn(IOrpcClient* connection, IServiceLocator* locator);
  void WaitForRequests();

  IAllocator* m_allocator;
  IServiceLocator* m_locator;
  IServiceLocator* m_exported = nullptr;  // one reference
  RemotingLimits m_limits;
  std::vector<Place> m_connections;
  // Closed while their requests run: each keeps counting for its peer until
  // they have ended, while its place in the limit has gone to whoever comes.
  std::vector<Place> m_closing;
  ConnectionCloseSink* m_sink = nullptr;
  ITransport* m_transport = nullptr;
  IOrpcServerObserver* m_observer = nullptr;
  RequestProcessor* m_closeProcessor = nullptr;
  uint32_t m_maxThreads = 0;
  uint32_t m_maxQueue = 0;
  IThreadPool2* m_pool = nullptr;
  std::shared_ptr<ServerRequests> m_requests;
  std::shared_ptr<SendBudget> m_budget;
  IObject* m_timer = nullptr;  // the sweep's, on the transport's loop
  uint32_t m_callTimeout = 0;
  uint8_t m_useCallFlow = 0;
  std::recursive_mutex m_mutex;
  RemotingStatisticsBlock m_closed;
};

// Makes a manager and its close sink, linked; the manager holds the sink.
result_t CreateServerConnectionManager(IServiceLocator* locator, ServerConnectionManager** out);

}  // namespace remote
}  // namespace yla
