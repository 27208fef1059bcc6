#pragma once

#include "loggers/file_logger_interface.h"

class QFile;

// Owns the file and opens it on demand, positioned at its end.
class FileloggerBase : public IFileLogger
{
    Q_OBJECT
public:
    FileloggerBase();
    ~FileloggerBase() override;

public slots:
    void setFileName(QString name) override;
    QString fileName() override;
    void clear() override;
    void close() override;

protected:
    // Throws IOException when the file cannot be opened read-write.
    void openOnDemand();
    // Writes the line and "\n" through the locale's encoding and hands it to the system.
    void writeLine(const QString& line);

    QFile* m_file = nullptr;
    QString m_fileName;
    bool m_open = false;
};
