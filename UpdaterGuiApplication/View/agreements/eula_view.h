#pragma once
// The end-user agreement and privacy-policy dialog; OK records both acceptances.
#include <QDialog>

#include "base/modal_failure.h"
#include "base/view.h"
#include "views/view_interfaces.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTextBrowser;
class ILocalizationManager;
class QNimbleContainer;

struct EulaForm
{
    QPushButton* buttonCancel = nullptr;
    QPushButton* buttonOk = nullptr;
    QCheckBox* checkboxEula = nullptr;
    QCheckBox* checkboxPrivacyPolicy = nullptr;
    QTextBrowser* textBrowserAgreements = nullptr;
    QLabel* labelEula = nullptr;

    void setupUi(QDialog* dialog);
};

class EulaView : public QDialog, public View, public IEulaView
{
    Q_OBJECT
public:
    QWidget* viewWidget() override { return this; }
    QMap<QString, QWidget*> viewWidgets() const override { return widgets(); }
    Q_INVOKABLE EulaView(ILocalizationManager* localizationManager, QNimbleContainer* container);

    void recordAcceptance();

    const EulaForm& form() const { return ui; }

    // How the process ends on Cancel; tests replace it.
    using ExitFunction = void (*)(int);
    static ExitFunction setExitFunction(ExitFunction function);

public slots:
    void languageChanged() override;
    void showView() override;
    void hideView() override;
    void closeView();
    // A recording failure inside the dialog is rethrown here, after the modal loop.
    int executeView() override;
    // Escape rejects the dialog too; the program is not used without the agreements.
    void reject() override;

protected slots:
    void okButtonClicked();
    void cancelButtonClicked();
    void okButtonStateChanged();
    void eulaStateChanged();
    void privacyPolicyStateChanged();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ILocalizationManager* localizationManager;
    QNimbleContainer* container;
    bool eulaAccepted = false;
    bool privacyPolicyAccepted = false;
    EulaForm ui;
    ModalFailure failure;
};
