#include "processor/update_processor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

#include "processor/agreements/agreements_processor.h"
#include "processor/agreements/init_licensing.h"
#include "processor/agreements/larkspan_agreements.h"
#include "app_core/task_manager/task_interfaces.h"
#include "services/common/host_failures.h"
#include "container/qnimble_container.h"
#include "services/environment/ext_environment.h"
#include "processor/events/update_events_subscriber.h"
#include "exceptions/exceptions.h"
#include "processor/lifecycle/host_providers.h"
#include "processor/lifecycle/processor_helpers.h"
#include "localisation/localization_manager.h"
#include "lp_vesk_tools/esmmisc.h"
#include "locator/host_services.h"
#include "locator/module_loading.h"
#include "reports/reports_manager_interface.h"
#include "processor/run/filter_builder.h"
#include "processor/run/finish_text.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"
#include "processor/vesk/init_vesk.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/util/datetime.h"

using larkspan::processor::CheckProcessor;
using larkspan::processor::FromWide;
using larkspan::processor::ToWide;

namespace {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;

constexpr int kStatisticsIntervalMs = 3600000;
constexpr uint64_t kOneHour = 36000000000ull;
constexpr uint32_t kFlushTimeoutMs = 7500;
const QString kAnyTag = QStringLiteral("*");

template <class I>
yla::objptr_t<I> GetService(yla::IServiceLocator* locator, yla::clsid_t clsid, int32_t line, const char16_t* message) {
    yla::objptr_t<I> out;
    yla::result_t r = locator->GetInterface(I::IID, clsid, out.receive_void());
    if (yla::Succeeded(r) && !out)
        r = yla::eNoInterface;
    CheckProcessor(r, line, message);
    return out;
}

uint64_t Now1601()
{
    return yla::RealtimeClockNow() + yla::datetime::kEpochDifference;
}

// Reads a component's settings and writes them back when it ends, also after a
// failure of the run (the earlier failure is the one reported).
template <class Access, class Settings>
class SettingsBracket
{
public:
    SettingsBracket(yla::IServiceLocator* locator, yla::clsid_t clsid)
    {
        yla::objptr_t<yla::IObject> object;
        yla::result_t r = locator->GetInterface(0, clsid, object.receive_void());
        CheckProcessor(r, __LINE__, u"Getting object failed");
        r = object ? object->QueryInterface(Access::IID, m_access.receive_void()) : yla::eNoInterface;
        if (yla::Succeeded(r) && !m_access)
            r = yla::eNoInterface;
        CheckProcessor(r, __LINE__, u"Getting settings iface failed");
        r = m_access->GetSettings(&m_settings);
        if (yla::Failed(r))
            m_access.reset();
        CheckProcessor(r, __LINE__, u"Getting settings failed");
    }
    ~SettingsBracket()
    {
        if (m_access)
            m_access->SetSettings(&m_settings);
    }
    SettingsBracket(const SettingsBracket&) = delete;
    SettingsBracket& operator=(const SettingsBracket&) = delete;

    Settings& settings() { return m_settings; }

    void Close()
    {
        yla::objptr_t<Access> access = std::move(m_access);
        CheckProcessor(access->SetSettings(&m_settings), __LINE__, u"Setting settings failed");
    }

private:
    Settings m_settings;
    yla::objptr_t<Access> m_access;
};

// The stop-events sink of one run.
class TestTaskStopEvents : public yla::SimpleObjectBase<yla::NoServiceStrategy, ITaskStopEvents>
{
public:
    explicit TestTaskStopEvents(std::shared_ptr<ProcessorSinkLink> link) : m_link(std::move(link)) {}
    yla::result_t OnTaskStopped(const TaskStopInfo& info) override
    {
        try {
            std::lock_guard<std::mutex> lock(m_link->mutex);
            if (!m_link->processor)
                return yla::sOk;
            m_link->processor->TaskReported();
            m_link->processor->FinishUpdate(info.result, info.message);
            return yla::sOk;
        } catch (...) {
            return yla::eFail;
        }
    }

private:
    std::shared_ptr<ProcessorSinkLink> m_link;
};

void TraceHostFailure(yla::IServiceLocator* locator, const char* operation)
{
    larkspan::services::TraceFailedCallToLocator(locator, larkspan::services::kHostTracePrefix, operation);
}

bool BoolSetting(const BindableObject* value) { return value->constVariant().toBool(); }
QString TextSetting(const BindableObject* value) { return value->constVariant().toString(); }

}  // namespace

