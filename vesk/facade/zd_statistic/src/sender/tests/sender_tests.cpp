// The sender under a host with the framework's serializer, JSON storage and
// timer, our queue service and HTTP client, and a loopback HTTP server.
#include "sender/zd_statistic_sender.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/queue_name.h"
#include "testing/test_http_server.h"
#include "testing/zd_test_host.h"

namespace vesk {
namespace zd_statistic {
namespace {

using namespace testing;
using network_services::testing::TestHttpServer;
using yla::testing::WaitUntil;

// WaitForCycles counts log lines containing this text, so it has to stay exactly as the sender
// writes it, spelling included.
constexpr const char* kCycleDone = "Threre are no more data to send. Timer for sending was cancelled";

// Copies by data and size, so zero bytes inside the string survive.
std::string Str(const yla::string_t& s) { return std::string(s.data(), s.size()); }
// The text the sender queues for one TestStat, with "=>" separators; for example ("a", 1) gives
// {"name"=>"a","value"=>1}, 24 characters, the size the packet log is checked against.
std::string ItemJson(const std::string& name, uint32_t value) {
  return "{\"name\"=>\"" + name + "\",\"value\"=>" + std::to_string(value) + "}";
}
// Joins item texts with bare commas inside {"array":[ and ]}, so an empty list gives {"array":[]}.
std::string Packet(std::initializer_list<std::string> items) {
  std::string text = "{\"array\":[";
  bool first = true;
  for (const std::string& item : items) {
    if (!first) text += ",";
    text += item;
    first = false;
  }
  return text + "]}";
}

// An HTTP client whose certificate face refuses everything.
class RefusingClient : public network_services::HttpClient {
 public:
  using HttpClient::HttpClient;
  // Refusing certificates makes applying the settings fail, which is how the "certificates" case
  // makes Construct fail.
  yla::result_t UpdateCertificates(const network_services::CertificateList*) override { return yla::eAccessDenied; }
};

// Lives on a test's stack, so AddRef and Release return fixed counts and never delete it.
class RefusingClientFactory final : public network_services::IHttpClientFactory {
 public:
  explicit RefusingClientFactory(yla::IServiceLocator* locator) : m_locator(locator) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Answers iid 0 and its own IID only; any other id gets a null out and eNoInterface.
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    *out = iid == 0 || iid == IID ? static_cast<network_services::IHttpClientFactory*>(this) : nullptr;
    return *out ? yla::sOk : yla::eNoInterface;
  }
  // Each client comes from the locator as a RefusingClient; the cast is needed because out is
  // typed IHttpClient**.
  yla::result_t CreateHttpClient(network_services::IHttpClient** out) override {
    return yla::CreateObject<RefusingClient>(m_locator, network_services::IHttpClient::IID,
                                             reinterpret_cast<void**>(out));
  }

 private:
  // Not owned: the locator comes from the fixture's host, which outlives the local factory that
  // holds it.
  yla::IServiceLocator* m_locator;
};

// Each test starts with a sender that has its three faces but is not yet constructed. Fakes only
// reach it when put into the host before Construct. The sender's pointers are released in
// TearDown, before the fakes and host are destroyed.
class SenderTest : public ::testing::Test {
 protected:
  // Also called again for each case of ConstructFailsWithoutRequiredServicesOrWithBadSettings,
  // after Drop, to get a fresh sender in the same host.
  void SetUp() override {
    ASSERT_TRUE(server.Ok());
    host.AddTimer();
    ASSERT_EQ(yla::CreateObject<ZdStatisticSenderImpl>(host.Locator(), IZdStatisticSender::IID,
                                                       sender.receive_void()),
              yla::sOk);
    ASSERT_EQ(sender->QueryInterface(IZdStatisticSenderConstruct::IID, construct.receive_void()), yla::sOk);
    ASSERT_EQ(sender->QueryInterface(IZdStatisticSenderSettings::IID, settingsFace.receive_void()), yla::sOk);
  }
  void TearDown() override {
    // Releasing first lets the sender's final release finish and log before the log is dumped.
    Drop();
    // The sender's own account of what happened, when something went wrong.
    if (HasFailure())
      for (auto& line : host.LinesWith("zd_stat")) std::printf("%d %s\n", line.level, line.text.c_str());
  }
  // Once all three references are gone the sender runs its final release, logged as "FinalRelease
  // called".
  void Drop() {
    construct.reset();
    settingsFace.reset();
    sender.reset();
  }

