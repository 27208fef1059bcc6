// The settings dialog with its presenter over a real model: what the user sees, what
// the settings hold and what the agreements state stores stay together.
#include "fake_presenters.h"
#include "presenter_test_support.h"
#include "view_test_support.h"

#include "dialogs/settings_presenter.h"

#include "binding/gui_binding.h"
#include "container/qnimble_container.h"
#include "localisation/localization_manager.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"
#include "settings_dialog/settings_view.h"

#include "yla/rtl/exceptions/exceptions.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>
#include <QSettings>
#include <QFile>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Holds the text of each message box the view tried to show. Each fixture clears it, and tests
// read it to see whether a warning came up.
QStringList shownMessages;
// Takes the place of the view's modal runner. It records a QMessageBox's text and answers Rejected
// without showing anything, so no test blocks on a box. Other dialogs get Rejected without being
// recorded.
int recordMessage(QDialog* dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        shownMessages << box->text();
    return QDialog::Rejected;
}

class SettingsDialogTest : public ::testing::Test
{
protected:
    // The modal runner is swapped before any dialog can show a message. The container gets its
    // instances before the view and presenter are built over it. The fixture keeps its own
    // pointers to model, processor and defaults so that tests can inspect them.
    SettingsDialogTest()
    {
        shownMessages.clear();
        previousRunner = SettingsView::setModalRunner(&recordMessage);
        container.registerInstance<IUpdaterConfigurationModel, UpdaterConfigurationModel>(model, NoTag);
        container.registerInstance<IUpdateProcessor, FakeUpdateProcessor>(processor, NoTag);
        container.registerInstance<IDefaultSettings, DefaultSettings>(defaults, NoTag);
        container.registerInstance<IReportsManager, FakeReportsManager>(new FakeReportsManager(), NoTag);
        view = std::make_unique<SettingsView>(&localisation, &container);
        presenter = std::make_unique<SettingsPresenter>(view.get(), model, &binding, &container, &localisation);
    }
    // The presenter goes before the view it points to, and the earlier modal runner is put back
    // last so later tests get it again.
    ~SettingsDialogTest() override
    {
        presenter.reset();
        view.reset();
        SettingsView::setModalRunner(previousRunner);
    }

    // Loads the settings as the program does once the dialog exists: defaults, then the file.
    void load(const QString& folder)
    {
        ConfigurationFileManager files(folder);
        files.loadModel(model, files.fileName(), defaults);
    }

    // Opens the dialog and lets `user` act in it.
    int openAnd(const std::function<void()>& user)
    {
        // Stays -1 if the dialog never emits finished.
        int result = -1;
        // A zero-delay timer fires only from an event loop, so user acts while presenter->run() is
        // processing events with the dialog open.
        QTimer::singleShot(0, [&] { user(); });
        const QMetaObject::Connection watch =
            QObject::connect(view.get(), &QDialog::finished, [&](int code) { result = code; });
        // Drops the finished watcher even when run() throws, as the failed-recording case expects.
        // Without it, a lambda holding a reference to this frame's result would stay connected to
        // the view.
        struct Disconnect
        {
            QMetaObject::Connection connection;
            ~Disconnect() { QObject::disconnect(connection); }
        } disconnect{watch};
        presenter->run();
        return result;
    }

    // Reads the stored statistics choice from the model, not from the dialog's check box.
    bool settingAgreed() { return model->agreementSettings()->agreedWithVesk()->constVariant().toBool(); }

    FakeLocalizationManager localisation;
    // The container and the presenter get these as raw pointers; the fixture keeps them to inspect
    // the state.
    UpdaterConfigurationModel* model = new UpdaterConfigurationModel();
    FakeUpdateProcessor* processor = new FakeUpdateProcessor();
    DefaultSettings* defaults = new DefaultSettings();
    GuiBinding binding;
    QNimbleContainer container{0};
    std::unique_ptr<SettingsView> view;
    std::unique_ptr<SettingsPresenter> presenter;
    // The runner installed before the fixture, put back by the destructor.
    SettingsView::ModalRunner previousRunner = nullptr;
};

