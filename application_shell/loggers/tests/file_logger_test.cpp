/*
 * Tests the journal side of FileLogger: each appendJournal line is prefixed with a [hh:mm:ss.zzz]
 * stamp, appended after whatever the file already holds, and readable at once. Each test builds
 * its own LogFolder and logger, and reads the file back through LogFolder::read. The tests also
 * cover these cases: a name that cannot be opened throws IOException and is retried on the next
 * call, renaming or closing reopens on demand, clear truncates only a file that exists, links and
 * pipes are refused, and control characters are escaped so that one call always yields one line.
 */
#include "exceptions/exceptions.h"
#include "loggers/file_logger.h"
#include "log_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(FileLogger, JournalLinesAreStampedToTheMillisecondAndReachTheFileAtOnce)
{
    LogFolder folder;
    const QString name = folder.path("trace.log");
    FileLogger logger;
    logger.setFileName(name);
    EXPECT_EQ(logger.fileName(), name);

    const QTime before = QTime::currentTime();
    logger.appendJournal("x");
    logger.appendJournal("\tLaSp\tsecond line");
    const QTime after = QTime::currentTime();
    logger.append("report lines are not journal lines");

    // Read while the logger still holds the file: every line has been handed to the system.
    const QStringList lines = QString::fromLocal8Bit(LogFolder::read(name)).split('\n');
    // Two journal lines, each ending in a newline, split into three parts, the last one empty; the
    // append line is not among them.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(2), "");
    // Group 1 is the stamp and group 2 the text after it, so the text must follow the closing
    // bracket with no separator.
    const QRegularExpression stamped("^\\[(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d)\\](.*)$");
    const QStringList texts{"x", "\tLaSp\tsecond line"};
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch match = stamped.match(lines.at(i));
        ASSERT_TRUE(match.hasMatch()) << lines.at(i).toStdString();
        EXPECT_EQ(match.captured(2), texts.at(i));
        const QTime stamp = QTime::fromString(match.captured(1), "hh:mm:ss.zzz");
        // Across midnight the two readings can be, for example, 23:59:59.999 and 00:00:00.001, and
        // no stamp lies between them in that order.
        if (before <= after) { // not across midnight
            EXPECT_LE(before, stamp);
            EXPECT_LE(stamp, after);
        }
    }
}

TEST(FileLogger, LinesAreAppendedAfterWhatTheFileHolds)
{
    LogFolder folder;
    const QString name = folder.path("trace.log");
    LogFolder::write(name, "old\n");
    FileLogger logger;
    logger.setFileName(name);
    logger.appendJournal("a");
    // After close, the next appendJournal opens the file again and appends, so old, a and b all
    // survive.
    logger.close();
    logger.appendJournal("b");

    const QList<QByteArray> lines = LogFolder::read(name).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.at(0), "old");
    EXPECT_TRUE(lines.at(1).endsWith("]a"));
    EXPECT_TRUE(lines.at(2).endsWith("]b"));
}

TEST(FileLogger, AFileThatCannotBeOpenedThrowsAndIsTriedAgain)
{
    LogFolder folder;
    const QString name = folder.path("missing/trace.log");
    FileLogger logger;
    logger.setFileName(name);
    try {
        // The folder does not exist, so opening fails on the first line written.
        logger.appendJournal("lost");
        FAIL() << "nothing thrown";
    } catch (const IOException& e) {
        EXPECT_STREQ(e.what(), "Cannot open report file for writing");
    }
    // A failed open is not remembered: append tries to open again and throws too.
    EXPECT_THROW(logger.append("opens too"), IOException);

    ASSERT_TRUE(QDir(folder.path("")).mkdir("missing"));
    // Once the folder exists, the same logger opens and writes without a new setFileName.
    logger.appendJournal("kept");
    EXPECT_TRUE(LogFolder::read(name).endsWith("]kept\n"));
}

