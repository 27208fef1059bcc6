/*
 * Runs the settings dialog. It wires the form's widgets to slots and forwarded signals and
 * registers them by name, switches pages, and validates fields before emitting applySettings. The
 * network-statement box (AgreedWithVesk) has its own path. Its change is written to the agreements
 * state during apply, and the processor is asked to refresh. If the refresh reports a failed
 * registration, or any step fails, the stored value and time are written back and the box is
 * flipped back. A failure from that path is kept, the dialog is rejected, and executeView rethrows
 * the failure to its caller. Message boxes and the folder chooser run through a replaceable modal
 * runner.
 */
#include "settings_dialog/settings_view.h"

#include "base/form_helpers.h"
#include "base/message_box.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QSpinBox>
#include <QToolButton>

#include "agreements/agreements_access.h"
#include <memory>
#include "container/qnimble_container.h"
#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"
#include "processor/update_processor_interface.h"
#include "settings/setting_limits.h"
#include "yla/util/datetime.h"

namespace {

// This is passed to AgreementsAccess as the source of the changes made by recordVeskChoice.
const char* const kSettingsViewSource = "UpdaterGuiApplication/View/SettingsView";

int execModal(QDialog* dialog) { return dialog->exec(); }
// One runner is shared by every SettingsView. It runs the validation boxes and the folder chooser,
// but not executeView's exec or the save-file dialog.
SettingsView::ModalRunner modalRunner = &execModal;

}  // namespace

// The previous runner is returned so the caller can put it back later.
SettingsView::ModalRunner SettingsView::setModalRunner(ModalRunner runner)
{
    const ModalRunner previous = modalRunner;
    modalRunner = runner;
    return previous;
}

SettingsView::SettingsView(ILocalizationManager* localizationManager, QNimbleContainer* container)
    : QDialog(nullptr), localizationManager(localizationManager), container(container)
{
    // This must come before connectSignals and registerWidgets, which use the widgets it creates.
    ui.setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connectSignals();
    registerWidgets();
    ui.widget_download->hide();
    ui.widget_connection->hide();
    ui.widget_LogSettings->hide();
    ui.label->hide();
    setWindowIcon(QIcon(kSmallIconPath));
    // General is the only page left visible above, and this marks its button as current.
    setPageGeneral();
    ui.Apply->setEnabled(false);
    // The validator is parented to the line edit, so it is deleted with it. Empty text is not
    // rejected while typing, and validateFields fills it with "64" when size-based deletion is
    // chosen.
    ui.SizeLogFileValue->setValidator(new QRegExpValidator(
        QRegExp(QStringLiteral("[1-9]\\d{0,7}"), Qt::CaseSensitive, QRegExp::RegExp), ui.SizeLogFileValue));

    // The font ends as "MS Shell Dlg 2" at 12 pixels. The family and pixel size set next replace
    // the ones given to the constructor.
    QFont font(QStringLiteral("Tahoma"), 12);
    font.setFamily(QStringLiteral("MS Shell Dlg 2"));
    font.setPixelSize(12);
    for (QWidget* widget : std::initializer_list<QWidget*>{ui.labelHeaderTextOptionConnection,
                                                           ui.labelHeaderTextGeneralSettings,
                                                           ui.labelHeaderTextOptionDownloads, ui.headerReports,
                                                           ui.AddIconToTray})
        widget->setFont(font);
}

