// The scheduler object: creation, receivers, arming of the timer, delivery,
// persistence across a restart, and shutdown.
#include <gtest/gtest.h>

#include <thread>

#include "scheduler_test_support.h"

using namespace yla;
using namespace yla::testing;

namespace {

// Ticks in one second. kStart is in seconds, so times are passed in ticks as kStart * kSecond.
constexpr int64_t kSecond = schedtime::kTicksPerSecond;
const int64_t kStart = UtcSeconds(2024, 3, 13, 10);

class SchedulerTest : public ::testing::Test {
 protected:
  // Each test starts in UTC with the fake clock at kStart, so expected delays and times do not
  // depend on the real clock or zone.
  void SetUp() override {
    UseUtc();
    FakeClock::Set(kStart);
  }
  void TearDown() override {
    // Shuts down before dropping the reference, since a test may leave the scheduler running;
    // tests that shut down themselves reset scheduler first.
    if (scheduler) Shutdown();
    scheduler.reset();
  }
  void Create() { ASSERT_EQ(env.Create(scheduler), sOk); }
  void Shutdown() {
    objptr_t<IShutdown> shutdown;
    ASSERT_EQ(scheduler->QueryInterface(IShutdown::IID, shutdown.receive_void()), sOk);
    EXPECT_EQ(shutdown->Shutdown(), sOk);
  }
  // Builds a period schedule for any receiver; the Held lives only for this call.
  result_t SetSeconds(const ScheduleReceiverId& id, uint32_t scheduleId, uint32_t period, uint32_t flags = 0) {
    Held<SecondsSchedule> s;
    s->timeType = 1;
    s->periodInSeconds = period;
    s->flags = flags;
    return scheduler->SetSchedule(id, scheduleId, s.get());
  }
  // at is in internal ticks and is converted to interface form; the schedule always belongs to r1.
  result_t SetExact(uint32_t scheduleId, int64_t at, uint32_t flags = 0) {
    Held<ExactTimeSchedule> s;
    s->timeType = 1;
    s->exactTime = schedtime::ToInterface(at);
    s->flags = flags;
    return scheduler->SetSchedule(r1, scheduleId, s.get());
  }

