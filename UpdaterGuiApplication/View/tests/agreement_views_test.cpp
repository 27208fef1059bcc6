/*
 * Tests the licence dialog (EulaView) and the network-statement dialog (VeskView) by clicking,
 * closing and typing into them. Each case then checks what reached the fake agreements, the
 * configuration model and the updater.ini written under a temporary folder. Views are built from a
 * container into which the fixture registers a fake processor, the real model and a
 * configuration-file manager rooted in that folder. The text files the views read are written
 * beside the executable before each case. Refusing the EULA goes through a replaceable exit
 * function, swapped here for one that only records the code, so a refusal leaves the test process
 * running.
 */
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agreement_fakes.h"
#include "agreements/eula_view.h"
#include "processor/agreements/larkspan_agreements.h"
#include "agreements/vesk_view.h"
#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "exceptions/exceptions.h"
#include "processor/update_processor_interface.h"
#include "settings/configuration_file_manager.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"
#include "testing/unwritable_places.h"
#include "view_test_support.h"
#include "yla/rtl/exceptions/exceptions.h"

namespace {

// Kept at namespace scope because the exit function is a plain function pointer and cannot capture
// the fixture. It is reset in SetUp and before each loop case, so a stale code cannot pass a
// check.
int lastExitCode = 0;
void recordExit(int code) { lastExitCode = code; }

// Fields are built in declaration order, so locator gets the address of agreements that is
// declared above it. The model pointer is kept so that cases can read what the views wrote through
// the container.
class AgreementViewsTest : public ::testing::Test
{
public:
    // Writes both text files before any view is built, because a view whose file is missing throws
    // from its constructor.
    void SetUp() override
    {
        // ctest runs each case in a process of its own; they share the program's folder.
        ASSERT_TRUE(folderLock.tryLock(120000));
        // The explicit length of 27 bytes covers the 15 bytes up to the space, 10 bytes for the
        // five Cyrillic letters in UTF-8, the NUL and one byte after it. This puts a NUL inside
        // the file, which the C-string constructor would stop at, and the first case expects the
        // shown text to end before it.
        writeFile(QStringLiteral("license.txt"), QByteArray("<b>Licence</b> текст\0hidden", 27));
        writeFile(QStringLiteral("vesk.txt"), QByteArray("Statement"));
        container.registerInstance<IUpdateProcessor, FakeProcessor>(new FakeProcessor(&locator), NoTag);
        container.registerInstance<IUpdaterConfigurationModel, UpdaterConfigurationModel>(model, NoTag);
        container.registerInstance<IConfigurationFileManager, ConfigurationFileManager>(
            new ConfigurationFileManager(settingsDir.path()), NoTag);
        // setExitFunction hands back the function it replaces, which TearDown puts back.
        previousExit = EulaView::setExitFunction(&recordExit);
        lastExitCode = 0;
    }

    void TearDown() override
    {
        EulaView::setExitFunction(previousExit);
        // The files are removed after every case so that each case starts from what SetUp writes.
        // A file that is already gone, as after MissingTextFilesStopConstruction, is simply not
        // found.
        QFile::remove(appFile(QStringLiteral("license.txt")));
        QFile::remove(appFile(QStringLiteral("vesk.txt")));
        folderLock.unlock();
    }

    // The views look for license.txt and vesk.txt in the application directory, as the messages
    // checked in MissingTextFilesStopConstruction show.
    static QString appFile(const QString& name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name; }

