#include "composition/console_composition.h"
#include "composition/program_services.h"

#include <QCoreApplication>

void registerConsoleServices(QNimbleContainer* container)
{
    // Built once and kept: the files stay where the program started.
    static const QString applicationDir = QCoreApplication::applicationDirPath();
    registerConsoleServices(container, applicationDir);
}

void registerConsoleServices(QNimbleContainer* container, const QString& applicationDir)
{
    registerProgramServices(container, applicationDir);
}
