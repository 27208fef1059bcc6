/*
 * Drives HttpClient against a local TestHttpServer. SetUp builds a client through
 * HttpClientFactory. Each test then sends requests, either asynchronously through Post or
 * synchronously through MakeRequest, and checks what the server recorded against what
 * RecordingCallback heard. The fixture declares env, server and client in that order, so the
 * client is destroyed first and the server stops before the fake services go away. Asynchronous
 * tests read the callback's fields only after Wait has returned, because the callback runs on the
 * request's own thread.
 */
#include "client/http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "testing/fake_services.h"
#include "testing/test_http_server.h"
#include "yla/system/storage/memory_io.h"

namespace network_services {
namespace {

using testing::TestHttpServer;
using yla::objptr_t;

// Bound used for both time-outs and waits in the HTTPS test, where TLS set-up is slow; 120000 ms
// is two minutes.
constexpr uint32_t kPatientMs = 120000;

// Records what the client reports; lives on the test's stack.
class RecordingCallback final : public IAsyncHttpRequestCallback {
 public:
  // Counts references without ever deleting, because the object lives on the test's stack. Tests
  // read refs only to see whether the client still holds the callback, and they expect 0 once a
  // request is over.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    *out = iid == 0 || iid == IID ? static_cast<IAsyncHttpRequestCallback*>(this) : nullptr;
    if (!*out) return yla::eNoInterface;
    AddRef();
    return yla::sOk;
  }
  // Both handlers take the mutex and increment calls, so a test can check that the client reported
  // exactly once, whichever way the request ended.
  yla::result_t OnRequestCompleted(const yla::wstring_t& url, const HttpResponse& response) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    this->url = std::u16string(url.data(), url.size());
    status = response.statusCode;
    body.assign(response.body.data(), response.body.size());
    return yla::sOk;
  }
  yla::result_t OnRequestFailed(const yla::wstring_t& url, yla::result_t code) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    this->url = std::u16string(url.data(), url.size());
    failure = code;
    return yla::sOk;
  }

  std::atomic<uint32_t> refs{0};
  std::mutex mutex;
  int calls = 0;
  std::u16string url;
  uint16_t status = 0;
  std::string body;
  yla::result_t failure = yla::sOk;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Ok());
    objptr_t<IHttpClientFactory> factory;
    ASSERT_EQ(yla::CreateObject<HttpClientFactory>(&env.locator, IHttpClientFactory::IID, factory.receive_void()),
              yla::sOk);
    ASSERT_EQ(factory->CreateHttpClient(client.receive()), yla::sOk);
  }
  // Starts an asynchronous POST with the body wrapped in a read-only memory IO and flags set to 0.
  // io drops its own reference when Post returns, while the request may still be running on its
  // thread. Post returns MakeRequestAsync's result and fills request.
  yla::result_t Post(const std::u16string& url, const std::string& body, RecordingCallback* callback,
                     objptr_t<IHttpRequest>* request, http_headers_t headers = http_headers_t()) {
    yla::string_t text(body.data(), static_cast<uint32_t>(body.size()));
    objptr_t<yla::IIO> io = objptr_t<yla::IIO>::adopt(yla::ReadOnlyMemoryIO::Create(text));
    const uint32_t method = kHttpPost;
    return client->MakeRequestAsync(yla::wstring_t(url.c_str()), headers, &method, io.get(), 0, callback,
                                    request->receive());
  }

  yla::testing::TestServices env;
  TestHttpServer server;
  objptr_t<IHttpClient> client;
};

TEST_F(HttpClientTest, PostsTheBodyAndReportsTheStatus) {
  server.SetHandler([](const TestHttpServer::Request&) {
    TestHttpServer::Reply reply;
    reply.status = 202;
    reply.body = "thanks";
    return reply;
  });
  // Taken before the request so that the final check can show that everything allocated for the
  // request was given back.
  const uint32_t allocatorRefs = env.allocator.refs;
  RecordingCallback callback;
  objptr_t<IHttpRequest> request;
  http_headers_t headers;
  headers.push_back(HttpHeader{yla::string_t("Content-Type"), yla::string_t("application/json")});
  ASSERT_EQ(Post(server.Url("/stat?v=1"), "{\"a\":1}", &callback, &request, headers), yla::sOk);
  // Wait returns sOk once the request has finished. GetState then gives the same result the
  // callback heard, which here is success.
  ASSERT_EQ(request->Wait(20000), yla::sOk);
  EXPECT_EQ(request->GetState(), yla::sOk);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/stat?v=1");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(callback.calls, 1);
  EXPECT_EQ(callback.status, 202);
  EXPECT_EQ(callback.body, "thanks");
  EXPECT_EQ(callback.url, server.Url("/stat?v=1"));
  EXPECT_EQ(callback.refs, 0u) << "the client lets go of the callback once it has run";
  // Dropping the test's own reference must bring the allocator count back to where it started,
  // with no extra wait, because the request's thread already let go before Wait returned.
  request.reset();
  EXPECT_EQ(env.allocator.refs, allocatorRefs) << "nothing of the request is left once Wait has returned";
}

