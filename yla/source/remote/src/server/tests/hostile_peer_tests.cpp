// Peers that try to freeze, starve, grow or enter a real server, over real
// sockets. Every wait is bounded; none of these tests sleeps to hope.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/raw_wire_peer.h"
#include "testing/counted_object.h"
#include "sockets/send_queue.h"
#include "sockets/socket_objects.h"
#include "testing/remote_host.h"
#include "yla/remote/generated/remotable_interfaces.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/remote/transport/transport.h"

namespace yla {
namespace {

using rawwire::Bytes;
using rawwire::Frame;
using rawwire::Peer;
using remote::IRemotingStatistics;
using remote::RemotingLimits;
using remote::RemotingStatistics;

template <class I>
using Served = testing::Counted<I>;

class Action final : public Served<IActionA> {
 public:
  result_t Run() override { return 0x2a; }
};

// Run stays until let go (ten seconds at most) and notes whether the server
// had finished stopping by then.
template <class I>
class Parked final : public Served<I> {
 public:
  result_t Run() override {
    entered = true;
    ++inside;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!letGo && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stoppedMeanwhile = serverStopped.load();
    left = true;
    return 0x2a;
  }
  std::atomic<bool> entered{false};
  std::atomic<int> inside{0};
  std::atomic<bool> letGo{false};
  std::atomic<bool> serverStopped{false};
  std::atomic<bool> stoppedMeanwhile{false};
  std::atomic<bool> left{false};
};
using ParkedAction = Parked<IActionA>;

// Method 0 gives the caller's text back (a big request makes a big reply),
// or, given a size, a text of that many units whatever it is asked (a small
// request makes a big reply). It counts its runs.
class Echo final : public Served<IItemProperties> {
 public:
  explicit Echo(size_t answerUnits = 0) : m_answerUnits(answerUnits) {}
  result_t GetName(wstring_t* out) override {
    ++runs;
    if (m_answerUnits) *out = wstring_t(m_answerUnits, u'a');
    return sOk;
  }
  result_t GetAttributes(uint32_t*) override { return sOk; }
  result_t GetCreationTime(uint64_t*) override { return sOk; }
  result_t GetLastAccessTime(uint64_t*) override { return sOk; }
  result_t GetLastWriteTime(uint64_t*) override { return sOk; }
  result_t GetSize(uint64_t*) override { return sOk; }
  result_t SetAttributes(uint32_t) override { return sOk; }
  result_t SetCreationTime(uint64_t) override { return sOk; }
  result_t SetLastAccessTime(uint64_t) override { return sOk; }
  result_t SetLastWriteTime(uint64_t) override { return sOk; }
  std::atomic<int> runs{0};

