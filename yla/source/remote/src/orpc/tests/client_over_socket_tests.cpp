// A real client (connector, self-threaded transport, proxies) against a peer
// that plays the server from the wire text, over a real Unix-domain socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/counted_object.h"
#include "testing/raw_wire_peer.h"
#include "testing/remote_host.h"
#include "yla/remote/generated/remotable_interfaces.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/remote/transport/transport.h"
#include "yla/system/memory_cache/memory_cache_interfaces.h"

namespace yla {
namespace {

using rawwire::Bytes;
using rawwire::Frame;
using rawwire::Peer;

Bytes HandleReply(int32_t result, uint64_t handle) {
  Bytes b;
  rawwire::Put32(b, static_cast<uint32_t>(result));
  rawwire::Put64(b, handle);
  return b;
}

class ClientOverSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Ready());
    ASSERT_EQ(sOk, remote::CreateTransport(&host.locator, remote::kSelfThreadedTransportClsid,
                                           remote::ITransportService::IID, transport.receive_void()));
    host.locator.Put(remote::ITransportService::IID, transport.get());
    path = folder.File("server.sock");
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    ASSERT_EQ(0, ::listen(listener, 4));
  }
  void TearDown() override {
    if (client) client->Close();
    client.reset();
    objptr_t<IShutdown> shutdown;
    if (transport && Succeeded(transport->QueryInterface(IShutdown::IID, shutdown.receive_void())))
      shutdown->Shutdown();
    shutdown.reset();
    host.locator.Clear();
    transport.reset();
    if (listener >= 0) ::close(listener);
  }

  objptr_t<remote::IOrpcClientConnector> Connector() {
    objptr_t<IObjectFactory> factory;
    objptr_t<remote::IOrpcClientConnector> connector;
    if (Succeeded(remote::RemotingModuleGetObjectFactory(&host.locator, remote::kOrpcClientConnectorClsid,
                                                         factory.receive())))
      factory->CreateInstance(&host.locator, remote::IOrpcClientConnector::IID, connector.receive_void());
    return connector;
  }

  // Connects a client with `threads` processor threads and the call
  // time-out given (0: none); the raw side takes it.
  void Connect(uint32_t threads = 1, uint32_t callTimeoutMs = 0) {
    objptr_t<remote::IOrpcClientConnector> connector = Connector();
    ASSERT_TRUE(connector);
    remote::UdsConnectorSettings settings{0, threads, callTimeoutMs, false, string_t(path.c_str())};
    const remote::ConnectorSettingsRef ref{&settings, remote::kUdsConnectorSettingsKind};
    ASSERT_EQ(sOk, connector->Connect(&ref, client.receive()));
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    server.Adopt(fd);
  }

  // Answers the next call request of the client with `reply`; release
  // requests before it get their empty answer. The request's bytes go to *seen.
  bool Answer(const Bytes& reply, Bytes* seen = nullptr) {
    for (;;) {
      Frame f;
      if (!server.ReadFrame(&f)) return false;
      if (f.type != rawwire::kRequest || f.payload.size() < 4) continue;
      if (rawwire::Get32(f.payload.data()) == 2) {
        server.SendFrame(rawwire::kReply, f.call, {});
        continue;
      }
      if (seen) *seen = f.payload;
      return server.SendFrame(rawwire::kReply, f.call, reply);
    }
  }

  // A TCP listener on a port of 127.0.0.1 the system chooses, or -1.
  static int TcpListener(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
  }

  template <class F>
  auto Async(F f) {
    return std::async(std::launch::async, f);
  }

  testing::PrivateFolder folder;
  testing::RemoteHost host;
  objptr_t<IObject> transport;
  objptr_t<IOrpcClient> client;
  std::string path;
  int listener = -1;
  Peer server;
};

