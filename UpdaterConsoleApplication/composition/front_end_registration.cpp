#include "composition/console_composition.h"

#include "presenter/command_line_visitors.h"
#include "presenter/updater_console_presenter.h"

#include "composition/owned_instance.h"

#include <cstdio>
#include <cstdlib>

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg) {
        std::fprintf(stdout, "Critical: %s\n", message.toLocal8Bit().constData());
        std::fflush(stdout);
    } else if (type == QtFatalMsg) {
        std::fprintf(stdout, "Fatal: %s\n", message.toLocal8Bit().constData());
        std::fflush(stdout);
        std::abort();
    }
}

void emptyMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

void registerConsoleFrontEnd(QNimbleContainer* container)
{
    container->registerType<UpdaterConsolePresenter>(singletonLifestyle());
    container->registerType<PerformUpdateVisitor>();
    container->registerType<ConfigurationFileNameVisitor>();
    container->registerType<TraceFileVisitor>();
    container->registerType<DumpVisitor>();
    container->registerType<SilentVisitor>();
    container->registerType<ReportFileVisitor>();
}
