#pragma once

#include "scheduler/updates_sheduler_interface.h"

#include <QDateTime>
#include <QTimer>

class IUpdaterConfigurationModel;
class QNimbleContainer;

class UpdatesSheduler : public IUpdatesSheduler
{
    Q_OBJECT
public:
    Q_INVOKABLE UpdatesSheduler(IUpdaterConfigurationModel* model, QNimbleContainer* container);
    ~UpdatesSheduler() override;

    void setLastUpdate(QDateTime value) override;
    QDateTime lastUpdate() override;
    QDateTime periodAnchor() override;

    bool isTicking() const { return timer.isActive(); }
    QDateTime reference() const { return referenceTime; }

signals:
    void alarm();
    void shedulerChanged();

protected slots:
    void checkUpdatePeriod();
    void clearUpdatePeriod();
    void runStarted();

protected:
    // The local wall clock; tests replace it.
    virtual QDateTime currentDateTime() const { return QDateTime::currentDateTime(); }

private:
    void raiseAlarm(const QDateTime& due = QDateTime());
    void skipMissedPeriods(const QDateTime& now, qint64 unitSeconds);
    void detectPeriodChange();
    bool sameMinuteGuardPasses(const QDateTime& now) const;

    QTimer timer;
    IUpdaterConfigurationModel* model;
    QDateTime referenceTime;
    QDateTime lastAlarm;
    // The due moment of the last alarm of a minute or hour schedule, with the type and
    // period it was due under; a run started any other way drops it. The flag is set
    // while the alarm is being emitted, when the run it starts reports its start.
    QDateTime alarmDue;
    int alarmDueType = 0;
    int alarmDuePeriod = 0;
    bool alarmRunPending = false;
    int knownShedulerType = 0;
    int knownPeriodValue = 0;
    bool reloadReference = false;
    QNimbleContainer* container;
};
