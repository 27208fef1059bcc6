#include "presenter/updater_console_presenter.h"

#include "presenter/command_line_visitors.h"

#include "container/qnimble_container.h"
#include "reports/reports_manager_interface.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/updater_configuration_model.h"

#include "qtarg.h"

#include <QDateTime>
#include <QLocale>
#include <QDir>
#include <QTextStream>

#include <cstdlib>
#include <iostream>

namespace {

const char kBanner[] =
    "Larkspan 3.2.0.153 console version\n"
    "Copyright (C) Quorvane. All rights reserved.\n"
    "Usage: Larkspan-Console [<key>[=<value] [<key>...]]\n";

} // namespace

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
    m_reportsManager = m_container->resolveAs<IReportsManager>(AnyTag);
    m_percentsDownloaded = 0;
    m_downloadSpeed = 0;
    m_resultCode = -3;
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

void UpdaterConsolePresenter::parseCommandLine(int argc, char** argv)
{
    QtArgCmdLine listed(argc, argv);
    QtArg update(QChar('u'), QStringLiteral("update"), QStringLiteral("Perform update"), false, false,
                 m_performUpdate);
    QtArg configuration(QtArg::Flags{QChar('c'), QChar('o')}, QStringLiteral("configuration"),
                        QStringLiteral("Set configuration file name. By default using updater.ini"), false, true,
                        m_configurationFileNameVisitor);
    QtArg trace(QChar('t'), QStringLiteral("trace"), QString(), false, false, m_traceFile);
    QtArg dump(QChar('d'), QStringLiteral("dump"), QStringLiteral("Set dump enabled"), false, false, m_dump);
    QtArg silent(QChar('s'), QStringLiteral("silent"), QStringLiteral("Set silent mode (no messages)"), false, false,
                 m_silentVisitor);
    QtArg report(QChar('r'), QStringLiteral("report"), QStringLiteral("Enable report"), false, false, m_reportFile);
    QtArgDefaultHelpPrinter printer(QString::fromLatin1(kBanner), *m_output);
    QtArgHelp help(&listed, &printer);
    QtArg* const shown[] = {&update, &configuration, &trace, &dump, &silent, &report, &help};
    for (QtArg* arg : shown)
        listed.addArg(arg);

    // "-k" is accepted but never listed: it is only on the line that is parsed.
    QtArg vornix(QChar('k'), QStringLiteral("vornix"), QStringLiteral("Runned from vornix"));
    QtArgCmdLine parsed(argc, argv);
    for (QtArg* arg : shown)
        parsed.addArg(arg);
    parsed.addArg(vornix);

    if (argc > 1) {
        try {
            parsed.parse();
        } catch (const QtHelpHasPrintedEx&) {
            std::exit(-1);
        }
    }

    if (!update.isPresent()) {
        help.print();
        return;
    }

    if (configuration.isPresent())
        m_configurationFileName = configuration.value().toString();
    m_update = true;
    m_runFromVornix = vornix.isPresent();
    {
        NimbleHolder<UpdaterConsolePresenter> self(m_container);
        if (silent.isPresent())
            self->setSilent(true);
    }
    {
        NimbleHolder<IUpdaterConfigurationModel> model(m_container);
        NimbleHolder<IDefaultSettings> defaults(m_container);
        {
            NimbleHolder<IConfigurationFileManager> manager(m_container);
            manager->loadModel(model.get(), m_configurationFileName, defaults.get());
        }
        AdditionalSettings* additional = model->additionalSettings();
        if (!m_runFromVornix)
            applyFlag(additional->turnTrace(), trace.isPresent());
        applyFlag(additional->createCrashDumpFile(), dump.isPresent());
        applyFlag(model->reportSettings()->saveReportsToFile(), report.isPresent());
    }
    setupReportFiles();
}

bool UpdaterConsolePresenter::printHelpWhenAsked(int argc, char** argv, std::ostream& out)
{
    if (argc <= 1)
        return false;
    QtArgCmdLine listed(argc, argv);
    QtArg update(QChar('u'), QStringLiteral("update"), QStringLiteral("Perform update"));
    QtArg configuration(QtArg::Flags{QChar('c'), QChar('o')}, QStringLiteral("configuration"),
                        QStringLiteral("Set configuration file name. By default using updater.ini"), false, true);
    QtArg trace(QChar('t'), QStringLiteral("trace"), QString());
    QtArg dump(QChar('d'), QStringLiteral("dump"), QStringLiteral("Set dump enabled"));
    QtArg silent(QChar('s'), QStringLiteral("silent"), QStringLiteral("Set silent mode (no messages)"));
    QtArg report(QChar('r'), QStringLiteral("report"), QStringLiteral("Enable report"));
    QtArgDefaultHelpPrinter printer(QString::fromLatin1(kBanner), out);
    QtArgHelp help(&listed, &printer);
    QtArg* const shown[] = {&update, &configuration, &trace, &dump, &silent, &report, &help};
    for (QtArg* arg : shown)
        listed.addArg(arg);
    QtArg vornix(QChar('k'), QStringLiteral("vornix"), QStringLiteral("Runned from vornix"));
    QtArgCmdLine parsed(argc, argv);
    for (QtArg* arg : shown)
        parsed.addArg(arg);
    parsed.addArg(vornix);
    try {
        parsed.parse();
    } catch (const QtHelpHasPrintedEx&) {
        return true;
    } catch (...) {
        // Any other mistake of the line is the run's to report.
    }
    return false;
}

void UpdaterConsolePresenter::setupReportFiles()
{
    m_reportsManager->setJournalFileName(QDir::currentPath() + QStringLiteral("/") + QStringLiteral("trace.log"));
    m_reportsManager->setReportFileName(m_model->reportSettings()->reportFileName()->constVariant().toString());
}

void UpdaterConsolePresenter::output(QString info)
{
    if (m_silent)
        return;
    const QByteArray bytes = info.toUtf8();
    m_output->write(bytes.constData(), bytes.size());
    m_output->flush();
}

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

void UpdaterConsolePresenter::setCodeSucs(QString codeSucs)
{
    m_codeSucs = codeSucs;
    m_finishTextSeen = true;
}

void UpdaterConsolePresenter::handleUpdateEnd(int result)
{
    m_resultCode = result;
}

QString UpdaterConsolePresenter::getCodeSucs()
{
    return m_codeSucs;
}

void UpdaterConsolePresenter::showLpxcLastUpdateDate(uint date)
{
    output(QStringLiteral("Product configuration was updated at ")
           + QLocale::system().toString(QDateTime::fromTime_t(date), QLocale::ShortFormat) + QStringLiteral("\n"));
}

void UpdaterConsolePresenter::appendedReport(QString report)
{
    if (m_runFromVornix)
        output(report + QStringLiteral("\n"));
}