TEST(FileLogger, RenamingClosesAndTheNextLineGoesToTheNewFile)
{
    LogFolder folder;
    FileLogger logger;
    logger.setFileName(folder.path("one.log"));
    logger.appendJournal("first");
    logger.setFileName(folder.path("two.log"));
    logger.appendJournal("second");

    EXPECT_TRUE(LogFolder::read(folder.path("one.log")).endsWith("]first\n"));
    EXPECT_TRUE(LogFolder::read(folder.path("two.log")).endsWith("]second\n"));
    // Only the line written after the rename reaches two.log.
    EXPECT_EQ(LogFolder::read(folder.path("two.log")).count('\n'), 1);
}

TEST(FileLogger, ClearEmptiesTheFileOpenOrClosed)
{
    LogFolder folder;
    const QString name = folder.path("trace.log");
    FileLogger logger;
    logger.setFileName(name);
    logger.appendJournal("before");
    // Clearing an open file truncates it, and the next journal line starts at byte 0.
    logger.clear();
    logger.appendJournal("after");
    const QByteArray content = LogFolder::read(name);
    EXPECT_FALSE(content.contains("before"));
    EXPECT_EQ(content.count('\n'), 1);
    EXPECT_TRUE(content.startsWith('['));

    logger.close();
    // Clearing after close still truncates the existing file to 0 bytes.
    logger.clear();
    EXPECT_TRUE(QFile::exists(name));
    EXPECT_EQ(QFileInfo(name).size(), 0);

    // Clearing a file that does not exist creates nothing.
    logger.setFileName(folder.path("never.log"));
    logger.clear();
    EXPECT_FALSE(QFile::exists(folder.path("never.log")));
}

} // namespace

// The journal at a planted link, to a file or to one not there yet, or at a
// pipe, is refused with a clear message; the file outside keeps its content,
// none is made outside and nothing waits for a reader.
TEST(FileLogger, JournalNeverWritesThroughALinkOrIntoANonRegularFile)
{
    LogFolder folder;
    const QString sentinel = folder.path("sentinel");
    LogFolder::write(sentinel, "outside\n");
    ASSERT_TRUE(QDir().mkpath(folder.path("outside")));
    ASSERT_TRUE(QFile::link(sentinel, folder.path("trace.log")));
    ASSERT_TRUE(QFile::link(folder.path("outside/planted.txt"), folder.path("dangling.log")));
    // The FIFO is owner-only; a return of 0 means it was made.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.path("pipe.log")).constData(), 0600), 0);

    const struct {
        const char* leaf;
        const char* why;
    } cases[] = {{"trace.log", "symbolic link"}, {"dangling.log", "symbolic link"}, {"pipe.log", "not a regular file"}};
    for (const auto& c : cases) {
        FileLogger logger;
        logger.setFileName(folder.path(c.leaf));
        try {
            logger.appendJournal("line");
            ADD_FAILURE() << c.leaf;
        } catch (const IOException& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
        // clear on a refused name must not write through the link or block on the pipe either.
        logger.clear();
    }
    // Neither the linked file's content nor a file at the dangling link's target is changed or
    // made.
    EXPECT_EQ(LogFolder::read(sentinel), "outside\n");
    EXPECT_FALSE(QFileInfo::exists(folder.path("outside/planted.txt")));
}

TEST(FileLogger, JournalLinesCannotBeForged)
{
    LogFolder folder;
    FileLogger logger;
    logger.setFileName(folder.path("trace.log"));
    // The text holds a newline, a carriage return and an escape byte, and imitates a second
    // stamped line after the newline.
    logger.appendJournal(QString::fromUtf8("\tLaSp\tfile \xc3\xa9\n[09:05:03.007]\tforged\r\x1b[1m"));
    logger.close();
    const QByteArray text = LogFolder::read(folder.path("trace.log"));
    // Newline, carriage return and escape turn into \x0A, \x0D and \x1B with uppercase hex, tabs
    // and the UTF-8 bytes pass through unchanged, and the forged stamp stays inside the one real
    // line.
    EXPECT_TRUE(text.endsWith("]\tLaSp\tfile \xc3\xa9\\x0A[09:05:03.007]\tforged\\x0D\\x1B[1m\n")) << text.toStdString();
    EXPECT_EQ(text.count('\n'), 1);
}
