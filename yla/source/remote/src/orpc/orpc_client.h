#pragma once
// One side's ORPC endpoint: OrpcClient sends calls to the peer, OrpcDispatcher
// answers the peer's calls and holds the client's reference count.
#include <atomic>
#include <cstdint>

#include "connection/guarded_ref.h"
#include "orpc/object_table.h"
#include "yla/remote/connection/connection_interfaces.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/object.h"

namespace yla {
namespace remote {

class OrpcClient;

class OrpcDispatcher : public ObjectRootEx<FullServiceStrategy>, public IRequestSink {
 public:
  using interfaces = InterfaceList<IRequestSink>;
  explicit OrpcDispatcher(IServiceLocator* locator);
  ~OrpcDispatcher();

  result_t ProcessRequest(IObject* context, const uint8_t* data, uint32_t size, vector_t<uint8_t>* reply) override;
  result_t OnConnectionError(result_t code) override;

  void Bind(OrpcClient* client) {
    m_client = client;
    m_clientRefs.store(1);
  }
  std::atomic<int32_t>& ClientRefs() { return m_clientRefs; }
  result_t SetTable(ObjectTable* table);
  void SetExportedLocator(IServiceLocator* locator);
  // false: without an exported locator the peer gets none (not this side's own).
  void SetExportsOwnLocator(bool on) { m_exportsOwn.store(on); }
  void CountOutgoingStarted();
  void CountOutgoingFinished(uint64_t startedAt);
  void CopyStatistics(RemotingStatistics* out);

 private:
  // 0x8000006b without client, 0x8000006a when it is being destroyed.
  result_t ReachClient(OrpcClient** out);
  result_t DispatchCall(const uint8_t* b, uint32_t n, vector_t<uint8_t>* reply, IObject* context);
  result_t ServiceCall(uint16_t methodId, vector_t<uint8_t>* reply);
  result_t ReleaseRequest(const uint8_t* b, uint32_t n);

  OrpcClient* m_client = nullptr;
  std::atomic<int32_t> m_clientRefs{0};
  objptr_t<ObjectTable> m_table;
  SpinLock m_exportLock;
  IServiceLocator* m_exported = nullptr;  // one reference
  // Off until the maker says otherwise: a client made by class id and
  // attached later hands its peer nothing of its host.
  std::atomic<bool> m_exportsOwn{false};
  SpinLock m_statisticsLock;
  RemotingStatisticsBlock m_statistics;
};

// Counted by hand: its count lives in its dispatcher, raised only while it is
// not 0, and ids 0 and IObjectTable answer the client's table, not the client.
class OrpcClient final : private detail::ObjectModuleAutoLock,
                         public ObjectRootEx<FullServiceStrategy>,
                         public IOrpcClient,
                         public IConnectionInfoProvider,
                         public IRemotingStatistics,
                         public IRequestProcessorSettings,
                         public IServiceExport,
                         public IConnectionActivity {
 public:
  OrpcClient(IServiceLocator* locator, OrpcDispatcher* dispatcher);
  ~OrpcClient();

  // A client with its dispatcher, unattached; count 1.
  static result_t Create(IServiceLocator* locator, OrpcClient** out);

  uint32_t AddRef() override;
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override;

  // IOrpcClient
  result_t Attach(ITransportConnection* connection) override;
  result_t GetServiceLocator(IServiceLocator** out) override;
  result_t SendReceive(uint32_t handleLow, uint32_t handleHigh, uint16_t methodId, uint32_t argumentLength,
                       const uint8_t* arguments, vector_t<uint8_t>* reply) override;
  result_t ReleaseHandle(uint32_t handleLow, uint32_t handleHigh, uint32_t count) override;
  result_t Close() override;
  result_t SendReceiveAsync(uint32_t a, uint32_t b, uint32_t handleLow, uint32_t handleHigh, uint16_t methodId,
                            const ByteRange* arguments, IAsyncCallSink* sink, IOrpcAsyncCall** out) override;
  // IConnectionInfoProvider
  result_t GetConnectionInfo(anyptr_t* out) override;
  // IRemotingStatistics
  result_t GetStatistics(RemotingStatistics* out) override;
  // IRequestProcessorSettings
  result_t SetSettings(const RequestProcessorSettings* in) override;
  result_t GetSettings(RequestProcessorSettings* out) override;
  // IServiceExport
  result_t SetServiceLocator(IServiceLocator* locator) override;
  // IConnectionActivity: that of the connection. Once it has closed, sFalse,
  // and `busy` counts the requests that still run.
  result_t GetActivity(ConnectionActivity* out) override;

  result_t Init(ITransportConnection* connection, IConnectionCloseSink* closeSink);
  // Before Init: what the peer's GetServiceLocator reaches.
  void ConfigureExport(bool exportsOwnLocator, IServiceLocator* exported);
  result_t StartConnection();
  ISequenceCounter* Counter() const { return m_counter.get(); }
  // Run by Close and by the dispatcher when the connection has ended.
  void Shutdown();

 private:
  void TakeConnectionStatistics(ITransportConnection* connection, RemotingStatistics* out);
  result_t BuildCallRequest(uint32_t handleLow, uint32_t handleHigh, uint16_t methodId, uint32_t length,
                            const uint8_t* arguments, uint8_t** request);

  GuardedRef<ITransportConnection> m_closeRef;
  GuardedRef<ITransportConnection> m_connection;
  GuardedRef<IAsyncTransportConnection> m_async;
  // The connection's, kept after it has closed: its requests may run on.
  objptr_t<IConnectionActivity> m_activity;
  objptr_t<ObjectTable> m_table;
  objptr_t<SequenceCounter> m_counter;
  objptr_t<IConnectionCloseSink> m_closeSink;
  std::atomic<OrpcDispatcher*> m_dispatcher;
  std::atomic<bool> m_offersSettings{false};
  SpinLock m_snapshotLock;
  RemotingStatistics m_snapshot{};
};

}  // namespace remote
}  // namespace yla
