#pragma once

#include "loggers/file_logger_interface.h"

class QFile;

// Owns the file and opens it on demand, positioned at its end. The file is
// never opened through a symbolic link and must be a regular file; one it
// creates is readable by its owner only.
class FileloggerBase : public IFileLogger
{
    Q_OBJECT
public:
    FileloggerBase();
    ~FileloggerBase() override;

    // The line as written: controls that could start a line of their own or
    // drive a terminal are escaped ("\xHH", "\uHHHH"); other text is kept.
    static QString escaped(const QString& line);

    // Opens the file read-write the way the loggers do: never through a link,
    // only a regular file, made owner-only when missing. The descriptor, or -1
    // when refused or failed; *made tells whether this call made the file.
    static int openLogFile(const QString& name, bool* made = nullptr);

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
    // Makes the file open on the descriptor the current one, positioned at its end.
    void adopt(int fd);

    QFile* m_file = nullptr;
    QString m_fileName;
    bool m_open = false;
};
