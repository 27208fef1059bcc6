#pragma once
// Copies a folder's files (hidden ones too) into another, as a program's bundle
// is laid out: what is there already is replaced, permissions are kept, and the
// folder's own CMakeLists.txt stays behind.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace larkspan {
namespace testing {

inline bool CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(from).relativeFilePath(source);
        if (relative == QLatin1String("CMakeLists.txt"))
            continue;
        const QString target = to + QLatin1Char('/') + relative;
        QFile::remove(target);
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return false;
        QFile::setPermissions(target, QFile::permissions(source));
    }
    return true;
}

}  // namespace testing
}  // namespace larkspan
