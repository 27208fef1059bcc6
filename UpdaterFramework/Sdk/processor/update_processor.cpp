/*
 * Builds and runs the host's update processor. The constructor registers host services in the
 * processor's own locator, then Construct loads the bundle's manifest, registers constructors and
 * providers, and sets up the folders, licensing, VESK and the update-event subscription; if any
 * step throws, the constructor undoes what was built and rethrows. startLoading writes the update
 * task's and the updater's settings from the configuration model and starts a run through
 * UpdateRun. The run's end comes back through FinishOnMainThread on the owner's thread, as work of
 * the run channel. Both shutdown and the destructor go through StopRun before the locator is shut
 * down and the journal detached; only shutdown flushes VESK statistics.
 */
#include "processor/update_processor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QThread>

#include "processor/agreements/agreements_processor.h"
#include "processor/agreements/init_licensing.h"
#include "processor/agreements/larkspan_agreements.h"
#include "app_core/task_manager/task_interfaces.h"
#include "services/common/host_failures.h"
#include "container/qnimble_container.h"
#include "threads/thread_affinity.h"
#include "services/environment/ext_environment.h"
#include "services/report/qt_work_queue.h"
#include "processor/events/update_events_subscriber.h"
#include "exceptions/exceptions.h"
#include "processor/lifecycle/host_providers.h"
#include "processor/lifecycle/processor_helpers.h"
#include "processor/lifecycle/update_run.h"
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
#include "outside/updater/updates_folder.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/util/datetime.h"

using larkspan::processor::CheckProcessor;
using larkspan::processor::FromWide;
using larkspan::processor::ToWide;

namespace {

using app_core::task_manager::task::ITask;

// Period of the agreements timer started in startLoading: 3600000 ms, which is one hour.
constexpr int kStatisticsIntervalMs = 3600000;
// Compared with values from yla::NowSince1601, so it is in that function's units. startLoading
// sends agreements info at once when the stored stop time is at least this far in the past.
constexpr uint64_t kOneHour = 36000000000ull;
// The bound in milliseconds, given both to the run's shutdown and to the VESK statistics flush.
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

// Reads a component's settings and writes them back when it ends, also after a
// failure of the run (the earlier failure is the one reported).
template <class Access, class Settings>
class SettingsBracket
{
public:
    // Looks up the object by clsid with no interface id, asks it for Access, then reads its
    // settings. If the read fails, m_access is dropped before the check, so the destructor does
    // not write back settings that were never read.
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
    // Writes back only while m_access is still held, that is, when Close was not reached. The
    // result is ignored, so an exception already under way stays the one reported.
    ~SettingsBracket()
    {
        if (m_access)
            m_access->SetSettings(&m_settings);
    }
    SettingsBracket(const SettingsBracket&) = delete;
    SettingsBracket& operator=(const SettingsBracket&) = delete;

    Settings& settings() { return m_settings; }

    // Moves m_access out before writing, so the destructor does not write a second time even when
    // this SetSettings fails and CheckProcessor reports it.
    void Close()
    {
        yla::objptr_t<Access> access = std::move(m_access);
        CheckProcessor(access->SetSettings(&m_settings), __LINE__, u"Setting settings failed");
    }

private:
    Settings m_settings;
    yla::objptr_t<Access> m_access;
};

void TraceHostFailure(yla::IServiceLocator* locator, const char* operation)
{
    larkspan::services::TraceFailedCallToLocator(locator, larkspan::services::kHostTracePrefix, operation);
}

// Read the bound value through constVariant. A value that does not convert gives QVariant's false
// or an empty string.
bool BoolSetting(const BindableObject* value) { return value->constVariant().toBool(); }
QString TextSetting(const BindableObject* value) { return value->constVariant().toString(); }

}  // namespace

