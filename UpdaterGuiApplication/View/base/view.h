#pragma once
// Common second base of the main window and every dialog: the widget registry
// (name -> widget) and the operations through which presenters drive a window.
#include <QMap>
#include <QString>

class QWidget;
class ILocalizationManager;

class View
{
public:
    View() = default;
    virtual ~View();

    View(const View&) = delete;
    View& operator=(const View&) = delete;

    virtual void setReportFileCreatedText(const QString& text);
    virtual void setReportFileModifiedText(const QString& text);
    virtual void setReportFileSizeText(const QString& text);
    virtual void setReportFileAccessedText(const QString& text);
    virtual void registerWidget(QWidget* widget, const QString& name);
    virtual void addApplicationGroup(const QString& group);
    virtual void addGroupHeader(const QString& group, const QString& text);
    virtual void selectFirstGroup();
    virtual void setReportSizeValue(const QString& text);
    virtual void setReportText(const QString& text);
    virtual QString reportSizeValue();
    virtual void applyButtonEnabled(bool isEnable);
    virtual void setTrayIconConfigurationEnabled(bool enabled);
    virtual void disableProxyAuthentication();
    virtual void languageChanged();
    virtual void initTextArea();
    virtual void setViewModal(bool value);
    virtual void showView();
    virtual void hideView();
    virtual int executeView();
    virtual void clearView();
    virtual void setWidgetText(QWidget* widget, const QString& text);

    // An implicitly shared copy: later registrations do not change it.
    QMap<QString, QWidget*> widgets() const { return m_widgets; }
    void insertWidget(QWidget* widget, const QString& name);
    void retranslateWidgets(ILocalizationManager* localizationManager);

private:
    QMap<QString, QWidget*> m_widgets;
};

// Root of the maker's help site; topics are appended as query keys.
extern const char* const kHelpSiteRoot;

// The full help address for a topic in a language.
QString helpLinkAddress(const QString& language, const char* topic);

// Opens a help topic in the desktop's browser; a failure is ignored.
void openHelpLink(const QString& language, const char* topic);
