#include "scheduler/updates_sheduler.h"

#include "presenter_test_support.h"

#include "container/qnimble_container.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"


#include <gtest/gtest.h>

namespace {

class ClockedSheduler : public UpdatesSheduler
{
public:
    using UpdatesSheduler::UpdatesSheduler;

    void tickAt(const QDateTime& moment)
    {
        now = moment;
        checkUpdatePeriod();
    }
    void reanchorAt(const QDateTime& moment)
    {
        now = moment;
        clearUpdatePeriod();
    }

    QDateTime now;

protected:
    QDateTime currentDateTime() const override { return now; }
};

// 2024-01-01 is a Monday.
QDateTime at(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2024, 1, day), QTime(hour, minute, second));
}

class UpdatesShedulerTest : public ::testing::Test
{
protected:
    UpdatesShedulerTest()
    {
        // The container owns its registered instances.
        container.registerInstance<IUpdateProcessor, FakeUpdateProcessor>(processorOwned, NoTag);
        sheduler.reset(new ClockedSheduler(&model, &container));
    }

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
        SignalCounter alarms(sheduler.get(), SIGNAL(alarm()));
        for (const QDateTime& moment : moments)
            sheduler->tickAt(moment);
        return alarms.count();
    }

    UpdaterConfigurationModel model;
    QNimbleContainer container{0};
    FakeUpdateProcessor* processorOwned = new FakeUpdateProcessor;
    FakeUpdateProcessor& processor = *processorOwned;
    std::unique_ptr<ClockedSheduler> sheduler;
};

TEST_F(UpdatesShedulerTest, HourlyScheduleRaisesOnlyOnTheExactSecond)
{
    schedule(2, 3, at(1, 9, 0));
    EXPECT_EQ(0, alarmsAt({at(1, 11, 59, 59), at(1, 12, 0, 1)}));
    EXPECT_TRUE(sheduler->isTicking());
    EXPECT_EQ(1, alarmsAt({at(1, 12, 0, 0)}));
    EXPECT_FALSE(sheduler->isTicking()) << "an alarm stops the clock until the next re-anchoring";
}

TEST_F(UpdatesShedulerTest, MinuteScheduleRaisesWithinFiveSecondsElseSkipsMissedPeriods)
{
    struct Case { int elapsed; int alarms; QDateTime reference; };
    const QDateTime last = at(1, 10, 0);
    const Case cases[] = {
        {599, 0, last},
        {600, 1, last},
        {605, 1, last},
        {606, 0, last.addSecs(600)},     // missed: the latest grid point before now
        {1799, 0, last.addSecs(1200)},   // two periods missed: the grid keeps its phase
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        sheduler.reset(new ClockedSheduler(&model, &container));
        schedule(1, 10, last);
        EXPECT_EQ(c.alarms, alarmsAt({last.addSecs(c.elapsed)}));
        EXPECT_EQ(c.reference, sheduler->reference());
    }
}

TEST_F(UpdatesShedulerTest, DailyScheduleCountsDaysFromTheReferenceAndGuardsTheSameMinute)
{
    schedule(3, 2, at(1, 10, 0, 30), QTime(10, 0));
    EXPECT_EQ(0, alarmsAt({at(2, 10, 0, 5)})) << "one day passed";
    EXPECT_EQ(0, alarmsAt({at(3, 9, 59, 59), at(3, 10, 1, 0)})) << "wrong minute";
    EXPECT_EQ(1, alarmsAt({at(3, 10, 0, 10)}));

    // A run finishing inside the scheduled minute re-anchors there: no second alarm.
    model.shedulerSettings()->lastUpdate()->setValue(at(3, 10, 0, 40));
    schedule(3, 1, at(3, 10, 0, 40), QTime(10, 0));
    sheduler.reset(new ClockedSheduler(&model, &container));
    EXPECT_EQ(0, alarmsAt({at(3, 10, 0, 50)}));
    EXPECT_EQ(1, alarmsAt({at(4, 10, 0, 0)}));
}

