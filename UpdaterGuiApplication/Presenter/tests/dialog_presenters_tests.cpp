// The six dialog presenters against fake dialogs.
#include "fake_presenters.h"
#include "fake_views.h"
#include "presenter_test_support.h"
#include "view_test_support.h"

#include "dialogs/applications_presenter.h"
#include "dialogs/info_presenters.h"
#include "dialogs/report_presenter.h"
#include "dialogs/settings_presenter.h"
#include "dialogs/sheduler_presenter.h"

#include "binding/gui_binding.h"
#include "container/qnimble_container.h"
#include "exceptions/exceptions.h"
#include "settings/default_settings.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Each null argument, in turn, is refused with its name, the first one in the order given.
void expectArgumentsChecked(const std::vector<std::pair<const char*, std::function<void()>>>& builds)
{
    // Each entry is built on its own: a build that returns without throwing is reported as a
    // failure, and one that throws ArgumentException must carry exactly that argument's name as
    // its message.
    for (const auto& build : builds) {
        // Labels any failure inside this iteration with the argument's name, so the failing entry
        // in the list can be identified.
        SCOPED_TRACE(build.first);
        try {
            build.second();
            ADD_FAILURE() << "built without " << build.first;
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), build.first);
        }
    }
}

// Fixture holding one configuration model, a fake reports manager, default settings and a fake
// catalogue registered in a container of its own, plus the binding, journal and localisation fake
// that every presenter under test shares.
class DialogPresenterTest : public ::testing::Test
{
protected:
    DialogPresenterTest()
    {
        // Members are built in declaration order before this body runs, so model, reports and
        // catalogue already exist when they are registered under their interfaces.
        container.registerInstance<IUpdaterConfigurationModel, UpdaterConfigurationModel>(model, NoTag);
        container.registerInstance<IReportsManager, FakeReportsManager>(reports, NoTag);
        container.registerInstance<IDefaultSettings, DefaultSettings>(new DefaultSettings(), NoTag);
        container.registerInstance<IUpdaterConfigurationFile, FakeCatalogueFile>(catalogue, NoTag);
        // ShedulerSettings is registered as a type rather than as an instance.
        container.registerType<ShedulerSettings>();
    }

    // A widget in the fake dialog's registry, named like the setting it shows.
    template <typename W>
    W* registered(FakeWindowBase& view, const char* name)
    {
        // Parented to the fake dialog, so the widget is destroyed together with the view at the
        // end of the test.
        auto* widget = new W(&view);
        widget->setObjectName(QLatin1String(name));
        view.registry.insert(QLatin1String(name), widget);
        return widget;
    }

    Journal journal;
    FakeLocalizationManager localisation;
    UpdaterConfigurationModel* model = new UpdaterConfigurationModel();
    FakeReportsManager* reports = new FakeReportsManager();
    FakeCatalogueFile* catalogue = new FakeCatalogueFile();
    GuiBinding binding;
    QNimbleContainer container{0};
};

// --- schedule dialog -----------------------------------------------------------------

TEST_F(DialogPresenterTest, ShedulerRefusesMissingArgumentsAndMakesItsDialogModal)
{
    // Only view, model and guiBinding are listed; a null container is not something this test
    // requires the scheduler presenter to refuse.
    FakeShedulerView view;
    expectArgumentsChecked({
        {"view", [&] { ShedulerPresenter(static_cast<IShedulerView*>(nullptr), model, &binding, &container); }},
        {"model", [&] { ShedulerPresenter(static_cast<IShedulerView*>(&view), nullptr, &binding, &container); }},
        {"guiBinding",
         [&] { ShedulerPresenter(static_cast<IShedulerView*>(&view), model, static_cast<IGuiBinding*>(nullptr), &container); }},
    });
    ShedulerPresenter presenter(static_cast<IShedulerView*>(&view), model, static_cast<IGuiBinding*>(&binding), &container);
    // The constructor alone makes the dialog modal; run() is never called here.
    EXPECT_TRUE(view.modal);
}

