#pragma once

#include <QString>
#include <QtGlobal>

class QMessageLogContext;
class QNimbleContainer;
struct ConfigurationFilesChoice;

// Critical and fatal Qt messages go to standard output (fatal then aborts); the rest is dropped.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
// Drops every Qt message.
void emptyMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The catalogue file and the localisation manager of the chosen pair, both container instances.
void registerConfigurationServices(QNimbleContainer* container, const ConfigurationFilesChoice& choice);

// The console's composition root. applicationDir is where the configuration files lie.
void registerConsoleServices(QNimbleContainer* container, const QString& applicationDir);
void registerConsoleServices(QNimbleContainer* container);

// The presenter and the six visitors of the command line.
void registerConsoleFrontEnd(QNimbleContainer* container);