TEST_F(UpdatesShedulerTest, WeekdayScheduleFollowsTheFlagOfTodaysWeekday)
{
    schedule(4, 1, at(1, 0, 0), QTime(8, 30));
    EXPECT_EQ(0, alarmsAt({at(7, 8, 30, 0), at(1, 8, 30, 0)})) << "no weekday ticked";

    model.shedulerSettings()->sunday()->setValue(true);
    EXPECT_EQ(0, alarmsAt({at(1, 8, 30, 0)})) << "Monday is not flagged";
    EXPECT_EQ(1, alarmsAt({at(7, 8, 30, 0)})) << "2024-01-07 is a Sunday";
}

TEST_F(UpdatesShedulerTest, ReanchoringMovesToTheLatestGridPointAndRestartsTheClock)
{
    schedule(3, 2, at(1, 10, 0, 30), QTime(10, 0));
    ASSERT_EQ(1, alarmsAt({at(3, 10, 0, 0)}));
    ASSERT_FALSE(sheduler->isTicking());

    sheduler->reanchorAt(at(2, 15, 0, 0));
    EXPECT_EQ(at(2, 14, 0, 30), sheduler->reference()) << "7200 s steps from the last update";
    EXPECT_TRUE(sheduler->isTicking());
    EXPECT_EQ(0, alarmsAt({at(3, 10, 0, 0)})) << "one day after the new reference";
    EXPECT_EQ(1, alarmsAt({at(4, 10, 0, 0)}));
}

TEST_F(UpdatesShedulerTest, ProcessorSignalsReanchorTheSheduler)
{
    schedule(2, 1, at(1, 9, 0));
    ASSERT_EQ(1, alarmsAt({at(1, 10, 0, 0)}));
    sheduler->now = at(1, 12, 30);
    emit processor.updateFinished();
    EXPECT_TRUE(sheduler->isTicking());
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
    sheduler->tickAt(at(1, 11, 0, 1));
    EXPECT_EQ(at(1, 10, 0), sheduler->reference());

    // A changed time of day keeps the reference.
    sheduler->tickAt(at(1, 10, 5, 0));
    const QDateTime kept = sheduler->reference();
    model.shedulerSettings()->time()->setValue(QTime(7, 0));
    sheduler->tickAt(at(1, 10, 5, 1));
    EXPECT_EQ(kept, sheduler->reference());
}

TEST_F(UpdatesShedulerTest, UnsetLastUpdateCountsFromNowAndBadPeriodsNeverHang)
{
    model.shedulerSettings()->shedulerType()->setValue(1);
    model.shedulerSettings()->periodValue()->setValue(1);
    EXPECT_EQ(0, alarmsAt({at(1, 10, 0)}));
    EXPECT_EQ(at(1, 10, 0), sheduler->reference());
    EXPECT_EQ(1, alarmsAt({at(1, 10, 1)}));

    for (int type : {1, 2, 3}) {
        schedule(type, 0, at(1, 10, 0), QTime(10, 0));
        sheduler.reset(new ClockedSheduler(&model, &container));
        EXPECT_EQ(0, alarmsAt({at(5, 10, 0), at(6, 10, 0)}));
        sheduler->reanchorAt(at(9, 10, 0));
        EXPECT_TRUE(sheduler->isTicking());
    }
}

TEST_F(UpdatesShedulerTest, SetLastUpdateAlwaysNotifies)
{
    const QDateTime moment = at(2, 8, 0);
    model.shedulerSettings()->lastUpdate()->setValue(moment);
    SignalCounter changes(model.shedulerSettings()->lastUpdate(), SIGNAL(valueChanged(QDateTime)));
    sheduler->setLastUpdate(moment);
    EXPECT_EQ(1, changes.count());
    EXPECT_EQ(moment, sheduler->lastUpdate());
}

} // namespace