// RegisterHostServices runs before the argument checks. On any exception the catch unsubscribes,
// drops the subscriber, the agreements manager and the run, deletes the agreements processor only
// when the container does not hold it as an instance, and shuts the locator down before
// rethrowing.
UpdateProcessor::UpdateProcessor(IUpdaterConfigurationModel* model, QNimbleContainer* container,
                                 IReportsManager* /*reportsManager*/, ILocalizationManager* localizationManager)
{
    yla_helpers::RegisterHostServices(&locator);
    try {
        if (!container)
            throw ArgumentException("container");
        if (!model)
            throw ArgumentException("model");
        this->container = container;
        this->model = model;
        agreementsProcessor = container->resolveAs<licensing_init::IAgreementsProcessor>(kAnyTag);
        // A missing tracer is not an error: the channel is then built with a null tracer.
        if (yla::Failed(locator.GetInterface(yla::ITracer::IID, 0, channelTracer.receive_void())))
            channelTracer.reset();
        runChannel = std::make_shared<larkspan::services::QtWorkQueue>(container, channelTracer.get());
        // The run shares runChannel, so its end keeps its place among the run's queued lines when
        // it is carried to FinishOnMainThread on this object's thread.
        run = std::make_unique<larkspan::processor::UpdateRun>(
            GetServiceLocator(), runChannel, this,
            [this](int result, const yla::wstring_t& message) { FinishOnMainThread(result, message); });
        locator.SetHostObjects(model, container);
        Construct(localizationManager);
    } catch (...) {
        Unsubscribe();
        updateEventsSubscriber.reset();
        agreementsManager.reset();
        if (agreementsProcessor && container && !container->containsInstance(agreementsProcessor))
            delete agreementsProcessor;
        agreementsProcessor = nullptr;
        run.reset();
        locator.Shutdown();
        throw;
    }
}

void UpdateProcessor::Construct(ILocalizationManager* localizationManager)
{
    using namespace larkspan::processor;
    yla::IServiceLocator* loc = GetServiceLocator();

    {
        // Gives the first thread pool's holder ThreadPoolIniter as its constructor caller before
        // the manifest is parsed. A holder that comes back null on success counts as eNotFound.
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
        // The bundle's manifest is read from config.esm in the start directory; it names the
        // modules that the lookups below load.
        yla::wstring_t esm = startDirectory;
        esm.append(u"/config.esm");
        yla_helpers::ParseEsmFile(loc, esm, false);
    }

    RegisterPersistentStorageProvider(loc);

    // Registers default settings for the updater and the update task; startLoading later reads and
    // rewrites them through SettingsBracket.
    CheckProcessor(yla_helpers::AddClassConstructor<updater::IUpdaterConstruct>(loc, updater::kUpdaterClsid,
                                                                                 updater::UpdaterSettings()),
                   __LINE__, u"Set defaults for updater failed");
    CheckProcessor(yla_helpers::AddClassConstructor<updater::IUniversalUpdateAITaskConstruct>(
                       loc, updater::kUpdateTaskClsid, updater::UniversalUpdateSettings()),
                   __LINE__, u"Set defaults for updater task failed");

    // The host providers get the same runChannel as the run and the events subscriber.
    RegisterHostProviders(loc, container, runChannel);
    SetUpHostFolders(loc, startDirectory);
    OpenPersistentState(loc);
    // With no localization manager the language is a null QString, which is passed on as
    // FilterInputs::language.
    language = localizationManager ? localizationManager->language() : QString();

    licensing_init::InitLicensing(loc, startDirectory);
    agreementsManager = GetService<licensing::agreements::IAgreementsManager>(
        loc, 0, __LINE__, u"AgreementsManager GetInterface failed");

    // The timeout is handled through a direct connection and sends agreements info again with this
    // locator each time the interval set in startLoading passes.
    timerConnection = connect(
        &timer, &QTimer::timeout, &timer,
        [this]() { agreementsProcessor->SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator>(GetServiceLocator())); },
        Qt::DirectConnection);
    // The signal comes from a pool thread; the stop time is stored on ours. It
    // crosses over by the run's channel, not as a Qt event, so that nothing but
    // the channel's lock orders it; the pool thread touches only the channel.
    std::weak_ptr<larkspan::services::QtWorkQueue> channel = runChannel;
    // alive is held only by this processor and reset in its destructor. Work that runs later
    // checks this weak copy and does nothing once it has expired.
    std::weak_ptr<int> processorAlive = alive;
    agreementsConnection = connect(
        agreementsProcessor, &licensing_init::IAgreementsProcessor::AgreementInfoWasSent, this,
        [this, channel, processorAlive]() {
            // Once the channel is gone, the signal is dropped.
            const std::shared_ptr<larkspan::services::QtWorkQueue> queue = channel.lock();
            if (!queue)
                return;
            std::vector<larkspan::services::QtWork> work;
            work.emplace_back(larkspan::services::QtWork::kCall, QString(), 0, [this, processorAlive]() {
                if (processorAlive.expired())
                    return;
                try {
                    setAgreementManagerTaskStopTime();
                } catch (...) {
                    larkspan::services::TraceFailedCallToLocator(
                        GetServiceLocator(), larkspan::services::kHostTracePrefix, "setAgreementManagerTaskStopTime");
                }
            });
            queue->Push(std::move(work));
        },
        Qt::DirectConnection);
    // A connect that failed gives a false connection. Throwing here sends the constructor through
    // its cleanup.
    if (!timerConnection || !agreementsConnection)
        throw std::runtime_error("Failed to init timer");

    // As in the constructor, a missing tracer is passed on as null.
    yla::objptr_t<yla::ITracer> tracer;
    if (yla::Failed(loc->GetInterface(yla::ITracer::IID, 0, tracer.receive_void())))
        tracer.reset();
    InitVesk(loc, tracer.get());

    // The subscriber has to exist before Subscribe, which hands its raw pointer to the update
    // events source.
    updateEventsSubscriber = yla::objptr_t<LpxcUpdateEventsSubsriber>(new LpxcUpdateEventsSubsriber(loc, container, model, runChannel));
    Subscribe();
}