  // Defaults: packetLimit 0 sends a whole queue in one request, queueLimit 64 is logged as 64Kb,
  // and each address gets an empty certificate.
  static ZdStatisticSenderSettings Settings(std::initializer_list<std::u16string> urls, uint32_t packetLimit = 0,
                                            uint32_t queueLimit = 64, uint32_t sendTimeout = 1) {
    ZdStatisticSenderSettings s;
    for (const std::u16string& url : urls) s.urls.push_back(UrlSettings{yla::wstring_t(url.c_str()), {}});
    s.packetLimit = packetLimit;
    s.queueLimit = queueLimit;
    s.sendTimeout = sendTimeout;
    return s;
  }
  // An empty consumer reaches every address. The result is returned rather than asserted, so tests
  // can expect eNotInitialized.
  yla::result_t Send(const std::string& name, uint32_t value, const char* consumer = "") {
    TestStat stat;
    stat.name.assign(name.data(), static_cast<uint32_t>(name.size()));
    stat.value = value;
    return sender->SendStatistic(yla::string_t(consumer), yla::anyptr_t(&stat, &TestStatDescriptor()));
  }
  // Counts every finished cycle since the host started, so callers pass a running total, such as 2
  // for the second cycle.
  bool WaitForCycles(size_t count) {
    return WaitUntil([&] { return host.CountLines(kCycleDone) >= count; });
  }
  // The packet text a request carried.
  static std::string PacketOf(const TestHttpServer::Request& request) {
    // The body is JSON whose "payload" field holds the packet text in base64.
    return Base64Decode(JsonText(request.body, "payload"));
  }
  static std::string ProtectedOf(const TestHttpServer::Request& request) {
    return Base64Decode(JsonText(request.body, "protected"));
  }
  // As a std::string, for comparing against host.QueueNames().
  std::string QueueOf(const std::u16string& url) { return Str(QueueNameOf(yla::wstring_t(url.c_str()))); }

