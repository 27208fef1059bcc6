/*
 * Runs the schedule dialog over its own ShedulerSettings object resolved from the container. The
 * constructor binds the view to that object. run copies the model's schedule into it and shows the
 * modal view. Only when executeView returns nonzero does run copy the object back into the model
 * and emit shedulerSettingsChanged.
 */
#include "dialogs/sheduler_presenter.h"

#include "exceptions/exceptions.h"
#include "settings/settings_object_utils.h"
#include "settings/updater_configuration_model.h"
#include "views/view_interfaces.h"

#include "binding/gui_binding.h"
#include "sheduler/sheduler_view.h"

ShedulerPresenter::ShedulerPresenter(ShedulerView* view, IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                                     QNimbleContainer* container)
    : ShedulerPresenter(static_cast<IShedulerView*>(view), model, static_cast<IGuiBinding*>(guiBinding), container)
{
}

ShedulerPresenter::ShedulerPresenter(IShedulerView* view, IUpdaterConfigurationModel* model,
                                     IGuiBinding* guiBinding, QNimbleContainer* container)
    : view(view), model(model), guiBinding(guiBinding),
      workingSettings((checkArgumentNotNull(container, "container"), container), AnyTag)
{
    checkArgumentNotNull(view, "view");
    checkArgumentNotNull(model, "model");
    checkArgumentNotNull(guiBinding, "guiBinding");
    if (!workingSettings)
        throw InvalidCastException("ShedulerSettings");
    view->setViewModal(true);
    bindSettingsToView(view, guiBinding, workingSettings.get());
}

void ShedulerPresenter::run()
{
    copySettingsObject(workingSettings.get(), model->shedulerSettings());
    // A result of 0 leaves the model as it was; the next run overwrites the working copy again.
    if (view->executeView() == 0)
        return;
    copySettingsObject(model->shedulerSettings(), workingSettings.get());
    emit shedulerSettingsChanged();
}

void ShedulerPresenter::languageChanged()
{
    view->languageChanged();
}