// String-based connections fail at run time by returning an invalid connection. track ANDs them
// all, so every connect is still attempted and a single failure makes the method throw at the end.
void SettingsView::connectSignals()
{
    bool connected = true;
    auto track = [&connected](const QMetaObject::Connection& connection) { connected = connected && connection; };
    track(connect(localizationManager, SIGNAL(languageChanged()), this, SLOT(languageChanged())));
    track(connect(ui.pushButton_reportFileSettings, SIGNAL(clicked()), this, SIGNAL(pushButtonReportSettings())));
    track(connect(ui.ButtonSelectSourceFolder, SIGNAL(clicked()), this, SLOT(pushButtonSelectSourceFolderClick())));
    track(connect(ui.ButtonSelectUpdatesFolder, SIGNAL(clicked()), this, SLOT(pushButtonSelectUpdatesFolderClick())));
    track(connect(ui.ButtonSelectTempFolder, SIGNAL(clicked()), this, SLOT(pushButtonSelectTempFolderClick())));
    track(connect(ui.pushButtonSelectReportName, SIGNAL(clicked()), this, SLOT(pushButtonSelectReportFileClick())));
    track(connect(ui.clearReport, SIGNAL(clicked()), this, SIGNAL(pushButtonClearReport())));
    track(connect(ui.RestoreSettings, SIGNAL(clicked()), this, SIGNAL(restoreSettings())));
    track(connect(ui.Apply, SIGNAL(clicked()), this, SLOT(clickedApplyButton())));
    track(connect(ui.Ok, SIGNAL(clicked()), this, SLOT(clickedOkButton())));
    track(connect(ui.PageGeneral, SIGNAL(clicked()), this, SLOT(setPageGeneral())));
    track(connect(ui.PageConnections, SIGNAL(clicked()), this, SLOT(setPageConnections())));
    track(connect(ui.PageDownloads, SIGNAL(clicked()), this, SLOT(setPageDownloads())));
    track(connect(ui.PageReports, SIGNAL(clicked()), this, SLOT(setPageReports())));
    track(connect(ui.PortProxyServer, SIGNAL(valueChanged(int)), this, SLOT(valuePortProxyServerChanged(int))));
    track(connect(ui.AgreedWithVesk, SIGNAL(stateChanged(int)), this, SLOT(veskStateChanged())));
    {
        // Resolving the processor may build it, with the whole component start-up.
        NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
        // This signal only counts while recordVeskChoice is refreshing, because
        // invertVeskCheckboxState checks recordingVesk.
        track(connect(processor.get(), SIGNAL(registerAgreementsInfoFailed()), this, SLOT(invertVeskCheckboxState())));
    }
    if (!connected)
        throw RuntimeInitializationException("View signals initialize failed");
}

// Names whose widget is not found are skipped, and each found widget goes to insertWidget under
// its name.
void SettingsView::registerWidgets()
{
    const QStringList names = {
        "labelReports", "SpecifiedProxyWidget", "ProxyAuthenticationWidget", "CustomUpdatesSourceWidget",
        "CustomDirectoriesWidget", "TrayIconConfigurationWidget", "PageDownloads", "PageConnections", "PageGeneral",
        "PageReports", "TimeoutConnection", "UsePassiveFtpMode", "UseProxyServer",
        "AutomaticallyDetectProxyServerSettings", "UseSpecifiedProxyServerSettings", "AddressProxyServer",
        "PortProxyServer", "UseAuthenticationProxyServer", "UserNameProxyServer", "PasswordProxyServer",
        "ByPassProxyServer", "SaveReportsToFile", "AppendToPreviousFile", "CreateCrashDumpFile", "TurnTrace",
        "AddIconToTray", "MinimizeProgramUponTermination", "AnimateIcon", "SourceQuorvaneServer", "SourceCustom",
        "SourceCustomPath", "MoveToCurrentFolder", "MoveToCustomFolder", "UpdatesFolder", "TempFolder",
        "ClearTempFolder", "ButtonSelectSourceFolder", "ButtonSelectUpdatesFolder", "ButtonSelectTempFolder",
        "labelTempFolder", "labelUpdatesFolder", "labelProxyAdress", "labelProxyPort", "labelLoginProxyPassword",
        "labelLoginProxyName", "labelTimeOutConnection", "groupNameGeneral", "labelHeaderTextGeneralSettings",
        "labelGeneral", "groupNameConnections", "groupNameDownload", "labelHeaderTextOptionDownloads",
        "labelGroupDesc", "headerReports", "SizeLogFileText", "dataCreatedLogFileText", "dataModifiedLogFileText",
        "dataAccessedLogFileText", "DeleteIfSize", "labelSizeLog", "labelReportFileName", "clearReport",
        "ReportFileName", "DeleteIfNumDay", "NoChangeLogFile", "SizeLogFileValue", "NumDayLifeLOgFileValue", "Ok",
        "Cancel", "Apply", "RestoreSettings", "SettingsHeaderWindowName", "unitText",
        "labelHeaderTextOptionConnection", "SpaceConnection", "SpaceProxyServer", "SpacelSourceOfUpdates",
        "SpacelMoveUpdatesToFolder", "DownloadPatches", "RetranslateDiffs", "DownloadLocalizations",
        "labelDownloadLocalizations", "SpacelAdvancedSettings", "AgreedWithVesk"};
    for (const QString& name : names) {
        // Four labels are registered under a name with a small first letter.
        QString objectName = name;
        // For example, "dataCreatedLogFileText" is looked up as "DataCreatedLogFileText", and
        // "unitText" as "UnitText", but each is inserted under its original name.
        if (name.startsWith(QLatin1String("data")) || name == QLatin1String("unitText"))
            objectName[0] = objectName[0].toUpper();
        QWidget* widget = findChild<QWidget*>(objectName);
        if (widget)
            insertWidget(widget, name);
    }
}

