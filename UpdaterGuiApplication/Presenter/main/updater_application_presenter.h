#pragma once

#include "container/qnimble_container.h"
#include "interfaces/presenter_interfaces.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <functional>

class IUpdaterView;
class UpdaterView;
class ITrayIconView;
class IGuiBinding;
class GuiBinding;
class IUpdaterConfigurationModel;
class ILocalizationManager;
class IReportsManager;
class IUpdateProcessor;
class IConfigurationFileManager;
class QCloseEvent;

class UpdaterApplicationPresenter : public IUpdaterApplicationPresenter
{
    Q_OBJECT
public:
    // The container builds the presenter with the window and binding classes it registers.
    Q_INVOKABLE UpdaterApplicationPresenter(UpdaterView* updaterView, ITrayIconView* trayIconView,
                                            IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                                            ILocalizationManager* localizationManager, QNimbleContainer* container);
    UpdaterApplicationPresenter(IUpdaterView* updaterView, ITrayIconView* trayIconView,
                                IUpdaterConfigurationModel* model, IGuiBinding* guiBinding,
                                ILocalizationManager* localizationManager, QNimbleContainer* container);
    ~UpdaterApplicationPresenter() override;

    void run() override;

    // The status texts, computed for a given moment (exposed for the status-line checks).
    QString lastUpdateDescription();
    QString shedulerDescription();
    QString nextStartDescription(const QDateTime& now);
    QString lpxcLastUpdateMessage(uint date);
    bool isDownloading() const { return downloading; }
    bool isMinimizeOnClose() const { return minimizeOnClose; }

public slots:
    void start();
    void close();
    void stop();
    void saveSettings();
    void languageSetRequest();

protected slots:
    void updateComponentList();
    void updateShedulerText();
    void trayIconToConfigurationMode();
    void trayIconToDownloadingMode();
    void viewCloseRequest(QCloseEvent* event);
    void updateSettings();
    void restoreFromTray();
    void initElements();
    void restoreTimerProcess();
    void showMessageNoLocaleFile(QString localeFileName);
    void saveViewSettings();
    void setReportOpenString();
    void reloadSettings();
    void showLpxcLastUpdateDate(uint date);

protected:
    // The question asked when the window is closed during a run; true means stop and exit.
    virtual bool confirmStopAndExit();

private:
    void connectSignals();
    void bindSettingsGroups();
    void checkAgreements();
    void checkVeskAgreement();
    void rearmSheduler();
    void applyReportSettings();
    void applyTrayIconMode();
    void closeViewAndReport();
    void askStopAndExit(QCloseEvent* event);
    void storeSettings(const std::function<void(IConfigurationFileManager&, const QString&)>& save);
    QString weekdayList();
    void refreshWeekdays();
    QString formatMoment(const QDateTime& moment);

    bool minimizeOnClose = false;
    bool downloading = false;
    // While close() closes the window it has just saved for.
    bool viewSettingsSaved = false;
    // While the schedule time is the 00:00 the window put in place of an invalid one.
    bool shedulerTimeFilledIn = false;
    IUpdaterView* updaterView;
    IUpdaterConfigurationModel* model;
    QNimbleContainer* container;
    ILocalizationManager* localizationManager;
    IReportsManager* reportsManager = nullptr;
    IGuiBinding* guiBinding;
    ITrayIconView* trayIconView;
    QList<bool> weekdayFlags;
    QStringList weekdayNames;
    QTimer restoreTimer;
    QString lastUpdateText;
    QString shedulerStateText;
    QString nextStartText;
    // Filled in the constructor body, after the arguments are checked.
    std::unique_ptr<NimbleHolder<IShedulerPresenter>> shedulerPresenter;
    std::unique_ptr<NimbleHolder<IApplicationsPresenter>> applicationsPresenter;
    std::unique_ptr<NimbleHolder<ISettingsPresenter>> settingsPresenter;
    std::unique_ptr<NimbleHolder<IReportPresenter>> reportPresenter;
    std::unique_ptr<NimbleHolder<IAboutPresenter>> aboutPresenter;
    std::unique_ptr<NimbleHolder<IEulaPresenter>> eulaPresenter;
    std::unique_ptr<NimbleHolder<IVeskPresenter>> veskPresenter;
};
