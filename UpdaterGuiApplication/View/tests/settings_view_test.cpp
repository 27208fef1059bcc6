/*
 * Exercises SettingsView and its SettingsClass form against fakes for localisation, the agreements
 * store and the update processor. A replaceable modal runner records each message box's text and
 * rejects it, so validation failures land in shownMessages without blocking. The tests cover the
 * widget registry, page switching, controls that enable other controls, field validators and the
 * order of Apply's checks. They also cover how the AgreedWithVesk choice is recorded through
 * Apply, OK and the failure paths, and the range of the port spin box. A last test installs a
 * translator to check the form's stacking, one geometry and its translation context.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agreement_fakes.h"
#include "container/qnimble_container.h"
#include "settings_dialog/settings_form.h"
#include "settings_dialog/settings_view.h"
#include "view_test_support.h"
#include "yla/rtl/exceptions/exceptions.h"

namespace {

// Shared by all tests; SetUp clears it, so each test sees only the boxes it caused.
std::vector<QString> shownMessages;
// Installed as the modal runner. Every dialog is answered Rejected without user input, but only
// message boxes are recorded.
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
        // The runner it replaces is kept so that TearDown can put it back.
        previousRunner = SettingsView::setModalRunner(&answerMessage);
        processor = new FakeProcessor(&locator);
        // The processor is registered before the view is built, because the view receives the
        // container at construction.
        container.registerInstance<IUpdateProcessor, FakeProcessor>(processor, NoTag);
        dialog = std::make_unique<SettingsView>(&localisation, &container);
        dialog->show();
    }
    void TearDown() override
    {
        // The dialog goes first, so the global runner is restored only after the view that uses it
        // is gone.
        dialog.reset();
        SettingsView::setModalRunner(previousRunner);
    }

    // Declaration order matters. agreements and locator exist before the processor that takes the
    // locator, and dialog, declared after container and localisation, is destroyed before them.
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
    // Registry keys are lower-camel names mapped to the form's widgets. Group_Name is among the
    // names left out.
    EXPECT_EQ(registry.size(), 84);
    EXPECT_EQ(registry.value(QStringLiteral("dataCreatedLogFileText")), ui.DataCreatedLogFileText);
    EXPECT_EQ(registry.value(QStringLiteral("unitText")), ui.UnitText);
    EXPECT_FALSE(registry.contains(QStringLiteral("Group_Name")));
    EXPECT_EQ(dialog->size(), QSize(714, 540));
    EXPECT_FALSE(ui.Apply->isEnabled());
    // The current page's button is disabled, which marks the page that is shown. Clicking another
    // page moves both the visibility and the disabled mark.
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
    // Enabling the proxy enables only its outer widget. The specified-proxy fields wait for their
    // own radio button, which unchecks automatic detection.
    ui.UseProxyServer->setChecked(true);
    EXPECT_TRUE(ui.ProxyServerWidget->isEnabled());
    EXPECT_FALSE(ui.SpecifiedProxyWidget->isEnabled());
    ui.UseSpecifiedProxyServerSettings->setChecked(true);
    EXPECT_FALSE(ui.AutomaticallyDetectProxyServerSettings->isChecked());
    EXPECT_TRUE(ui.SpecifiedProxyWidget->isEnabled());

    // Each log-rotation radio enables only the value field it uses, and NoChangeLogFile disables
    // both.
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
    // Trace: the leading 0 is refused, 1 to 8 are taken, and 9 is refused as a ninth digit,
    // leaving 12345678.
    QTest::keyClicks(size, QStringLiteral("0123456789"));
    EXPECT_EQ(size->text(), QStringLiteral("12345678"));
    EXPECT_EQ(dialog->reportSizeValue(), QStringLiteral("12345678"));
}

TEST_F(SettingsViewTest, ApplyShowsEveryFailedCheckInOrderAndAppliesNothing)
{
    const SettingsClass& ui = dialog->form();
    // A custom source with an empty path, and a custom folder with empty updates and temp folders,
    // fail three checks. The colon in "en:ru" fails the fourth.
    ui.SourceCustom->setChecked(true);
    ui.MoveToCustomFolder->setChecked(true);
    ui.DownloadLocalizations->setText(QStringLiteral("en:ru"));
    QSignalSpy applied(dialog.get(), SIGNAL(applySettings()));
    dialog->applyButtonEnabled(true);
    ui.Apply->click();
    // Every failed check is reported, each wrapped in a centred paragraph, in this fixed order:
    // source path, updates folder, temp folder, localisations.
    const std::vector<QString> expected = {
        QStringLiteral("<p align='center'>FieldSourcePathEmpty</p>"),
        QStringLiteral("<p align='center'>FieldUpdatesFolderEmpty</p>"),
        QStringLiteral("<p align='center'>FieldTempFolderEmpty</p>"),
        QStringLiteral("<p align='center'>FieldDownloadLocalizationsBadSymbol</p>"),
    };
    EXPECT_EQ(shownMessages, expected);
    EXPECT_EQ(applied.count(), 0);
}

// A cleared size field is filled with 64 on Apply instead of failing a check, and Apply stays
// enabled after the successful apply.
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

// The choice reaches the store only when every check passes. It is written as veskFactChangeTime
// then vesk, and each recorded apply refreshes the processor once.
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

// With registration failing, the view unticks the box and clears the changed mark. The stored
// consent and its time of 42 stay as they were.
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

// A registration failure that no Apply of this view started is ignored: the box and the changed
// mark stay.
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
    // breakIt sets up one kind of agreements failure. stored is the choice the store holds after
    // that failure, which the box must end up matching.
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
        // Fresh fakes and a new view for each case, since earlier cases leave failures set and the
        // box changed.
        agreements = FakeAgreements();
        locator.available = true;
        dialog = std::make_unique<SettingsView>(&localisation, &container);
        c.breakIt(*this);
        QCheckBox* vesk = dialog->form().AgreedWithVesk;
        // Ticked then set against the stored choice: a change either way.
        vesk->setChecked(true);
        vesk->setChecked(!c.stored);
        QSignalSpy applied(dialog.get(), SIGNAL(applySettings()));
        // Queued so that the Apply click happens inside executeView.
        QTimer::singleShot(0, dialog->form().Apply, SLOT(click()));
        dialog->applyButtonEnabled(true);
        // The failure escapes executeView as yla::SystemException. By then the box has been set
        // back to the stored choice and applySettings has still been emitted once.
        EXPECT_THROW(dialog->executeView(), yla::SystemException);
        EXPECT_EQ(vesk->isChecked(), c.stored);
        EXPECT_EQ(agreements.vesk, c.stored);
        EXPECT_FALSE(dialog->isVeskChanged());
        EXPECT_EQ(applied.count(), 1);
    }
}

// The port field holds only 1 to 65535, whatever is typed into it: a digit that
// would take the port past 65535 is not taken, and a port of 0 is not kept. OK
// applies what the field shows.
TEST_F(SettingsViewTest, ThePortFieldHoldsOnly1To65535)
{
    const SettingsClass& ui = dialog->form();
    ui.UseProxyServer->setChecked(true);
    ui.UseSpecifiedProxyServerSettings->setChecked(true);
    EXPECT_EQ(ui.PortProxyServer->minimum(), 1);
    EXPECT_EQ(ui.PortProxyServer->maximum(), 65535);
    EXPECT_EQ(ui.PortProxyServer->value(), 8080);
    const struct {
        const char* typed;
        int held;
    } cases[] = {{"0", 8080}, {"65536", 6553}, {"99999", 9999}, {"-1", 1}, {"1", 1}, {"65535", 65535}, {"3128", 3128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        shownMessages.clear();
        ui.PortProxyServer->setFocus();
        // Selecting all first makes the typed text replace the old value instead of extending it.
        ui.PortProxyServer->selectAll();
        QTest::keyClicks(ui.PortProxyServer, QLatin1String(c.typed));
        // interpretText commits the typed text to value() without moving focus away.
        ui.PortProxyServer->interpretText();
        EXPECT_EQ(ui.PortProxyServer->value(), c.held);
        QSignalSpy applied(dialog.get(), SIGNAL(applySettings()));
        ui.Ok->click();
        EXPECT_TRUE(shownMessages.empty());
        EXPECT_EQ(applied.count(), 1);
        EXPECT_EQ(ui.PortProxyServer->text(), QString::number(c.held)) << "the field shows the port it holds";
        // OK closed the dialog, so it is shown again for the next case.
        dialog->show();
    }
}

}  // namespace

namespace {

// Answers every text of one context with a mark, and notes the contexts asked.
class MarkingTranslator : public QTranslator
{
public:
    // Counts every call and records its context. It prefixes "T:" so that texts that went through
    // the translator can be recognised.
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        contexts.insert(QString::fromLatin1(context));
        ++asked;
        return QStringLiteral("T:") + QString::fromUtf8(sourceText);
    }
    // Mutable because translate is a const override.
    mutable QSet<QString> contexts;
    mutable int asked = 0;
};

// The form as laid out: the separator above the pages, the colon between address
// and port 16 x 16, and every default text through the form's translation context.
TEST(SettingsFormTest, StackingSizesAndTranslatedTexts)
{
    MarkingTranslator translator;
    // The translator is installed only around setupUi, so only the form's own texts are counted.
    QCoreApplication::installTranslator(&translator);
    QDialog dialog;
    SettingsClass ui;
    ui.setupUi(&dialog);
    QCoreApplication::removeTranslator(&translator);

    // childAt returns the topmost child at the point, so these checks fix the stacking order.
    EXPECT_EQ(dialog.childAt(210, 250), ui.line) << "the separator is drawn over the pages";
    EXPECT_EQ(dialog.childAt(300, 250), ui.widget_LogSettings) << "the reports page lies on top";
    EXPECT_EQ(ui.Label_FileName_5->geometry(), QRect(240, 20, 16, 16));

    // More than 60 texts all go through the single context SettingsClass.
    EXPECT_EQ(translator.contexts, QSet<QString>{QStringLiteral("SettingsClass")});
    EXPECT_GT(translator.asked, 60);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("T:Dialog"));
    EXPECT_TRUE(ui.PageGeneral->text().startsWith(QStringLiteral("T:")));
    EXPECT_EQ(ui.Label_FileName_5->text(), QStringLiteral("T::"));
    EXPECT_EQ(ui.ButtonSelectSourceFolder->text(), QStringLiteral("T:..."));
    // A control without default text stays empty rather than getting the mark, and PageReports has
    // no shortcut.
    EXPECT_TRUE(ui.MinimizeProgramUponTermination->text().isEmpty());
    EXPECT_TRUE(ui.PageReports->shortcut().isEmpty());
}

} // namespace
