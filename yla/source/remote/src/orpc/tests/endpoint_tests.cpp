// Two ORPC endpoints, or one endpoint and a raw peer, over an in-memory stream.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "orpc/tests/remote_test_support.h"
#include "yla/remote/connection/connection_interfaces.h"
#include "connection/transport_connection.h"
#include "server/connection_manager.h"
#include "yla/remote/orpc/endpoint.h"

namespace yla {
namespace remotetest {
namespace {

using remote::CreateConnection;

// Copies a reply into a std::vector so that EXPECT_EQ can compare it with a brace list and print
// both on failure.
std::vector<uint8_t> Bytes(const vector_t<uint8_t>& v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// One endpoint on end `a`; the test speaks raw frames on end `b`.
class RawPeerTest : public ::testing::Test {
 protected:
  // The raw peer becomes the receiver of end b before the connection exists, so the first frame
  // the endpoint sends (the version frame, with call flow) is already recorded; timeoutMs is the
  // per-call time-out, 0 for none.
  void Open(bool callFlow, uint32_t timeoutMs = 0) {
    pipe.b.SetReceiver(&raw);
    ASSERT_EQ(sOk, CreateConnection(&locator, nullptr, &pipe.a, nullptr, 0, 0, timeoutMs, callFlow, client.receive()));
  }
  // Closing first ends pending calls and stops the connection's work before the reference goes.
  void TearDown() override {
    if (client) client->Close();
    client.reset();
  }
  // Sends bytes to the endpoint as if from the peer.
  void Deliver(const std::vector<uint8_t>& bytes) { ASSERT_EQ(sOk, pipe.a.Enqueue(bytes)); }

  // Its ownTracer takes the lines the endpoint logs, and its registry's factory counts the stubs
  // and proxies made and alive.
  RemoteTestLocator locator;
  // Records every frame the endpoint sends, in order; WaitFrame(i) waits for the i-th one.
  RawPeer raw;
  // End a belongs to the endpoint and end b to the raw peer; Deliver puts bytes straight into end
  // a.
  MemoryPipe pipe;
  objptr_t<IOrpcClient> client;
};

// With call flow on, frame 0 is type 5 with call number 0 and a 4-byte payload holding 2.
TEST_F(RawPeerTest, FirstFrameIsTheVersionOnlyWithCallFlow) {
  Open(true);
  RawPeer::Frame f;
  ASSERT_TRUE(raw.WaitFrame(0, &f));
  EXPECT_EQ(5u, f.type);
  EXPECT_EQ(0u, f.callNumber);
  ASSERT_EQ(4u, f.payload.size());
  EXPECT_EQ(2u, remote::GetU32(f.payload.data()));
}

// Trace of the payload: kind 1 as four little-endian bytes, the handle's low and high halves as
// four bytes each, method 0x8123 as {0x23, 0x81}, the argument length 3 as four bytes, then the
// arguments; the first call number the endpoint gives is 3.
TEST_F(RawPeerTest, CallRequestLayoutAndFirstCallNumber) {
  Open(false);
  std::thread caller([&] {
    vector_t<uint8_t> reply;
    uint8_t args[3] = {7, 8, 9};
    EXPECT_EQ(sOk, client->SendReceive(0x11223344, 0x55667788, 0x8123, 3, args, &reply));
    EXPECT_EQ((std::vector<uint8_t>{0xaa, 0xbb}), Bytes(reply));
  });
  RawPeer::Frame f;
  ASSERT_TRUE(raw.WaitFrame(0, &f));
  EXPECT_EQ(1u, f.type);
  EXPECT_EQ(3u, f.callNumber);
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x23, 0x81, 3, 0, 0, 0,
                                  7, 8, 9}),
            f.payload);
  // A type 2 reply with the request's call number releases the waiting caller with payload {0xaa,
  // 0xbb}.
  Deliver(FrameBytes(2, f.callNumber, {0xaa, 0xbb}));
  caller.join();
  // One frame in all: the call request is frame 0 and nothing came before it.
  EXPECT_EQ(0u, raw.Count() - 1);  // no version frame without call flow
}

// An error reply (type 4) is passed on as the code it carries only when the code's facility bits
// are 2, as in 0x80020221; 0x80000046 (facility 0) and the non-failure value 5 both arrive as
// eRemotingFailure.
TEST_F(RawPeerTest, ErrorRepliesPassOnlyFacilityTwoFailures) {
  Open(false);
  struct Case {
    uint32_t sent;
    result_t seen;
  } cases[] = {{0x80020221u, eRemoteCallTimeout}, {0x80000046u, eRemotingFailure}, {5u, eRemotingFailure}};
  // Frames are counted across cases because the raw peer keeps every frame of the one connection.
  size_t frame = 0;
  for (const Case& c : cases) {
    result_t result = sOk;
    std::thread caller([&] {
      vector_t<uint8_t> reply;
      result = client->SendReceive(9, 0, 1, 0, nullptr, &reply);
    });
    RawPeer::Frame f;
    ASSERT_TRUE(raw.WaitFrame(frame++, &f));
    std::vector<uint8_t> code(4);
    remote::PutU32(code.data(), c.sent);
    // A reply for a call that is not pending is dropped and parsing goes on.
    Deliver(FrameBytes(2, 999, {1, 2, 3}));
    // The error reply for the real call comes after the stray one, so the caller is answered only
    // if parsing went on past it.
    Deliver(FrameBytes(4, f.callNumber, code));
    caller.join();
    EXPECT_EQ(c.seen, result) << std::hex << c.sent;
  }
}

// Set before Open so the endpoint receives everything one byte at a time.
TEST_F(RawPeerTest, FramesSplitIntoSingleBytesAndJoinedParseTheSame) {
  pipe.a.chunkSize = 1;
  Open(false);
  // Preset to a value neither call returns, so each result must be written by its call.
  result_t results[2] = {1, 1};
  vector_t<uint8_t> replies[2];
  std::thread first([&] { results[0] = client->SendReceive(9, 0, 1, 0, nullptr, &replies[0]); });
  RawPeer::Frame f1, f2;
  ASSERT_TRUE(raw.WaitFrame(0, &f1));
  // The second call starts only after the first request is seen, so frames 0 and 1 belong to the
  // first and second call in that order.
  std::thread second([&] { results[1] = client->SendReceive(9, 0, 2, 0, nullptr, &replies[1]); });
  ASSERT_TRUE(raw.WaitFrame(1, &f2));
  // Both replies go in one delivery; the first has an empty payload, which must not shift the
  // parsing of the second.
  std::vector<uint8_t> both = FrameBytes(2, f1.callNumber, {});  // empty reply, handled at once
  std::vector<uint8_t> more = FrameBytes(2, f2.callNumber, {4, 5, 6, 7, 8});
  both.insert(both.end(), more.begin(), more.end());
  Deliver(both);
  first.join();
  second.join();
  EXPECT_EQ(sOk, results[0]);
  EXPECT_TRUE(replies[0].empty());
  EXPECT_EQ(sOk, results[1]);
  EXPECT_EQ((std::vector<uint8_t>{4, 5, 6, 7, 8}), Bytes(replies[1]));
}

// A 100 ms call time-out, checked against at least 90 ms elapsed so that clock granularity cannot
// fail the test.
TEST_F(RawPeerTest, TimeOutThenLateReplyIsIgnored) {
  Open(false, 100);
  vector_t<uint8_t> reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(eRemoteCallTimeout, client->SendReceive(9, 0, 1, 0, nullptr, &reply));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  RawPeer::Frame f;
  ASSERT_TRUE(raw.WaitFrame(0, &f));
  // The late answer and the next one are read on this thread: the next
  // call's answer is read as the call goes out, before its own 100 ms have
  // begun, however slow the machine.
  ASSERT_EQ(sOk, pipe.a.DeliverHere(FrameBytes(2, f.callNumber, {1})));
  // The connection keeps working.
  pipe.a.onSend = [&] { EXPECT_EQ(sOk, pipe.a.DeliverHere(FrameBytes(2, f.callNumber + 1, {2}))); };
  // Call numbers are consecutive, so this call's reply carries f.callNumber + 1 and is delivered
  // by the hook while the request is being sent.
  EXPECT_EQ(sOk, client->SendReceive(9, 0, 1, 0, nullptr, &reply));
  // Cleared so that later sends deliver nothing.
  pipe.a.onSend = nullptr;
  RawPeer::Frame g;
  ASSERT_TRUE(raw.WaitFrame(1, &g));
  EXPECT_EQ(f.callNumber + 1, g.callNumber);
  EXPECT_EQ((std::vector<uint8_t>{2}), Bytes(reply));
}

// The onSend hook samples the connection's activity at the moment each answer is written.
TEST_F(RawPeerTest, AConnectionIsBusyUntilItsAnswerIsOut) {
  Open(false);
  objptr_t<remote::IConnectionActivity> activity;
  ASSERT_EQ(sOk, client->QueryInterface(remote::IConnectionActivity::IID, activity.receive_void()));
  std::mutex seenMutex;
  std::vector<remote::ConnectionActivity> seen;
  pipe.a.onSend = [&] {
    remote::ConnectionActivity now{};
    EXPECT_EQ(sOk, activity->GetActivity(&now));
    std::lock_guard<std::mutex> g(seenMutex);
    seen.push_back(now);
  };
  // Answered where it is read, on a request thread, and with an error.
  const std::vector<uint8_t> requests[] = {CallRequest(1, 0, 0, {}), CallRequest(3, 0, 6, {1}),
                                           CallRequest(5, 0, 0, {})};
  // Call numbers start at 60; each request gets exactly one answer and there is no version frame,
  // so answer i is frame number - 60. The first request creates handle 3, which the second then
  // calls.
  uint64_t number = 60;
  for (const auto& request : requests) {
    Deliver(FrameBytes(1, number, request));
    RawPeer::Frame f;
    ASSERT_TRUE(raw.WaitFrame(number - 60, &f));
    EXPECT_EQ(number++, f.callNumber);
  }
  pipe.a.onSend = nullptr;
  std::lock_guard<std::mutex> g(seenMutex);
  ASSERT_EQ(3u, seen.size());
  const remote::RemotingLimits limits;
  // Each answer was sent while its call still counted as busy.
  for (remote::ConnectionActivity& a : seen) {
    EXPECT_GE(a.busy, 1u);
    // Had the call outlasted the idle time, the sweep would not take the
    // connection for idle while its answer goes out, holding nothing or not.
    a.holds = 0;
    EXPECT_FALSE(remote::ConnectionOverdue(a, a.lastFrameMs + limits.idleTimeoutMs, limits));
  }
}

// Each case gets its own pipe and endpoint because every one of these frames ends the connection:
// type 7 and type 0 are unknown, type 3 is a close, and a version frame needs 4 payload bytes, not
// 2.
TEST_F(RawPeerTest, BadFramesClosePendingCalls) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* what;
  } cases[] = {{FrameBytes(7, 0, {}), "type 7"},
               {FrameBytes(0, 0, {}), "type 0"},
               {FrameBytes(3, 0, {}), "close frame"},
               {FrameBytes(5, 0, {1, 2}), "short version"}};
  for (const Case& c : cases) {
    RawPeer localRaw;
    MemoryPipe localPipe;
    localPipe.b.SetReceiver(&localRaw);
    objptr_t<IOrpcClient> endpoint;
    ASSERT_EQ(sOk, CreateConnection(&locator, nullptr, &localPipe.a, nullptr, 0, 0, 0, false, endpoint.receive()));
    result_t result = sOk;
    std::thread caller([&] {
      vector_t<uint8_t> reply;
      result = endpoint->SendReceive(9, 0, 1, 0, nullptr, &reply);
    });
    RawPeer::Frame f;
    ASSERT_TRUE(localRaw.WaitFrame(0, &f));
    ASSERT_EQ(sOk, localPipe.a.Enqueue(c.bytes));
    caller.join();
    EXPECT_EQ(eRemoteConnectionClosed, result) << c.what;
    vector_t<uint8_t> reply;
    // Once closed, the endpoint stays closed: a new call fails at once with the same result.
    EXPECT_EQ(eRemoteConnectionClosed, endpoint->SendReceive(9, 0, 1, 0, nullptr, &reply)) << c.what;
    endpoint.reset();
  }
  // The endpoint logged that the remote side closed it.
  EXPECT_TRUE(HasLine(locator.ownTracer, " closed (remote)", 700));
}