    // ASSERT_TRUE needs a void function. A failed open returns from this helper and marks the case
    // as failed.
    static void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(appFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Reads the same updater.ini that the configuration-file manager writes under settingsDir. A
    // missing file or key gives an empty string, which cases read as nothing saved, and a saved
    // choice reads back as "true" or "false".
    QString savedVeskSetting()
    {
        QSettings ini(settingsDir.path() + QStringLiteral("/updater.ini"), QSettings::IniFormat);
        return ini.value(QStringLiteral("AgreementSettings/AgreedWithVesk")).toString();
    }

    QLockFile folderLock{appFile(QStringLiteral("agreement_views_test.lock"))};
    // Removed with its contents when the fixture is destroyed, so no case sees another's
    // updater.ini.
    QTemporaryDir settingsDir;
    FakeAgreements agreements;
    FakeLocator locator{&agreements};
    UpdaterConfigurationModel* model = new UpdaterConfigurationModel();
    QNimbleContainer container;
    FakeLocalizationManager localisation;
    EulaView::ExitFunction previousExit = nullptr;
};

TEST_F(AgreementViewsTest, EulaOkNeedsBothBoxesAndRecordsTimeFirst)
{
    EulaView dialog(&localisation, &container);
    const EulaForm& ui = dialog.form();
    EXPECT_EQ(ui.textBrowserAgreements->toPlainText(), QStringLiteral("Licence текст"));

    ui.checkboxEula->setChecked(true);
    EXPECT_FALSE(ui.buttonOk->isEnabled());
    ui.checkboxPrivacyPolicy->setChecked(true);
    EXPECT_TRUE(ui.buttonOk->isEnabled());
    ui.checkboxEula->setChecked(false);
    EXPECT_FALSE(ui.buttonOk->isEnabled());
    ui.checkboxEula->setChecked(true);

    // The click is queued with a zero delay so that it runs inside the modal loop that executeView
    // starts. A direct click would happen before that loop exists.
    QTimer::singleShot(0, ui.buttonOk, SLOT(click()));
    EXPECT_EQ(dialog.executeView(), 0);
    EXPECT_FALSE(dialog.isVisible());
    // The acceptance time must be recorded before either acceptance fact.
    EXPECT_EQ(agreements.calls, (std::vector<std::string>{"eulaAcceptanceTime", "eula", "privacyPolicy"}));
    // A lower bound on the recorded time, so an unset or zero time fails.
    EXPECT_GT(agreements.lastTime, 116444736000000000ull);
    EXPECT_EQ(agreements.refs, 0);
}

TEST_F(AgreementViewsTest, EulaFailureLeavesTheModalLoopAsException)
{
    EulaView dialog(&localisation, &container);
    // Makes the fake fail the "eula" call. The calls checked below show that the failing call
    // itself is not appended.
    agreements.failing = "eula";
    dialog.form().checkboxEula->setChecked(true);
    dialog.form().checkboxPrivacyPolicy->setChecked(true);
    QTimer::singleShot(0, dialog.form().buttonOk, SLOT(click()));
    // The exception thrown from the OK handler inside the modal loop must come out of executeView,
    // and it carries the message, source and code checked here.
    try {
        dialog.executeView();
        FAIL() << "no exception";
    } catch (const yla::SystemException& e) {
        EXPECT_EQ(std::u16string(e.Message().data()), u"Can't set EULA acceptance fact");
        EXPECT_STREQ(e.File(), "UpdaterGuiApplication/View/EulaView");
        EXPECT_EQ(e.Code(), static_cast<yla::result_t>(0x80000046u));
    }
    EXPECT_EQ(agreements.calls, (std::vector<std::string>{"eulaAcceptanceTime"}));
    EXPECT_EQ(lastExitCode, 0) << "a failure is reported, not taken for a refusal";
}

TEST_F(AgreementViewsTest, EveryRejectionOfTheEulaEndsTheProcess)
{
    const std::pair<const char*, std::function<void(EulaView&)>> ways[] = {
        {"Cancel", [](EulaView& dialog) { dialog.form().buttonCancel->click(); }},
        {"close button", [](EulaView& dialog) { dialog.close(); }},
        {"Escape", [](EulaView& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
    };
    // Each way gets a new dialog and a reset exit code. With the exit function replaced, a
    // rejected dialog does not end the process, so the loop goes on.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        lastExitCode = 0;
        EulaView dialog(&localisation, &container);
        dialog.show();
        way.second(dialog);
        EXPECT_EQ(lastExitCode, -2);
    }
    EXPECT_TRUE(agreements.calls.empty());
}

// Shows the dialog through executeView and types the keys, one by one, into the widget
// that has the keyboard focus. Returns whether the dialog was still open afterwards
// (it is then hidden, which ends executeView).
template <typename Dialog>
bool typeInto(Dialog& dialog, const std::vector<Qt::Key>& keys, QWidget** firstFocus = nullptr)
{
    // The lambda runs inside executeView's loop and writes through the reference before
    // executeView returns, so open is set when it is read.
    bool open = false;
    QTimer::singleShot(0, [&]() {
        // The dialog must be active before the focus widget can be read and before keys can be
        // sent to it.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        if (firstFocus)
            *firstFocus = QApplication::focusWidget();
        for (Qt::Key key : keys) {
            QWidget* target = QApplication::focusWidget();
            // Falls back to the dialog itself when nothing has focus, so a key is never sent to a
            // null widget.
            QTest::keyClick(target ? target : &dialog, key);
        }
        open = dialog.isVisible();
        // Hiding ends executeView whether or not the keys closed the dialog.
        dialog.hide();
    });
    dialog.executeView();
    return open;
}

TEST_F(AgreementViewsTest, TheKeyboardAloneAcceptsTheLicenceOrCancelsIt)
{
    struct Case {
        const char* name;
        std::vector<Qt::Key> keys;
        bool stillOpen;
        int exitCode;
        std::vector<std::string> recorded;
    };
    const std::vector<std::string> acceptance{"eulaAcceptanceTime", "eula", "privacyPolicy"};
    // Traced for "Space, Tab, Space, Enter": focus starts on the EULA box and Space ticks it, Tab
    // moves to the privacy box and Space ticks it, then Return presses the OK button that is now
    // enabled. The dialog closes and the three acceptance calls are recorded. Rejections show
    // stillOpen true because the exit function only records -2.
    const Case cases[] = {
        // OK is disabled and Cancel is not the default: Enter does nothing yet.
        {"Enter at once", {Qt::Key_Return}, true, 0, {}},
        {"Space, Tab, Space, Enter", {Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Return}, false, 0, acceptance},
        {"Enter on the keypad", {Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Enter}, false, 0, acceptance},
        // The disabled OK is passed over on the way to Cancel.
        {"Tab, Tab, Space", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space}, true, -2, {}},
        {"Escape after ticking both", {Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Escape}, true, -2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by the whole loop, so the fake's call list and the exit code are
        // cleared for each case.
        agreements.calls.clear();
        lastExitCode = 0;
        EulaView dialog(&localisation, &container);
        QWidget* firstFocus = nullptr;
        EXPECT_EQ(typeInto(dialog, c.keys, &firstFocus), c.stillOpen);
        EXPECT_EQ(firstFocus, dialog.form().checkboxEula);
        EXPECT_EQ(lastExitCode, c.exitCode);
        EXPECT_EQ(agreements.calls, c.recorded);
    }
}

TEST_F(AgreementViewsTest, EnterOnTheNetworkStatementNeverRecordsARefusal)
{
    {
        // Nothing ticked: OK is disabled and Enter records nothing (it used to press Cancel).
        VeskView dialog(&localisation, &container);
        QWidget* firstFocus = nullptr;
        EXPECT_TRUE(typeInto(dialog, {Qt::Key_Return}, &firstFocus));
        EXPECT_EQ(firstFocus, dialog.form().checkboxVesk);
        EXPECT_TRUE(agreements.calls.empty());
        EXPECT_TRUE(savedVeskSetting().isEmpty());
    }
    {
        // Focus starts on the statement box, so Space ticks it and Return presses OK. The consent
        // reaches the fake, which sees the three calls in order, and is saved as "true".
        VeskView dialog(&localisation, &container);
        EXPECT_FALSE(typeInto(dialog, {Qt::Key_Space, Qt::Key_Return}));
        EXPECT_EQ(agreements.calls, (std::vector<std::string>{"veskWasSet", "veskFactChangeTime", "vesk"}));
        EXPECT_TRUE(agreements.vesk);
        EXPECT_EQ(savedVeskSetting(), QStringLiteral("true"));
    }
}

TEST_F(AgreementViewsTest, MissingTextFilesStopConstruction)
{
    struct Case {
        const char* file;
        const char* message;
        std::function<void(AgreementViewsTest&)> build;
    };
    const Case cases[] = {
        {"license.txt", "EULA and Privacy Policy file not found in application directory in file license.txt",
         [](AgreementViewsTest& t) { EulaView view(&t.localisation, &t.container); }},
        {"vesk.txt", "VESK agreement file not found in application directory in file vesk.txt",
         [](AgreementViewsTest& t) { VeskView view(&t.localisation, &t.container); }},
    };
    // Each case deletes its own file and then builds only the view that reads it. VeskView still
    // builds with license.txt removed by the case before it.
    for (const Case& c : cases) {
        QFile::remove(appFile(QLatin1String(c.file)));
        try {
            c.build(*this);
            ADD_FAILURE() << c.file;
        } catch (const IORangeException& e) {
            // The exception is compared through what print writes, including the file name it
            // reports.
            std::ostringstream printed;
            e.print(printed);
            EXPECT_EQ(printed.str(), c.message);
        }
    }
}

TEST_F(AgreementViewsTest, VeskOkRecordsConsentAndCancelRecordsARefusal)
{
    struct Case {
        bool tick;
        bool useOk;
        bool recorded;
    };
    // Cancel declines even with the box ticked.
    for (const Case& c : {Case{false, false, false}, Case{true, true, true}, Case{true, false, false}}) {
        SCOPED_TRACE(testing::Message() << "ticked " << c.tick << " ok " << c.useOk);
        agreements.calls.clear();
        VeskView dialog(&localisation, &container);
        const VeskForm& ui = dialog.form();
        EXPECT_FALSE(ui.buttonOk->isEnabled());
        if (c.tick)
            ui.checkboxVesk->setChecked(true);
        EXPECT_EQ(ui.buttonOk->isEnabled(), c.tick);
        int notified = 0;
        // The connection is removed right after executeView, so the next case's dialog is not
        // counted here.
        QMetaObject::Connection watch = QObject::connect(model->agreementSettings()->agreedWithVesk(),
                                                         &BindableObject::valueChanged, [&](BindableObject*) { ++notified; });
        QTimer::singleShot(0, c.useOk ? ui.buttonOk : ui.buttonCancel, SLOT(click()));
        EXPECT_EQ(dialog.executeView(), 0);
        QObject::disconnect(watch);

        // Exactly one notification is expected in every case, a refusal included. The three
        // agreement calls are also made for a refusal, with vesk false and the file holding
        // "false".
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(model->agreementSettings()->agreedWithVesk()->value(), c.recorded);
        EXPECT_EQ(agreements.calls, (std::vector<std::string>{"veskWasSet", "veskFactChangeTime", "vesk"}));
        EXPECT_EQ(agreements.vesk, c.recorded);
        EXPECT_EQ(savedVeskSetting(), c.recorded ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

TEST_F(AgreementViewsTest, VeskWithoutAgreementsKeepsTheSettingButNotTheFile)
{
    // With the locator unavailable, pressing OK throws "Can't access agreements". The model
    // already holds true and updater.ini was never written, so the model is set before the
    // agreements are reached and the file after.
    locator.available = false;
    VeskView dialog(&localisation, &container);
    dialog.form().checkboxVesk->setChecked(true);
    QTimer::singleShot(0, dialog.form().buttonOk, SLOT(click()));
    try {
        dialog.executeView();
        FAIL() << "no exception";
    } catch (const yla::SystemException& e) {
        EXPECT_EQ(std::u16string(e.Message().data()), u"Can't access agreements");
        EXPECT_STREQ(e.File(), "UpdaterGuiApplication/View/VeskView");
    }
    EXPECT_TRUE(model->agreementSettings()->agreedWithVesk()->value());
    EXPECT_TRUE(savedVeskSetting().isEmpty());
}

}  // namespace


namespace {

// A settings file that cannot be written ends nothing: the choice is recorded in
// the agreements state, the file's failure is told as every save's is, and the
// dialog closes as after any choice.
TEST_F(AgreementViewsTest, VeskWithASettingsFileThatCannotBeWrittenTellsItAndGoesOn)
{
    // The box's main text comes from this localisation key, and its informative text names the
    // file and the system error.
    localisation.texts[QStringLiteral("SettingsNotSaved")] = QStringLiteral("Not saved.");
    const QString file = settingsDir.path() + QStringLiteral("/updater.ini");
    {
        QFile stored(file);
        ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
        stored.write("[AgreementSettings]\nAgreedWithVesk=false\n");
    }
    larkspan_testing::ReadOnlyFile locked(QFile::encodeName(file).toStdString());
    // The case is skipped where the platform cannot make the file read-only.
    if (!locked.Made())
        GTEST_SKIP() << "no file can be made read-only here";
    VeskView dialog(&localisation, &container);
    dialog.form().checkboxVesk->setChecked(true);
    QString told;
    // The click runs inside the modal loop. The message box it opens runs a loop of its own, and
    // the handler set with onNextModal records the box's texts and closes it so that the click can
    // return.
    QTimer::singleShot(0, [&] {
        onNextModal([&told](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            told = box ? box->text() + QLatin1Char('|') + box->informativeText() : QStringLiteral("no box");
            modal->close();
        });
        dialog.form().buttonOk->click();
    });
    EXPECT_EQ(dialog.executeView(), QDialog::Rejected);

    // Built from the file's canonical path and the strerror text of the error the read-only file
    // recorded, so the expected text matches the system's wording.
    EXPECT_EQ(told, QStringLiteral("Not saved.|The settings file ") + QFileInfo(file).canonicalFilePath() +
                        QStringLiteral(" cannot be written: ") + QString::fromLocal8Bit(std::strerror(locked.Error())));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(agreements.calls, (std::vector<std::string>{"veskWasSet", "veskFactChangeTime", "vesk"}));
    EXPECT_TRUE(agreements.vesk);
    EXPECT_TRUE(model->agreementSettings()->agreedWithVesk()->value());
    EXPECT_EQ(savedVeskSetting(), QStringLiteral("false"));
}

TEST_F(AgreementViewsTest, VeskClosingRecordsNothing)
{
    VeskView dialog(&localisation, &container);
    dialog.form().checkboxVesk->setChecked(true);
    // Closing the window with the box ticked must count as no choice: no agreement calls, the
    // model stays false and no file is written.
    QTimer::singleShot(0, &dialog, SLOT(close()));
    EXPECT_EQ(dialog.executeView(), QDialog::Rejected);
    EXPECT_TRUE(agreements.calls.empty());
    EXPECT_FALSE(model->agreementSettings()->agreedWithVesk()->value());
    EXPECT_TRUE(savedVeskSetting().isEmpty());
}

}  // namespace
