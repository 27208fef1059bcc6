#include "dialogs/info_presenters.h"

#include "exceptions/exceptions.h"
#include "views/view_interfaces.h"

AboutPresenter::AboutPresenter(IAboutView* view, IUpdaterConfigurationModel* model, IGuiBinding* guiBinding,
                               QNimbleContainer* container)
    : view(view), model(model), guiBinding(guiBinding)
{
    Q_UNUSED(container)
    checkArgumentNotNull(view, "view");
    checkArgumentNotNull(model, "model");
    checkArgumentNotNull(guiBinding, "guiBinding");
    view->setViewModal(true);
}

void AboutPresenter::run() { view->executeView(); }
void AboutPresenter::languageChanged() { view->languageChanged(); }

EulaPresenter::EulaPresenter(IEulaView* view) : view(view)
{
    checkArgumentNotNull(view, "view");
}

void EulaPresenter::run() { view->executeView(); }
void EulaPresenter::languageChanged() { view->languageChanged(); }

VeskPresenter::VeskPresenter(IVeskView* view) : view(view)
{
    checkArgumentNotNull(view, "view");
}

void VeskPresenter::run() { view->executeView(); }
void VeskPresenter::languageChanged() { view->languageChanged(); }
