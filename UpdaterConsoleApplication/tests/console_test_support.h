#pragma once
// Fakes around the console front end: the agreement state, a locator that serves it,
// an update processor that finishes runs on a thread of its own, a reports manager
// that keeps its lines, and a container filled like the console fills it.

#include "composition/console_composition.h"
#include "presenter/command_line_visitors.h"
#include "presenter/updater_console_presenter.h"

#include "bindable/bindable_object.h"
#include "catalogue/configuration_files_choice.h"
#include "catalogue/updater_configuration_file.h"
#include "localisation/localization_manager.h"
#include "container/qnimble_container.h"
#include "localisation/updatable_config_manager.h"
#include "processor/agreements/larkspan_agreements.h"
#include "processor/tests/null_update_processor.h"
#include "reports/reports_manager_interface.h"
#include "services/report/qt_work_queue.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/updater_configuration_model.h"
#include "update_objects/update_object_manager.h"

#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace console_testing {

// Agreement state in memory. failOn names one operation that fails with 0x80000046.
class FakeAgreements : public ILarkspanAgreements
{
public:
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    yla::result_t QueryInterface(yla::iid_t, void** out) override
    {
        *out = nullptr;
        return 0x80000001u;
    }

    yla::result_t SetEula(bool v) override { return set("SetEula", state.eula, v); }
    yla::result_t GetEula(bool* out) override { return get("GetEula", state.eula, out); }
    yla::result_t SetEulaAcceptanceTime(const uint64_t& v) override
    {
        return set("SetEulaAcceptanceTime", state.eulaAcceptanceTime, v);
    }
    yla::result_t GetEulaAcceptanceTime(uint64_t* out) override
    {
        return get("GetEulaAcceptanceTime", state.eulaAcceptanceTime, out);
    }
    yla::result_t SetPrivacyPolicy(bool v) override { return set("SetPrivacyPolicy", state.privacyPolicy, v); }
    yla::result_t GetPrivacyPolicy(bool* out) override { return get("GetPrivacyPolicy", state.privacyPolicy, out); }
    yla::result_t SetVeskWasSet(bool v) override { return set("SetVeskWasSet", state.veskWasSet, v); }
    yla::result_t GetVeskWasSet(bool* out) override { return get("GetVeskWasSet", state.veskWasSet, out); }
    yla::result_t SetVeskFactChangeTime(const uint64_t& v) override
    {
        return set("SetVeskFactChangeTime", state.veskFactChangeTime, v);
    }
    yla::result_t GetVeskFactChangeTime(uint64_t* out) override
    {
        return get("GetVeskFactChangeTime", state.veskFactChangeTime, out);
    }
    yla::result_t SetVesk(bool v) override { return set("SetVesk", state.vesk, v); }
    yla::result_t GetVesk(bool* out) override { return get("GetVesk", state.vesk, out); }
    yla::result_t SetAgreementManagerTaskStopTime(const uint64_t& v) override
    {
        return set("SetAgreementManagerTaskStopTime", state.agreementManagerTaskStopTime, v);
    }
    yla::result_t GetAgreementManagerTaskStopTime(uint64_t* out) override
    {
        return get("GetAgreementManagerTaskStopTime", state.agreementManagerTaskStopTime, out);
    }

    AgreementsState state;
    std::string failOn;
    std::vector<std::string> calls;
    int writes = 0;
    std::atomic<uint32_t> refs{1};

private:
    template <typename T>
    yla::result_t set(const char* name, T& field, T value)
    {
        calls.push_back(name);
        if (failOn == name)
            return 0x80000046u;
        field = value;
        ++writes;
        return 0;
    }
    template <typename T>
    yla::result_t get(const char* name, const T& field, T* out)
    {
        calls.push_back(name);
        if (failOn == name)
            return 0x80000046u;
        *out = field;
        return 0;
    }
};

// Serves the agreement state for its interface id; refuses everything else.
class AgreementsLocator : public yla::IServiceLocator
{
public:
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    yla::result_t QueryInterface(yla::iid_t, void** out) override
    {
        *out = nullptr;
        return 0x80000001u;
    }
    yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t clsid, void** out) override
    {
        if (iid == ILarkspanAgreements::IID && clsid == 0 && agreements) {
            agreements->AddRef();
            *out = static_cast<ILarkspanAgreements*>(agreements);
            return 0;
        }
        *out = nullptr;
        return 0x8000004bu;
    }
    FakeAgreements* agreements = nullptr;
};

// Ends every run from a thread of its own with the configured result, as the
// outside updater does, and hands it to the main thread as the processor does:
// file name and percentage first, then the result and text.
class FakeUpdateProcessor : public NullUpdateProcessor
{
    Q_OBJECT
public:
    Q_INVOKABLE FakeUpdateProcessor()
    {
        locator.agreements = &agreements;
        // Every fact recorded: runs ask no question unless a test clears one.
        agreements.state.eula = agreements.state.privacyPolicy = agreements.state.vesk = true;
        ++constructed;
    }
    ~FakeUpdateProcessor() override
    {
        if (m_worker.joinable())
            m_worker.join();
    }

