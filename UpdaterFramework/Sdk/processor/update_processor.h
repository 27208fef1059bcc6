#pragma once
// The update processor: component start-up and shutdown, update runs, and the
// bridge from the outside updater's callbacks to Qt signals.
//
// Thread affinity: a Qt object of the main thread. Its slots, start-up,
// shutdown and destruction run there (checked in debug and test builds); only
// FinishUpdate may be called from any thread. The updater's journal, result
// and end of a run reach it through one channel (services/report/qt_work_queue.h).
#include <QMetaObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>

#include "bindable/bindable_object.h"
#include "licensing/agreements/agreements_interfaces.h"
#include "locator/host_locator.h"
#include "outside/updater/updater_records.h"
#include "processor/update_processor_interface.h"
#include "threads/thread_affinity.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

class IUpdaterConfigurationModel;
class QNimbleContainer;
class IReportsManager;
class ILocalizationManager;
struct ILarkspanAgreements;

namespace licensing_init {
class IAgreementsProcessor;
}

namespace larkspan {
namespace processor {
class LpxcUpdateEventsSubsriber;
class UpdateRun;
}
namespace services {
class QtWorkQueue;
}
}  // namespace larkspan

class UpdateProcessor : public IUpdateProcessor
{
    Q_OBJECT
public:
    using LocatorImpl = yla::AutoObject<yla_helpers::HostLocatorImpl>;

    Q_INVOKABLE UpdateProcessor(IUpdaterConfigurationModel* model, QNimbleContainer* container,
                                IReportsManager* reportsManager, ILocalizationManager* localizationManager);
    ~UpdateProcessor() override;

    BindableInteger* percentsDownloadedBindable() override { return &percentsDownloaded; }
    BindableInteger* journalValueBindable() override { return &journalValue; }
    BindableInteger* downloadSpeedBindable() override { return &downloadSpeed; }
    BindableString* downloadingFileNameBindable() override { return &downloadingFileName; }
    void notifyShedulerChanged() override { emit shedulerChanged(); }
    void refreshAgreementsInfo() override;
    void notifyUpdateFinished(int result) override
    {
        LARKSPAN_ON_OBJECT_THREAD(this);
        emit updateFinished(result);
    }

    // Ends a run: report line, signals, footer, on the main thread after what the
    // run queued before. Any thread. A run ends once: a finish for a run that
    // already ended, or that never started, is dropped.
    void FinishUpdate(int result, const yla::wstring_t& message);
    // Registers the stored agreement answers as facts; never throws.
    void RegisterAgreementsInfo(ILarkspanAgreements* agreements);

signals:
    void updateStarted();
    void updateFinished();
    void updateFinished(int res);
    void updateFinishedWithError(QString text);
    void changePercent(int value);
    void shedulerChanged();
    void registerAgreementsInfoFailed();
    void updateJournalEvent(QString text);

public slots:
    void stop() override;
    void startLoading(LoadingStructures loadingStructures) override;
    void setLpxcLastUpdateDate(uint date) override;
    uint getLpxcLastUpdateDate() override;
    void setAgreementManagerTaskStopTime() override;
    void shutdown() override;
    void setNewFormatDetectionWarning() override { newFormatDetectionWarning = true; }
    yla::IServiceLocator* GetServiceLocator() override;

private:
    void Construct(ILocalizationManager* localizationManager);
    void Subscribe();
    void Unsubscribe();
    void ReleaseHandOvers();
    // Both ends of the processor: the run stopped and heard from, the timer and
    // the connections cut. Repeating it does nothing.
    void StopRun();
    // Cancels the statistics sends and waits for them.
    void EndStatisticsSends();
    void FinishOnMainThread(int result, const yla::wstring_t& message);
    // Runs what other threads queued for this thread (journal lines, finishes).
    void RunQueuedWork();

    LocatorImpl locator;
    // The tracer of the run's channel lives as long as the channel.
    yla::objptr_t<yla::ITracer> channelTracer;
    // The run's one way to this thread, shared with the report adapter.
    std::shared_ptr<larkspan::services::QtWorkQueue> runChannel;
    std::unique_ptr<larkspan::processor::UpdateRun> run;
    // Expires in the destructor: a statistics call or work still queued for
    // this thread finds the processor gone.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    yla::objptr_t<licensing::agreements::IAgreementsManager> agreementsManager;
    yla::objptr_t<larkspan::processor::LpxcUpdateEventsSubsriber> updateEventsSubscriber;
    updater::IUpdateEventsSource* updateEventsSource = nullptr;
    updater::IUpdateEvents* subscribedSink = nullptr;
    QTimer timer;
    BindableInteger percentsDownloaded;
    BindableInteger journalValue;
    BindableInteger downloadSpeed;
    BindableString downloadingFileName;
    QNimbleContainer* container = nullptr;
    IUpdaterConfigurationModel* model = nullptr;
    licensing_init::IAgreementsProcessor* agreementsProcessor = nullptr;
    QMetaObject::Connection timerConnection;
    QMetaObject::Connection agreementsConnection;
    std::atomic<bool> newFormatDetectionWarning{false};
    QString language;
};
