// The main presenter against a fake main window, tray icon and dialog presenters.
#include "main_presenter_fixture.h"

#include "exceptions/exceptions.h"
#include "testing/unwritable_places.h"
#include "yla/rtl/exceptions/exceptions.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QtTest/QTest>
#include "base/message_box.h"
#include <QLocale>

#include <cstring>
#include <functional>
#include <memory>

namespace {

using MainPresenterTest = MainPresenterFixture;

// Gives an empty array for a file that cannot be opened, so a comparison with stored contents
// fails instead of throwing.
QByteArray contentsOf(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(MainPresenterTest, RefusesMissingArgumentsInItsOrder)
{
    IUpdaterView* view = &this->view;
    IGuiBinding* binding = &this->binding;
    IUpdaterConfigurationModel* model = this->model;
    QNimbleContainer* container = &this->container;
    ILocalizationManager* localisation = &this->localisation;
    // Each case drops the argument it names and the next one in the parameter list, so the
    // reported name shows which is checked first: with both view and binding null the exception
    // must still say "updaterView".
    struct Case
    {
        std::function<void()> drop;
        const char* name;
    };
    const Case cases[] = {
        {[&] { view = nullptr; binding = nullptr; }, "updaterView"},
        {[&] { binding = nullptr; model = nullptr; }, "guiBinding"},
        {[&] { model = nullptr; container = nullptr; }, "model"},
        {[&] { container = nullptr; localisation = nullptr; }, "container"},
        {[&] { localisation = nullptr; }, "localizationManager"},
    };
    // Every pointer is restored before each case, so only the two the case drops are null.
    for (const Case& c : cases) {
        view = &this->view;
        binding = &this->binding;
        model = this->model;
        container = &this->container;
        localisation = &this->localisation;
        c.drop();
        try {
            // The presenter is built inside try, and ArgumentException's what() must be exactly
            // the name of the first missing argument.
            UpdaterApplicationPresenter presenter(view, &tray, model, binding, localisation, container);
            ADD_FAILURE() << "built without " << c.name;
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), c.name);
        }
    }
    // The eula presenter's run count must still be 0 after every failed construction.
    EXPECT_EQ(eulaPresenter->runs, 0) << "nothing runs before the arguments are checked";
}

TEST_F(MainPresenterTest, AgreementDialogsRunOnlyForMissingFactsAndTheFactsAreRegisteredTwice)
{
    struct Case
    {
        bool eula, privacyPolicy, veskWasSet;
        QStringList dialogs;
    };
    // Per case, the eula dialog runs when either the eula or the privacy policy fact is false, and
    // the vesk dialog when veskWasSet is false; with all three true no dialog runs.
    const Case cases[] = {
        {false, false, false, {"eula:run", "vesk:run"}},
        {true, false, true, {"eula:run"}},
        {false, true, true, {"eula:run"}},
        {true, true, false, {"vesk:run"}},
        {true, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialogs.join(QLatin1Char(' ')).toStdString());
        journal.calls.clear();
        processor->refreshes = 0;
        processor->agreements.eula = c.eula;
        processor->agreements.privacyPolicy = c.privacyPolicy;
        processor->agreements.veskWasSet = c.veskWasSet;
        build();
        QStringList dialogs;
        // Only entries ending in ":run" are kept, so other calls of the fake presenters do not
        // affect the comparison.
        for (const QString& call : journal.calls) {
            if (call.endsWith(QLatin1String(":run")))
                dialogs << call;
        }
        EXPECT_EQ(dialogs, c.dialogs);
        // The processor must count two refreshes per construction, whichever dialogs ran.
        EXPECT_EQ(processor->refreshes, 2);
        // The agreements' reference count must be back at 0 once construction is over.
        EXPECT_EQ(processor->agreements.refs, 0);
        // The presenter is dropped at the end of each case so the next build starts without one.
        presenter.reset();
    }
}

TEST_F(MainPresenterTest, AgreementReadsThatFailStopConstructionWithTheirTexts)
{
    // Each case makes one agreement read fail; the empty name instead makes the agreements object
    // unavailable, and that must be reported with the general text.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"eula", u"Can't get eula acceptance fact"},
        {"privacyPolicy", u"Can't get privacy policy acceptance fact"},
        {"veskWasSet", u"Can't get the fact that vesk agreement was set"},
        {"", u"Can't access agreements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        processor->agreements.failingGet = c.first;
        // The first character of the name is '\0' only in the last case, so only that case takes
        // the agreements away.
        processor->locator.available = *c.first != '\0';
        try {
            build();
            ADD_FAILURE() << "built";
        } catch (const yla::SystemException& e) {
            // Message() is a wide string, so the expected text is turned into a yla::wstring_t
            // before comparing.
            EXPECT_EQ(e.Message(), yla::wstring_t(c.second));
            EXPECT_STREQ(e.File(), "UpdaterGuiApplication/Presenter/UpdaterApplicationPresenter");
        }
        // Even after a failed read the reference count must be back at 0.
        EXPECT_EQ(processor->agreements.refs, 0);
    }
}