  TestHttpServer server;
  ZdHost host;
  FakeNotification notification;
  FakeExecutionMode mode;
  FakeSignatureProvider signer;
  yla::objptr_t<IZdStatisticSender> sender;
  yla::objptr_t<IZdStatisticSenderConstruct> construct;
  yla::objptr_t<IZdStatisticSenderSettings> settingsFace;
};

// Before Construct, the sender already answers four interface ids, including 0. It refuses
// SendStatistic and SetSettings with eNotInitialized, and GetSettings with eNotImplemented even
// for a null argument.
TEST_F(SenderTest, FacesAndAnswersBeforeConstruct) {
  for (yla::iid_t iid : {0u, 0xcbf5f269u, 0xd8e3078fu, 0xfbec0393u}) {
    yla::objptr_t<yla::IObject> face;
    EXPECT_EQ(sender->QueryInterface(iid, face.receive_void()), yla::sOk) << iid;
  }
  // Starts non-null, so the check after the call proves that a refused query clears the out
  // pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(sender->QueryInterface(0x880c454b, &none), yla::eNoInterface);
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(Send("x", 1), yla::eNotInitialized);
  const auto settings = Settings({server.Url()});
  EXPECT_EQ(settingsFace->SetSettings(&settings), yla::eNotInitialized);
  EXPECT_EQ(settingsFace->GetSettings(nullptr), yla::eNotImplemented);
}

// Every case rebuilds the sender in the same host and puts back the real queue and HTTP factories.
// Its arrange step then removes or replaces one service, or the settings themselves are bad.
// Construct must fail and log the expected line once more.
TEST_F(SenderTest, ConstructFailsWithoutRequiredServicesOrWithBadSettings) {
  RefusingClientFactory refusing(host.Locator());
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ZdStatisticSenderSettings settings;
    const char* message;
  };
  // Two consumers for one address, a mismatch that the settings check rejects.
  auto badConsumers = Settings({server.Url()});
  badConsumers.consumers.push_back(yla::string_t("A"));
  badConsumers.consumers.push_back(yla::string_t("B"));
  // Holds the host's own factories so they survive Remove and can be put back before each case.
  yla::objptr_t<yla::IObject> queues(host.queues.get()), http(host.http.get());
  const Case cases[] = {
      {"no queues", [&] { host.Remove(queue_service::IQueueFactory::IID); }, Settings({}),
       "IQueueFactory not available"},
      {"no http", [&] { host.Remove(network_services::IHttpClientFactory::IID); }, Settings({}),
       "Cann't get IHttpClientFactory iface"},
      {"consumers", [] {}, badConsumers, "SetSettings failed. Check component settings"},
      {"certificates", [&] { host.Put(network_services::IHttpClientFactory::IID, &refusing); },
       Settings({server.Url()}), "SetSettings failed. Check component settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drop();
    SetUp();
    host.Put(queue_service::IQueueFactory::IID, queues.get());
    host.Put(network_services::IHttpClientFactory::IID, http.get());
    c.arrange();
    // The host and its log outlive each rebuilt sender, so lines pile up across cases and only the
    // increase is checked.
    const size_t before = host.CountLines(c.message);
    EXPECT_TRUE(yla::Failed(construct->Construct(&c.settings)));
    EXPECT_EQ(host.CountLines(c.message), before + 1);
    // A failed Construct leaves the sender as unconstructed as before.
    EXPECT_EQ(Send("x", 1), yla::eNotInitialized) << "the sender stays unconstructed";
  }
  // Only the certificates case logs the refusal, once, at the same level as the "Construct() "
  // failure line.
  auto refused = host.LinesWith("Cann't update certificates for urls");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, 300);
  EXPECT_EQ(host.LinesWith("zd_stat\tConstruct() ").at(0).level, 300);
}

// With only the required services present, each optional provider's absence and the applied
// settings are logged once at level 700. No send timeout fires while nothing has been sent.
TEST_F(SenderTest, ConstructNamesTheMissingOptionalProviders) {
  const auto settings = Settings({server.Url()});
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  for (const char* line : {"zd_stat\tINetworkInformationProvider is not used in this PDK version",
                           "zd_stat\tIExecutionModeProvider interface is not available!",
                           "zd_stat\tCann't get ISignatureProvider iface", "zd_stat\tCann't get IRequestsNotification iface",
                           "zd_stat\tZdStatisticSenderImpl::SetSettings called... New settings: 1 urls; packetLimit = "
                           "0; queueLimit = 64Kb; sendTimeout = 1"}) {
    auto found = host.LinesWith(line);
    ASSERT_EQ(found.size(), 1u) << line;
    EXPECT_EQ(found[0].level, 700);
  }
  EXPECT_EQ(host.CountLines("OnSendTimeout called"), 0u) << "no cycle before the first statistic";
}

// JSON storage is removed after Construct, so serialising fails. Send still returns sOk, logs that
// the data was not queued for consumer A with eNotFound's value, and schedules no cycle.
TEST_F(SenderTest, StatisticThatCannotBeSerialisedIsDroppedQuietly) {
  const auto settings = Settings({server.Url()});
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  host.Remove(yla::IJsonStorageFactory::IID);
  EXPECT_EQ(Send("x", 1, "A"), yla::sOk);
  // The result code follows "Result is" with no space, as the sender writes it.
  const std::string line = "zd_stat\tSendStatistic. Data with serId=1515847681 wasn't added to sending queue for "
                           "consumer A. Result is" + std::to_string(static_cast<int>(yla::eNotFound));
  ASSERT_EQ(host.CountLines(line), 1u);
  EXPECT_EQ(host.LinesWith("Failed to get yla::IJsonStorageFactory").at(0).level, 300);
  EXPECT_EQ(host.CountLines("OnSendTimeout called"), 0u) << "nothing was scheduled";
}

// With packetLimit 0, three statistics go in one POST to /stat. Its payload is the packet text and
// its protected part is the sender's own header, because no signature provider is present. The
// queue ends empty.
TEST_F(SenderTest, UploadsQueuedStatisticsAsOneSignedMessage) {
  const auto settings = Settings({server.Url()});
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  ASSERT_EQ(Send("a", 1), yla::sOk);
  ASSERT_EQ(Send("b", 2), yla::sOk);
  ASSERT_EQ(Send("c", 3), yla::sOk);
  ASSERT_TRUE(WaitForCycles(1));

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u) << "packetLimit 0 sends a whole queue at once";
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/stat");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(PacketOf(requests[0]), Packet({ItemJson("a", 1), ItemJson("b", 2), ItemJson("c", 3)}));
  // The sender's own header carries a trailing zero byte: 14 characters plus the zero make 15, and
  // the length is given explicitly so the string keeps it.
  EXPECT_EQ(ProtectedOf(requests[0]), std::string("{\"alg\":\"none\"}\0", 15));
  EXPECT_EQ(requests[0].body.find("unique_id"), std::string::npos);
  EXPECT_EQ(host.QueueItems(QueueNameOf(yla::wstring_t(server.Url().c_str()))).size(), 0u);
  EXPECT_EQ(host.CountLines("SendStatistic. Data with serId=1515847681 was added to sending queue for all "
                            "consumers. Result is0"),
            3u);
  // The size log has two spaces before the number, and each item logs 24 here.
  EXPECT_EQ(host.CountLines("Request added to packet. Size =  " + std::to_string(ItemJson("a", 1).size())), 3u);
}

