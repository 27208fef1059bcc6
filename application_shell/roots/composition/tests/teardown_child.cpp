// A program as the composition roots build it, ended through the graphical
// program's own entry and its error box, while an update run is under way and
// without the processor's shutdown: a failure leaves the run, the box is shown
// and closed, then the application object is destroyed and the container after it.
// It starts the run, waits for a line on standard input (the test's sign that the
// run's request reached the source), then fails, and ends with 0 once it went
// through the box.
#include "composition/program_services.h"
#include "entry/run_application.h"

#include "catalogue/updater_configuration_loader.h"
#include "container/qnimble_container.h"
#include "processor/update_processor_interface.h"
#include "reports/reports_manager_interface.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/updater_configuration_model.h"
#include "update_objects/update_object_manager.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <stdexcept>

#include <unistd.h>

namespace {

// Closes the error box once it is up; the box's own loop runs the check.
void closeTheBoxOnceShown(bool* closed)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer, closed] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *closed = true;
            timer->stop();
            box->done(QMessageBox::Ok);
        }
    });
    timer->start(10);
}

// Takes the place of the window's registrations, the first step that has both
// the container and the application object; its failure takes the window's path
// to the box.
void runUntilTornDown(QNimbleContainer* container, bool* boxClosed)
{
    registerProgramServices(container, QCoreApplication::applicationDirPath());
    {
        NimbleHolder<IUpdaterConfigurationLoader> loader(container);
        NimbleHolder<IUpdaterConfigurationModel> model(container);
        loader->load(model.get());
        {
            NimbleHolder<IDefaultSettings> defaults(container);
            NimbleHolder<IConfigurationFileManager> files(container);
            files->loadModel(model.get(), files->fileName(), defaults.get());
        }
        NimbleHolder<IReportsManager> reports(container);
        reports->setJournalFileName(QDir::currentPath() + QStringLiteral("/trace.log"));
        NimbleHolder<IUpdateObjectManager> objects(container);
        NimbleHolder<IUpdateProcessor> processor(container);
        processor->startLoading(objects->updateObjects());

        QEventLoop loop;
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec();
    }
    closeTheBoxOnceShown(boxClosed);
    throw std::runtime_error("torn down while the run waits");
}

} // namespace

int main(int argc, char** argv)
{
    bool boxClosed = false;
    const int status =
        runApplication(argc, argv, [&boxClosed](QNimbleContainer* container) { runUntilTornDown(container, &boxClosed); });
    return status == kSystemErrorStatus && boxClosed ? 0 : 2;
}
