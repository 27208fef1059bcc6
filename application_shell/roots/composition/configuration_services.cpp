/*
 * Registers the updater catalogue file and the localisation manager as container-owned instances
 * under no tag, each built from the matching path in choice.
 */
#include "composition/configuration_services.h"
#include "composition/owned_instance.h"

#include "catalogue/configuration_files_choice.h"
#include "catalogue/updater_configuration_file.h"
#include "localisation/localization_manager.h"

void registerConfigurationServices(QNimbleContainer* container, const ConfigurationFilesChoice& choice)
{
    // A fixed choice selects the Fixed variants of both services; otherwise the regular classes
    // are used.
    if (choice.fixed) {
        registerOwnedInstance<IUpdaterConfigurationFile>(
            container, new FixedUpdaterConfigurationFile(choice.catalogueFile), NoTag);
        registerOwnedInstance<ILocalizationManager>(container, new FixedLocalizationManager(choice.localization),
                                                    NoTag);
    } else {
        registerOwnedInstance<IUpdaterConfigurationFile>(container, new UpdaterConfigurationFile(choice.catalogueFile),
                                                         NoTag);
        registerOwnedInstance<ILocalizationManager>(container, new LocalizationManager(choice.localization), NoTag);
    }
}
