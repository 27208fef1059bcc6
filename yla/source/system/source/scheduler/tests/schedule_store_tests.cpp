// The schedule store: changes, deliveries, time shifts and persistence.
#include <gtest/gtest.h>

#include "../schedule_store.h"
#include "yla/rtl/serialization/variant.h"
#include "scheduler_test_support.h"

using namespace yla;
using namespace yla::testing;

namespace {

constexpr int64_t kSecond = schedtime::kTicksPerSecond;
// Whole seconds: the fake clock is set and advanced in seconds, so expected internal times
// multiply by kSecond.
const int64_t kStart = UtcSeconds(2024, 3, 13, 10);  // a Wednesday

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseUtc();
    FakeClock::Set(kStart);
    // A fresh store for each test starts at kStart, and that start becomes the first start of
    // schedules set without one.
    store.reset(new ScheduleStore(&env.env.services.tracer, &env.env.services.allocator));
  }
  void TearDown() override {
    store.reset();
    UseUtc();
  }
  // The fake clock's reading in seconds, the unit GetFiredSchedules takes in these tests.
  int64_t Now() { return static_cast<int64_t>(RealtimeClockNow()); }
  std::vector<FiredSchedule> Fire() {
    std::vector<FiredSchedule> fired;
    // Each call also runs the store's checks tied to the clock, such as detecting a local time
    // shift.
    EXPECT_EQ(store->GetFiredSchedules(Now(), &fired), sOk);
    return fired;
  }
  ScheduleDescriptor Listed(const ScheduleReceiverId& id, uint32_t scheduleId) {
    vector_t<ScheduleDescriptor> all;
    EXPECT_EQ(store->GetSchedules(id, &all), sOk);
    for (auto& d : all)
      if (d.scheduleId == scheduleId) return d;
    ADD_FAILURE() << "schedule " << scheduleId << " not listed";
    return ScheduleDescriptor();
  }
  result_t SetSeconds(uint32_t scheduleId, uint32_t period, uint32_t flags = 0, uint32_t count = 0) {
    Held<SecondsSchedule> s;
    s->timeType = 1;
    s->periodInSeconds = period;
    s->flags = flags;
    s->executionCount = count;
    return store->SetSchedule(r1, scheduleId, s.get());
  }

  FakeClock clock;
  SchedulerEnv env;
  std::unique_ptr<ScheduleStore> store;
  // A receiver set with nothing attached, so ScheduleFailed finds no receiver for any schedule.
  ScheduleReceivers receivers{nullptr};
  const ScheduleReceiverId r1 = ReceiverIdOf(1);
  const ScheduleReceiverId r2 = ReceiverIdOf(0x40);
};

TEST_F(StoreTest, NewScheduleWithoutWindowGetsAWholeDayOnEveryDay) {
  Held<SecondsSchedule> s;
  s->timeType = 1;
  s->periodInSeconds = 60;
  // Weekday and month-day masks of 0 would block every day, but with duration 0 the store replaces
  // them.
  s->conditions.weekDays = 0;  // ignored with duration 0
  s->conditions.monthDays = 0;
  s->conditions.from = 7200;
  ASSERT_EQ(store->SetSchedule(r1, 1, s.get()), sOk);
  anyptr_t out;
  ASSERT_EQ(store->GetSchedule(r1, 1, &out), sOk);
  const auto& stored = ScheduleAs<SecondsSchedule>(out);
  EXPECT_EQ(stored.conditions.duration, 86399u);
  EXPECT_EQ(stored.conditions.from, 0u);
  EXPECT_EQ(stored.conditions.weekDays, 127);
  EXPECT_EQ(stored.conditions.monthDays, 0x7FFFFFFFu);
  // A schedule without a first start gets the store's current time.
  EXPECT_EQ(stored.conditions.scheduleFrom, schedtime::ToInterface(kStart * kSecond));
  // First fire is one 60 s period after that start.
  EXPECT_EQ(Listed(r1, 1).nextFireTime, schedtime::ToInterface((kStart + 60) * kSecond));
  FakeClock::Advance(60);
  EXPECT_EQ(Fire().size(), 1u);

  // A caller's own window and masks stay as they are.
  Held<SecondsSchedule> own;
  own->timeType = 1;
  own->periodInSeconds = 60;
  own->conditions.from = 3600;
  own->conditions.duration = 600;
  own->conditions.weekDays = 0x01;
  ASSERT_EQ(store->SetSchedule(r1, 2, own.get()), sOk);
  ASSERT_EQ(store->GetSchedule(r1, 2, &out), sOk);
  EXPECT_EQ(ScheduleAs<SecondsSchedule>(out).conditions.duration, 600u);
  EXPECT_EQ(ScheduleAs<SecondsSchedule>(out).conditions.weekDays, 0x01);
  EXPECT_EQ(ScheduleAs<SecondsSchedule>(out).conditions.from, 3600u);
}

