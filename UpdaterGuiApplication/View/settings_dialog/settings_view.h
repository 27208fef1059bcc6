#pragma once
// The settings dialog: page switching, field checks on Apply/OK, folder and file
// choosers, and recording a changed network-statement choice.
#include <QDialog>

#include "base/modal_failure.h"
#include "base/view.h"
#include "settings_dialog/settings_form.h"
#include "views/view_interfaces.h"

#include <cstdint>

class AgreementsAccess;
class QLineEdit;
class ILocalizationManager;
class QNimbleContainer;

class SettingsView : public QDialog, public View, public ISettingsView
{
    Q_OBJECT
public:
    Q_INVOKABLE SettingsView(ILocalizationManager* localizationManager, QNimbleContainer* container);

    QWidget* viewWidget() override { return this; }
    QMap<QString, QWidget*> viewWidgets() const override { return widgets(); }

    void setReportFileCreatedText(const QString& text) override;
    void setReportFileModifiedText(const QString& text) override;
    void setReportFileSizeText(const QString& text) override;
    void setReportFileAccessedText(const QString& text) override;
    void setReportSizeValue(const QString& text) override;
    QString reportSizeValue() override;
    void setTrayIconConfigurationEnabled(bool enabled) override;
    void disableProxyAuthentication() override;
    void setReportFileWidgetEnabled(bool enabled) override;

    const SettingsClass& form() const { return ui; }
    bool isVeskChanged() const { return veskChanged; }

    // How a message box or chooser is run; tests replace it to answer without a user.
    using ModalRunner = int (*)(QDialog* dialog);
    static ModalRunner setModalRunner(ModalRunner runner);

signals:
    void pushButtonReportSettings();
    void pushButtonClearReport();
    void restoreSettings();
    void applySettings();
    void valueChanged(int);
    void setCustomFolderView();

public slots:
    void languageChanged() override;
    void valuePortProxyServerChanged(int valuePortProxyServer);
    void setNowCustomFolderView();
    void applyButtonEnabled(bool isEnable) override;
    void setViewModal(bool value) override;
    // An agreements failure of Apply is rethrown here, after the modal loop.
    int executeView() override;
    void showView() override;
    void hideView() override;

protected slots:
    void pushButtonSelectSourceFolderClick();
    void pushButtonSelectUpdatesFolderClick();
    void pushButtonSelectTempFolderClick();
    void pushButtonSelectReportFileClick();
    void setPageGeneral();
    void setPageConnections();
    void setPageDownloads();
    void setPageReports();
    void clickedOkButton();
    void clickedApplyButton();
    void veskStateChanged();
    void invertVeskCheckboxState();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void connectSignals();
    void registerWidgets();
    void validateFields();
    // A "%d" in the message's text stands for `value`.
    void showValidationMessage(const QString& messageKey, const QString& value = QString());
    void selectFolder(QLineEdit* lineEdit);
    void selectReportFile(QLineEdit* lineEdit);
    bool applyChanges();
    void recordVeskChoice();
    void restoreStoredChoice(AgreementsAccess& agreements, bool stored, uint64_t storedTime);
    void showVeskChoice(bool stored);
    void invertVeskBox();
    void selectPage(QPushButton* current);

    SettingsClass ui;
    bool fieldsValid = false;
    ILocalizationManager* localizationManager;
    QNimbleContainer* container;
    bool veskChanged = false;
    bool veskReverting = false;
    bool recordingVesk = false;
    bool registrationFailed = false;
    // The box's state before the change that veskChanged marks.
    bool veskBefore = false;
    ModalFailure failure;
};
