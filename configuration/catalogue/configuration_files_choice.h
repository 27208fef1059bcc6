#pragma once

#include "localisation/localization_manager_parameters.h"

#include <QString>

// Which catalogue and product-texts files a program runs with. The fixed pair is used
// only when both of its files are present.
struct ConfigurationFilesChoice
{
    bool fixed = false;
    QString catalogueFile;
    LocalizationManagerParameters localization;
    // Where a self-update delivers a newer catalogue and its product texts; both
    // programs switch to them at start when they are valid.
    QString selfUpdatedCatalogue;
    QString selfUpdatedProducts;
};

ConfigurationFilesChoice chooseConfigurationFiles(const QString& applicationDir);
// The same for QCoreApplication::applicationDirPath().
ConfigurationFilesChoice chooseConfigurationFiles();
