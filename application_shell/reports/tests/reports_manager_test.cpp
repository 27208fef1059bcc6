/*
 * Tests ReportsManager against a real FileLogger journal and RotatorFileLoger report in a
 * temporary folder. The fixture records each appendedReport announcement in a list. Settings are
 * changed through ReportSettings and checked on the logger. Report names are set through the
 * manager so that the probe and its fallback run. Several tests switch the current directory to
 * the temporary folder so that the fallback report.txt lands there, and they switch it back at the
 * end.
 */
#include "exceptions/exceptions.h"
#include "loggers/file_logger.h"
#include "loggers/rotator_file_loger.h"
#include "reports/reports_manager.h"
#include "settings/settings_groups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ReportsManagerTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the folder, settings and both loggers exist
    // before the manager and outlive it.
    ReportsManagerTest() : manager(&settings, &journal, &report)
    {
        EXPECT_TRUE(folder.isValid());
        QObject::connect(&manager, &ReportsManager::appendedReport,
                         [this](const QString& text) { announced.append(text); });
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
    ReportSettings settings;
    FileLogger journal;
    RotatorFileLoger report;
    ReportsManager manager;
    QStringList announced;
};

TEST_F(ReportsManagerTest, SettingChangesReachTheReportLoggerAtOnce)
{
    settings.saveReportsToFile()->setValue(true);
    settings.noChangeLogFile()->setValue(true);
    settings.numDayLifeLOgFileValue()->setValue(5);
    settings.deleteIfSize()->setValue(true);
    settings.deleteIfNumDay()->setValue(true);
    // Each setValue reached its logger setter by the time it returned.
    EXPECT_TRUE(report.enabled());
    EXPECT_TRUE(report.noChange());
    EXPECT_EQ(report.ageLimitDays(), 5);
    EXPECT_TRUE(report.trimBySize());
    EXPECT_TRUE(report.trimByAge());

    const struct
    {
        const char* text;
        qint64 bytes;
    } sizes[] = {{"100", 102400}, {"1", 1024}, {"abc", 0}, {"", 0}, {"-5", 0}, {"7", 7168}};
    for (const auto& size : sizes) {
        settings.sizeLogFileValue()->setValue(QString(size.text));
        EXPECT_EQ(report.sizeLimit(), size.bytes) << size.text;
    }

    settings.saveReportsToFile()->setValue(false);
    EXPECT_FALSE(report.enabled());
}

TEST(ReportsManager, CurrentValuesAreNotCopiedAtConstruction)
{
    ReportSettings settings;
    settings.saveReportsToFile()->setValue(true);
    settings.numDayLifeLOgFileValue()->setValue(3);
    FileLogger journal;
    RotatorFileLoger report;
    ReportsManager manager(&settings, &journal, &report);
    // Values set before construction do not reach the logger, which keeps its own defaults.
    EXPECT_FALSE(report.enabled());
    EXPECT_EQ(report.ageLimitDays(), 0);
}

TEST(ReportsManager, TheReportLoggerMustBeARotator)
{
    ReportSettings settings;
    FileLogger journal;
    FileLogger notARotator;
    try {
        // A FileLogger is a valid IFileLogger but not a rotator, so the constructor throws.
        ReportsManager manager(&settings, &journal, &notARotator);
        FAIL() << "nothing thrown";
    } catch (const RuntimeInitializationException& e) {
        EXPECT_STREQ(e.what(), "ReportsManager initialization internal error");
    }
    RotatorFileLoger report;
    EXPECT_THROW(ReportsManager(nullptr, &journal, &report), RuntimeInitializationException);
}

