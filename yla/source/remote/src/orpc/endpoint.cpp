#include "yla/remote/orpc/endpoint.h"

#include "connection/transport_connection.h"
#include "orpc/object_table.h"
#include "orpc/orpc_client.h"
#include "yla/remote/transport/transport.h"

namespace yla {
namespace remote {

namespace {

class ObjectTableFactory : public ObjectRootEx<FullServiceStrategy>, public IObjectTableFactory {
 public:
  using interfaces = InterfaceList<IObjectTableFactory>;
  explicit ObjectTableFactory(IServiceLocator* locator) : ObjectRootEx<FullServiceStrategy>(locator) {}

  result_t CreateObjectTable(IObjectTable** out) override {
    if (!out) return eInvalidArgument;
    *out = nullptr;
    ObjectTable* table = nullptr;
    result_t r = ObjectTable::Create(GetLocator(), nullptr, &table);
    if (Succeeded(r)) *out = table;
    return r;
  }
};

class OrpcClientConnector : public ObjectRootEx<AllocatorLocatorStrategy>,
                            public IOrpcClientConnector,
                            public IRemotingLimits {
 public:
  using interfaces = InterfaceList<IOrpcClientConnector, IRemotingLimits>;
  explicit OrpcClientConnector(IServiceLocator* locator) : ObjectRootEx<AllocatorLocatorStrategy>(locator) {}

  result_t SetLimits(const RemotingLimits* limits) override {
    if (!limits || !RemotingLimitsValid(*limits)) return eInvalidArgument;
    m_guards.limits = *limits;
    return sOk;
  }
  result_t GetLimits(RemotingLimits* out) override {
    if (!out) return eInvalidArgument;
    *out = m_guards.limits;
    return sOk;
  }

  result_t Connect(const ConnectorSettingsRef* settings, IOrpcClient** out) override {
    if (!out) return eInvalidArgument;
    *out = nullptr;
    objptr_t<IByteStream> stream;
    result_t r = OpenStream(settings, stream.receive());
    if (Failed(r)) return r;
    // Both kinds start with the same four fields.
    const auto* common = static_cast<const UdsConnectorSettings*>(settings->settings);
    uint32_t threads, timeout;
    bool callFlow;
    if (settings->kind == kUdsConnectorSettingsKind) {
      threads = common->processorThreads;
      timeout = common->callTimeoutMs;
      callFlow = common->callFlow;
    } else {
      const auto* tcp = static_cast<const TcpConnectorSettings*>(settings->settings);
      threads = tcp->processorThreads;
      timeout = tcp->callTimeoutMs;
      callFlow = tcp->callFlow;
    }
    return CreateConnection(GetLocator(), nullptr, stream.get(), nullptr, threads, 10000, timeout, callFlow, m_guards,
                            out);
  }

  result_t OpenStream(const ConnectorSettingsRef* settings, IByteStream** out) override {
    if (!out) return eInvalidArgument;
    *out = nullptr;
    if (!settings || !settings->settings) return eInvalidArgument;
    if (settings->kind != kUdsConnectorSettingsKind && settings->kind != kTcpConnectorSettingsKind)
      return eInvalidArgument;
    objptr_t<IObject> service;
    result_t r = GetLocator()->GetInterface(ITransportService::IID, 0, service.receive_void());
    if (Failed(r)) return r;
    if (!service) return eNoInterface;
    objptr_t<ITransport> transport;
    r = service->QueryInterface(ITransport::IID, transport.receive_void());
    if (Failed(r)) return r;

    uint32_t connectTimeout;
    if (settings->kind == kUdsConnectorSettingsKind) {
      const auto* uds = static_cast<const UdsConnectorSettings*>(settings->settings);
      TextAddressData data{uds->path.data(), uds->path.data() + uds->path.size()};
      TransportAddress address{&data, kUnixPathAddress, nullptr};
      connectTimeout = uds->connectTimeoutMs ? uds->connectTimeoutMs : kDefaultConnectTimeoutMs;
      return transport->OpenClient(&address, static_cast<int32_t>(connectTimeout), out);
    }
    const auto* tcp = static_cast<const TcpConnectorSettings*>(settings->settings);
    IpEndpointAddressData data{tcp->address.data(), tcp->address.data() + tcp->address.size(), tcp->port,
                               tcp->filterSettings};
    TransportAddress address{&data, kIpEndpointAddress, nullptr};
    connectTimeout = tcp->connectTimeoutMs ? tcp->connectTimeoutMs : kDefaultConnectTimeoutMs;
    return transport->OpenClient(&address, static_cast<int32_t>(connectTimeout), out);
  }

 private:
  // A client hands its peer nothing of its host until its owner exports a
  // locator through the client's IServiceExport.
  EndpointGuards m_guards = ClientGuards();
  static EndpointGuards ClientGuards() {
    EndpointGuards guards;
    guards.exportsOwnLocator = false;
    return guards;
  }
};

}  // namespace

result_t CreateConnection(IServiceLocator* locator, IConnectionCloseSink* closeSink, IByteStream* stream,
                          IObject* executor, uint32_t threads, uint32_t queueLength, uint32_t timeoutMs,
                          bool callFlow, IOrpcClient** out) {
  return CreateConnection(locator, closeSink, stream, executor, threads, queueLength, timeoutMs, callFlow,
                          EndpointGuards(), out);
}

result_t CreateConnection(IServiceLocator* locator, IConnectionCloseSink* closeSink, IByteStream* stream,
                          IObject* executor, uint32_t threads, uint32_t queueLength, uint32_t timeoutMs,
                          bool callFlow, const EndpointGuards& guards, IOrpcClient** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  TransportConnection* raw = nullptr;
  result_t r = TransportConnection::Create(locator, &raw);
  if (Failed(r)) return r;
  objptr_t<TransportConnection> connection = objptr_t<TransportConnection>::adopt(raw);
  connection->SetLimits(guards.limits);
  connection->SetServerRequests(guards.requests);
  connection->SetSendBudget(guards.budget);
  r = connection->Open(stream, executor, threads, queueLength, timeoutMs, callFlow);
  if (Failed(r)) return r;

  OrpcClient* rawClient = nullptr;
  r = OrpcClient::Create(locator, &rawClient);
  if (Failed(r)) return r;
  objptr_t<OrpcClient> client = objptr_t<OrpcClient>::adopt(rawClient);
  client->ConfigureExport(guards.exportsOwnLocator, guards.exported);
  r = client->Init(connection.get(), closeSink);
  if (Succeeded(r)) {
    connection->SetCallNumberSource(client->Counter());
    r = client->StartConnection();
  }
  if (Failed(r)) {
    client->Close();
    return r;
  }
  *out = client.detach();
  return sOk;
}

result_t CreateOrpcClientInstance(IServiceLocator* locator, iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  OrpcClient* raw = nullptr;
  result_t r = OrpcClient::Create(locator, &raw);
  if (Failed(r)) return r;
  r = raw->QueryInterface(iid, out);
  raw->Release();
  return r;
}

result_t CreateObjectTableFactoryInstance(IServiceLocator* locator, iid_t iid, void** out) {
  return CreateObject<ObjectTableFactory>(locator, iid, out);
}

result_t CreateOrpcClientConnectorInstance(IServiceLocator* locator, iid_t iid, void** out) {
  return CreateObject<OrpcClientConnector>(locator, iid, out);
}

}  // namespace remote
}  // namespace yla
