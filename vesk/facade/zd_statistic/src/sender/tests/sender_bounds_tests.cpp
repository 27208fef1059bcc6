// The sender's bounds in time, memory and failure, with an HTTP client the
// test answers itself: given-up uploads, intervals, bursts and failing queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/queue_name.h"
#include "sender/zd_statistic_sender.h"
#include "testing/zd_test_host.h"

namespace vesk {
namespace zd_statistic {
namespace {

using namespace testing;
using network_services::HttpResponse;
using network_services::IAsyncHttpRequestCallback;
using yla::objptr_t;
using yla::result_t;
using yla::testing::WaitUntil;

std::string Utf8(const yla::wstring_t& w) {
  std::string s;
  for (char16_t c : w) s.push_back(static_cast<char>(c));
  return s;
}

// How the fake answers the requests to one address. UntilCancelled: not
// before the request is cancelled, and its waits last their whole time.
enum class Answer { Ok, Fail, Hang, UntilCancelled };

class FakeRequest final : public network_services::IHttpRequest {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    const uint32_t left = --refs;
    if (left == 0) delete this;
    return left;
  }
  result_t QueryInterface(yla::iid_t, void** out) override {
    *out = nullptr;
    return yla::eNoInterface;
  }
  result_t GetState() override { return done ? yla::sOk : yla::sFalse; }
  // An unanswered request's time runs out at once, unless it waits for a
  // cancellation: then the callback hears of it and the wait ends.
  result_t Wait(uint32_t timeoutMs) override {
    if (!callback) return done ? yla::sOk : yla::eTimeout;
    std::unique_lock<std::mutex> g(mutex);
    if (!changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return cancelled; })) {
      ++(*timeouts);
      return yla::eTimeout;
    }
    if (!done) {
      done = true;
      callback->OnRequestFailed(yla::wstring_t(u"cancelled"), yla::eCancelled);
    }
    return yla::sOk;
  }
  result_t Cancel() override {
    ++(*cancels);
    std::lock_guard<std::mutex> g(mutex);
    cancelled = true;
    changed.notify_all();
    return yla::sOk;
  }
  ~FakeRequest() {
    if (callback) callback->Release();
  }
  std::atomic<uint32_t> refs{1};
  bool done = false;
  std::atomic<int>* cancels = nullptr;
  std::atomic<int>* timeouts = nullptr;
  // Set for an answer that waits for a cancellation.
  IAsyncHttpRequestCallback* callback = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
};

