#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agreement_fakes.h"
#include "container/qnimble_container.h"
#include "settings_dialog/settings_view.h"
#include "view_test_support.h"
#include "yla/rtl/exceptions/exceptions.h"

namespace {

std::vector<QString> shownMessages;
int answerMessage(QDialog* dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        shownMessages.push_back(box->text());
    return QDialog::Rejected;
}

class SettingsViewTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        shownMessages.clear();
        previousRunner = SettingsView::setModalRunner(&answerMessage);
        processor = new FakeProcessor(&locator);
        container.registerInstance<IUpdateProcessor, FakeProcessor>(processor, NoTag);
        dialog = std::make_unique<SettingsView>(&localisation, &container);
        dialog->show();
    }
    void TearDown() override
    {
        dialog.reset();
        SettingsView::setModalRunner(previousRunner);
    }

    FakeAgreements agreements;
    FakeLocator locator{&agreements};
    FakeProcessor* processor = nullptr;
    QNimbleContainer container;
    FakeLocalizationManager localisation;
    std::unique_ptr<SettingsView> dialog;
    SettingsView::ModalRunner previousRunner = nullptr;
};

TEST_F(SettingsViewTest, RegistryPagesAndStartState)
{
    const SettingsClass& ui = dialog->form();
    const auto registry = dialog->widgets();
    EXPECT_EQ(registry.size(), 84);
    EXPECT_EQ(registry.value(QStringLiteral("dataCreatedLogFileText")), ui.DataCreatedLogFileText);
    EXPECT_EQ(registry.value(QStringLiteral("unitText")), ui.UnitText);
    EXPECT_FALSE(registry.contains(QStringLiteral("Group_Name")));
    EXPECT_EQ(dialog->size(), QSize(714, 540));
    EXPECT_FALSE(ui.Apply->isEnabled());
    EXPECT_FALSE(ui.PageGeneral->isEnabled());
    EXPECT_TRUE(ui.widget_general->isVisible());
    EXPECT_FALSE(ui.label->isVisible());

    ui.PageReports->click();
    EXPECT_TRUE(ui.widget_LogSettings->isVisible());
    EXPECT_FALSE(ui.widget_general->isVisible());
    EXPECT_FALSE(ui.PageReports->isEnabled());
    EXPECT_TRUE(ui.PageGeneral->isEnabled());
    ui.PageConnections->click();
    EXPECT_TRUE(ui.widget_connection->isVisible());
    EXPECT_FALSE(ui.widget_LogSettings->isVisible());
}

TEST_F(SettingsViewTest, DependentWidgetsFollowTheirControllers)
{
    const SettingsClass& ui = dialog->form();
    ui.UseProxyServer->setChecked(true);
    EXPECT_TRUE(ui.ProxyServerWidget->isEnabled());
    EXPECT_FALSE(ui.SpecifiedProxyWidget->isEnabled());
    ui.UseSpecifiedProxyServerSettings->setChecked(true);
    EXPECT_FALSE(ui.AutomaticallyDetectProxyServerSettings->isChecked());
    EXPECT_TRUE(ui.SpecifiedProxyWidget->isEnabled());

    ui.DeleteIfNumDay->setChecked(true);
    EXPECT_FALSE(ui.SizeLogFileValue->isEnabled());
    EXPECT_TRUE(ui.NumDayLifeLOgFileValue->isEnabled());
    ui.NoChangeLogFile->setChecked(true);
    EXPECT_FALSE(ui.SizeLogFileValue->isEnabled());
    EXPECT_FALSE(ui.NumDayLifeLOgFileValue->isEnabled());
    ui.DeleteIfSize->setChecked(true);
    EXPECT_TRUE(ui.SizeLogFileValue->isEnabled());
    EXPECT_FALSE(ui.NumDayLifeLOgFileValue->isEnabled());

    ui.SourceCustom->setChecked(true);
    EXPECT_FALSE(ui.SourceQuorvaneServer->isChecked());
    EXPECT_TRUE(ui.SourceCustomPath->isEnabled());
    EXPECT_EQ(ui.PasswordProxyServer->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui.ReportFileName->maxLength(), 255);
}

TEST_F(SettingsViewTest, SizeFieldAcceptsOneToEightDigitsNotStartingWithZero)
{
    QLineEdit* size = dialog->form().SizeLogFileValue;
    size->setFocus();
    QTest::keyClicks(size, QStringLiteral("0123456789"));
    EXPECT_EQ(size->text(), QStringLiteral("12345678"));
    EXPECT_EQ(dialog->reportSizeValue(), QStringLiteral("12345678"));
}

TEST_F(SettingsViewTest, ApplyShowsEveryFailedCheckInOrderAndAppliesNothing)
{
    const SettingsClass& ui = dialog->form();
    ui.SourceCustom->setChecked(true);
    ui.MoveToCustomFolder->setChecked(true);
    ui.DownloadLocalizations->setText(QStringLiteral("en:ru"));
    QSignalSpy applied(dialog.get(), SIGNAL(applySettings()));
    dialog->applyButtonEnabled(true);
    ui.Apply->click();
    const std::vector<QString> expected = {
        QStringLiteral("<p align='center'>FieldSourcePathEmpty</p>"),
        QStringLiteral("<p align='center'>FieldUpdatesFolderEmpty</p>"),
        QStringLiteral("<p align='center'>FieldTempFolderEmpty</p>"),
        QStringLiteral("<p align='center'>FieldDownloadLocalizationsBadSymbol</p>"),
    };
    EXPECT_EQ(shownMessages, expected);
    EXPECT_EQ(applied.count(), 0);
}

