/*
 * Writes the given bytes into an anonymous in-memory file, stamps its modification time from a
 * process-wide counter, and opens Qt's INI reader on the file's /proc/self/fd name, parsing it
 * fully in the constructor; holds() compares the stored bytes with new ones.
 */
#include "settings/read_copy.h"

#include <QSettings>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<const ReadCopy> ReadCopy::make(const QByteArray& bytes, int* error)
{
    const int fd = ::memfd_create("settings", MFD_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    qint64 written = 0;
    int failure = 0;
    // A partial write resumes at the offset reached; EINTR retries, and a write of zero bytes
    // counts as ENOSPC so the loop cannot spin.
    while (!failure && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n > 0)
            written += n;
        else if (n == 0 || errno != EINTR)
            failure = n == 0 ? ENOSPC : errno;
    }
    static std::atomic<time_t> copies{0};
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Seconds count up from 1 and the access time is left as it is, so no two copies in one
    // process share a time.
    times[1].tv_sec = ++copies;
    times[1].tv_nsec = 0;
    if (!failure && ::futimens(fd, times) != 0)
        failure = errno;
    if (failure) {
        *error = failure;
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const ReadCopy>(new ReadCopy(fd, written));
}

ReadCopy::ReadCopy(int fd, qint64 size) : m_fd(fd), m_size(size)
{
    try {
        m_reading.reset(new QSettings(path(), QSettings::IniFormat));
        // Qt 5 reads a file without a byte-order mark as Latin-1: the file is
        // always read as UTF-8.
        m_reading->setIniCodec("UTF-8");
        m_reading->allKeys();
    } catch (...) {
        m_reading.reset();
        ::close(m_fd);
        throw;
    }
}

ReadCopy::~ReadCopy()
{
    m_reading.reset();
    ::close(m_fd);
}

QString ReadCopy::path() const
{
    return QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

bool ReadCopy::holds(const QByteArray& bytes) const
{
    if (bytes.size() != m_size)
        return false;
    char piece[65536];
    // Reads at most 64 KiB at a time at its offset; a read error or an early end counts as a
    // mismatch.
    for (qint64 at = 0; at < m_size;) {
        const ssize_t n = ::pread(m_fd, piece, size_t(qMin<qint64>(sizeof piece, m_size - at)), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || std::memcmp(piece, bytes.constData() + at, size_t(n)) != 0)
            return false;
        at += n;
    }
    return true;
}
