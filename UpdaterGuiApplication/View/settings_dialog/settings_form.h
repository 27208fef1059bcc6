/*
 * Holds one pointer for each widget of the settings dialog, grouped by page, so the view can reach
 * the widgets directly. Every pointer starts null. The view calls setupUi(this) first in its
 * constructor, before it touches any of them. The view also looks widgets up by object name, using
 * names spelled like these fields, to register them.
 */
#pragma once
// The form of the settings dialog: four stacked pages whose editing widgets bear
// the names of the settings keys they show.
class QCheckBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;
class QWidget;

struct SettingsClass
{
    // Frame, footer and page column.
    QLabel* Group_Name = nullptr;
    QWidget* Header = nullptr;
    QLabel* SettingsHeaderWindowName = nullptr;
    QWidget* footer = nullptr;
    QWidget* footer_2 = nullptr;
    // Its click is forwarded unchanged as the view's restoreSettings signal.
    QPushButton* RestoreSettings = nullptr;
    // Ok and Apply both validate and apply through the view's applyChanges. Apply starts disabled.
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
    QPushButton* Apply = nullptr;
    QWidget* LeftColumn = nullptr;
    // The button of the current page is the disabled one, and the PageButton style's disabled
    // block marks it.
    QPushButton* PageGeneral = nullptr;
    QPushButton* PageConnections = nullptr;
    QPushButton* PageDownloads = nullptr;
    QPushButton* PageReports = nullptr;
    QFrame* line = nullptr;
    // The view's constructor hides the connection, download and log-settings pages, so only the
    // general page shows at first.
    QWidget* widget_connection = nullptr;
    QWidget* widget_general = nullptr;
    QWidget* widget_download = nullptr;
    QWidget* widget_LogSettings = nullptr;

    // Connections page.
    QLabel* groupNameConnections = nullptr;
    QCheckBox* UseProxyServer = nullptr;
    QCheckBox* UsePassiveFtpMode = nullptr;
    QWidget* ProxyServerWidget = nullptr;
    QRadioButton* AutomaticallyDetectProxyServerSettings = nullptr;
    QCheckBox* ByPassProxyServer = nullptr;
    QCheckBox* UseAuthenticationProxyServer = nullptr;
    QRadioButton* UseSpecifiedProxyServerSettings = nullptr;
    QWidget* SpecifiedProxyWidget = nullptr;
    QLabel* labelProxyAdress = nullptr;
    QLineEdit* AddressProxyServer = nullptr;
    // Out-of-range values are clamped to the spin box's bounds, and isProxyPort is checked again
    // on apply.
    QSpinBox* PortProxyServer = nullptr;
    QLabel* labelProxyPort = nullptr;
    QLabel* Label_FileName_5 = nullptr;
    QWidget* ProxyAuthenticationWidget = nullptr;
    QLineEdit* UserNameProxyServer = nullptr;
    QLabel* labelLoginProxyPassword = nullptr;
    QLabel* labelLoginProxyName = nullptr;
    QLineEdit* PasswordProxyServer = nullptr;
    QLabel* labelTimeOutConnection = nullptr;
    QSpinBox* TimeoutConnection = nullptr;
    QLabel* labelHeaderTextOptionConnection = nullptr;
    QLabel* SpaceConnection = nullptr;
    QLabel* SpaceProxyServer = nullptr;

    // General page.
    QPushButton* pushButton_reportFileSettings = nullptr;
    QCheckBox* AddIconToTray = nullptr;
    QCheckBox* CreateCrashDumpFile = nullptr;
    QCheckBox* TurnTrace = nullptr;
    // Toggling this box makes the view record the choice in the agreements state on the next
    // apply, apart from the other settings.
    QCheckBox* AgreedWithVesk = nullptr;
    QLabel* groupNameGeneral = nullptr;
    QLabel* labelGeneral = nullptr;
    QLabel* labelHeaderTextGeneralSettings = nullptr;
    QWidget* TrayIconConfigurationWidget = nullptr;
    QCheckBox* AnimateIcon = nullptr;
    QCheckBox* MinimizeProgramUponTermination = nullptr;
    // The view hides this label in its constructor.
    QLabel* label = nullptr;