TEST_F(SettingsViewTest, EmptySizeBecomesDefaultAndApplyStaysEnabled)
{
    QSignalSpy applied(dialog.get(), SIGNAL(applySettings()));
    dialog->form().SizeLogFileValue->clear();
    dialog->applyButtonEnabled(true);
    dialog->form().Apply->click();
    EXPECT_TRUE(shownMessages.empty());
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(dialog->form().SizeLogFileValue->text(), QStringLiteral("64"));
    EXPECT_TRUE(dialog->form().Apply->isEnabled());
}

TEST_F(SettingsViewTest, VeskChoiceIsRecordedByEverySuccessfulApplyAndOnlyThen)
{
    QCheckBox* vesk = dialog->form().AgreedWithVesk;
    vesk->setChecked(true);
    EXPECT_TRUE(dialog->isVeskChanged());

    // Fields that do not pass their checks apply nothing, the choice included.
    dialog->form().DownloadLocalizations->setText(QStringLiteral("en:ru"));
    dialog->applyButtonEnabled(true);
    dialog->form().Apply->click();
    EXPECT_TRUE(agreements.calls.empty());
    EXPECT_TRUE(dialog->isVeskChanged());
    dialog->form().DownloadLocalizations->setText(QStringLiteral("en"));

    // OK records it as Apply does.
    QTimer::singleShot(0, dialog->form().Ok, SLOT(click()));
    EXPECT_EQ(dialog->executeView(), QDialog::Accepted);
    EXPECT_EQ(agreements.calls, (std::vector<std::string>{"veskFactChangeTime", "vesk"}));
    EXPECT_TRUE(agreements.vesk);
    EXPECT_EQ(processor->refreshes, 1);
    EXPECT_FALSE(dialog->isVeskChanged());

    vesk->setChecked(false);
    dialog->applyButtonEnabled(true);
    dialog->form().Apply->click();
    EXPECT_FALSE(agreements.vesk);
    EXPECT_EQ(processor->refreshes, 2);
}

TEST_F(SettingsViewTest, FailedRegistrationPutsTheBoxAndTheStoredChoiceBackTogether)
{
    agreements.veskTime = 42;
    processor->failRegistration = true;
    QCheckBox* vesk = dialog->form().AgreedWithVesk;
    vesk->setChecked(true);
    QSignalSpy applied(dialog.get(), SIGNAL(applySettings()));
    QSignalSpy boxChanges(vesk, SIGNAL(toggled(bool)));
    dialog->applyButtonEnabled(true);
    dialog->form().Apply->click();
    EXPECT_FALSE(vesk->isChecked());
    EXPECT_FALSE(dialog->isVeskChanged());
    EXPECT_FALSE(agreements.vesk);
    EXPECT_EQ(agreements.veskTime, 42u);
    // The box went back before the settings were applied, so they carry the same choice.
    EXPECT_EQ(boxChanges.count(), 1);
    EXPECT_EQ(applied.count(), 1);
}

TEST_F(SettingsViewTest, FailedRegistrationsOfOthersLeaveTheBoxAlone)
{
    QCheckBox* vesk = dialog->form().AgreedWithVesk;
    vesk->setChecked(true);
    emit processor->registerAgreementsInfoFailed();
    EXPECT_TRUE(vesk->isChecked());
    EXPECT_TRUE(dialog->isVeskChanged());
}

TEST_F(SettingsViewTest, AgreementsFailureLeavesExecuteViewWithTheBoxAsStored)
{
    struct Case {
        const char* name;
        std::function<void(SettingsViewTest&)> breakIt;
        bool stored;
    };
    const Case cases[] = {
        {"state out of reach", [](SettingsViewTest& t) { t.locator.available = false; }, false},
        {"reading fails", [](SettingsViewTest& t) { t.agreements.failingGet = "vesk"; }, false},
        {"writing fails", [](SettingsViewTest& t) { t.agreements.failing = "vesk"; }, false},
        {"stored consent, writing fails", [](SettingsViewTest& t) {
             t.agreements.vesk = true;
             t.agreements.failing = "vesk";
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agreements = FakeAgreements();
        locator.available = true;
        dialog = std::make_unique<SettingsView>(&localisation, &container);
        c.breakIt(*this);
        QCheckBox* vesk = dialog->form().AgreedWithVesk;
        // Ticked then set against the stored choice: a change either way.
        vesk->setChecked(true);
        vesk->setChecked(!c.stored);
        QSignalSpy applied(dialog.get(), SIGNAL(applySettings()));
        QTimer::singleShot(0, dialog->form().Apply, SLOT(click()));
        dialog->applyButtonEnabled(true);
        EXPECT_THROW(dialog->executeView(), yla::SystemException);
        EXPECT_EQ(vesk->isChecked(), c.stored);
        EXPECT_EQ(agreements.vesk, c.stored);
        EXPECT_FALSE(dialog->isVeskChanged());
        EXPECT_EQ(applied.count(), 1);
    }
}

TEST_F(SettingsViewTest, PortIsKeptInRange)
{
    QSpinBox* port = dialog->form().PortProxyServer;
    port->setValue(70000);
    EXPECT_EQ(port->value(), 65535);
    port->setValue(0);
    EXPECT_EQ(port->value(), 1);
}

}  // namespace
