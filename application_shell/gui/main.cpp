/*
 * Entry point of the graphical program. It installs the message handler before anything else logs,
 * holds the single-instance flag for the whole run, and adds the termination handler to the
 * service registration, so the handler is installed only after the QApplication exists.
 */
#include "composition/gui_composition.h"
#include "composition/message_handler.h"
#include "entry/instance_flag.h"
#include "entry/run_application.h"
#include "entry/termination.h"

#include <QSharedMemory>

int main(int argc, char** argv)
{
    qInstallMessageHandler(messageHandler);
    {
        QSharedMemory flag(SingleInstanceKey);
        raiseOrCreateInstanceFlag(flag);
        runApplication(argc, argv, [](QNimbleContainer* container) {
            installTerminationHandler();
            registerServices(container);
        });
    }
    return 0;
}