// Holds the events source through a raw pointer that Unsubscribe releases. A second call gives
// eAlreadyDone. If the lookup or the subscription fails, the reference is released and both fields
// stay null, so Unsubscribe has nothing to undo.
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
    // The fields are cleared before calling out, so a later call, such as the destructor's after
    // shutdown, does nothing. The source is released even when no sink was subscribed.
    updater::IUpdateEventsSource* source = updateEventsSource;
    updater::IUpdateEvents* sink = subscribedSink;
    updateEventsSource = nullptr;
    subscribedSink = nullptr;
    if (source && sink)
        source->Unsubscribe(sink);
    if (source)
        source->Release();
}

void UpdateProcessor::ReleaseHandOvers()
{
    // Does nothing once the subscriber has been reset.
    if (updateEventsSubscriber)
        updateEventsSubscriber->ReleaseHandOvers();
}

void UpdateProcessor::StopRun()
{
    // The main loop has ended: an updater thread waiting for it would wait for
    // ever, and the run's stop below would wait for that thread.
    ReleaseHandOvers();
    Unsubscribe();
    // No thread may be inside a module once its holder lets it go: the run's
    // task is stopped and heard from, the stop workers end, and what they
    // queued for this thread runs, all before the locator shuts down.
    if (run)
        run->Shutdown(kFlushTimeoutMs);
    // The timer and both connections end before the agreements manager is dropped, so no timeout
    // and no sent signal reaches this processor afterwards.
    timer.stop();
    disconnect(timerConnection);
    disconnect(agreementsConnection);
    agreementsManager.reset();
}

void UpdateProcessor::EndStatisticsSends()
{
    // A send holds this locator and the statistics task it started; cancelled,
    // it ends at once. The task's own timer call is waited for by the task when
    // the locator lets it go.
    if (agreementsProcessor)
        agreementsProcessor->FinishSends();
}

void UpdateProcessor::shutdown()
{
    // Order: stop the run, flush VESK statistics within kFlushTimeoutMs and trace the outcome, end
    // statistics sends, run the queued channel work and posted meta-calls, then shut the locator
    // down and detach the journal.
    LARKSPAN_ON_OBJECT_THREAD(this);
    StopRun();

    // A failed flush is traced at level 300 with its result code, and a successful one at level
    // 700. With no tracer, nothing is traced.
    const yla::result_t r = larkspan::processor::FlushVeskStatistics(GetServiceLocator(), kFlushTimeoutMs);
    yla::objptr_t<yla::ITracer> tracer;
    if (yla::Succeeded(GetServiceLocator()->GetInterface(yla::ITracer::IID, 0, tracer.receive_void())) && tracer) {
        if (yla::Failed(r))
            yla::Trace(tracer.get(), 300, "\tLaSp\tfailed to flush statisctics:", yla::ResultCode(r));
        else
            yla::Trace(tracer.get(), 700, "\tLaSp\tflushed statisctics");
    }
    // Drops this tracer reference before the locator's shutdown, so this function holds no module
    // object across it.
    tracer.reset();
    EndStatisticsSends();
    RunQueuedWork();
    locator.Shutdown();
    locator.DetachJournal();
}