TEST_F(DialogPresenterTest, ShedulerShowsTheModelAndGivesBackOnlyWhatOkAccepts)
{
    FakeShedulerView view;
    auto* type = registered<QComboBox>(view, "ShedulerType");
    // Five entries give index 3, the type set on the model below, a place in the combo box.
    type->addItems({"0", "1", "2", "3", "4"});
    auto* period = registered<QSpinBox>(view, "PeriodValue");
    auto* monday = registered<QCheckBox>(view, "Monday");
    ShedulerPresenter presenter(static_cast<IShedulerView*>(&view), model, static_cast<IGuiBinding*>(&binding), &container);
    // Counts emissions from this point on, so the values set on the model below are not counted.
    SignalCounter changed(&presenter, SIGNAL(shedulerSettingsChanged()));
    ShedulerSettings* settings = model->shedulerSettings();
    // The model is changed after the presenter is built, so the dialog has to read the model at
    // each run and not only at construction.
    settings->shedulerType()->setValue(3);
    settings->periodValue()->setValue(2);
    settings->monday()->setValue(true);

    // Cancel after editing: the model keeps its values, nothing is announced.
    view.executeResult = 0;
    // onExecute runs while the fake dialog is open; executeResult is what the dialog returns, 0
    // here standing for Cancel.
    view.onExecute = [&] {
        EXPECT_EQ(type->currentIndex(), 3) << "the dialog opens on the model's values";
        EXPECT_EQ(period->value(), 2);
        EXPECT_TRUE(monday->isChecked());
        type->setCurrentIndex(1);
        period->setValue(9);
    };
    presenter.run();
    // Type 3 stays in the model although the dialog was left at index 1.
    EXPECT_EQ(settings->shedulerType()->constVariant().toInt(), 3);
    EXPECT_EQ(changed.count(), 0);

    // Opened again it shows the model, not the cancelled edits; OK gives the edits back.
    view.executeResult = 1;
    view.onExecute = [&] {
        // Index 3 again, not the cancelled 1, so each run loads the widgets from the model anew.
        EXPECT_EQ(type->currentIndex(), 3);
        period->setValue(5);
    };
    presenter.run();
    EXPECT_EQ(settings->periodValue()->constVariant().toInt(), 5);
    // Only the OK run counts: 0 after the cancelled run, 1 now.
    EXPECT_EQ(changed.count(), 1);

    // OK without a change still announces the schedule.
    view.onExecute = nullptr;
    // With no hook the fake dialog simply returns the result still set, 1, so OK is pressed
    // without any edit.
    presenter.run();
    EXPECT_EQ(changed.count(), 2);
}

// --- report window -------------------------------------------------------------------

TEST_F(DialogPresenterTest, ReportRefusesMissingArgumentsAndIsModeless)
{
    FakeReportView view;
    expectArgumentsChecked({
        {"view", [&] { ReportPresenter(static_cast<IReportView*>(nullptr), model, static_cast<IGuiBinding*>(&binding), &container); }},
        {"model", [&] { ReportPresenter(static_cast<IReportView*>(&view), nullptr, static_cast<IGuiBinding*>(&binding), &container); }},
        {"guiBinding", [&] { ReportPresenter(static_cast<IReportView*>(&view), model, static_cast<IGuiBinding*>(nullptr), &container); }},
        {"container", [&] { ReportPresenter(static_cast<IReportView*>(&view), model, static_cast<IGuiBinding*>(&binding), nullptr); }},
    });
    // Set to true first, so that the false checked below shows that the constructor clears it.
    view.modal = true;
    ReportPresenter presenter(static_cast<IReportView*>(&view), model, static_cast<IGuiBinding*>(&binding), &container);
    EXPECT_FALSE(view.modal);
    // A line appended by the reports manager reaches the view at once, without any call to run().
    emit reports->appendedReport(QStringLiteral("a line"));
    EXPECT_EQ(view.messages, QStringList{QStringLiteral("a line")});
}

