#pragma once

#include <QString>

class QNimbleContainer;

// The graphical program's composition root: fills the container before anything is resolved.
void registerServices(QNimbleContainer* container);

// Folders and files of the application folder, computed once on first use.
const QString& basesFolderPath();
const QString& configurationFilePath();
const QString& fixedConfigurationFilePath();
const QString& fixedProductsLocaleFilePath();
