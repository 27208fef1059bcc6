#include "composition/console_composition.h"
#include "presenter/updater_console_presenter.h"
#include "run/exit_status.h"
#include "run/run_console.h"

#include "catalogue/updater_configuration_loader.h"
#include "container/qnimble_container.h"
#include "processor/lifecycle/installation_lock.h"
#include "processor/update_processor_interface.h"
#include "settings/updater_configuration_model.h"

#include "yla/rtl/exceptions/exceptions.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>

int main(int argc, char** argv)
{
    qInstallMessageHandler(messageHandler);
    auto container = std::make_unique<QNimbleContainer>(0);
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    qInstallMessageHandler(emptyMessageHandler);

    // The help needs nothing of the installation.
    if (UpdaterConsolePresenter::printHelpWhenAsked(argc, argv, std::cout))
        return consoleExitStatus(updater::kConsoleStartFailed);

    // One program at a time per installation; a second one touches nothing.
    larkspan::processor::InstallationLock installation;
    if (installation.Acquire(QCoreApplication::applicationDirPath())
        == larkspan::processor::InstallationLock::State::Held) {
        std::printf("Larkspan error: another Larkspan program is running on this installation\n");
        std::fflush(stdout);
        return consoleExitStatus(updater::kConsoleStartFailed);
    }

    try {
        registerConsoleServices(container.get());
        NimbleHolder<IUpdaterConfigurationLoader> loader(container.get());
        NimbleHolder<IUpdaterConfigurationModel> model(container.get());
        loader->load(model.get());
    } catch (const std::exception& e) {
        // Wiring failures, and equally a catalogue that does not parse or a duplicate
        // registration: the program cannot run either way.
        std::printf("Larkspan system error occured\n");
        std::printf("Error: %s\n", e.what() ? e.what() : "");
        std::fflush(stdout);
        application.reset();
        container.reset();
        return consoleExitStatus(updater::kConsoleStartFailed);
    }

    int result = 0;
    try {
        result = runConsole(argc, argv, container.get());
        // A processor whose start-up failed is not built a second time for its shutdown.
        NimbleHolder<UpdaterConsolePresenter> presenter(container.get());
        if (!presenter->isProcessorUnavailable()) {
            NimbleHolder<IUpdateProcessor> processor(container.get());
            processor->shutdown();
        }
    } catch (...) {
        result = static_cast<int>(yla::ResultFromCurrentException());
    }

    application.reset();
    container.reset();
    return consoleExitStatus(result);
}