struct ServerCase {
  std::vector<uint8_t> request;
  bool error;
  // For an error case, the code the error reply must carry; otherwise the size the reply payload
  // must have.
  uint32_t code;  // error code, or the reply size
  const char* what;
};

TEST_F(RawPeerTest, BadRequestsGetErrorRepliesAndTheConnectionStays) {
  Open(false);
  // A 16-byte release request of one reference to handle 12345, which was never issued.
  std::vector<uint8_t> release(16);
  remote::WriteReleaseRequest(release.data(), 12345, 1);
  // Trace of the cases: 3 bytes and a length field one too large both give 0x80020225; kind 9
  // gives 0x80020224; method 1 of handle 1 gives 0x80000057; handle 5, never issued, gives
  // 0x8000004c; the release gets an empty reply; GetServiceLocator gets 4 result bytes plus an
  // 8-byte handle.
  const ServerCase cases[] = {
      {{1, 0, 0}, true, 0x80020225u, "3 bytes"},
      {CallRequest(9, 0, 1, {1, 2}, +1), true, 0x80020225u, "length one too large"},
      {{9, 0, 0, 0}, true, 0x80020224u, "unknown kind"},
      {CallRequest(1, 0, 1, {}), true, 0x80000057u, "service method 1"},
      {CallRequest(5, 0, 0, {}), true, 0x8000004cu, "never issued handle"},
      {release, false, 0, "release of unknown handle"},
      {CallRequest(1, 0, 0, {}), false, 12, "GetServiceLocator"},
  };
  // Call numbers start at 100, and each case must be answered under its own number on one frame of
  // its own.
  uint64_t number = 100;
  size_t frame = 0;
  for (const ServerCase& c : cases) {
    Deliver(FrameBytes(1, number, c.request));
    RawPeer::Frame f;
    ASSERT_TRUE(raw.WaitFrame(frame++, &f)) << c.what;
    EXPECT_EQ(number, f.callNumber) << c.what;
    if (c.error) {
      EXPECT_EQ(4u, f.type) << c.what;
      ASSERT_EQ(4u, f.payload.size());
      EXPECT_EQ(c.code, remote::GetU32(f.payload.data())) << c.what;
    } else {
      EXPECT_EQ(2u, f.type) << c.what;
      EXPECT_EQ(c.code, f.payload.size()) << c.what;
    }
    ++number;
  }
  // Besides the error replies, each refused request leaves its own line in the tracer.
  EXPECT_TRUE(HasLine(locator.ownTracer, "Failed to release a stub for the given handle: 12345", 800));
  EXPECT_TRUE(HasLine(locator.ownTracer, "No stub was found for the given handle: 5, methodID: 0", 800));
  EXPECT_TRUE(HasLine(locator.ownTracer, "Unknown service call id = 1", 800));
}