// packetLimit counts items: five items with limit 2 become requests of 2, 2 and 1, in send order.
TEST_F(SenderTest, PacketLimitSplitsTheQueueIntoRequests) {
  const auto settings = Settings({server.Url()}, 2);
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(Send("n", i), yla::sOk);
  ASSERT_TRUE(WaitForCycles(1));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(PacketOf(requests[0]), Packet({ItemJson("n", 0), ItemJson("n", 1)}));
  EXPECT_EQ(PacketOf(requests[1]), Packet({ItemJson("n", 2), ItemJson("n", 3)}));
  EXPECT_EQ(PacketOf(requests[2]), Packet({ItemJson("n", 4)}));
}

// While the server answers 500, each cycle keeps the item and re-arms. Two such cycles prove the
// retry. Once the server answers 200, the item is accepted and the queue empties.
TEST_F(SenderTest, ServerErrorsKeepTheItemsUntilAccepted) {
  host.Put(providers::IRequestsNotification::IID, &notification);
  server.SetStatus(500);
  const auto settings = Settings({server.Url()}, 1);
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  ASSERT_EQ(Send("kept", 7), yla::sOk);
  // The cycle re-arms while the server refuses.
  const std::string notAll =
      "Not all data were sent. NeedToSend size = " + std::to_string(ItemJson("kept", 7).size()) + ". Sended size = 0";
  // NeedToSend here is the one item's size, 27 bytes for ("kept", 7), and nothing counts as sent.
  ASSERT_TRUE(WaitUntil([&] { return host.CountLines(notAll) >= 2; }));
  EXPECT_GE(host.CountLines("failed. Result is sOk, but status code is 500"), 2u);
  server.SetStatus(200);
  ASSERT_TRUE(WaitForCycles(1));

  auto requests = server.Requests();
  for (auto& request : requests) EXPECT_EQ(PacketOf(request), Packet({ItemJson("kept", 7)}));
  auto results = notification.Results();
  // One notification per request: every refused attempt reports the same failure code, and the
  // accepted one reports 0 with source "ZdStat" and the address as plain text.
  ASSERT_EQ(results.size(), requests.size());
  for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_EQ(results[i].result, int32_t(0x80000071));
  EXPECT_EQ(results.back().result, 0);
  EXPECT_EQ(results.back().source, "ZdStat");
  const std::u16string url = server.Url();
  EXPECT_EQ(results.back().url, std::string(url.begin(), url.end()));
  EXPECT_TRUE(host.QueueItems(QueueNameOf(yla::wstring_t(url.c_str()))).empty());
}