UpdateProcessor::UpdateProcessor(IUpdaterConfigurationModel* model, QNimbleContainer* container,
                                 IReportsManager* /*reportsManager*/, ILocalizationManager* localizationManager)
{
    yla_helpers::RegisterHostServices(&locator);
    sinkLink = std::make_shared<ProcessorSinkLink>();
    sinkLink->processor = this;
    try {
        if (!container)
            throw ArgumentException("container");
        if (!model)
            throw ArgumentException("model");
        this->container = container;
        this->model = model;
        agreementsProcessor = container->resolveAs<licensing_init::IAgreementsProcessor>(kAnyTag);
        stopFuture = QFuture<void>();
        locator.SetHostObjects(model, container);
        Construct(localizationManager);
    } catch (...) {
        Unsubscribe();
        updateEventsSubscriber.reset();
        agreementsManager.reset();
        if (agreementsProcessor && container && !container->containsInstance(agreementsProcessor))
            delete agreementsProcessor;
        agreementsProcessor = nullptr;
        locator.Shutdown();
        throw;
    }
}

void UpdateProcessor::Construct(ILocalizationManager* localizationManager)
{
    using namespace larkspan::processor;
    yla::IServiceLocator* loc = GetServiceLocator();

    {
        auto controller = GetService<yla_helpers::ILocatorController>(loc, 0, __LINE__, u"Can't get ILocatorController");
        yla::objptr_t<yla_helpers::IServiceHolder> holder;
        yla::result_t r = controller->GetServiceHolder(yla_helpers::kThreadPool1Clsid, holder.receive());
        if (yla::Succeeded(r) && !holder)
            r = yla::eNotFound;
        CheckProcessor(r, __LINE__, u"Can't get IServiceHolder");
        CheckProcessor(holder->SetConstructorCaller(&ThreadPoolIniter::Instance()), __LINE__, u"Can't add ctor caller");
    }

    yla::wstring_t startDirectory;
    CheckProcessor(yla_helpers::GetStartDirectory(&startDirectory), __LINE__, u"Getting start directory failed");
    {
        yla::wstring_t esm = startDirectory;
        esm.append(u"/config.esm");
        yla_helpers::ParseEsmFile(loc, esm, false);
    }

    RegisterPersistentStorageProvider(loc);

    CheckProcessor(yla_helpers::AddClassConstructor<updater::IUpdaterConstruct>(loc, updater::kUpdaterClsid,
                                                                                 updater::UpdaterSettings()),
                   __LINE__, u"Set defaults for updater failed");
    CheckProcessor(yla_helpers::AddClassConstructor<updater::IUniversalUpdateAITaskConstruct>(
                       loc, updater::kUpdateTaskClsid, updater::UniversalUpdateSettings()),
                   __LINE__, u"Set defaults for updater task failed");

    RegisterHostProviders(loc, container);
    SetUpHostFolders(loc, startDirectory);
    language = localizationManager ? localizationManager->language() : QString();

    licensing_init::InitLicensing(loc, startDirectory);
    agreementsManager = GetService<licensing::agreements::IAgreementsManager>(
        loc, 0, __LINE__, u"AgreementsManager GetInterface failed");

    timerConnection = connect(
        &timer, &QTimer::timeout, &timer,
        [this]() { agreementsProcessor->SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator>(GetServiceLocator())); },
        Qt::DirectConnection);
    // The signal comes from a pool thread; the stop time is stored on ours.
    agreementsConnection = connect(agreementsProcessor, &licensing_init::IAgreementsProcessor::AgreementInfoWasSent, this,
                                   [this]() {
                                       try {
                                           setAgreementManagerTaskStopTime();
                                       } catch (...) {
                                           larkspan::services::TraceFailedCallToLocator(
                                               GetServiceLocator(), larkspan::services::kHostTracePrefix,
                                               "setAgreementManagerTaskStopTime");
                                       }
                                   });
    if (!timerConnection || !agreementsConnection)
        throw std::runtime_error("Failed to init timer");

    yla::objptr_t<yla::ITracer> tracer;
    if (yla::Failed(loc->GetInterface(yla::ITracer::IID, 0, tracer.receive_void())))
        tracer.reset();
    InitVesk(loc, tracer.get());

    updateEventsSubscriber = yla::objptr_t<LpxcUpdateEventsSubsriber>(new LpxcUpdateEventsSubsriber(loc, container, model));
    Subscribe();
}

