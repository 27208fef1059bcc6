#include "loggers/rotator_file_loger.h"

#include "loggers/report_format.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <cstring>

namespace {

constexpr qint64 kBlockSize = 2048;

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
    const QString line = restamp(message);
    trim(line);
    writeLine(line);
}

void RotatorFileLoger::trim(const QString& line)
{
    if (m_trimBySize) {
        const qint64 total = m_file->size() + line.size();
        if (total > m_sizeLimit)
            cutHead(total - m_sizeLimit);
    }
    if (m_trimByAge)
        cutOldLines();
}

void RotatorFileLoger::cutHead(qint64 bytes)
{
    if (bytes <= 0)
        return;

    // The cut ends at a line end, or at the end of the file.
    m_file->seek(bytes - 1);
    char c = 0;
    while (m_file->getChar(&c)) {
        if (c == '\n' || c == '\r')
            break;
    }

    qint64 readPos = m_file->pos();
    qint64 writePos = 0;
    const qint64 size = m_file->size();
    if (readPos < size) {
        const qint64 blocks = (size - readPos + kBlockSize - 1) / kBlockSize;
        char buffer[kBlockSize];
        for (qint64 i = 0; i < blocks; ++i) {
            m_file->seek(readPos);
            const qint64 got = m_file->read(buffer, kBlockSize);
            if (got <= 0)
                break;
            m_file->seek(writePos);
            const qint64 written = m_file->write(buffer, got);
            readPos += got;
            if (written > 0)
                writePos += written;
        }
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
