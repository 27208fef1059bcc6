/*
 * Starts and runs the graphical program around one container. runApplication builds the container
 * and a GuardedApplication. runWithin then registers services, resolves localisation,
 * configuration and the presenter, runs the event loop, and last resolves the update processor to
 * shut it down. GuardedApplication either reports what an event handler throws or records it and
 * ends the loop. runEventLoop rethrows the recorded failure after exec returns, so
 * runApplication's catch shows the fatal error box.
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
#include <QMessageBox>
#include <QTranslator>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

// Resolves the reports manager for each line; a throw from resolving or appending reaches report's
// catch.
void appendReportLine(QNimbleContainer* container, const QString& line)
{
    NimbleHolder<IReportsManager> reports(container);
    reports->appendReportFile(line);
}

// Not an exception class of ours: what the error box reports as "Unknown error".
struct UnknownFailure
{
};

// Delivers events with a handler around each: Qt's loop is never unwound by an
// exception, so a nested loop (a modal dialog) goes on too.
class GuardedApplication : public QApplication
{
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    void setContainer(QNimbleContainer* container) { m_container = container; }
    bool unknownFailure() const { return m_unknownFailure; }
    const QString& failureText() const { return m_failureText; }

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const yla::Exception& e) {
            report(frameworkExceptionText(e));
        } catch (const std::exception& e) {
            report(QString::fromUtf8(e.what()));
        } catch (...) {
            // The flag is set before exit, so runEventLoop throws once exec returns 0; failureText
            // stays empty, which becomes UnknownFailure.
            m_unknownFailure = true;
            QCoreApplication::exit(0);
        }
        // Reached only after a caught exception: false tells Qt the event went unhandled, while
        // the loop keeps running.
        return false;
    }

private:
    void report(const QString& line)
    {
        try {
            appendReportLine(m_container, line);
        } catch (...) {
            // The report cannot take it: the program ends with the error box.
            m_unknownFailure = true;
            m_failureText = currentExceptionText();
            QCoreApplication::exit(0);
        }
    }

    QNimbleContainer* m_container = nullptr;
    bool m_unknownFailure = false;
    QString m_failureText;
};

} // namespace

void runEventLoop(QNimbleContainer* container)
{
    // Any other application type gives null, so failures are then neither tracked nor rethrown.
    auto* guarded = dynamic_cast<GuardedApplication*>(QCoreApplication::instance());
    if (guarded)
        guarded->setContainer(container);
    // exec is entered again after a nonzero code unless a termination was handled meanwhile; the
    // termination handler exits with 0, which also ends the loop.
    for (;;) {
        if (terminationRequested())
            return;
        const int code = QApplication::exec();
        if (guarded && guarded->unknownFailure()) {
            // A failed report carries that failure's text; otherwise UnknownFailure makes the
            // error box say "Unknown error".
            if (!guarded->failureText().isEmpty())
                throw std::runtime_error(guarded->failureText().toStdString());
            throw UnknownFailure();
        }
        if (code == 0)
            return;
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

void runWithin(QNimbleContainer* container, QApplication& application, const ServiceRegistration& registerServices,
               const WindowEnded& windowEnded)
{
    // Registration precedes every holder below, since each resolves from the container.
    registerServices(container);
    initialiseGuiResources();

    RunHolders run;
    run.localization = std::make_unique<NimbleHolder<ILocalizationManager>>(container);
    run.translator = std::make_unique<QTranslator>();
    // Example: a language of "en" looks for qt_en in the program's folder; the translator is
    // installed only if that load succeeds.
    if (run.translator->load(QStringLiteral("qt_") + (*run.localization)->language(),
                             QCoreApplication::applicationDirPath()))
        application.installTranslator(run.translator.get());

    // The configuration is loaded into the model before the presenter is resolved and run.
    run.loader = std::make_unique<NimbleHolder<IUpdaterConfigurationLoader>>(container);
    run.model = std::make_unique<NimbleHolder<IUpdaterConfigurationModel>>(container);
    (*run.loader)->load(run.model->get());

    run.presenter = std::make_unique<NimbleHolder<IUpdaterApplicationPresenter>>(container);
    (*run.presenter)->run();

    // windowEnded is told after the loop and before the processor is resolved for its shutdown; on
    // return the holders go, processor first.
    runEventLoop(container);
    if (windowEnded)
        windowEnded();

    run.processor = std::make_unique<NimbleHolder<IUpdateProcessor>>(container);
    (*run.processor)->shutdown();
}

} // namespace

int runApplication(int& argc, char** argv, const ServiceRegistration& registerServices,
                   const WindowEnded& windowEnded)
{
    // Made before the application so that it is destroyed after it, keeping the address given to
    // setContainer valid throughout.
    QNimbleContainer container(2);
    GuardedApplication application(argc, argv);
    application.setContainer(&container);
    const QFont font = makeApplicationFont();
    QApplication::setFont(font);

    try {
        runWithin(&container, application, registerServices, windowEnded);
        return 0;
    } catch (...) {
        // Also catches the UnknownFailure or runtime_error that runEventLoop throws; the
        // application still exists for the modal box.
        if (windowEnded)
            windowEnded();
        showSystemError(currentExceptionText());
        return kSystemErrorStatus;
    }
}

int runAnotherProgramBox(int& argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setFont(makeApplicationFont());
    // Installed after the application exists, since the handler's notifier is parented to it.
    installTerminationHandler();
    std::unique_ptr<QMessageBox> box(makeAnotherProgramBox());
    box->exec();
    // The same status whether the box was closed or a signal ended it.
    return kAnotherProgramStatus;
}
