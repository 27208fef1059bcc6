/*
 * Declares the settings dialog's presenter, which edits a working copy of the configuration model
 * and writes it back to the model only through applySettings.
 */
#pragma once

#include "interfaces/presenter_interfaces.h"
#include "settings/updater_configuration_model.h"

class ISettingsView;
class SettingsView;
class IGuiBinding;
class GuiBinding;
class ILocalizationManager;
class QNimbleContainer;

class SettingsPresenter : public ISettingsPresenter
{
    Q_OBJECT
public:
    Q_INVOKABLE SettingsPresenter(SettingsView* view, IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                                  QNimbleContainer* container, ILocalizationManager* localizationManager);
    SettingsPresenter(ISettingsView* view, IUpdaterConfigurationModel* model, IGuiBinding* guiBinding,
                      QNimbleContainer* container, ILocalizationManager* localizationManager);

    void bindSettings(QObject* settings) override;
    // Exposes the working copy by reference; edits made through it count in the Apply-button
    // check.
    UpdaterConfigurationModel& workingCopy() { return workingModel; }

signals:
    void setCustomFolderView();
    void settingsChanged();
    void enableAppyButton();
    void reportCleared();

public slots:
    void run() override;
    void languageChanged() override;
    void setLanguagesList(QList<QString> languages) override;
    void clearReport() override;
    void setDefaultSettings() override;
    void applySettings();
    void verifyChangeSettings();
    void verifyReportSizeValue();

private:
    // The groups of the working copy that the dialog's widgets show, in binding order.
    QList<QObject*> boundGroups();
    void bindGroups();
    void connectSignals();
    void showReportFileInfo();
    // Writes the limit into the working copy's report size, notifies its binding and puts the same
    // text into the view's field.
    void clampReportSize(const QString& limit);
    // Fills copy from the model, then settles the exclusive choices the way the dialog's radio
    // buttons show them.
    void copyAsShown(UpdaterConfigurationModel* copy);
    // Decides whether the Apply button is enabled and whether applySettings has anything to write.
    bool workingCopyUnchanged();
    void showStoredChoices();
    // The working copy, the widgets and the labels as the model is.
    void showModel();

    ISettingsView* view;
    IUpdaterConfigurationModel* model;
    // Bound to the dialog's widgets and reset from the model each time run shows the dialog.
    UpdaterConfigurationModel workingModel;
    IGuiBinding* guiBinding;
    ILocalizationManager* localizationManager;
    QNimbleContainer* container;
};