TEST_F(SettingsDialogTest, TheBundledSettingsPassTheDialogsChecks)
{
    load(QStringLiteral(LARKSPAN_BUNDLE_SOURCE_DIR));
    // Guards that the bundled file really sets the custom-folder choice, so its checks take part
    // in the OK below.
    ASSERT_TRUE(model->directoriesSettings()->moveToCustomFolder()->constVariant().toBool());
    SignalCounter applied(presenter.get(), SIGNAL(settingsChanged()));
    const int result = openAnd([&] {
        // A change to apply, then OK.
        view->form().TurnTrace->click();
        // If OK leaves the dialog open because a check failed, rejecting it lets run() return so
        // the assertions report the failure instead of hanging.
        view->form().Ok->click();
        if (view->isVisible())
            view->reject();
    });
    EXPECT_TRUE(shownMessages.isEmpty()) << shownMessages.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(result, QDialog::Accepted);
    // One change accepted with OK gives exactly one settingsChanged.
    EXPECT_EQ(applied.count(), 1);
}

TEST_F(SettingsDialogTest, OkRecordsTheStatisticsChoiceInTheSettingsAndTheAgreementsState)
{
    const int result = openAnd([&] {
        view->form().AgreedWithVesk->click();
        view->form().Ok->click();
        if (view->isVisible())
            view->reject();
    });
    // OK must store the choice in both the model and the agreements fake, after a single refresh
    // of the agreements info.
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(settingAgreed());
    EXPECT_TRUE(processor->agreements.vesk);
    EXPECT_EQ(processor->refreshes, 1);
}