TEST_F(ClientOverSocketTest, AnAnswerWithoutAnObjectGivesNullAndAFailure) {
  Connect();
  IServiceLocator* const untouched = reinterpret_cast<IServiceLocator*>(uintptr_t(0x10));

  // GetServiceLocator: {0, handle 0} and a peer failure with handle 0.
  const struct {
    int32_t result;
    result_t expected;
  } cases[] = {{0, eRemotingFailure}, {int32_t(eNotFound), eNotFound}};
  for (const auto& c : cases) {
    IServiceLocator* locator = untouched;
    auto call = Async([&] { return client->GetServiceLocator(&locator); });
    ASSERT_TRUE(Answer(HandleReply(c.result, 0)));
    EXPECT_EQ(c.expected, call.get());
    EXPECT_EQ(nullptr, locator);
  }

  objptr_t<IServiceLocator> locator;
  auto got = Async([&] { return client->GetServiceLocator(locator.receive()); });
  ASSERT_TRUE(Answer(HandleReply(0, 7)));
  ASSERT_EQ(sOk, got.get());

  // GetInterface: a positive result without a handle.
  void* nothing = reinterpret_cast<void*>(uintptr_t(0x10));
  auto missing = Async([&] { return locator->GetInterface(IMemoryCache::IID, 0, &nothing); });
  ASSERT_TRUE(Answer(HandleReply(1, 0)));
  EXPECT_EQ(eNoInterface, missing.get());
  EXPECT_EQ(nullptr, nothing);

  objptr_t<IMemoryCache> cache;
  auto found = Async([&] { return locator->GetInterface(IMemoryCache::IID, 0, cache.receive_void()); });
  ASSERT_TRUE(Answer(HandleReply(0, 9)));
  ASSERT_EQ(sOk, found.get());

  // QueryInterface of a generated proxy: success without a facet handle.
  nothing = reinterpret_cast<void*>(uintptr_t(0x10));
  auto queried = Async([&] { return cache->QueryInterface(IActionA::IID, &nothing); });
  ASSERT_TRUE(Answer(HandleReply(0, 0)));
  EXPECT_EQ(eNoInterface, queried.get());
  EXPECT_EQ(nullptr, nothing);

  // A reply with more bytes than the caller's range: refused, nothing written past it.
  uint8_t guarded[16];
  std::memset(guarded, 0xEE, sizeof(guarded));
  byte_range_t range{guarded, guarded + 4};
  auto read = Async([&] { return cache->Read(0, &range); });
  Bytes tooLong{0, 10};
  tooLong.insert(tooLong.end(), 10, 0x11);
  ASSERT_TRUE(Answer(tooLong));
  EXPECT_EQ(eRemoteBadReplySize, read.get());
  for (uint8_t b : guarded) EXPECT_EQ(0xEE, b);
  cache.reset();
  locator.reset();
}

TEST_F(ClientOverSocketTest, BytesAfterTheLastFieldOfAReplyAreSkipped) {
  Connect();
  objptr_t<IServiceLocator> locator;
  auto got = Async([&] { return client->GetServiceLocator(locator.receive()); });
  ASSERT_TRUE(Answer(HandleReply(0, 7)));
  ASSERT_EQ(sOk, got.get());
  objptr_t<IValue32> value;
  auto found = Async([&] { return locator->GetInterface(IValue32::IID, 0, value.receive_void()); });
  ASSERT_TRUE(Answer(HandleReply(0, 9)));
  ASSERT_EQ(sOk, found.get());

  // The result, then the value, then what a newer server added.
  const struct {
    const char* name;
    Bytes reply;
    uint32_t read;
  } cases[] = {
      {"base-128 and a newer field", {0x00, 0x82, 0x2c, 0x83, 0x01}, 300},
      {"300 in four fixed bytes", {0x00, 0x2c, 0x01, 0x00, 0x00}, 0x2c},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t out = 5;
    auto call = Async([&] { return value->Get(&out); });
    ASSERT_TRUE(Answer(c.reply));
    EXPECT_EQ(sOk, call.get());
    EXPECT_EQ(c.read, out);
  }
  value.reset();
  locator.reset();
}

