#pragma once

#include <QObject>
#include <QString>

// The one way the programs write the report and the journal.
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
