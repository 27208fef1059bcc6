/*
 * Builds the VESK statement dialog and reads its text from vesk.txt in the application directory.
 * It records the user's choice in three places: the configuration model's agreement settings, the
 * host agreements state and the settings file. OK records the check box's flag and Cancel records
 * false. A failure while recording is kept and the dialog is rejected, and executeView rethrows it
 * after exec returns. A settings file that cannot be saved is only reported in a message box.
 */
#include "agreements/vesk_view.h"

#include "base/form_helpers.h"
#include "base/message_box.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

#include "agreements/agreement_text.h"
#include "agreements/agreements_access.h"
#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"
#include "settings/configuration_file_manager.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"
#include "yla/util/datetime.h"

namespace {

const char* const kVeskViewSource = "UpdaterGuiApplication/View/VeskView";

const QString& statementPath()
{
    // Built on the first call and reused; a QCoreApplication must exist by then.
    static const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/vesk.txt");
    return path;
}

}  // namespace

void VeskForm::setupUi(QDialog* dialog)
{
    const QFont font = setUpAgreementFrame(dialog, "Vesk", &buttonCancel, &buttonOk);
    checkboxVesk = new QCheckBox(dialog);
    checkboxVesk->setObjectName(QStringLiteral("checkboxVesk"));
    checkboxVesk->setGeometry(20, 280, 411, 51);
    checkboxVesk->setFont(font);
    textBrowserVeskAgreement = new QTextBrowser(dialog);
    textBrowserVeskAgreement->setObjectName(QStringLiteral("textBrowserVeskAgreement"));
    textBrowserVeskAgreement->setGeometry(20, 40, 401, 231);
    labelVesk = new QLabel(dialog);
    labelVesk->setObjectName(QStringLiteral("labelVesk"));
    labelVesk->setGeometry(20, 10, 361, 16);
    labelVesk->setFont(font);

    checkboxVesk->setText(QStringLiteral("VESK"));
    labelVesk->setText(QStringLiteral("TextLabel"));
    // Tab goes from the box to OK, then Cancel, and ends on the text.
    setAgreementKeyboardOrder(checkboxVesk, {buttonOk, buttonCancel}, textBrowserVeskAgreement);
    QMetaObject::connectSlotsByName(dialog);
}

VeskView::VeskView(ILocalizationManager* localizationManager, QNimbleContainer* container)
    : QDialog(nullptr), localizationManager(localizationManager), container(container)
{
    ui.setupUi(this);

    // Every connect result is folded into one flag, so any single failed connection throws once,
    // after all are tried.
    bool connected = static_cast<bool>(connect(localizationManager, SIGNAL(languageChanged()), this, SLOT(languageChanged())));
    connected = static_cast<bool>(connect(ui.buttonOk, SIGNAL(clicked()), this, SLOT(okButtonClicked()))) && connected;
    connected = static_cast<bool>(connect(ui.buttonCancel, SIGNAL(clicked()), this, SLOT(cancelButtonClicked()))) && connected;
    connected = static_cast<bool>(connect(ui.checkboxVesk, SIGNAL(stateChanged(int)), this, SLOT(veskStateChanged()))) && connected;
    // Connected after veskStateChanged, and Qt calls slots in connection order, so the flag is
    // already updated when OK's state is set.
    connected = static_cast<bool>(connect(ui.checkboxVesk, SIGNAL(stateChanged(int)), this, SLOT(okButtonStateChanged()))) && connected;
    if (!connected)
        throw RuntimeInitializationException("View signals initialize failed");

    for (QWidget* widget : std::initializer_list<QWidget*>{ui.buttonOk, ui.buttonCancel, ui.checkboxVesk,
                                                           ui.textBrowserVeskAgreement, ui.labelVesk})
        insertWidget(widget, widget->objectName());

    languageChanged();
    setWindowTitle(localizationManager->displayText(QStringLiteral("dialogVesk"), QString()));
    setWindowIcon(QIcon(kSmallIconPath));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

    // A missing or unopenable vesk.txt throws out of the constructor after the widgets are built.
    ui.textBrowserVeskAgreement->setText(readAgreementText(statementPath(), "vesk.txt",
                                                           "VESK agreement file not found in application directory",
                                                           "Cannot open VESK agreement file"));
}

void VeskView::recordChoice(bool choice)
{
    NimbleHolder<IUpdaterConfigurationModel> model(container, AnyTag);
    AgreementSettings* settings = model->agreementSettings();
    BindableBool* agreed = settings->agreedWithVesk();
    // The model value is set and its observers notified before any agreements call. If a later
    // call throws, the model keeps the new choice.
    agreed->variant() = QVariant(choice);
    agreed->notify();

    {
        // The agreements reference is held until the settings file has been saved, and it is
        // released when the block ends.
        AgreementsAccess agreements(container, kVeskViewSource);
        // Order: the "was set" fact, then the change time, then the choice. The first failure
        // throws and skips the rest, including the file save.
        agreements.check(agreements->SetVeskWasSet(true), u"Can't set the fact that vesk agreement was set");
        const uint64_t now = yla::NowSince1601();
        agreements.check(agreements->SetVeskFactChangeTime(now), u"Can't set the vesk fact change time");
        agreements.check(agreements->SetVesk(choice), u"Can't set vesk agreement");

        NimbleHolder<IConfigurationFileManager> fileManager(container, AnyTag);
        try {
            // Only IOException is caught here; any other exception from the save reaches finish,
            // which keeps it and rejects the dialog.
            fileManager->saveSettings(settings, fileManager->fileName());
        } catch (const IOException& failure) {
            // The choice is recorded in the agreements state: a settings file that
            // cannot take it is told as every save is, and the start goes on.
            showFailureBox(localizationManager,
                           localizationManager->displayText(QStringLiteral("SettingsNotSaved"), QString()),
                           QString::fromUtf8(failure.what()));
        }
    }
}

void VeskView::languageChanged() { retranslateWidgets(localizationManager); }
void VeskView::showView() { show(); }
void VeskView::hideView() { hide(); }

int VeskView::executeView()
{
    const int result = exec();
    // Rethrows a failure kept by finish; otherwise the result of exec is returned.
    failure.rethrowPending();
    return result;
}

void VeskView::okButtonClicked()
{
    // OK is enabled only while the box is ticked.
    finish(veskAccepted);
}

void VeskView::cancelButtonClicked()
{
    // Cancel declines, whatever the box shows.
    finish(false);
}

void VeskView::finish(bool choice)
{
    try {
        // OK and Cancel both end up here and differ only in the choice they pass.
        recordChoice(choice);
    } catch (...) {
        failure.keepCurrent();
        // VeskView does not override reject, so this only ends the modal loop with Rejected.
        reject();
        return;
    }
    // Hiding the dialog ends the modal loop of exec.
    hideView();
}
// Toggles on each real state change; the box and the flag both start unticked.
void VeskView::veskStateChanged() { veskAccepted = !veskAccepted; }
// OK follows the box, so okButtonClicked always records true.
void VeskView::okButtonStateChanged() { ui.buttonOk->setEnabled(veskAccepted); }
