#pragma once
// Transports: open client streams and listening sockets over stream sockets
// (Unix-domain, IPv4, IPv6) and run the event loop that serves them.
#include <cstdint>

#include "yla/remote/transport/byte_stream.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"

namespace yla {
namespace remote {

constexpr clsid_t kSelfThreadedTransportClsid = 0xc9bde4c7;
constexpr clsid_t kCallerDrivenTransportClsid = 0xe6826d25;
constexpr clsid_t kCallerDrivenTransport2Clsid = 0xcf544f63;

// Address kinds of TransportAddress.
constexpr uint32_t kUnixPathAddress = 0x01e306c7;         // data: TextAddressData
constexpr uint32_t kEndpointTextAddress = 0x17e744ac;     // data: TextAddressData ("host:port" or a path)
constexpr uint32_t kIpEndpointAddress = 0xe7eb789f;       // data: IpEndpointAddressData
constexpr uint32_t kAcceptedConnectionAddress = 0x24100078;  // data: AcceptedConnectionAddressData

struct TextAddressData {
  const char* begin;
  const char* end;
};

// OpenServer writes the bound port back into `port`.
struct IpEndpointAddressData {
  const char* begin;
  const char* end;
  uint16_t port;
  anyptr_t filterSettings;  // empty: a plain connection
};

class StreamSocket;
struct IStreamFilterFactory;

// Built by a socket listener for its accept handler.
struct AcceptedConnectionAddressData {
  StreamSocket* listening;
  IStreamFilterFactory* filterFactory;
};

struct TransportAddress {
  const void* data;
  uint32_t kind;
  IObject* owner;  // whoever owns data, or null
};

struct ITransport : IObject {
  static constexpr iid_t IID = 0x1bdc3186;
  virtual result_t OpenClient(const TransportAddress* address, int32_t timeoutMs, IByteStream** out) = 0;
  virtual result_t OpenServer(TransportAddress* address, int32_t backlog, ISocketListener** out) = 0;

 protected:
  ~ITransport() = default;
};

struct IIOService;

// Called by Run before the first cycle and after each; the result is ignored.
struct IIOCycleObserver : IObject {
  static constexpr iid_t IID = 0xa6029dbf;
  virtual result_t OnCycle(IIOService* service) = 0;

 protected:
  ~IIOCycleObserver() = default;
};

// A transport whose loop the owner drives.
struct IIOService : ITransport {
  static constexpr iid_t IID = 0xe9a56307;
  // 0: objects were called; 1: nothing within the time-out; negative: poll failed.
  virtual result_t RunOnce(int32_t timeoutMs) = 0;
  virtual result_t Run(IIOCycleObserver* observer, int32_t timeoutMs) = 0;
  virtual result_t Stop() = 0;

 protected:
  ~IIOService() = default;
};

// A transport with an I/O thread of its own.
struct IIOThread : ITransport {
  static constexpr iid_t IID = 0x1d6900bd;
  virtual result_t Start() = 0;
  virtual result_t Join() = 0;

 protected:
  ~IIOThread() = default;
};

// Called once by the creator before any other operation.
struct ITransportInit : IObject {
  static constexpr iid_t IID = 0xe6f5e33e;
  virtual result_t Init() = 0;

 protected:
  ~ITransportInit() = default;
};

// The id under which a locator hands out the shared transport; ask it for ITransport.
struct ITransportService : IObject {
  static constexpr iid_t IID = 0xb807f8e2;

 protected:
  ~ITransportService() = default;
};

// Told on the transport's loop thread each time a timer's period has passed.
struct ITimerSink : IObject {
  virtual void OnTimer() = 0;

 protected:
  ~ITimerSink() = default;
};

// Offered by the transports: timers that their loop runs.
struct ITimerService : IObject {
  static constexpr iid_t IID = 0x4d7b0e52;
  // Calls sink->OnTimer every periodMs while *timer is held and the
  // transport has not shut down. The timer keeps the sink and the transport.
  virtual result_t StartTimer(ITimerSink* sink, uint32_t periodMs, IObject** timer) = 0;

 protected:
  ~ITimerService() = default;
};

// Makes a transport (one of the three class ids above) with `locator`, calls its
// Init and hands out the face `iid`. The object's memory comes from the global heap.
result_t CreateTransport(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out);

}  // namespace remote
}  // namespace yla
