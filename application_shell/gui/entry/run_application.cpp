/*
 * Drives one run of the graphical program: it registers services, installs the Qt translator for
 * the chosen language and loads the configuration into the model. It then starts the main
 * presenter and keeps the event loop going until it ends cleanly, and finally shuts down the
 * update processor. Holders stay alive for the whole run, and any exception from the run ends in
 * the system error box instead of escaping runApplication.
 */
#include "entry/run_application.h"

#include "entry/application_font.h"
#include "entry/system_error.h"
#include "entry/termination.h"
#include "resources/gui_resources.h"

#include "yla/rtl/exceptions/exceptions.h"

#include "catalogue/updater_configuration_loader.h"
#include "container/qnimble_container.h"
#include "interfaces/presenter_interfaces.h"
#include "localisation/localization_manager.h"
#include "processor/update_processor_interface.h"
#include "reports/reports_manager_interface.h"
#include "settings/updater_configuration_model.h"

#include <QApplication>
#include <QTranslator>

#include <exception>
#include <memory>

namespace {

void appendReportLine(QNimbleContainer* container, const QString& line)
{
    // Resolved anew on every report, so nothing is held across the loop.
    NimbleHolder<IReportsManager> reports(container);
    reports->appendReportFile(line);
}

} // namespace

void runEventLoop(QNimbleContainer* container)
{
    for (;;) {
        // Checked before every entry, so a handled termination signal also stops the loop from
        // being entered again after an exception.
        if (terminationRequested())
            return;
        try {
            // A non-zero exit code leads straight back into the loop.
            if (QApplication::exec() == 0)
                return;
        } catch (const yla::Exception& e) {
            appendReportLine(container, frameworkExceptionText(e));
        } catch (const std::exception& e) {
            appendReportLine(container, QString::fromUtf8(e.what()));
        }
    }
}

namespace {

// The holders of one run; members go in the reverse order of their making.
struct RunHolders
{
    std::unique_ptr<NimbleHolder<ILocalizationManager>> localization;
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<NimbleHolder<IUpdaterConfigurationLoader>> loader;
    std::unique_ptr<NimbleHolder<IUpdaterConfigurationModel>> model;
    std::unique_ptr<NimbleHolder<IUpdaterApplicationPresenter>> presenter;
    std::unique_ptr<NimbleHolder<IUpdateProcessor>> processor;
};

void runWithin(QNimbleContainer* container, QApplication& application, const ServiceRegistration& registerServices)
{
    registerServices(container);
    initialiseGuiResources();

    RunHolders run;
    run.localization = std::make_unique<NimbleHolder<ILocalizationManager>>(container);
    run.translator = std::make_unique<QTranslator>();
    // The file name is the language appended to "qt_", "qt_en" for "en"; the translator is
    // installed only when that file loads.
    if (run.translator->load(QStringLiteral("qt_") + (*run.localization)->language(),
                             QCoreApplication::applicationDirPath()))
        application.installTranslator(run.translator.get());

    run.loader = std::make_unique<NimbleHolder<IUpdaterConfigurationLoader>>(container);
    run.model = std::make_unique<NimbleHolder<IUpdaterConfigurationModel>>(container);
    (*run.loader)->load(run.model->get());

    run.presenter = std::make_unique<NimbleHolder<IUpdaterApplicationPresenter>>(container);
    (*run.presenter)->run();

    runEventLoop(container);

    // Resolved only once the loop has ended, just before its shutdown.
    run.processor = std::make_unique<NimbleHolder<IUpdateProcessor>>(container);
    (*run.processor)->shutdown();
}

} // namespace

void runApplication(int& argc, char** argv, const ServiceRegistration& registerServices)
{
    // The application is constructed after the container, so it is destroyed first.
    QNimbleContainer container(2);
    QApplication application(argc, argv);
    const QFont font = makeApplicationFont();
    QApplication::setFont(font);

    try {
        runWithin(&container, application, registerServices);
    } catch (...) {
        // Every exception lands here, so runApplication returns normally once the box is closed.
        showSystemError(currentExceptionText());
    }
}