TEST_F(MainPresenterTest, ConstructionLoadsTheSettingsAndShowsTheLastResult)
{
    // Written before build(), so the presenter reads these keys during construction rather than
    // through a later load.
    setting(QStringLiteral("AdditionalSettings/ReturnCodeDesc"), QStringLiteral("All_files_are_up-to-date"));
    setting(QStringLiteral("AdditionalSettings/AddIconToTray"), false);
    setting(QStringLiteral("AdditionalSettings/MinimizeProgramUponTermination"), true);
    setting(QStringLiteral("ReportSettings/ReportFileName"), QStringLiteral("runs.txt"));
    // Counts change notifications from the schedule time, to prove that reading the file sets the
    // time silently.
    SignalCounter timeChanges(model->shedulerSettings()->time(), SIGNAL(valueChanged(BindableObject*)));
    build();
    EXPECT_EQ(view.codes, QStringList{QStringLiteral("All_files_are_up-to-date")});
    EXPECT_EQ(reports->report, QStringLiteral("runs.txt"));
    // The settings file names no time of day: midnight, without a change notification.
    EXPECT_EQ(model->shedulerSettings()->time()->constVariant().toTime(), QTime(0, 0));
    EXPECT_EQ(timeChanges.count(), 0);
    EXPECT_TRUE(presenter->isMinimizeOnClose());
    // With AddIconToTray false the tray stays in its starting "hidden" mode.
    EXPECT_EQ(tray.mode, QStringLiteral("hidden"));
}

TEST_F(MainPresenterTest, MissingInterfaceTextsStopConstruction)
{
    // Differs from the fixture's localisation only in reporting the interface text file as absent.
    class Missing : public FakeLocalizationManager
    {
    public:
        bool isUiFilePresent() override { return false; }
    } missing;
    try {
        // A temporary is enough: the constructor must throw before any object exists.
        TestedPresenter(static_cast<IUpdaterView*>(&view), &tray, model, static_cast<IGuiBinding*>(&binding), &missing,
                        &container);
        ADD_FAILURE() << "built";
    } catch (const RuntimeInitializationException& e) {
        // The exception's text names the missing file.
        EXPECT_STREQ(e.what(), "no locale_ui.ini file");
    }
}

TEST_F(MainPresenterTest, StartResetsTheWindowAndTheRunSwitchesEveryPartToDownloading)
{
    setting(QStringLiteral("AdditionalSettings/AddIconToTray"), true);
    setting(QStringLiteral("AdditionalSettings/AnimateIcon"), true);
    build().run();
    journal.calls.clear();
    startRun();
    EXPECT_EQ(processor->starts, 1);
    // Nothing was selected, yet the run must still carry the fixed entries.
    EXPECT_TRUE(processor->lastStructures.contains(QStringLiteral("index/u1313g.xml")))
        << "nothing selected still runs with the fixed entries";
    EXPECT_EQ(view.percents, 0);
    EXPECT_EQ(view.fileName, QString());
    EXPECT_EQ(view.nextStart, QString());
    // The order is window, report, tray: the report goes internal and clears its log before the
    // tray starts animating.
    EXPECT_EQ(journal.calls, (QStringList{"view:downloadingMode", "report:internal", "report:clearLogWindow",
                                          "tray:animated"}));
    EXPECT_TRUE(view.reportLink) << "the report of a run in progress can be opened";

    // Progress reaches the window through the processor's values.
    processor->percents.setValue(42);
    processor->fileName.setValue(QStringLiteral("bases/av.dat"));
    EXPECT_EQ(view.percents, 42);
    EXPECT_EQ(view.fileName, QStringLiteral("bases/av.dat"));
}

TEST_F(MainPresenterTest, TheEndOfARunShowsItsResultAndReturnsEveryPartToConfiguration)
{
    setting(QStringLiteral("AdditionalSettings/AddIconToTray"), true);
    build().run();
    startRun();
    journal.calls.clear();
    // finishRun sets the last update, then reports the result text and the end of the run.
    finishRun(QStringLiteral("Retranslation_successful"));
    EXPECT_FALSE(presenter->isDownloading());
    EXPECT_EQ(view.codes.last(), QStringLiteral("Retranslation_successful"));
    EXPECT_EQ(model->additionalSettings()->returnCodeDesc()->constVariant().toString(),
              QStringLiteral("Retranslation_successful"));
    // Only mode, tray and report entries are kept, so other journal entries between them do not
    // change the order checked.
    QStringList order;
    for (const QString& call : journal.calls) {
        if (call.contains(QLatin1String("Mode")) || call.startsWith(QLatin1String("tray")) ||
            call.startsWith(QLatin1String("report")))
            order << call;
    }
    // The window and the tray return to configuration mode before anything else, and the report
    // ends external.
    EXPECT_EQ(order.mid(0, 2), (QStringList{"view:configurationMode", "tray:still"}));
    EXPECT_EQ(order.last(), QStringLiteral("report:external"));
    EXPECT_FALSE(view.nextStart.isEmpty()) << "the next start is shown again";
    EXPECT_TRUE(view.lastUpdate.startsWith(QStringLiteral("UpdLastText")));
    EXPECT_GT(view.lastUpdate.size(), QStringLiteral("UpdLastText").size()) << "with the time of the run";
}

TEST_F(MainPresenterTest, StopAsksTheProcessorAndDisablesTheStopButton)
{
    build().run();
    startRun();
    emit view.pushButtonStop();
    EXPECT_EQ(processor->stops, 1);
    // Disabling the stop button keeps a second stop from being asked for while the first is under
    // way.
    EXPECT_FALSE(view.stopEnabled);
}

TEST_F(MainPresenterTest, AnAlarmDuringARunStartsNoSecondRun)
{
    build().run();
    startRun();
    // Both the alarm and the second press come while the first run is going, so neither may reach
    // the processor.
    emit sheduler->alarm();
    emit view.pushButtonStart();
    EXPECT_EQ(processor->starts, 1);
}

