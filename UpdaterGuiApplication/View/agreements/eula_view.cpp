/*
 * Builds the EULA and privacy-policy dialog and loads its text from license.txt in the application
 * directory. Each check box flips its own flag on every change, and OK is enabled only while both
 * flags are set. OK records the acceptance through AgreementsAccess. Cancel, Escape and closing
 * the window all end the process with status -2 through a replaceable exit function. A failure
 * while recording is kept by ModalFailure and the dialog is rejected; executeView rethrows it once
 * exec returns.
 */
#include "agreements/eula_view.h"

#include "base/form_helpers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

#include <cstdlib>

#include "agreements/agreement_text.h"
#include "agreements/agreements_access.h"
#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"
#include "yla/util/datetime.h"

namespace {

const char* const kEulaViewSource = "UpdaterGuiApplication/View/EulaView";
// Shared by the whole process; setExitFunction swaps it and returns the previous function so a
// caller can put it back.
EulaView::ExitFunction exitFunction = &std::exit;

const QString& licensePath()
{
    // Built on the first call and reused afterwards; a QCoreApplication must already exist by
    // then.
    static const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/license.txt");
    return path;
}

}  // namespace

void EulaForm::setupUi(QDialog* dialog)
{
    const QFont font = setUpAgreementFrame(dialog, "Eula", &buttonCancel, &buttonOk);
    checkboxEula = new QCheckBox(dialog);
    checkboxEula->setObjectName(QStringLiteral("checkboxEula"));
    checkboxEula->setGeometry(20, 280, 411, 51);
    checkboxEula->setFont(font);
    checkboxPrivacyPolicy = new QCheckBox(dialog);
    checkboxPrivacyPolicy->setObjectName(QStringLiteral("checkboxPrivacyPolicy"));
    checkboxPrivacyPolicy->setGeometry(20, 340, 411, 51);
    checkboxPrivacyPolicy->setFont(font);
    textBrowserAgreements = new QTextBrowser(dialog);
    textBrowserAgreements->setObjectName(QStringLiteral("textBrowserAgreements"));
    textBrowserAgreements->setGeometry(20, 40, 401, 231);
    labelEula = new QLabel(dialog);
    labelEula->setObjectName(QStringLiteral("labelEula"));
    labelEula->setGeometry(20, 10, 361, 16);
    labelEula->setFont(font);

    checkboxEula->setText(QStringLiteral("EULA"));
    checkboxPrivacyPolicy->setText(QStringLiteral("Privacy policy"));
    labelEula->setText(QStringLiteral("TextLabel"));
    // Tab goes from the EULA box to the privacy box, then OK, then Cancel, and ends on the text.
    setAgreementKeyboardOrder(checkboxEula, {checkboxPrivacyPolicy, buttonOk, buttonCancel}, textBrowserAgreements);
    QMetaObject::connectSlotsByName(dialog);
}

EulaView::ExitFunction EulaView::setExitFunction(ExitFunction function)
{
    const ExitFunction previous = exitFunction;
    exitFunction = function;
    return previous;
}