class FakeHttp final : public network_services::IHttpClientFactory,
                       public network_services::IHttpClient,
                       public network_services::IHttpClientCertificates {
 public:
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (iid == network_services::IHttpClientFactory::IID)
      *out = static_cast<network_services::IHttpClientFactory*>(this);
    else if (iid == network_services::IHttpClient::IID)
      *out = static_cast<network_services::IHttpClient*>(this);
    else if (iid == network_services::IHttpClientCertificates::IID)
      *out = static_cast<network_services::IHttpClientCertificates*>(this);
    else
      *out = nullptr;
    return *out ? yla::sOk : yla::eNoInterface;
  }
  result_t CreateHttpClient(network_services::IHttpClient** out) override {
    *out = this;
    return yla::sOk;
  }
  result_t SetConnectTimeout(uint32_t) override { return yla::sOk; }
  result_t SetRequestTimeout(uint32_t) override { return yla::sOk; }
  result_t SetUserAgent(const yla::string_t&) override { return yla::sOk; }
  result_t SetProxy(const yla::wstring_t&) override { return yla::eNotImplemented; }
  result_t MakeRequest(const yla::wstring_t&, const network_services::http_headers_t&, const uint32_t*, yla::IIO*,
                       HttpResponse*) override {
    return yla::eNotImplemented;
  }
  result_t MakeRequestAsync(const yla::wstring_t& url, const network_services::http_headers_t&, const uint32_t*,
                            yla::IIO*, uint32_t, IAsyncHttpRequestCallback* callback,
                            network_services::IHttpRequest** out) override {
    auto* request = new FakeRequest();
    request->cancels = &cancels;
    request->timeouts = &timeouts;
    Answer answer;
    {
      std::lock_guard<std::mutex> g(mutex);
      urls.push_back(Utf8(url));
      answer = answers.count(urls.back()) ? answers[urls.back()] : Answer::Ok;
      if (answer == Answer::Hang) {
        callback->AddRef();
        hanging.push_back(callback);
      }
    }
    if (answer == Answer::Ok) {
      HttpResponse response;
      response.statusCode = 200;
      callback->OnRequestCompleted(url, response);
      request->done = true;
    } else if (answer == Answer::Fail) {
      callback->OnRequestFailed(url, yla::eFail);
      request->done = true;
    } else if (answer == Answer::UntilCancelled) {
      callback->AddRef();
      request->callback = callback;
    }
    *out = request;
    if (onRequest) onRequest();
    return yla::sOk;
  }
  result_t UpdateCertificates(const network_services::CertificateList* list) override {
    std::lock_guard<std::mutex> g(mutex);
    certificates.clear();
    for (const yla::ByteRange* r = list->begin; r != list->end; ++r) certificates.emplace_back(r->begin, r->end);
    return yla::sOk;
  }

  size_t Requests() {
    std::lock_guard<std::mutex> g(mutex);
    return urls.size();
  }
  // The answers nobody gave in time, given now.
  void AnswerLate(uint16_t status) {
    std::vector<IAsyncHttpRequestCallback*> late;
    {
      std::lock_guard<std::mutex> g(mutex);
      late.swap(hanging);
    }
    for (IAsyncHttpRequestCallback* callback : late) {
      HttpResponse response;
      response.statusCode = status;
      callback->OnRequestCompleted(yla::wstring_t(u"late"), response);
      callback->Release();
    }
  }

  std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::vector<std::string> urls;
  std::vector<std::string> certificates;
  std::vector<IAsyncHttpRequestCallback*> hanging;
  std::atomic<int> cancels{0};
  std::atomic<int> timeouts{0};  // waits that ran their whole time
  // Runs as a request is made, before the sender has it.
  std::function<void()> onRequest;
};

class SenderBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Remove(network_services::IHttpClientFactory::IID);
    host.Put(network_services::IHttpClientFactory::IID, static_cast<network_services::IHttpClientFactory*>(&http));
  }
  void TearDown() override {
    settingsFace.reset();
    construct.reset();
    sender.reset();
    http.AnswerLate(500);
    if (HasFailure())
      for (auto& line : host.LinesWith("zd_stat")) std::printf("%d %s\n", line.level, line.text.c_str());
  }
  void Make(const ZdStatisticSenderSettings& settings, bool timer = true) {
    if (timer) host.AddTimer();
    ASSERT_EQ(yla::sOk, yla::CreateObject<ZdStatisticSenderImpl>(host.Locator(), IZdStatisticSender::IID,
                                                                 sender.receive_void()));
    ASSERT_EQ(yla::sOk, sender->QueryInterface(IZdStatisticSenderConstruct::IID, construct.receive_void()));
    ASSERT_EQ(yla::sOk, sender->QueryInterface(IZdStatisticSenderSettings::IID, settingsFace.receive_void()));
    ASSERT_EQ(yla::sOk, construct->Construct(&settings));
  }
  static ZdStatisticSenderSettings Settings(std::initializer_list<std::u16string> urls, uint32_t sendTimeout,
                                            uint32_t queueLimit = 64) {
    ZdStatisticSenderSettings s;
    for (const std::u16string& url : urls) s.urls.push_back(UrlSettings{yla::wstring_t(url.c_str()), {}});
    s.packetLimit = 0;
    s.queueLimit = queueLimit;
    s.sendTimeout = sendTimeout;
    return s;
  }
  void Send(const std::string& name, uint32_t value = 1) {
    TestStat stat;
    stat.name.assign(name.data(), static_cast<uint32_t>(name.size()));
    stat.value = value;
    ASSERT_EQ(yla::sOk, sender->SendStatistic(yla::anyptr_t(&stat, &TestStatDescriptor())));
  }
  size_t Queued(const std::u16string& url) { return host.QueueItems(QueueNameOf(yla::wstring_t(url.c_str()))).size(); }

  FakeHttp http;
  ZdHost host;
  objptr_t<IZdStatisticSender> sender;
  objptr_t<IZdStatisticSenderConstruct> construct;
  objptr_t<IZdStatisticSenderSettings> settingsFace;
};