TEST_F(DialogPresenterTest, ReportShowsTheFileBetweenRunsAndTheLiveLinesDuringOne)
{
    QTemporaryDir folder;
    // The path lies inside the temporary folder and does not exist yet.
    reports->report = folder.path() + QStringLiteral("/report.txt");
    FakeReportView view(&journal, QStringLiteral("view:"));
    ReportPresenter presenter(static_cast<IReportView*>(&view), model, static_cast<IGuiBinding*>(&binding), &container);

    // Between runs: a missing file is made empty; the text ends at a NUL byte.
    presenter.run();
    EXPECT_TRUE(QFile::exists(reports->report));
    EXPECT_EQ(view.text, QString());
    QFile file(reports->report);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given explicitly because a plain C string would stop at the NUL:
    // "first\nsecond" is 12 bytes, the NUL is byte 12, and "hidden" brings the total to 19.
    file.write(QByteArray("first\nsecond\0hidden", 19));
    file.close();
    presenter.run();
    EXPECT_EQ(view.text, QStringLiteral("first\nsecond"));
    EXPECT_TRUE(view.isVisible());
    // The window was opened between runs, so neither of these calls hides it.
    presenter.restore();
    presenter.minimize();
    EXPECT_TRUE(view.isVisible()) << "restore and minimize act only on a window opened during a run";

    // During a run: shown once, then only raised; closing it lets the next run() show it.
    presenter.setViewModeInternal();
    presenter.close();
    journal.calls.clear();
    presenter.clearLogWindow();
    presenter.run();
    presenter.run();
    // The clear plus two runs leave exactly one text-area init and one show.
    EXPECT_EQ(journal.calls, (QStringList{"view:initTextArea", "view:show"})) << "the second run() only raises it";
    presenter.minimize();
    EXPECT_FALSE(view.isVisible());
    presenter.restore();
    EXPECT_TRUE(view.isVisible());
    // Stands for the user closing the window.
    emit view.closed();
    presenter.minimize();
    EXPECT_TRUE(view.isVisible()) << "a closed window is no longer the presenter's to hide";
    journal.calls.clear();
    presenter.run();
    // After the window is closed, the next run shows it again but does not reinitialise the text
    // area.
    EXPECT_EQ(journal.calls, QStringList{QStringLiteral("view:show")});
}

// A link planted at the report's name, to a file not there yet or to one
// outside, is opened as the report's writer would open it: not at all. The
// window is empty, nothing is made outside and the link stays.
TEST_F(DialogPresenterTest, ReportAtAPlantedLinkShowsNothingAndMakesNothingOutside)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("reports")));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("outside")));
    const QString sentinel = folder.filePath(QStringLiteral("outside/sentinel.txt"));
    QFile file(sentinel);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("outside");
    file.close();
    FakeReportView view(&journal, QStringLiteral("view:"));
    ReportPresenter presenter(static_cast<IReportView*>(&view), model, static_cast<IGuiBinding*>(&binding), &container);

    // The first link points at a file that does not exist, the second at an existing file outside
    // the reports folder.
    const struct
    {
        const char* link;
        const char* target;
    } cases[] = {{"reports/report.txt", "../outside/planted.txt"}, {"reports/other.txt", "../outside/sentinel.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        reports->report = folder.filePath(QLatin1String(c.link));
        ASSERT_TRUE(QFile::link(QLatin1String(c.target), reports->report));
        // Preset so that an empty text afterwards shows that run() replaced it.
        view.text = QStringLiteral("before");
        presenter.run();
        EXPECT_EQ(view.text, QString());
        EXPECT_TRUE(view.isVisible());
        EXPECT_TRUE(QFileInfo(reports->report).isSymLink());
    }
    // The missing target of the first link was not created through the link.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("outside/planted.txt"))));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The sentinel keeps its seven bytes unchanged.
    EXPECT_EQ(file.readAll(), QByteArray("outside"));
}

