#pragma once

#include <QObject>
#include <QString>

// The one way the programs write the report and the journal.
//
// Thread affinity: appendJournal may be called on any thread (the host's
// tracer writes the components' trace lines from theirs) while the manager
// lives. Everything else runs on the manager's thread, the main thread:
// appendedReport's receivers are widgets and presenters there, so the updater's
// report lines come to appendReportFile through the run's channel. Debug and
// test builds stop at a call from another thread.
class IReportsManager : public QObject
{
    Q_OBJECT
public:
    explicit IReportsManager(QObject* parent = nullptr) : QObject(parent) {}
    ~IReportsManager() override = default;

public slots:
    virtual QString reportFileName() = 0;
    virtual QString journalFileName() = 0;
    virtual void closeJournal() = 0;
    virtual void setReportFileName(QString name) = 0;
    virtual void setJournalFileName(QString name) = 0;
    virtual void clearReportFile() {}
    virtual void clearJournal() {}
    virtual void appendReportFile(QString reportString) { Q_UNUSED(reportString) }
    virtual void appendJournal(QString journalString) { Q_UNUSED(journalString) }
};
