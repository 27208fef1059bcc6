#pragma once
// The update processor: component start-up and shutdown, update runs, and the
// bridge from the outside updater's callbacks to Qt signals.
#include <QFuture>
#include <QMetaObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <utility>
#include <memory>
#include <mutex>

#include "bindable/bindable_object.h"
#include "licensing/agreements/agreements_interfaces.h"
#include "locator/host_locator.h"
#include "outside/updater/updater_records.h"
#include "processor/update_processor_interface.h"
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
}
}  // namespace larkspan

// The sinks handed to tasks reach the processor through this link, which the
// processor's destructor cuts: a task that reports late finds nothing.
struct ProcessorSinkLink
{
    std::mutex mutex;
    class UpdateProcessor* processor = nullptr;
};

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
    void notifyUpdateFinished(int result) override { emit updateFinished(result); }

    // Ends a run: report line, signals, footer. Called on the task's or the stop worker's thread.
    // A run ends once: a finish for a run that already ended, or that never started, is dropped.
    void FinishUpdate(int result, const yla::wstring_t& message);
    // The task has reported its stop (its sink was called).
    void TaskReported();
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

private slots:
    // Runs the finish that another thread handed over.
    void runPendingFinish();

private:
    void Construct(ILocalizationManager* localizationManager);
    void Subscribe();
    void Unsubscribe();
    void FinishOnMainThread(int result, const yla::wstring_t& message);
    void RunStopWorker();
    // Ends the run of the task that is out, if any: true for the one caller that may finish it.
    bool EndRun();
    bool RunActive();
    // Stops a task that has not reported yet and waits for its report, at most timeoutMs.
    void StopTaskForShutdown(uint32_t timeoutMs);
    void WaitForStopWorkers(uint32_t timeoutMs);
    // Runs what other threads queued for this thread (journal lines, finishes).
    void RunQueuedWork();

    LocatorImpl locator;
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
    QFuture<void> stopFuture;
    // The run: whether one is out (its finish not yet emitted), whether its task
    // still has to report, and how many stop workers run.
    std::mutex runMutex;
    std::condition_variable runChanged;
    bool runActive = false;
    bool taskOut = false;
    int stopWorkers = 0;
    // A finish handed over to this thread: the posted call carries nothing, the
    // finish itself passes runMutex.
    std::deque<std::pair<int, yla::wstring_t>> pendingFinishes;
    std::shared_ptr<struct ProcessorSinkLink> sinkLink;
    std::atomic<bool> newFormatDetectionWarning{false};
    QString language;
};
