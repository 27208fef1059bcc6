// Handle maps of one endpoint.
#include <gtest/gtest.h>

#include "orpc/object_table.h"
#include "orpc/tests/remote_test_support.h"
#include "yla/remote/orpc/endpoint.h"

namespace yla {
namespace remotetest {
namespace {

// Records the release requests a table sends.
class ReleaseRecorder final : public IOrpcClient {
 public:
  // Fixed counts: the recorder is a fixture member and is never freed through its count.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t iid, void** out) override {
    // Forwarding IObjectTable to the table lets SimpleProxy's final Release find the table through
    // this client and call ReleaseProxy.
    if (iid == IObjectTable::IID && table) return table->QueryInterface(iid, out);
    *out = nullptr;
    return eNoInterface;
  }
  result_t Attach(remote::ITransportConnection*) override { return eNotImplemented; }
  result_t GetServiceLocator(IServiceLocator**) override { return eNotImplemented; }
  result_t SendReceive(uint32_t, uint32_t, uint16_t, uint32_t, const uint8_t*, vector_t<uint8_t>*) override {
    return eNotImplemented;
  }
  result_t ReleaseHandle(uint32_t low, uint32_t high, uint32_t count) override {
    // Each handle the table returns is stored with its count, in the order sent, for tests to
    // check.
    released.push_back({remote::MakeHandle(low, high), count});
    return sOk;
  }
  result_t Close() override { return eNotImplemented; }
  result_t SendReceiveAsync(uint32_t, uint32_t, uint32_t, uint32_t, uint16_t, const ByteRange*,
                            remote::IAsyncCallSink*, remote::IOrpcAsyncCall**) override {
    return eNotImplemented;
  }
  std::vector<std::pair<uint64_t, uint32_t>> released;
  IObjectTable* table = nullptr;
};

class ObjectTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objptr_t<remote::IObjectTableFactory> factory;
    ASSERT_EQ(sOk, remote::CreateObjectTableFactoryInstance(&locator, remote::IObjectTableFactory::IID,
                                                            factory.receive_void()));
    ASSERT_EQ(sOk, factory->CreateObjectTable(table.receive()));
    // Done after the table exists, so proxies made later can reach it through the client.
    client.table = table.get();
  }
  RemoteTestLocator locator;
  objptr_t<IObjectTable> table;
  ReleaseRecorder client;
  testing::TestServices objects;  // distinct object addresses
  IObject* object1 = &objects.allocator;
  IObject* object2 = &objects.tracer;
};

// Handles are keyed by object and interface together. Registering the same pair again returns the
// same handle and adds a reference to that stub, so two registrations of (0x10, object1) need two
// releases. Each new pair takes the next number: 1, 2, 3.
TEST_F(ObjectTableTest, StubsByObjectAndInterface) {
  uint64_t h1, h2, h3, h4;
  ASSERT_EQ(sOk, table->RegisterStub(0x10, object1, &h1));
  ASSERT_EQ(sOk, table->RegisterStub(0x10, object1, &h2));
  ASSERT_EQ(sOk, table->RegisterStub(0x20, object1, &h3));
  ASSERT_EQ(sOk, table->RegisterStub(0x10, object2, &h4));
  EXPECT_EQ(1u, h1);  // a stand-alone table counts from 1
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(2u, h3);
  EXPECT_EQ(3u, h4);
  // Three stubs exist, because the repeated registration made no new stub.
  EXPECT_EQ(3, locator.registry.factory.liveStubs.load());

  objptr_t<IStub> stub;
  EXPECT_EQ(sOk, table->FindStub(h1, stub.receive()));
  // Handle 99 was never issued.
  EXPECT_EQ(eNotFound, table->FindStub(99, stub.receive()));
  // Drops the reference FindStub handed out, so the stub object is deleted once the table lets go
  // of it on the second release below.
  stub.reset();
  EXPECT_EQ(sOk, table->ReleaseStub(h1, 1));
  EXPECT_EQ(3, locator.registry.factory.liveStubs.load());
  EXPECT_EQ(sOk, table->ReleaseStub(h1, 1));
  EXPECT_EQ(2, locator.registry.factory.liveStubs.load());
  // The entry is gone after both references came back.
  EXPECT_EQ(eNotFound, table->ReleaseStub(h1, 1));
  // Registering again after the stub went gives a new handle.
  uint64_t h5;
  ASSERT_EQ(sOk, table->RegisterStub(0x10, object1, &h5));
  // Handles are not reused; the next registration after 3 gets 4.
  EXPECT_EQ(4u, h5);
}

