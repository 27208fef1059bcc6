#pragma once

#include <QObject>
#include <QString>

// A text file written line by line. A logger that does not override append or
// appendJournal ignores that kind of line.
class IFileLogger : public QObject
{
    Q_OBJECT
public:
    explicit IFileLogger(QObject* parent = nullptr) : QObject(parent) {}
    ~IFileLogger() override = default;

public slots:
    virtual void setFileName(QString name) = 0;
    virtual QString fileName() = 0;
    virtual void clear() {}
    virtual void close() {}
    virtual void append(QString message) { Q_UNUSED(message) }
    virtual void appendJournal(QString message) { Q_UNUSED(message) }
};
