/*
 * Opens, writes and closes a log file for the loggers built on this base, opening only through the
 * yla::logfile helpers. openOnDemand opens the file lazily, creating it if missing, and passes the
 * descriptor to adopt, which wraps it in a QFile positioned at the end; writeLine then writes and
 * flushes each line. m_open true means m_file holds an open file, and close or setFileName resets
 * both so the next write reopens. Derived loggers pass text through escaped before writing, so
 * that control characters cannot break or forge lines.
 */
#include "loggers/filelogger_base.h"

#include "exceptions/exceptions.h"
#include "log_file_safety.h"

#include <QFile>
#include <QTextStream>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Tab passes; C0 controls, DEL, the C1 range and the Unicode line and paragraph separators force
// escaping, so "a\tb" gives false and "a\nb" true.
bool needsEscape(const QString& line)
{
    for (const QChar c : line) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t') || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

} // namespace

FileloggerBase::FileloggerBase() : IFileLogger(nullptr) {}

FileloggerBase::~FileloggerBase()
{
    close();
}

QString FileloggerBase::escaped(const QString& line)
{
    // Lines needing no escape come back unchanged, skipping the UTF-8 round trip.
    if (!needsEscape(line))
        return line;
    const QByteArray utf8 = line.toUtf8();
    std::string out;
    yla::logfile::AppendEscaped(utf8.constData(), size_t(utf8.size()), out);
    return QString::fromUtf8(out.data(), int(out.size()));
}

int FileloggerBase::openLogFile(const QString& name, bool* made)
{
    if (made)
        *made = false;
    const QByteArray path = QFile::encodeName(name);
    struct stat st;
    // Only a name lstat reports as absent is created, with O_EXCL so anything that appears
    // meanwhile makes the call fail instead; any other lstat outcome opens an existing file.
    if (::lstat(path.constData(), &st) != 0 && errno == ENOENT) {
        // Made here or not at all: a link (dangling ones too) is never followed.
        const yla::logfile::OpenResult fresh =
            yla::logfile::OpenRegular(path.constData(), O_RDWR | O_CREAT | O_EXCL);
        // A new descriptor, or any failure but EEXIST, is the result; only losing a creation race
        // falls through.
        if (fresh.fd >= 0 || fresh.error != EEXIST) {
            if (made)
                *made = fresh.fd >= 0;
            return fresh.fd;
        }
        // Someone made it meanwhile: open what is there now, as any existing file.
    }
    return yla::logfile::OpenRegular(path.constData(), O_RDWR).fd;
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
        // An open file is truncated through its QFile and rewound so the next line lands at offset
        // 0.
        m_file->resize(0);
        m_file->seek(0);
        return;
    }
    // Only an existing regular file is emptied; a link planted there is left alone.
    const QByteArray path = QFile::encodeName(m_fileName);
    const yla::logfile::OpenResult opened = yla::logfile::OpenRegular(path.constData(), O_WRONLY);
    if (opened.fd < 0)
        return;
    (void)!::ftruncate(opened.fd, 0);
    ::close(opened.fd);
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
    m_file = nullptr;
    const QByteArray path = QFile::encodeName(m_fileName);
    const yla::logfile::OpenResult opened = yla::logfile::OpenRegular(path.constData(), O_RDWR | O_CREAT);
    if (opened.fd < 0) {
        if (opened.refusal == yla::logfile::Refusal::kSystem)
            throw IOException("Cannot open report file for writing");
        // Say why: a planted link or a device is not an ordinary failure to open.
        const std::string why = yla::logfile::RefusalText(opened, path.constData());
        throw IOException("Cannot open report file for writing: " + why);
    }
    // adopt takes over the descriptor; on failure it closes it and throws.
    adopt(opened.fd);
}

void FileloggerBase::adopt(int fd)
{
    QFile* file = new QFile;
    // AutoCloseHandle makes the QFile own the descriptor, so closing or deleting m_file closes it.
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        throw IOException("Cannot open report file for writing");
    }
    if (m_open)
        m_file->close();
    delete m_file;
    m_file = file;
    // Positioning at the end makes every write append to the existing content.
    m_file->seek(m_file->size());
    m_open = true;
}

void FileloggerBase::writeLine(const QString& line)
{
    {
        // Callers must have called openOnDemand first; the stream flush empties the text buffer
        // into the QFile, and the second flush hands it to the system.
        QTextStream stream(m_file);
        stream << line << '\n';
        stream.flush();
    }
    m_file->flush();
}
