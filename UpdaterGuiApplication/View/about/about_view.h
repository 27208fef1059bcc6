/*
 * Declares the About dialog view. AboutClass holds pointers to the dialog's labels, buttons and
 * frames, and its setupUi fills them. AboutView owns one AboutClass, exposes it read-only through
 * form(), and serves the view and about-view interfaces with itself as the widget. It also hands
 * out the map of widgets registered with its View base.
 */
#pragma once
// The About dialog: legal and credit texts, build number and help-site links.
#include <QDialog>

#include "base/view.h"
#include "views/view_interfaces.h"

class QFrame;
class QLabel;
class QPushButton;
class ILocalizationManager;

// Every pointer starts null, and only setupUi gives it a value.
struct AboutClass
{
    QWidget* layoutWidget = nullptr;
    QPushButton* Ok = nullptr;
    QWidget* verticalLayoutWidget = nullptr;
    QLabel* labelAbout = nullptr;
    QLabel* labelCredits = nullptr;
    QWidget* horizontalLayoutWidget = nullptr;
    QLabel* labelBuild = nullptr;
    QLabel* label = nullptr;
    QPushButton* ButtonForum = nullptr;
    QPushButton* ButtonBase = nullptr;
    QFrame* Footer = nullptr;
    QFrame* line = nullptr;
    QFrame* line_2 = nullptr;
    QFrame* Header = nullptr;
    QLabel* label_ProductName = nullptr;

    void setupUi(QDialog* dialog);
};

class AboutView : public QDialog, public View, public IAboutView
{
    Q_OBJECT
public:
    QWidget* viewWidget() override { return this; }
    // Hands out the View base's registry of named widgets.
    QMap<QString, QWidget*> viewWidgets() const override { return widgets(); }
    // Q_INVOKABLE lets the meta-object system construct the view from the localization manager
    // alone.
    Q_INVOKABLE explicit AboutView(ILocalizationManager* localizationManager);

    const AboutClass& form() const { return ui; }

public slots:
    void languageChanged() override;
    void setViewModal(bool value) override;
    void showView() override;
    void hideView() override;
    int executeView() override;

protected slots:
    // Slots behind the two help-site buttons.
    void openKnowledgeBase();
    void openForum();

private:
    ILocalizationManager* localizationManager;
    AboutClass ui;
};
