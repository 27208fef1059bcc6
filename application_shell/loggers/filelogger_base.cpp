#include "loggers/filelogger_base.h"

#include "exceptions/exceptions.h"

#include <QFile>
#include <QTextStream>

FileloggerBase::FileloggerBase() : IFileLogger(nullptr) {}

FileloggerBase::~FileloggerBase()
{
    close();
}

void FileloggerBase::setFileName(QString name)
{
    if (m_open)
        close();
    m_fileName = name;
}

QString FileloggerBase::fileName()
{
    return m_fileName;
}

void FileloggerBase::clear()
{
    if (m_open) {
        m_file->resize(0);
        m_file->seek(0);
        return;
    }
    if (QFile::exists(m_fileName))
        QFile::resize(m_fileName, 0);
}

void FileloggerBase::close()
{
    if (m_open) {
        m_file->close();
        m_open = false;
    }
    delete m_file;
    m_file = nullptr;
}

void FileloggerBase::openOnDemand()
{
    if (m_open)
        return;
    delete m_file;
    m_file = new QFile(m_fileName);
    if (!m_file->open(QIODevice::ReadWrite)) {
        delete m_file;
        m_file = nullptr;
        throw IOException("Cannot open report file for writing");
    }
    m_file->seek(m_file->size());
    m_open = true;
}

void FileloggerBase::writeLine(const QString& line)
{
    {
        QTextStream stream(m_file);
        stream << line << '\n';
        stream.flush();
    }
    m_file->flush();
}