TEST_F(StoreTest, RefusesSchedulesItCannotStep) {
  // A period of 0 cannot be stepped. A default daily schedule is also refused.
  EXPECT_EQ(SetSeconds(1, 0), eInvalidArgument);
  Held<DailySchedule> daily;
  EXPECT_EQ(store->SetSchedule(r1, 2, daily.get()), eInvalidArgument);
  EXPECT_EQ(store->SetSchedule(r1, 3, nullptr), eInvalidArgument);
  anyptr_t empty;
  EXPECT_EQ(store->SetSchedule(r1, 4, &empty), eInvalidArgument);
  vector_t<ScheduleDescriptor> all;
  EXPECT_EQ(store->GetSchedules(r1, &all), sOk);
  EXPECT_TRUE(all.empty());
  // Refused calls leave nothing to save.
  EXPECT_FALSE(store->IsDirty());
}

TEST_F(StoreTest, ReplacingKeepsDeliveryAndFirstStart) {
  ASSERT_EQ(SetSeconds(1, 60, 0, 1), sOk);
  FakeClock::Advance(60);
  auto fired = Fire();
  ASSERT_EQ(fired.size(), 1u);
  // The execution count of 1 is used up by this delivery.
  ASSERT_EQ(store->ScheduleDone(fired[0].index, Now()), sOk);
  // The count ran out: disabled, not listed as due.
  FakeClock::Advance(600);
  EXPECT_TRUE(Fire().empty());
  // Set again: replaced in place and enabled, with the first start kept.
  ASSERT_EQ(SetSeconds(1, 60), sOk);
  anyptr_t out;
  ASSERT_EQ(store->GetSchedule(r1, 1, &out), sOk);
  EXPECT_EQ(ScheduleAs<SecondsSchedule>(out).conditions.scheduleFrom, schedtime::ToInterface(kStart * kSecond));
  vector_t<ScheduleDescriptor> all;
  store->GetSchedules(r1, &all);
  EXPECT_EQ(all.size(), 1u);
  // From the kept start, the next boundary after now.
  EXPECT_EQ(Listed(r1, 1).nextFireTime, schedtime::ToInterface((kStart + 720) * kSecond));
}

TEST_F(StoreTest, CountsRunOutByFlag) {
  ASSERT_EQ(SetSeconds(1, 10, 0, 1), sOk);
  ASSERT_EQ(SetSeconds(2, 10, schedflags::kDeleteWhenFinished, 1), sOk);
  FakeClock::Advance(10);
  auto fired = Fire();
  ASSERT_EQ(fired.size(), 2u);
  // Schedule 1 has no delete flag, so it stays stored but disabled, while schedule 2 is removed.
  for (auto& f : fired) store->ScheduleDone(f.index, Now());
  anyptr_t out;
  EXPECT_EQ(store->GetSchedule(r1, 1, &out), sOk);
  EXPECT_EQ(store->GetSchedule(r1, 2, &out), eNotFound);
  FakeClock::Advance(100);
  EXPECT_TRUE(Fire().empty());
  EXPECT_TRUE(env.Traced("schedule count exceeded: disabled"));
  EXPECT_TRUE(env.Traced("schedule count exceeded: marked for deletion"));
  // The deleted slot is not reused in this run.
  ASSERT_EQ(store->RemoveSchedule(r1, 1), sOk);
  ASSERT_EQ(SetSeconds(3, 10), sOk);
  fired.clear();
  FakeClock::Advance(10);
  fired = Fire();
  ASSERT_EQ(fired.size(), 1u);
  // Schedules 1 and 2 took indexes 0 and 1 and both are gone now, yet the new schedule gets index
  // 2, so neither freed index is used again.
  EXPECT_EQ(fired[0].index, 2u);
  // Removing a schedule that does not exist still reports success.
  EXPECT_EQ(store->RemoveSchedule(r2, 99), sOk);
}

