// Mirroring over HTTP(S) from our test server: requests per run, failover,
// cut or lying bodies, stopping a trickle, certificates and proxies.
#include <chrono>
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
  // The trace tells each source tried, what it answered and why it failed.
  const std::string trace = recorder.Traces();
  for (const std::string& line :
       {"Update source 1 of 4: " + failing.Base(), failing.Base() + "/index/main.xml: HTTP 500",
        "Update source 2 of 4: " + missing.Base(), missing.Base() + "/index/main.xml: HTTP 404",
        "Update source 3 of 4: " + unused.substr(0, unused.size() - 1), std::string("/index/main.xml: no answer"),
        "Update source 4 of 4: " + server.Base(), server.Base() + "/index/main.xml: HTTP 200"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  EXPECT_NE(trace.find("Failed to connect to 127.0.0.1 port"), std::string::npos) << trace;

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
  EXPECT_NE(recorder.Traces().find("Download of 'bases/av.dat' from " + server.Base() + ": " + server.Base() +
                                   "/bases/av.dat: HTTP 503, 0 new connections, 0 retries, 0 bytes"),
            std::string::npos)
      << recorder.Traces();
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
    // At most what came of the file, kept for the next run under its digest.
    EXPECT_TRUE(StagedLeftovers().empty()) << c.name << ": " << ::testing::PrintToString(Staged());
    for (const std::string& f : Staged()) EXPECT_EQ(f, HexOf(source.Entry("bases/av.dat").sha256) + ".part") << c.name;
    fs::remove_all(Mirror(".larkspan/staging"));
  }
}

TEST_F(MirrorHttpTest, StopEndsATrickleAndKeepsWhatCameOfIt) {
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
  EXPECT_TRUE(StagedLeftovers().empty()) << ::testing::PrintToString(Staged());
  EXPECT_FALSE(fs::exists(Mirror("index/main.xml")));
}

