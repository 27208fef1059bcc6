/*
 * Drives runApplication end to end with fakes registered in a QNimbleContainer, and checks its
 * exit status, its error box and what reaches the report. Each fake writes into the global
 * journal. The onLoad and onRun hooks let a test throw during loading, or schedule timers and
 * dialogs from inside the presenter's run. In a normal run the events end with window ended,
 * shutdown, presenter deleted and loader deleted, in that order. The termination tests come last,
 * because the signal handler they install stays for the rest of the process.
 */
#include "entry/run_application.h"
#include "entry/termination.h"

#include "composition/owned_instance.h"
#include "container/qnimble_container.h"

#include "catalogue/updater_configuration_loader.h"
#include "interfaces/presenter_interfaces.h"
#include "localisation/localization_manager.h"
#include "processor/tests/null_update_processor.h"
#include "reports/reports_manager_interface.h"
#include "settings/updater_configuration_model.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "yla/rtl/exceptions/exceptions.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <stdexcept>

namespace {

// What the fakes saw during one run.
struct Journal
{
    // Order of calls seen by the fakes and tests; the tests compare the whole list, so any extra
    // or reordered event fails them.
    QStringList events;
    QStringList reportLines;
    // Called from FakePresenter::run, so timers a test schedules here fire in the loop that
    // runApplication starts after run returns.
    std::function<void()> onRun;
    std::function<void()> onLoad;
};
// Global so that fakes built by the container can reach it without being handed it; it is reset
// before each test and before each table case.
Journal journal;

class FakeLocalization : public ILocalizationManager
{
    Q_OBJECT
public:
    QString language() override { return QStringLiteral("xx"); }
    // The key comes back unchanged, so any looked-up text equals its key.
    QString text(QString key, QString) override { return key; }
    QString displayText(QString key, QString) override { return key; }
    bool isUiFilePresent() override { return false; }
    bool fileExists(const QString&) override { return false; }
    void setProductsOverrideFile(const QString&) override {}
    bool clearProductsOverride() override { return true; }
};

class FakeLoader : public IUpdaterConfigurationLoader
{
    Q_OBJECT
public:
    // Registered by type in registerFakes rather than as an instance, so the container builds it.
    Q_INVOKABLE FakeLoader() = default;
    ~FakeLoader() override { journal.events << QStringLiteral("loader deleted"); }
    void load(IUpdaterConfigurationModel* model) override
    {
        // A null model is logged differently, so the expected event lists also prove that a model
        // was handed over.
        journal.events << (model ? QStringLiteral("load") : QStringLiteral("load without model"));
        // A case throws from here to fail the run while the configuration loads.
        if (journal.onLoad)
            journal.onLoad();
    }
};

class FakePresenter : public IUpdaterApplicationPresenter
{
    Q_OBJECT
public:
    Q_INVOKABLE FakePresenter() = default;
    ~FakePresenter() override { journal.events << QStringLiteral("presenter deleted"); }
    void run() override
    {
        journal.events << QStringLiteral("run");
        if (journal.onRun)
            journal.onRun();
    }
};

class FakeReports : public IReportsManager
{
    Q_OBJECT
public:
    QString reportFileName() override { return {}; }
    QString journalFileName() override { return {}; }
    void closeJournal() override {}
    void setReportFileName(QString) override {}
    void setJournalFileName(QString) override {}
    // The only method that records anything: exceptions caught around event handlers show up here,
    // one line each.
    void appendReportFile(QString line) override { journal.reportLines << line; }
};

class FakeProcessor : public NullUpdateProcessor
{
    Q_OBJECT
public:
    Q_INVOKABLE FakeProcessor() = default;
    // Logged so the tests can place the processor's shutdown after the window callback and before
    // the fakes are deleted.
    void shutdown() override { journal.events << QStringLiteral("shutdown"); }
};

// Throws from inside the event loop, as a slot of any object may.
class Thrower : public QObject
{
    Q_OBJECT
public slots:
    void throwOwn() { throw std::runtime_error("disk full while writing"); }
    void throwFramework()
    {
        // The tests expect the report line to start with this description rather than with what()
        // of the class.
        throw yla::SystemException("journal.cpp", 12, yla::eAccessDenied, u"cannot open the journal");
    }
};

void registerFakes(QNimbleContainer* container)
{
    // The container registers itself, so its own resolutions can ask for it.
    registerOwnedInstance<QNimbleContainer>(container, container, NoTag);
    // Model and processor are singletons; loader and presenter take the container's default
    // lifestyle.
    container->registerType<IUpdaterConfigurationModel, UpdaterConfigurationModel>(singletonLifestyle());
    container->registerType<IUpdaterConfigurationLoader, FakeLoader>();
    container->registerType<IUpdaterApplicationPresenter, FakePresenter>();
    container->registerType<IUpdateProcessor, FakeProcessor>(singletonLifestyle());
    registerOwnedInstance<ILocalizationManager>(container, new FakeLocalization(), NoTag);
    registerOwnedInstance<IReportsManager>(container, new FakeReports(), NoTag);
}

// Closes the modal box that the run shows, once it is up.
void closeModalBoxSoon(QString* shownText)
{
    // A zero timer fires on the next loop pass that runs, which may be the error box's own loop.
    // If no modal box is active then, nothing happens and shownText stays empty.
    QTimer::singleShot(0, [shownText] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *shownText = box->informativeText();
            // Ending the box is what lets runApplication return instead of waiting on the box.
            box->done(QMessageBox::Ok);
        }
    });
}

