#include "loggers/file_logger.h"

#include <QTime>

FileLogger::FileLogger() = default;

void FileLogger::append(QString message)
{
    Q_UNUSED(message)
    openOnDemand();
}

void FileLogger::appendJournal(QString message)
{
    openOnDemand();
    // Flushed line by line so that nothing written before a crash is lost.
    writeLine(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) +
              QLatin1Char(']') + escaped(message));
}