// --- component selection -------------------------------------------------------------

class ApplicationsPresenterTest : public DialogPresenterTest
{
protected:
    ApplicationsPresenterTest()
    {
        // One page with two groups; the QIDS entry has an empty version string.
        catalogue->pages = {
            {QStringLiteral("Products"),
             {{QStringLiteral("Antivirus"),
               {{QStringLiteral("QAV"), QStringLiteral("1.0"), {}}, {QStringLiteral("QIDS"), QString(), {}}}},
              {QStringLiteral("Tools"), {{QStringLiteral("QTOOL"), QStringLiteral("2.1"), {}}}}}},
        };
        // Each catalogue component also gets an entry in the model, which holds its selection.
        for (const char* name : {"QAV", "QIDS", "QTOOL"})
            model->componentSettings()->addComponent(QLatin1String(name), QString(), QString());
    }

    std::unique_ptr<ApplicationsPresenter> build()
    {
        return std::make_unique<ApplicationsPresenter>(static_cast<IApplicationsView*>(&view), model,
                                                       static_cast<IGuiBinding*>(&binding), &container);
    }
    bool selected(const char* name)
    {
        // The selection is stored as a BindableBool in a property named after the component.
        return model->componentSettings()->property(name).value<BindableBool*>()->constVariant().toBool();
    }

    // Built after the base fixture's members, so the journal it writes to already exists.
    FakeApplicationsView view{&journal, QStringLiteral("view:")};
};

TEST_F(ApplicationsPresenterTest, RefusesMissingArgumentsAndFillsTheDialogFromTheCatalogue)
{
    expectArgumentsChecked({
        {"view", [&] { ApplicationsPresenter(static_cast<IApplicationsView*>(nullptr), model, static_cast<IGuiBinding*>(&binding), &container); }},
        {"model", [&] { ApplicationsPresenter(static_cast<IApplicationsView*>(&view), nullptr, static_cast<IGuiBinding*>(&binding), &container); }},
        {"guiBinding", [&] { ApplicationsPresenter(static_cast<IApplicationsView*>(&view), model, static_cast<IGuiBinding*>(nullptr), &container); }},
        {"container", [&] { ApplicationsPresenter(static_cast<IApplicationsView*>(&view), model, static_cast<IGuiBinding*>(&binding), nullptr); }},
    });
    // Cleared so that only the entries added by the successful build below are compared.
    view.added.clear();
    auto presenter = build();
    EXPECT_TRUE(view.modal);
    // The expected order is the page, then each group followed by its boxes, with the last box of
    // a group marked "last"; QIDS shows two spaces because its empty version still sits between
    // the separators.
    EXPECT_EQ(view.added, (QStringList{"page Products", "group Products/Antivirus", "box Products/Antivirus/QAV 1.0",
                                       "box Products/Antivirus/QIDS  last", "group Products/Tools",
                                       "box Products/Tools/QTOOL 2.1 last"}));
}