TEST_F(SenderBoundsTest, AGivenUpUploadIsCancelledAndItsLateAnswerAcknowledgesNothing) {
  const std::u16string url = u"http://slow.example/up";
  http.answers[Utf8(yla::wstring_t(url.c_str()))] = Answer::Hang;
  Make(Settings({url}, 600));
  Send("a");
  Send("b");
  ASSERT_TRUE(WaitUntil([&] { return host.CountLines("Not all data were sent") >= 1; }));
  EXPECT_EQ(1, http.cancels.load());
  // The server's yes comes after the sender gave up: the items stay queued,
  // for the next cycle to send once more, and only once.
  http.AnswerLate(200);
  EXPECT_EQ(2u, Queued(url));
}

TEST_F(SenderBoundsTest, ASenderLetGoWhileItMakesARequestCancelsThatRequest) {
  const std::u16string url = u"http://slow.example/up";
  http.answers[Utf8(yla::wstring_t(url.c_str()))] = Answer::UntilCancelled;
  Make(Settings({url}, 600));
  // The sender is let go just as its request is made, before it has the
  // request in hand to cancel.
  std::thread dropper;
  std::atomic<bool> dropping{false};
  http.onRequest = [&] {
    dropper = std::thread([&] {
      settingsFace.reset();
      construct.reset();
      sender.reset();
    });
    dropping = true;
    ASSERT_TRUE(WaitUntil([&] { return host.CountLines("FinalRelease called") >= 1; }));
    // Time for the release to look for a request in flight and find none.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  Send("a");
  ASSERT_TRUE(WaitUntil([&] { return dropping.load(); }));
  dropper.join();
  // Cancelled, not waited for to the end of its time; the item stays queued.
  EXPECT_EQ(1, http.cancels.load());
  EXPECT_EQ(0, http.timeouts.load());
  EXPECT_EQ(1u, Queued(url));
}

TEST_F(SenderBoundsTest, ASendTimeoutOfZeroStillRetries) {
  const std::u16string url = u"http://flaky.example/up";
  const std::string key = Utf8(yla::wstring_t(url.c_str()));
  http.answers[key] = Answer::Fail;
  Make(Settings({url}, 0));
  Send("a");
  ASSERT_TRUE(WaitUntil([&] { return http.Requests() >= 1; }));
  {
    std::lock_guard<std::mutex> g(http.mutex);
    http.answers[key] = Answer::Ok;
  }
  // The next cycle comes after the shortest interval, not never.
  ASSERT_TRUE(WaitUntil([&] { return http.Requests() >= 2; }));
  ASSERT_TRUE(WaitUntil([&] { return host.CountLines("Threre are no more data to send") >= 1; }));
  EXPECT_EQ(0u, Queued(url));
}

// A call every 50 ms, each of which would put the cycle off by a second, until an
// upload comes: the postponement bound lets one through after two seconds. Only a
// steady stream tells: where a second went by without a call (a busy machine kept
// the test from its next one), even a sender without the bound could have
// uploaded, and the stream starts again with a sender of its own. The deadline is far
// above what a busy machine needs: only a sender that lets the stream put the
// cycle off for ever reaches it.
TEST_F(SenderBoundsTest, ASteadyStreamOfStatisticsPostponesTheCycleOnlySoLong) {
  using Clock = std::chrono::steady_clock;
  const auto putOff = std::chrono::milliseconds(1000);
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  std::mutex mutex;
  Clock::time_point uploaded;  // the first request of the stream; none yet while zero
  http.onRequest = [&] {
    std::lock_guard<std::mutex> g(mutex);
    if (uploaded == Clock::time_point()) uploaded = Clock::now();
  };
  const auto uploadedAt = [&] {
    std::lock_guard<std::mutex> g(mutex);
    return uploaded;
  };
  bool steady = false;
  for (int stream = 0; !steady && Clock::now() < deadline; ++stream) {
    if (stream > 0) {
      settingsFace.reset();
      construct.reset();
      sender.reset();
      std::lock_guard<std::mutex> g(mutex);
      uploaded = Clock::time_point();
    }
    // When each call (the first: the sender's own first arming) put the cycle off,
    // at the earliest and at the latest.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> calls{{Clock::now(), {}}};
    Make(Settings({u"http://busy.example/up"}, 600), /*timer=*/stream == 0);
    calls.back().second = Clock::now();
    int sent = 0;
    while (uploadedAt() == Clock::time_point() && Clock::now() < deadline) {
      const auto before = Clock::now();
      Send("tick", static_cast<uint32_t>(++sent));
      calls.emplace_back(before, Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Clock::time_point upload = uploadedAt();
    if (upload == Clock::time_point()) break;
    // Before the upload every call came within a second of the one before it put
    // the cycle off, and the upload within a second of the last call.
    steady = true;
    size_t last = 0;
    for (size_t k = 1; k < calls.size() && calls[k].first < upload; ++k) {
      steady = steady && calls[k].second - calls[k - 1].first < putOff;
      last = k;
    }
    steady = steady && upload - calls[last].first < putOff;
  }
  ASSERT_NE(uploadedAt(), Clock::time_point()) << "no upload while statistics kept coming";
  EXPECT_TRUE(steady) << "every stream within the deadline had a second without a call";
}

TEST_F(SenderBoundsTest, ABurstGoesToTheQueueWithoutWaitingForACycle) {
  const std::u16string url = u"http://burst.example/up";
  Make(Settings({url}, 600), /*timer=*/false);  // no cycle will ever run
  for (int i = 0; i < 300; ++i) Send("burst", static_cast<uint32_t>(i));
  EXPECT_GE(Queued(url), 256u);
}

TEST_F(SenderBoundsTest, AFailingQueueLeavesTheOthersTheirTurn) {
  const std::u16string failing1 = u"http://down1.example/up";
  const std::u16string failing2 = u"http://down2.example/up";
  const std::u16string working = u"http://up.example/up";
  http.answers[Utf8(yla::wstring_t(failing1.c_str()))] = Answer::Fail;
  http.answers[Utf8(yla::wstring_t(failing2.c_str()))] = Answer::Fail;
  Make(Settings({failing1, failing2, working}, 600));
  Send("a");
  ASSERT_TRUE(WaitUntil([&] { return host.CountLines("Not all data were sent") >= 1; }));
  // One cycle asked all three addresses.
  EXPECT_EQ(3u, http.Requests());
  EXPECT_EQ(0u, Queued(working));
  EXPECT_EQ(1u, Queued(failing1));
  EXPECT_EQ(1u, Queued(failing2));
}

TEST_F(SenderBoundsTest, HttpsAddressesAndCertificatesGoToTheClientAsTheyAre) {
  ZdStatisticSenderSettings settings = Settings({u"https://secure.example:8443/stat?x=1"}, 600);
  const uint8_t der[] = {0x30, 0x82, 0x01, 0x0a};
  settings.urls[0].certificate.append(der, sizeof(der));
  Make(settings);
  Send("a");
  ASSERT_TRUE(WaitUntil([&] { return host.CountLines("Threre are no more data to send") >= 1; }));
  std::lock_guard<std::mutex> g(http.mutex);
  EXPECT_EQ(std::vector<std::string>{"https://secure.example:8443/stat?x=1"}, http.urls);
  EXPECT_EQ(std::vector<std::string>{std::string(reinterpret_cast<const char*>(der), sizeof(der))},
            http.certificates);
}

TEST_F(SenderBoundsTest, TheQueueLimitInBytesSaturates) {
  // 0x00400001 KB is past 2^32 bytes: wrapped, it would be one KB.
  const std::u16string url = u"http://big.example/up";
  Make(Settings({url}, 600, 0x00400001u), /*timer=*/false);
  Send(std::string(4000, 'x'));
  for (int i = 1; i < 256; ++i) Send("fill", static_cast<uint32_t>(i));  // past the pending bound
  EXPECT_EQ(256u, Queued(url));
}

}  // namespace
}  // namespace zd_statistic
}  // namespace vesk
