#pragma once
// What a transport hands out: listening sockets that tell an accept handler
// about waiting connections, and connected streams that send byte ranges and
// deliver received bytes to a receiver, optionally through a stream filter.
//
// Nothing here blocks the loop thread: a stream queues what the socket cannot
// take and writes it when the socket becomes writable, and the filter
// handshake of an accepted stream runs on a thread of its own.
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "sockets/send_queue.h"
#include "sockets/stream_socket.h"
#include "transports/event_loop.h"
#include "yla/remote/connection/remoting_limits.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/remote/transport/transport.h"

namespace yla {
namespace remote {

constexpr uint32_t kStreamChunk = 8192;
// How soon a loop that stepped back from reading looks again.
constexpr uint64_t kReadRecheckMs = 2;
constexpr int32_t kAcceptHandshakeMs = 3000;

// What is left of budgetMs since start; -1 stays -1 (no limit); never below 0.
int32_t RemainingMs(uint64_t start, int32_t budgetMs);

// Results that mean the process or system is out of descriptors or memory.
bool IsResourceShortage(result_t r);

class SocketStream;

// Runs the filter handshakes of accepted streams, each on a thread of its own
// and within its own time, so a silent peer holds up nobody else.
class HandshakeRunner {
 public:
  static constexpr size_t kMaxRunning = 64;

  HandshakeRunner() = default;
  HandshakeRunner(const HandshakeRunner&) = delete;
  HandshakeRunner& operator=(const HandshakeRunner&) = delete;
  ~HandshakeRunner() { Shutdown(); }

  // false when kMaxRunning are running already or after Shutdown.
  bool Start(SocketStream* stream);
  // Cuts the running handshakes short and waits for their threads.
  void Shutdown();

 private:
  struct Job {
    std::thread thread;
    SocketStream* stream = nullptr;  // one reference until the handshake ends
    bool done = false;
  };

  std::mutex m_mutex;
  std::list<Job> m_jobs;
  bool m_stopped = false;
};

class SocketListener final : public IOObject, public ISocketListener {
 public:
  SocketListener() = default;

  uint32_t AddRef() override { return IOObject::AddRef(); }
  uint32_t Release() override { return IOObject::Release(); }
  result_t QueryInterface(iid_t iid, void** out) override { return IOObject::QueryInterface(iid, out); }

  result_t Open(EventLoop* loop, ITransport* transport, SocketAddress& address, int backlog,
                IStreamFilterFactory* factory);
  void OnEvents(uint32_t events) override;
  result_t SetAcceptHandler(IAcceptHandler* handler) override;

  bool IsRegistered();

  static constexpr uint32_t kFirstBackoffMs = 5;
  static constexpr uint32_t kLastBackoffMs = 20;

 protected:
  ~SocketListener() override;
  void* FindFace(iid_t iid) override;

 private:
  // Stops accepting for a while: the waiting connections stay in the backlog.
  void BackOff();

  StreamSocket m_socket;
  EventLoop* m_loop = nullptr;
  ITransport* m_transport = nullptr;
  IAcceptHandler* m_acceptHandler = nullptr;
  IStreamFilterFactory* m_filterFactory = nullptr;
  uint32_t m_backoffMs = 0;  // 0: accepting
  std::recursive_mutex m_mutex;
};

class SocketStream final : public IOObject, public IByteStream, public IConnectionInfoProvider, public IStreamControl {
 public:
  // Takes IAllocator and ITracer from the locator; throws GetInterfaceException.
  explicit SocketStream(IServiceLocator* locator);

  uint32_t AddRef() override { return IOObject::AddRef(); }
  uint32_t Release() override { return IOObject::Release(); }
  result_t QueryInterface(iid_t iid, void** out) override { return IOObject::QueryInterface(iid, out); }

  // Client side: connects and runs the filter's handshake within timeoutMs.
  result_t Connect(EventLoop* loop, ITransport* transport, const SocketAddress& remote, int32_t timeoutMs,
                   IStreamFilter* filter);
  // Server side: accepts one waiting connection from `listening`. With a
  // filter, `runner` runs the handshake within handshakeMs and the stream is
  // registered afterwards; bytes sent meanwhile wait.
  result_t Adopt(EventLoop* loop, ITransport* transport, StreamSocket& listening, IStreamFilter* filter,
                 HandshakeRunner* runner, int32_t handshakeMs);