class RunApplication : public ::testing::Test
{
protected:
    // The journal outlives each test, so it is cleared here.
    void SetUp() override { journal = Journal(); }

    int run(const ServiceRegistration& registration)
    {
        int argc = 1;
        char name[] = "gui_entry_tests";
        char* argv[] = {name, nullptr};
        // The callback marks when runApplication reports the window's end; every expected list
        // places it after the last loop pass.
        return runApplication(argc, argv, registration, [] { journal.events << QStringLiteral("window ended"); });
    }
};

TEST_F(RunApplication, LoopIsReenteredUntilItEndsWithZeroThenTheProcessorShutsDown)
{
    // Static because the onRun lambda captures nothing; the timers keep pointing at it across all
    // loop passes.
    static Thrower thrower;
    journal.onRun = [] {
        // Each step runs in a fresh pass of the loop, after the previous one ended it.
        QTimer::singleShot(0, [] { QApplication::exit(3); });
        QTimer::singleShot(20, &thrower, &Thrower::throwOwn);
        QTimer::singleShot(30, &thrower, &Thrower::throwFramework);
        QTimer::singleShot(40, [] { QApplication::exit(-1); });
        QTimer::singleShot(60, [] {
            journal.events << QStringLiteral("last pass");
            QApplication::exit(0);
        });
    };
    QString boxText;
    // The close timer is scheduled during registration, so if a box appeared it would already be
    // active when that timer fires in the first loop pass.
    const int status = run([&](QNimbleContainer* container) {
        registerFakes(container);
        closeModalBoxSoon(&boxText);
    });

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(boxText.isEmpty()) << "no error box: " << boxText.toStdString();
    // A framework exception is reported by its description, not by the class name what() gives.
    ASSERT_EQ(journal.reportLines.size(), 2);
    EXPECT_EQ(journal.reportLines[0], QStringLiteral("disk full while writing"));
    EXPECT_TRUE(journal.reportLines[1].startsWith(QStringLiteral("cannot open the journal: 0x80000045")))
        << journal.reportLines[1].toStdString();
    EXPECT_EQ(journal.events,
              (QStringList{QStringLiteral("load"), QStringLiteral("run"), QStringLiteral("last pass"),
                           QStringLiteral("window ended"), QStringLiteral("shutdown"), QStringLiteral("presenter deleted"),
                           QStringLiteral("loader deleted")}));
}

TEST_F(RunApplication, FailureBeforeTheLoopShowsTheErrorBoxAndEndsTheRun)
{
    struct Case
    {
        const char* name;
        std::function<void(QNimbleContainer*)> registration;
        std::function<void()> onLoad;
        QString expectedText;
        QStringList expectedEvents;
    };
    // Failures at three points: the registration itself, the configuration load, and a throw of a
    // value that is no exception class.
    const Case cases[] = {
        {"composition root throws",
         [](QNimbleContainer*) { throw DuplicateRegistrationException("ITrayIconView twice"); }, {},
         QStringLiteral("ITrayIconView twice"), {QStringLiteral("window ended")}},
        {"configuration load throws", registerFakes, [] { throw IOException("updater.xml is not XML"); },
         QStringLiteral("updater.xml is not XML"),
         {QStringLiteral("load"), QStringLiteral("loader deleted"), QStringLiteral("window ended")}},
        {"something that is no exception class", registerFakes, [] { throw 7; }, QStringLiteral("Unknown error"),
         {QStringLiteral("load"), QStringLiteral("loader deleted"), QStringLiteral("window ended")}},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the whole table, so each case clears the journal itself.
        journal = Journal();
        journal.onLoad = c.onLoad;
        QString boxText;
        const int status = run([&](QNimbleContainer* container) {
            // Scheduled before the registration runs, so the close timer exists even when the
            // registration throws at once.
            closeModalBoxSoon(&boxText);
            c.registration(container);
        });
        // Closing the error box with Ok still yields kSystemErrorStatus.
        EXPECT_EQ(status, kSystemErrorStatus) << c.name << ": the error box is no success";
        EXPECT_EQ(boxText, c.expectedText) << c.name;
        EXPECT_EQ(journal.events, c.expectedEvents) << c.name;
        // Failures before the loop go to the box only, never to the report.
        EXPECT_TRUE(journal.reportLines.isEmpty()) << c.name;
    }
}