TEST_F(StoreTest, FailedDeliveryWaitsForItsReceiver) {
  ASSERT_EQ(SetSeconds(1, 10), sOk);
  FakeClock::Advance(10);
  auto fired = Fire();
  ASSERT_EQ(fired.size(), 1u);
  ASSERT_EQ(store->ScheduleFailed(fired[0].index, receivers), sOk);
  EXPECT_TRUE(env.Traced("schedule has no receiver: temporary disabled"));
  FakeClock::Advance(100);
  EXPECT_TRUE(Fire().empty());
  // While the schedule is disabled, nothing is due, so the nearest time is unset.
  EXPECT_FALSE(schedtime::IsSet(store->GetNearestFireTime()));
  ASSERT_EQ(store->ReEnableSchedules(r1), sOk);
  // Re-enabling at kStart+110 s picks the next 10 s boundary, kStart+120 s.
  EXPECT_EQ(store->GetNearestFireTime(), (kStart + 120) * kSecond);
  FakeClock::Advance(10);
  EXPECT_EQ(Fire().size(), 1u);
}

TEST_F(StoreTest, AnOnStartScheduleWaitsForTheNextRun) {
  Held<OnStartSchedule> s;
  s->timeType = 1;
  ASSERT_EQ(store->SetSchedule(r1, 1, s.get()), sOk);
  FakeClock::Advance(3600);
  // A schedule added during a run is only due on the next run, whatever time passes.
  EXPECT_TRUE(Fire().empty());
}

TEST_F(StoreTest, LocalOffsetChangeMovesOnlyLocalSchedules) {
  Held<WeeklySchedule> local;
  local->weekDays = 0x7F;
  local->timeOfDay = 12 * 3600;
  Held<WeeklySchedule> utc;
  utc->weekDays = 0x7F;
  utc->timeOfDay = 12 * 3600;
  utc->timeType = 1;
  ASSERT_EQ(store->SetSchedule(r1, 1, local.get()), sOk);
  ASSERT_EQ(store->SetSchedule(r1, 2, utc.get()), sOk);
  const uint64_t noon = InterfaceTime(2024, 3, 13, 12);
  EXPECT_EQ(Listed(r1, 1).nextFireTime, noon);
  setenv("TZ", "EST5", 1);
  tzset();
  // The shift is found on the next check of fired schedules, not when TZ changes.
  Fire();
  // -180000000000 ticks is -5 h × 3600 s × 1e7 ticks per second, the EST5 offset.
  EXPECT_TRUE(env.Traced("local time has shifted: 0 -> -180000000000"));
  // Noon local is now 17:00 UTC. The UTC schedule stays at noon.
  EXPECT_EQ(Listed(r1, 1).nextFireTime, InterfaceTime(2024, 3, 13, 17));
  EXPECT_EQ(Listed(r1, 2).nextFireTime, noon);
}

TEST_F(StoreTest, ConditionsAreCheckedInTheSchedulesZone) {
  setenv("TZ", "EST5", 1);
  tzset();
  // The store is rebuilt after the zone change so it starts with the EST offset.
  store.reset(new ScheduleStore(&env.env.services.tracer, &env.env.services.allocator));
  Held<SecondsSchedule> s;  // local time: 09:00-10:00 New York is 14:00-15:00 UTC
  s->periodInSeconds = 3600;
  s->conditions.from = 9 * 3600;
  s->conditions.duration = 3600;
  s->conditions.scheduleFrom = InterfaceTime(2024, 3, 13, 14);
  ASSERT_EQ(store->SetSchedule(r1, 1, s.get()), sOk);
  // 14:30 UTC is 09:30 in New York, inside the window. 09:30 UTC is 04:30 there, outside it.
  EXPECT_EQ(store->CheckConditionsAt(0, InterfaceTime(2024, 3, 14, 14, 30)), sOk);
  EXPECT_EQ(store->CheckConditionsAt(0, InterfaceTime(2024, 3, 14, 9, 30)), sFalse);
}

// ---------------------------------------------------------------------------
// Persistence

