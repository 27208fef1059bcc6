#include "scheduler/schedule_rules.h"

#include <QtGlobal>

namespace schedule_rules {

int effectivePeriod(int period)
{
    return qMax(1, period);
}

QDateTime firstGridPointAfter(const QDateTime& anchor, qint64 stepSeconds, const QDateTime& now)
{
    const qint64 step = qMax<qint64>(1, stepSeconds);
    QDateTime point = anchor;
    // Long gaps are jumped over in whole steps; the loop then takes one or two.
    const qint64 distance = point.secsTo(now);
    if (distance > step)
        point = point.addSecs((distance / step - 1) * step);
    while (point <= now)
        point = point.addSecs(step);
    return point;
}

bool isStartDay(const QDateTime& lastUpdate, const QDate& day, int period)
{
    if (!lastUpdate.isValid())
        return true;
    const qint64 days = lastUpdate.date().daysTo(day);
    return days >= 0 && days % effectivePeriod(period) == 0;
}

QDateTime nextDayStart(const QDateTime& lastUpdate, const QTime& time, int period, const QDateTime& now)
{
    // An invalid time of day never comes round.
    if (!time.isValid())
        return QDateTime();
    const int step = lastUpdate.isValid() ? effectivePeriod(period) : 1;
    QDate day = lastUpdate.isValid() ? lastUpdate.date() : now.date();
    // Long gaps are jumped over in whole steps, so the loop below takes a few at most.
    const qint64 behind = day.daysTo(now.date());
    if (behind > step)
        day = day.addDays((behind / step - 1) * step);
    QDateTime start(day, time);
    while (start <= now) {
        day = day.addDays(step);
        start = QDateTime(day, time);
    }
    return start;
}

} // namespace schedule_rules
