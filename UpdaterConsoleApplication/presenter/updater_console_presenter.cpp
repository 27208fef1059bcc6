/*
 * Implements the console presenter. It reads the command line, loads the settings file the line
 * names, and applies the trace, dump and report switches to the model. It also prints progress and
 * results as the update processor and reports manager signal them. The line is parsed twice per
 * run: once by printHelpWhenAsked before any service exists, and again by parseCommandLine, both
 * through ConsoleCommandLine. Output goes to the stream given by setStreams, std::cout by default,
 * and silent mode suppresses it.
 */
#include "presenter/updater_console_presenter.h"

#include "presenter/command_line_visitors.h"

#include "container/qnimble_container.h"
#include "larkspan/product_version.h"
#include "reports/reports_manager_interface.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/updater_configuration_model.h"

#include "qtarg.h"

#include <QDateTime>
#include <QLocale>
#include <QDir>
#include <QTextStream>

#include <iostream>

namespace {

// Heading of the help text, with the version joined in by literal concatenation.
const char kBanner[] =
    "Larkspan " LARKSPAN_VERSION_TEXT " console version\n"
    "Copyright (C) Quorvane. All rights reserved.\n"
    "Usage: Larkspan-Console [<key>[=<value] [<key>...]]\n";

// The console's switches: a listed line that prints the help, and the parsed
// line, which also accepts "-k" without listing it. Visitors are optional.
struct ConsoleCommandLine
{
    // Null entries leave a switch with no visitor, which printHelpWhenAsked relies on since no
    // visitor exists that early.
    struct Visitors
    {
        QtArgVisitorIface* update = nullptr;
        QtArgVisitorIface* configuration = nullptr;
        QtArgVisitorIface* trace = nullptr;
        QtArgVisitorIface* dump = nullptr;
        QtArgVisitorIface* silent = nullptr;
        QtArgVisitorIface* report = nullptr;
    };

    // Members are built in declaration order, so listed and every switch exist before help and
    // parsed take them. configuration answers to both c and o, and it is the only switch whose
    // value is read later.
    ConsoleCommandLine(int argc, char** argv, std::ostream& out, const Visitors& v)
        : listed(argc, argv),
          update(QChar('u'), QStringLiteral("update"), QStringLiteral("Perform update"), false, false, v.update),
          configuration(QtArg::Flags{QChar('c'), QChar('o')}, QStringLiteral("configuration"),
                        QStringLiteral("Set configuration file name. By default using updater.ini"), false, true,
                        v.configuration),
          trace(QChar('t'), QStringLiteral("trace"), QString(), false, false, v.trace),
          dump(QChar('d'), QStringLiteral("dump"), QStringLiteral("Set dump enabled"), false, false, v.dump),
          silent(QChar('s'), QStringLiteral("silent"), QStringLiteral("Set silent mode (no messages)"), false, false,
                 v.silent),
          report(QChar('r'), QStringLiteral("report"), QStringLiteral("Enable report"), false, false, v.report),
          printer(QString::fromLatin1(kBanner), out),
          help(&listed, &printer),
          vornix(QChar('k'), QStringLiteral("vornix"), QStringLiteral("Runned from vornix")),
          parsed(argc, argv)
    {
        // help sits in both lines but prints the listed one, so "-h" given on the parsed line
        // shows the help without "-k".
        QtArg* const shown[] = {&update, &configuration, &trace, &dump, &silent, &report, &help};
        for (QtArg* arg : shown)
            listed.addArg(arg);
        for (QtArg* arg : shown)
            parsed.addArg(arg);
        // vornix joins only the parsed line, so "-k" is accepted but never appears in the help.
        parsed.addArg(vornix);
    }

    QtArgCmdLine listed;
    QtArg update;
    QtArg configuration;
    QtArg trace;
    QtArg dump;
    QtArg silent;
    QtArg report;
    QtArgDefaultHelpPrinter printer;
    QtArgHelp help;
    QtArg vornix;
    QtArgCmdLine parsed;
};

} // namespace

// The file name starts from the file manager's name; a configuration switch replaces it later in
// parseCommandLine.
UpdaterConsolePresenter::UpdaterConsolePresenter(QNimbleContainer* container, IUpdaterConfigurationModel* model,
                                                 PerformUpdateVisitor* performUpdate,
                                                 ConfigurationFileNameVisitor* configurationFileName,
                                                 TraceFileVisitor* traceFile, DumpVisitor* dump,
                                                 SilentVisitor* silent, ReportFileVisitor* reportFile)
    : QObject(nullptr), m_container(container), m_model(model), m_performUpdate(performUpdate),
      m_configurationFileNameVisitor(configurationFileName), m_traceFile(traceFile), m_dump(dump),
      m_silentVisitor(silent), m_reportFile(reportFile), m_output(&std::cout), m_questions(&std::cout)
{
    {
        NimbleHolder<IConfigurationFileManager> manager(m_container);
        if (m_configurationFileName.isEmpty())
            m_configurationFileName = manager->fileName();
    }
    // Resolved once and kept for setupReportFiles.
    m_reportsManager = m_container->resolveAs<IReportsManager>(AnyTag);
    m_percentsDownloaded = 0;
    m_downloadSpeed = 0;
    m_resultCode = updater::kConsoleNoResult;
}

UpdaterConsolePresenter::~UpdaterConsolePresenter() = default;

void UpdaterConsolePresenter::setStreams(std::ostream* output, std::ostream* questions, QTextStream* answers)
{
    m_output = output;
    m_questions = questions;
    m_answers = answers;
}