EulaView::EulaView(ILocalizationManager* localizationManager, QNimbleContainer* container)
    : QDialog(nullptr), localizationManager(localizationManager), container(container)
{
    ui.setupUi(this);

    // Every connect result is folded into one flag, so all connections are tried and any single
    // failure throws once.
    bool connected = static_cast<bool>(connect(localizationManager, SIGNAL(languageChanged()), this, SLOT(languageChanged())));
    connected = static_cast<bool>(connect(ui.buttonOk, SIGNAL(clicked()), this, SLOT(okButtonClicked()))) && connected;
    connected = static_cast<bool>(connect(ui.buttonCancel, SIGNAL(clicked()), this, SLOT(cancelButtonClicked()))) && connected;
    connected = static_cast<bool>(connect(ui.checkboxEula, SIGNAL(stateChanged(int)), this, SLOT(eulaStateChanged()))) && connected;
    // Qt calls slots in the order they were connected, so eulaStateChanged updates its flag before
    // okButtonStateChanged reads it.
    connected = static_cast<bool>(connect(ui.checkboxEula, SIGNAL(stateChanged(int)), this, SLOT(okButtonStateChanged()))) && connected;
    connected = static_cast<bool>(connect(ui.checkboxPrivacyPolicy, SIGNAL(stateChanged(int)), this,
                                          SLOT(privacyPolicyStateChanged())))
        && connected;
    // The same order applies here: privacyPolicyStateChanged runs before okButtonStateChanged.
    connected = static_cast<bool>(connect(ui.checkboxPrivacyPolicy, SIGNAL(stateChanged(int)), this,
                                          SLOT(okButtonStateChanged())))
        && connected;
    if (!connected)
        throw RuntimeInitializationException("View signals initialize failed");

    // Registers each form widget in the view's widget map under its object name.
    for (QWidget* widget : std::initializer_list<QWidget*>{ui.buttonOk, ui.buttonCancel, ui.checkboxEula,
                                                           ui.checkboxPrivacyPolicy, ui.textBrowserAgreements,
                                                           ui.labelEula})
        insertWidget(widget, widget->objectName());

    languageChanged();
    setWindowTitle(localizationManager->displayText(QStringLiteral("dialogEula"), QString()));
    setWindowIcon(QIcon(kSmallIconPath));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

    // The text is read last. A missing or unopenable license.txt throws out of the constructor
    // after the widgets are already built.
    ui.textBrowserAgreements->setText(readAgreementText(licensePath(), "license.txt",
                                                        "EULA and Privacy Policy file not found in application directory",
                                                        "Cannot open EULA and Privacy Policy file"));
}

void EulaView::recordAcceptance()
{
    AgreementsAccess agreements(container, kEulaViewSource);
    // The time is taken once. The three calls run in order, and the first failed call throws and
    // leaves the later facts unset.
    const uint64_t now = yla::NowSince1601();
    agreements.check(agreements->SetEulaAcceptanceTime(now), u"Can't set eula acceptance time");
    agreements.check(agreements->SetEula(true), u"Can't set EULA acceptance fact");
    agreements.check(agreements->SetPrivacyPolicy(true), u"Can't set privacy policy acceptance fact");
}

void EulaView::languageChanged() { retranslateWidgets(localizationManager); }
void EulaView::showView() { show(); }
void EulaView::hideView() { hide(); }

void EulaView::closeView()
{
    // With the default std::exit this call does not return.
    exitFunction(-2);
}

int EulaView::executeView()
{
    const int result = exec();
    // Rethrows a failure kept by okButtonClicked; otherwise the result of exec is returned.
    failure.rethrowPending();
    return result;
}

void EulaView::okButtonClicked()
{
    try {
        recordAcceptance();
    } catch (...) {
        // The dialog stays unaccepted; the failure leaves through executeView.
        failure.keepCurrent();
        // Uses done(Rejected) rather than reject(), because reject is overridden to end the
        // process and would skip the rethrow in executeView.
        QDialog::done(QDialog::Rejected);
        return;
    }
    // Hiding the dialog ends the modal loop of exec.
    hideView();
}

void EulaView::cancelButtonClicked() { closeView(); }
void EulaView::reject() { closeView(); }
// Toggles instead of reading the box. This works because each stateChanged is a real change and
// both the box and the flag start unticked.
void EulaView::eulaStateChanged() { eulaAccepted = !eulaAccepted; }
void EulaView::privacyPolicyStateChanged() { privacyPolicyAccepted = !privacyPolicyAccepted; }
// For example, with only EULA ticked the expression is true && false, so OK stays disabled.
void EulaView::okButtonStateChanged() { ui.buttonOk->setEnabled(eulaAccepted && privacyPolicyAccepted); }

void EulaView::closeEvent(QCloseEvent*)
{
    // The window's close button ends the process the same way Cancel does.
    closeView();
}
