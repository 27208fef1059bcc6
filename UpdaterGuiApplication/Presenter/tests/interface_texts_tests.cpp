// The bundled interface and product texts against every key the program asks for. The
// keys are not listed here: every window is built, registered and retranslated, and
// every text the windows and presenters compose is asked for, over the bundled files;
// the test records what was asked and needs a text for each key a widget or a message
// can show.
#include "main_presenter_fixture.h"

#include "dialogs/applications_presenter.h"
#include "dialogs/settings_presenter.h"

#include "about/about_view.h"
#include "agreements/eula_view.h"
#include "agreements/vesk_view.h"
#include "applications/applications_view.h"
#include "catalogue/updater_configuration_file.h"
#include "localisation/localization_manager.h"
#include "main_window/updater_view.h"
#include "report/report_view.h"
#include "settings_dialog/settings_view.h"
#include "sheduler/sheduler_view.h"
#include "tray/tray_icon_view.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QTimer>

namespace {

// The bundled texts, with a record of every key asked for.
class RecordingTexts : public ILocalizationManager
{
    Q_OBJECT
public:
    RecordingTexts()
        : bundled({QStringLiteral(LARKSPAN_BUNDLE_SOURCE_DIR "/locale_ui.ini"),
                   QStringLiteral(LARKSPAN_BUNDLE_SOURCE_DIR "/locale_products.ini")})
    {
    }

    QString language() override { return bundled.language(); }
    QString text(QString key, QString prefix) override
    {
        asked.insert(lookupKey(key, prefix));
        return bundled.text(key, prefix);
    }
    QString displayText(QString key, QString prefix) override
    {
        asked.insert(lookupKey(key, prefix));
        return bundled.displayText(key, prefix);
    }
    bool isUiFilePresent() override { return bundled.isUiFilePresent(); }
    bool fileExists(const QString& fileName) override { return bundled.fileExists(fileName); }
    void setProductsOverrideFile(const QString&) override {}
    bool clearProductsOverride() override { return false; }

    static QString lookupKey(const QString& key, const QString& prefix)
    {
        return prefix.isEmpty() ? key : prefix + QLatin1Char(':') + key;
    }
    QString found(const QString& lookup)
    {
        const int colon = lookup.indexOf(QLatin1Char(':'));
        return colon < 0 ? bundled.text(lookup, QString()) : bundled.text(lookup.mid(colon + 1), lookup.left(colon));
    }

    LocalizationManager bundled;
    QSet<QString> asked;
};

// A registered widget shows its key's text only when it is of a kind that takes one.
bool takesText(const QWidget* widget)
{
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QCheckBox*>(widget) ||
           qobject_cast<const QRadioButton*>(widget) || qobject_cast<const QGroupBox*>(widget) ||
           qobject_cast<const QPushButton*>(widget);
}

// Closes the next modal window (a message box or a chooser) once it is up.
void closeNextModal()
{
    onNextModal([](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection); });
}

int answerAtOnce(QDialog*)
{
    return QDialog::Rejected;
}

class InterfaceTextsTest : public MainPresenterFixture
{
protected:
    void SetUp() override
    {
        // The agreement views read their texts beside the program, a folder the view
        // tests share; their lock keeps the two from meeting there.
        ASSERT_TRUE(folderLock.tryLock(120000));
        for (const char* name : {"license.txt", "vesk.txt"}) {
            QFile file(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("text");
        }
        catalogueFile = new UpdaterConfigurationFile(QStringLiteral(LARKSPAN_BUNDLE_SOURCE_DIR "/updater.xml"));
        container.registerInstance<IUpdaterConfigurationFile, UpdaterConfigurationFile>(catalogueFile, NoTag);
        previousRunner = SettingsView::setModalRunner(&answerAtOnce);
    }
    void TearDown() override
    {
        SettingsView::setModalRunner(previousRunner);
        for (const char* name : {"license.txt", "vesk.txt"})
            QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name));
        folderLock.unlock();
    }

    QLockFile folderLock{QCoreApplication::applicationDirPath() + QStringLiteral("/agreement_views_test.lock")};
    RecordingTexts texts;
    UpdaterConfigurationFile* catalogueFile = nullptr;
    SettingsView::ModalRunner previousRunner = nullptr;
};

// The presenter with the stop question asked for real (and closed at once).
class AskingPresenter : public UpdaterApplicationPresenter
{
public:
    using UpdaterApplicationPresenter::UpdaterApplicationPresenter;
    void ask()
    {
        closeNextModal();
        confirmStopAndExit();
    }
};