TEST_F(ApplicationsPresenterTest, TheDialogShowsTheSelectionAndApplyCopiesItBack)
{
    auto* qav = registered<QCheckBox>(view, "QAV");
    auto* qids = registered<QCheckBox>(view, "QIDS");
    // QIDS is selected before the presenter is built, so the dialog must show it checked.
    model->componentSettings()->property("QIDS").value<BindableBool*>()->setValue(true);
    auto presenter = build();
    SignalCounter listChanged(presenter.get(), SIGNAL(changedComponentsList()));
    bool startEnabled = false;
    // Keeps only the last value announced.
    QObject::connect(presenter.get(), &ApplicationsPresenter::changedStartButtonEnabled,
                     [&](bool enabled) { startEnabled = enabled; });

    view.onExecute = [&] {
        EXPECT_FALSE(qav->isChecked());
        EXPECT_TRUE(qids->isChecked());
        qav->setChecked(true);
        // The test emits the check-state signal after each toggle so the presenter compares the
        // boxes with the model.
        emit view.signalCheckState();
        EXPECT_TRUE(view.applyEnabled) << "the dialog differs from the model";
        qav->setChecked(false);
        emit view.signalCheckState();
        EXPECT_FALSE(view.applyEnabled) << "back to the model's selection";
        qids->setChecked(false);
        // Apply copies the boxes into the model: both boxes are now off, so the list-changed
        // signal fires once and the start button is announced as disabled.
        emit view.apply();
    };
    presenter->run();
    EXPECT_FALSE(selected("QIDS"));
    EXPECT_EQ(listChanged.count(), 1);
    EXPECT_FALSE(startEnabled) << "nothing selected any more";

    // Cancel leaves the model; the next opening shows the model again.
    view.onExecute = [&] { qav->setChecked(true); };
    presenter->run();
    EXPECT_FALSE(selected("QAV"));
    view.onExecute = [&] { EXPECT_FALSE(qav->isChecked()); };
    presenter->run();
}

TEST_F(ApplicationsPresenterTest, ReloadingRebuildsTheDialogAndAppliesTheEmptyCopy)
{
    auto presenter = build();
    SignalCounter listChanged(presenter.get(), SIGNAL(changedComponentsList()));
    journal.calls.clear();
    // Products keeps only its Antivirus group.
    catalogue->pages.first().groups.removeLast();
    presenter->reloadAll();
    EXPECT_EQ(journal.calls.mid(0, 1), QStringList{QStringLiteral("view:clearView")});
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("view:languageChanged")));
    // Four entries: the page, the Antivirus group and its two boxes.
    EXPECT_EQ(view.added.size(), 4) << view.added.join(QLatin1Char(',')).toStdString();
    // The reload announces the component list once.
    EXPECT_EQ(listChanged.count(), 1);
}

// --- settings dialog -----------------------------------------------------------------

class SettingsPresenterTest : public DialogPresenterTest
{
protected:
    std::unique_ptr<SettingsPresenter> build()
    {
        return std::make_unique<SettingsPresenter>(static_cast<ISettingsView*>(&view), model,
                                                   static_cast<IGuiBinding*>(&binding), &container, &localisation);
    }

    FakeSettingsView view{&journal, QStringLiteral("view:")};
};

TEST_F(SettingsPresenterTest, RefusesMissingArgumentsInItsOrder)
{
    // The presenter is built and destroyed inside the lambda; the arguments are listed in the
    // constructor's order.
    auto make = [&](ISettingsView* v, IUpdaterConfigurationModel* m, IGuiBinding* b, QNimbleContainer* c,
                    ILocalizationManager* l) { SettingsPresenter presenter(v, m, b, c, l); };
    expectArgumentsChecked({
        {"view", [&] { make(nullptr, model, &binding, &container, &localisation); }},
        {"model", [&] { make(&view, nullptr, &binding, &container, &localisation); }},
        {"guiBinding", [&] { make(&view, model, nullptr, &container, &localisation); }},
        {"container", [&] { make(&view, model, &binding, nullptr, &localisation); }},
        {"localizationManager", [&] { make(&view, model, &binding, &container, nullptr); }},
    });
}

