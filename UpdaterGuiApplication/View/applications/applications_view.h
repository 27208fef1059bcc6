/*
 * Declares the component selection dialog: a form of fixed widgets plus page buttons and check
 * boxes added at run time. ApplicationClass holds pointers to the form's fixed widgets, which
 * setupUi creates on a dialog. ApplicationsView owns one such form. Through the IApplicationsView
 * calls it adds pages, group headers and component check boxes, each named by the page and group
 * it belongs to. It keeps its Page records, created widgets and current page in its own fields,
 * and emits apply, stateChanged and signalCheckState for its listeners.
 */
#pragma once
// The component selection dialog: one page per catalogue page, one check box per component.
#include <QDialog>
#include <QSet>
#include <QString>
#include <vector>

#include "base/view.h"
#include "views/view_interfaces.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class ILocalizationManager;
class PageSwitchButton;

// Every pointer starts null and only setupUi gives them widgets, so none of them may be used
// before it has run on the dialog.
struct ApplicationClass
{
    QWidget* widget = nullptr;
    QWidget* widgetForBorder = nullptr;
    QFrame* frame_header = nullptr;
    QCheckBox* SelectAll = nullptr;
    QScrollArea* SampleArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QComboBox* ApplicationsOs = nullptr;
    QWidget* LeftColumn = nullptr;
    QPushButton* SamplePageButton = nullptr;
    QLabel* GroupApplicationName = nullptr;
    QWidget* Header = nullptr;
    QLabel* ApplicationHeaderWindowName = nullptr;
    QWidget* footer = nullptr;
    QWidget* layoutWidget = nullptr;
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
    QPushButton* Apply = nullptr;
    QLabel* Group_Name = nullptr;
    QFrame* line = nullptr;

    // Builds the fixed widgets as children of the given dialog and stores them in the fields
    // above.
    void setupUi(QDialog* dialog);
};

class ApplicationsView : public QDialog, public View, public IApplicationsView
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ApplicationsView(ILocalizationManager* localizationManager);

    // The dialog itself is the widget the rest of the program shows for this view.
    QWidget* viewWidget() override { return this; }
    // Hands back the base View's name-to-widget registry by value, so changing the returned map
    // leaves the registry as it was.
    QMap<QString, QWidget*> viewWidgets() const override { return widgets(); }

    void registerWidget(QWidget* widget, const QString& name) override;
    void addApplicationGroup(const QString& pageName) override;
    void addGroupHeader(const QString& pageName, const QString& groupName) override;
    void selectFirstGroup() override;
    void setWidgetText(QWidget* widget, const QString& text) override;
    void addComponentCheckBox(const QString& pageName, const QString& groupName, const QString& componentName,
                              const QString& version, bool last) override;

    // Read-only access to the form: the reference is const, but the widgets behind its pointers
    // can still be changed through it.
    const ApplicationClass& form() const { return ui; }

signals:
    void apply();
    void stateChanged();
    void signalCheckState();

public slots:
    void hideAllElementLists();
    void languageChanged() override;
    void setViewModal(bool value) override;
    void showView() override;
    void hideView() override;
    int executeView() override;
    void enableApplyButton() override;
    void disableApplyButton() override;
    void clearView() override;

protected slots:
    void switchPageButtonClick(QWidget* button);
    void selectAll();
    void unSelectAll();
    void updateCheckedElements();
    void initOsCombobox();

private:
    // Ties the name of a page's switch button to the scroll area that shows that page's
    // components.
    struct Page
    {
        QString buttonName;
        QScrollArea* area;
    };

    void connectViewSignals();
    void registerFormWidgets();
    void updateSelectAllState();
    void setAllChecked(bool checked);
    QList<QCheckBox*> currentBoxes() const;
    void layoutPageButtons();
    void fitComponentText(QCheckBox* box, const QString& text, int room);

    ApplicationClass ui;
    int pageCount = 0;
    std::vector<Page> pages;
    // A set, so a widget recorded twice is kept once.
    QSet<QWidget*> createdWidgets;
    QWidget* currentPageContent = nullptr;
    QString currentButtonName;
    bool pagesInitialized = false;
    ILocalizationManager* localizationManager;
};