TEST_F(SettingsDialogTest, AFailedRecordingLeavesTheSettingAsTheStoredChoice)
{
    struct Case
    {
        const char* name;
        std::function<void()> breakIt;
        bool throws;
    };
    // A failed registration is reported by signal and does not throw. An unreachable locator makes
    // a yla::SystemException escape openAnd.
    const Case cases[] = {
        {"registration fails", [&] { processor->failRegistration = true; }, false},
        {"state out of reach", [&] { processor->locator.available = false; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        bool thrown = false;
        try {
            openAnd([&] {
                view->form().AgreedWithVesk->click();
                // Apply is enabled directly so that the click reaches the presenter whether or not
                // the check box change enabled it.
                view->applyButtonEnabled(true);
                view->form().Apply->click();
                if (view->isVisible())
                    view->reject();
            });
        } catch (const yla::SystemException&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.throws);
        // In both cases the check box, the model and the agreements state all fall back to
        // unchecked.
        EXPECT_FALSE(view->form().AgreedWithVesk->isChecked());
        EXPECT_FALSE(settingAgreed());
        EXPECT_FALSE(processor->agreements.vesk);
        // The fixture, view and model are shared across cases, so the fake is restored for the
        // next one.
        processor->failRegistration = false;
        processor->locator.available = true;
    }
}

} // namespace

namespace {

// A settings file made from the bundled one with some keys changed.
class SettingsFile
{
public:
    // Copies the bundled updater.ini into a new temporary folder and makes the copy owner-writable
    // before overwriting the given keys. QSettings writes them when ini is destroyed at the end of
    // the constructor, so the file is complete before load() reads it.
    explicit SettingsFile(const QList<QPair<QString, QVariant>>& changes)
    {
        QFile::copy(QStringLiteral(LARKSPAN_BUNDLE_SOURCE_DIR) + QStringLiteral("/updater.ini"), path());
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
        QSettings ini(path(), QSettings::IniFormat);
        for (const auto& change : changes)
            ini.setValue(change.first, change.second);
    }
    QString folder() const { return dir.path(); }
    QString path() const { return dir.path() + QStringLiteral("/updater.ini"); }

private:
    // Removed with its contents when the SettingsFile is destroyed.
    QTemporaryDir dir;
};

TEST_F(SettingsDialogTest, EveryOpeningShowsTheStoredChoicesWithApplyDisabled)
{
    // Each radio group and the flags of its buttons.
    const QList<QStringList> groups = {
        {QStringLiteral("AutomaticallyDetectProxyServerSettings"), QStringLiteral("UseSpecifiedProxyServerSettings")},
        {QStringLiteral("MoveToCurrentFolder"), QStringLiteral("MoveToCustomFolder")},
        {QStringLiteral("SourceQuorvaneServer"), QStringLiteral("SourceCustom")},
        {QStringLiteral("DeleteIfSize"), QStringLiteral("DeleteIfNumDay"), QStringLiteral("NoChangeLogFile")},
    };
    struct Case
    {
        const char* name;
        QList<QPair<QString, QVariant>> changes;
        // The button of each group that shows the stored choice.
        QStringList shown;
    };
    // The proxy flags are cleared or set in each case, so a value left in the shared model by an
    // earlier case cannot decide what shows.
    const QString proxyOn = QStringLiteral("ConnectionSettings/UseProxyServer");
    // The model lives on from case to case: every case sets the proxy flags.
    const QPair<QString, QVariant> noAutomatic{QStringLiteral("ConnectionSettings/AutomaticallyDetectProxyServerSettings"), false};
    const QPair<QString, QVariant> noSpecified{QStringLiteral("ConnectionSettings/UseSpecifiedProxyServerSettings"), false};
    const Case cases[] = {
        // The defaults leave the proxy choice open: the run detects the proxy.
        {"proxy on, no proxy choice",
         {{proxyOn, true}, noAutomatic, noSpecified},
         {groups[0][0], groups[1][1], groups[2][1], groups[3][0]}},
        {"a proxy of one's own",
         {{proxyOn, true}, noAutomatic, {QStringLiteral("ConnectionSettings/UseSpecifiedProxyServerSettings"), true}},
         {groups[0][1], groups[1][1], groups[2][1], groups[3][0]}},
        {"nothing chosen anywhere",
         {noAutomatic, noSpecified, {QStringLiteral("DirectoriesSettings/MoveToCustomFolder"), false},
          {QStringLiteral("DirectoriesSettings/MoveToCurrentFolder"), false},
          {QStringLiteral("UpdatesSourceSettings/SourceCustom"), false},
          {QStringLiteral("UpdatesSourceSettings/SourceQuorvaneServer"), false},
          {QStringLiteral("ReportSettings/DeleteIfSize"), false}},
         {groups[0][0], groups[1][0], groups[2][0], groups[3][2]}},
        {"two choices in one group",
         {{QStringLiteral("ConnectionSettings/AutomaticallyDetectProxyServerSettings"), true},
          {QStringLiteral("ConnectionSettings/UseSpecifiedProxyServerSettings"), true},
          {QStringLiteral("DirectoriesSettings/MoveToCurrentFolder"), true},
          {QStringLiteral("ReportSettings/DeleteIfNumDay"), true}},
         {groups[0][1], groups[1][1], groups[2][1], groups[3][0]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new view and presenter over the same model and container.
        view = std::make_unique<SettingsView>(&localisation, &container);
        presenter = std::make_unique<SettingsPresenter>(view.get(), model, &binding, &container, &localisation);
        // The file lives until the end of the iteration. Its folder is deleted only after all
        // three openings and the model checks.
        const SettingsFile file(c.changes);
        load(file.folder());
        // Three openings; in each the user picks another button of every group and cancels.
        for (int opening = 0; opening < 3; ++opening) {
            SCOPED_TRACE(testing::Message() << "opening " << opening);
            openAnd([&] {
                EXPECT_FALSE(view->form().Apply->isEnabled()) << "nothing changed yet";
                for (int g = 0; g < groups.size(); ++g) {
                    for (const QString& name : groups[g]) {
                        auto* button = view->findChild<QRadioButton*>(name);
                        ASSERT_TRUE(button);
                        EXPECT_EQ(button->isChecked(), name == c.shown[g]) << name.toStdString();
                    }
                    // Picks index (i+1+opening%2)%n, where i is the shown button and n the group's
                    // size. In a two-button group with i=0, openings 0 and 2 click button 1, while
                    // opening 1 lands on 0 and clicks nothing. In the three-button report group
                    // with i=0, opening 0 clicks 1 and opening 1 clicks 2.
                    const QString other = groups[g][(groups[g].indexOf(c.shown[g]) + 1 + opening % 2) % groups[g].size()];
                    if (other != c.shown[g])
                        view->findChild<QRadioButton*>(other)->click();
                }
                // Cancelling means the next opening must again show the stored choice with Apply
                // disabled.
                view->reject();
            });
        }
        // The model keeps what the file holds; only the dialog shows one choice.
        for (const auto& change : c.changes) {
            // A key is Group/Name. The group picks the model's settings object, and any group not
            // listed falls to reportSettings. The name is read as a property holding a bindable.
            const QStringList key = change.first.split(QLatin1Char('/'));
            QObject* group = key[0] == QLatin1String("ConnectionSettings") ? static_cast<QObject*>(model->connectionSettings())
                             : key[0] == QLatin1String("DirectoriesSettings") ? static_cast<QObject*>(model->directoriesSettings())
                             : key[0] == QLatin1String("UpdatesSourceSettings") ? static_cast<QObject*>(model->updatesSourceSettings())
                                                                                : static_cast<QObject*>(model->reportSettings());
            const BindableObject* value = BindableObject::fromVariant(group->property(key[1].toLatin1().constData()));
            ASSERT_TRUE(value) << change.first.toStdString();
            // Matching the file's values shows that neither the cancelled clicks nor the
            // one-choice display changed the model, even for a pair the file holds both true.
            EXPECT_EQ(value->constVariant(), change.second) << change.first.toStdString();
        }
    }
}

// An Apply whose change the settings file did not take leaves the dialog showing
// the settings as they are stored, as the main window does once it has loaded
// them back from the file.
TEST_F(SettingsDialogTest, AfterAnApplyTheFileDidNotTakeTheDialogShowsWhatIsStored)
{
    // The file holds a timeout of 45 and DeleteIfSize, which differ from what the user enters
    // below.
    const SettingsFile file({{QStringLiteral("ConnectionSettings/TimeoutConnection"), 45},
                             {QStringLiteral("ReportSettings/DeleteIfSize"), true}});
    load(file.folder());
    // The save fails: the main window loads the settings back from the file.
    const QMetaObject::Connection failedSave =
        QObject::connect(presenter.get(), &SettingsPresenter::settingsChanged, [&] { load(file.folder()); });
    openAnd([&] {
        const SettingsClass& ui = view->form();
        ui.TurnTrace->click();
        ui.TimeoutConnection->setValue(90);
        ui.NoChangeLogFile->click();
        ui.Apply->click();
        // Checked right after Apply with the dialog still open, so the reload has already reached
        // the shown widgets.
        EXPECT_FALSE(ui.TurnTrace->isChecked());
        EXPECT_EQ(ui.TimeoutConnection->value(), 45);
        EXPECT_TRUE(ui.DeleteIfSize->isChecked());
        EXPECT_FALSE(ui.NoChangeLogFile->isChecked());
        view->reject();
    });
    // Disconnected before the fixture's teardown, because the lambda refers to file and to this
    // frame.
    QObject::disconnect(failedSave);
    EXPECT_FALSE(model->additionalSettings()->turnTrace()->value());
    EXPECT_EQ(model->connectionSettings()->timeoutConnection()->value(), 45);
    // The presenter's working copy must match the stored values as well, not only the model.
    EXPECT_FALSE(presenter->workingCopy().additionalSettings()->turnTrace()->value());
    EXPECT_EQ(presenter->workingCopy().connectionSettings()->timeoutConnection()->value(), 45);
}

TEST_F(SettingsDialogTest, RestoringDefaultsResetsSixGroupsButKeepsTheConfigurationVersion)
{
    const SettingsFile file({{QStringLiteral("AdditionalSettings/ReturnCodeDesc"), QStringLiteral("Retranslation_successful")},
                             {QStringLiteral("ConnectionSettings/TimeoutConnection"), 200},
                             {QStringLiteral("ConnectionSettings/UseProxyServer"), true},
                             {QStringLiteral("ConnectionSettings/UseSpecifiedProxyServerSettings"), true},
                             {QStringLiteral("AdditionalSettings/TurnTrace"), true},
                             {QStringLiteral("ComponentSettings/ApplicationsOs"), 3}});
    load(file.folder());
    // The version read from the bundled file; the checks after OK expect this same value to
    // survive the reset.
    ASSERT_EQ(model->additionalSettings()->configVersion()->value(), QStringLiteral("3.2.0.153"));
    SignalCounter applied(presenter.get(), SIGNAL(settingsChanged()));
    openAnd([&] {
        view->form().RestoreSettings->click();
        // Shown: the defaults, the proxy choice as the run takes it.
        EXPECT_EQ(view->form().TimeoutConnection->value(), 60);
        EXPECT_FALSE(view->form().TurnTrace->isChecked());
        EXPECT_TRUE(view->form().AutomaticallyDetectProxyServerSettings->isChecked());
        EXPECT_FALSE(view->form().UseSpecifiedProxyServerSettings->isChecked());
        EXPECT_TRUE(view->form().SourceQuorvaneServer->isChecked());
        view->form().Ok->click();
        if (view->isVisible())
            view->reject();
    });
    // Restoring and then OK applies exactly once.
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(model->connectionSettings()->timeoutConnection()->value(), 60);
    EXPECT_TRUE(model->connectionSettings()->automaticallyDetectProxyServerSettings()->value());
    EXPECT_FALSE(model->connectionSettings()->useSpecifiedProxyServerSettings()->value());
    // Values the dialog does not show are reset too, but the configuration files'
    // version stays: the updates folder rule follows it.
    EXPECT_EQ(model->componentSettings()->applicationsOs()->value(), 1);
    EXPECT_EQ(model->additionalSettings()->returnCodeDesc()->value(), QString());
    EXPECT_EQ(model->additionalSettings()->configVersion()->value(), QStringLiteral("3.2.0.153"));
}

} // namespace

namespace {

// With the bundled interface texts, no default text of the form reaches the screen
// on any page: every shown text comes from the localisation.
TEST(SettingsDialogTexts, TheBundledTextsReplaceEveryShownDefault)
{
    // Uses the real localisation over the two bundled ini files, not the fake used by the fixture.
    LocalizationManager texts({QStringLiteral(LARKSPAN_BUNDLE_SOURCE_DIR "/locale_ui.ini"),
                               QStringLiteral(LARKSPAN_BUNDLE_SOURCE_DIR "/locale_products.ini")});
    QNimbleContainer container{0};
    container.registerInstance<IUpdateProcessor, FakeUpdateProcessor>(new FakeUpdateProcessor(), NoTag);
    SettingsView view(&texts, &container);
    // Called directly so that the localised texts are in place before any widget is checked.
    view.languageChanged();
    view.show();
    // Any character in the Cyrillic block U+0400–U+04FF is taken as a form default left on screen.
    const auto cyrillic = [](const QString& text) {
        for (const QChar c : text)
            if (c.unicode() >= 0x0400 && c.unicode() <= 0x04ff)
                return true;
        return false;
    };
    for (QPushButton* page : {view.form().PageGeneral, view.form().PageConnections, view.form().PageDownloads,
                              view.form().PageReports}) {
        // Each page shows different widgets, so every widget is checked again on every page.
        page->click();
        for (QWidget* widget : view.findChildren<QWidget*>()) {
            // Shown and not covered (the title under the pages is never seen).
            const QWidget* top = view.childAt(widget->mapTo(&view, widget->rect().center()));
            if (!widget->isVisible() || (top != widget && !widget->isAncestorOf(top)))
                continue;
            // Widgets that are neither labels nor buttons leave text empty, which always passes.
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                text = button->text();
            EXPECT_FALSE(cyrillic(text)) << widget->objectName().toStdString() << ": " << text.toStdString();
        }
    }
}

} // namespace