TEST_F(SettingsPresenterTest, TheDialogStartsWithTheEnabledStatesOfTheModel)
{
    struct Case
    {
        bool tray, custom, report;
    };
    // An all-true case and an all-false case, so a view flag the presenter never writes cannot
    // pass both.
    for (const Case& c : {Case{true, true, true}, Case{false, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.tray << c.custom << c.report);
        model->additionalSettings()->addIconToTray()->setValue(c.tray);
        model->updatesSourceSettings()->sourceCustom()->setValue(c.custom);
        model->reportSettings()->saveReportsToFile()->setValue(c.report);
        // All four flags are reset to true on each round, so every false seen afterwards must have
        // been written by the presenter.
        view.trayConfiguration = view.customFolderView = view.reportFileWidget = view.proxyAuthentication = true;
        auto presenter = build();
        EXPECT_TRUE(view.modal);
        EXPECT_EQ(view.trayConfiguration, c.tray);
        EXPECT_EQ(view.customFolderView, c.custom);
        EXPECT_EQ(view.reportFileWidget, c.report);
        EXPECT_FALSE(view.proxyAuthentication) << "always off until its box is toggled";
    }
}

TEST_F(SettingsPresenterTest, EditsStayInTheCopyUntilApplied)
{
    auto* timeout = registered<QSpinBox>(view, "TimeoutConnection");
    // The range admits both 60 and 90, so the spin box does not clamp the values used below.
    timeout->setRange(1, 360);
    auto presenter = build();
    // Loaded after the presenter is built, as the program loads its settings file.
    model->connectionSettings()->timeoutConnection()->setValue(60);
    SignalCounter changed(presenter.get(), SIGNAL(settingsChanged()));

    view.onExecute = [&] {
        EXPECT_EQ(timeout->value(), 60);
        // Apply starts disabled because the copy still equals the model.
        EXPECT_FALSE(view.applyEnabled) << "nothing to apply yet";
        timeout->setValue(90);
        EXPECT_TRUE(view.applyEnabled) << "an edit enables Apply";
        EXPECT_EQ(model->connectionSettings()->timeoutConnection()->constVariant().toInt(), 60);
        emit view.applySettings();
        EXPECT_EQ(model->connectionSettings()->timeoutConnection()->constVariant().toInt(), 90);
        EXPECT_FALSE(view.applyEnabled);
        // The second apply finds no difference.
        emit view.applySettings();
    };
    presenter->run();
    EXPECT_EQ(changed.count(), 1) << "an apply without a difference announces nothing";

    // Restore then cancel: the defaults reach the copy only.
    view.onExecute = [&] {
        emit view.restoreSettings();
        // The restored 60 differs from the model's 200, and after the dialog closes without apply
        // the model still holds 200.
        EXPECT_EQ(presenter->workingCopy().connectionSettings()->timeoutConnection()->constVariant().toInt(), 60);
    };
    model->connectionSettings()->timeoutConnection()->setValue(200);
    presenter->run();
    EXPECT_EQ(model->connectionSettings()->timeoutConnection()->constVariant().toInt(), 200);
}

TEST_F(SettingsPresenterTest, TheReportSizeIsKeptBetweenItsLimits)
{
    struct Case
    {
        const char* typed;
        const char* kept;
        bool notified;
    };
    // Empty, zero and non-numeric text fall back to the lower limit 64; text above the upper limit
    // is cut to 4194240; text at either limit is rewritten and announced even when unchanged,
    // while values strictly between the limits are left alone and not announced.
    const Case cases[] = {
        {"", "64", true},          {"0", "64", true},         {"letters", "64", true},
        {"64", "64", true},        {"65", "65", false},       {"4194239", "4194239", false},
        {"4194240", "4194240", true}, {"99999999", "4194240", true},
    };
    auto presenter = build();
    BindableString* size = presenter->workingCopy().reportSettings()->sizeLogFileValue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        view.sizeText = QLatin1String(c.typed);
        // Muted, so the counter created next sees only what verifyReportSizeValue emits.
        size->setValueMuted(view.sizeText);
        SignalCounter notified(size, SIGNAL(valueChanged(BindableObject*)));
        presenter->verifyReportSizeValue();
        EXPECT_EQ(view.sizeText, QLatin1String(c.kept));
        EXPECT_EQ(size->constVariant().toString(), QLatin1String(c.kept));
        EXPECT_EQ(notified.count() > 0, c.notified);
    }
}

