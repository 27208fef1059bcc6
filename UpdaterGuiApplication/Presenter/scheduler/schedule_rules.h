#pragma once
// Rules the updates scheduler and the main window's next-start text share, so the
// text names the moment at which the scheduler starts the next run.
#include <QDateTime>

namespace schedule_rules {

// A period below 1 comes only from a hand-edited settings file; it counts as 1.
int effectivePeriod(int period);

// "Every N minutes or hours": the first point anchor + k * stepSeconds (k >= 0) that is
// later than `now`; the anchor itself when it lies after `now`.
QDateTime firstGridPointAfter(const QDateTime& anchor, qint64 stepSeconds, const QDateTime& now);

// "Every N days": the start days lie on a grid of `period` days from the date of the
// last update. Before any update every day is a start day. A last update dated after
// `day` (a clock set back) makes no start day until that date.
bool isStartDay(const QDateTime& lastUpdate, const QDate& day, int period);

// "Every N days": the first start at `time` on a start day that is later than `now`;
// invalid for an invalid time.
QDateTime nextDayStart(const QDateTime& lastUpdate, const QTime& time, int period, const QDateTime& now);

} // namespace schedule_rules
