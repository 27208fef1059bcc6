/*
 * Fills the graphical program's container. The container itself, the settings groups, the parsers,
 * the views and their presenters are registered as types, some with the singleton lifestyle and
 * some under string names. Loggers, the reports manager, the configuration services and the
 * managers built on them are registered as instances. Several of those are built from services
 * resolved on the spot, so the order of registration matters: everything a constructor below
 * resolves must already be registered. The path helpers compute their values once from the
 * application's folder.
 */
#include "composition/gui_composition.h"

#include "composition/configuration_services.h"
#include "composition/owned_instance.h"

#include "catalogue/configuration_files_choice.h"
#include "catalogue/updater_configuration_file.h"
#include "catalogue/updater_configuration_loader.h"
#include "catalogue/xml_parser.h"
#include "container/qnimble_container.h"
#include "localisation/localization_manager.h"
#include "localisation/updatable_config_manager.h"
#include "loggers/file_logger.h"
#include "loggers/rotator_file_loger.h"
#include "processor/agreements/agreements_processor.h"
#include "processor/update_processor.h"
#include "reports/reports_manager.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/updater_configuration_model.h"
#include "update_objects/update_object_manager.h"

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
#include <QFile>

namespace {

const QString& applicationFolder()
{
    // Fixed on the first call, so the first call must come after the application object exists,
    // since applicationDirPath depends on it.
    static const QString folder = QCoreApplication::applicationDirPath();
    return folder;
}

} // namespace

const QString& basesFolderPath()
{
    // With an application in /opt/app, for example, this is /opt/app/Bases, and
    // configurationFilePath below is /opt/app/Bases/updater.xml.
    static const QString path = applicationFolder() + QStringLiteral("/Bases");
    return path;
}

const QString& configurationFilePath()
{
    static const QString path = basesFolderPath() + QStringLiteral("/updater.xml");
    return path;
}

const QString& fixedConfigurationFilePath()
{
    static const QString path = applicationFolder() + QStringLiteral("/updater_fixed.xml");
    return path;
}

const QString& fixedProductsLocaleFilePath()
{
    static const QString path = applicationFolder() + QStringLiteral("/locale_products_fixed.ini");
    return path;
}

void registerServices(QNimbleContainer* container)
{
    // Registering the container under its own interface lets classes that take a QNimbleContainer*
    // be built like any other service.
    registerOwnedInstance<QNimbleContainer>(container, container, NoTag);

    // Registrations without this parameter use the container's default lifestyle.
    const RegistrationParameter& singleton = singletonLifestyle();
    container->registerType<AdditionalSettings>();
    container->registerType<ComponentSettings>();
    container->registerType<DirectoriesSettings>();
    container->registerType<ConnectionSettings>();
    container->registerType<ShedulerSettings>();
    container->registerType<UpdatesSourceSettings>();
    container->registerType<ReportSettings>();
    container->registerType<DownloadingSettings>();
    container->registerType<AgreementSettings>();
    container->registerType<IUpdaterConfigurationModel, UpdaterConfigurationModel>(singleton);
    container->registerType<IXmlParser, XmlParser>();
    container->registerType<IUpdaterConfigurationLoader, UpdaterConfigurationLoader>();
    container->registerType<IUpdateObjectManager, UpdateObjectManager>();
    // The tray icon goes under its interface; the windows and the binding under their
    // own class names, which the presenters' constructors name.
    container->registerType<ITrayIconView, TrayIconView>();
    // These string names are how the presenters' constructors ask for these particular classes.
    container->registerType<GuiBinding>("guiBinding");
    container->registerType<UpdaterView>("updaterView");
    container->registerType<IUpdaterApplicationPresenter, UpdaterApplicationPresenter>("updaterApplicationPresenter");
    container->registerType<ShedulerView>("shedulerView");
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
    container->registerType<IUpdatesSheduler, UpdatesSheduler>(singleton);
    container->registerType<IUpdateProcessor, UpdateProcessor>(singleton);

    // A type, not an instance: every resolution builds a fresh manager.
    InstanceDescription fileManager = QNimbleContainer::makeInstanceDescription(
        &ConfigurationFileManager::staticMetaObject, Transient, QStringLiteral("configurationFileManager"), nullptr);
    // The key is the interface's class name as text, taken from its meta-object, so it matches
    // what registerType uses for the same interface.
    container->registerDescription(QString::fromLatin1(IConfigurationFileManager::staticMetaObject.className()),
                                   fileManager);

    // Both loggers go under IFileLogger; the tags TraceLog and ReportLog are what tell them apart
    // when resolving.
    registerOwnedInstance<IFileLogger>(container, new FileLogger(), QStringLiteral("TraceLog"));
    registerOwnedInstance<IFileLogger>(container, new RotatorFileLoger(), QStringLiteral("ReportLog"));
    {
        // The braces end each holder right after use. Both loggers and the model must already be
        // registered here, because the reports manager is built at once from them.
        NimbleHolder<IUpdaterConfigurationModel> model(container);
        IFileLogger* traceLog = container->resolveAs<IFileLogger>(QStringLiteral("TraceLog"));
        IFileLogger* reportLog = container->resolveAs<IFileLogger>(QStringLiteral("ReportLog"));
        registerOwnedInstance<IReportsManager>(
            container, new ReportsManager(model->reportSettings(), traceLog, reportLog), NoTag);
    }

    // The configuration file and localisation manager resolved in the next block come from this
    // registration, so it has to come first.
    registerConfigurationServices(container, chooseConfigurationFiles(applicationFolder()));
    {
        NimbleHolder<IUpdaterConfigurationFile> file(container);
        NimbleHolder<ILocalizationManager> localization(container);
        registerOwnedInstance<IUpdatableConfigManager>(
            container, new UpdatableConfigManager(file.get(), localization.get()), NoTag);
    }
    {
        // A self-update may have left a newer catalogue and product texts in "Bases".
        NimbleHolder<IUpdatableConfigManager> updatable(container);
        const QString products = basesFolderPath() + QStringLiteral("/locale_products.ini");
        // The files are applied only when checkFiles accepts both of them; otherwise the current
        // configuration stays.
        if (updatable->checkFiles(configurationFilePath(), products))
            updatable->applyFiles(configurationFilePath(), products);
    }

    registerOwnedInstance<IDefaultSettings>(container, new DefaultSettings(), NoTag);
    registerOwnedInstance<licensing_init::IAgreementsProcessor>(container, new licensing_init::AgreementsProcessor(),
                                                                NoTag);
}