TEST_F(SettingsPresenterTest, TheReportLabelsDescribeTheAppliedReportFile)
{
    // The size label is the size text, a space, the byte count and the byte suffix, so 7 bytes
    // give "Size: 7 bytes".
    localisation.texts = {{"SizeLogFileText", "Size:"}, {"Byte", " bytes"}, {"DataCreatedLogFileText", "Created:"}};
    QTemporaryDir folder;
    const QString name = folder.path() + QStringLiteral("/runs.txt");
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Seven bytes on disk.
    file.write("1234567");
    file.close();
    model->reportSettings()->reportFileName()->setValue(name);
    auto presenter = build();
    presenter->run();
    EXPECT_EQ(view.labels[0], QStringLiteral("Size: 7 bytes"));
    EXPECT_TRUE(view.labels[1].startsWith(QStringLiteral("Created: ")));
    // "Created: " is 9 characters, so a longer label has a value after the prefix.
    EXPECT_GT(view.labels[1].size(), 9);

    // Clearing the report empties the file through the reports manager and says so.
    SignalCounter cleared(presenter.get(), SIGNAL(reportCleared()));
    emit view.pushButtonClearReport();
    // The fake only counts the call; the file on disk keeps its seven bytes.
    EXPECT_EQ(reports->clears, 1);
    EXPECT_EQ(cleared.count(), 1);

    // Without a name the labels describe report.txt of the current folder.
    model->reportSettings()->reportFileName()->setValue(QString());
    const QString current = QDir::currentPath();
    // Changes the process's current folder so that the relative report.txt resolves inside the
    // temporary folder.
    QDir::setCurrent(folder.path());
    QFile other(QStringLiteral("report.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("12");
    other.close();
    presenter->run();
    // The current folder is restored before the expectations, so a failing expectation cannot
    // leave it pointing at the temporary folder.
    QDir::setCurrent(current);
    EXPECT_EQ(view.labels[0], QStringLiteral("Size: 2 bytes"));
}

// --- About, licence and network statement --------------------------------------------

TEST_F(DialogPresenterTest, InformationPresentersRunTheirDialogs)
{
    FakeAboutView about;
    FakeEulaView eula;
    FakeVeskView vesk;
    // The About presenter is checked for three arguments, the licence and network presenters for
    // their view only.
    expectArgumentsChecked({
        {"view", [&] { AboutPresenter(static_cast<IAboutView*>(nullptr), model, static_cast<IGuiBinding*>(&binding), &container); }},
        {"model", [&] { AboutPresenter(static_cast<IAboutView*>(&about), nullptr, static_cast<IGuiBinding*>(&binding), &container); }},
        {"guiBinding", [&] { AboutPresenter(static_cast<IAboutView*>(&about), model, static_cast<IGuiBinding*>(nullptr), &container); }},
        {"view", [&] { EulaPresenter(static_cast<IEulaView*>(nullptr)); }},
        {"view", [&] { VeskPresenter(static_cast<IVeskView*>(nullptr)); }},
    });
    // A null container is accepted by the About presenter.
    AboutPresenter aboutPresenter(static_cast<IAboutView*>(&about), model, static_cast<IGuiBinding*>(&binding), nullptr);
    EulaPresenter eulaPresenter(static_cast<IEulaView*>(&eula));
    VeskPresenter veskPresenter(static_cast<IVeskView*>(&vesk));
    // Only the About dialog is modal; the licence and network dialogs are not.
    EXPECT_TRUE(about.modal) << "modal before it is first shown";
    EXPECT_FALSE(eula.modal);
    EXPECT_FALSE(vesk.modal);

    // The network dialog returns 0 on each run, yet it can be run twice.
    vesk.executeResult = 0;
    for (IPresenter* presenter : std::initializer_list<IPresenter*>{&aboutPresenter, &eulaPresenter, &veskPresenter})
        presenter->run();
    veskPresenter.run();
    EXPECT_EQ(about.executions, 1);
    EXPECT_EQ(eula.executions, 1);
    EXPECT_EQ(vesk.executions, 2) << "whatever the dialog's result, it runs again on demand";
}

} // namespace
