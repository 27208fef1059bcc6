// Peers that try to freeze, starve, grow or enter a real server, over real
// sockets. Every wait is bounded; none of these tests sleeps to hope.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/raw_wire_peer.h"
#include "testing/counted_object.h"
#include "testing/remote_host.h"
#include "yla/remote/generated/remotable_interfaces.h"
#include "yla/remote/transport/byte_stream.h"

namespace yla {
namespace {

using rawwire::Bytes;
using rawwire::Frame;
using rawwire::Peer;
using remote::RemotingLimits;

template <class I>
using Served = testing::Counted<I>;

class Action final : public Served<IActionA> {
 public:
  result_t Run() override { return 0x2a; }
};

// Run stays until let go (ten seconds at most) and notes whether the server
// had finished stopping by then.
class ParkedAction final : public Served<IActionA> {
 public:
  result_t Run() override {
    entered = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!letGo && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stoppedMeanwhile = serverStopped.load();
    left = true;
    return 0x2a;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> letGo{false};
  std::atomic<bool> serverStopped{false};
  std::atomic<bool> stoppedMeanwhile{false};
  std::atomic<bool> left{false};
};

// Method 0 gives the caller's text back: a big request makes a big reply.
class Echo final : public Served<IItemProperties> {
 public:
  result_t GetName(wstring_t*) override { return sOk; }
  result_t GetAttributes(uint32_t*) override { return sOk; }
  result_t GetCreationTime(uint64_t*) override { return sOk; }
  result_t GetLastAccessTime(uint64_t*) override { return sOk; }
  result_t GetLastWriteTime(uint64_t*) override { return sOk; }
  result_t GetSize(uint64_t*) override { return sOk; }
  result_t SetAttributes(uint32_t) override { return sOk; }
  result_t SetCreationTime(uint64_t) override { return sOk; }
  result_t SetLastAccessTime(uint64_t) override { return sOk; }
  result_t SetLastWriteTime(uint64_t) override { return sOk; }
};

// An honest peer: finds IActionA and calls it, within `ms` for every step.
bool HonestCall(Peer& peer, int ms) {
  Frame f;
  if (!peer.Call(1, 0, {}, &f, ms) || f.type != rawwire::kReply || f.payload.size() != 12) return false;
  const uint64_t locator = rawwire::Get64(f.payload.data() + 4);
  Bytes args;
  rawwire::Put32(args, IActionA::IID);
  rawwire::Put32(args, 0);
  if (!peer.Call(locator, 1001, args, &f, ms) || f.payload.size() != 12) return false;
  const uint64_t action = rawwire::Get64(f.payload.data() + 4);
  return peer.Call(action, 0, {}, &f, ms) && f.type == rawwire::kReply && f.payload == Bytes{0x2a};
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class HostilePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Ready());
    host.exported.Put(IActionA::IID, &action);
    host.exported.Put(IItemProperties::IID, &echo);
    path = folder.File("rpc.sock");
  }
  void Start(const RemotingLimits& limits = RemotingLimits()) {
    ASSERT_EQ(sOk, host.SetLimits(limits));
    ASSERT_EQ(sOk, host.StartUnix(path));
  }
  uint64_t EchoHandle(Peer& peer) { return peer.GetInterface(peer.ServiceLocator(), IItemProperties::IID); }