class StorePersistenceTest : public StoreTest {
 protected:
  IStorage* Storage() { return env.persistent.get(); }
  IStorageSerializer* Serializer() { return env.serializer.get(); }
  std::unique_ptr<ScheduleStore> Reload() {
    // Reopening the storage reads what was written, not a copy held in memory.
    env.OpenStorage();
    std::unique_ptr<ScheduleStore> fresh(new ScheduleStore(&env.env.services.tracer, &env.env.services.allocator));
    EXPECT_EQ(fresh->LoadFromStorage(Storage(), Serializer()), sOk);
    return fresh;
  }
  std::string Document() { return std::string(env.document.c_str(), env.document.size()); }
};

TEST_F(StorePersistenceTest, SchedulesSurviveARestart) {
  ASSERT_EQ(SetSeconds(1, 60), sOk);
  Held<MonthlySchedule> monthly;
  monthly->timeType = 1;
  monthly->monthDays = 1u << 14;
  monthly->timeOfDay = 3600;
  // Disabled from the start, so it is stored and listed but never due.
  monthly->flags = schedflags::kStartDisabled;
  ASSERT_EQ(store->SetSchedule(r2, 7, monthly.get()), sOk);
  FakeClock::Advance(60);
  auto fired = Fire();
  ASSERT_EQ(fired.size(), 1u);
  store->ScheduleDone(fired[0].index, Now());
  ASSERT_EQ(store->SaveToStorage(Storage(), Serializer(), nullptr), sOk);
  // A successful save clears the dirty state.
  EXPECT_FALSE(store->IsDirty());
  EXPECT_NE(Document().find("schedules"), std::string::npos);

  FakeClock::Advance(5);
  auto reloaded = Reload();
  vector_t<ScheduleDescriptor> all;
  reloaded->GetSchedules(r1, &all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].scheduleId, 1u);
  EXPECT_EQ(ScheduleAs<SecondsSchedule>(all[0].schedule).periodInSeconds, 60u);
  // The next boundary after the last delivery is kept on the restarted store.
  EXPECT_EQ(all[0].nextFireTime, schedtime::ToInterface((kStart + 120) * kSecond));
  all.clear();
  reloaded->GetSchedules(r2, &all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(ScheduleAs<MonthlySchedule>(all[0].schedule).monthDays, 1u << 14);
  // By 15 March 02:00, day 15 at 01:00 has passed, so only the disabled flag keeps the monthly
  // schedule from being due.
  FakeClock::Set(UtcSeconds(2024, 3, 15, 2));
  std::vector<FiredSchedule> due;
  reloaded->GetFiredSchedules(Now(), &due);
  ASSERT_EQ(due.size(), 1u);  // the monthly one is disabled
  EXPECT_EQ(due[0].scheduleId, 1u);
}

TEST_F(StorePersistenceTest, LoadSkipsDuplicatesAndUnknownKinds) {
  ASSERT_EQ(SetSeconds(1, 60), sOk);
  ASSERT_EQ(SetSeconds(2, 60), sOk);
  ASSERT_EQ(store->SaveToStorage(Storage(), Serializer(), nullptr), sOk);
  // Append a second copy of schedule 1 and a schedule of a kind nobody knows.
  objptr_t<IStorage> schedules;
  ASSERT_EQ(Storage()->OpenNode("schedules", schedules.receive()), sOk);
  for (uint32_t id : {1u, 3u}) {
    ScheduleEntry entry;
    entry.schedule.scheduleReceiverId = r1;
    entry.schedule.scheduleId = id;
    Held<SecondsSchedule> s;
    s->periodInSeconds = 30;
    entry.schedule.schedule = anyptr_t(s.holder, &env.env.services.allocator);
    objptr_t<IStorage> child;
    ASSERT_EQ(schedules->CreateNode("descriptor", child.receive()), sOk);
    anyptr_t holder(&entry, &kScheduleEntryDescriptor);
    ASSERT_EQ(Serializer()->Serialize(&holder, child.get()), sOk);
    // The entry lives on the stack, so the holder lets go of it before both go out of scope.
    holder.object = nullptr;
    if (id == 3) {
      objptr_t<IStorage> d, k;
      ASSERT_EQ(child->OpenNode("schedule", d.receive()), sOk);
      ASSERT_EQ(d->OpenNode("schedule", k.receive()), sOk);
      variant_t unknown;
      // An id matching no descriptor, so the loader cannot build that schedule.
      VariantSetU32(&unknown, 0x12345678);
      ASSERT_EQ(k->SetValue("unique_id", &unknown, nullptr), sOk);
    }
  }
  ASSERT_EQ(Storage()->Flush(), sOk);
  auto reloaded = Reload();
  vector_t<ScheduleDescriptor> all;
  reloaded->GetSchedules(r1, &all);
  // Schedules 1 and 2 load; the copy of 1 and the unknown schedule 3 are skipped.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(ScheduleAs<SecondsSchedule>(all[0].schedule).periodInSeconds, 60u);  // the first one read wins
  EXPECT_TRUE(env.Traced("Duplicated schedule entry found: r_01020304-0506-0708-090A-0B0C0D0E0F10.1"));
  // The trace prints the id in decimal: 0x12345678 is 305419896.
  EXPECT_TRUE(env.Traced("Unknown schedule type SerId=305419896 - skip"));
}

