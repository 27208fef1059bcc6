/*
 * These tests drive ClockedSheduler through tickAt with explicit moments and check how many
 * alarm() signals it raises, its reference time and whether it is still ticking. The fixture
 * builds the sheduler on a settings model and a container that holds a fake update processor, and
 * schedule() writes the type, period, last update and time of day. The cases show type 1 counting
 * in minutes, 2 in hours, 3 in days at a time of day and 4 on flagged weekdays at a time of day.
 * An alarm stops the clock until reanchorAt or a processor signal starts it again.
 */
#include "scheduler/updates_sheduler.h"

#include "fake_presenters.h"
#include "presenter_test_support.h"

#include "container/qnimble_container.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"


#include <gtest/gtest.h>

namespace {

// 2024-01-01 is a Monday.
QDateTime at(int day, int hour, int minute, int second = 0)
{
    // With January 2024, the day argument fixes the weekday: days 1, 8 and 15 are Mondays and day
    // 7 is a Sunday.
    return QDateTime(QDate(2024, 1, day), QTime(hour, minute, second));
}

class UpdatesShedulerTest : public ::testing::Test
{
protected:
    UpdatesShedulerTest()
    {
        // The container owns its registered instances.
        container.registerInstance<IUpdateProcessor, FakeUpdateProcessor>(processorOwned, NoTag);
        // The processor is registered before the sheduler is built, and the processor-signal test
        // expects the sheduler to react to this instance.
        sheduler.reset(new ClockedSheduler(&model, &container));
    }

    // The default null QTime is left for types 1 and 2, which these tests run without a time of
    // day.
    void schedule(int type, int period, const QDateTime& lastUpdate, QTime time = QTime())
    {
        ShedulerSettings* settings = model.shedulerSettings();
        settings->shedulerType()->setValue(type);
        settings->periodValue()->setValue(period);
        settings->lastUpdate()->setValue(lastUpdate);
        settings->time()->setValue(time);
    }

    // Alarms raised by ticking at each moment; the timer is restarted after an alarm
    // so that every moment is judged on its own.
    int alarmsAt(std::initializer_list<QDateTime> moments)
    {
        // Each call gets a fresh counter, so only alarms raised by this batch of ticks are
        // returned.
        SignalCounter alarms(sheduler.get(), SIGNAL(alarm()));
        for (const QDateTime& moment : moments)
            sheduler->tickAt(moment);
        return alarms.count();
    }

