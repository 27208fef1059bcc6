/*
 * Gives presenter tests a processor double whose bindables, agreements state and service locator
 * are plain members, so a test can set flags before acting and read counters afterwards.
 * startLoading records its call and argument, then throws when startFails is set, or else emits
 * updateStarted when startRuns is set. refreshAgreementsInfo emits registerAgreementsInfoFailed
 * only when failRegistration is set. SignalCounter tallies the emissions of one signal for
 * assertions.
 */
#pragma once
// The update processor and small helpers shared by the presenter tests.
#include "processor/tests/null_update_processor.h"

#include "agreement_fakes.h"
#include "bindable/bindable_object.h"

#include <stdexcept>

// The update processor as the presenters see it: its agreements state lives in
// memory; a start emits updateStarted, unless told to do nothing or to fail.
class FakeUpdateProcessor : public NullUpdateProcessor
{
    Q_OBJECT
public:
    BindableInteger* percentsDownloadedBindable() override { return &percents; }
    BindableInteger* journalValueBindable() override { return &journal; }
    BindableInteger* downloadSpeedBindable() override { return &speed; }
    BindableString* downloadingFileNameBindable() override { return &fileName; }
    void startLoading(LoadingStructures structures) override
    {
        ++starts;
        lastStructures = structures;
        // The call is counted and its structures kept before the throw, so a failed start still
        // shows in starts and lastStructures.
        if (startFails)
            throw std::runtime_error("Task start failed");
        if (startRuns)
            emit updateStarted();
    }
    void stop() override { ++stops; }
    void notifyShedulerChanged() override
    {
        ++shedulerNotifications;
        emit shedulerChanged();
    }
    uint getLpxcLastUpdateDate() override { return lpxcDate; }
    void refreshAgreementsInfo() override
    {
        ++refreshes;
        if (failRegistration)
            emit registerAgreementsInfoFailed();
    }
    void notifyUpdateFinished(int result) override { emit updateFinished(result); }
    yla::IServiceLocator* GetServiceLocator() override { return &locator; }

    BindableInteger percents, journal, speed;
    BindableString fileName;
    FakeAgreements agreements;
    // The locator is built over agreements, which is declared just above and so exists by the time
    // locator is initialised.
    FakeLocator locator{&agreements};
    LoadingStructures lastStructures;
    bool startRuns = true;
    bool startFails = false;
    bool failRegistration = false;
    int starts = 0;
    int stops = 0;
    int refreshes = 0;
    int shedulerNotifications = 0;
    uint lpxcDate = 0;

signals:
    void shedulerChanged();
    void updateFinishedWithError(QString text);

public slots:
    void setLpxcLastUpdateDate(uint date) override { lpxcDate = date; }
};

// Counts the emissions of one signal.
class SignalCounter : public QObject
{
    Q_OBJECT
public:
    // Uses the string-based connect, so the sender and signal are matched only at run time; a
    // misspelt SIGNAL name leaves the count at zero.
    SignalCounter(QObject* sender, const char* signal) { connect(sender, signal, this, SLOT(hit())); }
    int count() const { return hits; }

private slots:
    void hit() { ++hits; }

private:
    int hits = 0;
};
