#pragma once

#include <QString>

class QNimbleContainer;

// The registrations both programs make: the container itself, the settings model
// and its groups, the catalogue and localisation files (switched to a valid
// self-updated pair in "Bases"), the loggers and reports manager, the update
// processor and the agreements processor. Each program's root adds its own front
// end. applicationDir is where the configuration files lie.
void registerProgramServices(QNimbleContainer* container, const QString& applicationDir);