    BindableInteger* percentsDownloadedBindable() override { return &m_percents; }
    BindableInteger* journalValueBindable() override { return &m_journal; }
    BindableInteger* downloadSpeedBindable() override { return &m_speed; }
    BindableString* downloadingFileNameBindable() override { return &m_fileName; }
    void startLoading(LoadingStructures loadingStructures) override
    {
        lastRun = loadingStructures;
        ++runs;
        // The run's outcome is taken here: the next test may change the statics
        // while this thread still ends.
        m_worker = std::thread([this, withResult = emitResult, code = result, text = finishText, during = duringRun] {
            std::vector<larkspan::services::QtWork> end;
            end.emplace_back(larkspan::services::QtWork::kCall, QString(), 0, [this, withResult, code, text, during] {
                if (during)
                    during();
                m_percents.setValue(40);
                m_fileName.setValue(QStringLiteral("index/u1313g.xml"));
                m_percents.setValue(100);
                m_fileName.setValue(QStringLiteral("bases/av.dat"));
                if (withResult)
                    emit updateFinished(code);
                emit updateFinishedWithError(text);
                emit updateFinished();
            });
            m_channel.Push(std::move(end));
        });
    }
    void shutdown() override { ++shutdowns; }
    yla::IServiceLocator* GetServiceLocator() override { return &locator; }

    static inline int constructed = 0;
    static inline int shutdowns = 0;
    static inline int result = 0;
    static inline bool emitResult = true;
    static inline QString finishText = QStringLiteral("Retranslation_successful");
    // Called on the main thread as the run ends, before its progress and result.
    static inline std::function<void()> duringRun;

    AgreementsLocator locator;
    FakeAgreements agreements;
    LoadingStructures lastRun;
    int runs = 0;

signals:
    void updateFinishedWithError(QString text);

private:
    BindableInteger m_percents;
    BindableInteger m_journal;
    BindableInteger m_speed;
    BindableString m_fileName;
    // The processor's way from the task's thread to the main thread.
    QNimbleContainer m_channelThread;
    larkspan::services::QtWorkQueue m_channel{&m_channelThread, nullptr};
    std::thread m_worker;
};

// Keeps every line; appendedReport is emitted like the real manager does.
class FakeReportsManager : public IReportsManager
{
    Q_OBJECT
public:
    Q_INVOKABLE FakeReportsManager() = default;

    QString reportFileName() override { return report; }
    QString journalFileName() override { return journal; }
    void closeJournal() override {}
    void setReportFileName(QString name) override { report = name; }
    void setJournalFileName(QString name) override { journal = name; }
    void appendReportFile(QString line) override
    {
        lines << line;
        emit appendedReport(line);
    }

    QString report;
    QString journal;
    QStringList lines;

signals:
    void appendedReport(QString reportString);
};

// A container with what the presenter and the run need, in a temporary application
// folder; the processor is the fake one.
struct ConsoleContainer
{
    QTemporaryDir folder;
    QNimbleContainer container{0};
    FakeReportsManager* reports = new FakeReportsManager;
    std::ostringstream out;
    std::ostringstream questions;
    QString answerText;
    QTextStream answers{&answerText, QIODevice::ReadOnly};

    explicit ConsoleContainer(bool withFrontEnd = true)
    {
        container.registerInstance<QNimbleContainer, QNimbleContainer>(&container, NoTag);
        container.registerType<IUpdaterConfigurationModel, UpdaterConfigurationModel>(static_cast<int>(Singleton));
        container.registerInstance<IReportsManager, FakeReportsManager>(reports, NoTag);
        container.registerType<IConfigurationFileManager, ConfigurationFileManager>();
        container.registerInstance<IDefaultSettings, DefaultSettings>(new DefaultSettings, NoTag);
        container.registerType<IUpdateObjectManager, UpdateObjectManager>();
        registerConfigurationServices(&container, chooseConfigurationFiles(folder.path()));
        {
            NimbleHolder<IUpdaterConfigurationFile> file(&container);
            NimbleHolder<ILocalizationManager> localization(&container);
            container.registerInstance<IUpdatableConfigManager, UpdatableConfigManager>(
                new UpdatableConfigManager(file.get(), localization.get()), NoTag);
        }
        container.registerType<IUpdateProcessor, FakeUpdateProcessor>(static_cast<int>(Singleton));
        if (withFrontEnd)
            registerConsoleFrontEnd(&container);
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    // The presenter with its output captured and answers read from the given text.
    UpdaterConsolePresenter* presenter(const QString& input = QString())
    {
        auto* p = container.resolveAs<UpdaterConsolePresenter>(AnyTag);
        answerText = input;
        answers.setString(&answerText, QIODevice::ReadOnly);
        p->setStreams(&out, &questions, &answers);
        return p;
    }

    IUpdaterConfigurationModel* model() { return container.resolveAs<IUpdaterConfigurationModel>(AnyTag); }
};

// argv for the command line; the strings live as long as the object.
struct Arguments
{
    explicit Arguments(std::vector<std::string> words) : m_words(std::move(words))
    {
        m_words.insert(m_words.begin(), "Larkspan-Console");
        for (std::string& w : m_words)
            m_pointers.push_back(w.data());
        m_pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_words.size()); }
    char** argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_pointers;
};

} // namespace console_testing
