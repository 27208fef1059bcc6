// A program as the composition roots build it, ended the way the graphical
// program ends through its error box: the container is destroyed, in its own
// order, while an update run is under way and without the processor's shutdown.
// It starts the run, waits for a line on standard input (the test's sign that the
// run's request reached the source), then tears down and ends with 0.
#include "composition/program_services.h"

#include "catalogue/updater_configuration_loader.h"
#include "container/qnimble_container.h"
#include "processor/update_processor_interface.h"
#include "reports/reports_manager_interface.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/updater_configuration_model.h"
#include "update_objects/update_object_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSocketNotifier>

#include <memory>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    auto container = std::make_unique<QNimbleContainer>(0);
    registerProgramServices(container.get(), QCoreApplication::applicationDirPath());
    {
        NimbleHolder<IUpdaterConfigurationLoader> loader(container.get());
        NimbleHolder<IUpdaterConfigurationModel> model(container.get());
        loader->load(model.get());
        {
            NimbleHolder<IDefaultSettings> defaults(container.get());
            NimbleHolder<IConfigurationFileManager> files(container.get());
            files->loadModel(model.get(), files->fileName(), defaults.get());
        }
        NimbleHolder<IReportsManager> reports(container.get());
        reports->setJournalFileName(QDir::currentPath() + QStringLiteral("/trace.log"));
        NimbleHolder<IUpdateObjectManager> objects(container.get());
        NimbleHolder<IUpdateProcessor> processor(container.get());
        processor->startLoading(objects->updateObjects());

        QEventLoop loop;
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec();
    }
    container.reset();
    return 0;
}