    // Downloads page.
    QPushButton* pushButton_reportFileSettings_2 = nullptr;
    QLabel* groupNameDownload = nullptr;
    QLabel* SpacelMoveUpdatesToFolder = nullptr;
    QLabel* SpacelSourceOfUpdates = nullptr;
    QLabel* SpacelAdvancedSettings = nullptr;
    QCheckBox* DownloadPatches = nullptr;
    QCheckBox* RetranslateDiffs = nullptr;
    QLabel* labelDownloadLocalizations = nullptr;
    // Any ':' in this text fails validation.
    QLineEdit* DownloadLocalizations = nullptr;
    QLabel* labelHeaderTextOptionDownloads = nullptr;
    QWidget* widget = nullptr;
    QCheckBox* ClearTempFolder = nullptr;
    // When this is checked, an empty UpdatesFolder or TempFolder fails validation.
    QRadioButton* MoveToCustomFolder = nullptr;
    QRadioButton* MoveToCurrentFolder = nullptr;
    QWidget* CustomDirectoriesWidget = nullptr;
    QLabel* labelUpdatesFolder = nullptr;
    QLineEdit* UpdatesFolder = nullptr;
    QToolButton* ButtonSelectUpdatesFolder = nullptr;
    QLabel* labelTempFolder = nullptr;
    QLineEdit* TempFolder = nullptr;
    QToolButton* ButtonSelectTempFolder = nullptr;
    QWidget* CustomUpdatesSourceWidget = nullptr;
    QRadioButton* SourceQuorvaneServer = nullptr;
    // When this is checked, an empty SourceCustomPath fails validation.
    QRadioButton* SourceCustom = nullptr;
    QLineEdit* SourceCustomPath = nullptr;
    QToolButton* ButtonSelectSourceFolder = nullptr;

    // Reports page.
    QLabel* labelGroupDesc = nullptr;
    QCheckBox* SaveReportsToFile = nullptr;
    QLabel* labelReports = nullptr;
    QLabel* labelSizeLog = nullptr;
    QLabel* SizeLogFileText = nullptr;
    QLabel* headerReports = nullptr;
    QWidget* WidgetReportFileName = nullptr;
    QLabel* labelReportFileName = nullptr;
    QToolButton* pushButtonSelectReportName = nullptr;
    QCheckBox* AppendToPreviousFile = nullptr;
    QLineEdit* ReportFileName = nullptr;
    // The view registers the three Data...LogFileText labels and UnitText under a name with a
    // lowercase first letter, such as "dataCreatedLogFileText", but looks them up by the
    // capitalised name.
    QLabel* DataAccessedLogFileText = nullptr;
    QPushButton* clearReport = nullptr;
    QLabel* DataModifiedLogFileText = nullptr;
    QLabel* DataCreatedLogFileText = nullptr;
    // With this checked, an empty SizeLogFileValue is filled with "64" during validation instead
    // of being rejected.
    QRadioButton* DeleteIfSize = nullptr;
    // The view's validator accepts one to eight digits with no leading zero, such as "64", but not
    // "0" or "012".
    QLineEdit* SizeLogFileValue = nullptr;
    QLabel* UnitText = nullptr;
    QRadioButton* DeleteIfNumDay = nullptr;
    QSpinBox* NumDayLifeLOgFileValue = nullptr;
    QLabel* label_2 = nullptr;
    QRadioButton* NoChangeLogFile = nullptr;

    // The view calls this first in its constructor, before any other use of the fields above.
    void setupUi(QDialog* dialog);
    // The form's default texts, through the translation context "SettingsClass".
    void retranslateUi(QDialog* dialog);
};
