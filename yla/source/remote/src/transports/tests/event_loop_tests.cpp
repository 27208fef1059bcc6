/*
 * Exercises the event loop over Unix socket pairs. Probe objects record every event mask the loop
 * hands them. Each test drives cycles with RunOnce and checks how readiness, hang-ups, released
 * objects, nested cycles, CloseAll and bursts of wake-ups become calls. The fixture calls Init(32)
 * on the loop. On tear-down it closes whichever socket ends are still open, then detaches and
 * releases the wake-up pipe taken from the loop.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "transports/event_loop.h"
#include "transports/wakeup_pipe.h"

namespace yla {
namespace remote {
namespace {

// A registered object over one end of a socket pair that records its events.
class Probe final : public IOObject {
 public:
  explicit Probe(int descriptor) { fd = descriptor; }
  void OnEvents(uint32_t events) override {
    calls.push_back(events);
    // The optional hook lets a test act from inside dispatch, such as unregistering itself or
    // running a nested cycle.
    if (onEvents) onEvents(events);
  }
  std::vector<uint32_t> calls;
  std::function<void(uint32_t)> onEvents;

 protected:
  ~Probe() override = default;
};

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(loop.Init(32), sOk);
  }
  void TearDown() override {
    for (int fd : pair)
      if (fd >= 0) close(fd);
    WakeupPipe* pipe = loop.TakeWakeup();
    if (pipe) {
      pipe->Detach();
      pipe->Release();
    }
  }
  // Runs cycles until nothing more happens.
  void Drain() {
    // Stops at the first cycle that is not sOk, or after ten. Whatever is pending after setup is
    // dispatched before a test starts counting calls.
    for (int i = 0; i < 10 && loop.RunOnce(0) == sOk; ++i) {
    }
  }

  int pair[2] = {-1, -1};
  EventLoop loop;
};

TEST_F(EventLoopTest, QuietCycleTimesOut) {
  Drain();
  // With nothing ready, a cycle waits its 50 ms and reports sFalse.
  EXPECT_EQ(loop.RunOnce(50), sFalse);
}

TEST(EventLoopNoPipeTest, WakeWithoutPipeSucceeds) {
  EventLoop loop;
  // Wake needs no pipe: a loop that was never initialised still answers sOk.
  EXPECT_EQ(loop.Wake(), sOk);
}

TEST_F(EventLoopTest, ReadinessBecomesEvents) {
  Probe* reader = IOObject::Create<Probe>(pair[0]);
  ASSERT_EQ(loop.Register(reader), sOk);
  ASSERT_EQ(loop.SetReadInterest(reader, true), sOk);
  Drain();
  // Read interest alone brings no call until data arrives.
  EXPECT_TRUE(reader->calls.empty());

  ASSERT_EQ(write(pair[1], "x", 1), 1);
  EXPECT_EQ(loop.RunOnce(1000), sOk);
  ASSERT_EQ(reader->calls.size(), 1u);
  EXPECT_EQ(reader->calls[0], kEventRead);

  // Data still pending plus a hang-up: read and error together.
  close(pair[1]);
  pair[1] = -1;
  EXPECT_EQ(loop.RunOnce(1000), sOk);
  ASSERT_EQ(reader->calls.size(), 2u);
  EXPECT_EQ(reader->calls[1], kEventRead | kEventError);

  loop.Unregister(reader);
  reader->Release();
}

TEST_F(EventLoopTest, HangUpWithoutReadInterestIsAnError) {
  Probe* probe = IOObject::Create<Probe>(pair[0]);
  ASSERT_EQ(loop.Register(probe), sOk);
  Drain();
  close(pair[1]);
  pair[1] = -1;
  EXPECT_EQ(loop.RunOnce(1000), sOk);
  ASSERT_EQ(probe->calls.size(), 1u);
  EXPECT_EQ(probe->calls[0] & kEventError, kEventError);
  EXPECT_EQ(probe->calls[0] & kEventRead, 0u);
  loop.Unregister(probe);
  probe->Release();
}

TEST_F(EventLoopTest, ObjectReleasedBetweenCyclesIsSkipped) {
  Probe* probe = IOObject::Create<Probe>(pair[0]);
  ASSERT_EQ(loop.Register(probe), sOk);
  ASSERT_EQ(loop.SetReadInterest(probe, true), sOk);
  Drain();  // the snapshot now holds the probe
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  // Release without unregistering would leave a dangling link; an owner
  // unregisters first, but the snapshot still holds the weak entry.
  loop.Unregister(probe);
  IWeakReference* weak = nullptr;
  probe->GetWeakReference(&weak);
  probe->Release();
  void* resolved = reinterpret_cast<void*>(1);
  // After the last strong reference goes, the weak reference no longer resolves. It gives sFalse
  // and writes null over the 1 placed in resolved beforehand.
  EXPECT_EQ(weak->Resolve(IIOEventHandler::IID, &resolved), sFalse);
  EXPECT_EQ(resolved, nullptr);
  weak->Release();
  for (int i = 0; i < 3; ++i) loop.RunOnce(0);  // nothing to call, nothing crashes
  EXPECT_EQ(loop.Count(), 1u);                  // only the wake-up pipe
}

TEST_F(EventLoopTest, CloseAllCallsEveryLiveObjectOnce) {
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
  Probe* a = IOObject::Create<Probe>(pair[0]);
  Probe* b = IOObject::Create<Probe>(other[0]);
  ASSERT_EQ(loop.Register(a), sOk);
  ASSERT_EQ(loop.Register(b), sOk);
  // Each probe unregisters itself on its first call, so any second call from CloseAll would show
  // up as a second recorded entry.
  a->onEvents = [&](uint32_t) { loop.Unregister(a); };
  b->onEvents = [&](uint32_t) { loop.Unregister(b); };
  Drain();
  loop.CloseAll();
  ASSERT_EQ(a->calls.size(), 1u);
  ASSERT_EQ(b->calls.size(), 1u);
  // CloseAll hands each live object exactly kEventError, with no other bit.
  EXPECT_EQ(a->calls[0], kEventError);
  EXPECT_EQ(b->calls[0], kEventError);
  a->Release();
  b->Release();
  close(other[0]);
  close(other[1]);
}

TEST_F(EventLoopTest, NestedCycleEndsTheOuterDispatch) {
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
  Probe* first = IOObject::Create<Probe>(pair[0]);
  Probe* second = IOObject::Create<Probe>(other[0]);
  ASSERT_EQ(loop.Register(first), sOk);
  ASSERT_EQ(loop.Register(second), sOk);
  loop.SetReadInterest(first, true);
  loop.SetReadInterest(second, true);
  Drain();
  int nested = 0;
  first->onEvents = [&](uint32_t) {
    char c;
    (void)read(pair[0], &c, 1);
    ++nested;
    loop.RunOnce(0);  // serves the second object itself
  };
  second->onEvents = [&](uint32_t) {
    char c;
    (void)read(other[0], &c, 1);
  };
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  ASSERT_EQ(write(other[1], "y", 1), 1);
  // Both sockets hold a byte, so the outer cycle sees two objects ready. The first handler's
  // nested cycle serves the second probe, and the outer dispatch then does not call it again.
  EXPECT_EQ(loop.RunOnce(1000), sOk);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(second->calls.size(), 1u);  // once, by the nested cycle only
  loop.Unregister(first);
  loop.Unregister(second);
  first->Release();
  second->Release();
  close(other[0]);
  close(other[1]);
}

TEST_F(EventLoopTest, BurstOfWakesIsDrainedInChunks) {
  EventLoop probeLoop;
  ASSERT_EQ(probeLoop.Init(4), sOk);
  // TakeWakeup gives the pipe's reference to the test, which must Detach and Release it as
  // TearDown does.
  WakeupPipe* pipe = probeLoop.TakeWakeup();
  ASSERT_NE(pipe, nullptr);
  // Taken out of the loop's hands but still registered with it.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(pipe->Wake(), sOk);
  // The 200 wake bytes take two cycles: the first drains 128, the second the remaining 72, giving
  // 200 drained to match 200 wakes.
  EXPECT_EQ(probeLoop.RunOnce(0), sOk);
  EXPECT_EQ(pipe->DrainedBytes(), 128u);
  EXPECT_EQ(probeLoop.RunOnce(0), sOk);
  EXPECT_EQ(pipe->DrainedBytes(), 200u);
  EXPECT_EQ(pipe->WakeCount(), 200u);
  pipe->Detach();
  pipe->Release();
}

}  // namespace
}  // namespace remote
}  // namespace yla
