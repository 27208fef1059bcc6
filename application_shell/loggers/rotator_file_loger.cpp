#include "loggers/rotator_file_loger.h"

#include "loggers/report_format.h"
#include "yla/util/file_replace.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kBlockSize = 2048;
constexpr qint64 kCopyBlock = 1 << 16;

// Copies [from, size) of one file to the end of another, in the kernel where it can.
bool copyTail(int source, qint64 from, qint64 size, int target)
{
    loff_t at = from;
    while (at < size) {
        const ssize_t n = ::copy_file_range(source, &at, target, nullptr, size_t(size - at), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    if (at >= size)
        return true;
    // Not offered for these two files: through a buffer.
    QByteArray block(int(kCopyBlock), Qt::Uninitialized);
    while (at < size) {
        const ssize_t got = ::pread(source, block.data(), size_t(qMin<qint64>(kCopyBlock, size - at)), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !yla::WriteAll(target, block.constData(), size_t(got)))
            return false;
        at += got;
    }
    return true;
}


} // namespace

RotatorFileLoger::RotatorFileLoger() = default;

QString RotatorFileLoger::restamp(const QString& message)
{
    static const QRegularExpression engineTime(QStringLiteral("^[0-9][0-9]:"));
    if (!engineTime.match(message).hasMatch())
        return message;
    return QLatin1Char('[') + QDateTime::currentDateTime().toString(ReportDateTimeFormat) +
           QStringLiteral("] ") + message.mid(9);
}

void RotatorFileLoger::append(QString message)
{
    if (!m_enabled)
        return;
    openOnDemand();
    const QString line = escaped(restamp(message));
    trim(line);
    writeLine(line);
}

void RotatorFileLoger::trim(const QString& line)
{
    if (m_trimBySize) {
        const qint64 size = m_file->size();
        if (size + line.size() > m_sizeLimit) {
            // Cut down to four fifths of the limit, so that the lines after this one
            // append without a cut of their own: each cut costs a pass over the file,
            // spread over the fifth of the limit appended before the next one.
            const qint64 keep = qMax<qint64>(0, m_sizeLimit - m_sizeLimit / 5 - line.size());
            cutHead(size - keep);
        }
    }
    if (m_trimByAge)
        cutOldLines();
}

void RotatorFileLoger::cutHead(qint64 bytes)
{
    if (bytes <= 0)
        return;

    // Cut through to the next line break (or EOF): no half line stays on top.
    m_file->seek(bytes - 1);
    char c = 0;
    while (m_file->getChar(&c)) {
        if (c == '\n' || c == '\r')
            break;
    }
    const qint64 from = m_file->pos();
    if (!replaceWithTail(from))
        moveTailInPlace(from);
}

// The kept tail goes to a new file beside the report, which then takes the
// report's name: the rename replaces whatever the name holds, a planted link
// included, and never writes through it.
bool RotatorFileLoger::replaceWithTail(qint64 from)
{
    yla::FileReplacement replacement(QFile::encodeName(m_fileName).toStdString());
    if (replacement.Error())
        return false;
    struct stat st;
    if (::fstat(m_file->handle(), &st) == 0)
        (void)!::fchmod(replacement.Fd(), st.st_mode & 0777);

    // No fsync: a report is a log, and waiting for the disk at every cut would make
    // the lines of a full report dearer than those of an empty one.
    if (!m_file->flush() || !copyTail(m_file->handle(), from, m_file->size(), replacement.Fd())
        || !replacement.Commit(false, true)) {  // the temporary is gone either way
        m_file->seek(m_file->size());
        return false;
    }
    adopt(replacement.ReleaseFd());
    return true;
}

// Where no file can be made beside the report: the tail moves to the head of
// the same (already opened, regular) file.
void RotatorFileLoger::moveTailInPlace(qint64 readPos)
{
    qint64 writePos = 0;
    const qint64 size = m_file->size();
    QByteArray block(int(kCopyBlock), Qt::Uninitialized);
    while (readPos < size) {
        m_file->seek(readPos);
        const qint64 got = m_file->read(block.data(), kCopyBlock);
        if (got <= 0)
            break;
        m_file->seek(writePos);
        const qint64 written = m_file->write(block.constData(), got);
        readPos += got;
        if (written > 0)
            writePos += written;
    }
    m_file->resize(writePos);
    m_file->seek(m_file->size());
}

void RotatorFileLoger::cutOldLines()
{
    const QDate today = QDate::currentDate();
    m_file->seek(0);

    // Lines without a readable stamp (header, footer, finish text) go with the next stamped
    // line, so they neither stop the trim nor outlive the lines they belong to.
    qint64 groupStart = -1;
    qint64 lastLineStart = 0;
    qint64 keepFrom = -1;
    char buffer[kBlockSize];
    while (!m_file->atEnd()) {
        const qint64 lineStart = m_file->pos();
        lastLineStart = lineStart;
        const qint64 got = m_file->readLine(buffer, kBlockSize);
        if (got <= 0)
            break;
        if (!std::memchr(buffer, '\n', got) && !std::memchr(buffer, '\r', got)) {
            char c = 0;
            while (m_file->getChar(&c)) {
                if (c == '\n' || c == '\r')
                    break;
            }
        }

        QString stamp = QString::fromLatin1(buffer, int(got));
        const int close = stamp.indexOf(QLatin1Char(']'));
        if (close >= 0)
            stamp.truncate(close);
        stamp.remove(QLatin1Char('['));
        const QDateTime time = QDateTime::fromString(stamp, ReportDateTimeFormat);

        if (groupStart < 0)
            groupStart = lineStart;
        if (!time.isValid())
            continue;
        if (time.date().daysTo(today) <= m_ageLimitDays) {
            keepFrom = groupStart;
            break;
        }
        groupStart = -1;
    }

    // With no young line, unstamped trailing lines stay, otherwise the last line does.
    if (keepFrom < 0)
        keepFrom = groupStart >= 0 ? groupStart : lastLineStart;
    m_file->seek(m_file->size());
    cutHead(keepFrom);
}
