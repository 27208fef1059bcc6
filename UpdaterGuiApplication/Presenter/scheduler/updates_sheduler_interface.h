#pragma once

#include <QDateTime>
#include <QObject>

// The clock that starts update runs by the schedule.
class IUpdatesSheduler : public QObject
{
    Q_OBJECT
public:
    IUpdatesSheduler() : QObject(nullptr) {}

    virtual void setLastUpdate(QDateTime value) = 0;
    virtual QDateTime lastUpdate() = 0;
    // The moment from which a schedule of every N minutes or hours counts its periods
    // after a run the schedule itself started: that alarm's due moment, so that the
    // length of the run does not shift the next start. Null when the periods count
    // from the last update.
    virtual QDateTime periodAnchor() = 0;

signals:
    void alarm();
    void shedulerChanged();
};
