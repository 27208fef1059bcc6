#pragma once

#include <QObject>
#include <QString>

#include <iosfwd>
#include <memory>

#include "outside/updater/update_results.h"

class ConfigurationFileNameVisitor;
class DumpVisitor;
struct ILarkspanAgreements;
class IReportsManager;
class IUpdateProcessor;
class IUpdaterConfigurationModel;
class PerformUpdateVisitor;
class QNimbleContainer;
class QTextStream;
class ReportFileVisitor;
class SilentVisitor;
class TraceFileVisitor;

// The console's run state and everything it prints. A container singleton.
class UpdaterConsolePresenter : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE UpdaterConsolePresenter(QNimbleContainer* container, IUpdaterConfigurationModel* model,
                                        PerformUpdateVisitor* performUpdate,
                                        ConfigurationFileNameVisitor* configurationFileName,
                                        TraceFileVisitor* traceFile, DumpVisitor* dump, SilentVisitor* silent,
                                        ReportFileVisitor* reportFile);
    ~UpdaterConsolePresenter() override;

    // false once "-h" has printed the help: the program then ends with -1.
    bool parseCommandLine(int argc, char** argv);
    // Throws when a fact cannot be read or written, or when the user refuses.
    void acceptAgreements(IUpdaterConfigurationModel* model, IUpdateProcessor* processor);
    void acceptAgreements(IUpdaterConfigurationModel* model, ILarkspanAgreements* agreements);
    void setupReportFiles();
    // Prints the help when the command line asks for it, with nothing of the
    // configuration: true when it was printed.
    static bool printHelpWhenAsked(int argc, char** argv, std::ostream& out);
    // The update processor could not be built: nothing may try again.
    bool isProcessorUnavailable() const { return m_processorUnavailable; }
    void setProcessorUnavailable() { m_processorUnavailable = true; }

    bool isSilent() const { return m_silent; }
    void setSilent(bool silent) { m_silent = silent; }
    bool isUpdateRequested() const { return m_update; }
    void setUpdateRequested(bool update) { m_update = update; }
    bool isRunFromVornix() const { return m_runFromVornix; }
    void setRunFromVornix(bool runFromVornix) { m_runFromVornix = runFromVornix; }
    QString configurationFileName() const { return m_configurationFileName; }
    void setConfigurationFileName(const QString& name) { m_configurationFileName = name; }
    int resultCode() const { return m_resultCode; }
    // Whether setCodeSucs has run: the run's finish text arrived.
    bool hasFinishText() const { return m_finishTextSeen; }
    int percentsDownloaded() const { return m_percentsDownloaded; }
    int downloadSpeed() const { return m_downloadSpeed; }

    // Where output() and the questions go and where answers come from; the process's
    // standard streams unless a test replaces them. Not owned.
    void setStreams(std::ostream* output, std::ostream* questions, QTextStream* answers);

public slots:
    void output(QString info);
    void setDownLoadingFileName(QString downloadedFileName);
    void setPercentsDownloaded(int percents);
    void setDownloadSpeed(int speed);
    void setCodeSucs(QString codeSucs);
    void handleUpdateEnd(int result);
    QString getCodeSucs();
    void showLpxcLastUpdateDate(uint date);
    void appendedReport(QString report);

private:
    bool askYes(const char* question);
    void applyFlag(class BindableBool* value, bool on);

    QNimbleContainer* m_container;
    bool m_silent = false;
    bool m_update = false;
    bool m_runFromVornix = false;
    QString m_configurationFileName;
    IReportsManager* m_reportsManager = nullptr;
    IUpdaterConfigurationModel* m_model;
    PerformUpdateVisitor* m_performUpdate;
    ConfigurationFileNameVisitor* m_configurationFileNameVisitor;
    TraceFileVisitor* m_traceFile;
    DumpVisitor* m_dump;
    SilentVisitor* m_silentVisitor;
    ReportFileVisitor* m_reportFile;
    int m_percentsDownloaded = 0;
    int m_downloadSpeed = 0;
    QString m_codeSucs;
    bool m_finishTextSeen = false;
    bool m_processorUnavailable = false;
    int m_resultCode = updater::kConsoleNoResult;

    std::ostream* m_output;
    std::ostream* m_questions;
    QTextStream* m_answers = nullptr;
    std::unique_ptr<QTextStream> m_stdin;
};