TEST_F(RawPeerTest, GetServiceLocatorTwiceGivesOneHandleWithTwoReferences) {
  Open(false);
  Deliver(FrameBytes(1, 50, CallRequest(1, 0, 0, {})));
  Deliver(FrameBytes(1, 51, CallRequest(1, 0, 0, {})));
  RawPeer::Frame f1, f2;
  ASSERT_TRUE(raw.WaitFrame(0, &f1));
  ASSERT_TRUE(raw.WaitFrame(1, &f2));
  ASSERT_EQ(12u, f1.payload.size());
  EXPECT_EQ(0u, remote::GetU32(f1.payload.data()));
  const uint64_t handle = remote::GetU64(f1.payload.data() + 4);
  EXPECT_EQ(3u, handle);  // the endpoint's first handle
  EXPECT_EQ(handle, remote::GetU64(f2.payload.data() + 4));
  // Two requests for the locator made one stub holding two references.
  EXPECT_EQ(1, locator.registry.factory.liveStubs.load());

  // A call reaches the stub; one returned reference keeps it.
  Deliver(FrameBytes(1, 52, CallRequest(3, 0, 6, {1})));
  std::vector<uint8_t> release(16);
  remote::WriteReleaseRequest(release.data(), handle, 1);
  // Returns one of the two references, so the stub must stay alive.
  Deliver(FrameBytes(1, 53, release));
  // The release is answered where it arrives, the call on a thread: the
  // answers come in either order.
  RawPeer::Frame call, rel;
  ASSERT_TRUE(raw.WaitFrame(2, &call));
  ASSERT_TRUE(raw.WaitFrame(3, &rel));
  // Puts the two answers in call-number order, whichever came first.
  if (call.callNumber != 52) std::swap(call, rel);
  EXPECT_EQ(52u, call.callNumber);
  EXPECT_EQ((std::vector<uint8_t>{6, 0, 1}), call.payload);
  EXPECT_EQ(1, locator.registry.factory.liveStubs.load());
  // The second release returns the last reference and the stub goes.
  Deliver(FrameBytes(1, 54, release));
  ASSERT_TRUE(raw.WaitFrame(4, &rel));
  EXPECT_EQ(0, locator.registry.factory.liveStubs.load());
}