// adjustSize lets the label grow to its new text. The same holds for the modified and size texts,
// but not for the accessed text below.
void SettingsView::setReportFileCreatedText(const QString& text)
{
    ui.DataCreatedLogFileText->setText(text);
    ui.DataCreatedLogFileText->adjustSize();
}

void SettingsView::setReportFileModifiedText(const QString& text)
{
    ui.DataModifiedLogFileText->setText(text);
    ui.DataModifiedLogFileText->adjustSize();
}

void SettingsView::setReportFileSizeText(const QString& text)
{
    ui.SizeLogFileText->setText(text);
    ui.SizeLogFileText->adjustSize();
}

void SettingsView::setReportFileAccessedText(const QString& text) { ui.DataAccessedLogFileText->setText(text); }
void SettingsView::setReportSizeValue(const QString& text) { ui.SizeLogFileValue->setText(text); }
// The raw text is returned. It may be empty until validateFields fills it.
QString SettingsView::reportSizeValue() { return ui.SizeLogFileValue->text(); }
void SettingsView::applyButtonEnabled(bool isEnable) { ui.Apply->setEnabled(isEnable); }
void SettingsView::setTrayIconConfigurationEnabled(bool enabled) { ui.TrayIconConfigurationWidget->setEnabled(enabled); }
void SettingsView::disableProxyAuthentication() { ui.ProxyAuthenticationWidget->setEnabled(false); }
void SettingsView::setReportFileWidgetEnabled(bool enabled) { ui.WidgetReportFileName->setEnabled(enabled); }
void SettingsView::setViewModal(bool value) { setModal(value); }
void SettingsView::showView() { show(); }
void SettingsView::hideView() { hide(); }

// A failure kept by applyChanges during the run is rethrown here, after exec has returned, instead
// of inside the event loop.
int SettingsView::executeView()
{
    const int result = exec();
    failure.rethrowPending();
    return result;
}

void SettingsView::mousePressEvent(QMouseEvent*) {}

void SettingsView::languageChanged()
{
    retranslateWidgets(localizationManager);
    setWindowTitle(localizationManager->displayText(QStringLiteral("SettingsWindowsTitle"), QString()));
}

// setValue emits valueChanged again, but with an in-range value, so the recursion ends after one
// step.
void SettingsView::valuePortProxyServerChanged(int valuePortProxyServer)
{
    if (valuePortProxyServer < ui.PortProxyServer->minimum())
        ui.PortProxyServer->setValue(ui.PortProxyServer->minimum());
    else if (valuePortProxyServer > ui.PortProxyServer->maximum())
        ui.PortProxyServer->setValue(ui.PortProxyServer->maximum());
}

void SettingsView::setNowCustomFolderView()
{
    ui.ButtonSelectSourceFolder->setEnabled(false);
    ui.SourceCustomPath->setEnabled(false);
    ui.CustomDirectoriesWidget->setEnabled(false);
}

// For example, PageDownloads becomes disabled and the other three page buttons are enabled.
void SettingsView::selectPage(QPushButton* current)
{
    for (QPushButton* button : {ui.PageGeneral, ui.PageConnections, ui.PageDownloads, ui.PageReports})
        button->setEnabled(button != current);
}

void SettingsView::setPageGeneral() { selectPage(ui.PageGeneral); }
void SettingsView::setPageConnections() { selectPage(ui.PageConnections); }
void SettingsView::setPageDownloads() { selectPage(ui.PageDownloads); }
void SettingsView::setPageReports() { selectPage(ui.PageReports); }