  result_t Send(const ByteRangeList* ranges) override;
  result_t SetReceiver(IStreamReceiver* receiver) override;
  result_t GetConnectionInfo(anyptr_t* out) override;
  result_t SetSendLimits(uint32_t maxQueuedBytes, uint32_t drainTimeoutMs) override;
  bool OnLoopThread() override;
  result_t ReadWhileWaiting(bool (*done)(void* context), void* context, int32_t timeoutMs) override;
  result_t SetSendBudget(const std::shared_ptr<SendBudget>& budget) override;
  bool HoldUntilDrained(IRunnable* drained) override;
  result_t GetPeer(StreamPeer* out) override;
  void OnEvents(uint32_t events) override;

  // Unregisters, drops transport and receiver and tells the receiver; the socket stays open.
  void CloseStream(uint32_t reason);

  // The handshake runner's side.
  void FinishHandshake();
  void AbortHandshake() { m_socket.ShutdownBoth(); }

  uint32_t QueuedBytes();

 protected:
  ~SocketStream() override;
  void* FindFace(iid_t iid) override;

 private:
  result_t RegisterLocked();
  // Reads one chunk and hands it to the receiver; the read token is held.
  // false when the stream closed or is to close. *read: the bytes read.
  bool ReadOnce(bool onLoop, uint32_t* read = nullptr);
  // Reads and hands over what the socket holds, to its end; the token is held.
  void ReadUntilEmpty(bool onLoop);
  // The loop's error event: what came before a hang-up is handed over first.
  void CloseOnError();
  // The socket reports a hang-up or an error now.
  bool HungUp();
  // Off the loop thread the close is left to the loop: whoever is told of
  // it (the receiver, a server's connection list) hears of it there only.
  void Close(uint32_t reason, bool onLoop);
  result_t RunHandshake(uint64_t start, int32_t budgetMs);
  result_t WaitAndFeed(uint64_t start, int32_t budgetMs);
  // Moves what the filter produced to the socket, waiting at most the budget.
  result_t Flush(uint64_t start, int32_t budgetMs);
  void DropFilter();
  // The mutex is held by the callers of these.
  // Writes what the socket takes of the list at once and queues the rest.
  result_t SendDirect(const ByteRangeList* ranges);
  result_t Enqueue(const uint8_t* data, size_t size);
  // Empties the queue and gives its bytes back to the budget.
  void DropQueue();
  result_t EnqueuePlain(const uint8_t* data, size_t size);
  // Writes queued bytes until the socket is full; a failure ends sending.
  result_t WriteQueued();
  // Sending has failed for good: the queue goes and the socket is shut, so
  // the loop sees the hang-up and closes the stream.
  void FailSending();
  void ArmWrite(bool on);
  // The loop's one deadline: the drain time while writes wait, and the next
  // look at reading while a caller reads. The mutex is held.
  void RearmDeadline();
  void RecheckReading();

  IAllocator* m_allocator = nullptr;
  ITracer* m_tracer = nullptr;
  IServiceLocator* m_locator = nullptr;
  StreamSocket m_socket;
  EventLoop* m_loop = nullptr;
  ITransport* m_transport = nullptr;
  IStreamFilter* m_filter = nullptr;
  SocketAddress m_peer;
  bool m_registered = false;
  bool m_handshaking = false;
  int32_t m_handshakeMs = kAcceptHandshakeMs;

  // Sending: what the socket has not taken yet, and the server's bound on it.
  SendQueue m_queue;
  std::shared_ptr<SendBudget> m_budget;
  SendBudget::Member m_share;
  std::vector<uint8_t> m_pendingPlain;  // sent during the handshake
  bool m_sendFailed = false;
  bool m_writeArmed = false;
  uint64_t m_lastProgressMs = 0;
  uint32_t m_maxQueued = RemotingLimits().maxQueuedBytes;
  uint32_t m_drainMs = RemotingLimits().drainTimeoutMs;
  // Guards the socket's sending side, the queue, the filter's sending
  // operations, the loop and transport links.
  std::recursive_mutex m_mutex;

  // Reading takes only this one, so a full socket never delays it.
  IStreamReceiver* m_receiver = nullptr;
  std::mutex m_receiverMutex;
  // Held by whichever thread reads: the loop, or a caller waiting for its answer.
  std::mutex m_readToken;
  // The loop holds the token now; only the loop thread looks.
  bool m_loopReading = false;
  // Held while the receiver is handed data or told of the close.
  std::recursive_mutex m_deliveryMutex;
  // The loop found the token taken and stopped reading until m_readRecheckMs.
  bool m_loopSteppedBack = false;
  uint64_t m_readRecheckMs = 0;
  // A reason found off the loop thread, for the loop to close with.
  uint32_t m_closeLater = 0;
};

}  // namespace remote
}  // namespace yla
