// Mirroring over HTTP(S) from our test server: requests per run, failover,
// cut or lying bodies, stopping a trickle, certificates and proxies.
#include <thread>

#include "mirror/tests/mirror_fixture.h"

namespace updater_module {
namespace testing {
namespace {

using network_services::testing::TestHttpServer;

class MirrorHttpTest : public MirrorFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Ok());
    source.Put("bases/av.dat", "av 1");
    source.Put("bases/core dat+1.dat", "core 1", {"CORE"});
    source.Put("bases/ids.dat", "ids 1", {"IDS"});
    source.Serve(server, "index/main.xml");
  }
  std::string Base() { return server.Base() + "/"; }

  TestHttpServer server;
};

TEST_F(MirrorHttpTest, RunsAskOnlyForTheIndexAndWhatChanged) {
  MirrorOutcome r = Run(Request({Base()}));
  ASSERT_EQ(r.result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core dat+1.dat")), "core 1");
  EXPECT_EQ(server.Count("/bases/core dat+1.dat"), 1u);
  bool encoded = false;
  for (const auto& q : server.Requests()) encoded |= q.target == "/bases/core%20dat%2B1.dat";
  EXPECT_TRUE(encoded);
  EXPECT_EQ(server.Count("/bases/ids.dat"), 0u);
  EXPECT_EQ(server.Connections(), 1u) << "one connection serves the whole run";

  r = Run(Request({Base()}));
  EXPECT_EQ(r.result, updater::kRunUpToDate);
  EXPECT_EQ(server.Count(), 4u) << "the second run asks for the index alone";

  source.Put("bases/av.dat", "av 2");
  source.Serve(server, "index/main.xml");
  r = Run(Request({Base()}));
  EXPECT_EQ(r.result, updater::kRunChanged);
  EXPECT_EQ(server.Count(), 6u) << "one changed file costs one request besides the index";
  EXPECT_EQ(server.Count("/bases/av.dat"), 2u);
  EXPECT_EQ(ReadFile(Mirror("bases/av.dat")), "av 2");
}

TEST_F(MirrorHttpTest, ServerErrorsAndAMissingFirstIndexMoveOnButBadDataDoesNot) {
  TestHttpServer failing, missing, broken;
  ASSERT_TRUE(failing.Ok() && missing.Ok() && broken.Ok());
  failing.SetStatus(500);
  missing.SetRoute("/x", TestHttpServer::Route());  // every other path: 404
  const std::string unused = "http://127.0.0.1:" + std::to_string(server.Port() == 9 ? 10 : 9) + "/";
  MirrorOutcome r = Run(Request({failing.Base(), missing.Base() + "/", unused, Base()}));
  EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
  EXPECT_TRUE(recorder.Saw("HTTP status 500"));
  EXPECT_TRUE(recorder.Saw("HTTP status 404"));
  EXPECT_TRUE(recorder.Saw("Update source|" + server.Base()));

  broken.SetRouteBody("/index/main.xml", "<index format=\"1\"><file path=\"../x\"");
  fs::remove_all(Mirror());
  r = Run(Request({broken.Base(), Base()}));
  EXPECT_EQ(r.result, updater::kRunDamaged);
  EXPECT_EQ(server.Count("/index/main.xml"), 1u) << "a bad index is not a reason to try the next source";

  // Once a source serves the run, its failures end the run.
  source.Put("bases/av.dat", "av 2");
  source.Serve(server, "index/main.xml");
  server.SetRoute("/bases/av.dat", TestHttpServer::Route::WithStatus(503));
  EXPECT_EQ(Run(Request({Base()})).result, updater::kRunSourceUnavailable);
}

TEST_F(MirrorHttpTest, CutOrLyingBodiesReplaceNothing) {
  ASSERT_EQ(Run(Request({Base()})).result, updater::kRunChanged);
  source.Put("bases/av.dat", std::string(100000, '2'));
  source.Serve(server, "index/main.xml");
  const std::string newIndex = source.IndexText();
  TestHttpServer::Route cut;
  cut.body = source.Content().at("bases/av.dat");
  cut.dropAfter = 50000;
  TestHttpServer::Route longer;
  longer.body = cut.body + "tail";
  TestHttpServer::Route claimsMore;
  claimsMore.body = cut.body;
  claimsMore.contentLength = 200000;
  TestHttpServer::Route claimsLess;
  claimsLess.body = cut.body.substr(0, 1000);
  claimsLess.contentLength = 100000;
  struct Case {
    const char* name;
    TestHttpServer::Route route;
    int32_t result;
  } cases[] = {
      {"dropped in the middle", cut, updater::kRunSourceUnavailable},
      {"longer than listed", longer, updater::kRunDamaged},
      {"claims more than it sends", claimsMore, updater::kRunSourceUnavailable},
      {"claims the listed size, sends less", claimsLess, updater::kRunSourceUnavailable},
  };
  for (const Case& c : cases) {
    server.SetRoute("/bases/av.dat", c.route);
    const MirrorOutcome r = Run(Request({Base()}));
    EXPECT_EQ(r.result, c.result) << c.name << "\n" << recorder.All();
    EXPECT_EQ(ReadFile(Mirror("bases/av.dat")), "av 1") << c.name;
    EXPECT_NE(ReadFile(Mirror("index/main.xml")), newIndex) << c.name;
    EXPECT_TRUE(Staged().empty()) << c.name;
  }
}

TEST_F(MirrorHttpTest, StopEndsATrickleAndLeavesNoTemporaryFile) {
  source.Put("bases/av.dat", std::string(200000, 'a'));
  source.Serve(server, "index/main.xml");
  TestHttpServer::Route slow;
  slow.body = source.Content().at("bases/av.dat");
  slow.trickleAfter = 10000;
  server.SetRoute("/bases/av.dat", slow);
  MirrorOutcome r;
  std::thread run([&] { r = Run(Request({Base()})); });
  ASSERT_TRUE(server.WaitForTrickle());
  stop = true;
  run.join();
  EXPECT_EQ(r.result, updater::kRunCancelled);
  EXPECT_EQ(r.message, "Operation_cancelled");
  EXPECT_TRUE(Staged().empty());
  EXPECT_FALSE(fs::exists(Mirror("index/main.xml")));
}

TEST_F(MirrorHttpTest, HttpsIsServedOnlyByATrustedCertificate) {
  TestHttpServer::Options tls;
  tls.tls = true;
  TestHttpServer secure(tls);
  ASSERT_TRUE(secure.Ok());
  source.Serve(secure, "index/main.xml");
  MirrorOutcome r = Run(Request({secure.Base()}));
  EXPECT_EQ(r.result, updater::kRunSourceUnavailable) << "a self-signed server is refused";
  EXPECT_EQ(secure.Count(), 0u);
  EXPECT_TRUE(recorder.Saw("certificate")) << recorder.All();

  MirrorRequest trusting = Request({secure.Base()});
  trusting.transfer.extraTrustPem = secure.CertificatePem();
  r = Run(trusting);
  EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/av.dat")), "av 1");
}

TEST_F(MirrorHttpTest, ProxyCredentialsReachTheProxyAndNeverTheJournal) {
  TestHttpServer::Options options;
  options.proxy = true;
  options.proxyUser = "mirror";
  options.proxyPassword = "pa55-w0rd";
  TestHttpServer proxy(options);
  ASSERT_TRUE(proxy.Ok());
  source.Serve(proxy, "index/main.xml");  // the proxy answers for the origin
  MirrorRequest request = Request({"http://updates.invalid/"});
  request.sources[0].useProxy = true;
  request.proxyFor = [&](const std::string& url, network_services::ProxyConfig* config, std::string*) {
    EXPECT_EQ(url, "http://updates.invalid/");
    config->url = proxy.Base();
    config->user.Assign("mirror", 6);
    config->password.Assign("pa55-w0rd", 9);
    return true;
  };
  const MirrorOutcome r = Run(request);
  EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
  bool authorized = false;
  for (const auto& q : proxy.Requests())
    authorized |= q.target == "http://updates.invalid/bases/av.dat" && q.headers.count("proxy-authorization");
  EXPECT_TRUE(authorized);
  EXPECT_TRUE(recorder.Saw("Connecting through the proxy|" + proxy.Base()));
  EXPECT_FALSE(recorder.Saw("pa55")) << recorder.All();

  // A proxy that cannot be found fails the source.
  request.proxyFor = [](const std::string&, network_services::ProxyConfig*, std::string* error) {
    *error = "no proxy today";
    return false;
  };
  EXPECT_EQ(Run(request).result, updater::kRunSourceUnavailable);
  EXPECT_TRUE(recorder.Saw("no proxy today"));
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
