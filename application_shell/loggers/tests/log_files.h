/*
 * Scratch folder for the logger tests, with whole-file write and read helpers.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A scratch folder with helpers to plant and read whole files.
class LogFolder
{
public:
    LogFolder() { EXPECT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    static void write(const QString& fileName, const QByteArray& content)
    {
        QFile file(fileName);
        // Truncate makes the planted content the whole file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }

    static QByteArray read(const QString& fileName)
    {
        QFile file(fileName);
        // A file that is missing or unreadable reads as empty, so tests can compare with "".
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

private:
    QTemporaryDir m_dir;
};