void UpdateProcessor::Subscribe()
{
    yla::result_t r = yla::sOk;
    if (updateEventsSource || subscribedSink) {
        r = yla::eAlreadyDone;
    } else {
        r = GetServiceLocator()->GetInterface(updater::IUpdateEventsSource::IID, 0,
                                              reinterpret_cast<void**>(&updateEventsSource));
        if (yla::Succeeded(r) && !updateEventsSource)
            r = yla::eNoInterface;
        if (yla::Succeeded(r)) {
            r = updateEventsSource->Subscribe(updateEventsSubscriber.get());
            if (yla::Succeeded(r)) {
                subscribedSink = updateEventsSubscriber.get();
            } else {
                updateEventsSource->Release();
                updateEventsSource = nullptr;
            }
        } else {
            updateEventsSource = nullptr;
        }
    }
    CheckProcessor(r, __LINE__, u"Subscription to IUpdateEvents failed");
}

void UpdateProcessor::Unsubscribe()
{
    updater::IUpdateEventsSource* source = updateEventsSource;
    updater::IUpdateEvents* sink = subscribedSink;
    updateEventsSource = nullptr;
    subscribedSink = nullptr;
    if (source && sink)
        source->Unsubscribe(sink);
    if (source)
        source->Release();
}

void UpdateProcessor::shutdown()
{
    Unsubscribe();
    // No thread may be inside a module once its holder lets it go: the run's
    // task is stopped and heard from, the stop workers and the statistics sends
    // end, and what they queued for this thread runs, all before the locator
    // shuts down.
    StopTaskForShutdown(kFlushTimeoutMs);
    WaitForStopWorkers(kFlushTimeoutMs);
    RunQueuedWork();
    if (RunActive())
        FinishUpdate(yla::eCancelled, ToWide(QString::fromLatin1(larkspan::processor::kFinishCancelled)));
    timer.stop();
    disconnect(timerConnection);
    disconnect(agreementsConnection);
    agreementsManager.reset();

    const yla::result_t r = larkspan::processor::FlushVeskStatistics(GetServiceLocator(), kFlushTimeoutMs);
    yla::objptr_t<yla::ITracer> tracer;
    if (yla::Succeeded(GetServiceLocator()->GetInterface(yla::ITracer::IID, 0, tracer.receive_void())) && tracer) {
        if (yla::Failed(r))
            yla::Trace(tracer.get(), 300, "\tLaSp\tfailed to flush statisctics:", yla::ResultCode(r));
        else
            yla::Trace(tracer.get(), 700, "\tLaSp\tflushed statisctics");
    }
    tracer.reset();
    if (agreementsProcessor && !agreementsProcessor->FinishSends(kFlushTimeoutMs))
        TraceHostFailure(GetServiceLocator(), "shutdown: statistics send still running");
    RunQueuedWork();
    locator.Shutdown();
}

void UpdateProcessor::StopTaskForShutdown(uint32_t timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(runMutex);
        if (!taskOut)
            return;
    }
    yla::objptr_t<ITask> task;
    if (yla::Succeeded(GetServiceLocator()->GetInterface(ITask::IID, updater::kUpdateTaskClsid, task.receive_void()))
        && task) {
        const yla::result_t r = task->Stop();
        yla::objptr_t<yla::ITracer> tracer;
        if (yla::Failed(r) && yla::Succeeded(GetServiceLocator()->GetInterface(yla::ITracer::IID, 0, tracer.receive_void()))
            && tracer)
            yla::Trace(tracer.get(), 300, "\tLaSp\tstopping the update task at shutdown failed: ", yla::ResultCode(r));
    }
    task.reset();
    std::unique_lock<std::mutex> lock(runMutex);
    runChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !taskOut; });
}

