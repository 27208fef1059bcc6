#pragma once

class QNimbleContainer;
struct ConfigurationFilesChoice;

// The catalogue file and the localisation manager of the chosen pair, both container instances.
void registerConfigurationServices(QNimbleContainer* container, const ConfigurationFilesChoice& choice);
