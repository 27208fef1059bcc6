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

    bool isTicking() const { return timer.isActive(); }
    QDateTime reference() const { return referenceTime; }

signals:
    void alarm();
    void shedulerChanged();

protected slots:
    void checkUpdatePeriod();
    void clearUpdatePeriod();

protected:
    // The local wall clock; tests replace it.
    virtual QDateTime currentDateTime() const { return QDateTime::currentDateTime(); }

private:
    void raiseAlarm();
    void skipMissedPeriods(const QDateTime& now, qint64 unitSeconds);
    void detectPeriodChange();
    bool sameMinuteGuardPasses(const QDateTime& now) const;

    QTimer timer;
    IUpdaterConfigurationModel* model;
    QDateTime referenceTime;
    QDateTime lastAlarm;
    int knownShedulerType = 0;
    int knownPeriodValue = 0;
    bool reloadReference = false;
    QNimbleContainer* container;
};
