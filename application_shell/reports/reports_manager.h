#pragma once

#include "reports/reports_manager_interface.h"

#include <mutex>

class IFileLogger;
class ReportSettings;
class RotatorFileLoger;

// Serialises every write to the two loggers and keeps the report logger in step with the
// report settings. Deletes nothing: loggers and settings belong to the container.
class ReportsManager : public IReportsManager
{
    Q_OBJECT
public:
    Q_INVOKABLE ReportsManager(ReportSettings* settings, IFileLogger* traceLog, IFileLogger* reportLog);
    ~ReportsManager() override;

signals:
    void appendedReport(QString reportString);

public slots:
    QString reportFileName() override;
    QString journalFileName() override;
    void closeJournal() override;
    void setReportFileName(QString name) override;
    void setJournalFileName(QString name) override;
    void clearReportFile() override;
    void clearJournal() override;
    void appendReportFile(QString reportString) override;
    void appendJournal(QString journalString) override;

    void setSaveReportsToFile(bool value);
    void setNoChangeLogFile(bool value);
    void setNumDayLifeLogFileValue(int value);
    void setSizeLogFileValue(QString value);
    void setDeleteIfSize(bool value);
    void setDeleteIfNumDay(bool value);

private:
    RotatorFileLoger* m_reportLog;
    IFileLogger* m_traceLog;
    // Recursive: a receiver of appendedReport may call back on the same thread. A standard
    // mutex so that thread checkers see the ordering it gives.
    std::recursive_mutex m_mutex;
    ReportSettings* m_settings;
};
