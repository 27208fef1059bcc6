/*
 * Runs a ReportsManager over a real FileLogger and RotatorFileLoger whose files sit in a temporary
 * folder, and checks how it behaves across threads. One test has six threads write journal lines
 * while the main thread writes report and journal lines, then checks that every line in both files
 * is whole and unique and that the journal line count is right. The other test runs only in debug
 * builds without the thread sanitizer, and expects report-side calls from another thread to stop
 * the program while a journal line from another thread is still written.
 */
#include "loggers/file_logger.h"
#include "loggers/rotator_file_loger.h"
#include "reports/reports_manager.h"
#include "settings/settings_groups.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Expects every line to end with '\n', so the split leaves one empty last element, which is
// checked and dropped: a file of N lines gives N entries, and an empty file gives none.
QList<QByteArray> linesOf(const QString& name)
{
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    return lines;
}

// A manager over real loggers, its journal in a fresh folder.
class ReportsManagerThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Only the journal is named here; each test names the report file itself where it needs
        // one.
        manager.setJournalFileName(folder.filePath("trace.log"));
    }

    QTemporaryDir folder;
    ReportSettings settings;
    FileLogger journal;
    RotatorFileLoger report;
    // Declared after settings, journal and report, so those members are built before the manager
    // and destroyed after it.
    ReportsManager manager{&settings, &journal, &report};
};

TEST_F(ReportsManagerThreads, ConcurrentWritersProduceWholeLines)
{
    settings.saveReportsToFile()->setValue(true);
    settings.deleteIfSize()->setValue(true);
    // Deleting by size is on with a small limit, so the report may be cut while it is written; the
    // report checks below need only that each remaining line is whole and unique.
    settings.sizeLogFileValue()->setValue(QStringLiteral("4"));
    manager.setReportFileName(folder.filePath("report.log"));

    std::atomic<int> announced{0};
    // A direct connection runs the lambda on the emitting thread at once, so the count is final
    // when the main loop ends, without an event loop.
    QObject::connect(&manager, &ReportsManager::appendedReport, &manager,
                     [&announced](const QString&) { ++announced; }, Qt::DirectConnection);

    // The components' threads trace into the journal while the main thread
    // writes the report (and a journal line of its own) under the same lock.
    constexpr int kThreads = 6;
    constexpr int kLines = 150;
    // Every line ends in a space and 60 'p's, for example "t3 n42 ppp…"; a torn or interleaved
    // line loses that tail.
    const QString payload(60, QLatin1Char('p'));
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes before the thread reads it.
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                manager.appendJournal(QStringLiteral("t%1 n%2 ").arg(t).arg(i) + payload);
        });
    }
    for (int i = 0; i < kLines; ++i) {
        const QString text = QStringLiteral("main n%1 ").arg(i) + payload;
        manager.appendReportFile(text);
        manager.appendJournal(text);
    }
    for (std::thread& writer : writers)
        writer.join();

    // Exactly one announcement per appendReportFile call: 150.
    EXPECT_EQ(announced.load(), kLines);
    const QByteArray tail = " " + payload.toLatin1();
    for (const QString& name : {folder.filePath("report.log"), folder.filePath("trace.log")}) {
        QSet<QByteArray> seen;
        for (const QByteArray& line : linesOf(name)) {
            EXPECT_TRUE(line.endsWith(tail)) << line.toStdString();
            // A line written twice would show up here as a duplicate.
            EXPECT_FALSE(seen.contains(line));
            seen.insert(line);
        }
    }
    // Six threads of 150 lines plus the main thread's 150 make 1050 journal lines.
    EXPECT_EQ(linesOf(folder.filePath("trace.log")).size(), (kThreads + 1) * kLines);
}

#if !defined(__SANITIZE_THREAD__) && !(defined(__has_feature) && __has_feature(thread_sanitizer))
#ifndef NDEBUG
// appendedReport's receivers live on the main thread: a report line, or any
// other operation but a journal line, from elsewhere stops a test build.
TEST_F(ReportsManagerThreads, OnlyJournalLinesComeFromOtherThreads)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::vector<std::function<void()>> mainThreadOnly = {
        [&] { manager.appendReportFile(QStringLiteral("line")); },
        [&] { manager.clearReportFile(); },
        [&] { manager.setReportFileName(folder.filePath("report.log")); },
        [&] { manager.setSaveReportsToFile(true); },
    };
    for (const auto& call : mainThreadOnly) {
        // Each call runs in a death-test child process, so this process's manager and files stay
        // untouched by it.
        EXPECT_DEATH(
            {
                std::thread other(call);
                other.join();
            },
            "runs on a thread other than its object's");
    }
    std::thread tracer([&] { manager.appendJournal(QStringLiteral("line")); });
    tracer.join();
    // The calls that died ran in children, so the journal holds only this thread's single line.
    EXPECT_EQ(linesOf(folder.filePath("trace.log")).size(), 1);
}
#endif
#endif

} // namespace
