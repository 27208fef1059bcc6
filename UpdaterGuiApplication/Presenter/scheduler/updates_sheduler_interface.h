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

signals:
    void alarm();
    void shedulerChanged();
};