TEST_F(RawPeerTest, AClientMadeByClassIdAndAttachedLaterExportsNothing) {
  pipe.b.SetReceiver(&raw);
  remote::TransportConnection* rawConnection = nullptr;
  ASSERT_EQ(sOk, remote::TransportConnection::Create(&locator, &rawConnection));
  // adopt takes over the reference Create returned, without adding one.
  auto connection = objptr_t<remote::TransportConnection>::adopt(rawConnection);
  ASSERT_EQ(sOk, connection->Open(&pipe.a, nullptr, 0, 0, 0, false));
  ASSERT_EQ(sOk, remote::CreateOrpcClientInstance(&locator, IOrpcClient::IID, client.receive_void()));
  // Attached to an already open connection without a service locator being set.
  ASSERT_EQ(sOk, client->Attach(connection.get()));

  // The peer asks for the locator and gets none of the host's.
  Deliver(FrameBytes(1, 50, CallRequest(1, 0, 0, {})));
  RawPeer::Frame f;
  ASSERT_TRUE(raw.WaitFrame(0, &f));
  EXPECT_EQ(uint32_t(remote::FrameErrorReply), f.type);
  ASSERT_EQ(4u, f.payload.size());
  EXPECT_EQ(uint32_t(eNotInitialized), remote::GetU32(f.payload.data()));
  // The refusal made no stub.
  EXPECT_EQ(0, locator.registry.factory.liveStubs.load());
}

