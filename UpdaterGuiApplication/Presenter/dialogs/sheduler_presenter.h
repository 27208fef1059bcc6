/*
 * Declares the schedule dialog's presenter, which edits its own ShedulerSettings object held from
 * the container.
 */
#pragma once

#include "container/qnimble_container.h"
#include "interfaces/presenter_interfaces.h"
#include "settings/settings_groups.h"

class IShedulerView;
class ShedulerView;
class IGuiBinding;
class GuiBinding;
class IUpdaterConfigurationModel;

class ShedulerPresenter : public IShedulerPresenter
{
    Q_OBJECT
public:
    Q_INVOKABLE ShedulerPresenter(ShedulerView* view, IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                                  QNimbleContainer* container);
    ShedulerPresenter(IShedulerView* view, IUpdaterConfigurationModel* model, IGuiBinding* guiBinding,
                      QNimbleContainer* container);

    ShedulerSettings* workingCopy() const { return workingSettings.get(); }

signals:
    void shedulerSettingsChanged();

public slots:
    void run() override;
    void languageChanged();

private:
    IShedulerView* view;
    IUpdaterConfigurationModel* model;
    IGuiBinding* guiBinding;
    /* The dialog's widgets are bound to this object and not to the model's schedule group, so
       edits reach the model only through a run whose dialog returns nonzero. */
    NimbleHolder<ShedulerSettings> workingSettings;
};
