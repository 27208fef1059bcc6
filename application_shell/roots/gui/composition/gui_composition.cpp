/*
 * Composition root of the graphical program. It first makes the registrations shared with the
 * console program, using the folder the executable lives in. It then registers the tray icon, each
 * view together with its presenter, and the updates scheduler. Only the scheduler gets the
 * singleton lifestyle; every other registration here uses the container's default.
 */
#include "composition/gui_composition.h"

#include "composition/owned_instance.h"
#include "composition/program_services.h"

#include "container/qnimble_container.h"

#include "about/about_view.h"
#include "agreements/eula_view.h"
#include "agreements/vesk_view.h"
#include "applications/applications_view.h"
#include "binding/gui_binding.h"
#include "main_window/updater_view.h"
#include "report/report_view.h"
#include "settings_dialog/settings_view.h"
#include "sheduler/sheduler_view.h"
#include "tray/tray_icon_view.h"

#include "dialogs/applications_presenter.h"
#include "dialogs/info_presenters.h"
#include "dialogs/report_presenter.h"
#include "dialogs/settings_presenter.h"
#include "dialogs/sheduler_presenter.h"
#include "main/updater_application_presenter.h"
#include "scheduler/updates_sheduler.h"

#include <QCoreApplication>

void registerServices(QNimbleContainer* container)
{
    // Built once and kept: the files stay where the program started.
    static const QString applicationFolder = QCoreApplication::applicationDirPath();
    // The shared services go in first, so the views and presenters registered below are added to
    // an already filled container.
    registerProgramServices(container, applicationFolder);

    const RegistrationParameter& singleton = singletonLifestyle();
    // The tray icon goes under its interface; the windows and the binding under their
    // own class names, which the presenters' constructors name.
    container->registerType<ITrayIconView, TrayIconView>();
    container->registerType<GuiBinding>("guiBinding");
    container->registerType<UpdaterView>("updaterView");
    // The main presenter is registered under its interface and also carries the explicit name
    // "updaterApplicationPresenter".
    container->registerType<IUpdaterApplicationPresenter, UpdaterApplicationPresenter>("updaterApplicationPresenter");
    container->registerType<ShedulerView>("shedulerView");
    // The remaining dialogs follow one pattern: the view under its own class with no name, and the
    // presenter under its interface.
    container->registerType<IShedulerPresenter, ShedulerPresenter>();
    container->registerType<SettingsView>();
    container->registerType<ISettingsPresenter, SettingsPresenter>();
    container->registerType<ReportView>();
    container->registerType<IReportPresenter, ReportPresenter>();
    container->registerType<ApplicationsView>();
    container->registerType<IApplicationsPresenter, ApplicationsPresenter>();
    container->registerType<AboutView>();
    container->registerType<IAboutPresenter, AboutPresenter>();
    container->registerType<EulaView>();
    container->registerType<IEulaPresenter, EulaPresenter>();
    container->registerType<VeskView>();
    container->registerType<IVeskPresenter, VeskPresenter>();
    // The scheduler is the only registration in this function with the singleton lifestyle.
    container->registerType<IUpdatesSheduler, UpdatesSheduler>(singleton);
}
