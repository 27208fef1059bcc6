/*
 * Drives one console run. It registers the front end, resolves the presenter and parses the
 * command line. When an update is asked for, it builds the processor, settles the agreements,
 * wires the processor's signals to the presenter, and waits in a local event loop for the run's
 * finish. yla and standard exceptions are printed through the presenter and become the run-failed
 * code; anything else propagates to main. A processor that fails to build is marked on the
 * presenter, so main does not shut it down.
 */
#include "run/run_console.h"
#include "run/stop_signals.h"

#include "outside/updater/update_results.h"

#include "composition/console_composition.h"
#include "presenter/updater_console_presenter.h"

#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "localisation/updatable_config_manager.h"
#include "processor/update_processor_interface.h"
#include "reports/reports_manager_interface.h"
#include "settings/updater_configuration_model.h"
#include "update_objects/update_object_manager.h"

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/types/text_conversion.h"

#include <QEventLoop>
#include <QFile>

#include <memory>

namespace {

// String-based connections fail only at run time, so each failure throws with the slot's name
// instead of leaving a signal without a receiver.
void connectOrThrow(const QObject* sender, const char* signal, const QObject* receiver, const char* slot)
{
    if (!QObject::connect(sender, signal, receiver, slot))
        throw RuntimeInitializationException(slot);
}

// The configuration file must exist even when no update was asked for; a missing file throws an
// IOException, which runConsole prints.
int runUpdate(QNimbleContainer* container, UpdaterConsolePresenter* presenter)
{
    NimbleHolder<IUpdaterConfigurationModel> model(container);
    const QString fileName = presenter->configurationFileName();
    if (!QFile::exists(fileName))
        throw IOException((QStringLiteral("Configuration file not found at ") + fileName).toUtf8().toStdString());
    if (!presenter->isUpdateRequested())
        return 0;

    NimbleHolder<IUpdateObjectManager> objects(container);
    std::unique_ptr<NimbleHolder<IUpdateProcessor>> processorHolder;
    try {
        // Built through a pointer so construction can sit in its own try: the failure is recorded
        // on the presenter and rethrown unchanged.
        processorHolder = std::make_unique<NimbleHolder<IUpdateProcessor>>(container);
    } catch (...) {
        presenter->setProcessorUnavailable();
        throw;
    }
    NimbleHolder<IUpdateProcessor>& processor = *processorHolder;
    // Agreements come before any signal is wired, so a refusal throws before anything downloads.
    presenter->acceptAgreements(model.get(), processor.get());

    connectOrThrow(processor->downloadingFileNameBindable(), SIGNAL(valueChanged(QString)), presenter,
                   SLOT(setDownLoadingFileName(QString)));
    connectOrThrow(processor->percentsDownloadedBindable(), SIGNAL(valueChanged(int)), presenter,
                   SLOT(setPercentsDownloaded(int)));
    connectOrThrow(processor->downloadSpeedBindable(), SIGNAL(valueChanged(int)), presenter,
                   SLOT(setDownloadSpeed(int)));
    // Connected before the loop's quit below, so the presenter stores the finish text before the
    // loop exits.
    connectOrThrow(processor.get(), SIGNAL(updateFinishedWithError(QString)), presenter,
                   SLOT(setCodeSucs(QString)));
    connectOrThrow(processor.get(), SIGNAL(updateFinished(int)), presenter, SLOT(handleUpdateEnd(int)));
    {
        NimbleHolder<IUpdatableConfigManager> updatable(container);
        connectOrThrow(updatable.get(), SIGNAL(newVersionLoaded(uint)), presenter,
                       SLOT(showLpxcLastUpdateDate(uint)));
    }
    connectOrThrow(container->resolveAs<IReportsManager>(AnyTag), SIGNAL(appendedReport(QString)), presenter,
                   SLOT(appendedReport(QString)));

    // With no products, the result is whatever handleUpdateEnd stored, which is kConsoleNoResult
    // if nothing ran.
    const LoadingStructures products = objects->updateObjects();
    if (products.isEmpty()) {
        presenter->output(QStringLiteral("There are no products selected for download. \n"));
        return presenter->resultCode();
    }

    if (!presenter->isRunFromVornix())
        presenter->output(QStringLiteral("Downloading started\n"));

    // The loop is connected before the run starts: a run that ends at once, or on another
    // thread before startLoading returns, must still end the wait.
    QEventLoop loop;
    connectOrThrow(processor.get(), SIGNAL(updateFinishedWithError(QString)), &loop, SLOT(quit()));
    // An interrupt or a termination request during the run stops it: the run
    // still finishes, and the program ends with its status.
    StopSignals stopSignals(processor.get());
    processor->startLoading(products);
    // A finish emitted on this thread inside startLoading has already been handled.
    if (!presenter->hasFinishText())
        loop.exec();

    // The exit code comes from handleUpdateEnd, not from the finish text printed here.
    if (!presenter->isRunFromVornix())
        presenter->output(QStringLiteral("Total downloaded: 100%, Result: ") + presenter->getCodeSucs()
                          + QStringLiteral("\n"));
    return presenter->resultCode();
}

// Converts the wide message to multibyte text, then decodes it with QString's local 8-bit decoder.
QString localeText(const yla::wstring_t& message)
{
    const yla::string_t bytes = yla::WideToMultibyte(message);
    return QString::fromLocal8Bit(bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace

// prepare runs before the command line is read, so setStreams can redirect the presenter's streams
// first.
int runConsole(int argc, char** argv, QNimbleContainer* container,
               const std::function<void(UpdaterConsolePresenter*)>& prepare)
{
    registerConsoleFrontEnd(container);
    NimbleHolder<UpdaterConsolePresenter> presenter(container);
    NimbleHolder<IReportsManager> reportsManager(container);
    if (prepare)
        prepare(presenter.get());

    try {
        // A printed help returns kConsoleStartFailed, the same code main uses for its early help.
        if (!presenter->parseCommandLine(argc, argv))
            return updater::kConsoleStartFailed; // the help was printed
        return runUpdate(container, presenter.get());
    } catch (const yla::Exception& e) {
        presenter->output(QStringLiteral("Larkspan error: "));
        presenter->output(localeText(e.Message()));
        presenter->output(QStringLiteral("\n"));
        return updater::kConsoleRunFailed;
    } catch (const std::exception& e) {
        const char* text = e.what();
        presenter->output(QStringLiteral("Larkspan error: ") + QString::fromUtf8(text ? text : "")
                          + QStringLiteral("\n"));
        return updater::kConsoleRunFailed;
    }
}
