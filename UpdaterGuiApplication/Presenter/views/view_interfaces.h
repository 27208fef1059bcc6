#pragma once
// What the presenters need of their windows. A window derives from its Qt window class
// first and from one of these interfaces (besides View); the container hands the window
// to a presenter through the interface's name, so each is a gadget with a meta-object.
// Signals and slots named in the comments are connected by signature on viewWidget().
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

class IViewBase
{
    Q_GADGET
public:
    virtual ~IViewBase() = default;

    // The window itself: connections, show/hide/close, activation.
    virtual QWidget* viewWidget() = 0;
    // A copy of the window's registry (name -> widget), as View::widgets gives it.
    virtual QMap<QString, QWidget*> viewWidgets() const = 0;

    virtual void languageChanged() {}
    virtual void setViewModal(bool value) { Q_UNUSED(value) }
    virtual void showView() {}
    virtual void hideView() {}
    virtual int executeView() { return 1; }
};

class IShedulerView : public IViewBase
{
    Q_GADGET
};

class IAboutView : public IViewBase
{
    Q_GADGET
};

class IEulaView : public IViewBase
{
    Q_GADGET
};

class IVeskView : public IViewBase
{
    Q_GADGET
};

// Signal closed(); slot setMessage(QString).
class IReportView : public IViewBase
{
    Q_GADGET
public:
    virtual void setReportText(const QString& text) { Q_UNUSED(text) }
    virtual void initTextArea() {}
};

// Signals apply() and signalCheckState().
class IApplicationsView : public IViewBase
{
    Q_GADGET
public:
    virtual void addApplicationGroup(const QString& page) { Q_UNUSED(page) }
    virtual void addGroupHeader(const QString& page, const QString& group) { Q_UNUSED(page) Q_UNUSED(group) }
    virtual void addComponentCheckBox(const QString& page, const QString& group, const QString& name,
                                      const QString& version, bool last) = 0;
    virtual void selectFirstGroup() {}
    virtual void clearView() {}
    virtual void enableApplyButton() = 0;
    virtual void disableApplyButton() = 0;
};

// Signals restoreSettings(), pushButtonClearReport(), applySettings();
// slot setNowCustomFolderView().
class ISettingsView : public IViewBase
{
    Q_GADGET
public:
    virtual void applyButtonEnabled(bool isEnable) { Q_UNUSED(isEnable) }
    virtual QString reportSizeValue() { return QStringLiteral(""); }
    virtual void setReportSizeValue(const QString& text) { Q_UNUSED(text) }
    virtual void setTrayIconConfigurationEnabled(bool enabled) { Q_UNUSED(enabled) }
    virtual void disableProxyAuthentication() {}
    virtual void setReportFileSizeText(const QString& text) { Q_UNUSED(text) }
    virtual void setReportFileCreatedText(const QString& text) { Q_UNUSED(text) }
    virtual void setReportFileModifiedText(const QString& text) { Q_UNUSED(text) }
    virtual void setReportFileAccessedText(const QString& text) { Q_UNUSED(text) }
    virtual void setReportFileWidgetEnabled(bool enabled) = 0;
};

// The main window.
// Signals: pushButtonStart(), pushButtonScheduler(), pushButtonAbout(),
// pushButtonViewSelectApplicatoins(), pushButtonViewSettings(), pushButtonExit(),
// pushButtonStop(), pushButtonReportScreen(), closeRequest(QCloseEvent*).
// Slots: setCodeSucs(QString), switchToDownloadingMode(), switchToConfigurationMode(),
// setPercentsDownloaded(int), setDownLoadingFileName(QString).
class IUpdaterView : public IViewBase
{
    Q_GADGET
public:
    virtual void setCodeSucs(QString code) = 0;
    virtual void setPercentsDownloaded(int value) = 0;
    virtual void setDownLoadingFileName(QString name) = 0;
    virtual void setLastUpdateText(const QString& text) = 0;
    virtual void setShedulerStateText(const QString& text) = 0;
    virtual void setNextStartText(const QString& text) = 0;
    virtual void setLastConfigurationUpdateText(const QString& text) = 0;
    virtual void setComponentsNames(const QStringList& names) = 0;
    virtual void setReportLinkEnabled(bool enabled) = 0;
    virtual void setStopButtonEnabled(bool enabled) = 0;
    // A failure the window must tell, with its details (the system's words).
    virtual void showFailure(const QString& text, const QString& details) = 0;
};

// Joins one widget to the bindable value held in a settings group's property.
class IGuiBinding
{
    Q_GADGET
public:
    virtual ~IGuiBinding() = default;
    virtual void bindProperty(QObject* visualElement, QObject* dataObject, const QString& name) = 0;
};

// Binds every property of the group that has a registered widget of the same name.
void bindSettingsToView(IViewBase* view, IGuiBinding* binding, QObject* settings);