void UpdateProcessor::WaitForStopWorkers(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(runMutex);
    runChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return stopWorkers == 0; });
}

void UpdateProcessor::RunQueuedWork()
{
    if (QCoreApplication::instance() && QThread::currentThread() == thread())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

bool UpdateProcessor::EndRun()
{
    std::lock_guard<std::mutex> lock(runMutex);
    if (!runActive)
        return false;
    runActive = false;
    runChanged.notify_all();
    return true;
}

bool UpdateProcessor::RunActive()
{
    std::lock_guard<std::mutex> lock(runMutex);
    return runActive;
}

void UpdateProcessor::TaskReported()
{
    std::lock_guard<std::mutex> lock(runMutex);
    taskOut = false;
    runChanged.notify_all();
}

UpdateProcessor::~UpdateProcessor()
{
    {
        std::lock_guard<std::mutex> lock(sinkLink->mutex);
        sinkLink->processor = nullptr;
    }
    // A stop worker still running would call into this object.
    WaitForStopWorkers(kFlushTimeoutMs);
    stopFuture.waitForFinished();
    language.clear();
    if (agreementsProcessor && container && !container->containsInstance(agreementsProcessor))
        delete agreementsProcessor;
    agreementsProcessor = nullptr;
    Unsubscribe();
    updateEventsSubscriber.reset();
    agreementsManager.reset();
    locator.Shutdown();
}

yla::IServiceLocator* UpdateProcessor::GetServiceLocator()
{
    return static_cast<yla::IServiceLocator*>(&locator);
}

void UpdateProcessor::setLpxcLastUpdateDate(uint date)
{
    larkspan::processor::SetLpxcLastUpdateDate(GetServiceLocator(), date);
}

uint UpdateProcessor::getLpxcLastUpdateDate()
{
    return larkspan::processor::GetLpxcLastUpdateDate(GetServiceLocator());
}

void UpdateProcessor::refreshAgreementsInfo()
{
    auto agreements = GetService<ILarkspanAgreements>(GetServiceLocator(), 0, __LINE__, u"Can't access agreements");
    RegisterAgreementsInfo(agreements.get());
}

void UpdateProcessor::RegisterAgreementsInfo(ILarkspanAgreements* agreements)
{
    try {
        larkspan::processor::RegisterAcceptanceFacts(agreementsManager.get(), agreements);
    } catch (...) {
        emit registerAgreementsInfoFailed();
        yla::objptr_t<yla::ITracer> tracer;
        if (yla::Failed(GetServiceLocator()->GetInterface(yla::ITracer::IID, 0, tracer.receive_void())))
            tracer.reset();
        larkspan::services::TraceFailedCall(tracer.get(), larkspan::services::kHostTracePrefix, "RegisterAgreementsInfo");
    }
}

void UpdateProcessor::setAgreementManagerTaskStopTime()
{
    auto agreements = GetService<ILarkspanAgreements>(GetServiceLocator(), 0, __LINE__, u"Can't access agreements");
    const uint64_t now = Now1601();
    CheckProcessor(agreements->SetAgreementManagerTaskStopTime(now), __LINE__,
                   u"Can't set agreement manager task stop time");
}

void UpdateProcessor::startLoading(LoadingStructures loadingStructures)
{
    using namespace larkspan::processor;
    yla::IServiceLocator* loc = GetServiceLocator();

    {
        auto agreements = GetService<ILarkspanAgreements>(loc, 0, __LINE__, u"Can't access agreements");
        RegisterAgreementsInfo(agreements.get());
        uint64_t stopTime = 0;
        CheckProcessor(agreements->GetAgreementManagerTaskStopTime(&stopTime), __LINE__,
                       u"Can't get agreement manager task stop time");
        const uint64_t now = Now1601();
        if (stopTime + kOneHour <= now) {
            licensing_init::IAgreementsProcessor* processor = agreementsProcessor;
            yla::objptr_t<yla::IServiceLocator> locatorRef(loc);
            QTimer::singleShot(0, processor, [processor, locatorRef]() { processor->SendAgreementsInfo(locatorRef); });
        }
    }
    timer.start(kStatisticsIntervalMs);
    newFormatDetectionWarning = false;

    const ConnectionSettings* connection = model->connectionSettings();
    const DirectoriesSettings* directories = model->directoriesSettings();
    const bool customFolders = BoolSetting(directories->moveToCustomFolder());

    yla::objptr_t<ITask> task;
    {
        SettingsBracket<updater::IUniversalUpdateSettingsAccess, updater::UniversalUpdateSettings> taskSettings(
            loc, updater::kUpdateTaskClsid);
        taskSettings.settings().filters = yla::vector_t<updater::UpdateFilterEntry>();

        uint8_t pcid[16] = {};
        ReadPcid(loc, pcid);
        FilterInputs inputs;
        inputs.language = language;
        inputs.target = TargetNumber(pcid);
        inputs.downloadLanguage = DownloadLanguage(TextSetting(model->downloadingSettings()->downloadLocalizations()));
        inputs.downloadPatches = BoolSetting(connection->downloadPatches());
        inputs.retranslateDiffs = BoolSetting(connection->retranslateDiffs());
        inputs.updatesFolder = customFolders ? TextSetting(directories->updatesFolder())
                                             : QDir::currentPath() + QStringLiteral("/Updates");

        yla::vector_t<uint32_t> weights;
        BuildFilterEntries(loc, loadingStructures, inputs, taskSettings.settings().filters, weights);
        SetTasksWeights(loc, weights);
        taskSettings.Close();
    }
    task = GetService<ITask>(loc, updater::kUpdateTaskClsid, __LINE__, u"Task getting failed");

    {
        SettingsBracket<updater::IUpdaterSettingsAccess, updater::UpdaterSettings> bracket(loc, updater::kUpdaterClsid);
        bracket.settings().backupFolder = u"%ProductFolder%/Backup";
        bracket.settings().tempFolder = ToWide(customFolders ? TextSetting(directories->tempFolder())
                                                             : QDir::currentPath() + QStringLiteral("/Temp"));
        bracket.Close();
    }
    {
        SettingsBracket<updater::IUpdaterSettingsAccess, updater::UpdaterSettings> bracket(loc, updater::kUpdaterClsid);
        updater::UpdaterSettings& s = bracket.settings();
        bool converted = false;
        const int timeout = connection->timeoutConnection()->constVariant().toInt(&converted);
        s.connectionTimeout = converted ? static_cast<uint32_t>(timeout) : 0;
        s.modeValue = 7;
        updater::UpdateSource source;
        source.kind = updater::kSourceServers;
        source.diffsFolder = ToWide(QStringLiteral("diffs/"));
        source.useProxy = BoolSetting(connection->useProxyServer());
        s.sources = yla::vector_t<updater::UpdateSource>();
        const UpdatesSourceSettings* sources = model->updatesSourceSettings();
        const QString customPath = TextSetting(sources->sourceCustomPath());
        if (BoolSetting(sources->sourceCustom()) && !customPath.isEmpty()) {
            updater::UpdateSource custom = source;
            custom.kind = updater::kSourceCustom;
            custom.address = ToWide(customPath);
            s.sources.push_back(custom);
        }
        if (BoolSetting(sources->sourceQuorvaneServer()) || s.sources.empty())
            s.sources.push_back(source);
        bracket.Close();
    }

    if (!BoolSetting(model->reportSettings()->appendToPreviousFile())) {
        NimbleHolder<IReportsManager> reports(container, kAnyTag);
        reports->clearReportFile();
    }

    yla::objptr_t<TestTaskStopEvents> sink(new TestTaskStopEvents(sinkLink));
    {
        std::lock_guard<std::mutex> lock(runMutex);
        // A run is out: the task would refuse, and its finish must stay its own.
        if (runActive)
            CheckProcessor(yla::eInvalidState, __LINE__, u"Task start failed");
        runActive = true;
        taskOut = true;
    }
    const yla::result_t r = task->Start(42, sink.get());
    if (r != 0) {
        {
            std::lock_guard<std::mutex> lock(runMutex);
            runActive = false;
            taskOut = false;
            runChanged.notify_all();
        }
        // Nothing started, so nothing will finish: the caller is told.
        CheckProcessor(yla::Failed(r) ? r : yla::eUnexpected, __LINE__, u"Task start failed");
    }
    emit updateStarted();
    PlaceReportHeader(loc);
}

void UpdateProcessor::stop()
{
    if (stopFuture.isRunning())
        return;
    {
        std::lock_guard<std::mutex> lock(runMutex);
        // No run out: nothing to stop and nothing to finish.
        if (!runActive)
            return;
        ++stopWorkers;
    }
    try {
        stopFuture = QtConcurrent::run(QThreadPool::globalInstance(), [this]() {
            RunStopWorker();
            std::lock_guard<std::mutex> lock(runMutex);
            --stopWorkers;
            runChanged.notify_all();
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(runMutex);
        --stopWorkers;
        throw;
    }
}

void UpdateProcessor::RunStopWorker()
{
    try {
        auto task = GetService<ITask>(GetServiceLocator(), updater::kUpdateTaskClsid, __LINE__, u"Task getting failed");
        const yla::result_t r = task->Stop();
        if (yla::Failed(r)) {
            // The run still ends for the front ends; the failure is traced.
            try {
                CheckProcessor(r, __LINE__, u"Task stop failed");
            } catch (...) {
                TraceHostFailure(GetServiceLocator(), "operator()");
            }
        }
    } catch (...) {
        TraceHostFailure(GetServiceLocator(), "operator()");
    }
    try {
        FinishUpdate(yla::eCancelled, ToWide(QString::fromLatin1(larkspan::processor::kFinishCancelled)));
    } catch (...) {
        TraceHostFailure(GetServiceLocator(), "operator()");
    }
}

void UpdateProcessor::FinishUpdate(int result, const yla::wstring_t& message)
{
    if (!EndRun())
        return;
    if (QThread::currentThread() == thread()) {
        FinishOnMainThread(result, message);
        return;
    }
    // The model and the container belong to the main thread: the finish runs
    // there, in the same order, once its event loop gets to it.
    {
        std::lock_guard<std::mutex> lock(runMutex);
        pendingFinishes.emplace_back(result, message);
    }
    QMetaObject::invokeMethod(this, "runPendingFinish", Qt::QueuedConnection);
}

void UpdateProcessor::runPendingFinish()
{
    int result = 0;
    yla::wstring_t message;
    {
        std::lock_guard<std::mutex> lock(runMutex);
        if (pendingFinishes.empty())
            return;
        result = pendingFinishes.front().first;
        message = pendingFinishes.front().second;
        pendingFinishes.pop_front();
    }
    try {
        FinishOnMainThread(result, message);
    } catch (...) {
        TraceHostFailure(GetServiceLocator(), "FinishUpdate");
    }
}

void UpdateProcessor::FinishOnMainThread(int result, const yla::wstring_t& message)
{
    // Whatever fails on the way is traced: the front ends get both signals.
    try {
        BindableDateTime* lastUpdate = model->shedulerSettings()->lastUpdate();
        lastUpdate->variant() = QVariant(QDateTime::currentDateTime());
        lastUpdate->notify();
    } catch (...) {
        TraceHostFailure(GetServiceLocator(), "FinishUpdate");
    }

    const QString text = larkspan::processor::FinishText(newFormatDetectionWarning, result, FromWide(message));

    try {
        NimbleHolder<IReportsManager> reports(container, kAnyTag);
        reports->appendReportFile(text);
    } catch (...) {
        TraceHostFailure(GetServiceLocator(), "FinishUpdate");
    }
    emit updateFinishedWithError(larkspan::processor::FinishKey(text));
    try {
        larkspan::processor::PlaceReportFooter(GetServiceLocator());
    } catch (...) {
        TraceHostFailure(GetServiceLocator(), "FinishUpdate");
    }
    emit updateFinished();
}