TEST_F(MainPresenterTest, AStartThatDoesNotRunRearmsTheScheduler)
{
    // Every minute from 10:00: each tick a minute later raises the alarm.
    const QDateTime last(QDate(2024, 1, 1), QTime(10, 0));
    // Type 1 with period 1 is the every-minute schedule the comment above describes, anchored at
    // the last update of 10:00.
    setting(QStringLiteral("ShedulerSettings/ShedulerType"), 1);
    setting(QStringLiteral("ShedulerSettings/PeriodValue"), 1);
    setting(QStringLiteral("ShedulerSettings/LastUpdate"), last);
    build();
    // With startRuns false the processor takes start calls without running; startFails makes the
    // call throw as well.
    processor->startRuns = false;
    int minute = 0;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "start throws" : "start refused");
        processor->startFails = fails;
        const int starts = processor->starts;
        bool thrown = false;
        try {
            // The minute counter grows across passes, so the first pass ticks at 10:01 and the
            // second at 10:02, each one period past the last.
            sheduler->tickAt(last.addSecs(60 * ++minute));
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        // A throwing start is not swallowed: the exception leaves the tick, yet the clock must be
        // running again afterwards.
        EXPECT_EQ(thrown, fails) << "a failure still reaches the event loop's guard";
        EXPECT_EQ(processor->starts, starts + 1);
        EXPECT_TRUE(sheduler->isTicking()) << "the clock runs again";
    }
}

TEST_F(MainPresenterTest, ClosingDuringARunAsksAndStopsOnlyOnYes)
{
    setting(QStringLiteral("AdditionalSettings/MinimizeProgramUponTermination"), false);
    build().run();
    startRun();
    view.show();

    // No keeps the window open and the run going.
    presenter->answerYes = false;
    view.close();
    EXPECT_EQ(presenter->questions, 1);
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(processor->stops, 0);

    // Yes stops the run but leaves the window up until the run's end comes in.
    presenter->answerYes = true;
    view.close();
    EXPECT_EQ(presenter->questions, 2);
    EXPECT_EQ(processor->stops, 1);
    EXPECT_TRUE(view.isVisible()) << "the window waits for the end of the run";

    // Once the cancelled run ends, the close that was waiting goes through without asking again,
    // and the report is closed.
    finishRun(QStringLiteral("Operation_cancelled"));
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(presenter->questions, 2);
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("report:close")));
}