    UpdaterConfigurationModel model;
    QNimbleContainer container{0};
    FakeUpdateProcessor* processorOwned = new FakeUpdateProcessor;
    // This must be declared after processorOwned so the pointer is set when it is bound, and it
    // keeps access after the container takes ownership.
    FakeUpdateProcessor& processor = *processorOwned;
    std::unique_ptr<ClockedSheduler> sheduler;
};

TEST_F(UpdatesShedulerTest, MinuteAndHourSchedulesRaiseWithinFiveSecondsElseSkipMissedPeriods)
{
    // referenceSteps gives the expected reference as last plus that many periods.
    struct Case { int type; int elapsed; int alarms; int referenceSteps; };
    const QDateTime last = at(1, 10, 0);
    // A period of 10 units: 600 s for minutes, 36000 s for hours.
    const Case cases[] = {
        {1, 599, 0, 0},
        {1, 600, 1, 0},
        {1, 605, 1, 0},
        {1, 606, 0, 1},     // missed: the latest grid point before now
        {1, 1799, 0, 2},    // two periods missed: the grid keeps its phase
        {2, 35999, 0, 0},
        {2, 36000, 1, 0},
        {2, 36001, 1, 0},   // a tick a second late still starts the run
        {2, 36006, 0, 1},
        {2, 5 * 36000 + 7, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " elapsed " << c.elapsed);
        // A fresh sheduler per case keeps an earlier case's stopped clock and reference from
        // carrying over.
        sheduler.reset(new ClockedSheduler(&model, &container));
        schedule(c.type, 10, last);
        EXPECT_EQ(c.alarms, alarmsAt({last.addSecs(c.elapsed)}));
        // Example: minutes, elapsed 1799 with 600 s periods gives two whole periods, so the
        // reference is last+1200; 599 s past that point is beyond five seconds, so there is no
        // alarm.
        EXPECT_EQ(last.addSecs(c.referenceSteps * 10 * (c.type == 1 ? 60 : 3600)), sheduler->reference());
        EXPECT_EQ(c.alarms == 0, sheduler->isTicking()) << "an alarm stops the clock until the next re-anchoring";
    }
}

TEST_F(UpdatesShedulerTest, HourScheduleStartedLongAfterTheLastUpdateRaisesOnTheNextGridPoint)
{
    // The program starts at 14:20, more than the period of 3 hours after the last update.
    schedule(2, 3, at(1, 9, 0));
    // The grid from 9:00 in 3-hour steps is 12:00, 15:00, and so on. At 14:20 the latest point is
    // 12:00, 8400 s back, so nothing fires until 15:00:00.
    EXPECT_EQ(0, alarmsAt({at(1, 14, 20, 0), at(1, 14, 59, 59)}));
    EXPECT_EQ(at(1, 12, 0), sheduler->reference());
    EXPECT_EQ(1, alarmsAt({at(1, 15, 0, 0)}));
}

TEST_F(UpdatesShedulerTest, DailyScheduleCountsDaysFromTheLastUpdateAndGuardsTheSameMinute)
{
    // Day 3 is two days after the last update, and only ticks inside 10:00 count there.
    schedule(3, 2, at(1, 10, 0, 30), QTime(10, 0));
    EXPECT_EQ(0, alarmsAt({at(2, 10, 0, 5)})) << "one day passed";
    EXPECT_EQ(0, alarmsAt({at(3, 9, 59, 59), at(3, 10, 1, 0)})) << "wrong minute";
    // Ten seconds into the minute still alarms, so daily schedules accept the whole minute and not
    // just five seconds.
    EXPECT_EQ(1, alarmsAt({at(3, 10, 0, 10)}));

    // A run finishing inside the scheduled minute re-anchors there: no second alarm.
    model.shedulerSettings()->lastUpdate()->setValue(at(3, 10, 0, 40));
    schedule(3, 1, at(3, 10, 0, 40), QTime(10, 0));
    sheduler.reset(new ClockedSheduler(&model, &container));
    // The new sheduler counts from 10:00:40, which is already inside today's scheduled minute, so
    // the next run is one day later.
    EXPECT_EQ(0, alarmsAt({at(3, 10, 0, 50)}));
    EXPECT_EQ(1, alarmsAt({at(4, 10, 0, 0)}));
}

TEST_F(UpdatesShedulerTest, WeekdayScheduleFollowsTheFlagOfTodaysWeekday)
{
    schedule(4, 1, at(1, 0, 0), QTime(8, 30));
    EXPECT_EQ(0, alarmsAt({at(7, 8, 30, 0), at(1, 8, 30, 0)})) << "no weekday ticked";

    // A flag set after construction takes effect on the next tick without re-anchoring.
    model.shedulerSettings()->sunday()->setValue(true);
    EXPECT_EQ(0, alarmsAt({at(1, 8, 30, 0)})) << "Monday is not flagged";
    EXPECT_EQ(1, alarmsAt({at(7, 8, 30, 0)})) << "2024-01-07 is a Sunday";
}

TEST_F(UpdatesShedulerTest, ReanchoringRestartsTheClockAndKeepsTheDayGridOfTheLastUpdate)
{
    schedule(3, 2, at(1, 10, 0, 30), QTime(10, 0));
    ASSERT_EQ(0, alarmsAt({at(2, 9, 0, 0)}));

    // A settings save on Tuesday afternoon re-anchors; the start days stay Monday + 2k.
    sheduler->reanchorAt(at(2, 15, 0, 0));
    // 10:00:30 on day 1 plus 14 steps of 7200 s is 14:00:30 on day 2, the last step before 15:00.
    EXPECT_EQ(at(2, 14, 0, 30), sheduler->reference()) << "7200 s steps from the last update";
    EXPECT_EQ(1, alarmsAt({at(3, 10, 0, 0)})) << "Wednesday, two days after the last update";
    EXPECT_FALSE(sheduler->isTicking());
    // Re-anchoring inside the scheduled minute on day 3 makes day 5, not day 4, the next run.
    sheduler->reanchorAt(at(3, 10, 0, 50));
    EXPECT_TRUE(sheduler->isTicking());
    EXPECT_EQ(0, alarmsAt({at(4, 10, 0, 0)}));
    EXPECT_EQ(1, alarmsAt({at(5, 10, 0, 0)}));
}

TEST_F(UpdatesShedulerTest, AnAlarmWhoseRunDidNotStartRaisesNoSecondAlarmInThatMinute)
{
    // A start that fails re-arms the clock at once; the scheduled minute is used up.
    schedule(4, 1, at(1, 0, 0), QTime(8, 30));
    model.shedulerSettings()->monday()->setValue(true);
    ASSERT_EQ(1, alarmsAt({at(8, 8, 30, 0)}));
    // The re-anchor one second after the alarm plays the part of a start that failed.
    sheduler->reanchorAt(at(8, 8, 30, 1));
    EXPECT_EQ(0, alarmsAt({at(8, 8, 30, 2), at(8, 8, 30, 59)}));
    EXPECT_EQ(1, alarmsAt({at(15, 8, 30, 0)}));
}

TEST_F(UpdatesShedulerTest, ProcessorSignalsReanchorTheSheduler)
{
    schedule(2, 1, at(1, 9, 0));
    ASSERT_EQ(1, alarmsAt({at(1, 10, 0, 0)}));
    // The handlers read the now field instead of taking a moment, so it is set before each signal.
    sheduler->now = at(1, 12, 30);
    emit processor.updateFinished();
    EXPECT_TRUE(sheduler->isTicking());
    // The latest hourly point from 9:00 at or before 12:30.
    EXPECT_EQ(at(1, 12, 0), sheduler->reference());

    sheduler->now = at(1, 13, 30);
    processor.notifyShedulerChanged();
    EXPECT_EQ(at(1, 13, 0), sheduler->reference());
}

TEST_F(UpdatesShedulerTest, PeriodChangeResetsTheReferenceToTheLastUpdate)
{
    schedule(1, 10, at(1, 10, 0));
    sheduler->tickAt(at(1, 11, 0, 0));
    ASSERT_NE(at(1, 10, 0), sheduler->reference());
    model.shedulerSettings()->periodValue()->setValue(20);
    // The changed period is noticed on the next tick, and the reference falls back to the last
    // update.
    sheduler->tickAt(at(1, 11, 0, 1));
    EXPECT_EQ(at(1, 10, 0), sheduler->reference());

    // A changed time of day keeps the reference.
    sheduler->tickAt(at(1, 10, 5, 0));
    const QDateTime kept = sheduler->reference();
    model.shedulerSettings()->time()->setValue(QTime(7, 0));
    sheduler->tickAt(at(1, 10, 5, 1));
    EXPECT_EQ(kept, sheduler->reference());
}

TEST_F(UpdatesShedulerTest, UnsetLastUpdateCountsFromNow)
{
    model.shedulerSettings()->shedulerType()->setValue(1);
    model.shedulerSettings()->periodValue()->setValue(1);
    // The first tick with no last update sets the reference to that moment; one minute later the
    // alarm is due.
    EXPECT_EQ(0, alarmsAt({at(1, 10, 0)}));
    EXPECT_EQ(at(1, 10, 0), sheduler->reference());
    EXPECT_EQ(1, alarmsAt({at(1, 10, 1)}));
}

TEST_F(UpdatesShedulerTest, PeriodsBelowOneCountAsOne)
{
    struct Case { int type; QDateTime quiet; QDateTime due; };
    // Each quiet moment falls just short of one unit after 10:00 and each due moment falls exactly
    // on it, so a period of 0 or -3 acts as 1.
    const Case cases[] = {
        {1, at(1, 10, 0, 59), at(1, 10, 1, 0)},
        {2, at(1, 10, 59, 59), at(1, 11, 0, 0)},
        {3, at(1, 10, 1, 0), at(2, 10, 0, 0)},
    };
    for (int period : {0, -3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " period " << period);
            schedule(c.type, period, at(1, 10, 0), QTime(10, 0));
            sheduler.reset(new ClockedSheduler(&model, &container));
            EXPECT_EQ(0, alarmsAt({c.quiet}));
            EXPECT_EQ(1, alarmsAt({c.due}));
            // Re-anchoring thirty seconds after the due moment must start the clock again.
            sheduler->reanchorAt(c.due.addSecs(30));
            EXPECT_TRUE(sheduler->isTicking());
        }
    }
}

TEST_F(UpdatesShedulerTest, SetLastUpdateAlwaysNotifies)
{
    const QDateTime moment = at(2, 8, 0);
    model.shedulerSettings()->lastUpdate()->setValue(moment);
    // The counter is attached after the value is already set, so only the sheduler's write of the
    // same value is counted.
    SignalCounter changes(model.shedulerSettings()->lastUpdate(), SIGNAL(valueChanged(QDateTime)));
    sheduler->setLastUpdate(moment);
    EXPECT_EQ(1, changes.count());
    EXPECT_EQ(moment, sheduler->lastUpdate());
}

} // namespace