  // Declared first: what the server serves outlives the server.
  Action action;
  ParkedAction parked;
  Echo echo;
  testing::PrivateFolder folder;
  testing::RemoteHost host;
  std::string path;
};

// Arguments of IItemProperties method 0: a wide text of `n` ASCII units.
Bytes BigText(uint32_t n) {
  Bytes args;
  rawwire::PutNumber(args, n);
  args.insert(args.end(), n, 'a');
  return args;
}

TEST_F(HostilePeerTest, APeerThatNeverReadsFreezesNobody) {
  Start();
  Peer slow;
  ASSERT_TRUE(slow.ConnectUnix(path));
  const uint64_t handle = EchoHandle(slow);
  ASSERT_NE(0u, handle);
  // Far more reply bytes than the socket buffers hold, and never a read.
  const Bytes request = Peer::CallRequest(handle, 0, BigText(64 * 1024));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(slow.SendFrame(rawwire::kRequest, 5000 + i, request));

  // The server has read them all and keeps the replies for the stalled peer.
  Peer honest;
  ASSERT_TRUE(honest.ConnectUnix(path));
  EXPECT_TRUE(HonestCall(honest, 1000));
  EXPECT_TRUE(HonestCall(honest, 1000));
}

TEST_F(HostilePeerTest, AStalledPeerIsClosedByQueueLimitAndByDrainTime) {
  const struct {
    const char* name;
    uint32_t maxQueued;
    uint32_t drainMs;
  } cases[] = {
      {"queue limit", 1u << 20, 60000},
      {"drain time", 64u << 20, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemotingLimits limits;
    limits.maxQueuedBytes = c.maxQueued;
    limits.drainTimeoutMs = c.drainMs;
    host.Stop();
    host.observer.stop = false;
    const int closedBefore = host.observer.closed.load();
    Start(limits);
    Peer slow;
    ASSERT_TRUE(slow.ConnectUnix(path));
    const uint64_t handle = EchoHandle(slow);
    ASSERT_NE(0u, handle);
    const Bytes request = Peer::CallRequest(handle, 0, BigText(64 * 1024));
    for (int i = 0; i < 40; ++i)
      if (!slow.SendFrame(rawwire::kRequest, 7000 + i, request)) break;  // closed under our feet
    EXPECT_TRUE(WaitFor([&] { return host.observer.closed.load() > closedBefore; }));
    EXPECT_TRUE(slow.WaitClosed());
    Peer honest;
    ASSERT_TRUE(honest.ConnectUnix(path));
    EXPECT_TRUE(HonestCall(honest, 1000));
  }
}

TEST_F(HostilePeerTest, AnnouncedSizesNeitherReserveMemoryNorPassTheCap) {
  RemotingLimits limits;
  limits.maxFrameSize = 4u << 20;
  Start(limits);

  // Three peers announce 1 GiB: each is closed, and nothing near it is taken.
  host.memory.ResetPeak();
  const int64_t before = host.memory.current.load();
  for (int i = 0; i < 3; ++i) {
    Peer greedy;
    ASSERT_TRUE(greedy.ConnectUnix(path));
    Bytes header;
    rawwire::Put32(header, rawwire::kRequest);
    rawwire::Put64(header, 1);
    rawwire::Put32(header, 1u << 30);
    ASSERT_TRUE(greedy.SendRaw(header));
    EXPECT_TRUE(greedy.WaitClosed());
  }
  // Under the cap, the buffer grows with what arrives: a 3 MiB announcement
  // followed by 1 KiB costs about that KiB.
  Peer slow;
  ASSERT_TRUE(slow.ConnectUnix(path));
  Bytes frame;
  rawwire::Put32(frame, rawwire::kRequest);
  rawwire::Put64(frame, 2);
  rawwire::Put32(frame, 3u << 20);
  frame.insert(frame.end(), 1024, 0);
  ASSERT_TRUE(slow.SendRaw(frame));
  Peer honest;
  ASSERT_TRUE(honest.ConnectUnix(path));
  EXPECT_TRUE(HonestCall(honest, 1000));  // the server has read the KiB by now
  EXPECT_LT(host.memory.peak.load() - before, int64_t(1) << 20);
}

// A filter whose handshake is one byte each way; afterwards bytes pass as they are.
class ByteHandshake final : public remote::IStreamFilter {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    const uint32_t left = --refs;
    if (left == 0) delete this;
    return left;
  }
  result_t QueryInterface(iid_t, void** out) override {
    *out = nullptr;
    return eNoInterface;
  }
  result_t PutReceived(const ByteRange* received) override {
    std::lock_guard<std::mutex> g(mutex);
    const uint8_t* p = received->begin;
    if (!greeted && p != received->end) {
      greeted = *p++ == 'H';
      answer = greeted;
    }
    in.insert(in.end(), p, received->end);
    return sOk;
  }
  result_t TakeToSend(ByteRange* inout) override {
    std::lock_guard<std::mutex> g(mutex);
    uint8_t* p = const_cast<uint8_t*>(inout->begin);
    size_t room = static_cast<size_t>(inout->end - inout->begin);
    if (answer && room) {
      *p++ = 'K';
      --room;
      answer = false;
    }
    const size_t n = std::min(room, out.size());
    std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), p);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    inout->end = p + n;
    return sOk;
  }
  result_t Handshake() override {
    std::lock_guard<std::mutex> g(mutex);
    return greeted ? sOk : remote::kFilterNeedsInput;
  }
  result_t PutPlain(const ByteRange* plain) override {
    std::lock_guard<std::mutex> g(mutex);
    out.insert(out.end(), plain->begin, plain->end);
    return sOk;
  }
  result_t TakePlain(ByteRange* inout) override {
    std::lock_guard<std::mutex> g(mutex);
    const size_t n = std::min(static_cast<size_t>(inout->end - inout->begin), in.size());
    std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n), const_cast<uint8_t*>(inout->begin));
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    inout->end = inout->begin + n;
    return sOk;
  }
  result_t CloseExchange() override { return sOk; }

  std::atomic<uint32_t> refs{1};
  std::mutex mutex;
  bool greeted = false;
  bool answer = false;
  std::deque<uint8_t> in;
  std::deque<uint8_t> out;
};

