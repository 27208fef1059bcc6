/*
 * Declares the updater's main window in three layers: UpdaterViewBase joins QMainWindow with the
 * shared View base, UpdaterClass is a table of bare widget pointers, and UpdaterView builds on the
 * first and keeps the second. The presenter drives the window through the IUpdaterView setters and
 * slots. Each user action leaves the window as one of the pushButton signals. closeEvent is
 * overridden, and closeRequest hands on a QCloseEvent pointer.
 */
#pragma once
// The main window: component list, Start/Stop, progress, result line and status texts.
#include <QMainWindow>
#include <QStringList>

#include "base/view.h"
#include "views/view_interfaces.h"

class QCloseEvent;
class QFrame;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class ILocalizationManager;

class UpdaterViewBase : public QMainWindow, public View
{
    Q_OBJECT
public:
    // A null parent makes the window top-level, so its lifetime isn't tied to any other widget.
    UpdaterViewBase() : QMainWindow(nullptr) {}

signals:
    // Declared on the base, so code holding only an UpdaterViewBase can connect to it.
    void restore();
};

// Widgets of the form "UpdaterClass"; owned by their Qt parents.
struct UpdaterClass
{
    QWidget* centralwidget = nullptr;
    QFrame* Header_Background = nullptr;
    QFrame* UPD_Logo = nullptr;
    QFrame* QR_Logo = nullptr;
    QFrame* Footer_Backgound = nullptr;
    QWidget* layoutWidget = nullptr;
    QPushButton* ButtonAboutLnk = nullptr;
    QPushButton* ButtonNewVerLnk = nullptr;
    QPushButton* ButtonExit = nullptr;
    QLabel* ShedulerNextStart = nullptr;
    QLabel* LpxcLastUpdate = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QListWidget* componentsList = nullptr;
    QFrame* line1 = nullptr;
    QFrame* line1_2 = nullptr;
    QLabel* AplicationHeaderText = nullptr;
    QPushButton* ButtonViewSelectApplicatoins = nullptr;
    QLabel* ShedulerState = nullptr;
    QLabel* UpdLastText = nullptr;
    QPushButton* ButtonStart = nullptr;
    QPushButton* ButtonStop = nullptr;
    QWidget* LoadingUpdatesWidget = nullptr;
    QProgressBar* LoadingUpdatesProgress = nullptr;
    QWidget* horizontalLayoutWidget = nullptr;
    QLabel* Downloads = nullptr;
    QLabel* DownloadFileName = nullptr;
    QLabel* LoadedValue = nullptr;
    QLabel* StopDownloadingAndExit = nullptr;
    QLabel* ApplyChangesAfterDownloading = nullptr;
    QWidget* DownloadSuccesWidget = nullptr;
    QWidget* layoutWidget_2 = nullptr;
    QLabel* DownloadSuccesText = nullptr;
    QWidget* CodeSucsesedWidget = nullptr;
    QWidget* layoutWidget_3 = nullptr;
    QLabel* DownloadErrorText = nullptr;
    QLabel* ReturnCodeDesc = nullptr;
    QWidget* layoutWidget1 = nullptr;
    QPushButton* ButtonScheduler = nullptr;
    QWidget* layoutWidget2 = nullptr;
    QPushButton* ButtonViewSettings = nullptr;
    QWidget* horizontalLayoutWidget_2 = nullptr;
    QPushButton* ButtonLogWindowLink = nullptr;

    // Receives the window to build under. Every member above defaults to nullptr and stays null
    // until assigned, so no widget may be touched before that happens.
    void setupUi(QMainWindow* window);
};

class UpdaterView : public UpdaterViewBase, public IUpdaterView
{
    Q_OBJECT
public:
    // Q_INVOKABLE lets the meta-object system construct the view, for example through
    // QMetaObject::newInstance with the manager as its one argument. explicit blocks implicit
    // conversion from a manager pointer.
    Q_INVOKABLE explicit UpdaterView(ILocalizationManager* localizationManager);
    ~UpdaterView() override;

    // The window itself is the view's widget, so showing or parenting this pointer acts on the
    // whole main window.
    QWidget* viewWidget() override { return this; }
    QMap<QString, QWidget*> viewWidgets() const override { return widgets(); }

    void registerWidget(QWidget* widget, const QString& name) override;

    void setLastConfigurationUpdateText(const QString& text) override;
    void setLastUpdateText(const QString& text) override;
    void setShedulerStateText(const QString& text) override;
    void setNextStartText(const QString& text) override;
    void setReportLinkEnabled(bool enabled) override;
    void setStopButtonEnabled(bool enabled) override;
    // A message box of the program's own, the details below the text.
    void showFailure(const QString& text, const QString& details) override;

    // The form, for the presenter's and the tests' eyes only.
    const UpdaterClass& form() const { return ui; }

signals:
    void pushButtonStart();
    void pushButtonScheduler();
    void pushButtonExit();
    void pushButtonStop();
    void pushButtonAbout();
    void pushButtonViewSettings();
    void pushButtonViewSelectApplicatoins();
    void pushButtonReportScreen();
    void closeRequest(QCloseEvent* event);

public slots:
    void languageChanged() override;
    // These two mode switches and setStartButtonEnabled carry no override. They belong to
    // UpdaterView alone and are reached through this class or by connection.
    void switchToDownloadingMode();
    void switchToConfigurationMode();
    void setDownLoadingFileName(QString downLoadingFileName) override;
    void setPercentsDownloaded(int percents) override;
    void setStartButtonEnabled(bool enabled);
    void setComponentsNames(const QStringList& names) override;
    void setCodeSucs(QString message) override;

protected slots:
    // As protected slots, these are reachable from outside only through signal-slot connections or
    // the meta-object system, not as plain calls.
    void openKnowledgeBase();
    void checkUpdates();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Held by value and handed out read-only by form(). The const stops callers from repointing
    // members, but not from changing the widgets they point at.
    UpdaterClass ui;
    ILocalizationManager* localizationManager;
};