// A call with a 100 ms time-out that the peer answers only after a minute,
// while more comes over the connection. Its time is its own: what
// arrives for other callers, for nobody, or a signal does not stretch it.
TEST_F(ClientOverSocketTest, ACallersTimeOutIsKeptWhateverElseComesMeanwhile) {
  enum class Meanwhile { kOtherCalls, kOtherFrames, kSignals };
  const struct {
    const char* name;
    Meanwhile meanwhile;
  } cases[] = {
      {"another thread calls on the same connection", Meanwhile::kOtherCalls},
      {"the peer sends other frames", Meanwhile::kOtherFrames},
      {"signals keep interrupting the wait", Meanwhile::kSignals},
  };
  struct sigaction quiet {};
  struct sigaction saved {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(0, ::sigaction(SIGUSR2, &quiet, &saved));
  using Clock = std::chrono::steady_clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.reset();
    Connect(1, 100);
    std::atomic<bool> returned{false};
    std::atomic<uint64_t> parked{0};  // the call number of the call that waits
    std::thread peer([&] {
      const auto end = Clock::now() + std::chrono::seconds(70);
      Clock::time_point parkedAt{};
      bool lateSent = false;
      // A reply nobody waits for, sent a byte at a time between whole
      // frames: a stray reply and a release.
      Bytes trickle;
      rawwire::Put32(trickle, rawwire::kReply);
      rawwire::Put64(trickle, 999998);
      rawwire::Put32(trickle, 0);
      size_t trickled = 0;
      uint64_t next = 500000;
      while (!returned && Clock::now() < end) {
        Frame f;
        if (server.ReadFrame(&f, 20) && f.type == rawwire::kRequest && f.payload.size() >= 12 &&
            rawwire::Get32(f.payload.data()) == 1) {
          if (rawwire::Get64(f.payload.data() + 4) == 8) {
            parked = f.call;
            parkedAt = Clock::now();
          } else {
            server.SendFrame(rawwire::kReply, f.call, {});
          }
        }
        if (!parked) continue;
        if (!lateSent && Clock::now() - parkedAt > std::chrono::seconds(60)) {
          server.SendFrame(rawwire::kReply, parked, {});  // too late to count
          lateSent = true;
        }
        if (c.meanwhile != Meanwhile::kOtherFrames) continue;
        if (trickled < trickle.size()) {
          server.SendRaw(Bytes{trickle[trickled++]});
        } else {
          server.SendFrame(rawwire::kReply, 999999, {});
          server.SendFrame(rawwire::kRequest, next++, Peer::ReleaseRequest(12345, 1));
          trickled = 0;
        }
      }
    });
    result_t result = sOk;
    Clock::duration took{};
    std::atomic<pthread_t> caller{};
    std::thread waiting([&] {
      caller = ::pthread_self();
      vector_t<uint8_t> reply;
      const auto start = Clock::now();
      result = client->SendReceive(8, 0, 0, 0, nullptr, &reply);
      took = Clock::now() - start;
      returned = true;
    });
    const auto seen = Clock::now() + std::chrono::seconds(60);
    while (!parked && Clock::now() < seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The waiting caller reads the connection by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread meanwhile([&] {
      while (!returned) {
        if (c.meanwhile == Meanwhile::kOtherCalls) {
          vector_t<uint8_t> reply;
          (void)client->SendReceive(9, 0, 0, 0, nullptr, &reply);
        } else {
          if (c.meanwhile == Meanwhile::kSignals) ::pthread_kill(caller.load(), SIGUSR2);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    });
    meanwhile.join();  // before the caller's thread is joined, which it signals
    waiting.join();
    peer.join();
    EXPECT_EQ(eRemoteCallTimeout, result);
    EXPECT_GE(took, std::chrono::milliseconds(90));
    // The bound only keeps the late answer from passing for a time-out.
    EXPECT_LT(took, std::chrono::seconds(50))
        << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    client->Close();
    server.Close();
  }
  ::sigaction(SIGUSR2, &saved, nullptr);
}

class FinishSink final : public remote::IAsyncCallSink {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = nullptr;
    return eNoInterface;
  }
  result_t OnCallStarted(uint32_t, uint32_t, uint16_t, const ByteRange*, remote::IOrpcAsyncCall*) override {
    return sOk;
  }
  result_t OnCallFinished(uint32_t, uint32_t, uint16_t, result_t result, vector_t<uint8_t>*,
                          const uint64_t*) override {
    std::lock_guard<std::mutex> g(mutex);
    results.push_back(result);
    return sOk;
  }
  std::atomic<uint32_t> refs{1};
  std::mutex mutex;
  std::vector<result_t> results;
};

TEST_F(ClientOverSocketTest, AsynchronousCallsPendingAtCloseEndAsClosedAndAreLetGo) {
  Connect();
  FinishSink sink;
  remote::IOrpcAsyncCall* calls[2] = {};
  for (auto*& call : calls) ASSERT_EQ(sOk, client->SendReceiveAsync(0, 0, 5, 0, 0, nullptr, &sink, &call));
  Frame f;
  ASSERT_TRUE(server.ReadFrame(&f));  // they are out; no answer comes
  ASSERT_EQ(sOk, client->Close());
  {
    std::lock_guard<std::mutex> g(sink.mutex);
    EXPECT_EQ((std::vector<result_t>{eRemoteConnectionClosed, eRemoteConnectionClosed}), sink.results);
  }
  for (auto* call : calls) call->Release();
  EXPECT_EQ(1u, sink.refs.load());  // nothing keeps the sink any more
  std::lock_guard<std::mutex> g(sink.mutex);
  EXPECT_EQ(2u, sink.results.size());  // and nobody hears twice
}

// Closes the client from the method the peer calls, on the client's own thread.
// It counts its references: the request that runs it lets go of it after Close
// has returned, and it must outlive that.
class Closer final : public testing::Counted<IActionA> {
 public:
  result_t Run() override {
    closed = client->Close();
    done = true;
    return sOk;
  }
  IOrpcClient* client = nullptr;
  std::atomic<result_t> closed{eUnexpected};
  std::atomic<bool> done{false};
};

TEST_F(ClientOverSocketTest, CloseFromTheClientsOwnRequestThreadDoesNotWaitForIt) {
  Closer closer;
  testing::ServiceTestLocator exported;
  exported.Put(IActionA::IID, &closer);
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    client.reset();
    Connect(threads);
    closer.done = false;
    closer.client = client.get();
    objptr_t<remote::IServiceExport> exports;
    ASSERT_EQ(sOk, client->QueryInterface(remote::IServiceExport::IID, exports.receive_void()));
    ASSERT_EQ(sOk, exports->SetServiceLocator(&exported));

    // The peer finds the action on the client's side and calls it.
    const uint64_t locator = server.ServiceLocator();
    ASSERT_NE(0u, locator);
    const uint64_t action = server.GetInterface(locator, IActionA::IID);
    ASSERT_NE(0u, action);
    ASSERT_TRUE(server.SendFrame(rawwire::kRequest, server.NextCall(), Peer::CallRequest(action, 0, {})));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!closer.done && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(closer.done.load()) << "Close waited for the thread that called it";
    EXPECT_EQ(sOk, closer.closed.load());
    EXPECT_TRUE(server.WaitClosed());
    ASSERT_EQ(eRemoteConnectionClosed, client->Close());
    exports->SetServiceLocator(nullptr);
    // Close did not wait for the request that called it: it runs on until it
    // has let go of the closer, which this frame holds.
    const auto released = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (closer.refs.load() != 1 && std::chrono::steady_clock::now() < released)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(1u, closer.refs.load()) << "the request kept the closer";
  }
}

TEST_F(ClientOverSocketTest, AClientExportsNothingUntilItsOwnerSaysWhat) {
  Connect();
  // Whoever listens where the client connects learns nothing of its host.
  Frame f;
  ASSERT_TRUE(server.Call(1, 0, {}, &f));
  ASSERT_EQ(rawwire::kErrorReply, f.type);
  ASSERT_EQ(4u, f.payload.size());
  EXPECT_EQ(uint32_t(eNotInitialized), rawwire::Get32(f.payload.data()));

  // What the owner exports, and only that, is what the peer reaches.
  Closer closer;
  testing::ServiceTestLocator exported;
  exported.Put(IActionA::IID, &closer);
  objptr_t<remote::IServiceExport> exports;
  ASSERT_EQ(sOk, client->QueryInterface(remote::IServiceExport::IID, exports.receive_void()));
  ASSERT_EQ(sOk, exports->SetServiceLocator(&exported));
  const uint64_t locator = server.ServiceLocator();
  ASSERT_NE(0u, locator);
  EXPECT_NE(0u, server.GetInterface(locator, IActionA::IID));
  EXPECT_EQ(0u, server.GetInterface(locator, remote::ITransportService::IID));
  ASSERT_EQ(sOk, exports->SetServiceLocator(nullptr));
  EXPECT_EQ(0u, server.ServiceLocator());
  client->Close();  // its stubs go before what they serve
}

TEST_F(ClientOverSocketTest, ConnectsByEitherSettingsKindAndRefusesOthers) {
  objptr_t<remote::IOrpcClientConnector> connector = Connector();
  ASSERT_TRUE(connector);
  uint16_t port = 0;
  const int tcp = TcpListener(&port);
  ASSERT_GE(tcp, 0);

  // The TCP kind reaches the address and port it names, and calls go through.
  remote::TcpConnectorSettings settings{0, 1, 0, false, string_t("127.0.0.1"), port, anyptr_t()};
  const remote::ConnectorSettingsRef ref{&settings, remote::kTcpConnectorSettingsKind};
  ASSERT_EQ(sOk, connector->Connect(&ref, client.receive()));
  const int fd = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  server.Adopt(fd);
  objptr_t<IServiceLocator> locator;
  auto got = Async([&] { return client->GetServiceLocator(locator.receive()); });
  ASSERT_TRUE(Answer(HandleReply(0, 7)));
  EXPECT_EQ(sOk, got.get());
  locator.reset();

  // Any other kind opens nothing, by either operation.
  const remote::ConnectorSettingsRef other{&settings, 0x12345678};
  objptr_t<IOrpcClient> none;
  EXPECT_EQ(eInvalidArgument, connector->Connect(&other, none.receive()));
  EXPECT_FALSE(none);
  objptr_t<remote::IByteStream> stream;
  EXPECT_EQ(eInvalidArgument, connector->OpenStream(&other, stream.receive()));
  EXPECT_FALSE(stream);
  EXPECT_EQ(eInvalidArgument, connector->Connect(nullptr, none.receive()));
  for (int listening : {tcp, listener}) {
    pollfd p{listening, POLLIN, 0};
    EXPECT_EQ(0, ::poll(&p, 1, 50)) << "a connection was opened";
  }
  ::close(tcp);
}

// A server that answers and hangs up at once, as one that ends after its
// last answer: what it sent before it closed reaches the caller.
TEST_F(ClientOverSocketTest, AnAnswerFollowedAtOnceByAHangUpIsDelivered) {
  objptr_t<remote::IOrpcClientConnector> connector = Connector();
  ASSERT_TRUE(connector);
  uint16_t port = 0;
  const int tcp = TcpListener(&port);
  ASSERT_GE(tcp, 0);
  remote::UdsConnectorSettings uds{0, 1, 0, false, string_t(path.c_str())};
  remote::TcpConnectorSettings overTcp{0, 1, 0, false, string_t("127.0.0.1"), port, anyptr_t()};
  const struct {
    const char* name;
    remote::ConnectorSettingsRef settings;
    int listening;
  } cases[] = {{"Unix-domain socket", {&uds, remote::kUdsConnectorSettingsKind}, listener},
               {"TCP", {&overTcp, remote::kTcpConnectorSettingsKind}, tcp}};
  constexpr int kRounds = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int delivered = 0;
    for (int round = 0; round < kRounds; ++round) {
      client.reset();
      ASSERT_EQ(sOk, connector->Connect(&c.settings, client.receive()));
      const int fd = ::accept4(c.listening, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(fd, 0);
      server.Adopt(fd);
      // The answer is handed over as it came: no proxy is made of it, which
      // a connection closed meanwhile would refuse.
      vector_t<uint8_t> reply;
      auto got = Async([&] { return client->SendReceive(5, 0, 0, 0, nullptr, &reply); });
      // The whole request is read, so the close is a plain end of stream.
      ASSERT_TRUE(Answer(HandleReply(0, 7)));
      server.Close();
      if (got.get() == sOk && Bytes(reply.begin(), reply.end()) == HandleReply(0, 7)) ++delivered;
      client->Close();
    }
    EXPECT_EQ(kRounds, delivered);
  }
  ::close(tcp);
}

// Runs a listener on `socketPath` as the unprivileged user in a child
// process, until it is killed.
pid_t ListenAsNobody(const std::string& socketPath) {
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socketPath.c_str(), sizeof(a.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0) ::_exit(91);
    (void)::write(ready[1], "r", 1);
    for (;;) {
      const int taken = ::accept(fd, nullptr, nullptr);
      // A request would tell that the client went on talking: exit 92 says so.
      char byte;
      if (taken >= 0 && ::recv(taken, &byte, 1, 0) == 1) ::_exit(92);
    }
  }
  ::close(ready[1]);
  char byte = 0;
  const bool started = pid > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return started ? pid : -1;
}

