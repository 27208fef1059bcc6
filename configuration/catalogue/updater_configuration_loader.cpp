/*
 * Copies a parsed catalogue into a model. Every element of every group of every page is inserted
 * into the catalogue map with its version and update items. Each one is also registered as a
 * component under its group and page names. Then each fidgety item maps its tree to its component.
 */
#include "catalogue/updater_configuration_loader.h"

#include "catalogue/updater_configuration_file.h"
#include "settings/updater_configuration_model.h"

UpdaterConfigurationLoader::UpdaterConfigurationLoader(IUpdaterConfigurationFile* configFile)
    : m_configFile(configFile)
{
}

void UpdaterConfigurationLoader::load(IUpdaterConfigurationModel* model)
{
    const CatalogueContent content = m_configFile->readCatalogue();

    CatalogueMap& catalogue = model->catalogueMap();
    ComponentSettings* components = model->componentSettings();
    for (const CataloguePage& page : content.second) {
        for (const CatalogueGroup& group : page.groups) {
            for (const CatalogueElement& element : group.elements) {
                catalogue.insert(element.name, CatalogueEntry(element.version, element.updates));
                components->addComponent(element.name, group.name, page.name);
            }
        }
    }

    FidgetyMap& fidgeties = model->fidgetyMap();
    for (const UpdatesItem& item : content.first)
        fidgeties.insert(item.tree, item.component);
}
