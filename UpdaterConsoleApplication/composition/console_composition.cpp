#include "composition/console_composition.h"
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

#include <QCoreApplication>
#include <QFile>

void registerConsoleServices(QNimbleContainer* container)
{
    // Built once and kept: the files stay where the program started.
    static const QString applicationDir = QCoreApplication::applicationDirPath();
    registerConsoleServices(container, applicationDir);
}

void registerConsoleServices(QNimbleContainer* container, const QString& applicationDir)
{
    registerOwnedInstance<QNimbleContainer>(container, container, NoTag);
    container->registerType<IUpdaterConfigurationModel, UpdaterConfigurationModel>(singletonLifestyle());
    container->registerType<IXmlParser, XmlParser>();
    container->registerType<IUpdaterConfigurationLoader, UpdaterConfigurationLoader>();
    registerOwnedInstance<IFileLogger>(container, new FileLogger(), QStringLiteral("TraceLog"));
    registerOwnedInstance<IFileLogger>(container, new RotatorFileLoger(), QStringLiteral("ReportLog"));
    {
        NimbleHolder<IUpdaterConfigurationModel> model(container);
        IFileLogger* traceLog = container->resolveAs<IFileLogger>(QStringLiteral("TraceLog"));
        IFileLogger* reportLog = container->resolveAs<IFileLogger>(QStringLiteral("ReportLog"));
        registerOwnedInstance<IReportsManager>(
            container, new ReportsManager(model->reportSettings(), traceLog, reportLog), NoTag);
    }

    const ConfigurationFilesChoice choice = chooseConfigurationFiles(applicationDir);
    registerConfigurationServices(container, choice);
    {
        NimbleHolder<IUpdaterConfigurationFile> file(container);
        NimbleHolder<ILocalizationManager> localization(container);
        registerOwnedInstance<IUpdatableConfigManager>(
            container, new UpdatableConfigManager(file.get(), localization.get()), NoTag);
    }
    {
        // A self-update may have left a newer catalogue and product texts behind.
        NimbleHolder<IUpdatableConfigManager> updatable(container);
        const QString catalogue = applicationDir + QStringLiteral("/updater.xml");
        const QString products = applicationDir + QStringLiteral("/Bases/locale_products.ini");
        // Without the product texts the normal check fails whatever the catalogue
        // holds: the catalogue is then not parsed here, only once, by the loader.
        if ((choice.fixed || QFile::exists(products)) && updatable->checkFiles(catalogue, products))
            updatable->applyFiles(catalogue, products);
    }

    container->registerType<IUpdateObjectManager, UpdateObjectManager>();
    container->registerType<IUpdateProcessor, UpdateProcessor>(singletonLifestyle());
    container->registerType<IConfigurationFileManager, ConfigurationFileManager>();
    container->registerType<AdditionalSettings>();
    container->registerType<ComponentSettings>();
    container->registerType<DirectoriesSettings>();
    container->registerType<ConnectionSettings>();
    container->registerType<ShedulerSettings>();
    container->registerType<UpdatesSourceSettings>();
    container->registerType<ReportSettings>();
    container->registerType<DownloadingSettings>();
    container->registerType<AgreementSettings>();
    registerOwnedInstance<IDefaultSettings>(container, new DefaultSettings(), NoTag);
    registerOwnedInstance<licensing_init::IAgreementsProcessor>(container, new licensing_init::AgreementsProcessor(),
                                                                NoTag);
}

