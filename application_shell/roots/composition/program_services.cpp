/*
 * Fills the container in dependency order. It registers the container itself, the settings model,
 * parser and loader, and two tagged file loggers, and then builds the reports manager from them.
 * Next come the configuration pair chosen from applicationDir, the updatable config manager over
 * that pair, and an attempt to apply the self-updated files. Last are the update managers, a
 * transient configuration-file manager, the settings groups, the defaults and the agreements
 * processor. The middle blocks resolve earlier registrations, so moving a registration after its
 * first use breaks the resolution.
 */
#include "composition/program_services.h"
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

#include <QFile>

void registerProgramServices(QNimbleContainer* container, const QString& applicationDir)
{
    // Registers the container as its own instance so others can resolve it; if the registration is
    // refused, registerOwnedInstance does not delete it, because the instance is the container.
    registerOwnedInstance<QNimbleContainer>(container, container, NoTag);
    container->registerType<IUpdaterConfigurationModel, UpdaterConfigurationModel>(singletonLifestyle());
    container->registerType<IXmlParser, XmlParser>();
    container->registerType<IUpdaterConfigurationLoader, UpdaterConfigurationLoader>();
    // Both loggers go under one interface and are told apart only by the tags "TraceLog" and
    // "ReportLog", which the lookups below use.
    registerOwnedInstance<IFileLogger>(container, new FileLogger(), QStringLiteral("TraceLog"));
    registerOwnedInstance<IFileLogger>(container, new RotatorFileLoger(), QStringLiteral("ReportLog"));
    {
        NimbleHolder<IUpdaterConfigurationModel> model(container);
        IFileLogger* traceLog = container->resolveAs<IFileLogger>(QStringLiteral("TraceLog"));
        IFileLogger* reportLog = container->resolveAs<IFileLogger>(QStringLiteral("ReportLog"));
        // The manager takes the report settings of the model registered with the singleton
        // lifestyle, plus both loggers resolved by tag.
        registerOwnedInstance<IReportsManager>(
            container, new ReportsManager(model->reportSettings(), traceLog, reportLog), NoTag);
    }

    // The choice decides between the fixed and regular configuration services and names the
    // self-updated files checked below.
    const ConfigurationFilesChoice choice = chooseConfigurationFiles(applicationDir);
    registerConfigurationServices(container, choice);
    {
        NimbleHolder<IUpdaterConfigurationFile> file(container);
        NimbleHolder<ILocalizationManager> localization(container);
        // Built over the catalogue file and localisation manager that
        // registerConfigurationServices has just registered.
        registerOwnedInstance<IUpdatableConfigManager>(
            container, new UpdatableConfigManager(file.get(), localization.get()), NoTag);
    }
    {
        // Without the product texts the normal check fails whatever the catalogue
        // holds, so the catalogue is not parsed for nothing; the fixed pair's check
        // always passes.
        NimbleHolder<IUpdatableConfigManager> updatable(container);
        if ((choice.fixed || QFile::exists(choice.selfUpdatedProducts)) &&
            updatable->checkFiles(choice.selfUpdatedCatalogue, choice.selfUpdatedProducts))
            updatable->applyFiles(choice.selfUpdatedCatalogue, choice.selfUpdatedProducts);
    }

    container->registerType<IUpdateObjectManager, UpdateObjectManager>();
    // The processor is one of the two registrations here with the singleton lifestyle; the other
    // is the settings model.
    container->registerType<IUpdateProcessor, UpdateProcessor>(singletonLifestyle());
    // A type, not an instance: every resolution builds a fresh manager.
    InstanceDescription fileManager = QNimbleContainer::makeInstanceDescription(
        &ConfigurationFileManager::staticMetaObject, Transient, QStringLiteral("configurationFileManager"), nullptr);
    // Registered directly rather than through registerOwnedInstance, since there is no object to
    // own or delete if the registration fails.
    container->registerDescription(QString::fromLatin1(IConfigurationFileManager::staticMetaObject.className()),
                                   fileManager);
    // Each settings group is registered under its own class with the default lifestyle.
    container->registerType<AdditionalSettings>();
    container->registerType<ComponentSettings>();
    container->registerType<DirectoriesSettings>();
    container->registerType<ConnectionSettings>();
    container->registerType<ShedulerSettings>();
    container->registerType<UpdatesSourceSettings>();
    container->registerType<ReportSettings>();
    container->registerType<DownloadingSettings>();
    container->registerType<AgreementSettings>();
    // The defaults and the agreements processor are single objects the container owns from the
    // start.
    registerOwnedInstance<IDefaultSettings>(container, new DefaultSettings(), NoTag);
    registerOwnedInstance<licensing_init::IAgreementsProcessor>(container, new licensing_init::AgreementsProcessor(),
                                                                NoTag);
}
