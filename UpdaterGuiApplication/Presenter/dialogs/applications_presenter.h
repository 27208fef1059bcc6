/*
 * Declares the presenter of the component selection dialog. It keeps a working copy of
 * ComponentSettings apart from the model's until apply, emits signals for the component list and
 * the start button, and has slots for running, applying and checking the state.
 */
#pragma once

#include "interfaces/presenter_interfaces.h"
#include "settings/settings_groups.h"

class IApplicationsView;
class ApplicationsView;
class IGuiBinding;
class GuiBinding;
class IUpdaterConfigurationModel;
class QNimbleContainer;

class ApplicationsPresenter : public IApplicationsPresenter
{
    Q_OBJECT
public:
    /* Q_INVOKABLE lets the meta-object system build it from concrete types; it delegates to the
       interface overload. */
    Q_INVOKABLE ApplicationsPresenter(ApplicationsView* view, IUpdaterConfigurationModel* model,
                                      GuiBinding* guiBinding, QNimbleContainer* container);
    ApplicationsPresenter(IApplicationsView* view, IUpdaterConfigurationModel* model, IGuiBinding* guiBinding,
                          QNimbleContainer* container);
    ~ApplicationsPresenter() override;

    const ComponentSettings& workingCopy() const { return workingSettings; }

signals:
    void changedComponentsList();
    void changedStartButtonEnabled(bool enabled);

public slots:
    void run() override;
    void languageChanged() override;
    void reloadAll() override;
    void updateStartButtonEnabled() override;

protected slots:
    void apply();
    void checkState();

private:
    void fillComponentList();
    void syncWorkingComponents();
    void bindWorkingCopy();

    /* The view, model, binding and container are not deleted by the presenter. */
    IApplicationsView* view;
    IUpdaterConfigurationModel* model;
    ComponentSettings workingSettings;
    IGuiBinding* guiBinding;
    QNimbleContainer* container;
};