class ByteHandshakeProvider final : public remote::IStreamFilterProvider, public remote::IStreamFilterFactory {
 public:
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == remote::IStreamFilterProvider::IID) {
      *out = static_cast<remote::IStreamFilterProvider*>(this);
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }
  result_t CreateServerFilterFactory(const anyptr_t*, remote::IStreamFilterFactory** out) override {
    *out = this;
    return sOk;
  }
  result_t CreateClientFilter(const anyptr_t*, remote::IStreamFilter** out) override {
    *out = new ByteHandshake();
    return sOk;
  }
  result_t CreateFilter(remote::IStreamFilter** out) override {
    *out = new ByteHandshake();
    return sOk;
  }
};

TEST_F(HostilePeerTest, ASilentHandshakeHoldsUpNobodyAndEndsInItsOwnTime) {
  ByteHandshakeProvider provider;
  host.locator.Put(remote::IStreamFilterProvider::IID, static_cast<remote::IStreamFilterProvider*>(&provider));
  RemotingLimits limits;
  limits.handshakeTimeoutMs = 300;
  ASSERT_EQ(sOk, host.SetLimits(limits));
  uint32_t settingsObject = 0;
  const SerFieldDescriptor noFields[] = {SerFieldEnd()};
  const SerObjDescriptor settingsDescriptor{0, nullptr, 0, noFields, nullptr};
  const anyptr_t filterSettings(&settingsObject, &settingsDescriptor);
  uint16_t port = 0;
  ASSERT_EQ(sOk, host.StartTcp("127.0.0.1", &port, &filterSettings));
  ASSERT_NE(0, port);

  Peer silent[3];
  for (Peer& peer : silent) ASSERT_TRUE(peer.ConnectTcp(port));
  Peer honest;
  ASSERT_TRUE(honest.ConnectTcp(port));
  ASSERT_TRUE(honest.SendRaw(Bytes{'H'}));
  uint8_t reply = 0;
  ASSERT_TRUE(honest.ReadRaw(&reply, 1, 1000));
  EXPECT_EQ('K', reply);
  EXPECT_TRUE(HonestCall(honest, 1000));
  // The silent ones run out of their own handshake time.
  for (Peer& peer : silent) EXPECT_TRUE(peer.WaitClosed(5000));
  host.Stop();
}

