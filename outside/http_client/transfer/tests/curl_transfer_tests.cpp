// The shared libcurl set-up against our loopback server: answers and their
// failure kinds, connection reuse (also when the other side closes kept
// connections), TLS that is always verified against the store the environment
// names, proxies with credentials, an environment that is otherwise never
// read, the floor rate, ranges, large pieces, diagnostics and cancelling.
#include "transfer/curl_transfer.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/test_http_server.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"

namespace network_services {
namespace {

using testing::TestHttpServer;

struct Outcome {
  TransferResult result;
  std::string body;
};

Outcome Get(Transfer& transfer, const HttpRequestInfo& request) {
  Outcome o;
  o.result = transfer.Perform(request, [&](const char* data, size_t size) {
    o.body.append(data, size);
    return true;
  });
  return o;
}

Outcome Get(Transfer& transfer, const std::string& url, uint64_t timeoutMs = 0) {
  HttpRequestInfo request;
  request.url = url;
  request.timeoutMs = timeoutMs;
  return Get(transfer, request);
}

Outcome Get(const TransferOptions& options, const std::string& url, uint64_t timeoutMs = 0) {
  Transfer transfer(options);
  return Get(transfer, url, timeoutMs);
}

// Options whose bounds only guard against a hang: a request that reads the
// system's bundle of authorities costs seconds of CPU under a sanitizer, and
// many more on a machine whose every CPU is busy.
TransferOptions Patient() {
  TransferOptions options;
  options.connectTimeoutMs = 120000;
  return options;
}

// Through the test server in proxy mode, with the credentials it asks for.
TransferOptions ThroughProxy(const TestHttpServer& proxy, const TestHttpServer::Options& asked) {
  TransferOptions options;
  options.proxy.url = proxy.Base();
  options.proxy.user = SecretText(asked.proxyUser);
  options.proxy.password = SecretText(asked.proxyPassword);
  return options;
}

// A folder removed with everything in it when the test ends.
struct TempFolder {
  larkspan_testing::TempFolder folder{"curl_transfer_"};
  const std::string& path = folder.Path();
};

// A TLS server that answers "/x" with "trusted", and its certificate in a file.
struct TrustedServer {
  TrustedServer() {
    server.SetRouteBody("/x", "trusted");
    std::ofstream(authority) << server.CertificatePem();
  }
  bool Ok() const { return server.Ok() && !temp.path.empty(); }

  TestHttpServer server{TestHttpServer::Options::Tls()};
  TempFolder temp;
  const std::string authority = temp.path + "/authority.pem";
};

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
  TestHttpServer server(TestHttpServer::Options::Tls());
  ASSERT_TRUE(server.Ok());
  ASSERT_FALSE(server.CertificatePem().empty());
  server.SetRouteBody("/index.xml", "secure");

  // Self-signed and not trusted: refused before any request is made.
  const Outcome refused = Get(Patient(), server.Base() + "/index.xml");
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
  TestHttpServer origin(TestHttpServer::Options::Tls());
  const TestHttpServer::Options proxyMode = TestHttpServer::Options::Proxy("mirror", "s3cr:et");
  TestHttpServer proxy(proxyMode);
  ASSERT_TRUE(origin.Ok() && proxy.Ok());
  origin.SetRouteBody("/index.xml", "through the tunnel");
  proxy.SetRouteBody("/plain.xml", "through the proxy");

