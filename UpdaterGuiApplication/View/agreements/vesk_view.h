#pragma once
// The network-statement dialog; both buttons record the state of its check box.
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

struct VeskForm
{
    QPushButton* buttonCancel = nullptr;
    QPushButton* buttonOk = nullptr;
    QCheckBox* checkboxVesk = nullptr;
    QTextBrowser* textBrowserVeskAgreement = nullptr;
    QLabel* labelVesk = nullptr;

    void setupUi(QDialog* dialog);
};

class VeskView : public QDialog, public View, public IVeskView
{
    Q_OBJECT
public:
    QWidget* viewWidget() override { return this; }
    QMap<QString, QWidget*> viewWidgets() const override { return widgets(); }
    Q_INVOKABLE VeskView(ILocalizationManager* localizationManager, QNimbleContainer* container);

    // Records `choice` in the settings and in the agreements state.
    void recordChoice(bool choice);

    const VeskForm& form() const { return ui; }

public slots:
    void languageChanged() override;
    void showView() override;
    void hideView() override;
    // A recording failure inside the dialog is rethrown here, after the modal loop.
    int executeView() override;

protected slots:
    void okButtonClicked();
    void cancelButtonClicked();
    void okButtonStateChanged();
    void veskStateChanged();

private:
    void finish(bool choice);

    ILocalizationManager* localizationManager;
    QNimbleContainer* container;
    bool veskAccepted = false;
    VeskForm ui;
    ModalFailure failure;
};