// A type 6 frame holds the 8-byte parent call number 4242 and then a call request; no call 4242 is
// waiting, so it gets error 0x8000006a under its own call number 77.
TEST_F(RawPeerTest, NestedRequestWithoutWaitingParentIsRefused) {
  Open(true);
  std::vector<uint8_t> payload(8);
  remote::PutU64(payload.data(), 4242);
  std::vector<uint8_t> request = CallRequest(1, 0, 0, {});
  payload.insert(payload.end(), request.begin(), request.end());
  Deliver(FrameBytes(6, 77, payload));
  RawPeer::Frame f;
  // Frame 1, because frame 0 is the version frame sent with call flow on.
  ASSERT_TRUE(raw.WaitFrame(1, &f));  // after the version frame
  EXPECT_EQ(4u, f.type);
  EXPECT_EQ(77u, f.callNumber);
  EXPECT_EQ(0x8000006au, remote::GetU32(f.payload.data()));
}

TEST_F(RawPeerTest, CloseTwiceAndStatisticsStayReadable) {
  Open(false);
  Deliver(FrameBytes(1, 60, CallRequest(1, 0, 0, {})));
  RawPeer::Frame f;
  ASSERT_TRUE(raw.WaitFrame(0, &f));
  EXPECT_EQ(sOk, client->Close());
  // A second Close reports the connection as already closed, and the local close is logged only
  // once.
  EXPECT_EQ(eRemoteConnectionClosed, client->Close());
  EXPECT_EQ(1, CountLines(locator.ownTracer, " closed (local)"));
  EXPECT_EQ(0, CountLines(locator.ownTracer, " closed (remote)"));
  objptr_t<remote::IRemotingStatistics> statistics;
  ASSERT_EQ(sOk, client->QueryInterface(remote::IRemotingStatistics::IID, statistics.receive_void()));
  remote::RemotingStatistics s;
  ASSERT_EQ(sOk, statistics->GetStatistics(&s));
  // After one request and its answer, counters 1, 2, 4 and 5 each stand at 1.
  EXPECT_EQ(1u, s.counters[1]);  // received
  EXPECT_EQ(1u, s.counters[2]);  // taken from the queue
  EXPECT_EQ(1u, s.counters[4]);
  EXPECT_EQ(1u, s.counters[5]);
  vector_t<uint8_t> reply;
  EXPECT_EQ(eRemoteConnectionClosed, client->SendReceive(1, 0, 0, 0, nullptr, &reply));
  IServiceLocator* remoteLocator = nullptr;
  // GetServiceLocator reports the general failure, while the tracer keeps the underlying
  // SendReceive error code.
  EXPECT_EQ(eRemotingFailure, client->GetServiceLocator(&remoteLocator));
  EXPECT_TRUE(HasLine(locator.ownTracer, "SendReceive failed with err = 0x80020223, reply size = 0", 300));
  client.reset();
}