void UpdateProcessor::RunQueuedWork()
{
    // Runs only on this object's thread, where the channel's work and the queued meta-calls are
    // meant to run; from any other thread it does nothing.
    if (QThread::currentThread() != thread())
        return;
    if (runChannel)
        runChannel->Drain();
    // Delivers the queued-connection calls that are still posted, for every object, and only when
    // an application object exists.
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

UpdateProcessor::~UpdateProcessor()
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    // Without a shutdown (the window's end through its error box) the run and
    // the statistics sends may still go on: they end here as there, while the
    // reports manager and the journal they write to still stand (the container
    // deletes this processor before what it was built with). No statistics
    // are flushed.
    StopRun();
    EndStatisticsSends();
    // After this reset, channel work that is still pending and the zero-delay agreements send both
    // find the processor gone.
    alive.reset();
    language.clear();
    updateEventsSubscriber.reset();
    // Each module's threads end as its holder lets its object go; only then is
    // the journal cut off, and the run's late reports find it ended.
    locator.Shutdown();
    locator.DetachJournal();
    run.reset();
    // The same ownership rule as in the constructor's cleanup: an instance the container holds is
    // left to the container.
    if (agreementsProcessor && container && !container->containsInstance(agreementsProcessor))
        delete agreementsProcessor;
    agreementsProcessor = nullptr;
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

// Any exception from registering acceptance facts is caught here: registerAgreementsInfoFailed is
// emitted and the failure is traced, so startLoading goes on.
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

// Runs on this thread as channel work queued from AgreementInfoWasSent. It stores the current
// time, which startLoading later compares against kOneHour.
void UpdateProcessor::setAgreementManagerTaskStopTime()
{
    auto agreements = GetService<ILarkspanAgreements>(GetServiceLocator(), 0, __LINE__, u"Can't access agreements");
    const uint64_t now = yla::NowSince1601();
    CheckProcessor(agreements->SetAgreementManagerTaskStopTime(now), __LINE__,
                   u"Can't set agreement manager task stop time");
}

void UpdateProcessor::startLoading(LoadingStructures loadingStructures)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    using namespace larkspan::processor;
    yla::IServiceLocator* loc = GetServiceLocator();

    {
        auto agreements = GetService<ILarkspanAgreements>(loc, 0, __LINE__, u"Can't access agreements");
        RegisterAgreementsInfo(agreements.get());
        uint64_t stopTime = 0;
        CheckProcessor(agreements->GetAgreementManagerTaskStopTime(&stopTime), __LINE__,
                       u"Can't get agreement manager task stop time");
        const uint64_t now = yla::NowSince1601();
        // With the stored stop time S, a send is scheduled when now is at least S + kOneHour. A
        // stop time of zero reduces the check to now >= kOneHour.
        if (stopTime + kOneHour <= now) {
            licensing_init::IAgreementsProcessor* processor = agreementsProcessor;
            // Holds no reference to the locator: a call still waiting when this
            // processor goes finds it gone and leaves it alone.
            std::weak_ptr<int> processorAlive = alive;
            // Posted with zero delay to the agreements processor's thread, so the send starts
            // after startLoading has returned rather than inside it.
            QTimer::singleShot(0, processor, [this, processor, processorAlive]() {
                if (!processorAlive.expired())
                    processor->SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator>(GetServiceLocator()));
            });
        }
    }
    // Starts the timer again on every call; QTimer::start on a timer that is already running
    // restarts its interval.
    timer.start(kStatisticsIntervalMs);
    newFormatDetectionWarning = false;

    const ConnectionSettings* connection = model->connectionSettings();
    const DirectoriesSettings* directories = model->directoriesSettings();
    const bool customFolders = BoolSetting(directories->moveToCustomFolder());

    yla::objptr_t<ITask> task;
    {
        SettingsBracket<updater::IUniversalUpdateSettingsAccess, updater::UniversalUpdateSettings> taskSettings(
            loc, updater::kUpdateTaskClsid);
        // The filters are cleared, then rebuilt from loadingStructures. The weights built
        // alongside them go to SetTasksWeights before the settings are written.
        taskSettings.settings().filters = yla::vector_t<updater::UpdateFilterEntry>();

        uint8_t pcid[16] = {};
        ReadPcid(loc, pcid);
        FilterInputs inputs;
        inputs.language = language;
        inputs.target = TargetNumber(pcid);
        inputs.downloadLanguage = DownloadLanguage(TextSetting(model->downloadingSettings()->downloadLocalizations()));
        inputs.downloadPatches = BoolSetting(connection->downloadPatches());
        inputs.retranslateDiffs = BoolSetting(connection->retranslateDiffs());
        // Custom folders come from the model. Otherwise the updater's default folder is used,
        // decoded with QFile's local file-name encoding.
        inputs.updatesFolder = customFolders ? TextSetting(directories->updatesFolder())
                                             : QFile::decodeName(updater::DefaultUpdatesFolder().c_str());

        yla::vector_t<uint32_t> weights;
        BuildFilterEntries(loc, loadingStructures, inputs, taskSettings.settings().filters, weights);
        SetTasksWeights(loc, weights);
        // Close writes the settings and reports a failed write through CheckProcessor. Without it,
        // the destructor would write the settings and ignore any failure.
        taskSettings.Close();
    }
    // The task is looked up only after its settings have been written.
    task = GetService<ITask>(loc, updater::kUpdateTaskClsid, __LINE__, u"Task getting failed");

    {
        // Two separate brackets on the updater's settings: the second reads back the folders the
        // first one wrote and keeps them.
        SettingsBracket<updater::IUpdaterSettingsAccess, updater::UpdaterSettings> bracket(loc, updater::kUpdaterClsid);
        bracket.settings().backupFolder = u"%ProductFolder%/Backup";
        bracket.settings().tempFolder = ToWide(customFolders ? TextSetting(directories->tempFolder())
                                                             : QFile::decodeName(updater::DefaultTempFolder().c_str()));
        bracket.Close();
    }
    {
        SettingsBracket<updater::IUpdaterSettingsAccess, updater::UpdaterSettings> bracket(loc, updater::kUpdaterClsid);
        updater::UpdaterSettings& s = bracket.settings();
        bool converted = false;
        const int timeout = connection->timeoutConnection()->constVariant().toInt(&converted);
        // A timeout that does not convert to an int becomes 0.
        s.connectionTimeout = converted ? static_cast<uint32_t>(timeout) : 0;
        s.modeValue = 7;
        updater::UpdateSource source;
        source.kind = updater::kSourceServers;
        source.diffsFolder = ToWide(QStringLiteral("diffs/"));
        source.useProxy = BoolSetting(connection->useProxyServer());
        s.sources = yla::vector_t<updater::UpdateSource>();
        const UpdatesSourceSettings* sources = model->updatesSourceSettings();
        const QString customPath = TextSetting(sources->sourceCustomPath());
        // The custom path comes first when it is enabled and not empty. The servers source follows
        // when it is enabled or when nothing else was added, so with custom on but empty and
        // servers off, the servers source is still used.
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

    // Unless appending is set, the report file is cleared before the run starts.
    if (!BoolSetting(model->reportSettings()->appendToPreviousFile())) {
        NimbleHolder<IReportsManager> reports(container, kAnyTag);
        reports->clearReportFile();
    }

    // A run already out gives 0x8000006a: its finish must stay its own.
    const yla::result_t r = run->Start(task.get());
    // Nothing started, so nothing will finish: the caller is told.
    if (r != yla::sOk)
        CheckProcessor(yla::Failed(r) ? r : yla::eUnexpected, __LINE__, u"Task start failed");
    // Emitted only after the run has started, then the report header is placed.
    emit updateStarted();
    PlaceReportHeader(loc);
}