  TransferOptions options = ThroughProxy(proxy, proxyMode);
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

// Who refused is said as far as it can be told: the proxy for its own answers
// (407, or a refused tunnel), either of them for a 401 through a proxy that was
// given credentials (some proxies answer a wrong password so), else the source.
TEST(CurlTransfer, RefusalsNameTheProxyWhereItMayBeItsAnswer) {
  TestHttpServer origin(TestHttpServer::Options::Tls());
  const TestHttpServer::Options asking = TestHttpServer::Options::Proxy("mirror", "pw");
  TestHttpServer askingProxy(asking);
  TestHttpServer openProxy(TestHttpServer::Options::Proxy());
  TestHttpServer direct;
  ASSERT_TRUE(origin.Ok() && askingProxy.Ok() && openProxy.Ok() && direct.Ok());
  TestHttpServer::Route refused;
  refused.status = 401;
  openProxy.SetRoute("/index.xml", refused);
  direct.SetRoute("/index.xml", refused);
  origin.SetRoute("/index.xml", refused);

  TransferOptions wrongPassword = ThroughProxy(askingProxy, asking);
  wrongPassword.proxy.password = SecretText("wrong");
  wrongPassword.extraTrustPem = origin.CertificatePem();
  TransferOptions withCredentials = ThroughProxy(openProxy, asking);
  withCredentials.extraTrustPem = origin.CertificatePem();
  TransferOptions withoutCredentials = ThroughProxy(openProxy, TestHttpServer::Options::Proxy());
  const struct {
    const char* name;
    TransferOptions options;
    std::string url;
    const char* message;
  } cases[] = {
      {"wrong proxy password, plain http", wrongPassword, "http://127.0.0.1:9/index.xml",
       "The proxy refused the request (HTTP status 407)"},
      {"wrong proxy password, tunnel", wrongPassword, origin.Base() + "/index.xml",
       "The proxy refused the request (HTTP status 407)"},
      {"401 through a proxy given credentials", withCredentials, "http://127.0.0.1:9/index.xml",
       "The proxy or the source refused the credentials (HTTP status 401)"},
      {"401 through a tunnel", withCredentials, origin.Base() + "/index.xml", "HTTP status 401"},
      {"401 through a proxy without credentials", withoutCredentials, "http://127.0.0.1:9/index.xml",
       "HTTP status 401"},
      {"401 of the source", TransferOptions(), direct.Base() + "/index.xml", "HTTP status 401"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Get(c.options, c.url);
    EXPECT_FALSE(outcome.result.Ok()) << c.name;
    EXPECT_EQ(outcome.result.message, c.message) << c.name;
  }
}

TEST(CurlTransfer, TheEnvironmentAndNetrcAreNeverRead) {
  TestHttpServer server;
  ASSERT_TRUE(server.Ok());
  server.SetRouteBody("/x", "direct");
  const larkspan_testing::TempFolder homeFolder("curl_home_");
  ASSERT_FALSE(homeFolder.Path().empty());
  const std::string home = homeFolder.Path();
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

// A server or proxy that closes each kept connection just as the next request
// goes out on it (tinyproxy does so after every answer, without saying
// "Connection: close"): each request is sent again once on a fresh connection
// and succeeds, however many such requests a run makes. (libcurl counts those
// sends per handle and gives up on the sixth with "Connection died, tried 5
// times before giving up".)
TEST(CurlTransfer, KeptConnectionsClosedByTheOtherSideNeverEndARun) {
  struct Case {
    const char* name;
    TestHttpServer::Options options;
  } cases[] = {{"server", TestHttpServer::Options()},
               {"proxy", TestHttpServer::Options::Proxy()},
               {"proxy with credentials", TestHttpServer::Options::Proxy("mirror", "pw")}};
  for (Case& c : cases) {
    c.options.answersPerConnection = 1;
    TestHttpServer server(c.options);
    ASSERT_TRUE(server.Ok());
    Transfer transfer(c.options.proxy ? ThroughProxy(server, c.options) : TransferOptions());
    const std::string base = c.options.proxy ? "http://127.0.0.1:9" : server.Base();
    const int kFiles = 40;
    int retried = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = "/f" + std::to_string(i);
      server.SetRouteBody(path, "body " + std::to_string(i));
      const Outcome o = Get(transfer, base + path);
      ASSERT_TRUE(o.result.Ok()) << c.name << " " << path << ": " << o.result.message << " ("
                                 << DiagnosticsText(o.result.diagnostics) << ")";
      EXPECT_EQ(o.body, "body " + std::to_string(i)) << c.name;
      retried += o.result.diagnostics.retries;
    }
    // Every request after the first found its kept connection closed (with
    // credentials also the first, sent again after the proxy's 407).
    EXPECT_EQ(retried, c.options.proxyUser.empty() ? kFiles - 1 : kFiles) << c.name;
    EXPECT_EQ(server.Count(), static_cast<size_t>(c.options.proxyUser.empty() ? kFiles : kFiles + 1)) << c.name;
  }
}

TEST(CurlTransfer, AProxyAsksForCredentialsOnlyOnce) {
  const TestHttpServer::Options proxyMode = TestHttpServer::Options::Proxy("mirror", "pw");
  TestHttpServer proxy(proxyMode);
  ASSERT_TRUE(proxy.Ok());
  Transfer transfer(ThroughProxy(proxy, proxyMode));
  for (int i = 0; i < 5; ++i) {
    proxy.SetRouteBody("/f" + std::to_string(i), "x");
    EXPECT_TRUE(Get(transfer, "http://127.0.0.1:9/f" + std::to_string(i)).result.Ok());
  }
  size_t withoutCredentials = 0;
  for (const auto& r : proxy.Requests()) withoutCredentials += r.headers.count("proxy-authorization") == 0;
  EXPECT_EQ(withoutCredentials, 1u);
  EXPECT_EQ(proxy.Count(), 6u);
}

// A transfer slower than the floor rate over the low-speed window fails as a
// network failure; one above it goes through however long it takes.
TEST(CurlTransfer, TransfersBelowTheFloorRateFail) {
  TestHttpServer server;
  ASSERT_TRUE(server.Ok());
  TestHttpServer::Route trickle;
  trickle.body = std::string(40, 't');
  trickle.bytesPerSecond = 2;
  server.SetRoute("/trickle", trickle);
  TestHttpServer::Route stalled;
  stalled.body = std::string(10000, 's');
  stalled.trickleAfter = 100;
  server.SetRoute("/stalled", stalled);
  TestHttpServer::Route slowButFine;
  slowButFine.body = std::string(3 * 16 * 1024, 'f');
  slowButFine.bytesPerSecond = 16 * 1024;
  server.SetRoute("/slow", slowButFine);

  struct Case {
    const char* path;
    TransferFailure failure;
    uint64_t timeoutMs;  // the request's own limit
  } cases[] = {
      {"/trickle", TransferFailure::kNetwork, 0},
      {"/stalled", TransferFailure::kNetwork, 0},
      {"/slow", TransferFailure::kNone, 0},
      // Above the floor, but slower than the request's limit allows.
      {"/slow", TransferFailure::kNetwork, 1000},
  };
  constexpr size_t kCases = std::size(cases);
  TransferOptions options;
  options.lowSpeedSeconds = 2;
  Outcome outcomes[kCases];
  std::vector<std::thread> running;
  for (size_t i = 0; i < kCases; ++i)
    running.emplace_back([&, i] { outcomes[i] = Get(options, server.Base() + cases[i].path, cases[i].timeoutMs); });
  for (std::thread& t : running) t.join();
  server.ReleaseTrickles();
  for (size_t i = 0; i < kCases; ++i) {
    EXPECT_EQ(outcomes[i].result.failure, cases[i].failure) << cases[i].path << ": " << outcomes[i].result.message;
    if (cases[i].failure == TransferFailure::kNetwork) {
      EXPECT_EQ(outcomes[i].result.code, CURLE_OPERATION_TIMEDOUT) << cases[i].path;
    }
  }
  EXPECT_EQ(outcomes[2].body, slowButFine.body);
}

TEST(CurlTransfer, RangesResumeOrStartOverAndAreChecked) {
  TestHttpServer server;
  ASSERT_TRUE(server.Ok());
  std::string file;
  for (int i = 0; i < 5000; ++i) file += static_cast<char>('a' + i % 26);
  TestHttpServer::Route ranged;
  ranged.body = file;
  ranged.ranges = true;
  server.SetRoute("/ranged", ranged);
  server.SetRouteBody("/whole", file);
  TestHttpServer::Route empty;
  server.SetRoute("/empty", empty);
  // Answers no request should be believed.
  server.SetHandler([&](const TestHttpServer::Request& request) {
    TestHttpServer::Reply reply;
    reply.status = 206;
    reply.body = file.substr(100);
    const std::string last = std::to_string(file.size() - 1), total = std::to_string(file.size());
    if (request.path == "/other-start") reply.headers.emplace_back("Content-Range", "bytes 100-" + last + "/" + total);
    if (request.path == "/short-end") reply.headers.emplace_back("Content-Range", "bytes 1000-" + last + "/9999");
    if (request.path == "/no-range-header") reply.body = file;
    if (request.path == "/unasked") reply.headers.emplace_back("Content-Range", "bytes 0-" + last + "/" + total);
    return reply;
  });

  struct Case {
    const char* path;
    uint64_t from;
    TransferFailure failure;
    long status;
    bool resumed;
    int64_t startedAt;  // -1: the body never started
    std::string body;
  } cases[] = {
      {"/ranged", 1000, TransferFailure::kNone, 206, true, 1000, file.substr(1000)},
      {"/ranged", 4999, TransferFailure::kNone, 206, true, 4999, file.substr(4999)},
      {"/whole", 1000, TransferFailure::kNone, 200, false, 0, file},
      {"/empty", 10, TransferFailure::kNone, 200, false, 0, ""},
      {"/ranged", 5000, TransferFailure::kHttpStatus, 416, false, -1, ""},
      {"/ranged", 0, TransferFailure::kNone, 200, false, 0, file},
      {"/other-start", 1000, TransferFailure::kBadRange, 206, false, -1, ""},
      {"/short-end", 1000, TransferFailure::kBadRange, 206, false, -1, ""},
      {"/no-range-header", 1000, TransferFailure::kBadRange, 206, false, -1, ""},
      {"/unasked", 0, TransferFailure::kBadRange, 206, false, -1, ""},
  };
  Transfer transfer{TransferOptions()};
  for (const Case& c : cases) {
    HttpRequestInfo request;
    request.url = server.Base() + c.path;
    request.rangeFrom = c.from;
    std::string body;
    int64_t startedAt = -1;
    int starts = 0;
    const TransferResult r = transfer.Perform(
        request,
        [&](const char* data, size_t size) {
          body.append(data, size);
          return true;
        },
        [&](uint64_t offset) {
          ++starts;
          startedAt = static_cast<int64_t>(offset);
          return true;
        });
    const std::string what = std::string(c.path) + " from " + std::to_string(c.from);
    EXPECT_EQ(r.failure, c.failure) << what << ": " << r.message;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.resumed, c.resumed) << what;
    EXPECT_EQ(startedAt, c.startedAt) << what;
    EXPECT_LE(starts, 1) << what;
    EXPECT_EQ(body, c.body) << what;
  }
  // The range goes out as "bytes=N-", and only when asked for.
  const auto requests = server.Requests();
  EXPECT_EQ(requests[0].headers.at("range"), "bytes=1000-");
  EXPECT_EQ(requests[5].headers.count("range"), 0u);

  // A body start the receiver refuses stops the transfer.
  HttpRequestInfo request;
  request.url = server.Base() + "/ranged";
  request.rangeFrom = 10;
  size_t received = 0;
  const TransferResult refused = transfer.Perform(
      request,
      [&](const char*, size_t size) {
        received += size;
        return true;
      },
      [](uint64_t offset) { return offset == 0; });
  EXPECT_EQ(refused.failure, TransferFailure::kRefusedByReceiver);
  EXPECT_EQ(received, 0u);
}

// A body cut off in the middle leaves the receiver what came, and a range
// request from there fetches only the rest.
TEST(CurlTransfer, ABodyCutOffResumesFromWhereItStopped) {
  for (const bool tls : {false, true}) {
    TestHttpServer server(tls ? TestHttpServer::Options::Tls() : TestHttpServer::Options());
    ASSERT_TRUE(server.Ok());
    std::string file(300000, '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 % 251);
    TestHttpServer::Route route;
    route.body = file;
    route.ranges = true;
    route.dropAfter = 123457;
    route.cuts = 1;
    server.SetRoute("/big.dat", route);
    TransferOptions transferOptions;
    transferOptions.extraTrustPem = server.CertificatePem();
    Transfer transfer(transferOptions);

    const Outcome cut = Get(transfer, server.Base() + "/big.dat");
    EXPECT_EQ(cut.result.failure, TransferFailure::kNetwork) << tls;
    EXPECT_EQ(cut.body, file.substr(0, 123457)) << tls;
    EXPECT_EQ(cut.result.diagnostics.bodyBytes, 123457u) << tls;

    HttpRequestInfo rest;
    rest.url = server.Base() + "/big.dat";
    rest.rangeFrom = cut.body.size();
    std::string body = cut.body;
    const TransferResult resumed = transfer.Perform(rest, [&](const char* data, size_t size) {
      body.append(data, size);
      return true;
    });
    EXPECT_TRUE(resumed.Ok()) << resumed.message;
    EXPECT_TRUE(resumed.resumed);
    EXPECT_TRUE(body == file) << tls;
    EXPECT_EQ(resumed.diagnostics.bodyBytes, file.size() - 123457) << tls;
    EXPECT_EQ(server.Count("/big.dat"), 2u);
  }
}

// Over TLS, libcurl hands over one record (16 KiB at most) at a time; the
// receiver gets what has arrived together, in large pieces.
TEST(CurlTransfer, BodiesArriveInLargePieces) {
  TestHttpServer server(TestHttpServer::Options::Tls());
  ASSERT_TRUE(server.Ok());
  std::string file(4 << 20, 'p');
  server.SetRouteBody("/large", file);
  TransferOptions options;
  options.extraTrustPem = server.CertificatePem();
  Transfer transfer(options);
  HttpRequestInfo request;
  request.url = server.Base() + "/large";
  size_t received = 0, largest = 0, pieces = 0;
  const TransferResult r = transfer.Perform(request, [&](const char*, size_t size) {
    // A slow first write lets the server's data pile up meanwhile.
    if (pieces++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    received += size;
    largest = std::max(largest, size);
    return true;
  });
  ASSERT_TRUE(r.Ok()) << r.message;
  EXPECT_EQ(received, file.size());
  EXPECT_GE(largest, 64u * 1024);
  EXPECT_LE(largest, Transfer::kDeliveryBytes);
}

TEST(CurlTransfer, TlsSessionsAreResumedAcrossTransfers) {
  TestHttpServer server(TestHttpServer::Options::Tls());
  ASSERT_TRUE(server.Ok());
  server.SetRouteBody("/x", "x");
  TransferOptions options;
  options.extraTrustPem = server.CertificatePem();
  Transfer first(options), second(options);
  EXPECT_TRUE(Get(first, server.Base() + "/x").result.Ok());
  EXPECT_TRUE(Get(second, server.Base() + "/x").result.Ok());
  EXPECT_TRUE(Get(first, server.Base() + "/x").result.Ok());
  EXPECT_EQ(server.Connections(), 2u);
  EXPECT_EQ(server.ResumedSessions(), 1u);
}

// A resumed TLS session is not verified again: it is resumed only under the
// trust that verified it. Of two live transfers, one trusting the server and
// one not, the second is refused whichever met the server first, and sends
// no request.
TEST(CurlTransfer, ATlsSessionIsNeverResumedUnderAnotherTrust) {
  TestHttpServer server(TestHttpServer::Options::Tls());
  ASSERT_TRUE(server.Ok());
  server.SetRouteBody("/x", "x");
  TransferOptions trusting = Patient(), stranger = Patient();
  trusting.extraTrustPem = server.CertificatePem();
  stranger.extraTrustPem = testing::TestCertificate::Make().certificatePem;
  for (const bool trustingFirst : {true, false}) {
    Transfer verifies(trusting), refuses(stranger);
    const auto refused = [&](const char* when) {
      const size_t served = server.Count();
      const Outcome o = Get(refuses, server.Base() + "/x");
      EXPECT_EQ(o.result.failure, TransferFailure::kNetwork) << when << ": " << o.result.message;
      EXPECT_EQ(o.result.status, 0) << when;
      EXPECT_EQ(o.body, "") << when;
      EXPECT_EQ(server.Count(), served) << when;
    };
    if (!trustingFirst) refused("first");
    const Outcome verified = Get(verifies, server.Base() + "/x");
    EXPECT_TRUE(verified.result.Ok()) << verified.result.message;
    EXPECT_EQ(verified.body, "x");
    refused("after a transfer that trusts the server");
  }
}

// SSL_CERT_FILE and SSL_CERT_DIR name the trust store, as for OpenSSL's own
// tools and curl; a store without the server's authority still refuses it.
TEST(CurlTransfer, TheTrustStoreComesFromSslCertFileOrDir) {
  TrustedServer trusted;
  ASSERT_TRUE(trusted.Ok());
  const TestHttpServer& server = trusted.server;
  const TempFolder& temp = trusted.temp;
  const std::string& authority = trusted.authority;
  const std::string stranger = temp.path + "/stranger.pem";
  std::ofstream(stranger) << testing::TestCertificate::Make().certificatePem;
  // A hashed folder as c_rehash makes it: "<subject hash>.0".
  const std::string hashed = temp.path + "/hashed", unrelated = temp.path + "/unrelated";
  std::filesystem::create_directories(hashed);
  std::filesystem::create_directories(unrelated);
  {
    BIO* bio = BIO_new_mem_buf(server.CertificatePem().data(), static_cast<int>(server.CertificatePem().size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(x, nullptr);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(x));
    X509_free(x);
    BIO_free(bio);
    std::ofstream(hashed + "/" + name) << server.CertificatePem();
  }

  struct Case {
    const char* variable;
    std::string value;
    bool ok;
  } cases[] = {
      {"SSL_CERT_FILE", authority, true},
      {"SSL_CERT_DIR", hashed, true},
      {"SSL_CERT_DIR", unrelated + ":" + hashed, true},
      {"SSL_CERT_FILE", stranger, false},
      {"SSL_CERT_DIR", unrelated, false},
      {"SSL_CERT_FILE", "", false},
  };
  for (const Case& c : cases) {
    larkspan_testing::ScopedVariable set(c.variable, c.value);
    const Outcome o = Get(Patient(), server.Base() + "/x");
    EXPECT_EQ(o.result.Ok(), c.ok) << c.variable << "=" << c.value << ": " << o.result.message;
    EXPECT_EQ(o.body, c.ok ? "trusted" : "") << c.variable << "=" << c.value;
  }
}

// A transfer reads its trust store at its first TLS connection and keeps it
// for the connections after (here each request has one of its own); the next
// transfer reads it anew.
TEST(CurlTransfer, ATransferReadsItsTrustStoreOnce) {
  TrustedServer trusted;
  ASSERT_TRUE(trusted.Ok());
  larkspan_testing::ScopedVariable set("SSL_CERT_FILE", trusted.authority);
  HttpRequestInfo request;
  request.url = trusted.server.Base() + "/x";
  request.headers.emplace_back("Connection", "close");

  Transfer transfer(Patient());
  const Outcome first = Get(transfer, request);
  EXPECT_TRUE(first.result.Ok()) << first.result.message;
  ASSERT_EQ(std::remove(trusted.authority.c_str()), 0);
  const Outcome second = Get(transfer, request);
  EXPECT_TRUE(second.result.Ok()) << second.result.message;
  EXPECT_EQ(second.body, "trusted");
  EXPECT_EQ(trusted.server.Connections(), 2u);

  Transfer next(Patient());
  const Outcome third = Get(next, request);
  EXPECT_EQ(third.result.failure, TransferFailure::kNetwork) << "the file is gone";
  EXPECT_NE(third.result.message.find(trusted.authority), std::string::npos) << third.result.message;
  EXPECT_EQ(third.body, "");
}

TEST(CurlTransfer, DiagnosticsTellWhatARequestDidWithoutCredentials) {
  const TestHttpServer::Options proxyMode = TestHttpServer::Options::Proxy("mirror", "s3cr:et");
  TestHttpServer proxy(proxyMode);
  ASSERT_TRUE(proxy.Ok());
  proxy.SetRouteBody("/target", "0123456789");
  TestHttpServer::Route moved;
  moved.status = 302;
  moved.location = "/target";
  proxy.SetRoute("/moved", moved);
  proxy.SetRoute("/missing", TestHttpServer::Route::WithStatus(404));

  Transfer transfer(ThroughProxy(proxy, proxyMode));
  const Outcome ok = Get(transfer, "http://user:hidden@127.0.0.1:9/moved");
  ASSERT_TRUE(ok.result.Ok()) << ok.result.message;
  const TransferDiagnostics& d = ok.result.diagnostics;
  EXPECT_EQ(d.url, "http://***@127.0.0.1:9/moved");
  EXPECT_EQ(d.finalUrl, "http://***@127.0.0.1:9/target");
  EXPECT_EQ(d.proxy, proxy.Base());
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.redirects, 1u);
  EXPECT_EQ(d.retries, 0u);
  EXPECT_EQ(d.bodyBytes, 10u);
  EXPECT_GE(d.connects, 1u);
  const std::string text = DiagnosticsText(d);
  for (const std::string& part : {std::string("HTTP 200"), proxy.Base(), std::string("1 redirect"),
                                  std::string("0 retries"), std::string("10 bytes")})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;

  const Outcome missing = Get(transfer, "http://127.0.0.1:9/missing");
  EXPECT_EQ(missing.result.diagnostics.status, 404);
  EXPECT_EQ(missing.result.diagnostics.connects, 0u) << "the kept connection served it";

  TransferOptions nowhere;
  nowhere.proxy.url = "http://127.0.0.1:9";
  nowhere.connectTimeoutMs = 2000;
  const Outcome refused = Get(nowhere, "http://127.0.0.1:9/x");
  EXPECT_FALSE(refused.result.Ok());
  EXPECT_FALSE(refused.result.diagnostics.error.empty());
  EXPECT_EQ(refused.result.diagnostics.status, 0);
  EXPECT_NE(DiagnosticsText(refused.result.diagnostics).find("no answer"), std::string::npos);

  for (const std::string& t : {text, DiagnosticsText(missing.result.diagnostics)}) {
    EXPECT_EQ(t.find("hidden"), std::string::npos) << t;
    EXPECT_EQ(t.find("s3cr"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace network_services
