/*
 * Works out, from one application directory, which catalogue and product-texts files a run uses
 * and where self-updated copies are placed; the overload without arguments passes in the
 * executable's directory.
 */
#include "catalogue/configuration_files_choice.h"

#include <QCoreApplication>
#include <QFile>

ConfigurationFilesChoice chooseConfigurationFiles(const QString& applicationDir)
{
    const QString fixedCatalogue = applicationDir + QStringLiteral("/updater_fixed.xml");
    const QString fixedProducts = applicationDir + QStringLiteral("/locale_products_fixed.ini");

    ConfigurationFilesChoice choice;
    // Both fixed files must exist. If only updater_fixed.xml is present without
    // locale_products_fixed.ini, the regular updater.xml and locale_products.ini are used instead.
    choice.fixed = QFile::exists(fixedCatalogue) && QFile::exists(fixedProducts);
    choice.catalogueFile = choice.fixed ? fixedCatalogue : applicationDir + QStringLiteral("/updater.xml");
    // The UI texts file is the same whichever pair is chosen.
    choice.localization.uiFile = applicationDir + QStringLiteral("/locale_ui.ini");
    choice.localization.productsFile =
        choice.fixed ? fixedProducts : applicationDir + QStringLiteral("/locale_products.ini");
    const QString bases = applicationDir + QStringLiteral("/Bases");
    choice.selfUpdatedCatalogue = bases + QStringLiteral("/updater.xml");
    choice.selfUpdatedProducts = bases + QStringLiteral("/locale_products.ini");
    return choice;
}

ConfigurationFilesChoice chooseConfigurationFiles()
{
    return chooseConfigurationFiles(QCoreApplication::applicationDirPath());
}
