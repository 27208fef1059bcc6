#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QSettings;

// Bytes of a file that the programs have read themselves (and found whole),
// for Qt's settings reader to read from memory: Qt takes a read error for the
// end of a file, so a reading of the disk of its own could give fewer keys, or
// a value cut short, unseen. Each copy gets a time of its own, since Qt keeps
// what it read of a file by its name, size and time, and the names of copies
// come again; a copy kept while the bytes stay the same keeps Qt's reading.
//
// Qt parses a section of an INI file only when a key of it is looked up, and
// [General] (which may hold "Group/Name" keys too) only for a key without "/":
// the value of a key held in two sections would follow the order of the
// lookups. The copy's reading parses the whole file before any lookup, as Qt
// does before it writes one, so every reader of the copy, and every save,
// reads the file one way.
class ReadCopy
{
public:
    // Null, with the system's error, where no copy can be made.
    static std::shared_ptr<const ReadCopy> make(const QByteArray& bytes, int* error);
    ~ReadCopy();
    ReadCopy(const ReadCopy&) = delete;
    ReadCopy& operator=(const ReadCopy&) = delete;

    // For Qt to read only: a write through this name would go elsewhere.
    QString path() const;
    // Whether the copy holds these bytes.
    bool holds(const QByteArray& bytes) const;
    // Qt's reading of the copy as UTF-8, the whole of it parsed.
    const QSettings& reading() const { return *m_reading; }

private:
    ReadCopy(int fd, qint64 size);

    int m_fd;
    qint64 m_size;
    std::unique_ptr<QSettings> m_reading;
};
