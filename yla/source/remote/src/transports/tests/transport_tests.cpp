/*
 * Tests the transports end to end over Unix-path and loopback IP sockets. Receiver and Acceptor
 * live on the stack and record delivered bytes, close reasons and accepted streams under a mutex
 * with a condition variable. That lets a test wait on them for both the caller-driven transport,
 * which it pumps with RunOnce, and the self-threaded one, whose own thread calls them.
 * CallerDrivenTest creates an IIOService and a socket path. On tear-down it releases what remains
 * and checks that the test allocator saw as many frees as allocations.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transports/transports.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/remote/info/remoting_info.h"
#include "yla/remote/transport/transport.h"
#include "testing/fake_services.h"
#include "testing/temp_folder.h"

namespace yla {
namespace remote {
namespace {

using testing::TestServices;

std::string TempSocketPath(const char* name) { return larkspan_testing::PathInFreshFolder("rc_tr_", name); }

// Counts references itself; tests keep it on the stack.
template <class I>
class StackObject : public I {
 public:
  // Counting never deletes anything, since these objects live on the stack; refs only shows how
  // many references are outstanding.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t iid, void** out) override {
    // An iid of zero is answered like the object's own interface.
    if (iid != 0 && iid != I::IID) return eNoInterface;
    AddRef();
    *out = static_cast<I*>(this);
    return sOk;
  }
  std::atomic<uint32_t> refs{1};
};

class Receiver final : public StackObject<IStreamReceiver> {
 public:
  result_t OnData(const ByteRange* data) override {
    std::lock_guard<std::mutex> lock(mutex);
    bytes.append(reinterpret_cast<const char*>(data->begin), static_cast<size_t>(data->end - data->begin));
    changed.notify_all();
    // The bytes are kept even when refused; refusing makes the stream close with
    // kStreamClosedRefused, as the refusal test checks.
    return refuse ? eFail : sOk;
  }
  result_t OnClosed(uint32_t why) override {
    std::lock_guard<std::mutex> lock(mutex);
    reason = why;
    changed.notify_all();
    return sOk;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
  uint32_t Reason() {
    std::lock_guard<std::mutex> lock(mutex);
    return reason;
  }
  // For a self-threaded transport: waits for a condition (bounded).
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    // Gives up after 60 seconds and returns the predicate's value then, so a stuck I/O thread
    // fails the test instead of hanging it.
    return changed.wait_for(lock, std::chrono::seconds(60), pred);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;
  uint32_t reason = 0;
  bool refuse = false;
};

// Accepts every waiting connection; the stream waits in `accepted`.
class Acceptor final : public StackObject<IAcceptHandler> {
 public:
  result_t OnAccept(const TransportAddress* address, ISocketListener*, ITransport* transport) override {
    IByteStream* stream = nullptr;
    // Opening the accepted address through the transport turns the waiting connection into a
    // stream; for that kind the time-out bounds only a filter handshake.
    const result_t r = transport->OpenClient(address, 0, &stream);
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(r);
    if (Succeeded(r)) accepted.push_back(stream);
    changed.notify_all();
    return r;
  }
  result_t GetSettings(RequestProcessorSettings*) override { return eNotSupported; }
  result_t SetSettings(const RequestProcessorSettings*) override { return eNotSupported; }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return accepted.size();
  }
  void ReleaseAll() {
    // Drops the creation reference of every accepted stream.
    for (IByteStream* s : accepted) s->Release();
    accepted.clear();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<IByteStream*> accepted;
  std::vector<result_t> results;
};

template <class I>
I* Make(IServiceLocator* locator, clsid_t clsid) {
  void* p = nullptr;
  // A failed creation is reported but still returns the pointer, null unless set, so callers
  // assert on it.
  EXPECT_EQ(CreateTransport(locator, clsid, I::IID, &p), sOk);
  return static_cast<I*>(p);
}

// Runs cycles of a caller-driven transport until pred holds (bounded).
template <class Pred>
bool Pump(IIOService* io, Pred pred) {
  // At most 500 cycles of up to 10 ms each, about five seconds, with the predicate checked before
  // each; one last check decides the result.
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    io->RunOnce(10);
  }
  return pred();
}

class CallerDrivenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io = Make<IIOService>(&services.locator, kCallerDrivenTransportClsid);
    ASSERT_NE(io, nullptr);
    path = TempSocketPath("cd.sock");
  }
  void TearDown() override {
    acceptor.ReleaseAll();
    if (listener) listener->Release();
    if (io) io->Release();
    // Every allocation made through the test services must be freed by now, so a leaked stream or
    // listener fails the test here.
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }
  TransportAddress UnixAddress() {
    // The returned address points into the fixture's text and path, so both must outlive any call
    // that uses it.
    text = TextAddressData{path.data(), path.data() + path.size()};
    return TransportAddress{&text, kUnixPathAddress, nullptr};
  }
  void Listen() {
    TransportAddress address = UnixAddress();
    ASSERT_EQ(io->OpenServer(&address, 25, &listener), sOk);
    ASSERT_EQ(listener->SetAcceptHandler(&acceptor), sOk);
  }
  IByteStream* ConnectAndAccept() {
    TransportAddress address = UnixAddress();
    IByteStream* client = nullptr;
    EXPECT_EQ(io->OpenClient(&address, 2000, &client), sOk);
    const size_t before = acceptor.Count();
    // Waits for one more accepted stream than existed before the connect, so later calls in the
    // same test each wait for their own connection.
    EXPECT_TRUE(Pump(io, [&] { return acceptor.Count() > before; }));
    return client;
  }
  // The stream's control face; one reference.
  static IStreamControl* ControlOf(IByteStream* stream) {
    void* p = nullptr;
    EXPECT_EQ(stream->QueryInterface(IStreamControl::IID, &p), sOk);
    return static_cast<IStreamControl*>(p);
  }
  // A connected pair; the client side hands what it reads to `receiver`.
  struct Pair {
    IByteStream* client;
    IByteStream* peer;
    IStreamControl* control;  // the client's; one reference
  };
  Pair OpenPair(Receiver& receiver) {
    Listen();
    Pair pair{ConnectAndAccept(), nullptr, nullptr};
    // If connecting or accepting failed, the pair comes back with null peer and control, which
    // tests catch with ASSERT_NE on control.
    if (!pair.client || acceptor.accepted.empty()) return pair;
    pair.peer = acceptor.accepted[0];
    EXPECT_EQ(pair.client->SetReceiver(&receiver), sOk);
    pair.control = ControlOf(pair.client);
    return pair;
  }
  static result_t SendText(IByteStream* stream, const std::string& text) {
    const ByteRange range{reinterpret_cast<const uint8_t*>(text.data()),
                          reinterpret_cast<const uint8_t*>(text.data()) + text.size()};
    const ByteRangeList list{&range, &range + 1};
    return stream->Send(&list);
  }

  TestServices services;
  IIOService* io = nullptr;
  ISocketListener* listener = nullptr;
  Acceptor acceptor;
  std::string path;
  TextAddressData text{};
};

TEST_F(CallerDrivenTest, SendIsDeliveredWholeAfterSetReceiver) {
  Listen();
  IByteStream* client = ConnectAndAccept();
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(acceptor.Count(), 1u);

  // Sent before anyone reads: the bytes wait in the socket.
  std::vector<uint8_t> a(5000, 'a'), b(5000, 'b'), c(5000, 'c');
  // Three ranges of 5000 bytes go out in one Send and must arrive as one run of 15000 bytes, in
  // list order.
  const ByteRange ranges[] = {{a.data(), a.data() + a.size()}, {b.data(), b.data() + b.size()},
                              {c.data(), c.data() + c.size()}};
  const ByteRangeList list{ranges, ranges + 3};
  ASSERT_EQ(client->Send(&list), sOk);
  // An empty list, begin equal to end, still gives sOk.
  const ByteRangeList empty{ranges, ranges};
  EXPECT_EQ(client->Send(&empty), sOk);

  Receiver receiver;
  ASSERT_EQ(acceptor.accepted[0]->SetReceiver(&receiver), sOk);
  ASSERT_TRUE(Pump(io, [&] { return receiver.Size() == 15000; }));
  EXPECT_EQ(receiver.bytes, std::string(5000, 'a') + std::string(5000, 'b') + std::string(5000, 'c'));

  // The peer going away closes the stream with reason 1.
  client->Release();
  ASSERT_TRUE(Pump(io, [&] { return receiver.Reason() != 0; }));
  EXPECT_EQ(receiver.Reason(), kStreamClosedByError);
  // A closed stream refuses a new receiver with eInvalidState.
  EXPECT_EQ(acceptor.accepted[0]->SetReceiver(&receiver), eInvalidState);
}

TEST_F(CallerDrivenTest, RefusedDataClosesWithReasonTwo) {
  Listen();
  IByteStream* client = ConnectAndAccept();
  Receiver receiver;
  receiver.refuse = true;
  ASSERT_EQ(acceptor.accepted[0]->SetReceiver(&receiver), sOk);
  const uint8_t byte = 1;
  const ByteRange range{&byte, &byte + 1};
  const ByteRangeList list{&range, &range + 1};
  ASSERT_EQ(client->Send(&list), sOk);
  ASSERT_TRUE(Pump(io, [&] { return receiver.Reason() != 0; }));
  EXPECT_EQ(receiver.Reason(), kStreamClosedRefused);
  client->Release();
}

TEST_F(CallerDrivenTest, AcceptingSideReportsTheListeningPath) {
  Listen();
  IByteStream* client = ConnectAndAccept();
  void* p = nullptr;
  ASSERT_EQ(acceptor.accepted[0]->QueryInterface(IConnectionInfoProvider::IID, &p), sOk);
  auto* info = static_cast<IConnectionInfoProvider*>(p);
  anyptr_t out;
  ASSERT_EQ(info->GetConnectionInfo(&out), sOk);
  // The accepting side describes its connection with the UDS descriptor and the path it listens
  // on.
  ASSERT_EQ(out.descriptor, &kUdsTransportConnectionInfoDescriptor);
  EXPECT_STREQ(static_cast<UdsTransportConnectionInfo*>(out.object)->path.c_str(), path.c_str());
  info->Release();
  client->Release();
}

TEST_F(CallerDrivenTest, RunStopsOnStopAndRefusesASecondRun) {
  // 1 marks the result as not yet set until the runner thread stores what Run returned.
  std::atomic<result_t> runResult{1};
  auto* transport = static_cast<CallerDrivenTransport*>(io);
  std::thread runner([&] { runResult = io->Run(nullptr, 10); });
  // Polls up to 1000 times at 2 ms, about two seconds, for the runner to reach Running.
  for (int i = 0; i < 1000 && transport->State() != Running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(transport->State(), static_cast<uint32_t>(Running));
  EXPECT_EQ(io->Run(nullptr, 0), eInvalidState);
  // Without an observer Run polls without a time-out: only the wake-up ends it.
  EXPECT_EQ(io->Stop(), sOk);
  runner.join();
  EXPECT_EQ(runResult.load(), sOk);
  EXPECT_EQ(io->Stop(), eInvalidState);  // Idle again
}

// A caller waiting for an answer may read the stream itself; the loop reads
// again once it has stopped, and the close of the peer ends the caller's read.
TEST_F(CallerDrivenTest, AWaitingCallerReadsItselfAndHandsReadingBack) {
  Receiver receiver;
  const Pair pair = OpenPair(receiver);
  ASSERT_NE(pair.control, nullptr);
  IByteStream* client = pair.client;
  IByteStream* peer = pair.peer;
  IStreamControl* control = pair.control;
  auto send = [&](const std::string& text) { return SendText(peer, text); };
  // Done is the predicate ReadWhileWaiting calls; it holds once the receiver has at least size
  // bytes.
  struct Until {
    Receiver* receiver;
    size_t size;
    static bool Done(void* self) {
      auto* until = static_cast<Until*>(self);
      return until->receiver->Size() >= until->size;
    }
  };

  // Nobody runs the loop: what arrives reaches the receiver through the caller.
  ASSERT_EQ(send("answer"), sOk);
  Until answer{&receiver, 6};
  EXPECT_EQ(control->ReadWhileWaiting(&Until::Done, &answer, 60000), sOk);
  EXPECT_EQ(receiver.bytes, "answer");
  // Nothing more comes: the wait ends by its limit.
  Until more{&receiver, 7};
  EXPECT_EQ(control->ReadWhileWaiting(&Until::Done, &more, 30), eTimeout);

  // One reader at a time: a second caller is told at once, and the loop
  // leaves what arrives meanwhile to the reader.
  struct Hold {
    std::atomic<bool> reading{false};
    std::atomic<bool> goOn{false};
    std::atomic<bool> letGo{false};
    // Runs inside the reading caller. It flags that the read has begun, blocks up to 60 seconds
    // until goOn, and lets the read finish only once letGo is set.
    static bool Done(void* self) {
      auto* hold = static_cast<Hold*>(self);
      hold->reading = true;
      for (int i = 0; i < 60000 && !hold->goOn; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return hold->letGo;
    }
  } hold;
  std::atomic<result_t> first{1};
  std::thread reader([&] {
    result_t r;
    do {
      r = control->ReadWhileWaiting(&Hold::Done, &hold, -1);
    } while (r == sFalse);
    first = r;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!hold.reading && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_TRUE(hold.reading);
  Until never{&receiver, 1000};
  // sFalse rather than eTimeout tells the second caller that the stream already has a reader.
  EXPECT_EQ(control->ReadWhileWaiting(&Until::Done, &never, 1000), sFalse);
  ASSERT_EQ(send("late"), sOk);
  for (int i = 0; i < 10; ++i) io->RunOnce(5);
  // Ten loop cycles leave "late" unread: the receiver still has only the 6 bytes of "answer",
  // since reading belongs to the held caller.
  EXPECT_EQ(receiver.Size(), 6u);
  hold.goOn = true;
  // With goOn set, Done no longer blocks, so the reader goes on and hands "late" over: 6 + 4 = 10
  // bytes.
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.bytes.size() == 10; }));
  hold.letGo = true;
  reader.join();
  EXPECT_EQ(first.load(), sOk);

  // The caller gone, the loop reads again.
  ASSERT_EQ(send("!"), sOk);
  // 11 bytes are "answer" (6), "late" (4) and "!" (1), the last delivered by the loop.
  ASSERT_TRUE(Pump(io, [&] { return receiver.Size() == 11; }));
  EXPECT_EQ(receiver.bytes, "answerlate!");

  // The peer closing ends a caller's read; the stream is closed, and the
  // receiver told, by the loop only.
  acceptor.ReleaseAll();
  Until forever{&receiver, 1000};
  EXPECT_EQ(control->ReadWhileWaiting(&Until::Done, &forever, 60000), eRemoteConnectionClosed);
  EXPECT_EQ(receiver.Reason(), 0u);
  // Asking again gives the same answer; only the pumping below makes the receiver see
  // kStreamClosedByError.
  EXPECT_EQ(control->ReadWhileWaiting(&Until::Done, &forever, 60000), eRemoteConnectionClosed);
  ASSERT_TRUE(Pump(io, [&] { return receiver.Reason() != 0; }));
  EXPECT_EQ(receiver.Reason(), kStreamClosedByError);
  control->Release();
  client->Release();
}

// A caller's read may wait in the socket itself; sending never does, so a
// peer that does not read holds up no sender: what it has no room for waits
// in the queue, and it all arrives once the peer reads.
TEST_F(CallerDrivenTest, AfterACallerHasReadSendingStillNeverWaits) {
  Receiver receiver;
  const Pair pair = OpenPair(receiver);
  ASSERT_NE(pair.control, nullptr);
  struct Never {
    static bool Done(void*) { return false; }
  };
  // A read that times out after 20 ms makes this stream one a caller has read, the case this test
  // is about.
  EXPECT_EQ(pair.control->ReadWhileWaiting(&Never::Done, nullptr, 20), eTimeout);
  // The first limit, 16 << 20 = 16 MiB, is larger than the 2 MiB the two sends below put out.
  ASSERT_EQ(pair.control->SetSendLimits(16u << 20, 60000), sOk);

  const std::string big(1u << 20, 'x');  // several times what the socket holds
  EXPECT_EQ(SendText(pair.client, big), sOk);
  EXPECT_EQ(SendText(pair.client, big), sOk);

  Receiver peerSide;
  ASSERT_EQ(pair.peer->SetReceiver(&peerSide), sOk);
  // Only once the peer has a receiver and the loop is pumped does the whole 2 MiB arrive.
  EXPECT_TRUE(Pump(io, [&] { return peerSide.Size() == 2 * big.size(); }));
  acceptor.ReleaseAll();  // before peerSide goes
  pair.control->Release();
  pair.client->Release();
}

TEST_F(CallerDrivenTest, ShutdownClosesStreamsAndRefusesOpenings) {
  Listen();
  IByteStream* client = ConnectAndAccept();
  Receiver serverSide, clientSide;
  ASSERT_EQ(acceptor.accepted[0]->SetReceiver(&serverSide), sOk);
  ASSERT_EQ(client->SetReceiver(&clientSide), sOk);
  void* p = nullptr;
  ASSERT_EQ(io->QueryInterface(IShutdown::IID, &p), sOk);
  auto* shutdown = static_cast<IShutdown*>(p);
  // Shutdown gives sOk both times.
  EXPECT_EQ(shutdown->Shutdown(), sOk);
  EXPECT_EQ(shutdown->Shutdown(), sOk);
  shutdown->Release();
  // No cycle was pumped: Shutdown itself closed both streams, and each receiver already holds
  // kStreamClosedByError.
  EXPECT_EQ(serverSide.Reason(), kStreamClosedByError);
  EXPECT_EQ(clientSide.Reason(), kStreamClosedByError);

  TransportAddress address = UnixAddress();
  IByteStream* stream = nullptr;
  ISocketListener* another = nullptr;
  // After shutdown every opening, and Run, answers eInvalidState.
  EXPECT_EQ(io->OpenClient(&address, 100, &stream), eInvalidState);
  EXPECT_EQ(io->OpenServer(&address, 1, &another), eInvalidState);
  EXPECT_EQ(io->Run(nullptr, 0), eInvalidState);
  client->Release();
}

TEST_F(CallerDrivenTest, IpServerOnPortZeroAndBadAddresses) {
  const std::string host = "127.0.0.1";
  // Port 0 leaves the choice of port to the system; OpenServer writes the bound port back into
  // ip.port, checked next.
  IpEndpointAddressData ip{host.data(), host.data() + host.size(), 0, anyptr_t()};
  TransportAddress address{&ip, kIpEndpointAddress, nullptr};
  ASSERT_EQ(io->OpenServer(&address, 4, &listener), sOk);
  ASSERT_NE(ip.port, 0);
  ASSERT_EQ(listener->SetAcceptHandler(&acceptor), sOk);

  IByteStream* client = nullptr;
  ASSERT_EQ(io->OpenClient(&address, 2000, &client), sOk);
  ASSERT_TRUE(Pump(io, [&] { return acceptor.Count() == 1; }));
  void* p = nullptr;
  ASSERT_EQ(client->QueryInterface(IConnectionInfoProvider::IID, &p), sOk);
  anyptr_t out;
  ASSERT_EQ(static_cast<IConnectionInfoProvider*>(p)->GetConnectionInfo(&out), sOk);
  static_cast<IConnectionInfoProvider*>(p)->Release();
  ASSERT_EQ(out.descriptor, &kTcpTransportConnectionInfoDescriptor);
  auto* tcp = static_cast<TcpTransportConnectionInfo*>(out.object);
  // The client sees the listener's address and port as remote, with a nonzero local port chosen by
  // the system.
  EXPECT_STREQ(tcp->remoteAddress.c_str(), "127.0.0.1");
  EXPECT_EQ(tcp->remotePort, ip.port);
  EXPECT_STREQ(tcp->localAddress.c_str(), "127.0.0.1");
  EXPECT_NE(tcp->localPort, 0);
  client->Release();

  AcceptedConnectionAddressData acceptedData{nullptr, nullptr};
  TransportAddress accepted{&acceptedData, kAcceptedConnectionAddress, nullptr};
  ISocketListener* other = nullptr;
  // An accepted-connection address can never be listened on, whatever its data.
  EXPECT_EQ(io->OpenServer(&accepted, 1, &other), eInvalidArgument);
  IByteStream* stream = nullptr;
  // As a client address it has no listening socket here, which gives eInvalidState rather than
  // eInvalidArgument.
  EXPECT_EQ(io->OpenClient(&accepted, 0, &stream), eInvalidState);
  TransportAddress unknown{&ip, 0x1234, nullptr};
  // The unknown kind 0x1234 falls to the default of the address parsing and comes back as
  // eInvalidArgument.
  EXPECT_EQ(io->OpenClient(&unknown, 0, &stream), eInvalidArgument);
  // A null out pointer is rejected before anything is opened.
  EXPECT_EQ(io->OpenClient(&address, 0, nullptr), eInvalidArgument);

  // Nothing listens on this port any more.
  listener->Release();
  listener = nullptr;
  const result_t refused = io->OpenClient(&address, 2000, &stream);
  // The refusal may arrive as eRemoteConnectionClosed or as the other code listed; a mismatch
  // prints the code in hex.
  EXPECT_TRUE(refused == eRemoteConnectionClosed || refused == static_cast<result_t>(0x8006006fu)) << std::hex
                                                                                                  << refused;
  // A failed open leaves the out pointer as it was, still null.
  EXPECT_EQ(stream, nullptr);
}

TEST(TransportFacesTest, ClassIdsAnswerTheirFaces) {
  TestServices services;
  struct Case {
    clsid_t clsid;
    iid_t answered;
    iid_t refused;
  };
  // Each class answers ITransport, ITransportService, ITransportInit, IShutdown and its own loop
  // face, and refuses the other face. The caller-driven ones are no IIOThread, and the
  // self-threaded one is no IIOService.
  const Case cases[] = {
      {kCallerDrivenTransportClsid, IIOService::IID, IIOThread::IID},
      {kCallerDrivenTransport2Clsid, IIOService::IID, IIOThread::IID},
      {kSelfThreadedTransportClsid, IIOThread::IID, IIOService::IID},
  };
  for (const Case& c : cases) {
    void* p = nullptr;
    ASSERT_EQ(MakeTransport(&services.locator, c.clsid, 0, &p), sOk);
    auto* object = static_cast<IObject*>(p);
    for (iid_t iid : {ITransport::IID, c.answered, ITransportService::IID, ITransportInit::IID, IShutdown::IID}) {
      void* face = nullptr;
      EXPECT_EQ(object->QueryInterface(iid, &face), sOk) << std::hex << iid;
      if (face) static_cast<IObject*>(face)->Release();
    }
    // Set to 1 so the check below proves a refused query writes null.
    void* face = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(c.refused, &face), eNoInterface);
    EXPECT_EQ(face, nullptr);
    object->Release();
  }
}

TEST(SelfThreadedTest, FirstOpeningStartsTheIOThread) {
  TestServices services;
  IIOThread* io = Make<IIOThread>(&services.locator, kSelfThreadedTransportClsid);
  ASSERT_NE(io, nullptr);
  const std::string path = TempSocketPath("st.sock");
  TextAddressData text{path.data(), path.data() + path.size()};
  TransportAddress address{&text, kUnixPathAddress, nullptr};
  Acceptor acceptor;
  ISocketListener* listener = nullptr;
  ASSERT_EQ(io->OpenServer(&address, 25, &listener), sOk);
  // OpenServer has already started the I/O thread, so Start reports eAlreadyDone.
  EXPECT_EQ(io->Start(), eAlreadyDone);
  ASSERT_EQ(listener->SetAcceptHandler(&acceptor), sOk);

  IByteStream* client = nullptr;
  ASSERT_EQ(io->OpenClient(&address, 2000, &client), sOk);
  {
    std::unique_lock<std::mutex> lock(acceptor.mutex);
    // The self-threaded transport accepts on its own thread, so the test waits on the acceptor's
    // condition variable instead of pumping.
    ASSERT_TRUE(acceptor.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !acceptor.accepted.empty(); }));
  }
  Receiver receiver;
  ASSERT_EQ(acceptor.accepted[0]->SetReceiver(&receiver), sOk);
  const std::string hello = "hello";
  const ByteRange range{reinterpret_cast<const uint8_t*>(hello.data()),
                        reinterpret_cast<const uint8_t*>(hello.data()) + hello.size()};
  const ByteRangeList list{&range, &range + 1};
  ASSERT_EQ(client->Send(&list), sOk);
  EXPECT_TRUE(receiver.WaitFor([&] { return receiver.bytes == "hello"; }));

  // Join stops the I/O thread and waits for it; a second Join finds the state no longer Running
  // and gives eInvalidState.
  EXPECT_EQ(io->Join(), sOk);
  EXPECT_EQ(io->Join(), eInvalidState);
  // The next opening starts a new I/O thread.
  IByteStream* second = nullptr;
  // The joined thread set the state back to Idle on its way out, so this opening's Start creates a
  // new thread.
  ASSERT_EQ(io->OpenClient(&address, 2000, &second), sOk);
  EXPECT_EQ(io->Start(), eAlreadyDone);
  {
    std::unique_lock<std::mutex> lock(acceptor.mutex);
    EXPECT_TRUE(acceptor.changed.wait_for(lock, std::chrono::seconds(60), [&] { return acceptor.accepted.size() == 2; }));
  }
  // Stop the I/O thread before the objects it calls go away.
  EXPECT_EQ(io->Join(), sOk);

  second->Release();
  client->Release();
  acceptor.ReleaseAll();
  listener->Release();
  io->Release();
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
}

}  // namespace
}  // namespace remote
}  // namespace yla
