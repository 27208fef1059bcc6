/*
 * Registers the console's front end with the container: the presenter as a single shared instance
 * and the six command-line visitors with no lifestyle argument. Also defines the Qt message
 * handler that discards every message.
 */
#include "composition/console_composition.h"

#include "presenter/command_line_visitors.h"
#include "presenter/updater_console_presenter.h"

#include "composition/owned_instance.h"

void emptyMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

void registerConsoleFrontEnd(QNimbleContainer* container)
{
    // A singleton, so runConsole, parseCommandLine and main all reach the same presenter and see
    // its state.
    container->registerType<UpdaterConsolePresenter>(singletonLifestyle());
    container->registerType<PerformUpdateVisitor>();
    container->registerType<ConfigurationFileNameVisitor>();
    container->registerType<TraceFileVisitor>();
    container->registerType<DumpVisitor>();
    container->registerType<SilentVisitor>();
    container->registerType<ReportFileVisitor>();
}