TEST_F(InterfaceTextsTest, EveryKeyTheProgramAsksForHasAText)
{
    // Every window, as the container builds them, registered and translated.
    UpdaterView mainWindow(&texts);
    TrayIconView tray(&texts);
    ShedulerView schedule(&texts);
    ReportView report(&texts);
    ApplicationsView applications(&texts);
    AboutView about(&texts);
    SettingsView settings(&texts, &container);
    EulaView eula(&texts, &container);
    VeskView vesk(&texts, &container);
    ApplicationsPresenter applicationsPresenter(&applications, model, &binding, &container);
    SettingsPresenter settingsPresenter(&settings, model, &binding, &container, &texts);
    model->componentSettings()->addComponent(QStringLiteral("QAV"), QStringLiteral("Antivirus"), QStringLiteral("Products"));
    model->componentSettings()->property("QAV").value<BindableBool*>()->setValue(true);
    AskingPresenter main(static_cast<IUpdaterView*>(&mainWindow), &tray, model, static_cast<IGuiBinding*>(&binding),
                         &texts, &container);
    main.run();
    applications.selectFirstGroup();

    // Every schedule described, the next start of each, the configuration-update texts.
    for (int type = 0; type <= 4; ++type) {
        model->shedulerSettings()->shedulerType()->setValue(type);
        model->shedulerSettings()->useTime()->setValue(true);
        model->shedulerSettings()->time()->setValue(QTime(9, 0));
        main.shedulerDescription();
        main.nextStartDescription(QDateTime::currentDateTime());
        QMetaObject::invokeMethod(&schedule, "sheduleTypeChanged", Q_ARG(int, type));
    }
    emit configManager->newVersionLoaded(1700000000u);
    main.ask();
    // A settings file that cannot be written (a folder in its place).
    ASSERT_TRUE(QDir().mkpath(settingsFile()));
    closeNextModal();
    emit MainPresenterFixture::settingsPresenter->settingsChanged();

    // The result line of every outcome the update processor itself finishes with; a
    // failure carries the updater's own words, which fall back to the general text.
    const QString failure = QStringLiteral("Index_file_not_found_'index/u0607g.xml'");
    for (const QString& outcome : {QStringLiteral("Retranslation_successful"), QStringLiteral("All_files_are_up-to-date"),
                                   QStringLiteral("Operation_cancelled"),
                                   QStringLiteral("New_bases_description_detected._Please,_update_you_version_of_Larkspan"),
                                   failure})
        mainWindow.setCodeSucs(outcome);

    // The messages of the dialogs.
    closeNextModal();
    QMetaObject::invokeMethod(&schedule, "okButtonClicked");
    const SettingsClass& form = settings.form();
    form.SourceCustom->setChecked(true);
    form.SourceCustomPath->clear();
    form.MoveToCustomFolder->setChecked(true);
    form.UpdatesFolder->clear();
    form.TempFolder->clear();
    form.DownloadLocalizations->setText(QStringLiteral("en:ru"));
    form.PortProxyServer->setValue(0);
    settings.applyButtonEnabled(true);
    form.Apply->click();
    QMetaObject::invokeMethod(&settings, "pushButtonSelectSourceFolderClick");
    closeNextModal();
    QMetaObject::invokeMethod(&settings, "pushButtonSelectReportFileClick");
    QTimer::singleShot(0, &settings, &QDialog::reject);
    settingsPresenter.run();

    // What was asked for needs a text, but the keys of registered widgets that show no
    // text, and the updater's own failure words.
    QSet<QString> silent{RecordingTexts::lookupKey(failure, QStringLiteral("Results"))};
    const QList<const View*> windows = {&mainWindow, &schedule, &report, &applications, &about, &settings, &eula, &vesk};
    int registered = 0;
    for (const View* window : windows) {
        const QMap<QString, QWidget*> registry = window->widgets();
        for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
            ++registered;
            if (!takesText(it.value()))
                silent.insert(it.key());
            else
                EXPECT_TRUE(texts.asked.contains(it.key())) << it.key().toStdString() << " was never asked for";
        }
    }
    EXPECT_GT(registered, 120) << "every window registered its widgets";
    QStringList missing;
    for (const QString& key : texts.asked) {
        // A schedule type without a unit asks for the prefix alone; its label is hidden.
        if (key.endsWith(QLatin1Char(':')))
            continue;
        if (!silent.contains(key) && texts.found(key).isEmpty())
            missing << key;
    }
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << "no text for: " << missing.join(QStringLiteral(", ")).toStdString();
    EXPECT_GT(texts.asked.size(), 150) << "the windows and presenters were all asked";
}

} // namespace

#include "interface_texts_tests.moc"
