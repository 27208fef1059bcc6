/*
 * Declares three presenters. Each can be built from its concrete view through a Q_INVOKABLE
 * constructor or from the view's interface, and has slots that show the dialog and pass on a
 * language change.
 */
#pragma once
// Presenters of the dialogs that only show information or take a decision.
#include "interfaces/presenter_interfaces.h"

class IAboutView;
class AboutView;
class IEulaView;
class EulaView;
class IVeskView;
class VeskView;
class IGuiBinding;
class GuiBinding;
class IUpdaterConfigurationModel;
class QNimbleContainer;

class AboutPresenter : public IAboutPresenter
{
    Q_OBJECT
public:
    Q_INVOKABLE AboutPresenter(AboutView* view, IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                               QNimbleContainer* container);
    AboutPresenter(IAboutView* view, IUpdaterConfigurationModel* model, IGuiBinding* guiBinding,
                   QNimbleContainer* container);

public slots:
    void run() override;
    void languageChanged();

private:
    IAboutView* view;
    IUpdaterConfigurationModel* model;
    IGuiBinding* guiBinding;
};

class EulaPresenter : public IEulaPresenter
{
    Q_OBJECT
public:
    // explicit on both constructors keeps a bare view pointer from converting to a presenter on
    // its own.
    Q_INVOKABLE explicit EulaPresenter(EulaView* view);
    explicit EulaPresenter(IEulaView* view);

public slots:
    void run() override;
    void languageChanged();

private:
    IEulaView* view;
};

class VeskPresenter : public IVeskPresenter
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit VeskPresenter(VeskView* view);
    explicit VeskPresenter(IVeskView* view);

public slots:
    void run() override;
    void languageChanged();

private:
    IVeskView* view;
};
