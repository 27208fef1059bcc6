#pragma once
// Connected byte streams and listening sockets handed out by a transport, and
// the outside stream filters that may transform their bytes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "yla/rtl/object/interfaces.h"
#include "yla/system/threads/runnable.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/util/byte_range.h"

namespace yla {
namespace remote {

// An ordered list of byte ranges sent as one piece.
struct ByteRangeList {
  const ByteRange* begin;
  const ByteRange* end;
};

// Whoever reads a stream: the transport connection's frame receiver.
struct IStreamReceiver : IObject {
  static constexpr iid_t IID = 0xb7e52c4f;
  // A negative result refuses the bytes and closes the stream (reason 2).
  virtual result_t OnData(const ByteRange* data) = 0;
  // 1: socket error, hang-up, end of stream or transport shutdown; 2: data refused.
  virtual result_t OnClosed(uint32_t reason) = 0;

 protected:
  ~IStreamReceiver() = default;
};

constexpr uint32_t kStreamClosedByError = 1;
constexpr uint32_t kStreamClosedRefused = 2;

struct IByteStream : IObject {
  static constexpr iid_t IID = 0x63748860;
  // The ranges go out whole and in order, never interleaved with another
  // Send's. What the socket cannot take at once waits in the stream's queue;
  // a closed stream answers 0x80020223.
  virtual result_t Send(const ByteRangeList* ranges) = 0;
  // Null stops reading; 0x8000006a when the stream is not registered or has closed.
  virtual result_t SetReceiver(IStreamReceiver* receiver) = 0;

 protected:
  ~IByteStream() = default;
};

class SendBudget;

// Who is at the other end of a stream, for sharing a server's places among
// peers: a process over a Unix-domain socket (its id and user, from the
// socket's credentials); over TCP a peer on this machine by the user owning
// its socket, and another machine by its address (its bytes). Every address
// of this machine reaches a local listener, so a local address tells nobody
// apart. A local peer whose user the kernel cannot tell is one with all
// other such peers: it shares nobody's place whose user is known.
struct StreamPeer {
  enum Kind : uint32_t { kUnknown = 0, kProcess = 1, kIPv4 = 2, kIPv6 = 3, kLocalUser = 4, kLocalUntold = 5 };
  uint32_t kind = kUnknown;
  uint8_t id[16] = {};
  // An unknown peer is nobody else.
  bool Same(const StreamPeer& o) const { return kind != kUnknown && kind == o.kind && std::memcmp(id, o.id, 16) == 0; }
};

// Offered next to IByteStream by the transport's socket streams.
struct IStreamControl : IObject {
  static constexpr iid_t IID = 0x2c61d8a4;
  // A stream whose unwritten bytes pass maxQueuedBytes, or that has written
  // nothing of them for drainTimeoutMs, is closed (reason 1).
  virtual result_t SetSendLimits(uint32_t maxQueuedBytes, uint32_t drainTimeoutMs) = 0;
  // True on the thread that runs the stream's event loop right now.
  virtual bool OnLoopThread() = 0;
  // Lets a thread that waits for an answer read the stream itself, handing
  // what arrives to the receiver, until done(context) holds: its answer then
  // wakes nobody else. sFalse at once when another thread is reading;
  // 0x80000221 once timeoutMs (-1: none) have passed, whatever arrived or
  // interrupted the wait meanwhile; 0x80020223 once the
  // stream has closed or is to close. A close found this way is left to the
  // loop thread, which tells the receiver.
  virtual result_t ReadWhileWaiting(bool (*done)(void* context), void* context, int32_t timeoutMs) = 0;
  // What the stream queues counts against the budget it shares with the
  // other streams of its server. Before the first Send.
  virtual result_t SetSendBudget(const std::shared_ptr<SendBudget>&) { return eNotSupported; }
  // True when the stream's unwritten bytes are over its share of that
  // budget; `drained` then runs once, when they are back within it or the
  // stream has closed. False: within its share, nothing is kept.
  virtual bool HoldUntilDrained(IRunnable* drained) { return (void)drained, false; }
  // Who is at the other end; 0x80000042 when the stream cannot tell.
  virtual result_t GetPeer(StreamPeer* out) { return (void)out, eNotSupported; }

 protected:
  ~IStreamControl() = default;
};

// Describes the two endpoints: a TcpTransportConnectionInfo or a
// UdsTransportConnectionInfo (yla/remote/info/remoting_info.h).
struct IConnectionInfoProvider : IObject {
  static constexpr iid_t IID = 0xf03744ce;
  virtual result_t GetConnectionInfo(anyptr_t* out) = 0;

 protected:
  ~IConnectionInfoProvider() = default;
};

struct TransportAddress;
struct ITransport;
struct ISocketListener;
struct RequestProcessorSettings;

// Told about every connection waiting on a listener; implemented by the
// server's connection manager.
struct IAcceptHandler : IObject {
  static constexpr iid_t IID = 0xf6b7a63e;
  // The handler accepts by ITransport::OpenClient(accepted, 0, ...). Result ignored.
  virtual result_t OnAccept(const TransportAddress* accepted, ISocketListener* listener, ITransport* transport) = 0;
  virtual result_t GetSettings(RequestProcessorSettings* out) = 0;
  virtual result_t SetSettings(const RequestProcessorSettings* in) = 0;

 protected:
  ~IAcceptHandler() = default;
};

struct ISocketListener : IObject {
  static constexpr iid_t IID = 0x1b0d3989;
  // Null stops accepting; 0x8000006a when the listener is not registered.
  virtual result_t SetAcceptHandler(IAcceptHandler* handler) = 0;

 protected:
  ~ISocketListener() = default;
};

// ---------------------------------------------------------------------------
// Stream filters: an outside component; without it streams run plain.

// Handshake/CloseExchange answer this when they need more received bytes.
constexpr result_t kFilterNeedsInput = 0x20010001;

struct IStreamFilter : IObject {
  virtual result_t PutReceived(const ByteRange* received) = 0;
  // Given a range over a buffer; sets its end past the bytes to send.
  virtual result_t TakeToSend(ByteRange* inout) = 0;
  virtual result_t Handshake() = 0;
  virtual result_t PutPlain(const ByteRange* plain) = 0;
  // Given a range over a buffer; sets its end past the plain bytes delivered.
  virtual result_t TakePlain(ByteRange* inout) = 0;
  virtual result_t CloseExchange() = 0;

 protected:
  ~IStreamFilter() = default;
};

struct IStreamFilterFactory : IObject {
  virtual result_t CreateFilter(IStreamFilter** out) = 0;

 protected:
  ~IStreamFilterFactory() = default;
};

struct IStreamFilterProvider : IObject {
  static constexpr iid_t IID = 0xa7f8a299;
  virtual result_t CreateServerFilterFactory(const anyptr_t* settings, IStreamFilterFactory** out) = 0;
  virtual result_t CreateClientFilter(const anyptr_t* settings, IStreamFilter** out) = 0;

 protected:
  ~IStreamFilterProvider() = default;
};

}  // namespace remote
}  // namespace yla
