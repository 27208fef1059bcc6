#pragma once

#include "composition/configuration_services.h"
#include "composition/message_handler.h"

#include <QString>
#include <QtGlobal>

class QMessageLogContext;
class QNimbleContainer;

// Drops every Qt message.
void emptyMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The console's composition root: what both programs register (program_services.h).
// applicationDir is where the configuration files lie.
void registerConsoleServices(QNimbleContainer* container, const QString& applicationDir);
void registerConsoleServices(QNimbleContainer* container);

// The presenter and the six visitors of the command line.
void registerConsoleFrontEnd(QNimbleContainer* container);