  FakeClock clock;
  SchedulerEnv env;
  objptr_t<IScheduler> scheduler;
  TestReceiver receiver;
  const ScheduleReceiverId r1 = ReceiverIdOf(1);
};

TEST_F(SchedulerTest, CreationNeedsThePersistentStorage) {
  // Without the persistent storage, creation fails with eNotFound, leaves scheduler empty and
  // traces the failed lookup.
  env.RemoveService(IPersistentStorage::IID);
  EXPECT_EQ(env.Create(scheduler), eNotFound);
  EXPECT_FALSE(scheduler);
  EXPECT_TRUE(env.Traced("(GetInterface(GetServiceLocator(), storage.Ref())),(YLA_SUCCEEDED(_result)) failed: "
                         "result = 0x8000004c Cannot get IPersistentStorage interface"));
}

TEST_F(SchedulerTest, AnswersItsFaces) {
  Create();
  // Every listed iid, 0 included, must be answered.
  for (iid_t iid : {0u, 0x1daa4e9au, 0xd70a98e2u, 0x128a5adau, 0xcdf64fdfu, 0xfe614bf3u}) {
    objptr_t<IObject> face;
    EXPECT_EQ(scheduler->QueryInterface(iid, face.receive_void()), sOk) << std::hex << iid;
  }
  // out starts non-null so the check below shows that a refused query writes null.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(scheduler->QueryInterface(IRunnable::IID, &out), eNoInterface);
  EXPECT_EQ(out, nullptr);
}

// Nearest fire time relative to now -> the delay the timer is armed with.
struct ArmCase {
  const char* name;
  int64_t ahead;  // ticks; negative is past
  // Expected milliseconds passed to Set.
  duration_t delay;
};

// Delays are in milliseconds: 10 days is 864000 seconds, armed as 864000000. A time 5 ms ahead and
// a past time are both armed with 100. Anything from 2^32 ms on is capped at 0xFFFFFFFF.
const ArmCase kArmCases[] = {
    {"5 ms ahead", 50000, 100},
    {"already past", -3600 * kSecond, 100},
    {"10 days ahead", 864000 * kSecond, 864000000},
    {"2^32 ms ahead", int64_t(1) << 32 << 0, 0xFFFFFFFF},
    {"beyond 2^32 ms", 5000000 * kSecond, 0xFFFFFFFF},
};

class ArmingTest : public SchedulerTest, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(ArmingTest, ArmsTheTimerForTheNearestTime) {
  const ArmCase& c = GetParam();
  Create();
  // Started before any schedule exists, so nothing is armed until SetExact below arms the timer.
  ASSERT_EQ(scheduler->StartScheduling(), sOk);
  EXPECT_TRUE(env.timer.Delays().empty());
  // The 2^32 row's value is replaced by 2^32 * 10000 ticks; every other row's ahead is used
  // unchanged.
  const int64_t ahead = c.ahead == (int64_t(1) << 32) ? (int64_t(1) << 32) * 10000 : c.ahead;
  // A past exact time is kept only with catch-up.
  ASSERT_EQ(SetExact(1, kStart * kSecond + ahead, ahead < 0 ? schedflags::kCatchUp : 0), sOk);
  ASSERT_FALSE(env.timer.Delays().empty()) << c.name;
  EXPECT_EQ(env.timer.Delays().back(), c.delay) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Delays, ArmingTest, ::testing::ValuesIn(kArmCases));

TEST_F(SchedulerTest, WithoutSchedulesTheTimerIsNotArmed) {
  // A schedule set and removed before the start leaves nothing to fire, so starting arms nothing
  // and says so in the trace.
  Create();
  ASSERT_EQ(SetExact(1, (kStart + 60) * kSecond), sOk);
  ASSERT_EQ(scheduler->RemoveSchedule(r1, 1), sOk);
  ASSERT_EQ(scheduler->StartScheduling(), sOk);
  EXPECT_TRUE(env.timer.Delays().empty());
  EXPECT_TRUE(env.Traced("No next fire time - timer is not set"));
}

TEST_F(SchedulerTest, TimerRunsDeliverAndRearm) {
  Create();
  ASSERT_EQ(scheduler->AttachReceiver(r1, &receiver), sOk);
  ASSERT_EQ(SetSeconds(r1, 5, 60), sOk);
  ASSERT_EQ(scheduler->StartScheduling(), sOk);
  // A 60-second period is armed as 60000 ms.
  ASSERT_EQ(env.timer.Delays(), std::vector<duration_t>{60000});
  FakeClock::Advance(60);
  // The clock is moved on first, so the schedule is due when the armed pump runs.
  ASSERT_TRUE(env.timer.Fire());
  EXPECT_EQ(receiver.Ids(), std::vector<uint32_t>{5});
  // The next period is armed again for 60000.
  EXPECT_EQ(env.timer.Delays().back(), 60000u);
  EXPECT_TRUE(env.timer.IsArmed());

  // Stopped and started again, it arms again for the same time.
  ASSERT_EQ(scheduler->StopScheduling(), sOk);
  EXPECT_FALSE(env.timer.IsArmed());
  ASSERT_EQ(scheduler->StartScheduling(), sOk);
  EXPECT_TRUE(env.timer.IsArmed());
  // Three Set calls in all: at start, after the fire, and after the restart.
  EXPECT_EQ(env.timer.Delays().size(), 3u);
}

TEST_F(SchedulerTest, DueSchedulesArePumpedAtOnceBeforeStart) {
  Create();
  ASSERT_EQ(scheduler->AttachReceiver(r1, &receiver), sOk);
  // Before StartScheduling, a due exact time with catch-up is delivered inside SetSchedule and the
  // timer is left unarmed.
  ASSERT_EQ(SetExact(3, kStart * kSecond, schedflags::kCatchUp), sOk);
  EXPECT_EQ(receiver.Ids(), std::vector<uint32_t>{3});
  EXPECT_TRUE(env.timer.Delays().empty());
}

TEST_F(SchedulerTest, ReceiverFailuresAreOnlyTraced) {
  Create();
  receiver.answer = eCancelled;
  ASSERT_EQ(scheduler->AttachReceiver(r1, &receiver), sOk);
  ASSERT_EQ(SetExact(3, kStart * kSecond, schedflags::kCatchUp), sOk);
  EXPECT_EQ(receiver.Ids().size(), 1u);
  EXPECT_TRUE(env.Traced("schedule {01020304-0506-0708-090A-0B0C0D0E0F10}.3 processing returns error 0x80000051"));
  // Done all the same: an exact time delivered once has no next time.
  EXPECT_EQ(scheduler->PumpScheduleEvents(), sOk);
  EXPECT_EQ(receiver.Ids().size(), 1u);
}

TEST_F(SchedulerTest, ALateReceiverGetsItsSchedule) {
  Create();
  // No receiver is attached when the first period falls due, so the pump disables the schedule.
  ASSERT_EQ(SetSeconds(r1, 4, 30, schedflags::kCatchUp), sOk);
  FakeClock::Advance(30);
  ASSERT_EQ(scheduler->PumpScheduleEvents(), sOk);
  EXPECT_TRUE(env.Traced("schedule has no receiver: temporary disabled"));
  FakeClock::Advance(600);
  ASSERT_EQ(scheduler->PumpScheduleEvents(), sOk);
  // After 630 seconds in all it is still disabled, and nothing has been delivered.
  EXPECT_TRUE(receiver.Ids().empty());
  // Attaching re-enables it; being overdue and caught up, it is delivered at once.
  ASSERT_EQ(scheduler->AttachReceiver(r1, &receiver), sOk);
  EXPECT_TRUE(env.Traced("schedule re-enabled: {01020304-0506-0708-090A-0B0C0D0E0F10}.4"));
  // Only one delivery, though 630 seconds span 21 periods of 30.
  EXPECT_EQ(receiver.Ids(), std::vector<uint32_t>{4});
}

TEST_F(SchedulerTest, AsynchronousDeliveryRunsOnItsOwnPool) {
  Create();
  objptr_t<ISchedulerConstruct> construct;
  ASSERT_EQ(scheduler->QueryInterface(ISchedulerConstruct::IID, construct.receive_void()), sOk);
  SchedulerSettings settings;
  settings.asyncConcurrentSchedulesProcessing = true;
  // Constructed with asynchronous processing before any receiver or schedule is added.
  ASSERT_EQ(construct->Construct(&settings), sOk);
  std::vector<TestReceiver> receivers(3);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  for (size_t i = 0; i < receivers.size(); ++i) {
    // Counts each delivery made on a thread other than the test's, so reaching 3 shows that all
    // three left the caller's thread.
    receivers[i].onSchedule = [&](uint32_t) { elsewhere += std::this_thread::get_id() != caller; };
    ASSERT_EQ(scheduler->AttachReceiver(ReceiverIdOf(uint8_t(16 * i)), &receivers[i]), sOk);
    // Receivers go under ids starting at 0, 16 and 32, each with schedule 1 every 10 seconds.
    ASSERT_EQ(SetSeconds(ReceiverIdOf(uint8_t(16 * i)), 1, 10), sOk);
  }
  FakeClock::Advance(10);
  ASSERT_EQ(scheduler->PumpScheduleEvents(), sOk);
  // The pump may return before delivery ends, so the test waits for the count.
  ASSERT_TRUE(WaitUntil([&] { return elsewhere.load() == 3; }));
  for (auto& r : receivers) EXPECT_EQ(r.Ids(), std::vector<uint32_t>{1});
  objptr_t<ISchedulerSettings> current;
  ASSERT_EQ(scheduler->QueryInterface(ISchedulerSettings::IID, current.receive_void()), sOk);
  SchedulerSettings read;
  ASSERT_EQ(current->GetSettings(&read), sOk);
  EXPECT_TRUE(read.asyncConcurrentSchedulesProcessing);
  Shutdown();
  scheduler.reset();
  // Back to 1 after shutdown and release, so the scheduler holds no reference to any receiver.
  for (auto& r : receivers) EXPECT_EQ(r.refs.load(), 1u);
}

TEST_F(SchedulerTest, ReceiversTable) {
  Create();
  TestReceiver second;
  IScheduleReceiver* out = nullptr;
  EXPECT_EQ(scheduler->GetReceiver(r1, &out), eNotFound);
  // Detaching an unknown id is not an error.
  EXPECT_EQ(scheduler->DetachReceiver(r1), sOk);
  ASSERT_EQ(scheduler->AttachReceiver(ReceiverIdOf(9), &receiver), sOk);
  ASSERT_EQ(scheduler->AttachReceiver(r1, &receiver), sOk);
  // Attaching to an id in use replaces its receiver. The first receiver keeps its own count plus
  // the reference for id 9, hence 2.
  ASSERT_EQ(scheduler->AttachReceiver(r1, &second), sOk);
  EXPECT_EQ(receiver.refs.load(), 2u);
  ASSERT_EQ(scheduler->GetReceiver(r1, &out), sOk);
  EXPECT_EQ(out, &second);
  // GetReceiver hands out a reference, which the caller gives back.
  out->Release();
  vector_t<ScheduleReceiverId> ids;
  ASSERT_EQ(scheduler->GetReceivers(&ids), sOk);
  ASSERT_EQ(ids.size(), 2u);
  // r1 is listed before id 9, though id 9 was attached first.
  EXPECT_EQ(ids[0], r1);
  EXPECT_EQ(ids[1], ReceiverIdOf(9));
  // A null receiver is refused.
  EXPECT_EQ(scheduler->AttachReceiver(r1, nullptr), eInvalidArgument);
  EXPECT_TRUE(env.Traced("attached receiver: {01020304-0506-0708-090A-0B0C0D0E0F10} = 0x"));
  ASSERT_EQ(scheduler->DetachReceiver(r1), sOk);
  // Detaching releases second's reference, leaving its own count of 1.
  EXPECT_EQ(second.refs.load(), 1u);
}

TEST_F(SchedulerTest, SchedulesPersistAcrossARestart) {
  Create();
  // Two schedules for two receivers, found in document once Shutdown has returned.
  ASSERT_EQ(SetSeconds(r1, 1, 60), sOk);
  ASSERT_EQ(SetSeconds(ReceiverIdOf(7), 2, 90), sOk);
  Shutdown();
  scheduler.reset();
  ASSERT_NE(std::string(env.document.c_str()).find("descriptor"), std::string::npos);

  // A fresh storage over the same text, then a new scheduler built on it.
  env.OpenStorage();
  // 30 seconds pass while down and 30 more after start, so the 60-second schedule is due when the
  // timer fires.
  FakeClock::Advance(30);
  Create();
  vector_t<ScheduleDescriptor> listed;
  // Only r1's schedule is listed, not the other receiver's.
  ASSERT_EQ(scheduler->GetSchedules(r1, &listed), sOk);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].scheduleId, 1u);
  anyptr_t one;
  ASSERT_EQ(scheduler->GetSchedule(ReceiverIdOf(7), 2, &one), sOk);
  EXPECT_EQ(ScheduleAs<SecondsSchedule>(one).periodInSeconds, 90u);
  ASSERT_EQ(scheduler->AttachReceiver(r1, &receiver), sOk);
  ASSERT_EQ(scheduler->StartScheduling(), sOk);
  FakeClock::Advance(30);
  ASSERT_TRUE(env.timer.Fire());
  EXPECT_EQ(receiver.Ids(), std::vector<uint32_t>{1});
}