TEST_F(ReportsManagerTest, ReportFileNameFallsBackWhenItsFolderIsMissing)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));

    manager.setReportFileName(path("missing/report.log"));
    // The missing folder makes the probe fail, so the name falls back to report.txt in the current
    // directory, and naming it creates no file.
    EXPECT_EQ(manager.reportFileName(), QDir::currentPath() + "/report.txt");
    EXPECT_EQ(report.fileName(), manager.reportFileName());
    EXPECT_FALSE(QFile::exists(manager.reportFileName()));

    // A new file in a writable folder is taken, and the probe leaves nothing behind.
    manager.setReportFileName(path("new.log"));
    EXPECT_EQ(manager.reportFileName(), path("new.log"));
    // The probe created new.log to test it and then removed it.
    EXPECT_FALSE(QFile::exists(path("new.log")));

    // An existing file stays as it was.
    QFile existing(path("old.log"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("kept\n");
    existing.close();
    manager.setReportFileName(path("old.log"));
    EXPECT_EQ(manager.reportFileName(), path("old.log"));
    // The probe neither truncates nor removes a file that already exists.
    EXPECT_EQ(readAll(path("old.log")), "kept\n");

    QDir::setCurrent(previous);
}

// A link planted at the report's name, to a file outside or to one not there
// yet, is refused by the probe as the logger would refuse it: the name falls
// back, nothing is made outside and the link stays as it was.
TEST_F(ReportsManagerTest, ReportFileNameAtAPlantedLinkFallsBackAndMakesNothingOutside)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    ASSERT_TRUE(QDir(folder.path()).mkpath("reports"));
    ASSERT_TRUE(QDir(folder.path()).mkpath("outside"));
    QFile sentinel(path("outside/sentinel.txt"));
    ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
    sentinel.write("outside\n");
    sentinel.close();

    const struct
    {
        const char* link;
        const char* target;
    } cases[] = {{"reports/report.txt", "../outside/planted.txt"},
                 {"reports/existing.txt", "../outside/sentinel.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_TRUE(QFile::link(c.target, path(c.link)));
        manager.setReportFileName(path(c.link));
        EXPECT_EQ(manager.reportFileName(), QDir::currentPath() + "/report.txt");
        // The link is refused and left in place rather than removed or followed.
        EXPECT_TRUE(QFileInfo(path(c.link)).isSymLink());
    }
    EXPECT_FALSE(QFileInfo::exists(path("outside/planted.txt")));
    EXPECT_EQ(readAll(path("outside/sentinel.txt")), "outside\n");

    QDir::setCurrent(previous);
}

TEST_F(ReportsManagerTest, ReportFileNameSettingIsNotFollowed)
{
    manager.setReportFileName(path("chosen.log"));
    // The manager is not connected to this setting, so changing it leaves the report name alone.
    settings.reportFileName()->setValue(path("other.log"));
    EXPECT_EQ(manager.reportFileName(), path("chosen.log"));
}

TEST_F(ReportsManagerTest, EveryReportLineIsAnnouncedAsGiven)
{
    manager.setReportFileName(path("report.log"));
    manager.appendReportFile("16:41:12 while disabled");
    // While disabled, the line is announced but no file is made.
    EXPECT_FALSE(QFile::exists(path("report.log")));

    settings.saveReportsToFile()->setValue(true);
    manager.appendReportFile("16:41:12 written");
    const QByteArray written = readAll(path("report.log"));
    EXPECT_TRUE(written.startsWith('[')) << written.toStdString();
    EXPECT_TRUE(written.endsWith("] written\n"));

    EXPECT_EQ(announced, QStringList({"16:41:12 while disabled", "16:41:12 written"}));

    manager.clearReportFile();
    // clearReportFile truncates the report to empty.
    EXPECT_EQ(readAll(path("report.log")), "");
}

TEST_F(ReportsManagerTest, AFailedWriteIsNotAnnounced)
{
    settings.saveReportsToFile()->setValue(true);
    // Bypass the name choice so that the file cannot be opened.
    report.setFileName(path("missing/report.log"));
    EXPECT_THROW(manager.appendReportFile("lost"), IOException);
    // The throw happens before the emit, so nothing is announced.
    EXPECT_TRUE(announced.isEmpty());

    manager.setReportFileName(path("report.log"));
    manager.appendReportFile("kept");
    EXPECT_EQ(announced, QStringList({"kept"}));
}

TEST_F(ReportsManagerTest, JournalCallsGoToTheJournalLogger)
{
    manager.setJournalFileName(path("trace.log"));
    EXPECT_EQ(manager.journalFileName(), path("trace.log"));
    EXPECT_EQ(journal.fileName(), path("trace.log"));

    manager.appendJournal("\tLaSp\tline");
    EXPECT_TRUE(readAll(path("trace.log")).endsWith("]\tLaSp\tline\n"));
    manager.clearJournal();
    EXPECT_EQ(readAll(path("trace.log")), "");
    manager.appendJournal("again");
    manager.closeJournal();
    // After closeJournal the next line reopens the file and is appended after "again".
    manager.appendJournal("reopened");
    const QList<QByteArray> lines = readAll(path("trace.log")).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.at(0).endsWith("]again"));
    EXPECT_TRUE(lines.at(1).endsWith("]reopened"));
}

TEST_F(ReportsManagerTest, AReceiverMayCallBackOnTheSameThread)
{
    settings.saveReportsToFile()->setValue(true);
    manager.setReportFileName(path("report.log"));
    manager.setJournalFileName(path("trace.log"));
    QObject::connect(&manager, &ReportsManager::appendedReport, &manager,
                     [this](const QString& text) { manager.appendJournal("seen " + text); },
                     Qt::DirectConnection);
    manager.appendReportFile("line");
    EXPECT_TRUE(readAll(path("trace.log")).endsWith("]seen line\n"));
}

} // namespace