// Lives on the test's stack, so Release only counts down and never deletes; completions are
// recorded under the mutex and signalled to WaitFinished.
class RecordingCallSink final : public remote::IAsyncCallSink {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = nullptr;
    return eNoInterface;
  }
  result_t OnCallStarted(uint32_t, uint32_t, uint16_t, const ByteRange* request, remote::IOrpcAsyncCall*) override {
    // The request size: 18 header bytes (4 kind, 8 handle, 2 method, 4 length) plus one argument
    // byte gives 19.
    startedSize = static_cast<uint32_t>(request->end - request->begin);
    return sOk;
  }
  result_t OnCallFinished(uint32_t, uint32_t, uint16_t, result_t result, vector_t<uint8_t>* reply,
                          const uint64_t*) override {
    std::lock_guard<std::mutex> g(mutex);
    results.push_back(result);
    // Copies the reply, since the vector belongs to the caller only for the duration of the
    // callback.
    replies.push_back(Bytes(*reply));
    cv.notify_all();
    return sOk;
  }
  bool WaitFinished(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits up to 60 s until at least n calls have finished.
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() >= n; });
  }
  std::atomic<uint32_t> refs{1};
  uint32_t startedSize = 0;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<result_t> results;
  std::vector<std::vector<uint8_t>> replies;
};

TEST_F(RawPeerTest, AsyncCallCompletesOnceByReplyOrByCancel) {
  Open(false);
  RecordingCallSink sink;
  uint8_t arg = 5;
  ByteRange args{&arg, &arg + 1};
  objptr_t<remote::IOrpcAsyncCall> answered, cancelled;
  ASSERT_EQ(sOk, client->SendReceiveAsync(0, 0, 9, 0, 4, &args, &sink, answered.receive()));
  EXPECT_EQ(19u, sink.startedSize);
  RawPeer::Frame f;
  ASSERT_TRUE(raw.WaitFrame(0, &f));
  uint64_t* number = nullptr;
  ASSERT_EQ(sOk, answered->GetCallNumber(&number));
  EXPECT_EQ(f.callNumber, *number);
  Deliver(FrameBytes(2, f.callNumber, {1, 2}));
  ASSERT_TRUE(sink.WaitFinished(1));
  EXPECT_EQ(sOk, sink.results[0]);
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), sink.replies[0]);
  // A call finished by its reply can no longer be cancelled.
  EXPECT_EQ(eInvalidState, answered->Cancel());

  ASSERT_EQ(sOk, client->SendReceiveAsync(0, 0, 9, 0, 4, &args, &sink, cancelled.receive()));
  ASSERT_TRUE(raw.WaitFrame(1, &f));
  // The cancellation completes the pending record itself; Cancel then finds the call finished.
  cancelled->Cancel();
  // The reply to the cancelled call arrives after the cancellation and must not report a second
  // completion.
  Deliver(FrameBytes(2, f.callNumber, {3}));  // in flight: dropped
  ASSERT_TRUE(sink.WaitFinished(2));
  EXPECT_EQ(eCancelled, sink.results[1]);
  answered.reset();
  cancelled.reset();
  // A round trip after the late reply shows nothing else was reported.
  std::thread caller([&] {
    vector_t<uint8_t> reply;
    EXPECT_EQ(sOk, client->SendReceive(9, 0, 1, 0, nullptr, &reply));
  });
  ASSERT_TRUE(raw.WaitFrame(2, &f));
  Deliver(FrameBytes(2, f.callNumber, {}));
  caller.join();
  // The synchronous reply is parsed after the late one on the same stream, so still having two
  // results shows that the late reply added none.
  EXPECT_EQ(2u, sink.results.size());
  // A completion task may still hold a call, and the call the sink: closing
  // waits for the tasks, before the sink goes.
  client->Close();
}