TEST_F(MainPresenterTest, TheStopQuestionGoesWithTheRunAndEscapeAnswersNo)
{
    setting(QStringLiteral("AdditionalSettings/MinimizeProgramUponTermination"), false);
    // The question itself, not the test's answer to it.
    UpdaterApplicationPresenter real(static_cast<IUpdaterView*>(&view), &tray, model,
                                     static_cast<IGuiBinding*>(&binding), &localisation, &container);
    emit view.pushButtonStart();
    ASSERT_TRUE(real.isDownloading());
    view.show();

    // Each way out of the question, taken while it is shown; the box must be gone then.
    struct Case
    {
        const char* name;
        std::function<void(QWidget*)> act;
    };
    // Two ways the box must go away without a Yes: the user pressing Escape, and the run ending
    // while the box is shown.
    const Case cases[] = {
        {"Escape", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"the run ends", [this](QWidget*) {
             model->shedulerSettings()->lastUpdate()->setValue(QDateTime::currentDateTime());
             emit processor->updateFinished();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After Escape the run is still going, so no new start is needed; the start only happens
        // if an earlier case ended the run.
        if (!real.isDownloading())
            emit view.pushButtonStart();
        bool gone = false;
        int width = 0;
        int needed = 0;
        // The callback runs while the box is up, inside view.close(), so it measures the box and
        // acts on it before close() returns.
        onNextModal([&](QWidget* shown) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            ASSERT_TRUE(box);
            width = box->width();
            // The box's width is recorded against titleWidth, the room its title needs, before the
            // case acts.
            needed = titleWidth(box);
            c.act(box);
            gone = !box->isVisible();
            // A box the case failed to close is rejected here, so view.close() can return and the
            // next case still runs.
            if (!gone)
                box->reject();
        });
        view.close();
        EXPECT_TRUE(gone);
        EXPECT_GE(width, needed) << "the title has room";
        // Neither Escape nor the end of the run counts as Yes, so the processor is never asked to
        // stop.
        EXPECT_EQ(processor->stops, 0) << "nothing answered Yes";
        EXPECT_TRUE(view.isVisible());
    }
    // The second case ended the run inside the question, so the presenter is idle at the end.
    EXPECT_FALSE(real.isDownloading());
}

TEST_F(MainPresenterTest, ClosingMinimisesToTheTrayOnlyWithAnIcon)
{
    struct Case
    {
        bool minimize, icon, hidden, closedReport;
    };
    // Only minimise together with an icon sends the window to the tray and minimises the report;
    // the other two combinations close the report instead.
    for (const Case& c : {Case{true, true, true, false}, Case{true, false, true, true}, Case{false, true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "minimize " << c.minimize << " icon " << c.icon);
        setting(QStringLiteral("AdditionalSettings/MinimizeProgramUponTermination"), c.minimize);
        setting(QStringLiteral("AdditionalSettings/AddIconToTray"), c.icon);
        journal.calls.clear();
        build().run();
        view.show();
        view.close();
        EXPECT_FALSE(view.isVisible());
        // The report is minimised only in the one case where both settings are on.
        EXPECT_EQ(journal.calls.contains(QStringLiteral("report:minimize")), c.minimize && c.icon);
        EXPECT_EQ(journal.calls.contains(QStringLiteral("report:close")), c.closedReport);
        presenter.reset();
    }
}

TEST_F(MainPresenterTest, ExitSavesOnlyTheWindowAndScheduleGroups)
{
    build().run();
    view.show();
    // The connection time-out belongs to a group Exit does not save, so it must stay out of the
    // file while the additional and schedule values are written.
    model->connectionSettings()->timeoutConnection()->setValue(99);
    model->additionalSettings()->turnTrace()->setValue(true);
    model->shedulerSettings()->periodValue()->setValue(30);
    emit view.pushButtonExit();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(tray.mode, QStringLiteral("hidden"));
    QSettings saved(settingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(saved.value(QStringLiteral("AdditionalSettings/TurnTrace")).toBool());
    EXPECT_EQ(saved.value(QStringLiteral("ShedulerSettings/PeriodValue")).toInt(), 30);
    // The schedule type was never changed, yet it is in the file, so Exit writes the whole
    // schedule group, not only the changed key.
    EXPECT_TRUE(saved.contains(QStringLiteral("ShedulerSettings/ShedulerType")));
    EXPECT_FALSE(saved.contains(QStringLiteral("ConnectionSettings/TimeoutConnection")));
}

// The 00:00 the window reads a missing schedule time as is its reading of the
// file, not a change: a save keeps the time the file gave until one is set,
// 00:00 too.
TEST_F(MainPresenterTest, ASaveKeepsTheScheduleTimeTheFileGaveUntilOneIsSet)
{
    // Three cases: no time set, 00:00 set, 09:30 set; only a set time lands in the file, and
    // without one the key stays absent, which reads back as an invalid QTime.
    const struct {
        bool set;
        QTime time;
    } cases[] = {{false, QTime(0, 0)}, {true, QTime(0, 0)}, {true, QTime(9, 30)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set ? c.time.toString().toStdString() : "no time set");
        // Removing the file makes each case start from a file holding only PeriodValue.
        QFile::remove(settingsFile());
        setting(QStringLiteral("ShedulerSettings/PeriodValue"), 5);
        build().run();
        if (c.set)
            model->shedulerSettings()->time()->setValue(c.time);
        model->shedulerSettings()->periodValue()->setValue(30);
        // The settings dialog's change signal triggers the save checked below.
        emit settingsPresenter->settingsChanged();
        const QSettings saved(settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(saved.value(QStringLiteral("ShedulerSettings/PeriodValue")).toInt(), 30);
        EXPECT_EQ(saved.value(QStringLiteral("ShedulerSettings/Time")).toTime(), c.set ? c.time : QTime());
        // Whether set or not, the model shows the time the case expects, 00:00 when none was set.
        EXPECT_EQ(model->shedulerSettings()->time()->value(), c.time) << "the window shows";
        presenter.reset();
    }
}

TEST_F(MainPresenterTest, ADialogsChangeSavesAllSettingsAndReanchorsTheScheduler)
{
    build().run();
    model->connectionSettings()->timeoutConnection()->setValue(99);
    model->additionalSettings()->turnTrace()->setValue(true);
    // A baseline, so the check below needs only growth rather than an exact count of scheduler
    // notifications.
    const int notifications = processor->shedulerNotifications;
    emit settingsPresenter->settingsChanged();
    EXPECT_GT(processor->shedulerNotifications, notifications);
    EXPECT_EQ(QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("ConnectionSettings/TimeoutConnection")).toInt(),
              99);
    // With tracing turned on, the reports manager's journal must now name a trace.log file.
    EXPECT_TRUE(reports->journal.endsWith(QStringLiteral("/trace.log"))) << "the trace follows its setting";
}

// A change that cannot be saved, on a full disk as in a read-only file, is told in
// the window with the file and the reason; the window and the settings then show
// what the file holds. Exit's save is told once as well.
TEST_F(MainPresenterTest, ASettingsChangeThatCannotBeSavedIsToldAndTheWindowShowsWhatIsStored)
{
    localisation.texts = {{"SettingsNotSaved", "Not saved."}};
    for (const bool fullDisk : {true, false}) {
        SCOPED_TRACE(fullDisk ? "full disk" : "read-only file");
        // A small file system mounted on the temporary folder lets the disk be filled; where none
        // can be made the test is skipped.
        larkspan_testing::SmallFileSystem disk(QFile::encodeName(folder.path()).toStdString());
        if (!disk.Made())
            GTEST_SKIP() << "no file system can be mounted here";
        setting(QStringLiteral("ConnectionSettings/TimeoutConnection"), 60);
        setting(QStringLiteral("ShedulerSettings/ShedulerType"), 1);
        setting(QStringLiteral("ShedulerSettings/PeriodValue"), 5);
        build().run();
        const QString shownSchedule = view.shedulerState;
        const QString file = QFileInfo(settingsFile()).canonicalFilePath();
        QFile before(file);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        const QByteArray stored = before.readAll();
        std::unique_ptr<larkspan_testing::ReadOnlyFile> locked;
        // A full disk gives ENOSPC; for the read-only file the reason is the error the
        // ReadOnlyFile reports.
        int reason = ENOSPC;
        if (fullDisk) {
            ASSERT_TRUE(disk.Fill());
        } else {
            locked = std::make_unique<larkspan_testing::ReadOnlyFile>(QFile::encodeName(file).toStdString());
            if (!locked->Made())
                GTEST_SKIP() << "no file can be made read-only here";
            reason = locked->Error();
        }
        view.failures.clear();

        // The settings dialog applied a new time-out, the schedule dialog a new period.
        model->connectionSettings()->timeoutConnection()->setValue(99);
        model->shedulerSettings()->periodValue()->setValue(30);
        emit settingsPresenter->settingsChanged();
        // The expected failure joins the localised heading and, after '|', the canonical file path
        // with the system's text for the reason.
        const QString told = QStringLiteral("Not saved.|The settings file ") + file +
                             QStringLiteral(" cannot be written: ") + QString::fromLocal8Bit(std::strerror(reason));
        EXPECT_EQ(view.failures, QStringList{told});
        // After a failed save both the time-out and the period are back at what the file holds, 60
        // and 5, and the schedule text shown is unchanged.
        EXPECT_EQ(model->connectionSettings()->timeoutConnection()->value(), 60);
        EXPECT_EQ(model->shedulerSettings()->periodValue()->value(), 5);
        EXPECT_EQ(view.shedulerState, shownSchedule);
        QFile after(file);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        // The file must be byte for byte as it was before the change.
        EXPECT_EQ(after.readAll(), stored);

        // A changed value gives Exit something to write, so its failure is told a second time and
        // the value falls back to the file's false.
        model->additionalSettings()->turnTrace()->setValue(true);
        view.show();
        emit view.pushButtonExit();
        EXPECT_FALSE(view.isVisible());
        EXPECT_EQ(view.failures, (QStringList{told, told})) << "told once more, for Exit";
        EXPECT_FALSE(model->additionalSettings()->turnTrace()->value());
        presenter.reset();
    }
}

// Exit with nothing changed has nothing to write: every value the window holds is
// what the file gives, a key the file lacks giving its default, whether an
// earlier Exit stored the window's settings or the file was written by hand with
// none of them. A settings file that cannot be written is then not told about,
// and stays byte for byte as it was.
TEST_F(MainPresenterTest, ExitWithNothingChangedSaysNothingOfAFileThatCannotBeWritten)
{
    localisation.texts = {{"SettingsNotSaved", "Not saved."}};
    for (const bool earlierExit : {true, false}) {
        SCOPED_TRACE(earlierExit ? "after an earlier Exit" : "a file that lacks the window's keys");
        QFile::remove(settingsFile());
        setting(QStringLiteral("ShedulerSettings/PeriodValue"), 5);
        // Spelt otherwise than a save writes it: the window reads it as false.
        setting(QStringLiteral("AdditionalSettings/AnimateIcon"), QStringLiteral("0"));
        // An earlier Exit with a change writes the window's keys, so the second pass starts from a
        // file that lacks them.
        if (earlierExit) {
            build().run();
            model->additionalSettings()->turnTrace()->setValue(true);
            emit view.pushButtonExit();
            presenter.reset();
            // Confirms that the earlier Exit really wrote the window's keys before the file is
            // locked.
            ASSERT_TRUE(QSettings(settingsFile(), QSettings::IniFormat).contains("AdditionalSettings/AddIconToTray"));
        }
        const QString file = QFileInfo(settingsFile()).canonicalFilePath();
        const QByteArray stored = contentsOf(file);
        // The file is made read-only after its contents are taken, so any write attempt would fail
        // and be told.
        larkspan_testing::ReadOnlyFile locked(QFile::encodeName(file).toStdString());
        if (!locked.Made())
            GTEST_SKIP() << "no file can be made read-only here";

        build().run();
        view.show();
        view.failures.clear();
        emit view.pushButtonExit();
        EXPECT_FALSE(view.isVisible());
        // No failure is told, because nothing differs from what the file gives.
        EXPECT_EQ(view.failures, QStringList()) << view.failures.join(QLatin1Char('\n')).toStdString();
        // The read-only file keeps exactly the bytes taken before the presenter ran.
        EXPECT_EQ(contentsOf(file), stored);
        EXPECT_EQ(model->shedulerSettings()->time()->value(), QTime(0, 0)) << "the window's reading of no time";
        presenter.reset();
    }
}

TEST_F(MainPresenterTest, TheComponentListNamesTheSelectedComponents)
{
    localisation.texts = {{"Products_Antivirus_Header", "Protection:"}, {"QAV", "Quorvane Anti-Virus"}};
    // Three components are added but only QIDS gets a catalogue entry, so its name comes from the
    // catalogue while QAV's comes from the texts.
    loader->onLoad = [](IUpdaterConfigurationModel* model) {
        ComponentSettings* components = model->componentSettings();
        components->addComponent(QStringLiteral("QAV"), QStringLiteral("Antivirus"), QStringLiteral("Products"));
        components->addComponent(QStringLiteral("QIDS"), QStringLiteral("Antivirus"), QStringLiteral("Products"));
        components->addComponent(QStringLiteral("QOLD"), QStringLiteral("Antivirus"), QStringLiteral("Products"));
        model->addCatalogueEntry(QStringLiteral("QIDS"), CatalogueEntry(QStringLiteral("Intrusion Detection"), {}));
    };
    loader->load(model);
    setting(QStringLiteral("ComponentSettings/QAV"), true);
    setting(QStringLiteral("ComponentSettings/QIDS"), true);
    build().run();
    // QOLD is not selected in the file, so it is left out; each name is prefixed with the group
    // header text.
    EXPECT_EQ(view.components, (QStringList{"Protection: Quorvane Anti-Virus", "Protection: Intrusion Detection"}));

    // A new catalogue: the components are read again and the selection comes back from the file.
    emit configManager->configVersionChanged();
    // The new catalogue version makes the loader run a second time, and the applications presenter
    // reloads.
    EXPECT_EQ(loader->loads, 2);
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("applications:reloadAll")));
    // The three components are back, each with its selection read from the file again.
    EXPECT_EQ(model->componentSettings()->selections().size(), 3);
}

TEST_F(MainPresenterTest, TheReportLinkFollowsTheReportFile)
{
    const QString report = folder.path() + QStringLiteral("/report.txt");
    setting(QStringLiteral("ReportSettings/ReportFileName"), report);
    build().run();
    // The report file named in the settings does not exist yet, so the link starts disabled.
    EXPECT_FALSE(view.reportLink) << "no report yet";
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a line\n");
    file.close();
    // reportCleared makes the presenter look at the report file again, which now exists.
    emit settingsPresenter->reportCleared();
    EXPECT_TRUE(view.reportLink);
}

TEST_F(MainPresenterTest, ANewConfigurationIsAnnouncedInTheWindowAndTheTray)
{
    localisation.texts = {{"LpxcLastUpdateMessage", "Configuration updated"},
                          {"LpxcLastUpdateMessageTitle", "New configuration"},
                          {"ShedulerEvenXdayIn", "at"}};
    setting(QStringLiteral("AdditionalSettings/AddIconToTray"), true);
    build().run();
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 30));
    // The date is sent as seconds since the epoch, which the processor must receive unchanged.
    emit configManager->newVersionLoaded(when.toSecsSinceEpoch());
    EXPECT_EQ(processor->lpxcDate, when.toSecsSinceEpoch());
    EXPECT_TRUE(view.configurationUpdate.startsWith(QStringLiteral("Configuration updated ")));
    EXPECT_TRUE(view.configurationUpdate.contains(QStringLiteral(" at "))) << view.configurationUpdate.toStdString();
    ASSERT_EQ(tray.messages.size(), 1);
    // The tray message uses the title text and exactly the line the window shows.
    EXPECT_EQ(tray.messages.first(), QStringLiteral("New configuration|") + view.configurationUpdate);
}

