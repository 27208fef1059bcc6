#pragma once
// For tests that start the programs themselves: a copy of their bundle, and
// the environment they run in.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>

#include "testing/lsan_suppressions.h"

namespace larkspan {
namespace testing {

// Copies a folder's files (hidden ones too) into another, as a program's bundle
// is laid out: what is there already is replaced, permissions are kept, and the
// folder's own CMakeLists.txt stays behind.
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

// LeakSanitizer's stop-the-world tracer now and then crashes at the exit of a
// whole many-threaded program (a fault of the tool, about one run in twenty):
// most runs of the programs go without it; one run of each program's tests
// has it, and is repeated once when the tool itself broke down.
inline void WithoutLeakChecker(QProcessEnvironment& environment)
{
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
}

// Leaks reported, but not what Qt keeps until exit (lsan_suppressions.h),
// whose list is written to `suppressions`; false when it cannot be.
inline bool WithLeakChecker(QProcessEnvironment& environment, const QString& suppressions)
{
    QFile file(suppressions);
    if (!file.open(QIODevice::WriteOnly) || file.write(kLsanQtSuppressions) < 0)
        return false;
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:fast_unwind_on_malloc=0"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    return true;
}

// The tool failed, rather than found a leak: the run says nothing either way.
inline bool LeakCheckerBrokeDown(const QString& output)
{
    return output.contains(QLatin1String("LeakSanitizer has encountered a fatal error"));
}

}  // namespace testing
}  // namespace larkspan