 private:
  size_t m_answerUnits;
};

// An honest peer: finds IActionA and calls it, within `ms` for every step.
// It keeps the two handles it was given unless told to let them go.
bool HonestCall(Peer& peer, int ms = rawwire::kAnswerMs, bool letGo = false) {
  Frame f;
  if (!peer.Call(1, 0, {}, &f, ms) || f.type != rawwire::kReply || f.payload.size() != 12) return false;
  const uint64_t locator = rawwire::Get64(f.payload.data() + 4);
  Bytes args;
  rawwire::Put32(args, IActionA::IID);
  rawwire::Put32(args, 0);
  if (!peer.Call(locator, 1001, args, &f, ms) || f.payload.size() != 12) return false;
  const uint64_t action = rawwire::Get64(f.payload.data() + 4);
  if (!peer.Call(action, 0, {}, &f, ms) || f.type != rawwire::kReply || f.payload != Bytes{0x2a}) return false;
  if (!letGo) return true;
  for (uint64_t handle : {action, locator}) {
    const uint64_t call = peer.NextCall();
    if (!peer.SendFrame(rawwire::kRequest, call, Peer::ReleaseRequest(handle, 1)) || !peer.Await(call, &f, ms))
      return false;
  }
  return true;
}

// gcc and clang tell of the sanitizers differently.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif

// The bound is a guard only, far above what a busy machine needs; a wait
// that is to run out says how long.
bool WaitFor(const std::function<bool()>& done, int ms = rawwire::kAnswerMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Present under the sanitizers, whose allocators count the blocks in use.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// What the process holds for its objects and queues: bytes in live heap
// blocks and in the pages of send queues. Unlike the resident size it does
// not depend on what an allocator keeps back for later use (the sanitizers'
// allocators keep a great deal), so two moments compare exactly.
int64_t HeldBytes() {
  int64_t heap;
  if (__sanitizer_get_current_allocated_bytes) {
    heap = int64_t(__sanitizer_get_current_allocated_bytes());
  } else {
    const struct mallinfo2 info = ::mallinfo2();
    heap = int64_t(info.uordblks + info.hblkhd);
  }
  return heap + int64_t(remote::SendQueue::MappedBytes());
}

// Resident bytes of this process once the allocator has given back what
// nobody holds. Meaningful without a sanitizer only.
int64_t SettledResidentBytes() {
  ::malloc_trim(0);
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return int64_t(resident) * ::sysconf(_SC_PAGESIZE);
}

// The memory at a start; at the end what the server took for its peers must
// be back within a tenth of it: the bytes held, and without a sanitizer the
// resident size too, where a heap torn into pieces would show.
class MemoryMark {
 public:
  MemoryMark() : m_held(HeldBytes()), m_resident(SettledResidentBytes()) {}
  int64_t Held() const { return m_held; }
  // Connections closed are let go of on the server's threads: the bytes
  // come back within a few seconds at most. `heldSlack`: what may stay over
  // the start, a tenth of it unless said otherwise.
  void ExpectBack(int64_t heldSlack = -1) const {
    const int64_t heldBound = m_held + (heldSlack < 0 ? m_held / 10 : heldSlack);
    int64_t held = 0;
    WaitFor([&] { return (held = HeldBytes()) <= heldBound; });
    EXPECT_LE(held, heldBound) << "held at the start: " << m_held << ", now: " << held;
#if !defined(UNDER_ADDRESS_SANITIZER) && !defined(UNDER_THREAD_SANITIZER)
    const int64_t residentBound = m_resident + m_resident / 10;
    int64_t resident = 0;
    WaitFor([&] { return (resident = SettledResidentBytes()) <= residentBound; });
    EXPECT_LE(resident, residentBound) << "resident at the start: " << m_resident << ", now: " << resident;
#endif
  }

 private:
  int64_t m_held;
  int64_t m_resident;
};

// The most of `sample` (bytes held unless said otherwise) while it lives,
// looked at every 2 ms.
class PeakSampler {
 public:
  explicit PeakSampler(int64_t (*sample)() = HeldBytes)
      : m_thread([this, sample] {
          while (!m_stop) {
            m_peak = std::max(m_peak.load(), sample());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~PeakSampler() { Stop(); }
  int64_t Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_peak;
  }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_peak{0};
  std::thread m_thread;
};

int EntriesOf(const char* folder) {
  int n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}
int ThreadCount() { return EntriesOf("/proc/self/task"); }
// Counts the one it reads them through as well.
int DescriptorCount() { return EntriesOf("/proc/self/fd"); }


// Where a peer in a child process of its own connects, and as whom.
struct Dial {
  sockaddr_storage server{};
  socklen_t serverLength = 0;
  // Runs as this user when set.
  bool otherUser = false;
  uid_t uid = 0;
  gid_t gid = 0;

  void AtUnixPath(const std::string& path) {
    auto* a = reinterpret_cast<sockaddr_un*>(&server);
    a->sun_family = AF_UNIX;
    std::strncpy(a->sun_path, path.c_str(), sizeof(a->sun_path) - 1);
    serverLength = sizeof(sockaddr_un);
  }
  void AtLoopbackPort(uint16_t port) {
    auto* a = reinterpret_cast<sockaddr_in*>(&server);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(0x7f000001);
    serverLength = sizeof(sockaddr_in);
  }
  void AsNobody() {
    const passwd* nobody = ::getpwnam("nobody");
    otherUser = true;
    uid = nobody ? nobody->pw_uid : 65534;
    gid = nobody ? nobody->pw_gid : 65534;
  }
};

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
  // A fresh server for one row of a table: over TCP on 127.0.0.1 (its port
  // to *port), where the peer `dial` is for runs as `nobody`, or on the
  // Unix-domain path.
  void Restart(const RemotingLimits& limits, bool tcp, uint16_t* port, Dial* dial) {
    host.Stop();
    host.observer.stop = false;
    host.observer.opened = 0;
    host.observer.closed = 0;
    ASSERT_EQ(sOk, host.SetLimits(limits));
    if (tcp) {
      ASSERT_EQ(sOk, host.StartTcp("127.0.0.1", port));
      dial->AtLoopbackPort(*port);
      dial->AsNobody();
    } else {
      ::unlink(path.c_str());
      ASSERT_EQ(sOk, host.StartUnix(path));
      dial->AtUnixPath(path);
    }
  }
  uint64_t EchoHandle(Peer& peer) { return peer.GetInterface(peer.ServiceLocator(), IItemProperties::IID); }
  // n more peers that have connected and said nothing, once the server has
  // taken every one of them.
  void ConnectSilent(std::vector<std::unique_ptr<Peer>>* peers, int n) {
    const int opened = host.observer.opened.load();
    for (int i = 0; i < n; ++i) {
      peers->push_back(std::make_unique<Peer>());
      ASSERT_TRUE(peers->back()->ConnectUnix(path));
    }
    ASSERT_TRUE(WaitFor([&] { return host.observer.opened.load() == opened + n; }));
  }
  // The test tracer keeps every line; the lines of many connections would
  // count as what the server holds.
  void Untraced() { host.env.services.tracer.maxLevel = -1; }
  // Requests the server has received so far, over all its connections.
  uint64_t RequestsReceived() {
    objptr_t<IRemotingStatistics> statistics;
    RemotingStatistics counters{};
    if (Failed(host.server->QueryInterface(IRemotingStatistics::IID, statistics.receive_void())) ||
        Failed(statistics->GetStatistics(&counters)))
      return 0;
    return counters.counters[RemotingStatistics::kRequestsReceived];
  }

  // Two peers each call the parked method of IActionB, so that a request
  // thread of each is taken; the numbers of the calls to await go to *calls.
  void TakeTwoRequestThreads(Parked<IActionB>& busy, Peer& first, Peer& second, std::vector<uint64_t>* calls) {
    for (Peer* peer : {&first, &second}) {
      ASSERT_TRUE(peer->ConnectUnix(path));
      const uint64_t handle = peer->GetInterface(peer->ServiceLocator(), IActionB::IID);
      ASSERT_NE(0u, handle);
      calls->push_back(peer->NextCall());
      ASSERT_TRUE(peer->SendFrame(rawwire::kRequest, calls->back(), Peer::CallRequest(handle, 0, {})));
    }
    ASSERT_TRUE(WaitFor([&] { return busy.inside.load() == 2; }));
  }

  // Keeps the server's side of each connection, in the order they opened.
  void KeepEndpoints() {
    host.observer.onOpened = [this](IOrpcClient* endpoint) {
      std::lock_guard<std::mutex> g(endpointsMutex);
      endpoints.emplace_back(endpoint);
    };
  }
  // The server has sent the last answer of the i-th connection kept: it
  // counts a connection busy until its answers are out, a moment after its
  // peer may have read them.
  bool AnswersOut(size_t i) {
    return WaitFor([&] {
      objptr_t<IOrpcClient> endpoint;
      {
        std::lock_guard<std::mutex> g(endpointsMutex);
        if (i < endpoints.size()) endpoint = endpoints[i];
      }
      objptr_t<remote::IConnectionActivity> face;
      remote::ConnectionActivity activity{};
      return endpoint && Succeeded(endpoint->QueryInterface(remote::IConnectionActivity::IID, face.receive_void())) &&
             Succeeded(face->GetActivity(&activity)) && activity.busy == 0;
    });
  }

  // Declared first: what the server serves outlives the server.
  Action action;
  ParkedAction parked;
  Echo echo;
  testing::PrivateFolder folder;
  testing::RemoteHost host;
  std::string path;
  std::mutex endpointsMutex;
  std::vector<objptr_t<IOrpcClient>> endpoints;
};

// Arguments of IItemProperties method 0: a wide text of `n` ASCII units.
Bytes BigText(uint32_t n) {
  Bytes args;
  rawwire::PutNumber(args, n);
  args.insert(args.end(), n, 'a');
  return args;
}

TEST_F(HostilePeerTest, APeerThatNeverReadsFreezesNobody) {
  // The peer that never reads is never closed for it here: a server that
  // waited on it would wait past every bound below.
  RemotingLimits limits;
  limits.drainTimeoutMs = 3600 * 1000;
  Start(limits);
  Peer slow;
  ASSERT_TRUE(slow.ConnectUnix(path));
  const uint64_t handle = EchoHandle(slow);
  ASSERT_NE(0u, handle);
  // Far more reply bytes than the socket buffers hold, and never a read.
  const uint64_t before = RequestsReceived();
  const Bytes request = Peer::CallRequest(handle, 0, BigText(64 * 1024));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(slow.SendFrame(rawwire::kRequest, 5000 + i, request));
  // The server has read them all and keeps the replies for the stalled peer.
  ASSERT_TRUE(WaitFor([&] { return RequestsReceived() >= before + 100; }, 120000));
  ASSERT_TRUE(WaitFor([&] { return echo.runs.load() >= 16; }, 120000));

  // An honest peer is served meanwhile; the bounds only keep a hang from passing.
  Peer honest;
  ASSERT_TRUE(honest.ConnectUnix(path));
  EXPECT_TRUE(HonestCall(honest));
  EXPECT_TRUE(HonestCall(honest));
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
    EXPECT_TRUE(HonestCall(honest));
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
  EXPECT_TRUE(HonestCall(honest));  // the server has read the KiB by now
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
  ASSERT_TRUE(honest.ReadRaw(&reply, 1));
  EXPECT_EQ('K', reply);
  EXPECT_TRUE(HonestCall(honest));
  // The silent ones run out of their own handshake time.
  for (Peer& peer : silent) EXPECT_TRUE(peer.WaitClosed());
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

// Runs this test again in a fresh process of this program (the one whose
// descriptors run out, or whose allocator is set up by `tunables`, glibc's
// settings, read when a process starts).
bool InChildProcess(const char* testName, const char* tunables = nullptr) {
  if (std::getenv("RC_TEST_CHILD")) return true;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!tunables || std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) env.push_back(*e);
  env.push_back("RC_TEST_CHILD=1");
  if (tunables) env.push_back(std::string("GLIBC_TUNABLES=") + tunables);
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

// Without a sanitizer, glibc's count of the bytes in use is true only in a
// process of one arena whose threads keep no blocks of their own: a block in
// a thread's cache counts as used, and so does each further arena's own
// record. The tests that compare it run again in such a process.
bool WithTrueHeapCount(const char* testName) {
#if defined(UNDER_ADDRESS_SANITIZER) || defined(UNDER_THREAD_SANITIZER)
  (void)testName;
  return true;
#else
  return InChildProcess(testName, "glibc.malloc.arena_max=1:glibc.malloc.tcache_count=0");
#endif
}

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
    ASSERT_TRUE(HonestCall(warm));
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // Four peers each send a first call and wait for its answer: how long
  // this server takes for that on this machine now, from `start`.
  auto serveFour = [&](const std::vector<int>& fds, std::chrono::steady_clock::time_point start) {
    for (int fd : fds) {
      Bytes request;
      rawwire::Put32(request, rawwire::kRequest);
      rawwire::Put64(request, 1);
      const Bytes call = Peer::CallRequest(1, 0, {});
      rawwire::Put32(request, static_cast<uint32_t>(call.size()));
      request.insert(request.end(), call.begin(), call.end());
      EXPECT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    }
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(1, ::poll(&p, 1, rawwire::kAnswerMs));
      uint8_t header[16];
      EXPECT_EQ(16, ::recv(fd, header, sizeof(header), MSG_WAITALL));
      EXPECT_EQ(rawwire::kReply, rawwire::Get32(header));
      ::close(fd);
    }
    return std::chrono::steady_clock::now() - start;
  };
  std::vector<int> fresh;
  const auto connecting = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    fresh.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(0, ::connect(fresh.back(), reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  }
  const auto reference = serveFour(fresh, connecting);
  // The peers' sockets exist before the ceiling; connecting needs no new descriptor.
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) fds.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  {
    DescriptorCeiling ceiling;
    ASSERT_TRUE(ceiling.Applied());
    for (int fd : fds) ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    // Every accept fails now. A loop that retried at once would cycle without end.
    // Fewer than 200 cycles in each 500 ms watched, as long as a busy
    // machine makes the watch.
    WaitFor([] { return false; }, 100);
    const auto watching = std::chrono::steady_clock::now();
    const uint64_t before = host.observer.cycles.load();
    WaitFor([] { return false; }, 500);
    const uint64_t cycles = host.observer.cycles.load() - before;
    const uint64_t watchedMs = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - watching).count());
    EXPECT_LT(cycles * 500, 200u * watchedMs) << cycles << " cycles in " << watchedMs << " ms";
    // Starved for over a second and a half: whatever pause between tries
    // a server makes, it has reached its longest by now.
    WaitFor([] { return false; }, 1050);
    ceiling.Lift();
  }
  // With descriptors again the waiting peers are taken at the listener's
  // next try, at most its longest pause away, and then served as fresh
  // peers are on this machine now. The bound is far above that, for a busy
  // machine's unevenness (half a second more); a listener that stopped
  // trying, or paused for seconds, still fails it.
  const auto took = serveFour(fds, std::chrono::steady_clock::now());
  const auto longestPause = std::chrono::milliseconds(remote::SocketListener::kLastBackoffMs);
  EXPECT_LT(took, longestPause + 2 * reference + std::chrono::milliseconds(500))
      << "served in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
      << " ms, fresh peers in " << std::chrono::duration_cast<std::chrono::milliseconds>(reference).count() << " ms";
}

TEST_F(HostilePeerTest, AtTheConnectionLimitTheIdleLongestGivesWayAndNoneBusyDoes) {
  Parked<IActionB> busy;
  host.exported.Put(IActionB::IID, &busy);
  RemotingLimits limits;
  limits.maxConnections = 2;
  KeepEndpoints();
  Start(limits);
  Peer first, second, third, fourth, fifth;
  ASSERT_TRUE(first.ConnectUnix(path));
  ASSERT_TRUE(second.ConnectUnix(path));
  EXPECT_TRUE(HonestCall(first, rawwire::kAnswerMs, true));
  EXPECT_TRUE(HonestCall(second));
  ASSERT_TRUE(AnswersOut(0));
  ASSERT_TRUE(AnswersOut(1));
  // The first has been quiet longest and holds nothing: it goes, the third is served.
  ASSERT_TRUE(third.ConnectUnix(path));
  EXPECT_TRUE(HonestCall(third, rawwire::kAnswerMs, true));
  EXPECT_TRUE(first.WaitClosed());
  ASSERT_TRUE(AnswersOut(2));
  // The second has been quiet longer than the third, but it holds handles.
  ASSERT_TRUE(fourth.ConnectUnix(path));
  EXPECT_TRUE(HonestCall(fourth));
  EXPECT_TRUE(third.WaitClosed());
  EXPECT_TRUE(HonestCall(second));

  // Both places hold a running request: a newcomer is closed at once.
  const uint64_t onSecond = second.GetInterface(second.ServiceLocator(), IActionB::IID);
  const uint64_t onFourth = fourth.GetInterface(fourth.ServiceLocator(), IActionB::IID);
  ASSERT_NE(0u, onSecond);
  ASSERT_NE(0u, onFourth);
  const uint64_t secondCall = second.NextCall();
  const uint64_t fourthCall = fourth.NextCall();
  ASSERT_TRUE(second.SendFrame(rawwire::kRequest, secondCall, Peer::CallRequest(onSecond, 0, {})));
  ASSERT_TRUE(fourth.SendFrame(rawwire::kRequest, fourthCall, Peer::CallRequest(onFourth, 0, {})));
  ASSERT_TRUE(WaitFor([&] { return busy.inside.load() == 2; }));
  ASSERT_TRUE(fifth.ConnectUnix(path));
  EXPECT_TRUE(fifth.WaitClosed());
  busy.letGo = true;
  Frame answer;
  EXPECT_TRUE(second.Await(secondCall, &answer));
  EXPECT_TRUE(fourth.Await(fourthCall, &answer));
  host.Stop();  // before what it serves goes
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
  EXPECT_TRUE(HonestCall(owner));
}

TEST_F(HostilePeerTest, TcpBindsLoopbackUnlessAnAddressIsGiven) {
  ASSERT_EQ(sOk, host.SetLimits(RemotingLimits()));
  uint16_t port = 0;
  ASSERT_EQ(sOk, host.StartTcp("", &port));
  EXPECT_EQ("127.0.0.1", host.boundAddress);
  Peer peer;
  ASSERT_TRUE(peer.ConnectTcp(port));
  EXPECT_TRUE(HonestCall(peer));
}

// An honest peer on a new connection, each of whose calls is answered
// within `ms`. The thread checker makes every step several times slower,
// and the bound grows with it.
bool HonestCallWithin(const std::string& path, int ms) {
#if defined(UNDER_THREAD_SANITIZER)
  ms *= 3;
#endif
  Peer peer;
  if (!peer.ConnectUnix(path)) return false;
  int64_t slowest = 0;
  auto timed = [&](uint64_t handle, uint16_t method, const Bytes& args, Frame* f) {
    const auto start = std::chrono::steady_clock::now();
    const bool answered = peer.Call(handle, method, args, f, ms);
    const auto took = std::chrono::steady_clock::now() - start;
    slowest = std::max<int64_t>(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    return answered && f->type == rawwire::kReply;
  };
  Frame f;
  if (!timed(1, 0, {}, &f) || f.payload.size() != 12) return false;
  Bytes args;
  rawwire::Put32(args, IActionA::IID);
  rawwire::Put32(args, 0);
  if (!timed(rawwire::Get64(f.payload.data() + 4), 1001, args, &f) || f.payload.size() != 12) return false;
  if (!timed(rawwire::Get64(f.payload.data() + 4), 0, {}, &f) || f.payload != Bytes{0x2a}) return false;
  EXPECT_LT(slowest, ms) << "the slowest answer took " << slowest << " ms";
  return slowest < ms;
}

TEST_F(HostilePeerTest, HeldIdleConnectionsShutNobodyOut) {
  if (!WithTrueHeapCount("HeldIdleConnectionsShutNobodyOut")) return;
  Untraced();
  Start();  // the limit of 256 connections
  auto round = [&] {
    std::vector<std::unique_ptr<Peer>> idle;
    ASSERT_NO_FATAL_FAILURE(ConnectSilent(&idle, 256));
    // Every place is held by a peer that never says a word; the one held
    // longest gives way, and the newcomer is served (the bound only keeps a
    // hang from passing).
    EXPECT_TRUE(HonestCallWithin(path, rawwire::kAnswerMs));
    EXPECT_TRUE(idle.front()->WaitClosed());
    EXPECT_TRUE(HonestCallWithin(path, rawwire::kAnswerMs));
    idle.clear();
    ASSERT_TRUE(WaitFor([&] { return host.observer.closed.load() == host.observer.opened.load(); }));
  };
  round();  // lists and maps have grown to their size once
  const MemoryMark mark;
  PeakSampler peak;
  round();
  // What the round's 258 connections took comes back, all but a tenth at
  // most: the server's own lists stay as large as the most connections it
  // has held at once, which depends on how fast it let the closed ones go.
  mark.ExpectBack((peak.Stop() - mark.Held()) / 10);
}

TEST_F(HostilePeerTest, PeersThatKeepAFrameAlwaysBegunShutNobodyOut) {
  Untraced();
  RemotingLimits limits;
  limits.frameTimeoutMs = 600000;  // only the limit decides here, not the sweep
  Start(limits);                   // 256 places
  // A frame the server answers nothing to: the protocol version.
  Bytes frame;
  rawwire::Put32(frame, rawwire::kVersion);
  rawwire::Put64(frame, 0);
  rawwire::Put32(frame, 4);
  rawwire::Put32(frame, 1);
  constexpr int kPlaces = 256;
  std::vector<std::unique_ptr<Peer>> trickle;
  ASSERT_NO_FATAL_FAILURE(ConnectSilent(&trickle, kPlaces));
  for (auto& peer : trickle) ASSERT_TRUE(peer->SendRaw(Bytes{frame[0]}));
  // Every place holds a frame begun and going on a byte at a time, whole
  // frames now and then: none is ever idle, none past its frame's time.
  std::atomic<bool> dripping{true};
  std::thread dripper([&] {
    std::vector<size_t> next(trickle.size(), 1);
    while (dripping) {
      for (size_t i = 0; i < trickle.size() && dripping; ++i) {
        (void)trickle[i]->SendRaw(Bytes{frame[next[i]++ % frame.size()]});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  // Honest peers come one after another and keep their places; each one is
  // answered, and each takes the place of one trickle.
  constexpr int kHonest = 16;
  std::vector<std::unique_ptr<Peer>> honest;
  for (int i = 0; i < kHonest; ++i) {
    honest.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(honest.back()->ConnectUnix(path));
    EXPECT_TRUE(HonestCall(*honest.back())) << "honest peer " << i;
  }
  dripping = false;
  dripper.join();
  int closed = 0;
  for (auto& peer : trickle) closed += peer->WaitClosed(0) ? 1 : 0;
  EXPECT_EQ(kHonest, closed);
  for (auto& peer : honest) EXPECT_TRUE(HonestCall(*peer));
}

TEST_F(HostilePeerTest, AQuietPeerThatHoldsASinkKeepsItsPlaceAndGetsItsEvent) {
  Untraced();
  RemotingLimits limits;
  limits.idleTimeoutMs = 500;
  Start(limits);  // 256 places
  // The server's side of the first connection, as an application that keeps
  // its subscribers would hold it.
  std::mutex mutex;
  objptr_t<IOrpcClient> endpoint;
  host.observer.onOpened = [&](IOrpcClient* e) {
    std::lock_guard<std::mutex> g(mutex);
    if (!endpoint) endpoint = objptr_t<IOrpcClient>(e);
  };
  Peer subscriber;
  ASSERT_TRUE(subscriber.ConnectUnix(path));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(mutex);
    return static_cast<bool>(endpoint);
  }));
  // It subscribes: the server takes hold of an object of the peer's, which
  // it will call when something happens.
  objptr_t<IServiceLocator> sink;
  auto subscribed = std::async(std::launch::async, [&] { return endpoint->GetServiceLocator(sink.receive()); });
  Frame request;
  ASSERT_TRUE(subscriber.ReadFrame(&request));
  ASSERT_EQ(rawwire::kRequest, request.type);
  Bytes handle;
  rawwire::Put32(handle, 0);
  rawwire::Put64(handle, 7);
  ASSERT_TRUE(subscriber.SendFrame(rawwire::kReply, request.call, handle));
  ASSERT_EQ(sOk, subscribed.get());

  // 300 newcomers that say nothing: the places run out, and the quiet ones
  // that hold nothing give way and are then swept as idle.
  std::vector<std::unique_ptr<Peer>> newcomers;
  ASSERT_NO_FATAL_FAILURE(ConnectSilent(&newcomers, 300));
  ASSERT_TRUE(WaitFor([&] { return host.observer.closed.load() == host.observer.opened.load() - 1; }));

  // Something happens: the subscriber, quiet all along, hears of it.
  objptr_t<IActionA> unused;
  auto event = std::async(std::launch::async, [&] { return sink->GetInterface(IActionA::IID, 0, unused.receive_void()); });
  ASSERT_TRUE(subscriber.ReadFrame(&request)) << "the subscriber was closed";
  ASSERT_EQ(rawwire::kRequest, request.type);
  ASSERT_GE(request.payload.size(), 14u);
  EXPECT_EQ(7u, rawwire::Get64(request.payload.data() + 4));
  ASSERT_TRUE(subscriber.SendFrame(rawwire::kReply, request.call, Bytes(12, 0)));
  EXPECT_EQ(eNoInterface, event.get());
  sink.reset();
  endpoint.reset();
  host.Stop();  // before what the observer's hook reaches goes
}

TEST_F(HostilePeerTest, AFrameLeftHalfwayAndAnIdleConnectionAreClosedInTheirTime) {
  Parked<IActionB> longCall;
  host.exported.Put(IActionB::IID, &longCall);
  RemotingLimits limits;
  // The test's own pauses are a small part of either limit.
  limits.frameTimeoutMs = 1000;
  limits.idleTimeoutMs = 2000;
  Start(limits);
  const auto start = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::steady_clock::now() - start; };

  // Half a header, and nothing more.
  Peer halfway;
  ASSERT_TRUE(halfway.ConnectUnix(path));
  ASSERT_TRUE(halfway.SendRaw(Bytes(10, 1)));
  // A call that lasts longer than the idle time, on a connection that holds
  // nothing once the call has begun.
  Peer busy;
  ASSERT_TRUE(busy.ConnectUnix(path));
  const uint64_t busyLocator = busy.ServiceLocator();
  const uint64_t onLongCall = busy.GetInterface(busyLocator, IActionB::IID);
  ASSERT_NE(0u, onLongCall);
  const uint64_t longCallNumber = busy.NextCall();
  ASSERT_TRUE(busy.SendFrame(rawwire::kRequest, longCallNumber, Peer::CallRequest(onLongCall, 0, {})));
  ASSERT_TRUE(WaitFor([&] { return longCall.entered.load(); }));
  Frame answer;
  for (uint64_t handle : {onLongCall, busyLocator}) {
    const uint64_t call = busy.NextCall();
    ASSERT_TRUE(busy.SendFrame(rawwire::kRequest, call, Peer::ReleaseRequest(handle, 1)));
    ASSERT_TRUE(busy.Await(call, &answer));
  }
  // Calls now and then, each frame sent in two pieces.
  Peer steady;
  ASSERT_TRUE(steady.ConnectUnix(path));
  const uint64_t locator = steady.ServiceLocator();
  ASSERT_NE(0u, locator);
  // Says nothing after its first call, and holds nothing.
  Peer quiet;
  ASSERT_TRUE(quiet.ConnectUnix(path));
  ASSERT_TRUE(HonestCall(quiet, rawwire::kAnswerMs, true));

  EXPECT_TRUE(halfway.WaitClosed());
  EXPECT_GE(since(), std::chrono::milliseconds(1000));
  bool steadyServed = true;
  while (since() < std::chrono::milliseconds(3000)) {
    Bytes frame;
    const Bytes request = Peer::CallRequest(locator, 1001, Bytes{0xf6, 0x74, 0xdf, 0xbb, 0, 0, 0, 0});
    rawwire::Put32(frame, rawwire::kRequest);
    const uint64_t call = steady.NextCall();
    rawwire::Put64(frame, call);
    rawwire::Put32(frame, uint32_t(request.size()));
    frame.insert(frame.end(), request.begin(), request.end());
    const Bytes first(frame.begin(), frame.begin() + 20);
    const Bytes rest(frame.begin() + 20, frame.end());
    steadyServed = steadyServed && steady.SendRaw(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    steadyServed = steadyServed && steady.SendRaw(rest) && steady.Await(call, &answer);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(steadyServed);
  EXPECT_TRUE(quiet.WaitClosed());
  // Busy past the idle time, holding nothing, yet answered; quiet
  // afterwards, then closed.
  longCall.letGo = true;
  EXPECT_TRUE(busy.Await(longCallNumber, &answer));
  EXPECT_TRUE(busy.WaitClosed());
  host.Stop();  // before what it serves goes
}

// Frames back to back, in writes that never end where a frame does: each
// frame counts from its own first byte, so an honest peer streaming them
// well above the floor rate for over two frame times stays open and gets
// every answer. A trickle is still closed past its frame's time, also one
// whose slow frame begins in the write that ends the frame before it.
TEST_F(HostilePeerTest, FramesBackToBackEachCountFromTheirOwnFirstByte) {
  RemotingLimits limits;
  // Far longer than a busy machine stalls the writer or the server's reader
  // within a frame; the floor rate stays 16 kB/s, so a frame of 12 kB
  // counted from the stream's first byte is overdue after it.
  limits.frameTimeoutMs = 5000;
  Start(limits);
  using Clock = std::chrono::steady_clock;
  auto msSince = [](Clock::time_point t) {
    return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
  };
  // Appends a frame to `stream`.
  auto append = [](Bytes* stream, uint32_t type, uint64_t call, const Bytes& payload) {
    rawwire::Put32(*stream, type);
    rawwire::Put64(*stream, call);
    rawwire::Put32(*stream, uint32_t(payload.size()));
    stream->insert(stream->end(), payload.begin(), payload.end());
  };

  Peer honest;
  ASSERT_TRUE(honest.ConnectUnix(path));
  const uint64_t handle = EchoHandle(honest);
  ASSERT_NE(0u, handle);
  // 450 calls of 12,036 bytes, sent as one stream in writes of 10,007 bytes
  // (no write ends where a frame does) a pause of 20 ms apart: at most
  // about 500 kB/s, and at least 10.8 s, over two frame times.
  constexpr int kCalls = 450;
  constexpr uint32_t kUnits = 12000;
  constexpr size_t kPiece = 10007;
  constexpr uint64_t kFirstCall = 100000;
  Bytes stream;
  const Bytes request = Peer::CallRequest(handle, 0, BigText(kUnits));
  for (int i = 0; i < kCalls; ++i) append(&stream, rawwire::kRequest, kFirstCall + i, request);
  for (size_t end = kPiece; end < stream.size(); end += kPiece) ASSERT_NE(0u, end % (stream.size() / kCalls));

  // The trickle: a whole frame (a protocol version, answered with nothing)
  // and the first bytes of a request of 64 kB in one write, then 100 bytes
  // every 20 ms: 5 kB/s, below the floor rate.
  Peer trickle;
  ASSERT_TRUE(trickle.ConnectUnix(path));
  Bytes slow;
  append(&slow, rawwire::kVersion, 0, Bytes{1, 0, 0, 0});
  append(&slow, rawwire::kRequest, 1, Bytes(64 * 1024, 0));
  int64_t trickleClosedMs = -1;
  bool trickleEnded = false;
  std::thread trickler([&] {
    const Clock::time_point first = Clock::now();
    if (!trickle.SendRaw(Bytes(slow.begin(), slow.begin() + 200))) return;
    for (size_t at = 200; at < slow.size(); at += 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const size_t end = std::min(slow.size(), at + 100);
      if (trickle.WaitClosed(0) || !trickle.SendRaw(Bytes(slow.begin() + at, slow.begin() + end))) break;
      trickleEnded = end == slow.size();
    }
    if (trickle.WaitClosed()) trickleClosedMs = msSince(first);
  });

  // The honest peer reads every answer as it comes.
  std::atomic<int> answered{0};
  std::vector<bool> seen(kCalls, false);
  std::thread reader([&] {
    Frame f;
    while (answered.load() < kCalls && honest.ReadFrame(&f)) {
      const bool ours = f.type == rawwire::kReply && f.call >= kFirstCall && f.call < kFirstCall + kCalls &&
                        !seen[f.call - kFirstCall] && f.payload.size() > kUnits;
      EXPECT_TRUE(ours) << "frame type " << f.type << ", call " << f.call << ", " << f.payload.size() << " bytes";
      if (!ours) return;
      seen[f.call - kFirstCall] = true;
      ++answered;
    }
  });
  const Clock::time_point started = Clock::now();
  bool sent = true;
  for (size_t at = 0; at < stream.size() && sent; at += kPiece) {
    const size_t end = std::min(stream.size(), at + kPiece);
    sent = honest.SendRaw(Bytes(stream.begin() + at, stream.begin() + end));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int64_t streamedMs = msSince(started);
  reader.join();
  trickler.join();

  EXPECT_TRUE(sent) << "the honest peer was closed";
  EXPECT_EQ(kCalls, answered.load()) << "answers to the honest peer's calls, streamed over " << streamedMs << " ms";
  EXPECT_GT(streamedMs, int64_t(2 * limits.frameTimeoutMs));
  // The premise: far above the floor rate, however busy the machine.
  EXPECT_GT(uint64_t(stream.size()) * 1000, 4ull * limits.minFrameRate * uint64_t(streamedMs))
      << stream.size() << " bytes in " << streamedMs << " ms";
  // Still open, and served.
  EXPECT_TRUE(HonestCall(honest));
  // The trickle: closed past its frame's time, before its frame had ended.
  EXPECT_GE(trickleClosedMs, int64_t(limits.frameTimeoutMs));
  EXPECT_FALSE(trickleEnded) << "the trickle was let send its whole frame";
}

// Method 0 of IActionB: the caller's place among all calls started.
class Ordered final : public Served<IActionB> {
 public:
  explicit Ordered(std::atomic<int>* starts) : m_starts(starts) {}
  result_t Run() override {
    place = ++*m_starts;
    return sOk;
  }
  std::atomic<int> place{0};

 private:
  std::atomic<int>* m_starts;
};

// Method 0 of IActionA: counts its start and stays until let go, the calls
// one by one in the order they started.
class SlowOrdered final : public Served<IActionA> {
 public:
  explicit SlowOrdered(std::atomic<int>* starts) : m_starts(starts) {}
  result_t Run() override {
    ++*m_starts;
    const int me = started++;
    WaitFor([this, me] { return letGo.load() > me; });
    return sOk;
  }
  std::atomic<int> started{0};
  std::atomic<int> letGo{0};

 private:
  std::atomic<int>* m_starts;
};

TEST_F(HostilePeerTest, ACrowdedConnectionDelaysAnotherByOneCallAtMost) {
  std::atomic<int> starts{0};
  SlowOrdered slow(&starts);
  Ordered quick(&starts);
  // However the test ends, the crowd's calls are let go and the server stops
  // before what it serves goes.
  struct LetGo {
    SlowOrdered& slow;
    testing::RemoteHost& host;
    ~LetGo() {
      slow.letGo = 1 << 20;
      host.Stop();
    }
  } letGo{slow, host};
  host.exported.Put(IActionA::IID, &slow);
  host.exported.Put(IActionB::IID, &quick);
  // One pool of four threads for the whole server.
  objptr_t<remote::IOrpcServerFactorySettings> settings;
  ASSERT_EQ(sOk, host.Factory()->QueryInterface(remote::IOrpcServerFactorySettings::IID, settings.receive_void()));
  remote::ThreadBasedORPCServerFactorySettings pool;
  pool.maxProcessorThreads = 4;
  pool.maxRequestQueueLength = 100;
  pool.limitPerServer = true;
  ASSERT_EQ(sOk, settings->SetSettings(&pool));
  Start();

  Peer crowd, other;
  ASSERT_TRUE(crowd.ConnectUnix(path));
  ASSERT_TRUE(other.ConnectUnix(path));
  const uint64_t onSlow = crowd.GetInterface(crowd.ServiceLocator(), IActionA::IID);
  const uint64_t onQuick = other.GetInterface(other.ServiceLocator(), IActionB::IID);
  ASSERT_NE(0u, onSlow);
  ASSERT_NE(0u, onQuick);
  std::vector<uint64_t> calls;
  for (int i = 0; i < 16; ++i) {
    calls.push_back(crowd.NextCall());
    ASSERT_TRUE(crowd.SendFrame(rawwire::kRequest, calls.back(), Peer::CallRequest(onSlow, 0, {})));
  }
  ASSERT_TRUE(WaitFor([&] { return slow.started.load() == 4; }));
  // The pool's four threads are busy with the crowd when the other call has come.
  const uint64_t otherCall = other.NextCall();
  ASSERT_TRUE(other.SendFrame(rawwire::kRequest, otherCall, Peer::CallRequest(onQuick, 0, {})));
  // A connection's frames are handled in the order read, and the service
  // object is answered where it is read: once it has answered, the call
  // before it waits in the queue.
  ASSERT_NE(0u, other.ServiceLocator());
  slow.letGo = 1;
  Frame answer;
  ASSERT_TRUE(other.Await(otherCall, &answer, 60000));
  EXPECT_EQ(rawwire::kReply, answer.type);
  // The first of them to finish took the other connection's call, not the
  // crowd's next twelve.
  EXPECT_EQ(5, quick.place.load());
  slow.letGo = 16;
  // The crowd's answers come in any order.
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(crowd.ReadFrame(&answer, 60000));
}

TEST_F(HostilePeerTest, AStormOfPipelinedCallsStaysWithinEachConnectionsThreads) {
  if (!WithTrueHeapCount("AStormOfPipelinedCallsStaysWithinEachConnectionsThreads")) return;
  Untraced();
  // Two threads for each connection.
  objptr_t<remote::IOrpcServerFactorySettings> settings;
  ASSERT_EQ(sOk, host.Factory()->QueryInterface(remote::IOrpcServerFactorySettings::IID, settings.receive_void()));
  remote::ThreadBasedORPCServerFactorySettings two;
  two.maxProcessorThreads = 2;
  ASSERT_EQ(sOk, settings->SetSettings(&two));
  Start();
  ASSERT_TRUE(HonestCallWithin(path, rawwire::kAnswerMs));
  std::atomic<bool> sampling{true};
  std::atomic<int> peakThreads{0};
  std::thread sampler([&] {
    while (sampling) {
      peakThreads = std::max(peakThreads.load(), ThreadCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int threadsBefore = ThreadCount();

  // 250 peers send eight calls each at once.
  constexpr int kPeers = 250;
  constexpr int kPipelined = 8;
  auto round = [&] {
    std::vector<std::unique_ptr<Peer>> storm;
    std::vector<uint64_t> handles;
    const uint64_t receivedBefore = RequestsReceived();
    for (int i = 0; i < kPeers; ++i) {
      storm.push_back(std::make_unique<Peer>());
      ASSERT_TRUE(storm.back()->ConnectUnix(path));
      handles.push_back(storm.back()->GetInterface(storm.back()->ServiceLocator(), IActionA::IID));
      ASSERT_NE(0u, handles.back());
    }
    for (int i = 0; i < kPeers; ++i) {
      Bytes frames;
      for (int k = 0; k < kPipelined; ++k) {
        const Bytes request = Peer::CallRequest(handles[i], 0, {});
        rawwire::Put32(frames, rawwire::kRequest);
        rawwire::Put64(frames, 100 + k);
        rawwire::Put32(frames, uint32_t(request.size()));
        frames.insert(frames.end(), request.begin(), request.end());
      }
      ASSERT_TRUE(storm[i]->SendRaw(frames)) << "peer " << i << ": " << std::strerror(errno);
    }
    // Once the server has taken in the 2000 calls, one more peer is still
    // served (that its calls go before the crowd's is the crowded-connection
    // test's to show; the bound here only keeps a hang from passing).
    EXPECT_TRUE(WaitFor([&] { return RequestsReceived() >= receivedBefore + kPeers * kPipelined; }, 60000));
    EXPECT_TRUE(HonestCallWithin(path, rawwire::kAnswerMs));
    // The answers of one connection come in any order.
    int answered = 0;
    for (auto& peer : storm) {
      Frame answer;
      for (int k = 0; k < kPipelined && peer->ReadFrame(&answer); ++k)
        if (answer.type == rawwire::kReply && answer.call >= 100 && answer.call < 100 + kPipelined) ++answered;
    }
    EXPECT_EQ(kPeers * kPipelined, answered);
    storm.clear();
    ASSERT_TRUE(WaitFor([&] { return host.observer.closed.load() == host.observer.opened.load(); }));
    // A connection's threads end with it.
    int threads = 0;
    EXPECT_TRUE(WaitFor([&] { return (threads = ThreadCount()) <= threadsBefore + 4; }, 60000))
        << threads << " threads, " << threadsBefore << " before the storm";
  };
  round();
  const MemoryMark mark;
  round();
  sampling = false;
  sampler.join();
  // Each connection's two at most, a close processor's two and a few to spare.
  EXPECT_LE(peakThreads.load(), threadsBefore + 2 * kPeers + 2 + 4);
  mark.ExpectBack();
}

TEST_F(HostilePeerTest, ANewPeerIsServedWhileOthersRequestsRun) {
  Parked<IActionB> busy;
  host.exported.Put(IActionB::IID, &busy);
  Start();
  Peer first, second;
  std::vector<uint64_t> calls;
  ASSERT_NO_FATAL_FAILURE(TakeTwoRequestThreads(busy, first, second, &calls));
  // Their threads are taken: the newcomer's locator, its look-up, an
  // interface query, its releases and its own call need none of them.
  Peer newcomer;
  ASSERT_TRUE(newcomer.ConnectUnix(path));
  const uint64_t locator = newcomer.ServiceLocator();
  ASSERT_NE(0u, locator);
  const uint64_t action = newcomer.GetInterface(locator, IActionA::IID);
  ASSERT_NE(0u, action);
  Bytes iid;
  rawwire::Put32(iid, IActionA::IID);
  Frame answer;
  ASSERT_TRUE(newcomer.Call(action, 1000, iid, &answer));
  EXPECT_EQ(rawwire::kReply, answer.type);
  const uint64_t release = newcomer.NextCall();
  ASSERT_TRUE(newcomer.SendFrame(rawwire::kRequest, release, Peer::ReleaseRequest(locator, 1)));
  ASSERT_TRUE(newcomer.Await(release, &answer));
  ASSERT_TRUE(newcomer.Call(action, 0, {}, &answer));
  EXPECT_EQ(Bytes{0x2a}, answer.payload);
  EXPECT_EQ(2, busy.inside.load());
  EXPECT_FALSE(busy.left.load());
  busy.letGo = true;
  EXPECT_TRUE(first.Await(calls[0], &answer));
  EXPECT_TRUE(second.Await(calls[1], &answer));
  host.Stop();  // before what it serves goes
}

// What one peer runs in a child process of its own: it keeps opening
// connections, one every few milliseconds, and asks each for the server's
// locator (28 bytes, and the server holds a handle for it), keeps all that
// are answered and lets go of those the server closes, until `stopFd` is
// readable or hung up.
struct Holder : Dial {
  // TCP from each of the first `sources` in turn.
  int sources = 0;
  sockaddr_in source[4]{};
  uint8_t request[16 + 18] = {};
  int stopFd = -1;
};

// In the forked child: system calls only, nothing allocated.
[[noreturn]] void HoldAsManyAsItCan(const Holder& plan) {
  if (plan.otherUser && (::setgid(plan.gid) != 0 || ::setuid(plan.uid) != 0)) ::_exit(90);
  constexpr int kMost = 128;
  int fds[kMost];
  int n = 0;
  int next = 0;
  for (;;) {
    pollfd stop{plan.stopFd, POLLIN, 0};
    if (::poll(&stop, 1, 5) != 0) break;
    for (int i = 0; i < n;) {
      pollfd p{fds[i], POLLIN, 0};
      uint8_t answer[256];
      if (::poll(&p, 1, 0) > 0 &&
          ((p.revents & (POLLHUP | POLLERR)) || ::recv(fds[i], answer, sizeof(answer), MSG_DONTWAIT) <= 0)) {
        ::close(fds[i]);
        fds[i] = fds[--n];
        continue;
      }
      ++i;
    }
    if (n == kMost) continue;
    const int fd = ::socket(plan.server.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const sockaddr_in* source = plan.sources ? &plan.source[next++ % plan.sources] : nullptr;
    if ((!source || ::bind(fd, reinterpret_cast<const sockaddr*>(source), sizeof(*source)) == 0) &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&plan.server), plan.serverLength) == 0 &&
        ::send(fd, plan.request, sizeof(plan.request), MSG_NOSIGNAL) == ssize_t(sizeof(plan.request)))
      fds[n++] = fd;
    else
      ::close(fd);
  }
  for (int i = 0; i < n; ++i) ::close(fds[i]);
  ::_exit(0);
}

// Over a Unix-domain socket another process is another peer; over TCP a
// peer on this machine is the user owning its socket, however many local
// addresses it connects from, and the honest peers here are another user's.
TEST_F(HostilePeerTest, OnePeerHoldingAHandleOnEveryConnectionItOpensShutsOutNoOtherPeer) {
  const struct {
    const char* name;
    bool tcp;  // else a Unix-domain socket, where the peer is a process
    std::vector<uint32_t> sources;
  } cases[] = {{"over a Unix-domain socket, another process", false, {}},
               {"over TCP, another local user from 127.0.0.1", true, {0x7f000001}},
               {"over TCP, another local user from 127.0.0.2 to 127.0.0.5", true,
                {0x7f000002, 0x7f000003, 0x7f000004, 0x7f000005}},
               {"over TCP, another local user from 127.0.0.1 and three more", true,
                {0x7f000001, 0x7f000006, 0x7f000007, 0x7f000008}}};
  RemotingLimits limits;
  limits.maxConnections = 32;
  limits.maxPlacesPerPeer = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tcp && ::geteuid() != 0) {
      std::printf("skipped, it needs to switch to another user: %s\n", c.name);
      continue;
    }
    Holder plan;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(Restart(limits, c.tcp, &port, &plan));
    for (uint32_t address : c.sources) {
      plan.source[plan.sources].sin_family = AF_INET;
      plan.source[plan.sources++].sin_addr.s_addr = htonl(address);
    }
    Bytes request;
    rawwire::Put32(request, rawwire::kRequest);
    rawwire::Put64(request, 1);
    const Bytes locator = Peer::CallRequest(1, 0, {});
    rawwire::Put32(request, uint32_t(locator.size()));
    request.insert(request.end(), locator.begin(), locator.end());
    ASSERT_EQ(sizeof(plan.request), request.size());
    std::memcpy(plan.request, request.data(), request.size());
    int stop[2];
    ASSERT_EQ(0, ::pipe2(stop, O_CLOEXEC));
    plan.stopFd = stop[0];
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::close(stop[1]);
      HoldAsManyAsItCan(plan);
    }
    ::close(stop[0]);
    // It has taken every place.
    EXPECT_TRUE(WaitFor([&] { return host.observer.opened.load() >= int(limits.maxConnections); }, 60000));
    // Honest peers come one after another while it goes on, are answered
    // and keep their places. The bounds keep a hang from passing: the server
    // is kept busy by the churn meanwhile.
    std::vector<std::unique_ptr<Peer>> honest;
    for (int i = 0; i < 5; ++i) {
      honest.push_back(std::make_unique<Peer>());
      ASSERT_TRUE(c.tcp ? honest.back()->ConnectTcp(port) : honest.back()->ConnectUnix(path));
      EXPECT_TRUE(HonestCall(*honest.back())) << "honest peer " << i;
    }
    // Every place has changed hands twice meanwhile, and the honest peers,
    // quiet all along, still have theirs.
    const int opened = host.observer.opened.load();
    EXPECT_TRUE(WaitFor([&] { return host.observer.opened.load() >= opened + 2 * int(limits.maxConnections); }, 60000));
    for (auto& peer : honest) EXPECT_TRUE(HonestCall(*peer));
    ::close(stop[1]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    honest.clear();
  }
  host.Stop();
}

TEST_F(HostilePeerTest, ALookUpForwardedToAnotherPeerReachesItWhileOthersRequestsRun) {
  // A server on the host's transport, whose loop also reads the server's own
  // connection to another peer, A.
  objptr_t<IObject> transport;
  ASSERT_EQ(sOk, remote::CreateTransport(&host.locator, remote::kSelfThreadedTransportClsid,
                                         remote::ITransportService::IID, transport.receive_void()));
  host.locator.Put(remote::ITransportService::IID, transport.get());
  Parked<IActionB> busy;
  host.exported.Put(IActionB::IID, &busy);
  remote::UdsServerParams params;
  params.path = path.c_str();
  const remote::TypedServerParams typed{&params, remote::kUdsServerParamsType};
  objptr_t<remote::IOrpcServer> server;
  ASSERT_EQ(sOk, host.Factory()->CreateServer(&typed, server.receive()));
  objptr_t<remote::IServiceExport> exports;
  ASSERT_EQ(sOk, server->QueryInterface(remote::IServiceExport::IID, exports.receive_void()));
  ASSERT_EQ(sOk, exports->SetServiceLocator(&host.exported));
  ASSERT_EQ(sOk, server->Start(&host.observer));

  // Two requests run.
  Peer first, second;
  std::vector<uint64_t> calls;
  ASSERT_NO_FATAL_FAILURE(TakeTwoRequestThreads(busy, first, second, &calls));

  // The server is a client of A, and hands out A's locator as its own.
  const std::string elsewhere = folder.File("a.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, elsewhere.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, ::listen(listener, 4));
  objptr_t<IObjectFactory> factory;
  objptr_t<remote::IOrpcClientConnector> connector;
  ASSERT_EQ(sOk, remote::RemotingModuleGetObjectFactory(&host.locator, remote::kOrpcClientConnectorClsid,
                                                        factory.receive()));
  ASSERT_EQ(sOk, factory->CreateInstance(&host.locator, remote::IOrpcClientConnector::IID, connector.receive_void()));
  remote::UdsConnectorSettings settings{0, 1, 0, false, string_t(elsewhere.c_str())};
  const remote::ConnectorSettingsRef ref{&settings, remote::kUdsConnectorSettingsKind};
  objptr_t<IOrpcClient> toA;
  ASSERT_EQ(sOk, connector->Connect(&ref, toA.receive()));
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  Peer a;
  a.Adopt(accepted);
  objptr_t<IServiceLocator> locatorOfA;
  auto got = std::async(std::launch::async, [&] { return toA->GetServiceLocator(locatorOfA.receive()); });
  Frame f;
  ASSERT_TRUE(a.ReadFrame(&f));
  Bytes handleSeven;
  rawwire::Put32(handleSeven, 0);
  rawwire::Put64(handleSeven, 7);
  ASSERT_TRUE(a.SendFrame(rawwire::kReply, f.call, handleSeven));
  ASSERT_EQ(sOk, got.get());
  ASSERT_EQ(sOk, exports->SetServiceLocator(locatorOfA.get()));

  // A newcomer asks the server's locator for an interface: the server asks A.
  Peer newcomer;
  ASSERT_TRUE(newcomer.ConnectUnix(path));
  const uint64_t forwarded = newcomer.ServiceLocator();
  ASSERT_NE(0u, forwarded);
  Bytes args;
  rawwire::Put32(args, IActionA::IID);
  rawwire::Put32(args, 0);
  const uint64_t lookUp = newcomer.NextCall();
  ASSERT_TRUE(newcomer.SendFrame(rawwire::kRequest, lookUp, Peer::CallRequest(forwarded, 1001, args)));
  bool asked = false;
  while (!asked && a.ReadFrame(&f)) {
    if (f.type != rawwire::kRequest || f.payload.size() < 14) continue;
    if (rawwire::Get32(f.payload.data()) == 2) {  // a release: answered and passed over
      a.SendFrame(rawwire::kReply, f.call, {});
      continue;
    }
    asked = true;
    EXPECT_EQ(7u, rawwire::Get64(f.payload.data() + 4));
    EXPECT_EQ(1001u, uint32_t(f.payload[12] | f.payload[13] << 8));
    Bytes none;
    rawwire::Put32(none, uint32_t(eNoInterface));
    rawwire::Put64(none, 0);
    ASSERT_TRUE(a.SendFrame(rawwire::kReply, f.call, none));
  }
  EXPECT_TRUE(asked) << "A was never asked";
  Frame answer;
  ASSERT_TRUE(newcomer.Await(lookUp, &answer));
  ASSERT_EQ(rawwire::kReply, answer.type);
  ASSERT_EQ(12u, answer.payload.size());
  EXPECT_EQ(uint32_t(eNoInterface), rawwire::Get32(answer.payload.data()));
  EXPECT_EQ(2, busy.inside.load());
  EXPECT_FALSE(busy.left.load());

  busy.letGo = true;
  EXPECT_TRUE(first.Await(calls[0], &answer));
  EXPECT_TRUE(second.Await(calls[1], &answer));
  ASSERT_EQ(sOk, server->Stop());  // its connections' stubs let go of A's locator
  exports->SetServiceLocator(nullptr);
  exports.reset();
  server.reset();
  locatorOfA.reset();
  toA->Close();
  toA.reset();
  objptr_t<IShutdown> shutdown;
  if (Succeeded(transport->QueryInterface(IShutdown::IID, shutdown.receive_void()))) shutdown->Shutdown();
  shutdown.reset();
  host.locator.Put(remote::ITransportService::IID, nullptr);
  ::close(listener);
}

// What the server hands its peers: IItemProperties is looked up in the
// locator of another peer, A, once the server has one; the rest is the
// server's own.
class ForwardingLocator final : public testing::ServiceTestLocator {
 public:
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    IServiceLocator* elsewhere = remote.load();
    if (iid == IItemProperties::IID && elsewhere) return elsewhere->GetInterface(iid, clsid, out);
    return ServiceTestLocator::GetInterface(iid, clsid, out);
  }
  std::atomic<IServiceLocator*> remote{nullptr};
};

// Its method looks something up in A: a call that waits on another peer.
class Relay final : public Served<IActionB> {
 public:
  explicit Relay(ForwardingLocator& forwarder) : m_forwarder(forwarder) {}
  result_t Run() override {
    objptr_t<IObject> found;
    IServiceLocator* elsewhere = m_forwarder.remote.load();
    return elsewhere ? elsewhere->GetInterface(IItemProperties::IID, 0, found.receive_void()) : eNotInitialized;
  }

 private:
  ForwardingLocator& m_forwarder;
};

// A, as a peer that never answers a look-up: it counts those under way and,
// when told to, sends a request nested in each of them every 500 ms, which
// starts its waiting caller's time again. Releases it answers.
class SilentPeer {
 public:
  explicit SilentPeer(bool nests) : m_nests(nests) {}
  ~SilentPeer() { Stop(); }
  // Once it has given its locator.
  void Start() {
    m_thread = std::thread([this] { Serve(); });
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  int UnderWay() {
    std::lock_guard<std::mutex> g(m_mutex);
    return int(m_lookUps.size());
  }
  Peer peer;
  // Answers to its nested requests: each began its waiting caller's time anew.
  std::atomic<int> nestedAnswered{0};

 private:
  void Serve() {
    auto lastNest = std::chrono::steady_clock::now();
    while (!m_stop) {
      pollfd ready{peer.Fd(), POLLIN, 0};
      if (::poll(&ready, 1, 20) == 1) {
        Frame f;
        if (!peer.ReadFrame(&f, 60000)) return;
        if (f.type == rawwire::kRequest && f.payload.size() >= 16 && rawwire::Get32(f.payload.data()) == 2) {
          peer.SendFrame(rawwire::kReply, f.call, {});
        } else if (f.type == rawwire::kRequest && f.payload.size() >= 14 &&
                   uint32_t(f.payload[12] | f.payload[13] << 8) == 1001) {
          std::lock_guard<std::mutex> g(m_mutex);
          m_lookUps.push_back(f.call);
        } else if (f.type == rawwire::kReply || f.type == rawwire::kErrorReply) {
          ++nestedAnswered;
        }
      }
      if (m_nests && std::chrono::steady_clock::now() - lastNest > std::chrono::milliseconds(500)) {
        lastNest = std::chrono::steady_clock::now();
        std::vector<uint64_t> parents;
        {
          std::lock_guard<std::mutex> g(m_mutex);
          parents = m_lookUps;
        }
        for (uint64_t parent : parents) {
          Bytes nested;
          rawwire::Put64(nested, parent);
          const Bytes request = Peer::CallRequest(1, 0, {});
          nested.insert(nested.end(), request.begin(), request.end());
          peer.SendFrame(rawwire::kNested, peer.NextCall(), nested);
        }
      }
    }
  }

  const bool m_nests;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<uint64_t> m_lookUps;
  std::thread m_thread;
};

// However many requests of one connection, or of many, wait on a peer that
// never answers (look-ups forwarded to it, or calls of a method that looks
// something up there), another connection sets up, looks up the server's own
// object and calls it while every one of them still waits; and the server
// stops without waiting for that peer, with a call time-out or with none.
// The time-out is far beyond what a row takes: a request that waited for it
// would fail the row.
TEST_F(HostilePeerTest, AnotherPeersRequestsWaitOnNoneStalledOnAPeerThatNeverAnswers) {
  Untraced();
  objptr_t<IObject> transport;
  ASSERT_EQ(sOk, remote::CreateTransport(&host.locator, remote::kSelfThreadedTransportClsid,
                                         remote::ITransportService::IID, transport.receive_void()));
  host.locator.Put(remote::ITransportService::IID, transport.get());
  objptr_t<IObjectFactory> factory;
  objptr_t<remote::IOrpcClientConnector> connector;
  ASSERT_EQ(sOk, remote::RemotingModuleGetObjectFactory(&host.locator, remote::kOrpcClientConnectorClsid,
                                                        factory.receive()));
  ASSERT_EQ(sOk, factory->CreateInstance(&host.locator, remote::IOrpcClientConnector::IID, connector.receive_void()));
  ForwardingLocator forwarder;
  forwarder.Put(IActionA::IID, &action);
  Relay relay(forwarder);
  forwarder.Put(IActionB::IID, &relay);
  const std::string elsewhere = folder.File("a.sock");
  const uint32_t threadsPerConnection = remote::ThreadBasedORPCServerFactorySettings().maxProcessorThreads;
  constexpr uint32_t kLong = 120000;
  const struct {
    const char* name;
    bool calls;  // else look-ups
    int underWay;
    bool oneConnection;
    bool nested;
    uint32_t timeoutMs;
  } cases[] = {
      {"2 look-ups on one connection", false, 2, true, false, kLong},
      {"16 look-ups on one connection", false, 16, true, false, kLong},
      {"64 look-ups on one connection", false, 64, true, false, kLong},
      {"2 look-ups on as many connections", false, 2, false, false, kLong},
      {"16 look-ups on as many connections", false, 16, false, false, kLong},
      {"64 look-ups on as many connections", false, 64, false, false, kLong},
      {"2 calls on one connection", true, 2, true, false, kLong},
      {"16 calls on one connection", true, 16, true, false, kLong},
      {"64 calls on one connection", true, 64, true, false, kLong},
      {"2 calls on as many connections", true, 2, false, false, kLong},
      {"16 calls on as many connections", true, 16, false, false, kLong},
      {"64 calls on as many connections", true, 64, false, false, kLong},
      {"16 look-ups on as many connections, each kept waiting by nested requests", false, 16, false, true, kLong},
      {"16 look-ups on as many connections, the peer's without a time-out", false, 16, false, false, 0},
      {"64 calls on as many connections, the peer's without a time-out", true, 64, false, false, 0},
  };
  // However a row ends, the server lets go of the forwarder before it goes.
  struct StopFirst {
    testing::RemoteHost& host;
    ~StopFirst() { host.Stop(); }
  } stopFirst{host};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.Stop();
    host.observer.stop = false;
    ASSERT_NO_FATAL_FAILURE(Start());
    objptr_t<remote::IServiceExport> exports;
    ASSERT_EQ(sOk, host.server->QueryInterface(remote::IServiceExport::IID, exports.receive_void()));
    ASSERT_EQ(sOk, exports->SetServiceLocator(&forwarder));

    // The server's own connection to A, and A's locator from it.
    ::unlink(elsewhere.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, elsewhere.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, ::listen(listener, 4));
    remote::UdsConnectorSettings settings{0, 1, c.timeoutMs, false, string_t(elsewhere.c_str())};
    const remote::ConnectorSettingsRef ref{&settings, remote::kUdsConnectorSettingsKind};
    objptr_t<IOrpcClient> toA;
    ASSERT_EQ(sOk, connector->Connect(&ref, toA.receive()));
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(accepted, 0);
    SilentPeer a(c.nested);
    objptr_t<IServiceLocator> locatorOfA;
    {
      a.peer.Adopt(accepted);
      auto got = std::async(std::launch::async, [&] { return toA->GetServiceLocator(locatorOfA.receive()); });
      Frame f;
      ASSERT_TRUE(a.peer.ReadFrame(&f, 60000));
      Bytes handleSeven;
      rawwire::Put32(handleSeven, 0);
      rawwire::Put64(handleSeven, 7);
      ASSERT_TRUE(a.peer.SendFrame(rawwire::kReply, f.call, handleSeven));
      ASSERT_EQ(sOk, got.get());
      a.Start();
    }
    forwarder.remote = locatorOfA.get();

    // The crowd's requests go out, and as many as can run wait on A.
    std::vector<std::unique_ptr<Peer>> crowd;
    for (int i = 0; i < (c.oneConnection ? 1 : c.underWay); ++i) {
      crowd.push_back(std::make_unique<Peer>());
      ASSERT_TRUE(crowd.back()->ConnectUnix(path));
    }
    std::vector<Bytes> requests;
    for (auto& peer : crowd) {
      const uint64_t locator = peer->ServiceLocator();
      ASSERT_NE(0u, locator);
      if (c.calls) {
        const uint64_t onRelay = peer->GetInterface(locator, IActionB::IID);
        ASSERT_NE(0u, onRelay);
        requests.push_back(Peer::CallRequest(onRelay, 0, {}));
      } else {
        Bytes args;
        rawwire::Put32(args, IItemProperties::IID);
        rawwire::Put32(args, 0);
        requests.push_back(Peer::CallRequest(locator, 1001, args));
      }
    }
    for (int i = 0; i < c.underWay; ++i) {
      const size_t who = c.oneConnection ? 0 : size_t(i);
      ASSERT_TRUE(crowd[who]->SendFrame(rawwire::kRequest, crowd[who]->NextCall(), requests[who]));
    }
    const int waiting = c.oneConnection ? std::min(c.underWay, int(threadsPerConnection)) : c.underWay;
    ASSERT_TRUE(WaitFor([&] { return a.UnderWay() >= waiting; }, 60000)) << a.UnderWay() << " under way";
    // Each waiting caller has run two requests nested in its call.
    if (c.nested) {
      ASSERT_TRUE(WaitFor([&] { return a.nestedAnswered.load() >= 2 * waiting; }, 60000));
    }

    // Another connection is served meanwhile, and every one of them still waits.
    Peer other;
    ASSERT_TRUE(other.ConnectUnix(path));
    EXPECT_TRUE(HonestCall(other));
    EXPECT_EQ(waiting, a.UnderWay());
    for (auto& peer : crowd) {
      pollfd answered{peer->Fd(), POLLIN, 0};
      EXPECT_EQ(0, ::poll(&answered, 1, 0)) << "a request of the crowd has ended";
    }

    // The server stops without waiting for A.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      host.Stop();
      stopped = true;
    });
    EXPECT_TRUE(WaitFor([&] { return stopped.load(); })) << "Stop waited for the peer that never answers";
    if (!stopped) a.peer.Close();  // lets the server go, so that the test ends
    stopper.join();
    for (auto& peer : crowd) EXPECT_TRUE(peer->WaitClosed());

    forwarder.remote = nullptr;
    toA->Close();
    locatorOfA.reset();
    toA.reset();
    a.Stop();
  }
  host.Stop();  // before what it serves goes
  objptr_t<IShutdown> shutdown;
  if (Succeeded(transport->QueryInterface(IShutdown::IID, shutdown.receive_void()))) shutdown->Shutdown();
  host.locator.Put(remote::ITransportService::IID, nullptr);
}

// What a peer runs in a child process of its own: on the i-th of `n`
// connections it finds IActionB of class id i (0 with `oneObject`) and calls
// it `calls` times, then writes 'r' to `readyFd` and waits until `stopFd` is
// readable or hung up. With `hangUp` it hangs up on each connection once its
// calls are sent and `stopFd` gives it a byte for going on (it writes 's' to
// `readyFd` for one), or once it was turned away; when stopped it tries one
// more connection, and its exit code says whether that one was served. The
// frames are made before the fork; the handles the server gives go into
// copies of them.
struct Parker : Dial {
  int n = 0;
  int calls = 1;
  bool oneObject = false;
  bool hangUp = false;
  uint8_t locator[16 + 18] = {};
  uint8_t lookUp[16 + 18 + 8] = {};  // the locator's handle at 20, the class id at 38
  uint8_t call[16 + 18] = {};        // the object's handle at 20
  int readyFd = -1;
  int stopFd = -1;

  Parker() {
    auto frame = [](uint8_t* out, size_t size, uint64_t call, const Bytes& request) {
      Bytes b;
      rawwire::Put32(b, rawwire::kRequest);
      rawwire::Put64(b, call);
      rawwire::Put32(b, uint32_t(request.size()));
      b.insert(b.end(), request.begin(), request.end());
      EXPECT_EQ(size, b.size());
      std::memcpy(out, b.data(), std::min(size, b.size()));
    };
    Bytes iid;
    rawwire::Put32(iid, IActionB::IID);
    rawwire::Put32(iid, 0);
    frame(locator, sizeof(locator), 1, Peer::CallRequest(1, 0, {}));
    frame(lookUp, sizeof(lookUp), 2, Peer::CallRequest(0, 1001, iid));
    frame(call, sizeof(call), 3, Peer::CallRequest(0, 0, {}));
  }
};

// Sends a frame and, given where, reads the handle of its 12-byte answer.
bool Exchange(int fd, const uint8_t* frame, size_t size, uint8_t* handle) {
  if (::send(fd, frame, size, MSG_NOSIGNAL) != ssize_t(size)) return false;
  if (!handle) return true;
  uint8_t answer[16 + 12];
  size_t got = 0;
  while (got < sizeof(answer)) {
    const ssize_t n = ::recv(fd, answer + got, sizeof(answer) - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  std::memcpy(handle, answer + 16 + 4, 8);
  return true;
}

// Connects `fd` to the plan's server, finds IActionB of class id `classId`
// and sends it `calls` calls without reading their answers; false when the
// server turned it away on the way. System calls only.
bool ConnectFindAndCall(const Parker& plan, int fd, uint8_t classId, int calls) {
  uint8_t lookUp[sizeof(plan.lookUp)];
  uint8_t call[sizeof(plan.call)];
  std::memcpy(lookUp, plan.lookUp, sizeof(lookUp));
  std::memcpy(call, plan.call, sizeof(call));
  lookUp[38] = classId;
  bool served = ::connect(fd, reinterpret_cast<const sockaddr*>(&plan.server), plan.serverLength) == 0 &&
                Exchange(fd, plan.locator, sizeof(plan.locator), lookUp + 20) &&
                Exchange(fd, lookUp, sizeof(lookUp), call + 20);
  for (int k = 0; served && k < calls; ++k) served = Exchange(fd, call, sizeof(call), nullptr);
  return served;
}

// In the forked child: system calls only, nothing allocated.
[[noreturn]] void ParkOnEveryConnection(const Parker& plan) {
  if (plan.otherUser && (::setgid(plan.gid) != 0 || ::setuid(plan.uid) != 0)) ::_exit(90);
  const sockaddr* server = reinterpret_cast<const sockaddr*>(&plan.server);
  for (int i = 0; i < plan.n; ++i) {
    const int fd = ::socket(plan.server.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The i-th connection finds the i-th object.
    const bool served = fd >= 0 && ConnectFindAndCall(plan, fd, plan.oneObject ? 0 : uint8_t(i), plan.calls);
    if (plan.hangUp) {
      char going = 0;
      if (served && (::write(plan.readyFd, "s", 1) != 1 || ::read(plan.stopFd, &going, 1) != 1)) ::_exit(82);
      if (fd >= 0) ::close(fd);
    } else if (!served) {
      ::_exit(80);
    }
  }
  (void)::write(plan.readyFd, "r", 1);
  pollfd stop{plan.stopFd, POLLIN, 0};
  (void)::poll(&stop, 1, -1);
  if (!plan.hangUp) ::_exit(0);
  const int fd = ::socket(plan.server.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint8_t handle[8];
  ::_exit(fd >= 0 && ::connect(fd, server, plan.serverLength) == 0 &&
                  Exchange(fd, plan.locator, sizeof(plan.locator), handle)
              ? 0
              : 81);
}

// Runs a plan in a child process: Start forks it, Ready waits for its word,
// Stop tells it to go on and gives its exit code.
class ParkerProcess {
 public:
  ~ParkerProcess() { Stop(); }
  bool Start(Parker plan) {
    int ready[2], stop[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    if (::pipe2(stop, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return false;
    }
    plan.readyFd = ready[1];
    plan.stopFd = stop[0];
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      ParkOnEveryConnection(plan);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    m_ready = ready[0];
    m_stop = stop[1];
    return m_pid > 0;
  }
  // What it says next: 'r' when it has done its connections, 's' when the
  // calls of one are sent; 0 when it says nothing more.
  char Next() {
    char word = 0;
    return ::read(m_ready, &word, 1) == 1 ? word : 0;
  }
  bool Ready() { return Next() == 'r'; }
  // Lets it go on from an 's'.
  bool GoOn() { return ::write(m_stop, "g", 1) == 1; }
  // Its exit code; 91 when it did not exit of itself.
  int Stop() {
    if (m_pid <= 0) return 91;
    ::close(m_stop);
    ::close(m_ready);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
  }

 private:
  pid_t m_pid = -1;
  int m_ready = -1;
  int m_stop = -1;
};

// Method 0 of IActionB: stays until let go, and counts whether the server
// had stopped by the time it left.
class HeldCall final : public Served<IActionB> {
 public:
  result_t Run() override {
    ++started;
    WaitFor([&] { return letGo.load(); }, 60000);
    if (serverStopped->load()) ++*leftAfterStop;
    ++left;
    return 0x2a;
  }
  std::atomic<int> started{0};
  std::atomic<bool> letGo{false};
  std::atomic<int> left{0};
  std::atomic<bool>* serverStopped = nullptr;
  std::atomic<int>* leftAfterStop = nullptr;
};

// Gives the i-th held call for IActionB with class id i; the rest as the
// host exports it.
class HeldByClass final : public testing::ServiceTestLocator {
 public:
  explicit HeldByClass(testing::ServiceTestLocator& rest) : m_rest(rest) {
    for (HeldCall& call : calls) {
      call.serverStopped = &serverStopped;
      call.leftAfterStop = &leftAfterStop;
    }
  }
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    if (iid == IActionB::IID && clsid < kCalls) return calls[clsid].QueryInterface(iid, out);
    return m_rest.GetInterface(iid, clsid, out);
  }
  static constexpr uint32_t kCalls = 7;
  HeldCall calls[kCalls];
  std::atomic<bool> serverStopped{false};
  std::atomic<int> leftAfterStop{0};

 private:
  testing::ServiceTestLocator& m_rest;
};

// A peer past its share whose every connection has a request under way,
// waiting as on another peer, keeps none of them against newcomers: each
// takes the place of one of its busy ones, and is served and kept. The
// requests of those that gave way run on, and the server's stop waits for
// them as for the others.
TEST_F(HostilePeerTest, APeerPastItsShareWhoseRequestsWaitKeepsNoPlaceForEver) {
  HeldByClass held(host.exported);
  std::vector<IOrpcClient*> closed;
  // However the test ends, the requests are let go before the server stops,
  // and the server's side of the connections, which holds what they
  // exported, goes before that.
  struct LetGo {
    HeldByClass& held;
    testing::RemoteHost& host;
    std::mutex& mutex;
    std::vector<objptr_t<IOrpcClient>>& endpoints;
    ~LetGo() {
      for (HeldCall& call : held.calls) call.letGo = true;
      host.Stop();
      host.observer.onClosed = nullptr;
      std::lock_guard<std::mutex> g(mutex);
      endpoints.clear();
    }
  } letGo{held, host, endpointsMutex, endpoints};
  RemotingLimits limits;
  // The newcomers' peer stays within its share; the other is past it to the end.
  limits.maxConnections = HeldByClass::kCalls;
  limits.maxPlacesPerPeer = 3;
  // The connections in the order they opened, and those that closed.
  KeepEndpoints();
  host.observer.onClosed = [&](IOrpcClient* endpoint) {
    std::lock_guard<std::mutex> g(endpointsMutex);
    closed.push_back(endpoint);
  };
  Start(limits);
  objptr_t<remote::IServiceExport> exports;
  ASSERT_EQ(sOk, host.server->QueryInterface(remote::IServiceExport::IID, exports.receive_void()));
  ASSERT_EQ(sOk, exports->SetServiceLocator(&held));
  Parker plan;
  plan.AtUnixPath(path);
  plan.n = int(limits.maxConnections);
  ParkerProcess parker;
  ASSERT_TRUE(parker.Start(plan));
  ASSERT_TRUE(parker.Ready());
  for (HeldCall& call : held.calls) ASSERT_TRUE(WaitFor([&] { return call.started.load() == 1; }));

  // Newcomers of another peer, one after another.
  std::vector<std::unique_ptr<Peer>> newcomers;
  for (int i = 0; i < 3; ++i) {
    newcomers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(newcomers.back()->ConnectUnix(path));
    EXPECT_TRUE(HonestCall(*newcomers.back())) << "newcomer " << i;
  }
  for (auto& peer : newcomers) EXPECT_TRUE(HonestCall(*peer));
  EXPECT_TRUE(WaitFor([&] { return host.observer.closed.load() == 3; }));
  EXPECT_EQ(0, parker.Stop());

  // The others' requests end, while those of the connections that gave way
  // still run: the server does not stop yet. The i-th connection opened
  // called the i-th object.
  std::vector<bool> gaveWay(HeldByClass::kCalls, false);
  {
    std::lock_guard<std::mutex> g(endpointsMutex);
    ASSERT_LE(HeldByClass::kCalls, endpoints.size());
    for (IOrpcClient* endpoint : closed)
      for (uint32_t i = 0; i < HeldByClass::kCalls; ++i) gaveWay[i] = gaveWay[i] || endpoints[i].get() == endpoint;
  }
  ASSERT_EQ(3, std::count(gaveWay.begin(), gaveWay.end(), true));
  std::thread stopper([&] {
    host.Stop();
    held.serverStopped = true;
  });
  for (uint32_t i = 0; i < HeldByClass::kCalls; ++i)
    if (!gaveWay[i]) held.calls[i].letGo = true;
  // A server that does not wait for them has stopped well within this.
  WaitFor([&] { return held.serverStopped.load(); }, 1000);
  for (HeldCall& call : held.calls) call.letGo = true;
  stopper.join();
  for (HeldCall& call : held.calls) ASSERT_TRUE(WaitFor([&] { return call.left.load() == 1; }));
  EXPECT_EQ(0, held.leftAfterStop.load());
}

// A peer that hangs up on each connection while its calls run, again and
// again, holds what its share of places allows and no more: the threads of
// that many connections' calls, and no descriptor for a connection closed.
// A newcomer of another peer is served all along, and once the calls have
// ended the peer is served again.
TEST_F(HostilePeerTest, APeerThatHangsUpWhileItsCallsRunHoldsNoMoreThanItsShare) {
  const struct {
    const char* name;
    bool tcp;  // else a Unix-domain socket, where the peer is a process
  } cases[] = {{"over a Unix-domain socket, another process", false}, {"over TCP, another local user", true}};
  RemotingLimits limits;
  limits.maxConnections = 16;
  limits.maxPlacesPerPeer = 4;
  objptr_t<remote::IOrpcServerFactorySettings> settings;
  ASSERT_EQ(sOk, host.Factory()->QueryInterface(remote::IOrpcServerFactorySettings::IID, settings.receive_void()));
  remote::ThreadBasedORPCServerFactorySettings threads;
  threads.maxProcessorThreads = 2;
  ASSERT_EQ(sOk, settings->SetSettings(&threads));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tcp && ::geteuid() != 0) {
      std::printf("skipped, it needs to switch to another user: %s\n", c.name);
      continue;
    }
    HeldByClass held(host.exported);
    // However the row ends, the calls are let go before the server stops.
    struct LetGo {
      HeldByClass& held;
      testing::RemoteHost& host;
      ~LetGo() {
        for (HeldCall& call : held.calls) call.letGo = true;
        host.Stop();
      }
    } letGo{held, host};
    Parker plan;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(Restart(limits, c.tcp, &port, &plan));
    objptr_t<remote::IServiceExport> exports;
    ASSERT_EQ(sOk, host.server->QueryInterface(remote::IServiceExport::IID, exports.receive_void()));
    ASSERT_EQ(sOk, exports->SetServiceLocator(&held));
    // Each connection calls the held method once more than it has threads.
    plan.n = 40;
    plan.calls = int(threads.maxProcessorThreads) + 1;
    plan.oneObject = true;
    plan.hangUp = true;
    std::vector<std::unique_ptr<Peer>> honest;
    auto honestNewcomer = [&] {
      honest.push_back(std::make_unique<Peer>());
      ASSERT_TRUE(c.tcp ? honest.back()->ConnectTcp(port) : honest.back()->ConnectUnix(path));
      EXPECT_TRUE(HonestCall(*honest.back())) << "honest peer " << honest.size();
    };
    ASSERT_NO_FATAL_FAILURE(honestNewcomer());
    PeakSampler peakThreads([]() -> int64_t { return ThreadCount(); });
    PeakSampler peakDescriptors([]() -> int64_t { return DescriptorCount(); });
    const int threadsBefore = ThreadCount();
    const int descriptorsBefore = DescriptorCount();

    ParkerProcess peer;
    ASSERT_TRUE(peer.Start(plan));
    // It hangs up on each connection once the server runs its calls.
    // Newcomers of another peer come while it goes on, and after.
    int served = 0;
    char word;
    while ((word = peer.Next()) == 's') {
      ++served;
      ASSERT_TRUE(
          WaitFor([&] { return held.calls[0].started.load() >= served * int(threads.maxProcessorThreads); }));
      if (served % 2 == 0 && honest.size() < 4) ASSERT_NO_FATAL_FAILURE(honestNewcomer());
      ASSERT_TRUE(peer.GoOn());
    }
    ASSERT_EQ('r', word);
    ASSERT_NO_FATAL_FAILURE(honestNewcomer());
    // It had its share of connections whose calls run.
    const uint32_t share = limits.maxPlacesPerPeer;
    EXPECT_LE(int(share), served);
    // The connections closed keep no descriptor: what the honest ones opened
    // since stays (both ends are here), and the two pipes to the peer's
    // process. Looked at well within the minute the held calls wait.
    const int newcomers = int(honest.size()) - 1;
    int descriptors = 0;
    EXPECT_TRUE(WaitFor([&] { return (descriptors = DescriptorCount()) <= descriptorsBefore + 2 * newcomers + 2 + 1; },
                        30000))
        << descriptors << " descriptors, " << descriptorsBefore << " before";
    EXPECT_EQ(0, held.calls[0].left.load());
    // Threads: its share of places closed while their calls run and one
    // open (the server may take the next before it has heard of the last
    // hang-up), each with all of its threads; the close processor's two,
    // which wait for two of them; each honest newcomer's; four to spare.
    const int64_t threadBound = threadsBefore + (share + 1) * threads.maxProcessorThreads + 2 +
                                newcomers * threads.maxProcessorThreads + 4;
    EXPECT_LE(peakThreads.Stop(), threadBound) << threadsBefore << " threads before";
    // Descriptors: no more than its places could hold open, the honest ones'
    // and the pipes, and four for the looks at the folder meanwhile.
    EXPECT_LE(peakDescriptors.Stop(), descriptorsBefore + share + 1 + 2 * newcomers + 2 + 4)
        << descriptorsBefore << " descriptors before";

    // Once its calls have ended and its connections are gone, it is served again.
    for (HeldCall& call : held.calls) call.letGo = true;
    EXPECT_TRUE(
        WaitFor([&] { return host.observer.closed.load() == host.observer.opened.load() - int(honest.size()); }));
    EXPECT_EQ(0, peer.Stop());
    for (auto& p : honest) EXPECT_TRUE(HonestCall(*p));
  }
}

// Method 0 of IActionB: 0 to 5 ms, by the order of its calls.
class Brief final : public Served<IActionB> {
 public:
  result_t Run() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(runs++ % 6));
    return 0x2a;
  }
  std::atomic<int> runs{0};
};

// In a forked child: `connections` times, a connection that finds IActionB,
// sends it eight calls and hangs up 2 ms later, reading none of their answers.
// System calls only, nothing allocated.
[[noreturn]] void CallBrieflyAndHangUp(const Parker& plan, int connections) {
  if (plan.otherUser && (::setgid(plan.gid) != 0 || ::setuid(plan.uid) != 0)) ::_exit(90);
  for (int i = 0; i < connections; ++i) {
    const int fd = ::socket(plan.server.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) ::_exit(83);
    // Turned away (its share taken), it goes on with the next.
    (void)ConnectFindAndCall(plan, fd, 0, 8);
    const timespec pause{0, 2000000};
    ::nanosleep(&pause, nullptr);
    ::close(fd);
  }
  ::_exit(0);
}

// A peer that hangs up right after quick calls, again and again from many
// processes at once, leaves the server no more threads than the limits allow
// one peer: a closed connection keeps its threads only while its requests run,
// however far behind the server's close threads are with deleting it (slowed
// here as on a busy machine). A newcomer of another peer is served before and
// after, and once the peer has gone its threads have too.
TEST_F(HostilePeerTest, APeerHangingUpRightAfterQuickCallsKeepsNoThreadsBeyondItsShare) {
  Untraced();
  Brief brief;
  host.exported.Put(IActionB::IID, &brief);
  const struct {
    const char* name;
    bool tcp;     // else a Unix-domain socket, where the peer is one process
    int workers;  // processes of the peer, each opening connections one after another
    int connections;
  } cases[] = {{"over a Unix-domain socket, one process", false, 1, 200},
               {"over TCP, another local user in 16 processes", true, 16, 400}};
  RemotingLimits limits;
  limits.maxConnections = 16;
  limits.maxPlacesPerPeer = 4;
  const uint32_t threadsPerConnection = remote::ThreadBasedORPCServerFactorySettings().maxProcessorThreads;
  // Each close thread takes 100 ms a connection while this is set.
  std::atomic<bool> slowCloses{false};
  host.observer.onClosed = [&](IOrpcClient*) {
    if (slowCloses) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tcp && ::geteuid() != 0) {
      std::printf("skipped, it needs to switch to another user: %s\n", c.name);
      continue;
    }
    Parker plan;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(Restart(limits, c.tcp, &port, &plan));
    Peer honest;
    ASSERT_TRUE(c.tcp ? honest.ConnectTcp(port) : honest.ConnectUnix(path));
    ASSERT_TRUE(HonestCall(honest));
    const int threadsBefore = ThreadCount();
    const int runsBefore = brief.runs.load();
    PeakSampler peakThreads([]() -> int64_t { return ThreadCount(); });
    slowCloses = true;

    std::vector<pid_t> workers;
    for (int w = 0; w < c.workers; ++w) {
      const pid_t pid = ::fork();
      if (pid == 0) CallBrieflyAndHangUp(plan, c.connections / c.workers);
      ASSERT_GT(pid, 0);
      workers.push_back(pid);
    }
    for (const pid_t pid : workers) {
      int status = 0;
      ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a worker failed: " << status;
    }
    // The peer's calls ran, on many of its connections.
    EXPECT_GE(brief.runs.load() - runsBefore, c.connections) << "the peer was served too little to tell";
    EXPECT_TRUE(HonestCall(honest));

    // Every place the server keeps, and the peer's share of connections
    // closed while their requests run (past it, it gets no new place), and
    // one more: each with all of its threads, and as many again that have
    // left it and are not gone yet (a busy machine takes a while to end
    // them). The two close threads, the sampler, four to spare.
    const int64_t places = limits.maxConnections + limits.maxPlacesPerPeer + 1;
    const int64_t threadBound = threadsBefore + 2 * places * threadsPerConnection + 2 + 1 + 4;
    EXPECT_LE(peakThreads.Stop(), threadBound) << threadsBefore << " threads before";
    slowCloses = false;
    int threads = 0;
    EXPECT_TRUE(WaitFor([&] { return (threads = ThreadCount()) <= threadsBefore + 4; }, 60000))
        << threads << " threads, " << threadsBefore << " before";
  }
  host.Stop();  // before what it serves goes
  host.observer.onClosed = nullptr;
}

TEST_F(HostilePeerTest, SlowReadersStayWithinTheServersBoundAndLeaveNoMemoryBehind) {
  if (!WithTrueHeapCount("SlowReadersStayWithinTheServersBoundAndLeaveNoMemoryBehind")) return;
  Untraced();
  RemotingLimits limits;
  limits.maxQueuedBytes = 1u << 20;
  limits.maxServerQueuedBytes = 2u << 20;
  // Requests that run are not waiting: two threads a connection keep what
  // runs beside the bound small.
  objptr_t<remote::IOrpcServerFactorySettings> settings;
  ASSERT_EQ(sOk, host.Factory()->QueryInterface(remote::IOrpcServerFactorySettings::IID, settings.receive_void()));
  remote::ThreadBasedORPCServerFactorySettings threads;
  threads.maxProcessorThreads = 2;
  ASSERT_EQ(sOk, settings->SetSettings(&threads));
  Start(limits);
  ASSERT_TRUE(HonestCallWithin(path, rawwire::kAnswerMs));
  // What a fresh server holds: every round gives back to it.
  const MemoryMark fresh;
  // Eight peers ask for more than a connection may have queued, never read,
  // and leave.
  auto round = [&](int64_t* peakHeld) {
    PeakSampler peak;
    std::vector<std::unique_ptr<Peer>> readers;
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i) {
      readers.push_back(std::make_unique<Peer>());
      ASSERT_TRUE(readers.back()->ConnectUnix(path));
      const uint64_t handle = EchoHandle(*readers.back());
      ASSERT_NE(0u, handle);
      Peer* reader = readers.back().get();
      senders.emplace_back([reader, handle] {
        const Bytes big = Peer::CallRequest(handle, 0, BigText(16 * 1024));
        for (int k = 0; k < 160; ++k)
          if (!reader->SendFrame(rawwire::kRequest, 9000 + k, big)) break;  // closed by the server
      });
    }
    // The readers' threads build no answers for readers over their share;
    // an honest peer is served beside them. The bound only keeps a hang
    // from passing: the loop reads the senders' megabytes meanwhile.
    EXPECT_TRUE(HonestCallWithin(path, rawwire::kAnswerMs));
    for (auto& sender : senders) sender.join();
    readers.clear();
    ASSERT_TRUE(WaitFor([&] { return host.observer.closed.load() == host.observer.opened.load(); }));
    *peakHeld = peak.Stop();
  };
  // Each reader's connection runs a request on each of its threads, held
  // as read, as copied for its call, and maybe once more.
  const int64_t running =
      8 * int64_t(threads.maxProcessorThreads) * 3 * int64_t(Peer::CallRequest(1, 0, BigText(16 * 1024)).size());
  int64_t peak = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    round(&peak);
    // What all the connections had waiting, both ways, stayed near the
    // server's bound (the parsers' buffers and the requests running come on
    // top), and was given back once they had gone.
    EXPECT_LT(peak - fresh.Held(), 2 * int64_t(limits.maxServerQueuedBytes) + running + (int64_t(4) << 20));
    fresh.ExpectBack();
  }
}

TEST_F(HostilePeerTest, AReaderOverItsShareWaitsForItsAnswersInsteadOfLosingThem) {
  Untraced();
  Echo answers(16 * 1024);
  host.exported.Put(IItemProperties::IID, &answers);
  RemotingLimits limits;
  limits.maxServerQueuedBytes = 512u << 10;
  Start(limits);
  // More answers than the server's bound, asked for at once by a peer that
  // reads none of them for now.
  Peer reader;
  ASSERT_TRUE(reader.ConnectUnix(path));
  const uint64_t handle = EchoHandle(reader);
  ASSERT_NE(0u, handle);
  constexpr int kAsked = 64;
  const Bytes small = Peer::CallRequest(handle, 0, BigText(1));
  for (int k = 0; k < kAsked; ++k) ASSERT_TRUE(reader.SendFrame(rawwire::kRequest, 9000 + k, small));
  // Once its unread answers are over its share, the rest of its requests
  // wait; the threads are free for others meanwhile.
  EXPECT_TRUE(HonestCallWithin(path, rawwire::kAnswerMs));
  // The server has done what it does before the peer reads once the count
  // of answers built stays put (a slow machine only makes the peer read sooner).
  int built = -1;
  auto changed = std::chrono::steady_clock::now();
  WaitFor([&] {
    const int now = answers.runs.load();
    if (now != built) {
      built = now;
      changed = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - changed > std::chrono::milliseconds(500);
  }, 20000);
  EXPECT_LT(built, kAsked);
  // It reads, and gets every answer: it was held back, not closed.
  int answered = 0;
  Frame answer;
  while (answered < kAsked && reader.ReadFrame(&answer)) {
    EXPECT_EQ(rawwire::kReply, answer.type);
    ++answered;
  }
  EXPECT_EQ(kAsked, answered);
  EXPECT_EQ(kAsked, answers.runs.load());
  host.Stop();  // before what it serves goes
}

}  // namespace
}  // namespace yla
