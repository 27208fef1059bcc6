#pragma once

#include "loggers/filelogger_base.h"

// The journal: every line stamped with the time of day to the millisecond.
class FileLogger : public FileloggerBase
{
    Q_OBJECT
public:
    Q_INVOKABLE FileLogger();

public slots:
    void append(QString message) override;
    void appendJournal(QString message) override;
};
