#include "scheduler/updates_sheduler.h"
#include "scheduler/schedule_rules.h"

#include "container/qnimble_container.h"
#include "exceptions/exceptions.h"
#include "processor/update_processor_interface.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"

#include <QDate>
#include <QTime>

#include <optional>

namespace {

std::optional<int> readInteger(const BindableObject* value)
{
    bool ok = false;
    const int result = value->constVariant().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return result;
}

int readPeriod(const ShedulerSettings* settings)
{
    return schedule_rules::effectivePeriod(readInteger(settings->periodValue()).value_or(0));
}

QTime readTime(const ShedulerSettings* settings)
{
    const QVariant value = settings->time()->constVariant();
    if (value.canConvert<QTime>())
        return value.toTime();
    return QTime();
}

bool timeOfDayMatches(const QDateTime& now, const QTime& time)
{
    return now.time().hour() == time.hour() && now.time().minute() == time.minute();
}

// Steps to skip at once so that the literal stepping below stays short after a long gap.
qint64 stepsToJump(const QDateTime& from, const QDateTime& to, qint64 step)
{
    const qint64 distance = from.secsTo(to);
    return distance > 2 * step ? distance / step - 1 : 0;
}

const QString kGuardFormat = QStringLiteral("dd:MM:hh:mm:yyyy");

} // namespace

UpdatesSheduler::UpdatesSheduler(IUpdaterConfigurationModel* model, QNimbleContainer* container)
    : timer(nullptr), model(model), container(container)
{
    checkArgumentNotNull(model, "model");
    checkArgumentNotNull(container, "container");

    if (!connect(&timer, SIGNAL(timeout()), this, SLOT(checkUpdatePeriod())))
        throw RuntimeInitializationException("Sheduler timer initialization failed");

    NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
    if (!connect(processor.get(), SIGNAL(updateFinished()), this, SLOT(clearUpdatePeriod())))
        throw RuntimeInitializationException("Sheduler initialization failed");
    if (!connect(processor.get(), SIGNAL(shedulerChanged()), this, SLOT(clearUpdatePeriod())))
        throw RuntimeInitializationException("Sheduler Reinitialization failed");
    if (!connect(processor.get(), SIGNAL(updateStarted()), this, SLOT(runStarted())))
        throw RuntimeInitializationException("Sheduler initialization failed");

    timer.setInterval(1000);
    timer.setSingleShot(false);
    timer.start();
    reloadReference = true;
}

UpdatesSheduler::~UpdatesSheduler() = default;

void UpdatesSheduler::setLastUpdate(QDateTime value)
{
    model->shedulerSettings()->lastUpdate()->setValue(value);
}

QDateTime UpdatesSheduler::lastUpdate()
{
    const QDateTime value = model->shedulerSettings()->lastUpdate()->constVariant().toDateTime();
    if (value.isValid())
        return value;
    return currentDateTime();
}

QDateTime UpdatesSheduler::periodAnchor()
{
    // A schedule changed since that alarm counts from the last update again.
    const ShedulerSettings* settings = model->shedulerSettings();
    if (!alarmDue.isValid() || readInteger(settings->shedulerType()).value_or(0) != alarmDueType ||
        readPeriod(settings) != alarmDuePeriod)
        return QDateTime();
    return alarmDue;
}

void UpdatesSheduler::runStarted()
{
    // A run started by hand counts the next period from its own end, as before; a run
    // the alarm started keeps the alarm's grid.
    if (!alarmRunPending)
        alarmDue = QDateTime();
}