TEST_F(SchedulerTest, CalculatorFace) {
  Create();
  objptr_t<IScheduleCalculator> calculator;
  ASSERT_EQ(scheduler->QueryInterface(IScheduleCalculator::IID, calculator.receive_void()), sOk);
  ScheduleConditions c;
  // Conditions in seconds of the day: from 9:00 for one hour.
  c.from = 9 * 3600;
  c.duration = 3600;
  const uint64_t from = InterfaceTime(2024, 3, 13, 8);
  uint64_t out = 0;
  // Asked from 8:00, the next time is 9:00 the same day; the call answers sFalse while still
  // writing that time.
  EXPECT_EQ(calculator->GetNextFireTime(&from, &c, &out), sFalse);
  EXPECT_EQ(out, InterfaceTime(2024, 3, 13, 9));
  EXPECT_EQ(calculator->GetNextFireTime(nullptr, &c, &out), eInvalidArgument);
  // A time near the top of the 64-bit range is refused as an argument.
  const uint64_t invalid = 0xFFFFFFFFFFFFFFF0ull;
  EXPECT_EQ(calculator->GetNextFireTime(&invalid, &c, &out), eInvalidArgument);
}

TEST_F(SchedulerTest, ShutdownRefusesLaterCalls) {
  Create();
  objptr_t<IShutdown> shutdown;
  ASSERT_EQ(scheduler->QueryInterface(IShutdown::IID, shutdown.receive_void()), sOk);
  ASSERT_EQ(shutdown->Shutdown(), sOk);
  // A second Shutdown does nothing and reports sFalse.
  EXPECT_EQ(shutdown->Shutdown(), sFalse);
  EXPECT_EQ(scheduler->StartScheduling(), eInvalidState);
  EXPECT_EQ(SetSeconds(r1, 1, 10), eInvalidState);
  objptr_t<ISchedulerSettings> settings;
  ASSERT_EQ(scheduler->QueryInterface(ISchedulerSettings::IID, settings.receive_void()), sOk);
  SchedulerSettings s;
  EXPECT_EQ(settings->GetSettings(&s), eInvalidState);
  objptr_t<IScheduleCalculator> calculator;
  ASSERT_EQ(scheduler->QueryInterface(IScheduleCalculator::IID, calculator.receive_void()), sOk);
  uint64_t out;
  // The state check comes before the arguments are looked at, so null conditions still give
  // eInvalidState.
  EXPECT_EQ(calculator->GetNextFireTime(&out, nullptr, &out), eInvalidState);
  scheduler.reset();
}

