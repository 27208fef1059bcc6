#include "loggers/file_logger.h"
#include "loggers/rotator_file_loger.h"
#include "reports/reports_manager.h"
#include "settings/settings_groups.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

QList<QByteArray> linesOf(const QString& name)
{
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    return lines;
}

TEST(ReportsManagerThreads, ConcurrentWritersProduceWholeLines)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ReportSettings settings;
    FileLogger journal;
    RotatorFileLoger report;
    ReportsManager manager(&settings, &journal, &report);
    settings.saveReportsToFile()->setValue(true);
    settings.deleteIfSize()->setValue(true);
    settings.sizeLogFileValue()->setValue(QStringLiteral("4"));
    manager.setReportFileName(folder.filePath("report.log"));
    manager.setJournalFileName(folder.filePath("trace.log"));

    std::atomic<int> announced{0};
    QObject::connect(&manager, &ReportsManager::appendedReport, &manager,
                     [&announced](const QString&) { ++announced; }, Qt::DirectConnection);

    constexpr int kThreads = 6;
    constexpr int kLines = 150;
    const QString payload(60, QLatin1Char('p'));
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                const QString text = QStringLiteral("t%1 n%2 ").arg(t).arg(i) + payload;
                manager.appendReportFile(text);
                manager.appendJournal(text);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    EXPECT_EQ(announced.load(), kThreads * kLines);
    const QByteArray tail = " " + payload.toLatin1();
    for (const QString& name : {folder.filePath("report.log"), folder.filePath("trace.log")}) {
        QSet<QByteArray> seen;
        for (const QByteArray& line : linesOf(name)) {
            EXPECT_TRUE(line.endsWith(tail)) << line.toStdString();
            EXPECT_FALSE(seen.contains(line));
            seen.insert(line);
        }
    }
    EXPECT_EQ(linesOf(folder.filePath("trace.log")).size(), kThreads * kLines);
}

} // namespace
