#pragma once
// Interfaces of a transport connection: the two-way frame channel over one
// connected byte stream, its request sink, and the statistics it reports.
// The stream side (IByteStream, IStreamReceiver, IConnectionInfoProvider) is
// in the transport headers.
#include <cstdint>

#include "yla/remote/transport/byte_stream.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/vector.h"
#include "yla/util/byte_range.h"

namespace yla {
namespace remote {

// Answers the incoming requests of a connection.
struct IRequestSink : IObject {
  static constexpr iid_t IID = 0xfca3c85e;
  virtual result_t ProcessRequest(IObject* context, const uint8_t* data, uint32_t size,
                                  vector_t<uint8_t>* reply) = 0;
  // 1: the connection ended; eFail: a reply could not be sent.
  virtual result_t OnConnectionError(result_t code) = 0;

 protected:
  ~IRequestSink() = default;
};

struct ITransportConnection : IObject {
  static constexpr iid_t IID = 0xa827fffb;
  virtual result_t Start(IRequestSink* sink) = 0;
  virtual result_t SendReceive(const uint8_t* request, uint32_t size, vector_t<uint8_t>* reply) = 0;
  virtual result_t Close() = 0;

 protected:
  ~ITransportConnection() = default;
};

struct ICallCompletion : IObject {
  static constexpr iid_t IID = 0x86fe846d;
  virtual result_t OnCallCompleted(uint64_t callNumber, result_t result, vector_t<uint8_t>* reply) = 0;

 protected:
  ~ICallCompletion() = default;
};

struct IAsyncTransportConnection : IObject {
  static constexpr iid_t IID = 0x729066c7;
  // The caller draws callNumber from the endpoint's counter; `reserved` is unused.
  virtual result_t SendAsync(uint64_t callNumber, const ByteRange* request, uint32_t reserved,
                             ICallCompletion* completion) = 0;
  virtual result_t CancelCall(uint64_t callNumber) = 0;

 protected:
  ~IAsyncTransportConnection() = default;
};

// The ten counters of a connection; times (0, 3, 6, 9) reported in ms.
struct RemotingStatistics {
  enum Counter {
    kReservedTime = 0,
    kRequestsReceived = 1,
    kRequestsDequeued = 2,
    kQueueTime = 3,
    kIncomingStarted = 4,
    kIncomingFinished = 5,
    kIncomingTime = 6,
    kOutgoingStarted = 7,
    kOutgoingFinished = 8,
    kOutgoingTime = 9,
    kCount = 10
  };
  uint64_t counters[kCount];
};

struct IRemotingStatistics : IObject {
  static constexpr iid_t IID = 0x3e048549;
  virtual result_t GetStatistics(RemotingStatistics* out) = 0;

 protected:
  ~IRemotingStatistics() = default;
};

// What a server needs to know to tell an idle connection from a busy one.
struct ConnectionActivity {
  // Monotonic ms of the last whole frame received or sent; of the opening before any.
  uint64_t lastFrameMs;
  // Monotonic ms at which the frame being received began; 0: none is.
  uint64_t frameStartedMs;
  // Requests being served or waiting to be, plus calls waiting for their answer.
  uint32_t busy;
  // Bytes of the frame being received that have arrived so far.
  uint64_t frameBytes;
  // Handles the peer holds of this side's objects, and proxies this side
  // holds of the peer's (its sinks among them).
  uint32_t holds;
};

struct IConnectionActivity : IObject {
  static constexpr iid_t IID = 0x5e0c31a7;
  virtual result_t GetActivity(ConnectionActivity* out) = 0;

 protected:
  ~IConnectionActivity() = default;
};

struct RequestProcessorSettings {
  uint32_t maxProcessorThreads;
  uint32_t maxRequestQueueLength;
};

struct IRequestProcessorSettings : IObject {
  static constexpr iid_t IID = 0x87b88c4d;
  virtual result_t SetSettings(const RequestProcessorSettings* in) = 0;
  virtual result_t GetSettings(RequestProcessorSettings* out) = 0;

 protected:
  ~IRequestProcessorSettings() = default;
};

}  // namespace remote
}  // namespace yla
