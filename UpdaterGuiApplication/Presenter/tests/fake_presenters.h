/*
 * Fakes of the dialog presenters and services that the main presenter resolves, each recording its
 * calls as "name:action" entries in a shared Journal so tests can check which dialogs ran and in
 * what order. FakeDialogPresenterBase keeps the run count and the optional onRun hook for every
 * dialog fake, while the other methods write to the journal directly. The service fakes return
 * whatever the test stores in their public fields. ClockedSheduler drives the real scheduler's
 * protected slots at a moment the test chooses.
 */
#pragma once
// The dialog presenters and services the main presenter resolves, faked: each notes
// its calls in the shared journal.
#include "fake_views.h"

#include "catalogue/updater_configuration_file.h"
#include "catalogue/updater_configuration_loader.h"
#include "interfaces/presenter_interfaces.h"
#include "localisation/updatable_config_manager.h"
#include "reports/reports_manager_interface.h"
#include "scheduler/updates_sheduler.h"

#include <QDateTime>

class FakeDialogPresenterBase
{
public:
    // Null by default; ran() then only counts and calls the hook, while the methods that write to
    // the journal directly need it set.
    Journal* journal = nullptr;
    int runs = 0;
    std::function<void()> onRun;

protected:
    // The run is counted and written to the journal before onRun is called, so a hook that
    // inspects runs or the journal already sees this run.
    void ran(const char* name)
    {
        ++runs;
        if (journal)
            (*journal)(QLatin1String(name) + QStringLiteral(":run"));
        if (onRun)
            onRun();
    }
};

class FakeShedulerPresenter : public IShedulerPresenter, public FakeDialogPresenterBase
{
    Q_OBJECT
public:
    // Each fake's run() passes its own name, so a run shows up in the journal as, for example,
    // "sheduler:run".
    void run() override { ran("sheduler"); }
signals:
    void shedulerSettingsChanged();
};

class FakeAboutPresenter : public IAboutPresenter, public FakeDialogPresenterBase
{
    Q_OBJECT
public:
    void run() override { ran("about"); }
};

class FakeEulaPresenter : public IEulaPresenter, public FakeDialogPresenterBase
{
    Q_OBJECT
public:
    void run() override { ran("eula"); }
};

class FakeVeskPresenter : public IVeskPresenter, public FakeDialogPresenterBase
{
    Q_OBJECT
public:
    void run() override { ran("vesk"); }
};

class FakeApplicationsPresenter : public IApplicationsPresenter, public FakeDialogPresenterBase
{
    Q_OBJECT
public:
    void run() override { ran("applications"); }
    // The non-run methods of the dialog fakes leave runs unchanged; they only add a journal entry.
    void updateStartButtonEnabled() override { (*journal)(QStringLiteral("applications:updateStartButtonEnabled")); }
    void reloadAll() override { (*journal)(QStringLiteral("applications:reloadAll")); }
signals:
    void changedComponentsList();
    void changedStartButtonEnabled(bool enabled);
};

class FakeSettingsPresenter : public ISettingsPresenter, public FakeDialogPresenterBase
{
    Q_OBJECT
public:
    void run() override { ran("settings"); }
    void bindSettings(QObject*) override {}
signals:
    void settingsChanged();
    void reportCleared();
};

class FakeReportPresenter : public IReportPresenter, public FakeDialogPresenterBase
{
    Q_OBJECT
public:
    void run() override { ran("report"); }
    void close() override { (*journal)(QStringLiteral("report:close")); }
    void restore() override { (*journal)(QStringLiteral("report:restore")); }
    void minimize() override { (*journal)(QStringLiteral("report:minimize")); }
    void setViewModeExternal() override { (*journal)(QStringLiteral("report:external")); }
    void setViewModeInternal() override { (*journal)(QStringLiteral("report:internal")); }
public slots:
    void clearLogWindow() { (*journal)(QStringLiteral("report:clearLogWindow")); }
};

class FakeReportsManager : public IReportsManager
{
    Q_OBJECT
public:
    // The report path is whatever the test stores in report; it starts empty.
    QString reportFileName() override { return report; }
    QString journalFileName() override { return journal; }
    void closeJournal() override { journal.clear(); }
    void setReportFileName(QString name) override { report = name; }
    void setJournalFileName(QString name) override { journal = name; }
    // The file itself is not touched; only the number of calls is kept.
    void clearReportFile() override { ++clears; }

    QString report;
    // Starts as "unset" so that a call to closeJournal, which empties it, can be told apart from
    // no call.
    QString journal = QStringLiteral("unset");
    int clears = 0;

signals:
    void appendedReport(QString line);
};

class FakeUpdatableConfigManager : public IUpdatableConfigManager
{
    Q_OBJECT
public:
    // The config checks always fail and restoring defaults always succeeds.
    bool checkFiles(const QString&, const QString&) override { return false; }
    bool applyFiles(const QString&, const QString&) override { return false; }
    bool restoreDefaults() override { return true; }
};

class FakeLoader : public IUpdaterConfigurationLoader
{
    Q_OBJECT
public:
    // Counts the load before the hook runs, and passes the hook the model it was given.
    void load(IUpdaterConfigurationModel* model) override
    {
        ++loads;
        if (onLoad)
            onLoad(model);
    }
    int loads = 0;
    std::function<void(IUpdaterConfigurationModel*)> onLoad;
};

class FakeCatalogueFile : public IUpdaterConfigurationFile
{
    Q_OBJECT
public:
    CatalogueContent readCatalogue() override { return CatalogueContent(); }
    // Each read is counted and returns the pages as the test set them, so a test can change pages
    // between reads.
    QList<CataloguePage> readPages() override
    {
        ++reads;
        return pages;
    }
    bool validate(const QString&) override { return true; }
    void setOverrideFileName(const QString&) override {}
    bool clearOverride() override { return false; }

    QList<CataloguePage> pages;
    int reads = 0;
};

// The updates scheduler with a clock the test sets.
class ClockedSheduler : public UpdatesSheduler
{
    Q_OBJECT
public:
    using UpdatesSheduler::UpdatesSheduler;

    // now is set before the slot runs, so the scheduler reads this moment through currentDateTime.
    void tickAt(const QDateTime& moment)
    {
        now = moment;
        checkUpdatePeriod();
    }
    void reanchorAt(const QDateTime& moment)
    {
        now = moment;
        clearUpdatePeriod();
    }

    // Real time until a test sets it.
    QDateTime now = QDateTime::currentDateTime();

protected:
    QDateTime currentDateTime() const override { return now; }
};