// Consumers pair with addresses by position: A with /a, B with /b. An empty consumer goes to both.
// An unknown consumer C reaches no queue, yet Send still returns sOk.
TEST_F(SenderTest, ConsumersChooseTheirAddresses) {
  auto settings = Settings({server.Url("/a"), server.Url("/b")});
  settings.consumers.push_back(yla::string_t("A"));
  settings.consumers.push_back(yla::string_t("B"));
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  ASSERT_EQ(Send("for_a", 1, "A"), yla::sOk);
  ASSERT_EQ(Send("for_all", 2), yla::sOk);
  ASSERT_EQ(Send("for_nobody", 3, "C"), yla::sOk);
  ASSERT_TRUE(WaitForCycles(1));
  std::map<std::string, std::string> byTarget;
  for (auto& request : server.Requests()) byTarget[request.target] = PacketOf(request);
  EXPECT_EQ(byTarget.size(), 2u);
  EXPECT_EQ(byTarget["/a"], Packet({ItemJson("for_a", 1), ItemJson("for_all", 2)}));
  EXPECT_EQ(byTarget["/b"], Packet({ItemJson("for_all", 2)}));
  // Only the statistic sent for consumer A logs that consumer by name.
  EXPECT_EQ(host.CountLines("added to sending queue for consumer A. Result is0"), 1u);
}

// The same address twice maps to one queue. The item lands in it once per address, so one request
// carries two copies.
TEST_F(SenderTest, IdenticalAddressesShareOneQueue) {
  const auto settings = Settings({server.Url(), server.Url()});
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  ASSERT_EQ(Send("twice", 1), yla::sOk);
  ASSERT_TRUE(WaitForCycles(1));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(PacketOf(requests[0]), Packet({ItemJson("twice", 1), ItemJson("twice", 1)}));
  EXPECT_EQ(host.QueueNames(), std::vector<std::string>{QueueOf(server.Url())});
}