// A date and a time as the status texts write them.
QString moment(const QDateTime& t)
{
    // Date and time use the system locale's short formats, joined by the "at" text the fixture
    // gives.
    return QLocale::system().toString(t.date(), QLocale::ShortFormat) + QStringLiteral(" at ") +
           QLocale::system().toString(t.time(), QLocale::ShortFormat);
}

class StatusTextsTest : public MainPresenterFixture
{
public:
    void SetUp() override
    {
        // The period texts keep "%d", which the presenter replaces with the period value.
        localisation.texts = {{"ShedulerEvenXdayIn", "at"},      {"ShedulerNextStart", "Next:"},
                              {"SimpleHandsstart", "on demand"}, {"Handsstart", "manual"},
                              {"ShedulerEvenXminute", "every %d min"}, {"ShedulerEvenXHours", "every %d h"},
                              {"ShedulerEvenXday", "every %d days"}, {"WeeksEven", "weekly on "},
                              {"Monday", "Mon"},   {"Tuesday", "Tue"}, {"Wednesday", "Wed"}, {"Thursday", "Thu"},
                              {"Friday", "Fri"},   {"Saturday", "Sat"}, {"Sunday", "Sun"}};
        // The presenter is built but not run, so the status texts are computed on demand by the
        // tests.
        build();
    }

