// The settings dialog with its presenter over a real model: what the user sees, what
// the settings hold and what the agreements state stores stay together.
#include "fake_presenters.h"
#include "presenter_test_support.h"
#include "view_test_support.h"

#include "dialogs/settings_presenter.h"

#include "binding/gui_binding.h"
#include "container/qnimble_container.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"
#include "settings_dialog/settings_view.h"

#include "yla/rtl/exceptions/exceptions.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QStringList shownMessages;
int recordMessage(QDialog* dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        shownMessages << box->text();
    return QDialog::Rejected;
}

class SettingsDialogTest : public ::testing::Test
{
protected:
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
        int result = -1;
        QTimer::singleShot(0, [&] { user(); });
        const QMetaObject::Connection watch =
            QObject::connect(view.get(), &QDialog::finished, [&](int code) { result = code; });
        struct Disconnect
        {
            QMetaObject::Connection connection;
            ~Disconnect() { QObject::disconnect(connection); }
        } disconnect{watch};
        presenter->run();
        return result;
    }

    bool settingAgreed() { return model->agreementSettings()->agreedWithVesk()->constVariant().toBool(); }

    FakeLocalizationManager localisation;
    UpdaterConfigurationModel* model = new UpdaterConfigurationModel();
    FakeUpdateProcessor* processor = new FakeUpdateProcessor();
    DefaultSettings* defaults = new DefaultSettings();
    GuiBinding binding;
    QNimbleContainer container{0};
    std::unique_ptr<SettingsView> view;
    std::unique_ptr<SettingsPresenter> presenter;
    SettingsView::ModalRunner previousRunner = nullptr;
};

TEST_F(SettingsDialogTest, TheBundledSettingsPassTheDialogsChecks)
{
    load(QStringLiteral(LARKSPAN_BUNDLE_SOURCE_DIR));
    ASSERT_TRUE(model->directoriesSettings()->moveToCustomFolder()->constVariant().toBool());
    SignalCounter applied(presenter.get(), SIGNAL(settingsChanged()));
    const int result = openAnd([&] {
        // A change to apply, then OK.
        view->form().TurnTrace->click();
        view->form().Ok->click();
        if (view->isVisible())
            view->reject();
    });
    EXPECT_TRUE(shownMessages.isEmpty()) << shownMessages.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(result, QDialog::Accepted);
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
                view->applyButtonEnabled(true);
                view->form().Apply->click();
                if (view->isVisible())
                    view->reject();
            });
        } catch (const yla::SystemException&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.throws);
        EXPECT_FALSE(view->form().AgreedWithVesk->isChecked());
        EXPECT_FALSE(settingAgreed());
        EXPECT_FALSE(processor->agreements.vesk);
        processor->failRegistration = false;
        processor->locator.available = true;
    }
}

} // namespace