// Each failed check opens its own box. For example, a custom source with an empty path and a ':'
// in DownloadLocalizations gives two boxes in turn, and fieldsValid ends false.
void SettingsView::validateFields()
{
    fieldsValid = true;
    if (ui.SourceCustom->isChecked() && ui.SourceCustomPath->text().isEmpty())
        showValidationMessage(QStringLiteral("FieldSourcePathEmpty"));
    if (ui.MoveToCustomFolder->isChecked() && ui.UpdatesFolder->text().isEmpty())
        showValidationMessage(QStringLiteral("FieldUpdatesFolderEmpty"));
    if (ui.MoveToCustomFolder->isChecked() && ui.TempFolder->text().isEmpty())
        showValidationMessage(QStringLiteral("FieldTempFolderEmpty"));
    // This is a fill, not a failure: fieldsValid stays true for this case.
    if (ui.DeleteIfSize->isChecked() && ui.SizeLogFileValue->text().isEmpty())
        ui.SizeLogFileValue->setText(QStringLiteral("64"));
    if (ui.DownloadLocalizations->text().contains(QLatin1Char(':')))
        showValidationMessage(QStringLiteral("FieldDownloadLocalizationsBadSymbol"));
    if (!isProxyPort(ui.PortProxyServer->value()))
        showValidationMessage(QStringLiteral("FieldPortProxyServerOutOfRange"),
                              QString::number(ui.PortProxyServer->value()));
}

// The text is shown as rich text inside the paragraph tags, so the value is HTML-escaped before it
// replaces "%d". For example, a port of 8080 becomes "8080" in the message.
void SettingsView::showValidationMessage(const QString& messageKey, const QString& value)
{
    QMessageBox box;
    box.setWindowIcon(QIcon(kSmallIconPath));
    box.setWindowTitle(kProductTitle);
    box.addButton(localizationManager->displayText(QStringLiteral("Ok"), QString()), QMessageBox::ActionRole);
    QString text = localizationManager->displayText(messageKey, QString());
    if (!value.isNull())
        text.replace(QStringLiteral("%d"), value.toHtmlEscaped());
    box.setText(QStringLiteral("<p align='center'>") + text + QStringLiteral("</p>"));
    box.setIcon(QMessageBox::NoIcon);
    keepTitleVisible(&box);
    // fieldsValid is cleared only after the box has been closed.
    modalRunner(&box);
    fieldsValid = false;
}

// On a validation failure the Apply button's state is left as it was.
void SettingsView::clickedApplyButton()
{
    if (applyChanges())
        ui.Apply->setEnabled(true);
}

// applyChanges returns true even when recording failed. In that case it has already rejected the
// dialog, so the pending check keeps accept from running.
void SettingsView::clickedOkButton()
{
    if (applyChanges() && !failure.pending())
        accept();
}

// Validation must pass first. Recording errors are captured rather than thrown, so applySettings
// is still emitted. The kept failure and reject then end exec, and executeView rethrows the
// failure.
bool SettingsView::applyChanges()
{
    validateFields();
    if (!fieldsValid)
        return false;
    // The network-statement choice goes to the agreements state first: whatever it ends
    // as, the box shows it, and the apply below carries the same value into the settings.
    std::exception_ptr recordingFailure;
    if (veskChanged) {
        try {
            recordVeskChoice();
        } catch (...) {
            recordingFailure = std::current_exception();
        }
    }
    emit applySettings();
    if (recordingFailure) {
        // The failure leaves through executeView.
        failure.keep(recordingFailure);
        reject();
    }
    return true;
}

// The stored value and time are read before anything is written, so a later failure can write both
// back. If the read itself fails, storedRead stays false and only the box is reset, to veskBefore.
// If creating agreements throws, storedRead is also false, so the null pointer is never
// dereferenced.
void SettingsView::recordVeskChoice()
{
    const bool choice = ui.AgreedWithVesk->isChecked();
    // Until the stored fact is read, the box's state before the change stands for it.
    bool stored = veskBefore;
    uint64_t storedTime = 0;
    bool storedRead = false;
    std::unique_ptr<AgreementsAccess> agreements;
    try {
        NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
        agreements = std::make_unique<AgreementsAccess>(container, kSettingsViewSource);
        agreements->check((*agreements)->GetVesk(&stored), u"Can't get vesk agreement");
        agreements->check((*agreements)->GetVeskFactChangeTime(&storedTime), u"Can't get the vesk fact change time");
        storedRead = true;
        const uint64_t now = yla::NowSince1601();
        agreements->check((*agreements)->SetVeskFactChangeTime(now), u"Can't set the vesk fact change time");
        agreements->check((*agreements)->SetVesk(choice), u"Can't set agreements");
        registrationFailed = false;
        // recordingVesk is set only around the refresh, so a registrationFailed signal emitted
        // during it sets registrationFailed.
        recordingVesk = true;
        processor->refreshAgreementsInfo();
        recordingVesk = false;
    } catch (...) {
        recordingVesk = false;
        if (storedRead)
            restoreStoredChoice(*agreements, stored, storedTime);
        showVeskChoice(stored);
        throw;
    }
    // The refresh returned normally but reported a failed registration. Both stored facts are
    // written back, and the box shows the stored value again.
    if (registrationFailed) {
        restoreStoredChoice(*agreements, stored, storedTime);
        showVeskChoice(stored);
    }
    veskChanged = false;
}