    // days holds weekday numbers 1 for Monday to 7 for Sunday; each one is used as an index into
    // flags after subtracting 1, and every day not listed is cleared.
    void schedule(int type, int period, const QDateTime& lastUpdate, const QTime& time = QTime(),
                  QList<int> days = {}, bool useTime = false)
    {
        ShedulerSettings* settings = model->shedulerSettings();
        settings->shedulerType()->setValue(type);
        settings->periodValue()->setValue(period);
        settings->lastUpdate()->setValue(lastUpdate);
        settings->time()->setValue(time);
        settings->useTime()->setValue(useTime);
        BindableBool* flags[] = {settings->monday(), settings->tuesday(), settings->wednesday(), settings->thursday(),
                                 settings->friday(), settings->saturday(), settings->sunday()};
        // Every weekday flag is set or cleared, so no flag from an earlier case carries over.
        for (int day = 1; day <= 7; ++day)
            flags[day - 1]->setValue(days.contains(day));
    }

    // The moment the scheduler raises its alarm, as the program has it: the clock started
    // ticking at `started`, the schedule was saved at `now` (a re-anchoring), and the
    // clock ticks on from there.
    QDateTime firstAlarm(const QDateTime& started, const QDateTime& now, int step, int limitDays)
    {
        // Starts are accepted without running, so an alarm does not start a run that would change
        // the last update during the search.
        processor->startRuns = false;
        sheduler->tickAt(started);
        sheduler->reanchorAt(now);
        SignalCounter alarms(sheduler, SIGNAL(alarm()));
        // Ticks go from now in steps of step seconds up to limitDays days; the first tick that
        // raises an alarm is returned, and an invalid QDateTime means none did.
        for (QDateTime t = now; t < now.addDays(limitDays); t = t.addSecs(step)) {
            sheduler->tickAt(t);
            if (alarms.count() > 0)
                return t;
        }
        return QDateTime();
    }
};

// 2024-01-03 is a Wednesday.
const QDateTime kNow(QDate(2024, 1, 3), QTime(10, 12));

