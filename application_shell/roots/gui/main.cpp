#include "composition/gui_composition.h"
#include "composition/message_handler.h"
#include "entry/display_check.h"
#include "entry/instance_flag.h"
#include "entry/run_application.h"
#include "entry/termination.h"

#include "processor/lifecycle/installation_lock.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// How long a later start waits for the running window to answer its request: the
// window makes its segment right after it takes the installation, and answers
// within a tenth of a second; the rest is room for a busy machine.
constexpr int kRaiseWaitMs = 5000;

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
        const QString key = larkspan::processor::RaiseRequestKey(folder);
        // One program per installation: a later start only asks the running window to
        // show itself, and ends; when no window answers (a console run holds the
        // installation) it says so instead.
        larkspan::processor::InstallationLock installation;
        if (installation.Acquire(folder) == larkspan::processor::InstallationLock::State::Held) {
            if (raiseInstanceFlag(key, kRaiseWaitMs))
                return 0;
            return runAnotherProgramBox(argc, argv);
        }
        // Let go before the installation is, so that the next window makes its segment
        // anew rather than taking over one that is still going away.
        InstanceFlag flag(key);
        flag.own();
        status = runApplication(
            argc, argv,
            [](QNimbleContainer* container) {
                installTerminationHandler();
                registerServices(container);
            },
            [&flag] { flag.stopAnswering(); });
    }
    return status;
}
