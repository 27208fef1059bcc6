/*
 * Presents the component selection dialog. It fills the view with pages, groups and check boxes
 * read from the configuration file, and binds a working copy of the model's component settings to
 * the view. run copies the model's settings into the working copy and shows the modal view. The
 * view's apply signal copies the working copy back into the model, and its check-state signal
 * enables the apply button only while the two differ. changedStartButtonEnabled tells whether any
 * selection in the model is on.
 */
#include "dialogs/applications_presenter.h"

#include "catalogue/updater_configuration_file.h"
#include "container/qnimble_container.h"
#include "exceptions/exceptions.h"
#include "settings/settings_object_utils.h"
#include "settings/updater_configuration_model.h"
#include "views/view_interfaces.h"

#include "applications/applications_view.h"
#include "binding/gui_binding.h"

#include <QWidget>

#include <stdexcept>

// Takes the concrete view and binding and delegates to the interface constructor.
ApplicationsPresenter::ApplicationsPresenter(ApplicationsView* view, IUpdaterConfigurationModel* model,
                                             GuiBinding* guiBinding, QNimbleContainer* container)
    : ApplicationsPresenter(static_cast<IApplicationsView*>(view), model, static_cast<IGuiBinding*>(guiBinding),
                            container)
{
}

ApplicationsPresenter::ApplicationsPresenter(IApplicationsView* view, IUpdaterConfigurationModel* model,
                                             IGuiBinding* guiBinding, QNimbleContainer* container)
    : view(view), model(model), guiBinding(guiBinding), container(container)
{
    qRegisterMetaType<ComponentSettings*>("ComponentSettings*");
    checkArgumentNotNull(view, "view");
    checkArgumentNotNull(model, "model");
    checkArgumentNotNull(guiBinding, "guiBinding");
    checkArgumentNotNull(container, "container");

    fillComponentList();
    bindWorkingCopy();
    view->setViewModal(true);
    updateStartButtonEnabled();

    // String-based connects return false when a signal or slot is not found; the presenter then
    // throws rather than run unconnected.
    const bool applied = connect(view->viewWidget(), SIGNAL(apply()), this, SLOT(apply()));
    const bool checked = connect(view->viewWidget(), SIGNAL(signalCheckState()), this, SLOT(checkState()));
    if (!applied || !checked)
        throw std::runtime_error("Internal connection error");
}

ApplicationsPresenter::~ApplicationsPresenter()
{
    workingSettings.clearComponents();
}

void ApplicationsPresenter::fillComponentList()
{
    // The file is resolved by its class name under any tag. Release deletes it on leaving unless
    // the container holds it as an instance, including on the early return and if readPages
    // throws.
    QObject* object = container->resolve(
        QString::fromLatin1(IUpdaterConfigurationFile::staticMetaObject.className()), AnyTag);
    auto* file = qobject_cast<IUpdaterConfigurationFile*>(object);
    struct Release
    {
        QNimbleContainer* container;
        QObject* object;
        ~Release()
        {
            if (object && !container->containsInstance(object))
                delete object;
        }
    } release{container, object};

    if (!file)
        return;
    const QList<CataloguePage> pages = file->readPages();
    for (const CataloguePage& page : pages) {
        view->addApplicationGroup(page.name);
        for (const CatalogueGroup& group : page.groups) {
            view->addGroupHeader(page.name, group.name);
            for (int index = 0; index < group.elements.size(); ++index) {
                const CatalogueElement& element = group.elements.at(index);
                // The last element of each group is flagged to the view.
                view->addComponentCheckBox(page.name, group.name, element.name, element.version,
                                           index == group.elements.size() - 1);
            }
        }
    }
}

void ApplicationsPresenter::bindWorkingCopy()
{
    bindSettingsToView(view, guiBinding, &workingSettings);
}

void ApplicationsPresenter::syncWorkingComponents()
{
    const ComponentSettings* source = model->componentSettings();
    // Equal property counts are taken to mean the working copy already has the model's components.
    if (objectPropertyCount(&workingSettings) == objectPropertyCount(source))
        return;
    for (const ComponentSelectionPtr& entry : source->selections())
        workingSettings.addComponent(entry->name, entry->group, entry->page);
    bindWorkingCopy();
}

void ApplicationsPresenter::run()
{
    // The sync runs first so the copy that follows finds a property for each of the model's
    // components.
    syncWorkingComponents();
    copySettingsObject(&workingSettings, model->componentSettings());
    view->selectFirstGroup();
    view->executeView();
}

void ApplicationsPresenter::apply()
{
    // The model is set first, then the start button, then the list signal, so listeners see the
    // applied settings.
    copySettingsObject(model->componentSettings(), &workingSettings);
    updateStartButtonEnabled();
    emit changedComponentsList();
}

void ApplicationsPresenter::checkState()
{
    const ComponentSettings* source = model->componentSettings();
    const QStringList names = objectPropertyNames(&workingSettings);
    // A differing component count alone counts as a change.
    if (names.size() != objectPropertyCount(source)) {
        view->enableApplyButton();
        return;
    }
    for (const QString& name : names) {
        const QByteArray key = name.toLatin1();
        BindableObject* mine = BindableObject::fromVariant(workingSettings.property(key.constData()));
        BindableObject* theirs = BindableObject::fromVariant(source->property(key.constData()));
        // Names with a missing or non-bindable property on either side are not compared.
        if (mine && theirs && mine->constVariant() != theirs->constVariant()) {
            view->enableApplyButton();
            return;
        }
    }
    view->disableApplyButton();
}

void ApplicationsPresenter::updateStartButtonEnabled()
{
    bool any = false;
    for (const ComponentSelectionPtr& entry : model->componentSettings()->selections()) {
        const QVariant value = entry->selected.constVariant();
        // Values that can't convert to bool count as off; with no selections the signal carries
        // false.
        if (value.canConvert<bool>() && value.toBool()) {
            any = true;
            break;
        }
    }
    emit changedStartButtonEnabled(any);
}

void ApplicationsPresenter::reloadAll()
{
    workingSettings.clearComponents();
    view->clearView();
    fillComponentList();
    bindWorkingCopy();
    view->languageChanged();
    view->selectFirstGroup();
    // Ends by applying, so the rebuilt working copy is written to the model and both signals are
    // sent.
    apply();
}

void ApplicationsPresenter::languageChanged()
{
    view->languageChanged();
}