TEST_F(StatusTextsTest, DescriptionAndNextStartForEverySchedule)
{
    struct Case
    {
        const char* what;
        std::function<void(StatusTextsTest&)> set;
        QString description;
        QString next;
    };
    const QDate today = kNow.date();
    // Worked cases with now at Wednesday 10:12: every 5 min from 10:00 gives 10:15; every 3 h from
    // 05:30 gives 08:30 then 11:30; every 2 days at 09:00 from an update three days ago at 20:00
    // gives tomorrow 09:00; a Wednesday 09:00 already passed still reads "Wed"; period 0 counts as
    // 1, so 10:13; never updated gives now plus the period.
    const Case cases[] = {
        {"manual", [](StatusTextsTest& t) { t.schedule(0, 1, QDateTime()); }, "manual", "Next: on demand"},
        {"minutes on the grid of the last update",
         [](StatusTextsTest& t) { t.schedule(1, 5, QDateTime(kNow.date(), QTime(10, 0))); }, "every 5 min",
         "Next: " + moment(QDateTime(today, QTime(10, 15)))},
        {"minutes, never updated", [](StatusTextsTest& t) { t.schedule(1, 5, QDateTime()); }, "every 5 min",
         "Next: " + moment(kNow.addSecs(300))},
        {"hours", [](StatusTextsTest& t) { t.schedule(2, 3, QDateTime(kNow.date(), QTime(5, 30))); }, "every 3 h",
         "Next: " + moment(QDateTime(today, QTime(11, 30)))},
        {"days with the time",
         [](StatusTextsTest& t) { t.schedule(3, 2, QDateTime(kNow.date().addDays(-3), QTime(20, 0)), QTime(9, 0), {}, true); },
         "every 2 days at " + QLocale::system().toString(QTime(9, 0), QLocale::ShortFormat),
         "Next: " + moment(QDateTime(today.addDays(1), QTime(9, 0)))},
        {"weekday later today",
         [](StatusTextsTest& t) { t.schedule(4, 1, QDateTime(), QTime(11, 0), {3}); },
         "weekly on Wed at " + QLocale::system().toString(QTime(11, 0), QLocale::ShortFormat),
         "Next: Wed at " + QLocale::system().toString(QTime(11, 0), QLocale::ShortFormat)},
        {"weekday passed today, the only one",
         [](StatusTextsTest& t) { t.schedule(4, 1, QDateTime(), QTime(9, 0), {3}); },
         "weekly on Wed at " + QLocale::system().toString(QTime(9, 0), QLocale::ShortFormat),
         "Next: Wed at " + QLocale::system().toString(QTime(9, 0), QLocale::ShortFormat)},
        {"the next weekday flagged",
         [](StatusTextsTest& t) { t.schedule(4, 1, QDateTime(), QTime(9, 0), {1, 5}); },
         "weekly on Mon, Fri at " + QLocale::system().toString(QTime(9, 0), QLocale::ShortFormat),
         "Next: Fri at " + QLocale::system().toString(QTime(9, 0), QLocale::ShortFormat)},
        {"no weekday flagged", [](StatusTextsTest& t) { t.schedule(4, 1, QDateTime(), QTime(9, 0)); },
         "weekly on  at " + QLocale::system().toString(QTime(9, 0), QLocale::ShortFormat),
         "Next:  at " + QLocale::system().toString(QTime(9, 0), QLocale::ShortFormat)},
        {"unknown type", [](StatusTextsTest& t) { t.schedule(7, 1, QDateTime()); }, "", "Next: "},
        {"period below one counts as one",
         [](StatusTextsTest& t) { t.schedule(1, 0, QDateTime(kNow.date(), QTime(10, 0))); }, "every 1 min",
         "Next: " + moment(QDateTime(today, QTime(10, 13)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(*this);
        // The description and the next start are both asked of the presenter for the same
        // schedule, the next start against the fixed kNow.
        EXPECT_EQ(presenter->shedulerDescription(), c.description);
        EXPECT_EQ(presenter->nextStartDescription(kNow), c.next);
    }

    // A description without "%d" stands as it is.
    localisation.texts[QStringLiteral("ShedulerEvenXHours")] = QStringLiteral("hourly");
    schedule(2, 3, QDateTime());
    EXPECT_EQ(presenter->shedulerDescription(), QStringLiteral("hourly"));
}

TEST_F(StatusTextsTest, TheNextStartIsTheMomentTheSchedulerStartsTheRun)
{
    struct Case
    {
        const char* what;
        std::function<void(StatusTextsTest&)> set;
        QDateTime started;
        QDateTime now;
        int step;  // seconds between ticks looked at
        int days;  // how far to look
    };
    // Monday's update is half a minute past 10:00, so the every-two-days case also checks that the
    // seconds do not move the next start.
    const QDateTime monday(QDate(2024, 1, 1), QTime(10, 0, 30));
    const QDateTime tuesday(QDate(2024, 1, 2), QTime(15, 0));
    const QDateTime afternoon(QDate(2024, 1, 1), QTime(14, 20));
    // step is the gap between ticks and days how far firstAlarm looks; each limit reaches past the
    // expected alarm, for example eight days for a weekly Monday start seen from a Wednesday.
    const Case cases[] = {
        // Saved on Tuesday afternoon: the days still count from Monday's update.
        {"every 2 days, saved the next day", [&](StatusTextsTest& t) { t.schedule(3, 2, monday, QTime(10, 0)); },
         monday.addSecs(60), tuesday, 60, 3},
        {"every 3 hours, started long after the last update",
         [](StatusTextsTest& t) { t.schedule(2, 3, QDateTime(QDate(2024, 1, 1), QTime(9, 0))); }, afternoon, afternoon, 1, 1},
        {"every 10 minutes", [](StatusTextsTest& t) { t.schedule(1, 10, QDateTime(QDate(2024, 1, 1), QTime(10, 0))); },
         QDateTime(QDate(2024, 1, 1), QTime(10, 37)), QDateTime(QDate(2024, 1, 1), QTime(10, 37)), 1, 1},
        {"every day, never updated", [](StatusTextsTest& t) { t.schedule(3, 1, QDateTime(), QTime(9, 0)); }, kNow, kNow,
         60, 2},
        {"every 3 days, the clock set back", [](StatusTextsTest& t) { t.schedule(3, 3, kNow.addDays(2), QTime(9, 0)); },
         kNow, kNow, 60, 4},
        {"Mondays", [](StatusTextsTest& t) { t.schedule(4, 1, QDateTime(), QTime(8, 30), {1}); }, kNow, kNow, 60, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(*this);
        const QString text = presenter->nextStartDescription(c.now);
        const QDateTime alarm = firstAlarm(c.started, c.now, c.step, c.days);
        // Without an alarm the text cannot be checked, so the case is reported failed along with
        // what the text said.
        if (!alarm.isValid()) {
            ADD_FAILURE() << "no alarm; the text says " << text.toStdString();
            continue;
        }
        // Weekly schedules name the weekday instead of the date: the English day name of the
        // alarm's date is the key into the fixture's texts, as in "Mon".
        const QString expected = model->shedulerSettings()->shedulerType()->constVariant().toInt() == 4
            ? QStringLiteral("Next: ") + localisation.texts.value(QLocale(QLocale::English).dayName(alarm.date().dayOfWeek())) +
                  QStringLiteral(" at ") + QLocale::system().toString(alarm.time(), QLocale::ShortFormat)
            : QStringLiteral("Next: ") + moment(alarm);
        EXPECT_EQ(text, expected);
    }
}


TEST_F(StatusTextsTest, AMinuteScheduleStaysOnItsGridAfterItsOwnRunsAndTheTextFollows)
{
    const QDate day(2024, 1, 1);
    // Every moment here falls on 2024-01-01 in the ten o'clock hour, given as minute and second.
    auto at = [day](int minute, int second) { return QDateTime(day, QTime(10, minute, second)); };
    schedule(1, 1, at(0, 0));
    SignalCounter alarms(sheduler, SIGNAL(alarm()));
    // A run the alarm starts: it ends `length` seconds after the tick that started it.
    auto runFrom = [&](const QDateTime& tick, int length) {
        sheduler->tickAt(tick);
        ASSERT_TRUE(presenter->isDownloading());
        sheduler->now = tick.addSecs(length);
        model->shedulerSettings()->lastUpdate()->setValue(sheduler->now);
        emit processor->updateFinished();
        ASSERT_FALSE(presenter->isDownloading());
        EXPECT_TRUE(view.nextStart.startsWith(QStringLiteral("Next: "))) << "refreshed after the run";
    };
    // The first tick starts the clock without an alarm, since a full minute since 10:00 has not
    // passed.
    sheduler->tickAt(at(0, 30));
    runFrom(at(1, 1), 4);  // a tick a second late, a run of four seconds
    ASSERT_EQ(alarms.count(), 1);
    // The run ran from 10:01:01 to 10:01:05, yet the next start is 10:02: the grid stays on the
    // minutes from 10:00 and does not shift to the end of the run.
    EXPECT_EQ(presenter->nextStartDescription(at(1, 5)), QStringLiteral("Next: ") + moment(at(2, 0)));
    sheduler->tickAt(at(1, 59));
    // At 10:01:59 the next point has not come, so no new alarm.
    EXPECT_EQ(alarms.count(), 1);
    runFrom(at(2, 0), 7);
    EXPECT_EQ(alarms.count(), 2) << "on the minute, not four seconds after it";
    EXPECT_EQ(presenter->nextStartDescription(at(2, 7)), QStringLiteral("Next: ") + moment(at(3, 0)));
    // A run longer than the period skips the points it covers.
    runFrom(at(3, 0), 95);
    EXPECT_EQ(alarms.count(), 3);
    EXPECT_EQ(presenter->nextStartDescription(at(4, 35)), QStringLiteral("Next: ") + moment(at(5, 0)));
    sheduler->tickAt(at(4, 59));
    EXPECT_EQ(alarms.count(), 3);
    runFrom(at(5, 0), 2);
    EXPECT_EQ(alarms.count(), 4);

    // A run started by hand counts the period from its end, as does a changed schedule.
    sheduler->now = at(5, 30);
    // A run started by the button, which counts the period from its end at 10:05:40, so the next
    // start is 10:06:40.
    startRun();
    sheduler->now = at(5, 40);
    model->shedulerSettings()->lastUpdate()->setValue(at(5, 40));
    emit processor->updateFinished();
    EXPECT_EQ(presenter->nextStartDescription(at(5, 41)), QStringLiteral("Next: ") + moment(at(6, 40)));
    sheduler->tickAt(at(6, 39));
    EXPECT_EQ(alarms.count(), 4);
    runFrom(at(6, 40), 3);
    EXPECT_EQ(alarms.count(), 5);
    // The new period of 2 minutes counts from the last end, 10:06:43, which gives 10:08:43.
    model->shedulerSettings()->periodValue()->setValue(2);
    EXPECT_EQ(presenter->nextStartDescription(at(6, 50)), QStringLiteral("Next: ") + moment(at(8, 43)));
}

TEST_F(StatusTextsTest, AnAlarmWhoseRunDoesNotStartPutsTheNextStartBack)
{
    schedule(1, 1, QDateTime(QDate(2024, 1, 1), QTime(10, 0)));
    // Starts are accepted but no run begins, so the presenter stays idle after the alarm.
    processor->startRuns = false;
    sheduler->tickAt(QDateTime(QDate(2024, 1, 1), QTime(10, 0, 30)));
    // Cleared so that the check below sees a text written back after the alarm, not the one from
    // before.
    view.nextStart.clear();
    SignalCounter alarms(sheduler, SIGNAL(alarm()));
    sheduler->tickAt(QDateTime(QDate(2024, 1, 1), QTime(10, 1, 0)));
    ASSERT_EQ(alarms.count(), 1);
    EXPECT_TRUE(view.nextStart.startsWith(QStringLiteral("Next: "))) << view.nextStart.toStdString();
    // The alarm whose run did not start must leave the clock ticking for the next point.
    EXPECT_TRUE(sheduler->isTicking());
}

} // namespace
