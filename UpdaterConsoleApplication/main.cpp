#include "composition/console_composition.h"
#include "run/run_console.h"

#include "catalogue/updater_configuration_loader.h"
#include "container/qnimble_container.h"
#include "processor/update_processor_interface.h"
#include "settings/updater_configuration_model.h"

#include "yla/rtl/exceptions/exceptions.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    qInstallMessageHandler(messageHandler);
    auto container = std::make_unique<QNimbleContainer>(0);
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    qInstallMessageHandler(emptyMessageHandler);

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
        return -1;
    }

    int result = 0;
    try {
        result = runConsole(argc, argv, container.get());
        NimbleHolder<IUpdateProcessor> processor(container.get());
        processor->shutdown();
    } catch (...) {
        result = static_cast<int>(yla::ResultFromCurrentException());
    }

    application.reset();
    container.reset();
    return result;
}