TEST_F(StorePersistenceTest, AFailedSaveLeavesTheStoredSchedules) {
  ASSERT_EQ(SetSeconds(1, 60), sOk);
  ASSERT_EQ(SetSeconds(2, 60), sOk);
  ASSERT_EQ(store->SaveToStorage(Storage(), Serializer(), nullptr), sOk);
  const std::string saved = Document();
  const int flushes = env.persistent->flushes;
  ASSERT_EQ(SetSeconds(3, 60), sOk);

  // The rehearsal fails: the stored node is not touched.
  string_t scratchText;
  objptr_t<IXmlStorageFactory> factory;
  ModuleCreateInstance(&env.env.locator, kXmlStorageFactoryClsid, IXmlStorageFactory::IID, factory.receive_void());
  auto io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(scratchText));
  objptr_t<IStorage> scratchXml;
  ASSERT_EQ(factory->CreateXmlStorageFromStream(io.get(), false, scratchXml.receive()), sOk);
  TestPersistentStorage scratch(scratchXml.get());
  // The scratch storage takes only two descriptor nodes, while the store holds three schedules, so
  // the trial write into it fails.
  scratch.descriptorAllowance = 2;
  EXPECT_EQ(store->SaveToStorage(Storage(), Serializer(), &scratch), eOutOfSpace);
  uint32_t count = 0;
  objptr_t<IStorage> schedules;
  ASSERT_EQ(Storage()->OpenNode("schedules", schedules.receive()), sOk);
  schedules->GetNodeCount(&count);
  // The stored node still holds the two schedules from the earlier save.
  EXPECT_EQ(count, 2u);

  // The final write fails: the partial node goes, nothing is flushed.
  env.persistent->descriptorAllowance = 1;
  EXPECT_EQ(store->SaveToStorage(Storage(), Serializer(), nullptr), eOutOfSpace);
  EXPECT_EQ(env.persistent->flushes, flushes);
  EXPECT_EQ(Document(), saved);
  // The failed save keeps the store dirty, so a later save writes the changes again.
  EXPECT_TRUE(store->IsDirty());
  EXPECT_TRUE(env.Traced("Cannot add schedule descriptor node. code=0x80000062"));

  // Once the storage takes it, everything is written.
  env.persistent->descriptorAllowance = -1;
  ASSERT_EQ(store->SaveToStorage(Storage(), Serializer(), nullptr), sOk);
  auto reloaded = Reload();
  vector_t<ScheduleDescriptor> all;
  reloaded->GetSchedules(r1, &all);
  EXPECT_EQ(all.size(), 3u);
}

TEST_F(StorePersistenceTest, SavingWithoutChangesOnlyFlushes) {
  ASSERT_EQ(store->SaveToStorage(Storage(), Serializer(), nullptr), sOk);
  // With nothing to write, the save only flushes and creates no schedules node.
  EXPECT_EQ(env.persistent->flushes, 1);
  objptr_t<IStorage> schedules;
  EXPECT_NE(Storage()->OpenNode("schedules", schedules.receive()), sOk);
  // A null storage cannot be saved to and cannot be loaded from; the two calls fail with different
  // codes.
  EXPECT_EQ(store->SaveToStorage(nullptr, Serializer(), nullptr), eNotReady);
  EXPECT_EQ(store->LoadFromStorage(nullptr, Serializer()), eNotFound);
  EXPECT_TRUE(env.Traced("Empty storage detected - use default configuration. code=0x8000004c"));
}

}  // namespace
