/*
 * Each presenter forwards run and languageChanged to its view. The constructors that take concrete
 * views cast them to their interfaces and delegate. Only the About presenter also checks a model
 * and binding, and it makes its view modal at construction.
 */
#include "dialogs/info_presenters.h"

#include "exceptions/exceptions.h"
#include "views/view_interfaces.h"

#include "about/about_view.h"
#include "agreements/eula_view.h"
#include "agreements/vesk_view.h"
#include "binding/gui_binding.h"

AboutPresenter::AboutPresenter(AboutView* view, IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                               QNimbleContainer* container)
    : AboutPresenter(static_cast<IAboutView*>(view), model, static_cast<IGuiBinding*>(guiBinding), container)
{
}

EulaPresenter::EulaPresenter(EulaView* view) : EulaPresenter(static_cast<IEulaView*>(view)) {}

VeskPresenter::VeskPresenter(VeskView* view) : VeskPresenter(static_cast<IVeskView*>(view)) {}

AboutPresenter::AboutPresenter(IAboutView* view, IUpdaterConfigurationModel* model, IGuiBinding* guiBinding,
                               QNimbleContainer* container)
    : view(view), model(model), guiBinding(guiBinding)
{
    // The container is accepted but not kept.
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