void UpdatesSheduler::checkUpdatePeriod()
{
    const QDateTime now = currentDateTime();
    ShedulerSettings* settings = model->shedulerSettings();

    if (reloadReference) {
        knownShedulerType = readInteger(settings->shedulerType()).value_or(0);
        knownPeriodValue = readPeriod(settings);
        referenceTime = lastUpdate();
        reloadReference = false;
    }

    const qint32 elapsed = static_cast<qint32>(referenceTime.secsTo(now));
    const std::optional<int> type = readInteger(settings->shedulerType());
    const qint64 period = readPeriod(settings);

    if (type) {
        switch (*type) {
        case 1:
        case 2: {
            // Due at or after one period; a tick more than five seconds late counts the
            // period as missed and waits for the next point of the grid.
            const qint64 unit = *type == 1 ? 60 : 3600;
            if (static_cast<qint64>(elapsed) - 5 > period * unit)
                skipMissedPeriods(now, unit);
            else if (elapsed >= period * unit)
                raiseAlarm(referenceTime.addSecs(period * unit));
            break;
        }
        case 3: {
            const QDateTime last = settings->lastUpdate()->constVariant().toDateTime();
            if (schedule_rules::isStartDay(last, now.date(), period) && timeOfDayMatches(now, readTime(settings)) &&
                sameMinuteGuardPasses(now))
                raiseAlarm();
            break;
        }
        case 4: {
            const BindableBool* days[] = {settings->monday(),   settings->tuesday(), settings->wednesday(),
                                          settings->thursday(), settings->friday(),  settings->saturday(),
                                          settings->sunday()};
            const QVariant flag = days[now.date().dayOfWeek() - 1]->constVariant();
            if (!flag.canConvert<bool>())
                break;
            if (flag.toBool() && timeOfDayMatches(now, readTime(settings)) && sameMinuteGuardPasses(now))
                raiseAlarm();
            break;
        }
        default:
            break;
        }
    }

    detectPeriodChange();
}

bool UpdatesSheduler::sameMinuteGuardPasses(const QDateTime& now) const
{
    // Neither a run that ended in this minute nor an alarm already raised in it
    // (whose start may have failed) starts another run in the same minute.
    const QString minute = now.toString(kGuardFormat);
    return referenceTime.toString(kGuardFormat) != minute && lastAlarm.toString(kGuardFormat) != minute;
}

void UpdatesSheduler::raiseAlarm(const QDateTime& due)
{
    timer.stop();
    lastAlarm = currentDateTime();
    if (due.isValid()) {
        const ShedulerSettings* settings = model->shedulerSettings();
        alarmDue = due;
        alarmDueType = readInteger(settings->shedulerType()).value_or(0);
        alarmDuePeriod = readPeriod(settings);
    }
    // A run the alarm starts reports its start inside this emission.
    alarmRunPending = true;
    emit alarm();
    alarmRunPending = false;
}

void UpdatesSheduler::skipMissedPeriods(const QDateTime& now, qint64 unitSeconds)
{
    const qint64 step = unitSeconds * readPeriod(model->shedulerSettings());
    referenceTime = referenceTime.addSecs(stepsToJump(referenceTime, now, step) * step);
    while (now.secsTo(referenceTime) < 0)
        referenceTime = referenceTime.addSecs(step);
    referenceTime = referenceTime.addSecs(-step);
}

void UpdatesSheduler::detectPeriodChange()
{
    ShedulerSettings* settings = model->shedulerSettings();
    if (knownShedulerType != readInteger(settings->shedulerType()).value_or(0) ||
        knownPeriodValue != readPeriod(settings)) {
        referenceTime = lastUpdate();
        reloadReference = true;
        alarmDue = QDateTime();
    }
}

void UpdatesSheduler::clearUpdatePeriod()
{
    const QDateTime now = currentDateTime();
    // After a run of its own a minute or hour schedule stays on the grid of its alarms,
    // whatever the run's length: the period counts from the alarm's due moment.
    const QDateTime anchor = periodAnchor();
    ShedulerSettings* settings = model->shedulerSettings();
    const qint64 unit = readInteger(settings->shedulerType()).value_or(0) == 1 ? 60 : 3600;
    const qint64 step = unit * readPeriod(settings);
    // The latest point of the grid that is not after now.
    referenceTime = schedule_rules::firstGridPointAfter(anchor.isValid() ? anchor : lastUpdate(), step, now).addSecs(-step);
    timer.start();
}