void SettingsView::restoreStoredChoice(AgreementsAccess& agreements, bool stored, uint64_t storedTime)
{
    // Best effort: the state may be out of reach, which is why the recording failed.
    agreements->SetVesk(stored);
    agreements->SetVeskFactChangeTime(storedTime);
}

// The box is flipped only when it differs from stored. invertVeskBox's flag makes the resulting
// stateChanged a no-op.
void SettingsView::showVeskChoice(bool stored)
{
    if (ui.AgreedWithVesk->isChecked() != stored)
        invertVeskBox();
    veskChanged = false;
}

// veskBefore is taken only on the first change since the last record. For example, checked then
// unchecked sets it to true, and checking again keeps it true.
void SettingsView::veskStateChanged()
{
    if (veskReverting) {
        veskReverting = false;
        return;
    }
    if (!veskChanged)
        veskBefore = !ui.AgreedWithVesk->isChecked();
    veskChanged = true;
}

// The box itself is put back later, by recordVeskChoice through showVeskChoice, after the refresh
// returns.
void SettingsView::invertVeskCheckboxState()
{
    // Registrations that fail at other times (an update run's start) are not this
    // dialog's business: its box shows what it recorded.
    if (recordingVesk)
        registrationFailed = true;
}

// setCheckState emits stateChanged immediately. The flag makes veskStateChanged skip that one
// call.
void SettingsView::invertVeskBox()
{
    veskReverting = true;
    const Qt::CheckState state = ui.AgreedWithVesk->checkState();
    if (state == Qt::Checked)
        ui.AgreedWithVesk->setCheckState(Qt::Unchecked);
    else if (state == Qt::Unchecked)
        ui.AgreedWithVesk->setCheckState(Qt::Checked);
}

// The chooser has no parent and accepts directories only. The field changes only when the chooser
// is accepted with exactly one selection, so cancelling leaves the text as it was.
void SettingsView::selectFolder(QLineEdit* lineEdit)
{
    QFileDialog chooser(nullptr, QString(), QString(), QString());
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly, true);
    chooser.setViewMode(QFileDialog::List);
    chooser.setWindowIcon(QIcon(kSmallIconPath));
    chooser.setWindowTitle(localizationManager->displayText(QStringLiteral("SettingsWindowsTitleFindFolderDialog"), QString()));
    if (modalRunner(&chooser) == QDialog::Accepted && chooser.selectedFiles().size() == 1)
        lineEdit->setText(chooser.selectedFiles().first());
}

// The current text is the starting path. An empty answer means the dialog was cancelled, and the
// field is left unchanged.
void SettingsView::selectReportFile(QLineEdit* lineEdit)
{
    const QString answer = QFileDialog::getSaveFileName(
        this, localizationManager->displayText(QStringLiteral("SettingsWindowsTitleFindFileDialog"), QString()),
        lineEdit->text(), tr("Text Files (*.txt)"));
    if (!answer.isEmpty())
        lineEdit->setText(answer);
}

// Each browse button writes its choice into the field next to it.
void SettingsView::pushButtonSelectSourceFolderClick() { selectFolder(ui.SourceCustomPath); }
void SettingsView::pushButtonSelectUpdatesFolderClick() { selectFolder(ui.UpdatesFolder); }
void SettingsView::pushButtonSelectTempFolderClick() { selectFolder(ui.TempFolder); }
void SettingsView::pushButtonSelectReportFileClick() { selectReportFile(ui.ReportFileName); }