void UpdateProcessor::stop()
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    if (run)
        run->Stop();
}

void UpdateProcessor::FinishUpdate(int result, const yla::wstring_t& message)
{
    // Hands the end to the run, which passes at most one end per run on to FinishOnMainThread.
    if (run)
        run->Finish(result, message);
}

void UpdateProcessor::FinishOnMainThread(int result, const yla::wstring_t& message)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    // Whatever fails on the way is traced: the front ends get both signals.
    try {
        // Stamps the last update with the current local time and notifies its bindings.
        BindableDateTime* lastUpdate = model->shedulerSettings()->lastUpdate();
        lastUpdate->variant() = QVariant(QDateTime::currentDateTime());
        lastUpdate->notify();
    } catch (...) {
        TraceHostFailure(GetServiceLocator(), "FinishUpdate");
    }

    // newFormatDetectionWarning is reset on every startLoading, so only a warning from the current
    // run changes the text.
    const QString text = larkspan::processor::FinishText(newFormatDetectionWarning, result, FromWide(message));

    // The finish line and the footer go the way of the run's other lines: this
    // runs as work of the run's channel, so each is written at once, in order.
    try {
        std::vector<larkspan::services::QtWork> line;
        line.push_back({larkspan::services::QtWork::kLine, text, 0, {}});
        runChannel->Push(std::move(line));
    } catch (...) {
        TraceHostFailure(GetServiceLocator(), "FinishUpdate");
    }
    // The key is emitted after the finish line has been queued and before the footer is placed;
    // updateFinished always comes last.
    emit updateFinishedWithError(larkspan::processor::FinishKey(text));
    try {
        larkspan::processor::PlaceReportFooter(GetServiceLocator());
    } catch (...) {
        TraceHostFailure(GetServiceLocator(), "FinishUpdate");
    }
    emit updateFinished();
}