// The table gave out two references, but the peer returns five. The surplus does not leave the
// entry behind; the stub is removed at once.
TEST_F(ObjectTableTest, ReturningMoreReferencesThanGivenFreesTheStub) {
  uint64_t h;
  ASSERT_EQ(sOk, table->RegisterStub(0x10, object1, &h));
  ASSERT_EQ(sOk, table->RegisterStub(0x10, object1, &h));
  ASSERT_EQ(1, locator.registry.factory.liveStubs.load());
  // Two were given out; a peer returns five at once.
  EXPECT_EQ(sOk, table->ReleaseStub(h, 5));
  EXPECT_EQ(0, locator.registry.factory.liveStubs.load());
  objptr_t<IStub> stub;
  EXPECT_EQ(eNotFound, table->FindStub(h, stub.receive()));
  EXPECT_EQ(eNotFound, table->ReleaseStub(h, 1));
}

TEST_F(ObjectTableTest, ArgumentAndFactoryFailures) {
  uint64_t h;
  // A null object and a null handle pointer are both refused.
  EXPECT_EQ(eInvalidArgument, table->RegisterStub(0x10, nullptr, &h));
  EXPECT_EQ(eInvalidArgument, table->RegisterStub(0x10, object1, nullptr));
  // TestRegistry has no factory for 0xdead, so the table reports its eNotFound.
  EXPECT_EQ(eNotFound, table->RegisterStub(0xdead, object1, &h));  // no psfactory
  void* proxy;
  // A null client and a null output pointer are both refused.
  EXPECT_EQ(eInvalidArgument, table->GetProxy(5, nullptr, 0x10, &proxy));
  EXPECT_EQ(eInvalidArgument, table->GetProxy(5, &client, 0x10, nullptr));
}

TEST_F(ObjectTableTest, CloseDropsStubsAndRefusesFurtherWork) {
  uint64_t h;
  ASSERT_EQ(sOk, table->RegisterStub(0x10, object1, &h));
  ASSERT_EQ(sOk, table->RegisterStub(0x20, object2, &h));
  // Close is reached through the concrete ObjectTable type rather than through IObjectTable. Every
  // later call answers with the code given here.
  static_cast<remote::ObjectTable*>(table.get())->Close(eRemoteConnectionClosed);
  EXPECT_EQ(0, locator.registry.factory.liveStubs.load());
  EXPECT_EQ(eRemoteConnectionClosed, table->RegisterStub(0x10, object1, &h));
  objptr_t<IStub> stub;
  EXPECT_EQ(eRemoteConnectionClosed, table->FindStub(h, stub.receive()));
  void* proxy;
  EXPECT_EQ(eRemoteConnectionClosed, table->GetProxy(5, &client, 0x10, &proxy));
  // Proxies that die later still give their handles back.
  EXPECT_EQ(sOk, table->ReleaseProxy(5, &client));
  ASSERT_EQ(1u, client.released.size());
  EXPECT_EQ(1u, client.released[0].second);
}