TEST_F(HttpClientTest, FailuresReachTheCallback) {
  // A port nobody listens on: the server's own, once it has stopped.
  const std::u16string deadUrl = server.Url();
  server.Stop();
  RecordingCallback callback;
  objptr_t<IHttpRequest> request;
  ASSERT_EQ(Post(deadUrl, "x", &callback, &request), yla::sOk);
  ASSERT_EQ(request->Wait(20000), yla::sOk);
  EXPECT_EQ(callback.calls, 1);
  EXPECT_TRUE(yla::Failed(callback.failure));
  // After a connection failure, GetState reports the very code that OnRequestFailed received.
  EXPECT_EQ(request->GetState(), callback.failure);
}

TEST_F(HttpClientTest, UnusableAddressesFailAtOnceWithoutCallback) {
  RecordingCallback callback;
  objptr_t<IHttpRequest> request;
  // Four forms that are rejected before anything starts: a non-http scheme, a file URL, a space
  // inside the path, and no scheme at all. eInvalidArgument comes back synchronously, no request
  // object is handed out, and the callback is never referenced.
  for (const char16_t* url : {u"ftp://127.0.0.1/", u"file:///etc/passwd", u"http://127.0.0.1/a b", u"stat"})
    EXPECT_EQ(Post(url, "x", &callback, &request), yla::eInvalidArgument) << std::string(url, url + 4);
  EXPECT_FALSE(request);
  EXPECT_EQ(callback.calls, 0);
  EXPECT_EQ(callback.refs, 0u);
}

TEST_F(HttpClientTest, HttpsIsVerifiedAgainstTheSystemStoreAndTheGivenCertificates) {
  TestHttpServer::Options options;
  options.tls = true;
  TestHttpServer secure(options);
  ASSERT_TRUE(secure.Ok());
  // Reading the system's bundle of authorities costs seconds of CPU under a
  // sanitizer, and many more on a busy machine: the bounds only guard against a hang.
  ASSERT_EQ(client->SetConnectTimeout(kPatientMs), yla::sOk);
  ASSERT_EQ(client->SetRequestTimeout(kPatientMs), yla::sOk);
  secure.SetStatus(202);
  const uint32_t post = kHttpPost;
  HttpResponse response;
  // Without extra certificates, the self-signed server is refused with eInvalidSignature. Count
  // stays 0 because the handshake fails before any request is read.
  EXPECT_EQ(client->MakeRequest(yla::wstring_t(secure.Url().c_str()), http_headers_t(), &post, nullptr, &response),
            yla::eInvalidSignature)
      << "a self-signed server is refused";
  EXPECT_EQ(secure.Count(), 0u);

  objptr_t<IHttpClientCertificates> certificates;
  ASSERT_EQ(client->QueryInterface(IHttpClientCertificates::IID, certificates.receive_void()), yla::sOk);
  // The server's own PEM is handed over as the single certificate range. After UpdateCertificates,
  // the same client trusts the server and the POST arrives with its body.
  const std::string& pem = secure.CertificatePem();
  const yla::ByteRange ranges[] = {{reinterpret_cast<const uint8_t*>(pem.data()),
                                    reinterpret_cast<const uint8_t*>(pem.data()) + pem.size()}};
  CertificateList list{ranges, ranges + 1};
  ASSERT_EQ(certificates->UpdateCertificates(&list), yla::sOk);
  RecordingCallback callback;
  objptr_t<IHttpRequest> request;
  ASSERT_EQ(Post(secure.Url(), "{}", &callback, &request), yla::sOk);
  ASSERT_EQ(request->Wait(kPatientMs), yla::sOk);
  EXPECT_EQ(callback.status, 202);
  ASSERT_EQ(secure.Count(), 1u);
  EXPECT_EQ(secure.Requests()[0].body, "{}");
}

