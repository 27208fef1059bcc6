// The exports of libzd_statistic, loaded as the host loads it.
#include <gtest/gtest.h>

#include "testing/loaded_module.h"
#include "testing/zd_test_host.h"
#include "vesk/facade/zd_statistic/zd_statistic_sender.h"

namespace vesk {
namespace zd_statistic {
namespace {

using namespace yla;
using namespace testing;

// A request that never finishes on its own.
class StuckRequest final : public network_services::IHttpRequest {
 public:
  // Counts references but never deletes itself, since it lives inside HoldingClient.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = nullptr;
    return eNoInterface;
  }
  // Stays unfinished: the state is sFalse and every wait times out.
  result_t GetState() override { return sFalse; }
  result_t Wait(uint32_t) override { return eTimeout; }
  result_t Cancel() override { return sOk; }
  std::atomic<uint32_t> refs{0};
};

// Keeps the callback of every request it is given, as a client still working would.
class HoldingClient final : public network_services::IHttpClient,
                            public network_services::IHttpClientCertificates,
                            public network_services::IHttpClientFactory {
 public:
  // The counts are fixed because the client lives on the test's stack and outlives the module's
  // use of it.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // All three interfaces are faces of this one object, and id 0 answers with IHttpClient.
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == network_services::IHttpClientCertificates::IID)
      *out = static_cast<network_services::IHttpClientCertificates*>(this);
    else if (iid == network_services::IHttpClientFactory::IID)
      *out = static_cast<network_services::IHttpClientFactory*>(this);
    else if (iid == 0 || iid == network_services::IHttpClient::IID)
      *out = static_cast<network_services::IHttpClient*>(this);
    else
      *out = nullptr;
    return *out ? sOk : eNoInterface;
  }
  // Returns itself as the client. Its counting does nothing, so no reference needs taking.
  result_t CreateHttpClient(network_services::IHttpClient** out) override {
    *out = this;
    return sOk;
  }
  result_t UpdateCertificates(const network_services::CertificateList*) override { return sOk; }
  result_t SetConnectTimeout(uint32_t) override { return sOk; }
  result_t SetRequestTimeout(uint32_t) override { return sOk; }
  result_t SetUserAgent(const string_t&) override { return sOk; }
  result_t SetProxy(const wstring_t&) override { return eNotImplemented; }
  result_t MakeRequest(const wstring_t&, const network_services::http_headers_t&, const uint32_t*, IIO*,
                       network_services::HttpResponse*) override {
    return eNotImplemented;
  }
  result_t MakeRequestAsync(const wstring_t&, const network_services::http_headers_t&, const uint32_t*, IIO*,
                            uint32_t, network_services::IAsyncHttpRequestCallback* callback,
                            network_services::IHttpRequest** out) override {
    // The mutex orders the sender's calls against the test's later clear.
    std::lock_guard<std::mutex> lock(mutex);
    // Each callback stays held in an objptr_t until the test clears the list, like a request still
    // in flight.
    callbacks.emplace_back(callback);
    // This is the reference handed out through out, matched by the caller's Release.
    request.AddRef();
    *out = &request;
    return sOk;
  }
  std::mutex mutex;
  std::vector<objptr_t<network_services::IAsyncHttpRequestCallback>> callbacks;
  StuckRequest request;
};

class ZdStatisticModuleTest : public ::testing::Test {
 protected:
  // Each test loads the module afresh, and a failed load stops the test with the loader's error.
  void SetUp() override { ASSERT_TRUE(module.Load("libzd_statistic.so")) << module.Error(); }
  yla::testing::LoadedModule module;
};

TEST_F(ZdStatisticModuleTest, ExportsOnlyTheTwoEntryPoints) {
  // The defined dynamic symbols must equal the entry point set exactly, so any extra export fails.
  EXPECT_EQ(yla::testing::DefinedDynamicSymbols(module.Path()), yla::testing::ModuleEntryPoints());
}

TEST_F(ZdStatisticModuleTest, AnswersOnlyTheSenderClass) {
  yla::testing::TestServices services;
  for (clsid_t clsid : {0u, 0x12345678u, queue_service::kQueueFactoryClsid}) {
    // A non-null start value shows that a refused id clears the out pointer.
    IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(0x1);
    EXPECT_EQ(module.getFactory(&services.locator, clsid, &factory), eNotImplemented) << clsid;
    EXPECT_EQ(factory, nullptr);
  }
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(module.getFactory(&services.locator, kZdStatisticSenderClsid, factory.receive()), sOk);
  objptr_t<IObject> face;
  // The factory answers id 0 and IObjectFactory but not the sender's interface, and the failed
  // query leaves face empty.
  EXPECT_EQ(factory->QueryInterface(0, face.receive_void()), sOk);
  EXPECT_EQ(factory->QueryInterface(IObjectFactory::IID, face.receive_void()), sOk);
  EXPECT_EQ(factory->QueryInterface(IZdStatisticSender::IID, face.receive_void()), eNoInterface);
  EXPECT_FALSE(face);

  objptr_t<IZdStatisticSender> sender;
  ASSERT_EQ(factory->CreateInstance(&services.locator, IZdStatisticSender::IID, sender.receive_void()), sOk);
  EXPECT_EQ(module.canUnload(), 1);
  factory.reset();
  // A created sender keeps the module in use on its own after the factory is released.
  EXPECT_EQ(module.canUnload(), 1) << "the sender is alive";
  sender.reset();
  EXPECT_EQ(module.canUnload(), 0);
}

TEST_F(ZdStatisticModuleTest, CallbackHeldByTheClientKeepsTheModuleLoaded) {
  ZdHost host;
  // The host gets a timer and, through the client factory id, the holding client as its network
  // stack, so the sender's upload never completes.
  host.AddTimer();
  HoldingClient client;
  host.Put(network_services::IHttpClientFactory::IID, static_cast<network_services::IHttpClientFactory*>(&client));
  {
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(module.getFactory(host.Locator(), kZdStatisticSenderClsid, factory.receive()), sOk);
    objptr_t<IZdStatisticSenderConstruct> construct;
    ASSERT_EQ(factory->CreateInstance(host.Locator(), IZdStatisticSenderConstruct::IID, construct.receive_void()),
              sOk);
    ZdStatisticSenderSettings settings;
    settings.urls.push_back(UrlSettings{wstring_t(u"http://127.0.0.1:9/never"), {}});
    ASSERT_EQ(construct->Construct(&settings), sOk);
    objptr_t<IZdStatisticSender> sender;
    ASSERT_EQ(construct->QueryInterface(IZdStatisticSender::IID, sender.receive_void()), sOk);
    TestStat stat;
    ASSERT_EQ(sender->SendStatistic(anyptr_t(&stat, &TestStatDescriptor())), sOk);
    // WaitUntil polls the host's trace lines until the given line appears.
    ASSERT_TRUE(yla::testing::WaitUntil([&] { return host.CountLines("Not all data were sent") >= 1; }));
  }
  // Closing the scope released the sender, which traced its final release once.
  EXPECT_EQ(host.CountLines("FinalRelease called"), 1u);
  EXPECT_EQ(module.canUnload(), 1) << "the client still holds a request callback";
  {
    // Only clearing the held callbacks frees the last module reference.
    std::lock_guard<std::mutex> lock(client.mutex);
    client.callbacks.clear();
  }
  EXPECT_EQ(module.canUnload(), 0);
}

}  // namespace
}  // namespace zd_statistic
}  // namespace vesk
