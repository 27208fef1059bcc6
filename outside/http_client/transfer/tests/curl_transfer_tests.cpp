// The shared libcurl set-up against our loopback server: answers and their
// failure kinds, connection reuse, TLS that is always verified, proxies with
// credentials, an environment that is never read, and cancelling.
#include "transfer/curl_transfer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/test_http_server.h"

namespace network_services {
namespace {

using testing::TestHttpServer;

struct Outcome {
  TransferResult result;
  std::string body;
};

Outcome Get(Transfer& transfer, const std::string& url) {
  Outcome o;
  HttpRequestInfo request;
  request.url = url;
  o.result = transfer.Perform(request, [&](const char* data, size_t size) {
    o.body.append(data, size);
    return true;
  });
  return o;
}

Outcome Get(const TransferOptions& options, const std::string& url) {
  Transfer transfer(options);
  return Get(transfer, url);
}

TEST(CurlTransfer, AnswersAreDeliveredOrClassified) {
  TestHttpServer server;
  ASSERT_TRUE(server.Ok());
  TestHttpServer::Route route;
  route.body = "payload";
  server.SetRoute("/ok", route);
  server.SetRoute("/gone", TestHttpServer::Route::WithStatus(404));
  server.SetRoute("/busy", TestHttpServer::Route::WithStatus(503));
  server.SetRoute("/forbidden", TestHttpServer::Route::WithStatus(403));
  TestHttpServer::Route redirect;
  redirect.status = 302;
  redirect.location = "/ok";
  server.SetRoute("/moved", redirect);
  TestHttpServer::Route dropped;
  dropped.body = std::string(1000, 'x');
  dropped.dropAfter = 400;
  server.SetRoute("/dropped", dropped);
  TestHttpServer::Route lying;
  lying.body = "short";
  lying.contentLength = 50;
  server.SetRoute("/lying", lying);

  struct Case {
    const char* path;
    TransferFailure failure;
    long status;
    const char* body;
  } cases[] = {
      {"/ok", TransferFailure::kNone, 200, "payload"},
      {"/moved", TransferFailure::kNone, 200, "payload"},
      {"/gone", TransferFailure::kNotFound, 404, ""},
      {"/busy", TransferFailure::kServerError, 503, ""},
      {"/forbidden", TransferFailure::kHttpStatus, 403, ""},
      {"/dropped", TransferFailure::kNetwork, 200, nullptr},
      {"/lying", TransferFailure::kNetwork, 200, nullptr},
  };
  for (const Case& c : cases) {
    const Outcome o = Get(TransferOptions(), server.Base() + c.path);
    EXPECT_EQ(o.result.failure, c.failure) << c.path << ": " << o.result.message;
    EXPECT_EQ(o.result.status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(o.body, c.body) << c.path;
    }
  }
  EXPECT_EQ(server.Count("/ok"), 2u);

  // A receiver that has had enough stops the transfer.
  Transfer transfer{TransferOptions()};
  HttpRequestInfo request;
  request.url = server.Base() + "/dropped";
  const TransferResult refused = transfer.Perform(request, [](const char*, size_t) { return false; });
  EXPECT_EQ(refused.failure, TransferFailure::kRefusedByReceiver);

  // Nothing but http and https, and no header injection.
  for (const char* bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "127.0.0.1/x"})
    EXPECT_EQ(Get(TransferOptions(), bad).result.failure, TransferFailure::kBadAddress) << bad;
  request.headers.emplace_back("X-A", "b\r\nX-Injected: 1");
  EXPECT_EQ(transfer.Perform(request, [](const char*, size_t) { return true; }).failure,
            TransferFailure::kBadAddress);
}

TEST(CurlTransfer, ConsecutiveRequestsReuseTheConnection) {
  TestHttpServer server;
  ASSERT_TRUE(server.Ok());
  server.SetRouteBody("/a", "a");
  server.SetRouteBody("/b", "b");
  Transfer transfer{TransferOptions()};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Get(transfer, server.Base() + "/a").body, "a");
    EXPECT_EQ(Get(transfer, server.Base() + "/b").body, "b");
  }
  EXPECT_EQ(server.Count(), 6u);
  EXPECT_EQ(server.Connections(), 1u);
}

