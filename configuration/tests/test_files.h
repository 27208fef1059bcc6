/*
 * Gives each test its own temporary folder, with helpers to write and read files inside it; the
 * folder and what is in it go away with the object.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A private folder per test, so tests may run in parallel.
class TestFolder
{
public:
    // A folder that could not be made is reported as a failure, but the test still goes on.
    TestFolder() { EXPECT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString dir() const { return m_dir.path(); }

    // Returns the full path. A failed open is reported, yet the write is still tried, so callers
    // always get the path back.
    QString write(const QString& name, const QByteArray& content) const
    {
        const QString fileName = path(name);
        QFile file(fileName);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return fileName;
    }

    QByteArray read(const QString& name) const { return readFile(path(name)); }

    static QByteArray readFile(const QString& fileName)
    {
        QFile file(fileName);
        // A file that cannot be opened reads as empty bytes, so a missing file and an empty file
        // look the same here.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};
