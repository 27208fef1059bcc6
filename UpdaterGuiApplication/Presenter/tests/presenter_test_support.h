#pragma once
// Fakes shared by the presenter tests.
#include "processor/update_processor_interface.h"

#include "bindable/bindable_object.h"

class FakeUpdateProcessor : public IUpdateProcessor
{
    Q_OBJECT
public:
    BindableInteger* percentsDownloadedBindable() override { return &percents; }
    BindableInteger* journalValueBindable() override { return &journal; }
    BindableInteger* downloadSpeedBindable() override { return &speed; }
    BindableString* downloadingFileNameBindable() override { return &fileName; }
    void startLoading(LoadingStructures) override { ++starts; }
    void stop() override { ++stops; }
    void shutdown() override {}
    void notifyShedulerChanged() override { emit shedulerChanged(); }
    void setLpxcLastUpdateDate(uint date) override { lpxcDate = date; }
    uint getLpxcLastUpdateDate() override { return lpxcDate; }
    void setAgreementManagerTaskStopTime() override {}
    void refreshAgreementsInfo() override { ++refreshes; }
    void setNewFormatDetectionWarning() override {}
    void notifyUpdateFinished(int result) override { emit updateFinished(result); }
    yla::IServiceLocator* GetServiceLocator() override { return nullptr; }

    BindableInteger percents, journal, speed;
    BindableString fileName;
    int starts = 0;
    int stops = 0;
    int refreshes = 0;
    uint lpxcDate = 0;

signals:
    void shedulerChanged();
    void updateFinishedWithError(QString text);
};

// Counts the emissions of one signal.
class SignalCounter : public QObject
{
    Q_OBJECT
public:
    SignalCounter(QObject* sender, const char* signal) { connect(sender, signal, this, SLOT(hit())); }
    int count() const { return hits; }

private slots:
    void hit() { ++hits; }

private:
    int hits = 0;
};