// Three GetProxy calls for handle 77 share one proxy, holding three references. Only the last
// Release reaches the table. It sends one ReleaseHandle carrying all three received handles.
TEST_F(ObjectTableTest, OneProxyPerHandleReleasedWithTheReceivedCount) {
  void* p[3];
  for (void*& each : p) ASSERT_EQ(sOk, table->GetProxy(77, &client, 0x10, &each));
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[0], p[2]);
  EXPECT_EQ(1, locator.registry.factory.proxiesMade.load());
  for (void* each : p) static_cast<IObject*>(each)->Release();
  ASSERT_EQ(1u, client.released.size());
  EXPECT_EQ(77u, client.released[0].first);
  EXPECT_EQ(3u, client.released[0].second);
  EXPECT_EQ(0, locator.registry.factory.liveProxies.load());
}

// Forcing refs to 0 simulates a proxy whose last Release has started but has not yet reached
// ReleaseProxy. The second GetProxy revives it, so the racing ReleaseProxy returns 1 and sends
// nothing. The proxy's later final release then returns both handles as a count of 2.
TEST_F(ObjectTableTest, ProxyRevivedDuringItsFinalReleaseStaysAlive) {
  void* p;
  ASSERT_EQ(sOk, table->GetProxy(8, &client, 0x10, &p));
  auto* proxy = static_cast<SimpleProxy*>(static_cast<IObject*>(p));
  // The proxy's count has dropped to 0 and another handle arrives before its
  // final release reaches the table.
  proxy->refs = 0;
  void* again;
  ASSERT_EQ(sOk, table->GetProxy(8, &client, 0x10, &again));
  EXPECT_EQ(p, again);
  EXPECT_EQ(1, table->ReleaseProxy(8, &client));  // the racing final release
  EXPECT_TRUE(client.released.empty());
  proxy->Release();
  ASSERT_EQ(1u, client.released.size());
  EXPECT_EQ(2u, client.released[0].second);
}

// Without a psfactory registry, CreateObjectTable fails, leaves the output null and traces the
// failure at level 300. The factory itself still answers QueryInterface, nulling the output for an
// unknown id.
TEST(ObjectTableCreation, NoRegistryIsTracedAndAnswered) {
  RemoteTestLocator locator;
  locator.hasRegistry = false;
  objptr_t<remote::IObjectTableFactory> factory;
  ASSERT_EQ(sOk, remote::CreateObjectTableFactoryInstance(&locator, 0, factory.receive_void()));
  objptr_t<IObjectTable> table;
  EXPECT_EQ(eNotFound, factory->CreateObjectTable(table.receive()));
  EXPECT_FALSE(table);
  EXPECT_TRUE(HasLine(locator.ownTracer, "YLA remoting: Failed to get psfactory registry.", 300));
  void* other = nullptr;
  EXPECT_EQ(eNoInterface, factory->QueryInterface(0x1234, &other));
  EXPECT_EQ(nullptr, other);
}

TEST(UnattachedClient, AnswersItsTableOnlyOnceAttached) {
  RemoteTestLocator locator;
  // The output is preset to non-null to show that the failing create call with iid 0 clears it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(eNoInterface, remote::CreateOrpcClientInstance(&locator, 0, &out));
  EXPECT_EQ(nullptr, out);
  objptr_t<IOrpcClient> client;
  ASSERT_EQ(sOk, remote::CreateOrpcClientInstance(&locator, IOrpcClient::IID, client.receive_void()));
  objptr_t<IObjectTable> table;
  // Before Attach the client exposes no table and refuses calls with eRemoteConnectionClosed.
  EXPECT_EQ(eNoInterface, client->QueryInterface(IObjectTable::IID, table.receive_void()));
  vector_t<uint8_t> reply;
  EXPECT_EQ(eRemoteConnectionClosed, client->SendReceive(1, 0, 0, 0, nullptr, &reply));
  EXPECT_EQ(eRemoteConnectionClosed, client->Close());
  objptr_t<remote::IRequestProcessorSettings> settings;
  EXPECT_EQ(eNoInterface, client->QueryInterface(remote::IRequestProcessorSettings::IID, settings.receive_void()));
  // A client whose last reference has gone is never revived.
  IOrpcClient* raw = client.detach();
  EXPECT_EQ(0u, raw->Release());
}

}  // namespace
}  // namespace remotetest
}  // namespace yla