void UpdaterConsolePresenter::applyFlag(BindableBool* value, bool on)
{
    // notify() signals even an unchanged value, so followers such as the reports
    // manager pick up the command line's choice at once.
    value->variant() = QVariant(on);
    value->notify();
}

// Returns false only when an explicit help switch printed the help. With no update switch it
// prints the help itself and returns true, leaving m_update false. runUpdate then returns 0 once
// it has checked that the configuration file exists.
bool UpdaterConsolePresenter::parseCommandLine(int argc, char** argv)
{
    ConsoleCommandLine line(argc, argv, *m_output,
                            {m_performUpdate, m_configurationFileNameVisitor, m_traceFile, m_dump, m_silentVisitor,
                             m_reportFile});
    // With a single argument nothing is parsed, so update is absent and the help prints below.
    // Parse errors other than a printed help throw out to runConsole.
    if (argc > 1) {
        try {
            line.parsed.parse();
        } catch (const QtHelpHasPrintedEx&) {
            return false;
        }
    }

    if (!line.update.isPresent()) {
        line.help.print();
        return true;
    }

    if (line.configuration.isPresent())
        m_configurationFileName = line.configuration.value().toString();
    m_update = true;
    m_runFromVornix = line.vornix.isPresent();
    {
        // Goes through the container rather than this; it reaches this same object because the
        // presenter is registered as a singleton.
        NimbleHolder<UpdaterConsolePresenter> self(m_container);
        if (line.silent.isPresent())
            self->setSilent(true);
    }
    {
        NimbleHolder<IUpdaterConfigurationModel> model(m_container);
        NimbleHolder<IDefaultSettings> defaults(m_container);
        {
            NimbleHolder<IConfigurationFileManager> manager(m_container);
            // The chosen file is loaded before the switches below overwrite trace, dump and
            // report, so the command line has the last word.
            manager->loadModel(model.get(), m_configurationFileName, defaults.get());
        }
        AdditionalSettings* additional = model->additionalSettings();
        // In shell mode the settings file alone decides the trace.
        if (!m_runFromVornix)
            applyFlag(additional->turnTrace(), line.trace.isPresent());
        // An absent switch writes false: with no "-d", the crash dump is off even if the file
        // enabled it.
        applyFlag(additional->createCrashDumpFile(), line.dump.isPresent());
        applyFlag(model->reportSettings()->saveReportsToFile(), line.report.isPresent());
    }
    setupReportFiles();
    return true;
}

// Runs before any service or setting exists and uses no visitors. Only a printed help returns
// true, and main then exits with the start-failed code. With argc of 1 nothing is parsed.
bool UpdaterConsolePresenter::printHelpWhenAsked(int argc, char** argv, std::ostream& out)
{
    if (argc <= 1)
        return false;
    ConsoleCommandLine line(argc, argv, out, {});
    try {
        line.parsed.parse();
    } catch (const QtHelpHasPrintedEx&) {
        return true;
    } catch (...) {
        // Any other mistake of the line is the run's to report.
    }
    return false;
}

// The journal goes to trace.log in the current directory, not the application directory. The
// report file name comes from the model that parseCommandLine loaded.
void UpdaterConsolePresenter::setupReportFiles()
{
    m_reportsManager->setJournalFileName(QDir::currentPath() + QStringLiteral("/") + QStringLiteral("trace.log"));
    m_reportsManager->setReportFileName(m_model->reportSettings()->reportFileName()->constVariant().toString());
}

// Writes UTF-8 bytes and flushes each time so a line appears at once. Silent mode drops
// everything, including the error text runConsole prints.
void UpdaterConsolePresenter::output(QString info)
{
    if (m_silent)
        return;
    const QByteArray bytes = info.toUtf8();
    m_output->write(bytes.constData(), bytes.size());
    m_output->flush();
}

// Shows the percentage stored by the most recent setPercentsDownloaded; shell mode prints nothing.
void UpdaterConsolePresenter::setDownLoadingFileName(QString downloadedFileName)
{
    if (m_runFromVornix)
        return;
    output(QStringLiteral("Downloading: ") + downloadedFileName + QStringLiteral(", \tTotal downloading: ")
           + QString::number(m_percentsDownloaded) + QStringLiteral("%\n"));
}

void UpdaterConsolePresenter::setPercentsDownloaded(int percents)
{
    m_percentsDownloaded = percents;
}

void UpdaterConsolePresenter::setDownloadSpeed(int speed)
{
    m_downloadSpeed = speed;
}

// Also records that the finish text arrived, which runUpdate checks to skip waiting.
void UpdaterConsolePresenter::setCodeSucs(QString codeSucs)
{
    m_codeSucs = codeSucs;
    m_finishTextSeen = true;
}

// Stores the processor's result, which runUpdate returns as the run's code; until then it is
// kConsoleNoResult.
void UpdaterConsolePresenter::handleUpdateEnd(int result)
{
    m_resultCode = result;
}

QString UpdaterConsolePresenter::getCodeSucs()
{
    return m_codeSucs;
}

// date is seconds since the Unix epoch, printed in the system locale's short format.
void UpdaterConsolePresenter::showLpxcLastUpdateDate(uint date)
{
    output(QStringLiteral("Product configuration was updated at ")
           + QLocale::system().toString(QDateTime::fromTime_t(date), QLocale::ShortFormat) + QStringLiteral("\n"));
}

// Reports are echoed to the console only in shell mode.
void UpdaterConsolePresenter::appendedReport(QString report)
{
    if (m_runFromVornix)
        output(report + QStringLiteral("\n"));
}
