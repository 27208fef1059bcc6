#include "composition/gui_composition.h"
#include "composition/message_handler.h"
#include "entry/display_check.h"
#include "entry/instance_flag.h"
#include "entry/run_application.h"
#include "entry/termination.h"

#include "processor/lifecycle/installation_lock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSharedMemory>

#include <cstdio>

namespace {

// The folder of the program, before any application object exists.
QString programFolder(const char* argv0)
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    return QFileInfo(target.isEmpty() ? QString::fromLocal8Bit(argv0) : target).absolutePath();
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(messageHandler);
    // Without a display Qt would abort; one line says why instead.
    const QString noDisplay = missingDisplay();
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "Larkspan-Gui: %s\n", noDisplay.toLocal8Bit().constData());
        return kNoDisplayStatus;
    }
    int status = 0;
    {
        const QString folder = programFolder(argv[0]);
        QSharedMemory flag(larkspan::processor::RaiseRequestKey(folder));
        // One program per installation: a later start only asks the running one to
        // show its window, and ends.
        larkspan::processor::InstallationLock installation;
        if (installation.Acquire(folder) == larkspan::processor::InstallationLock::State::Held) {
            raiseOrCreateInstanceFlag(flag);
            return 0;
        }
        createInstanceFlag(flag);
        status = runApplication(argc, argv, [](QNimbleContainer* container) {
            installTerminationHandler();
            registerServices(container);
        });
    }
    return status;
}