// Lowers the soft descriptor limit to what is open now; restores it on leaving.
class DescriptorCeiling {
 public:
  DescriptorCeiling() {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit lowered = m_saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    m_applied = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorCeiling() { Lift(); }
  void Lift() {
    if (m_applied) setrlimit(RLIMIT_NOFILE, &m_saved);
    m_applied = false;
  }
  bool Applied() const { return m_applied; }

 private:
  rlimit m_saved{};
  bool m_applied = false;
};

// Runs this test again in a fresh process of this program, the one whose
// descriptors run out.
bool InChildProcess(const char* testName) {
  if (std::getenv("RC_DESCRIPTOR_CHILD")) return true;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back("RC_DESCRIPTOR_CHILD=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string filter = std::string("--gtest_filter=HostilePeerTest.") + testName;
  char self[] = "/proc/self/exe";
  char* argv[] = {self, &filter[0], nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(self, argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child process failed: " << status;
  return false;
}

// gcc and clang tell of the address sanitizer differently.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

TEST_F(HostilePeerTest, OutOfDescriptorsTheServerWaitsInsteadOfSpinning) {
#if defined(UNDER_ADDRESS_SANITIZER)
  // That tree carries the undefined-behaviour checker, whose vtable check
  // proves each vtable readable through a pipe of its own: with no
  // descriptor left it reports every virtual call. The thread-sanitizer tree
  // and plain builds run this test.
  GTEST_SKIP() << "the vtable check needs descriptors of its own";
#endif
  if (!InChildProcess("OutOfDescriptorsTheServerWaitsInsteadOfSpinning")) return;
  Start();
  // Served once before the ceiling, so the loop is running when it comes.
  {
    Peer warm;
    ASSERT_TRUE(warm.ConnectUnix(path));
    ASSERT_TRUE(HonestCall(warm, 2000));
  }
  // The peers' sockets exist before the ceiling; connecting needs no new descriptor.
  Peer peers[4];
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) fds.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  {
    DescriptorCeiling ceiling;
    ASSERT_TRUE(ceiling.Applied());
    for (int fd : fds) ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    // Every accept fails now. A loop that retried at once would cycle without end.
    WaitFor([] { return false; }, 100);
    const uint64_t before = host.observer.cycles.load();
    WaitFor([] { return false; }, 500);
    const uint64_t cycles = host.observer.cycles.load() - before;
    EXPECT_LT(cycles, 200u);
    // Starved for over a second and a half: whatever pause between tries
    // a server makes, it has reached its longest by now.
    WaitFor([] { return false; }, 1050);
    ceiling.Lift();
  }
  // With descriptors again the waiting peers are taken and served promptly.
  const auto lifted = std::chrono::steady_clock::now();
  for (int fd : fds) {
    Bytes request;
    rawwire::Put32(request, rawwire::kRequest);
    rawwire::Put64(request, 1);
    const Bytes call = Peer::CallRequest(1, 0, {});
    rawwire::Put32(request, static_cast<uint32_t>(call.size()));
    request.insert(request.end(), call.begin(), call.end());
    ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
  }
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(1, ::poll(&p, 1, 5000));
    uint8_t header[16];
    EXPECT_EQ(16, ::recv(fd, header, sizeof(header), MSG_WAITALL));
    EXPECT_EQ(rawwire::kReply, rawwire::Get32(header));
    EXPECT_LT(std::chrono::steady_clock::now() - lifted, std::chrono::milliseconds(100));
    ::close(fd);
  }
}

TEST_F(HostilePeerTest, ConnectionsPastTheLimitAreClosedAtOnce) {
  RemotingLimits limits;
  limits.maxConnections = 2;
  Start(limits);
  Peer first, second, third;
  ASSERT_TRUE(first.ConnectUnix(path));
  ASSERT_TRUE(second.ConnectUnix(path));
  EXPECT_TRUE(HonestCall(first, 2000));
  EXPECT_TRUE(HonestCall(second, 2000));
  ASSERT_TRUE(third.ConnectUnix(path));
  EXPECT_TRUE(third.WaitClosed());
  // A place freed is a place taken.
  const int closedBefore = host.observer.closed.load();
  first.Close();
  ASSERT_TRUE(WaitFor([&] { return host.observer.closed.load() > closedBefore; }));
  Peer fourth;
  ASSERT_TRUE(fourth.ConnectUnix(path));
  EXPECT_TRUE(HonestCall(fourth, 2000));
}

TEST_F(HostilePeerTest, ARequestOfAPeerThatLeftEndsBeforeTheServerHasStopped) {
  host.exported.Put(IActionA::IID, &parked);
  // One connection at a time: a second peer is served once the server has
  // learnt that the first one left.
  RemotingLimits limits;
  limits.maxConnections = 1;
  Start(limits);
  Peer peer;
  ASSERT_TRUE(peer.ConnectUnix(path));
  const uint64_t handle = peer.GetInterface(peer.ServiceLocator(), IActionA::IID);
  ASSERT_NE(0u, handle);
  ASSERT_TRUE(peer.SendFrame(rawwire::kRequest, peer.NextCall(), Peer::CallRequest(handle, 0, {})));
  ASSERT_TRUE(WaitFor([&] { return parked.entered.load(); }));
  // The peer goes while its request runs, and the server learns of it.
  peer.Close();
  Peer next;
  ASSERT_TRUE(WaitFor([&] { return next.ConnectUnix(path) && next.ServiceLocator() != 0; }));

  std::thread stopper([&] {
    host.Stop();
    parked.serverStopped = true;
  });
  // A server that does not wait for the request has stopped well within this.
  WaitFor([&] { return parked.serverStopped.load(); }, 300);
  parked.letGo = true;
  stopper.join();
  EXPECT_TRUE(parked.left.load());
  EXPECT_FALSE(parked.stoppedMeanwhile.load());
}

// Runs `body` as the unprivileged user in a child; its exit code comes back.
int AsNobody(const std::function<int()>& body) {
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
}

TEST_F(HostilePeerTest, PeersOfAnotherUserAreKeptOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another user";
  Start();
  struct stat info {};
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);

  // The file mode turns another user away at connect.
  ASSERT_EQ(0, ::chmod(folder.path.c_str(), 0711));
  const std::string socketPath = path;
  auto tryCall = [socketPath]() -> int {
    Peer peer;
    if (!peer.ConnectUnix(socketPath)) return errno == EACCES ? 10 : 11;
    Frame f;
    if (peer.Call(1, 0, {}, &f, 3000)) return 12;  // answered: the check failed
    return 13;                                     // connected, then closed unanswered
  };
  EXPECT_EQ(10, AsNobody(tryCall));
  // Should the mode be opened up, the peer's credentials still keep it out.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
  EXPECT_EQ(13, AsNobody(tryCall));
  // The owner is served as ever.
  Peer owner;
  ASSERT_TRUE(owner.ConnectUnix(path));
  EXPECT_TRUE(HonestCall(owner, 2000));
}

TEST_F(HostilePeerTest, TcpBindsLoopbackUnlessAnAddressIsGiven) {
  ASSERT_EQ(sOk, host.SetLimits(RemotingLimits()));
  uint16_t port = 0;
  ASSERT_EQ(sOk, host.StartTcp("", &port));
  EXPECT_EQ("127.0.0.1", host.boundAddress);
  Peer peer;
  ASSERT_TRUE(peer.ConnectTcp(port));
  EXPECT_TRUE(HonestCall(peer, 2000));
}

}  // namespace
}  // namespace yla