TEST_F(ClientOverSocketTest, AServerOfAnotherUserIsNotTalkedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another user";
  // A folder where the other user may put a socket of its own.
  const std::string open = folder.File("open");
  ASSERT_EQ(0, ::mkdir(open.c_str(), 0777));
  ASSERT_EQ(0, ::chmod(open.c_str(), 0777));
  ASSERT_EQ(0, ::chmod(folder.path.c_str(), 0711));
  const std::string squatted = open + "/squat.sock";
  const pid_t squatter = ListenAsNobody(squatted);
  ASSERT_GT(squatter, 0);

  objptr_t<remote::IOrpcClientConnector> connector = Connector();
  ASSERT_TRUE(connector);
  remote::UdsConnectorSettings settings{0, 1, 0, true, string_t(squatted.c_str())};
  const remote::ConnectorSettingsRef ref{&settings, remote::kUdsConnectorSettingsKind};
  objptr_t<IOrpcClient> refused;
  EXPECT_EQ(ResultFromErrno(EACCES), connector->Connect(&ref, refused.receive()));
  EXPECT_FALSE(refused);
  // With call flow on, a connected client would have sent its version frame.
  int status = 0;
  EXPECT_EQ(0, ::waitpid(squatter, &status, WNOHANG));
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, &status, 0);
  EXPECT_FALSE(WIFEXITED(status)) << "the squatter heard from the client: " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace yla