// A run stopped halfway leaves the files it fetched, and the part of the one
// it was fetching, to the next run, which asks only for what is missing.
TEST_F(MirrorHttpTest, AStoppedRunLeavesWhatItFetchedToTheNextWhichAsksOnlyForTheRest) {
  for (int i = 1; i <= 6; ++i) source.Put("bases/f" + std::to_string(i) + ".dat", std::string(20000 + i, char('0' + i)));
  source.Serve(server, "index/main.xml");
  TestHttpServer::Route held;
  held.body = source.Content().at("bases/f4.dat");
  held.trickleAfter = 5000;
  held.ranges = true;
  server.SetRoute("/bases/f4.dat", held);
  MirrorOutcome r;
  std::thread run([&] { r = Run(Request({Base()})); });
  // Stopped once the part of the held file has reached the staging folder.
  const fs::path part = Mirror(".larkspan/staging/" + HexOf(source.Entry("bases/f4.dat").sha256) + ".part");
  for (int i = 0; i < 2000 && !(fs::exists(part) && fs::file_size(part) == 5000); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  run.join();
  server.ReleaseTrickles();
  ASSERT_EQ(r.result, updater::kRunCancelled) << recorder.All();
  ASSERT_EQ(fs::file_size(part), 5000u);
  EXPECT_FALSE(fs::exists(Mirror("index/main.xml")));

  held.trickleAfter = SIZE_MAX;
  server.SetRoute("/bases/f4.dat", held);
  const std::map<std::string, size_t> before = server.CountsByPath();
  stop = false;
  r = Run(Request({Base()}));
  ASSERT_EQ(r.result, updater::kRunChanged) << recorder.All();
  const std::map<std::string, size_t> after = server.CountsByPath();
  for (int i = 1; i <= 6; ++i) {
    const std::string path = "bases/f" + std::to_string(i) + ".dat";
    EXPECT_EQ(ReadFile(Mirror(path)), source.Content().at(path)) << path;
    const size_t asked = after.at("/" + path) - (before.count("/" + path) ? before.at("/" + path) : 0);
    EXPECT_EQ(asked, i <= 3 ? 0u : 1u) << path;
  }
  std::string range;
  for (const auto& q : server.Requests())
    if (q.path == "/bases/f4.dat" && q.headers.count("range")) range = q.headers.at("range");
  EXPECT_EQ(range, "bytes=5000-");
  // f1 to f3, and the two files of the fixture's index.
  EXPECT_TRUE(recorder.Saw("Files fetched by an earlier run are used|5")) << recorder.All();
  EXPECT_TRUE(recorder.Saw("103|Downloading file 1 of 3|bases/f4.dat")) << recorder.All();
  EXPECT_TRUE(Staged().empty());
}

// A transfer cut off in the middle asks for the rest of the file; a server
// that ignores the range sends it whole, and the file is still right.
TEST_F(MirrorHttpTest, ACutTransferResumesWithARangeOrStartsOver) {
  const std::map<std::string, bool> ranges = {{"bases/ranged.dat", true}, {"bases/whole.dat", false}};
  for (const auto& f : ranges) source.Put(f.first, std::string(100000, f.second ? 'r' : 'w') + "end");
  source.Serve(server, "index/main.xml");
  for (const auto& f : ranges) {
    TestHttpServer::Route cut;
    cut.body = source.Content().at(f.first);
    cut.dropAfter = 30000;
    cut.cuts = 1;
    cut.ranges = f.second;
    server.SetRoute("/" + f.first, cut);
  }
  const MirrorOutcome r = Run(Request({Base()}));
  ASSERT_EQ(r.result, updater::kRunChanged) << recorder.All();
  for (const auto& f : ranges) {
    EXPECT_EQ(ReadFile(Mirror(f.first)), source.Content().at(f.first)) << f.first;
    std::vector<std::string> asked;
    for (const auto& q : server.Requests())
      if (q.path == "/" + f.first) asked.push_back(q.headers.count("range") ? q.headers.at("range") : "whole");
    EXPECT_EQ(asked, (std::vector<std::string>{"whole", "bytes=30000-"})) << f.first;
    EXPECT_TRUE(recorder.Saw("the rest of the file is asked for from byte 30000|" + f.first)) << recorder.All();
    EXPECT_NE(recorder.Traces().find("Download of '" + f.first + "'"), std::string::npos) << recorder.Traces();
  }
  EXPECT_TRUE(Staged().empty());
}

// What the staging folder holds is taken up only as the file an index lists
// now: a whole file whose content still has its name's digest, and a part
// whose start is right; anything else is fetched again, and what no index
// lists goes.
TEST_F(MirrorHttpTest, StagedFilesAreTakenUpOnlyWhileTheirDigestHolds) {
  const std::string oldF4 = std::string(4000, 'o');
  source.Put("bases/f4.dat", oldF4);
  const std::string oldDigest = HexOf(source.Entry("bases/f4.dat").sha256);
  for (int i = 0; i <= 4; ++i) source.Put("bases/f" + std::to_string(i) + ".dat", std::string(30000, char('a' + i)));
  // A server that answers a range with another part of the file.
  source.Put("bases/odd.dat", std::string(30000, 'x') + "odd");
  source.Serve(server, "index/main.xml");
  server.RemoveRoute("/bases/odd.dat");
  const std::string odd = source.Content().at("bases/odd.dat");
  server.SetHandler([odd](const TestHttpServer::Request& q) {
    TestHttpServer::Reply reply;
    reply.body = odd;
    if (q.headers.count("range")) {
      reply.status = 206;
      reply.body = odd.substr(100);
      reply.headers.emplace_back("Content-Range", "bytes 100-" + std::to_string(odd.size() - 1) + "/" +
                                                      std::to_string(odd.size()));
    }
    return reply;
  });
  TestHttpServer::Route ranged;
  ranged.ranges = true;
  for (const char* path : {"bases/f0.dat", "bases/f3.dat"}) {
    ranged.body = source.Content().at(path);
    server.SetRoute(std::string("/") + path, ranged);
  }
  const fs::path staging = Mirror(".larkspan/staging");
  auto staged = [&](const std::string& path) { return staging / HexOf(source.Entry(path).sha256); };
  fs::create_directories(staging);
  WriteFile(staged("bases/f1.dat"), source.Content().at("bases/f1.dat"));  // whole and right
  WriteFile(staged("bases/f2.dat"), std::string(30000, 'x'));              // its content changed on the disk
  WriteFile(staged("bases/f3.dat").string() + ".part", source.Content().at("bases/f3.dat").substr(0, 12000));
  WriteFile(staged("bases/f0.dat").string() + ".part", std::string(12000, '?'));  // damaged on the disk
  WriteFile(staged("bases/odd.dat").string() + ".part", odd.substr(0, 12000));
  WriteFile(staging / oldDigest, oldF4);                                   // a version no index lists now
  WriteFile(staging / (std::string(64, 'e') + ".part"), "nobody's");
  WriteFile(staging / "7.index", "a staged index of a run that was killed");

  const MirrorOutcome r = Run(Request({Base()}));
  ASSERT_EQ(r.result, updater::kRunChanged) << recorder.All();
  for (int i = 1; i <= 4; ++i) {
    const std::string path = "bases/f" + std::to_string(i) + ".dat";
    EXPECT_EQ(ReadFile(Mirror(path)), source.Content().at(path)) << path;
    EXPECT_EQ(server.Count("/" + path), i == 1 ? 0u : 1u) << path;
  }
  EXPECT_TRUE(recorder.Saw("did not check out; it is fetched again whole|bases/f0.dat")) << recorder.All();
  std::map<std::string, std::vector<std::string>> asked;
  for (const auto& q : server.Requests())
    asked[q.path].push_back(q.headers.count("range") ? q.headers.at("range") : "whole");
  EXPECT_EQ(asked["/bases/f3.dat"], std::vector<std::string>{"bytes=12000-"});
  // A part that does not check out once whole is fetched again whole.
  EXPECT_EQ(asked["/bases/f0.dat"], (std::vector<std::string>{"bytes=12000-", "whole"}));
  EXPECT_EQ(ReadFile(Mirror("bases/f0.dat")), source.Content().at("bases/f0.dat"));
  EXPECT_EQ(asked["/bases/odd.dat"], (std::vector<std::string>{"bytes=12000-", "whole"}));
  EXPECT_EQ(ReadFile(Mirror("bases/odd.dat")), odd);
  EXPECT_TRUE(recorder.Saw("another part of the file; it is asked for whole|bases/odd.dat")) << recorder.All();
  EXPECT_TRUE(Staged().empty()) << ::testing::PrintToString(Staged());

  // A run that fails keeps what its indexes list, and only that.
  source.Put("bases/f5.dat", std::string(5000, '5'));
  source.Serve(server, "index/main.xml");
  server.SetRoute("/bases/f5.dat", TestHttpServer::Route::WithStatus(503));
  WriteFile(staging / oldDigest, oldF4);
  WriteFile(staged("bases/f2.dat"), source.Content().at("bases/f2.dat"));
  EXPECT_EQ(Run(Request({Base()})).result, updater::kRunSourceUnavailable);
  EXPECT_EQ(Staged(), std::vector<std::string>{HexOf(source.Entry("bases/f2.dat").sha256)});
}

// Paths of one content cost one request; an empty file is fetched like any other.
TEST_F(MirrorHttpTest, PathsWithOneContentAreFetchedOnce) {
  source.Put("bases/one/a.dat", "same content");
  source.Put("bases/two/a.dat", "same content");
  source.Put("bases/three.dat", "same content", {"CORE"});
  source.Put("bases/empty1.dat", "");
  source.Put("bases/empty2.dat", "");
  source.Serve(server, "index/main.xml");
  MirrorOutcome r = Run(Request({Base()}));
  ASSERT_EQ(r.result, updater::kRunChanged) << recorder.All();
  for (const char* path : {"bases/one/a.dat", "bases/two/a.dat", "bases/three.dat", "bases/empty1.dat", "bases/empty2.dat"}) {
    EXPECT_EQ(ReadFile(Mirror(path)), source.Content().at(path)) << path;
    EXPECT_EQ(fs::hard_link_count(Mirror(path)), 1u) << path;
  }
  EXPECT_EQ(server.Count("/bases/one/a.dat") + server.Count("/bases/two/a.dat") + server.Count("/bases/three.dat"), 1u);
  EXPECT_EQ(server.Count("/bases/empty1.dat") + server.Count("/bases/empty2.dat"), 1u);
  EXPECT_TRUE(Staged().empty());
  EXPECT_EQ(Run(Request({Base()})).result, updater::kRunUpToDate) << recorder.All();
}

// A server that trickles ends the run within what the files allow at the
// floor rate (plus the connection time-out twice per request), with the
// published mirror untouched; at the first index, the next source takes over.
TEST_F(MirrorHttpTest, ATricklingServerEndsTheRunWithinItsBound) {
  ASSERT_EQ(Run(Request({Base()})).result, updater::kRunChanged);
  const std::map<std::string, std::string> published = Snapshot();
  source.Put("bases/av.dat", std::string(3000, 'n'));
  source.Serve(server, "index/main.xml");
  TestHttpServer::Route trickle;
  trickle.bytesPerSecond = 2;
  struct Case {
    const char* name;
    const char* path;
    size_t requests;  // of the run
    uint64_t bytes;   // that its requests may bring
  } cases[] = {
      {"an index", "/index/main.xml", 1, 0},
      {"a file", "/bases/av.dat", 2, 3000},
  };
  for (const Case& c : cases) {
    source.Serve(server, "index/main.xml");
    trickle.body = c.path == std::string("/index/main.xml") ? source.IndexText() : source.Content().at("bases/av.dat");
    server.SetRoute(c.path, trickle);
    MirrorRequest request = Request({Base()});
    request.transfer.connectTimeoutMs = 1000;
    request.transfer.lowSpeedSeconds = 1;
    // Each request: the connection time-out, and the floor rate's window
    // twice (the speed is measured once a second), plus its bytes at that rate.
    const uint64_t boundMs = c.requests * (request.transfer.connectTimeoutMs + 2 * 1000) +
                             c.bytes * 1000 / network_services::kFloorBytesPerSecond;
    const auto started = std::chrono::steady_clock::now();
    const MirrorOutcome r = Run(request);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.result, updater::kRunSourceUnavailable) << c.name << "\n" << recorder.All();
    EXPECT_EQ(r.message, "Update source is unavailable");
    EXPECT_LE(static_cast<uint64_t>(tookMs), boundMs) << c.name;
    EXPECT_EQ(Snapshot(), published) << c.name;
    EXPECT_NE(recorder.Traces().find("Operation too slow"), std::string::npos) << recorder.Traces();
  }

  // A trickling first source: the next one serves the run.
  TestHttpServer good;
  ASSERT_TRUE(good.Ok());
  source.Serve(good, "index/main.xml");
  trickle.body = source.IndexText();
  server.SetRoute("/index/main.xml", trickle);
  MirrorRequest request = Request({Base(), good.Base() + "/"});
  request.transfer.connectTimeoutMs = 1000;
  request.transfer.lowSpeedSeconds = 1;
  EXPECT_EQ(Run(request).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/av.dat")), source.Content().at("bases/av.dat"));
}

// An index trickled over the floor rate is bounded by its size cap at the
// index's own rate, not by the floor (which for 64 MiB allows 36 hours). The
// trickle is three times the floor, so that the floor's one-second window
// never cuts it first, even on a busy machine.
TEST_F(MirrorHttpTest, AnIndexTrickledOverTheFloorEndsWithinItsCapsBound) {
  for (int i = 0; i < 80; ++i) source.Put("bases/many/f" + std::to_string(i) + ".dat", "f");
  source.Serve(server, "index/main.xml");
  ASSERT_GT(source.IndexText().size(), 4096u);
  TestHttpServer::Route trickle;
  trickle.bytesPerSecond = 3 * network_services::kFloorBytesPerSecond;
  trickle.body = source.IndexText();
  server.SetRoute("/index/main.xml", trickle);
  MirrorRequest request = Request({Base()});
  request.transfer.connectTimeoutMs = 1000;
  request.transfer.lowSpeedSeconds = 1;
  // 62 ms at the index's rate beyond the two seconds of time-outs: its 4 KiB
  // need well over two and a half seconds at the trickle's.
  request.maxIndexBytes = 4096;
  const MirrorOutcome r = Run(request);
  EXPECT_EQ(r.result, updater::kRunSourceUnavailable) << recorder.All();
  EXPECT_NE(recorder.Traces().find("timed out"), std::string::npos) << recorder.Traces();
  EXPECT_TRUE(Snapshot().empty());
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
