#pragma once
// Making ORPC endpoints: a whole endpoint over a connected stream, and the
// objects the module's class factories hand out.
#include <cstdint>
#include <memory>

#include "yla/remote/connection/remoting_limits.h"
#include "yla/remote/orpc/orpc_interfaces.h"

namespace yla {
namespace remote {

// Builds receiver, connection, dispatcher and client over a connected stream
// and starts the connection. `locator` also serves the peer's
// GetServiceLocator while nothing else is exported.
result_t CreateConnection(IServiceLocator* locator, IConnectionCloseSink* closeSink, IByteStream* stream,
                          IObject* executor, uint32_t threads, uint32_t queueLength, uint32_t timeoutMs,
                          bool callFlow, IOrpcClient** out);

class SendBudget;
class ServerRequests;

// What a server adds to the endpoints it accepts.
struct EndpointGuards {
  // false: the peer gets no service locator at all until one is exported.
  bool exportsOwnLocator = true;
  // Exported before the connection starts, when set.
  IServiceLocator* exported = nullptr;
  RemotingLimits limits;
  // What the requests of the server's connections share: a bound on the
  // bytes of those waiting to run, and their count, which the server's stop
  // waits for. Null: no bound beyond the connection's queue length.
  std::shared_ptr<ServerRequests> requests;
  // What the server's connections may have queued together. Null: no bound
  // beyond the connection's own.
  std::shared_ptr<SendBudget> budget;
};

result_t CreateConnection(IServiceLocator* locator, IConnectionCloseSink* closeSink, IByteStream* stream,
                          IObject* executor, uint32_t threads, uint32_t queueLength, uint32_t timeoutMs,
                          bool callFlow, const EndpointGuards& guards, IOrpcClient** out);

// CreateInstance bodies of the module's classes: build the object with the
// locator's services and answer `iid` of it (eNoInterface and null otherwise).
// An unattached OrpcClient with its dispatcher.
result_t CreateOrpcClientInstance(IServiceLocator* locator, iid_t iid, void** out);
// ObjectTableFactory.
result_t CreateObjectTableFactoryInstance(IServiceLocator* locator, iid_t iid, void** out);
// OrpcClientConnector.
result_t CreateOrpcClientConnectorInstance(IServiceLocator* locator, iid_t iid, void** out);

}  // namespace remote
}  // namespace yla