// A rejected SetSettings leaves the earlier address in force, so the upload still goes to /old.
TEST_F(SenderTest, MismatchedConsumersLeaveTheOldSettings) {
  const auto first = Settings({server.Url("/old")});
  ASSERT_EQ(construct->Construct(&first), yla::sOk);
  auto second = Settings({server.Url("/new")});
  second.consumers.push_back(yla::string_t("A"));
  second.consumers.push_back(yla::string_t("B"));
  EXPECT_EQ(settingsFace->SetSettings(&second), yla::eInvalidArgument);
  ASSERT_EQ(Send("x", 1), yla::sOk);
  ASSERT_TRUE(WaitForCycles(1));
  ASSERT_EQ(server.Count(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/old");
}

// In mode 1 the cycle ends without uploading and the item waits. Setting the fake back to 0 is
// enough: a later cycle sees the change and uploads.
TEST_F(SenderTest, ExecutionModeHoldsUploadsBack) {
  mode.mode = 1;
  host.Put(providers::IExecutionModeProvider::IID, &mode);
  const auto settings = Settings({server.Url()});
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  ASSERT_EQ(Send("later", 1), yla::sOk);
  ASSERT_TRUE(WaitUntil([&] { return host.CountLines("Not all data were sent. NeedToSend size = 1.") >= 1; }));
  EXPECT_GE(host.CountLines("Background activities disabled or network disabled by provider"), 1u);
  EXPECT_EQ(server.Count(), 0u);
  EXPECT_EQ(host.QueueItems(QueueNameOf(yla::wstring_t(server.Url().c_str()))).size(), 1u)
      << "the item waits in its queue";
  mode.mode = 0;
  ASSERT_TRUE(WaitForCycles(1));
  ASSERT_EQ(server.Count(), 1u);
  EXPECT_EQ(PacketOf(server.Requests()[0]), Packet({ItemJson("later", 1)}));
}

// The fake signer supplies its own header for the first packet. When it fails on the second, the
// sender falls back to its default header with the trailing zero.
TEST_F(SenderTest, SignatureProviderSignsThePacketText) {
  host.Put(providers::ISignatureProvider::IID, &signer);
  const auto settings = Settings({server.Url()}, 1);
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  ASSERT_EQ(Send("s", 1), yla::sOk);
  ASSERT_TRUE(WaitForCycles(1));
  // A refusing provider: the sender's own header, even though bytes were written.
  signer.result = yla::eFail;
  ASSERT_EQ(Send("t", 2), yla::sOk);
  ASSERT_TRUE(WaitForCycles(2));

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(ProtectedOf(requests[0]), "{\"alg\":\"test\"}");
  EXPECT_EQ(ProtectedOf(requests[1]), std::string("{\"alg\":\"none\"}\0", 15));
  std::lock_guard<std::mutex> lock(signer.mutex);
  // Both packets went to the signer, the failing one too, and what it got was the plain packet
  // text.
  ASSERT_EQ(signer.signedTexts.size(), 2u);
  EXPECT_EQ(signer.signedTexts[0], Packet({ItemJson("s", 1)})) << "the packet text, not its base64";
}

// queueLimit 1 is 1024 bytes. Two 623-byte items, 600 x's plus 23, come to 1246 bytes, so the
// first is pushed out and only value 2 uploads. The 2023-byte y item can never fit, so it is
// refused and item 3 stays.
TEST_F(SenderTest, FullQueueDropsTheOldestItems) {
  const auto settings = Settings({server.Url()}, 0, 1);
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  const std::string big(600, 'x');
  ASSERT_EQ(Send(big, 1), yla::sOk);
  ASSERT_EQ(Send(big, 2), yla::sOk);
  ASSERT_TRUE(WaitForCycles(1));
  // An item larger than the whole queue is refused without pushing the others out.
  ASSERT_EQ(Send(big, 3), yla::sOk);
  ASSERT_EQ(Send(std::string(2000, 'y'), 4), yla::sOk);
  ASSERT_TRUE(WaitForCycles(2));

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(PacketOf(requests[0]), Packet({ItemJson(big, 2)}));
  EXPECT_EQ(PacketOf(requests[1]), Packet({ItemJson(big, 3)}));
  EXPECT_EQ(host.CountLines("QueuePendingData. Cann't insert element in the queue " + QueueOf(server.Url())), 1u);
}

TEST_F(SenderTest, QueuesOfOtherAddressesAreRemoved) {
  const std::u16string stray = server.Url("/gone");
  {
    // A queue for an address the sender is never given, filled with one two-byte item. The
    // producer is released at the end of the block, before Construct.
    yla::objptr_t<queue_service::IQueueProducer> producer;
    ASSERT_EQ(host.queues->CreateProducer(yla::string_t("zd_stat"), QueueNameOf(yla::wstring_t(stray.c_str())), 1024,
                                          producer.receive()),
              yla::sOk);
    const uint8_t item[] = "{}";
    yla::ByteRange range{item, item + 2};
    ASSERT_EQ(producer->Put(&range), yla::sOk);
  }
  const auto settings = Settings({server.Url()});
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  ASSERT_EQ(Send("x", 1), yla::sOk);
  ASSERT_TRUE(WaitForCycles(1));
  // By the end of the first cycle the stray queue is gone, only the configured one remains, and
  // nothing was sent to /gone.
  EXPECT_EQ(host.CountLines("zd_stat\t1 queues will be removed"), 1u);
  EXPECT_EQ(host.QueueNames(), std::vector<std::string>{QueueOf(server.Url())});
  for (auto& request : server.Requests()) EXPECT_EQ(request.target, "/stat");
}

// The server holds the first upload unanswered while a second statistic is queued. The sender is
// then dropped with the request still in flight.
TEST_F(SenderTest, ReleaseCancelsTheRequestAndKeepsEveryItem) {
  server.Hold();
  const auto settings = Settings({server.Url()});
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  ASSERT_EQ(Send("first", 1), yla::sOk);
  ASSERT_TRUE(server.WaitForRequests(1));
  ASSERT_EQ(Send("second", 2), yla::sOk);
  const yla::string_t queue = QueueNameOf(yla::wstring_t(server.Url().c_str()));
  Drop();
  // Releasing the server only after Drop means any answer arrives after the sender is gone.
  server.Release();
  EXPECT_EQ(host.CountLines("FinalRelease called"), 1u);
  EXPECT_EQ(host.CountLines(kCycleDone), 0u);
  // No cycle finished, and both items remain queued in send order, neither acknowledged nor lost.
  EXPECT_EQ(host.QueueItems(queue), (std::vector<std::string>{ItemJson("first", 1), ItemJson("second", 2)}));
}

// An https address is uploaded to over verified TLS only: while nobody vouches
// for the server's certificate the server reads no request and the items stay
// queued; once the address comes with that certificate they go.
TEST_F(SenderTest, HttpsAddressesUploadOnlyOverVerifiedTls) {
  TestHttpServer::Options options;
  options.tls = true;
  TestHttpServer secure(options);
  ASSERT_TRUE(secure.Ok());
  const std::u16string url = secure.Url();
  // Guards the premise that the test server really hands out an https address.
  ASSERT_EQ(url.rfind(u"https://", 0), 0u);
  const yla::string_t queue = QueueNameOf(yla::wstring_t(url.c_str()));

  auto settings = Settings({url});
  ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  ASSERT_EQ(Send("sealed", 1), yla::sOk);
  const std::string notAll = "Not all data were sent. NeedToSend size = " +
                             std::to_string(ItemJson("sealed", 1).size()) + ". Sended size = 0";
  ASSERT_TRUE(WaitUntil([&] { return host.CountLines(notAll) >= 1; }));
  EXPECT_EQ(secure.Count(), 0u) << "a certificate nobody vouches for is refused";
  EXPECT_EQ(host.QueueItems(queue), std::vector<std::string>{ItemJson("sealed", 1)});

  // The server's own certificate in PEM is appended to the address's settings and applied through
  // SetSettings without rebuilding the sender. The next cycle then uploads the waiting item.
  const std::string& pem = secure.CertificatePem();
  settings.urls[0].certificate.append(reinterpret_cast<const uint8_t*>(pem.data()),
                                      static_cast<uint32_t>(pem.size()));
  ASSERT_EQ(settingsFace->SetSettings(&settings), yla::sOk);
  ASSERT_TRUE(WaitForCycles(1));
  ASSERT_EQ(secure.Count(), 1u);
  EXPECT_EQ(PacketOf(secure.Requests()[0]), Packet({ItemJson("sealed", 1)}));
  EXPECT_TRUE(host.QueueItems(queue).empty());
}

}  // namespace
}  // namespace zd_statistic
}  // namespace vesk