TEST(CurlTransfer, CertificatesAreAlwaysVerified) {
  TestHttpServer::Options tls;
  tls.tls = true;
  TestHttpServer server(tls);
  ASSERT_TRUE(server.Ok());
  ASSERT_FALSE(server.CertificatePem().empty());
  server.SetRouteBody("/index.xml", "secure");

  // Self-signed and not trusted: refused before any request is made.
  const Outcome refused = Get(TransferOptions(), server.Base() + "/index.xml");
  EXPECT_EQ(refused.result.failure, TransferFailure::kNetwork);
  EXPECT_TRUE(refused.body.empty());
  EXPECT_EQ(server.Count(), 0u);

  TransferOptions trusting;
  trusting.extraTrustPem = server.CertificatePem();
  const Outcome trusted = Get(trusting, server.Base() + "/index.xml");
  EXPECT_TRUE(trusted.result.Ok()) << trusted.result.message;
  EXPECT_EQ(trusted.body, "secure");

  // An https source never sends us on to plain http.
  TestHttpServer plain;
  ASSERT_TRUE(plain.Ok());
  plain.SetRouteBody("/index.xml", "plain");
  TestHttpServer::Route downgrade;
  downgrade.status = 302;
  downgrade.location = plain.Base() + "/index.xml";
  server.SetRoute("/downgrade", downgrade);
  const Outcome downgraded = Get(trusting, server.Base() + "/downgrade");
  EXPECT_FALSE(downgraded.result.Ok());
  EXPECT_TRUE(downgraded.body.empty());
  EXPECT_EQ(plain.Count(), 0u);
}

TEST(CurlTransfer, ProxiesGetTheCredentialsAndTunnelHttps) {
  TestHttpServer::Options tls;
  tls.tls = true;
  TestHttpServer origin(tls);
  TestHttpServer::Options proxyMode;
  proxyMode.proxy = true;
  proxyMode.proxyUser = "mirror";
  proxyMode.proxyPassword = "s3cr:et";
  TestHttpServer proxy(proxyMode);
  ASSERT_TRUE(origin.Ok() && proxy.Ok());
  origin.SetRouteBody("/index.xml", "through the tunnel");
  proxy.SetRouteBody("/plain.xml", "through the proxy");

  TransferOptions options;
  options.proxy.url = proxy.Base();
  options.proxy.user = SecretText("mirror");
  options.proxy.password = SecretText("s3cr:et");
  options.extraTrustPem = origin.CertificatePem();
  {
    Transfer transfer(options);
    // Plain http goes to the proxy in absolute form.
    const Outcome plain = Get(transfer, "http://127.0.0.1:9/plain.xml");
    EXPECT_TRUE(plain.result.Ok()) << plain.result.message;
    EXPECT_EQ(plain.body, "through the proxy");
    // https is tunnelled, and the origin's certificate is still checked.
    const Outcome secure = Get(transfer, origin.Base() + "/index.xml");
    EXPECT_TRUE(secure.result.Ok()) << secure.result.message;
    EXPECT_EQ(secure.body, "through the tunnel");
  }
  bool absolute = false;
  for (const auto& r : proxy.Requests()) absolute |= r.target == "http://127.0.0.1:9/plain.xml";
  EXPECT_TRUE(absolute);
  EXPECT_EQ(proxy.ConnectCount(), 1u);
  EXPECT_EQ(origin.Count("/index.xml"), 1u);

  options.proxy.password = SecretText("wrong");
  const Outcome denied = Get(options, "http://127.0.0.1:9/plain.xml");
  EXPECT_EQ(denied.result.failure, TransferFailure::kNetwork) << denied.result.message;
  EXPECT_EQ(denied.result.message.find("wrong"), std::string::npos);
}

TEST(CurlTransfer, TheEnvironmentAndNetrcAreNeverRead) {
  TestHttpServer server;
  ASSERT_TRUE(server.Ok());
  server.SetRouteBody("/x", "direct");
  char pattern[] = "/tmp/curl_home_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  std::ofstream(home + "/.netrc") << "machine 127.0.0.1 login someone password hidden\n";
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  // A proxy nobody listens on: the request would fail if it were used.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    ::setenv(name, "http://127.0.0.1:9", 1);
  const Outcome o = Get(TransferOptions(), server.Base() + "/x");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
  std::filesystem::remove_all(home);

  EXPECT_TRUE(o.result.Ok()) << o.result.message;
  EXPECT_EQ(o.body, "direct");
  ASSERT_EQ(server.Count(), 1u);
  EXPECT_EQ(server.Requests()[0].headers.count("authorization"), 0u);
}

TEST(CurlTransfer, CancelEndsAStalledTransfer) {
  TestHttpServer server;
  ASSERT_TRUE(server.Ok());
  TestHttpServer::Route slow;
  slow.body = std::string(100000, 's');
  slow.trickleAfter = 1000;
  server.SetRoute("/slow", slow);
  std::atomic<bool> cancel{false};
  TransferOptions options;
  options.cancel = &cancel;
  Outcome o;
  std::thread worker([&] { o = Get(options, server.Base() + "/slow"); });
  ASSERT_TRUE(server.WaitForTrickle());
  cancel = true;
  worker.join();
  EXPECT_EQ(o.result.failure, TransferFailure::kCancelled);
  EXPECT_EQ(o.body.size(), 1000u);
}

}  // namespace
}  // namespace network_services