TEST_F(HttpClientTest, RequestsGoThroughTheProxyThatIsSet) {
  TestHttpServer::Options options;
  options.proxy = true;
  TestHttpServer proxy(options);
  ASSERT_TRUE(proxy.Ok());
  proxy.SetStatus(204);
  // The proxy is given as host:port, with no scheme.
  const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
  ASSERT_EQ(client->SetProxy(yla::wstring_t(std::u16string(address.begin(), address.end()).c_str())), yla::sOk);
  const uint32_t get = kHttpGet;
  HttpResponse response;
  ASSERT_EQ(client->MakeRequest(yla::wstring_t(u"http://127.0.0.1:9/stat"), http_headers_t(), &get, nullptr,
                                &response),
            yla::sOk);
  EXPECT_EQ(response.statusCode, 204);
  ASSERT_EQ(proxy.Count(), 1u);
  // The proxy answers 204 itself and records the absolute URL as the target, which shows the
  // request went through it rather than to the address in the URL.
  EXPECT_EQ(proxy.Requests()[0].target, "http://127.0.0.1:9/stat");
  // A non-http proxy scheme and credentials inside the proxy address are both refused; an empty
  // string is accepted.
  EXPECT_EQ(client->SetProxy(yla::wstring_t(u"ftp://proxy")), yla::eInvalidArgument);
  EXPECT_EQ(client->SetProxy(yla::wstring_t(u"http://user:pw@proxy:8080")), yla::eInvalidArgument);
  EXPECT_EQ(client->SetProxy(yla::wstring_t()), yla::sOk);
}

TEST_F(HttpClientTest, WaitTimesOutAndCancelEndsTheRequest) {
  // While held, the server records each request but does not answer, so the request stays in
  // flight.
  server.Hold();
  RecordingCallback callback;
  objptr_t<IHttpRequest> request;
  ASSERT_EQ(Post(server.Url(), "x", &callback, &request), yla::sOk);
  // Waiting for the server to have the request guarantees the request is in progress when the
  // short Wait times out.
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(request->Wait(50), yla::eTimeout);
  // sFalse is the state of a request that has not finished yet.
  EXPECT_EQ(request->GetState(), yla::sFalse);
  // Cancel ends the running request, and the callback hears eCancelled through OnRequestFailed
  // exactly once.
  EXPECT_EQ(request->Cancel(), yla::sOk);
  ASSERT_EQ(request->Wait(20000), yla::sOk);
  EXPECT_EQ(callback.failure, yla::eCancelled);
  EXPECT_EQ(callback.calls, 1);
  server.Release();
}

TEST_F(HttpClientTest, SynchronousRequestAndClientSettings) {
  // A 500 reply still counts as a completed request: MakeRequest returns sOk and the response
  // carries the status.
  server.SetStatus(500);
  HttpResponse response;
  const uint32_t post = kHttpPost, other = 7;
  EXPECT_EQ(client->MakeRequest(yla::wstring_t(server.Url().c_str()), http_headers_t(), &post, nullptr, &response),
            yla::sOk);
  EXPECT_EQ(response.statusCode, 500);
  // A method value outside the known constants is refused before anything is sent.
  EXPECT_EQ(client->MakeRequest(yla::wstring_t(server.Url().c_str()), http_headers_t(), &other, nullptr, &response),
            yla::eInvalidArgument);
  // A user agent containing CR LF is refused, and so is a zero connect timeout.
  EXPECT_EQ(client->SetUserAgent(yla::string_t("a\r\nb")), yla::eInvalidArgument);
  EXPECT_EQ(client->SetConnectTimeout(0), yla::eInvalidArgument);

  objptr_t<IHttpClientCertificates> certificates;
  ASSERT_EQ(client->QueryInterface(IHttpClientCertificates::IID, certificates.receive_void()), yla::sOk);
  const uint8_t bytes[] = {1, 2, 3};
  // One range that is neither PEM nor DER and one empty range are both kept. CertificateCount
  // counts the entries given, 2, not the usable ones; a null list is refused.
  const yla::ByteRange ranges[] = {{bytes, bytes + 3}, {nullptr, nullptr}};
  CertificateList list{ranges, ranges + 2};
  EXPECT_EQ(certificates->UpdateCertificates(&list), yla::sOk);
  EXPECT_EQ(static_cast<HttpClient*>(client.get())->CertificateCount(), 2u);
  EXPECT_EQ(certificates->UpdateCertificates(nullptr), yla::eInvalidArgument);
}

}  // namespace
}  // namespace network_services