TEST_F(SchedulerTest, APumpDoesNotWaitForAnotherAndShutdownWaitsForIt) {
  Create();
  Gate inside, release;
  // The delivery signals that it is inside, then blocks until released, keeping its pump running.
  receiver.onSchedule = [&](uint32_t) {
    inside.Open();
    release.Wait();
  };
  ASSERT_EQ(scheduler->AttachReceiver(r1, &receiver), sOk);
  ASSERT_EQ(SetSeconds(r1, 1, 10), sOk);
  FakeClock::Advance(10);
  std::thread pumping([&] { EXPECT_EQ(scheduler->PumpScheduleEvents(), sOk); });
  inside.Wait();
  EXPECT_EQ(scheduler->PumpScheduleEvents(), sOk);  // returns at once: the other pump runs

  std::atomic<bool> shutDown{false};
  // Shutdown on another thread has to wait for the blocked pump.
  std::thread stopping([&] {
    objptr_t<IShutdown> shutdown;
    scheduler->QueryInterface(IShutdown::IID, shutdown.receive_void());
    EXPECT_EQ(shutdown->Shutdown(), sOk);
    shutDown = true;
  });
  // 50 ms gives Shutdown time to return had it not waited; it must not have.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(shutDown.load());
  release.Open();
  pumping.join();
  stopping.join();
  EXPECT_TRUE(shutDown.load());
  // The second pump delivered nothing, so there is one delivery in all.
  EXPECT_EQ(receiver.Ids().size(), 1u);
  scheduler.reset();
}

}  // namespace