// An exception from an event handler inside a modal dialog is reported where the
// event was delivered: the dialog's own loop goes on and ends as the dialog says.
TEST_F(RunApplication, ExceptionInsideADialogLeavesTheDialogRunning)
{
    // Static because the onRun lambda captures nothing.
    static Thrower thrower;
    static int dialogResult = -100;
    journal.onRun = [] {
        QTimer::singleShot(0, [] {
            QDialog dialog;
            // Both zero timers fire inside dialog.exec, in order: the throw first, then done(5).
            QTimer::singleShot(0, &thrower, &Thrower::throwOwn);
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.done(5); });
            // A result of 5 shows the dialog's loop went on after the throw and ended as done
            // asked.
            dialogResult = dialog.exec();
            journal.events << QStringLiteral("dialog ended");
            QApplication::exit(0);
        });
    };
    const int status = run(registerFakes);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dialogResult, 5);
    EXPECT_EQ(journal.reportLines, QStringList{QStringLiteral("disk full while writing")});
    EXPECT_EQ(journal.events,
              (QStringList{QStringLiteral("load"), QStringLiteral("run"), QStringLiteral("dialog ended"),
                           QStringLiteral("window ended"), QStringLiteral("shutdown"), QStringLiteral("presenter deleted"),
                           QStringLiteral("loader deleted")}));
}

// Something thrown that is no exception class ends the program with the error box.
TEST_F(RunApplication, UnknownThrowFromAHandlerEndsWithTheErrorBox)
{
    // An int is thrown, so no exception class is involved.
    journal.onRun = [] { QTimer::singleShot(0, [] { throw 7; }); };
    QString boxText;
    const int status = run([&](QNimbleContainer* container) {
        registerFakes(container);
        // The box comes up once the loop has ended.
        QTimer::singleShot(0, [&boxText] { closeModalBoxSoon(&boxText); });
    });
    EXPECT_EQ(status, kSystemErrorStatus);
    EXPECT_EQ(boxText, QStringLiteral("Unknown error"));
    // On this path the processor is never shut down.
    EXPECT_FALSE(journal.events.contains(QStringLiteral("shutdown")));
    // The window callback still runs once, not once per pass or error path.
    EXPECT_EQ(journal.events.count(QStringLiteral("window ended")), 1) << journal.events.join(QLatin1Char(',')).toStdString();
}

TEST_F(RunApplication, ApplicationGetsTheShellDialogFont)
{
    QString family;
    journal.onRun = [&family] {
        // Read inside run, so it shows the font that runApplication set up before the presenter
        // ran.
        family = QApplication::font().family();
        QTimer::singleShot(0, [] { QApplication::exit(0); });
    };
    run(registerFakes);
    EXPECT_EQ(family, QStringLiteral("MS Shell Dlg 2"));
}

// Last in the file: the handler and its request stay for the rest of the process.
TEST_F(RunApplication, TerminationDuringAStartUpDialogStillEndsTheRun)
{
    journal.onRun = [] {
        // Without the request being remembered, the main loop would wait until this fallback.
        QTimer::singleShot(30000, [] {
            journal.events << QStringLiteral("fallback");
            QApplication::exit(0);
        });
        // Raised while the dialog below is executing; the handler was installed during
        // registration.
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
        QDialog dialog;
        // Blocks until the signal ends the dialog; the test does not depend on how.
        dialog.exec();
        journal.events << QStringLiteral("dialog ended");
    };
    run([](QNimbleContainer* container) {
        // Installed through the registration, so it takes effect before load and run.
        installTerminationHandler();
        registerFakes(container);
    });
    // No fallback event: the main loop ended on the remembered request, not on the 30-second
    // timer.
    EXPECT_EQ(journal.events,
              (QStringList{QStringLiteral("load"), QStringLiteral("run"), QStringLiteral("dialog ended"),
                           QStringLiteral("window ended"), QStringLiteral("shutdown"), QStringLiteral("presenter deleted"),
                           QStringLiteral("loader deleted")}));
}

// Started under nohup (SIGHUP ignored), or as a shell's background job (SIGINT
// ignored), the window keeps what it was given and outlives its terminal; SIGTERM
// still ends it.
TEST(TerminationHandler, SignalsIgnoredAtStartStayIgnored)
{
    // A null new action only reads the current disposition and leaves it unchanged.
    const auto handlerOf = [](int signal) {
        struct sigaction current = {};
        ::sigaction(signal, nullptr, &current);
        return current.sa_handler;
    };
    // Installing the handler is once per process, so after an earlier run test SIGTERM is no
    // longer SIG_DFL and this check would prove nothing.
    if (handlerOf(SIGTERM) != SIG_DFL)
        GTEST_SKIP() << "an earlier test of this process installed the handler";
    int argc = 1;
    char name[] = "gui_entry_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // An empty mask blocks no extra signals while the handler runs; with SIG_IGN it only matters
    // for form.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Stands in for starting under nohup or as a background job, before the handler is installed.
    for (const int signal : {SIGHUP, SIGINT})
        ::sigaction(signal, &ignore, nullptr);

    installTerminationHandler();

    EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
    EXPECT_EQ(handlerOf(SIGINT), SIG_IGN);
    // Not default and not ignored: a handler of its own catches SIGTERM.
    EXPECT_NE(handlerOf(SIGTERM), SIG_DFL);
    EXPECT_NE(handlerOf(SIGTERM), SIG_IGN);
}

} // namespace

#include "run_application_tests.moc"