// ---------------------------------------------------------------------------
// Two endpoints

class TwoEndpointsTest : public ::testing::Test {
 protected:
  // Each end gets its own locator and registry, so counts on left and right separate the proxies
  // from the stubs.
  void Open(bool callFlow, uint32_t threads = 0) {
    ASSERT_EQ(sOk, CreateConnection(&left, nullptr, &pipe.a, nullptr, threads, 100, 0, callFlow, a.receive()));
    ASSERT_EQ(sOk, CreateConnection(&right, nullptr, &pipe.b, nullptr, threads, 100, 0, callFlow, b.receive()));
  }
  void TearDown() override {
    // onNested is static and shared by every stub, so it is cleared before the next test.
    RecordingStub::onNested = nullptr;
    if (a) a->Close();
    if (b) b->Close();
    a.reset();
    b.reset();
  }
  RemoteTestLocator left, right;
  MemoryPipe pipe;
  objptr_t<IOrpcClient> a, b;
};

TEST_F(TwoEndpointsTest, ServiceLocatorProxyCallsAndReleasesWithTheReceivedCount) {
  Open(false);
  IServiceLocator* p1 = nullptr;
  IServiceLocator* p2 = nullptr;
  ASSERT_EQ(sOk, a->GetServiceLocator(&p1));
  ASSERT_EQ(sOk, a->GetServiceLocator(&p2));
  ASSERT_NE(nullptr, p1);
  // Both calls return the same handle, and the client reuses the proxy it already made for it.
  EXPECT_EQ(p1, p2);  // one proxy per handle
  EXPECT_EQ(1, left.registry.factory.proxiesMade.load());
  EXPECT_EQ(1, right.registry.factory.liveStubs.load());

  auto* proxy = reinterpret_cast<SimpleProxy*>(p1);
  vector_t<uint8_t> reply;
  uint8_t arg = 42;
  // The proxy's 64-bit handle is split into its low and high halves to call its stub directly.
  ASSERT_EQ(sOk, a->SendReceive(remote::HandleLow(proxy->handle), remote::HandleHigh(proxy->handle), 3, 1, &arg,
                                &reply));
  EXPECT_EQ((std::vector<uint8_t>{3, 0, 42}), Bytes(reply));
  // Method 99 fails on the stub, and the caller sees eRemotingFailure.
  EXPECT_EQ(eRemotingFailure,
            a->SendReceive(remote::HandleLow(proxy->handle), 0, 99, 0, nullptr, &reply));

  p1->Release();
  EXPECT_EQ(1, right.registry.factory.liveStubs.load());
  p2->Release();  // the final release returns both references at once
  EXPECT_EQ(0, left.registry.factory.liveProxies.load());
  // The release request goes without waiting for its answer; the peer frees
  // the stub when it arrives.
  for (int i = 0; i < 5000 && right.registry.factory.liveStubs.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Polls for up to about five seconds, since the stub is freed on the peer's own thread.
  EXPECT_EQ(0, right.registry.factory.liveStubs.load());
}

TEST_F(TwoEndpointsTest, SetServiceLocatorChangesWhatThePeerGets) {
  Open(false);
  objptr_t<remote::IServiceExport> exportFace;
  ASSERT_EQ(sOk, b->QueryInterface(remote::IServiceExport::IID, exportFace.receive_void()));
  testing::TestServices other;
  ASSERT_EQ(sOk, exportFace->SetServiceLocator(&other.locator));
  IServiceLocator* p = nullptr;
  ASSERT_EQ(sOk, a->GetServiceLocator(&p));
  const uint64_t exportedHandle = reinterpret_cast<SimpleProxy*>(p)->handle;
  p->Release();
  ASSERT_EQ(sOk, exportFace->SetServiceLocator(nullptr));
  ASSERT_EQ(sOk, a->GetServiceLocator(&p));
  EXPECT_NE(exportedHandle, reinterpret_cast<SimpleProxy*>(p)->handle);
  p->Release();
  // Clearing the export made the peer serve a new locator stub, so two were made in all.
  EXPECT_EQ(2, right.registry.factory.stubsMade.load());
}

TEST_F(TwoEndpointsTest, NestedCallRunsOnTheWaitingThread) {
  Open(true, 4);
  // b's stub, while serving a's call, calls a's locator stub back over the
  // same connection; a runs that nested request on the thread waiting in a.
  IServiceLocator* fromB = nullptr;
  ASSERT_EQ(sOk, b->GetServiceLocator(&fromB));  // a registers its locator stub
  const uint64_t aHandle = reinterpret_cast<SimpleProxy*>(fromB)->handle;
  IServiceLocator* fromA = nullptr;
  ASSERT_EQ(sOk, a->GetServiceLocator(&fromA));
  const uint64_t bHandle = reinterpret_cast<SimpleProxy*>(fromA)->handle;

  std::atomic<int> nestedRuns{0};
  std::thread::id nestedThread;
  // Both endpoints share the one hook: the first run is b's stub serving a's call, and it calls
  // a's locator stub back through the connection it gets from the context; the second run is that
  // nested call arriving at a, which records its thread and answers {1}.
  RecordingStub::onNested = [&](IObject* context, vector_t<uint8_t>* reply) -> result_t {
    if (nestedRuns++ > 0) {  // the nested call arriving at a
      nestedThread = std::this_thread::get_id();
      reply->push_back(1);
      return sOk;
    }
    objptr_t<IOrpcClient> viaContext;
    result_t r = context->QueryInterface(IOrpcClient::kAltIID, viaContext.receive_void());
    if (Failed(r)) return r;
    vector_t<uint8_t> inner;
    r = viaContext->SendReceive(remote::HandleLow(aHandle), remote::HandleHigh(aHandle), 77, 0, nullptr, &inner);
    if (Failed(r)) return r;
    reply->append(inner.data(), inner.size());
    return sOk;
  };
  vector_t<uint8_t> reply;
  // Trace: a calls method 77 on handle bHandle, b calls back method 77 on aHandle, a answers {1},
  // and b appends that to its own reply.
  ASSERT_EQ(sOk, a->SendReceive(remote::HandleLow(bHandle), remote::HandleHigh(bHandle), 77, 0, nullptr, &reply));
  EXPECT_EQ(2, nestedRuns.load());
  EXPECT_EQ(std::this_thread::get_id(), nestedThread);
  EXPECT_EQ((std::vector<uint8_t>{1}), Bytes(reply));
  fromA->Release();
  fromB->Release();
}

TEST_F(TwoEndpointsTest, PeerHangUpShutsTheClientDown) {
  Open(false);
  // Hanging up end a makes the endpoint read end-of-stream.
  pipe.a.HangUp();
  // The hang-up reaches a's receiver on the delivery thread.
  vector_t<uint8_t> reply;
  // Polls for up to five seconds until the endpoint has logged that it was closed by the remote
  // side.
  for (int i = 0; i < 500 && !HasLine(left.ownTracer, " closed (remote)", 700); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(eRemoteConnectionClosed, a->SendReceive(1, 0, 0, 0, nullptr, &reply));
  // Releasing a handle fails as well once the connection is shut.
  EXPECT_EQ(eRemoteConnectionClosed, a->ReleaseHandle(3, 0, 1));
  EXPECT_TRUE(HasLine(left.ownTracer, " closed (remote)", 700));
}

}  // namespace
}  // namespace remotetest
}  // namespace yla