namespace {

TEST(SchedulerTimerTest, TheRealTimerRunsThePump) {
  UseUtc();
  FakeClock clock;
  FakeClock::Set(kStart);
  SchedulerEnv env;
  objptr_t<IObjectFactory> factory;
  // The real timer class replaces the FakeTimer in the locator before the scheduler is created, so
  // arming goes to a timer that runs tasks itself.
  ASSERT_EQ(SystemGetObjectFactory(&env.env.locator, kTimerClsid, factory.receive()), sOk);
  objptr_t<ITimer> timer;
  ASSERT_EQ(factory->CreateInstance(&env.env.locator, ITimer::IID, timer.receive_void()), sOk);
  env.env.locator.Put(ITimer::IID, timer.get());
  objptr_t<IScheduler> scheduler;
  ASSERT_EQ(env.Create(scheduler), sOk);
  TestReceiver receiver;
  ASSERT_EQ(scheduler->AttachReceiver(ReceiverIdOf(1), &receiver), sOk);
  ASSERT_EQ(scheduler->StartScheduling(), sOk);
  Held<ExactTimeSchedule> s;
  s->timeType = 1;
  s->flags = schedflags::kCatchUp;
  s->exactTime = schedtime::ToInterface(kStart * kSecond);
  // Due at once with catch-up; the test waits for the delivery, which need not be done when
  // SetSchedule returns.
  ASSERT_EQ(scheduler->SetSchedule(ReceiverIdOf(1), 8, s.get()), sOk);
  ASSERT_TRUE(WaitUntil([&] { return receiver.Ids().size() == 1; }));
  objptr_t<IShutdown> shutdown;
  ASSERT_EQ(scheduler->QueryInterface(IShutdown::IID, shutdown.receive_void()), sOk);
  EXPECT_EQ(shutdown->Shutdown(), sOk);
  scheduler.reset();
  EXPECT_EQ(receiver.Ids(), std::vector<uint32_t>{8});
  // The receiver's count is back to 1 once the scheduler is gone.
  EXPECT_EQ(receiver.refs.load(), 1u);
}

}  // namespace
