/*
 * Builds the main presenter among fakes for each test: a real settings model, a real configuration
 * file manager over a temporary folder, a fake update processor, reports and configuration
 * managers, fake dialog presenters and a clocked scheduler, all registered in one container. The
 * constructor only registers them; build() makes the presenter, so a test can first write keys
 * with setting() and they are read during construction. The fake dialog presenters, the main
 * window fake and the tray fake all write to one journal, so tests can check the order of calls
 * across them. startRun and finishRun drive a run through the start button and the processor's end
 * signals.
 */
#pragma once
// The main presenter among fakes: its window, tray icon and dialog presenters, the update
// processor, and real settings over a settings file in a folder of the test's own.
#include "fake_presenters.h"
#include "fake_views.h"
#include "presenter_test_support.h"
#include "view_test_support.h"

#include "main/updater_application_presenter.h"

#include "binding/gui_binding.h"
#include "container/qnimble_container.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"
#include "update_objects/update_object_manager.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The presenter with the stop question answered by the test.
class TestedPresenter : public UpdaterApplicationPresenter
{
public:
    using UpdaterApplicationPresenter::UpdaterApplicationPresenter;

    // The answer confirmStopAndExit gives; it starts at No, so closing during a run leaves the run
    // going unless a test says otherwise.
    bool answerYes = false;
    int questions = 0;

protected:
    // Replaces the real question box, so no modal window opens; each call is counted, letting a
    // test tell whether a close asked at all.
    bool confirmStopAndExit() override
    {
        ++questions;
        return answerYes;
    }
};

class MainPresenterFixture : public ::testing::Test
{
protected:
    // Starts from a user who has accepted every agreement, so building runs no agreement dialog
    // unless a test resets these facts before build().
    MainPresenterFixture()
    {
        // Facts of a user who has answered every agreement already.
        processor->agreements.eula = true;
        processor->agreements.privacyPolicy = true;
        processor->agreements.veskWasSet = true;
        // Each interface is given the very object the fixture points to, so a test can drive or
        // inspect whatever the presenter resolves from the container.
        container.registerInstance<IUpdaterConfigurationModel, UpdaterConfigurationModel>(model, NoTag);
        container.registerInstance<IUpdateProcessor, FakeUpdateProcessor>(processor, NoTag);
        // The configuration file manager works in the temporary folder, so the file named by
        // settingsFile() is the one the presenter reads and writes.
        container.registerInstance<IConfigurationFileManager, ConfigurationFileManager>(
            new ConfigurationFileManager(folder.path()), NoTag);
        container.registerInstance<IDefaultSettings, DefaultSettings>(new DefaultSettings(), NoTag);
        container.registerInstance<IReportsManager, FakeReportsManager>(reports, NoTag);
        container.registerInstance<IUpdatableConfigManager, FakeUpdatableConfigManager>(configManager, NoTag);
        container.registerInstance<IUpdaterConfigurationLoader, FakeLoader>(loader, NoTag);
        // The update object manager alone is registered as a type rather than an instance, for the
        // container to build when it is asked for.
        container.registerType<IUpdateObjectManager, UpdateObjectManager>();
        // Made in the constructor body because it takes the container, which is declared after
        // this pointer and is only built by the time the body runs.
        sheduler = new ClockedSheduler(model, &container);
        container.registerInstance<IUpdatesSheduler, ClockedSheduler>(sheduler, NoTag);
        // Every fake dialog presenter journals into the shared journal, so their runs and reloads
        // appear among the window and tray entries.
        for (FakeDialogPresenterBase* presenter : std::initializer_list<FakeDialogPresenterBase*>{
                 shedulerPresenter, applicationsPresenter, settingsPresenter, reportPresenter, aboutPresenter,
                 eulaPresenter, veskPresenter})
            presenter->journal = &journal;
        container.registerInstance<IShedulerPresenter, FakeShedulerPresenter>(shedulerPresenter, NoTag);
        container.registerInstance<IApplicationsPresenter, FakeApplicationsPresenter>(applicationsPresenter, NoTag);
        container.registerInstance<ISettingsPresenter, FakeSettingsPresenter>(settingsPresenter, NoTag);
        container.registerInstance<IReportPresenter, FakeReportPresenter>(reportPresenter, NoTag);
        container.registerInstance<IAboutPresenter, FakeAboutPresenter>(aboutPresenter, NoTag);
        container.registerInstance<IEulaPresenter, FakeEulaPresenter>(eulaPresenter, NoTag);
        container.registerInstance<IVeskPresenter, FakeVeskPresenter>(veskPresenter, NoTag);
    }

    // Writes one key of the settings file before the presenter loads it.
    void setting(const QString& key, const QVariant& value)
    {
        // The temporary QSettings writes the value out when it is destroyed at the end of this
        // statement, so the key is on disk before build() reads the file.
        QSettings(settingsFile(), QSettings::IniFormat).setValue(key, value);
    }
    QString settingsFile() const { return folder.path() + QStringLiteral("/updater.ini"); }

    // The new presenter is built before the unique_ptr lets go of the previous one, so two
    // presenters exist briefly; the looping tests call presenter.reset() between cases so each
    // build starts alone.
    TestedPresenter& build()
    {
        presenter = std::make_unique<TestedPresenter>(static_cast<IUpdaterView*>(&view), &tray, model,
                                                      static_cast<IGuiBinding*>(&binding), &localisation, &container);
        return *presenter;
    }

    // A start that the processor reports started.
    void startRun()
    {
        // The start reaches the presenter through its connection to the button signal; the
        // assertion holds only while the fake processor is left to report that a run started.
        emit view.pushButtonStart();
        ASSERT_TRUE(presenter->isDownloading());
    }
    // The last-update time is set before the end is signalled, so whatever the presenter works out
    // at the end of the run already sees the new time.
    void finishRun(const QString& result)
    {
        model->shedulerSettings()->lastUpdate()->setValue(QDateTime::currentDateTime());
        emit processor->updateFinishedWithError(result);
        emit processor->updateFinished();
    }

    // Declared first, so it is destroyed last and the settings file stays in place while the
    // presenter and managers are torn down.
    QTemporaryDir folder;
    Journal journal;
    FakeLocalizationManager localisation;
    UpdaterConfigurationModel* model = new UpdaterConfigurationModel();
    FakeUpdateProcessor* processor = new FakeUpdateProcessor();
    FakeReportsManager* reports = new FakeReportsManager();
    FakeUpdatableConfigManager* configManager = new FakeUpdatableConfigManager();
    FakeLoader* loader = new FakeLoader();
    FakeShedulerPresenter* shedulerPresenter = new FakeShedulerPresenter();
    FakeApplicationsPresenter* applicationsPresenter = new FakeApplicationsPresenter();
    FakeSettingsPresenter* settingsPresenter = new FakeSettingsPresenter();
    FakeReportPresenter* reportPresenter = new FakeReportPresenter();
    FakeAboutPresenter* aboutPresenter = new FakeAboutPresenter();
    FakeEulaPresenter* eulaPresenter = new FakeEulaPresenter();
    FakeVeskPresenter* veskPresenter = new FakeVeskPresenter();
    ClockedSheduler* sheduler = nullptr;
    // Declared after the raw pointers and before the views, so it is built before the constructor
    // body registers instances in it.
    QNimbleContainer container{0};
    FakeUpdaterView view{&journal, QStringLiteral("view:")};
    FakeTrayIconView tray{&journal};
    GuiBinding binding;
    // Declared last so it is destroyed first, while the views, binding and container it was given
    // still exist.
    std::unique_ptr<TestedPresenter> presenter;
};
