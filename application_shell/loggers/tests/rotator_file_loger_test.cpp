/*
 * Tests RotatorFileLoger, which writes report lines only while enabled, restamps lines that start
 * with an hh:mm:ss engine time with the current date and time, and trims the file from its head by
 * size, by age or both before appending. The fixture enables a logger on report.txt in a fresh
 * folder, and each test plants the prior content with LogFolder::write. The size trim cuts whole
 * lines and, once over the limit, keeps at most four fifths of it. The age trim removes stamped
 * lines older than the limit together with the unstamped lines before them. Further tests check
 * that links are refused, that a new report is created with mode 0600, and that embedded newlines
 * are escaped.
 */
#include "log_files.h"
#include "loggers/report_format.h"
#include "loggers/rotator_file_loger.h"

#include "exceptions/exceptions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// A report line stamped the given number of days ago.
QByteArray stamped(int daysAgo, const char* text)
{
    // Noon of the chosen day, so a line's age in days does not depend on the time of day the test
    // runs.
    const QDateTime time(QDate::currentDate().addDays(-daysAgo), QTime(12, 0, 0));
    return "[" + time.toString(ReportDateTimeFormat).toLatin1() + "] " + text + "\n";
}

class RotatorFileLogerTest : public ::testing::Test
{
protected:
    RotatorFileLogerTest()
    {
        name = folder.path("report.txt");
        logger.setFileName(name);
        // Enabled here so that every test except the first writes through.
        logger.setEnabled(true);
    }

    QByteArray content() const { return LogFolder::read(name); }

    LogFolder folder;
    QString name;
    RotatorFileLoger logger;
};

TEST_F(RotatorFileLogerTest, DisabledLoggerTouchesNothing)
{
    logger.setEnabled(false);
    logger.setTrimBySize(true);
    logger.append("16:41:12 text");
    // Disabled, even with trimming on, the logger creates no file and leaves an existing one
    // unchanged.
    EXPECT_FALSE(QFile::exists(name));

    LogFolder::write(name, "keep\n");
    logger.append("more");
    EXPECT_EQ(content(), "keep\n");
}

TEST_F(RotatorFileLogerTest, EngineLinesAreRestampedWithDateAndTime)
{
    // A one-second margin on both sides, since the stamp has only whole seconds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    logger.append("16:41:12 T");
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    // The stamp is dd.MM.yyyy hh:mm:ss, 19 characters, so a stamped line starts with 22 bytes
    // including "[", "] ".
    const QRegularExpression form("^\\[(\\d\\d\\.\\d\\d\\.\\d\\d\\d\\d \\d\\d:\\d\\d:\\d\\d)\\] T\\n$");
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(content()));
    ASSERT_TRUE(match.hasMatch()) << content().toStdString();
    // The stamp is the time of writing, not the 16:41:12 carried in the message.
    const QDateTime stamp = QDateTime::fromString(match.captured(1), ReportDateTimeFormat);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST_F(RotatorFileLogerTest, OtherLinesAreWrittenUnchanged)
{
    // Only a two-digit hh:mm:ss prefix followed by a space is restamped; a single-digit hour,
    // letters, an existing stamp, the run banners and empty text are written as given.
    const char* unchanged[] = {"1:23:45 single digit", "[11.12.2026 16:41:20] already stamped",
                               "ab:cd:ef letters", "======== Report started at 11.12.2026 16:41:20 ========",
                               "", "Retranslation successful"};
    QByteArray expected;
    for (const char* message : unchanged) {
        logger.append(message);
        expected += QByteArray(message) + "\n";
    }
    EXPECT_EQ(content(), expected);
    // Too short to hold a stamp: the text after the cut is empty.
    EXPECT_TRUE(RotatorFileLoger::restamp("12:3").endsWith("] "));
}

TEST_F(RotatorFileLogerTest, SizeLimitCutsWholeLinesFromTheHead)
{
    logger.setTrimBySize(true);
    logger.setSizeLimit(12);
    LogFolder::write(name, "aaaa\nbbbb\n");
    logger.append("cccc"); // 10 + 4 > 12: two bytes to cut, up to the end of the first line
    EXPECT_EQ(content(), "bbbb\ncccc\n");

    logger.setSizeLimit(14);
    // The check counts the message without its newline, so the file may end at 15 bytes against a
    // limit of 14.
    logger.append("dddd"); // 10 + 4 == 14 does not trim
    EXPECT_EQ(content(), "bbbb\ncccc\ndddd\n");
}

TEST_F(RotatorFileLogerTest, ZeroSizeLimitKeepsOnlyTheLastLine)
{
    logger.setTrimBySize(true);
    logger.setSizeLimit(0);
    LogFolder::write(name, "one\ntwo\n");
    // With a limit of 0 every append is over it, so each cut keeps only the new line.
    logger.append("three");
    EXPECT_EQ(content(), "three\n");
    logger.append("four");
    EXPECT_EQ(content(), "four\n");
}

// A full report is cut well below its limit, so that the following lines append
// without a cut of their own; the kept tail is longer than one copy block.
TEST_F(RotatorFileLogerTest, FullReportIsCutToFourFifthsOfTheLimit)
{
    QByteArray lines;
    for (int i = 0; i < 2000; ++i)
        lines += QByteArray::number(100000 + i) + QByteArray(93, 'x') + "\n"; // 100 bytes each
    LogFolder::write(name, lines);
    logger.setTrimBySize(true);
    logger.setSizeLimit(lines.size());
    logger.append("new"); // 3 bytes over: the cut keeps at most 80% of the limit, less the line
    // Four fifths of 200000 is 160000, less 4 for "new\n" leaves 159996, and whole lines fit that
    // 1599 times: 159900 bytes starting at byte 40100.
    const QByteArray keptTail = lines.mid(40100);
    EXPECT_EQ(content(), keptTail + "new\n");

    // 159904 bytes plus 390 lines of 100 bytes make 198904, still under the 200000 limit.
    for (int i = 0; i < 390; ++i) // up to just below the limit
        logger.append(QString(99, QLatin1Char('y')));
    EXPECT_TRUE(content().startsWith(keptTail)) << "cut again before the limit was reached";
    EXPECT_LE(content().size(), lines.size());
}

struct AgeCase
{
    const char* what;
    int limit;
    QByteArray before;
    QByteArray kept;
};

// gtest prints a parameter through PrintTo, so a failing case is named by its what text.
void PrintTo(const AgeCase& c, std::ostream* out)
{
    *out << c.what;
}

class RotatorAgeTest : public RotatorFileLogerTest, public ::testing::WithParamInterface<AgeCase>
{
};

TEST_P(RotatorAgeTest, OldLinesAreCutWithTheUnstampedLinesBeforeThem)
{
    const AgeCase& c = GetParam();
    LogFolder::write(name, c.before);
    logger.setTrimByAge(true);
    logger.setAgeLimitDays(c.limit);
    // Appending is what runs the trim, and the new line always survives it.
    logger.append("new");
    EXPECT_EQ(content(), c.kept + "new\n") << c.what;
}

// The banners carry no [..] stamp, so the age trim treats them as unstamped lines whatever date
// they hold.
const QByteArray kHeader = "======== Report started at 01.01.2020 10:00:00 ========\n";
const QByteArray kFooter = "======== Report finished at 01.01.2020 10:05:00 ========\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RotatorAgeTest,
    ::testing::Values(
        AgeCase{"old lines before young ones go", 3, stamped(10, "o1") + stamped(4, "o2") + stamped(3, "y1") + stamped(0, "y2"),
                stamped(3, "y1") + stamped(0, "y2")},
        AgeCase{"header and footer go with their run", 3,
                kHeader + stamped(10, "o1") + kFooter + kHeader + stamped(1, "y1"),
                kFooter + kHeader + stamped(1, "y1")},
        AgeCase{"an unstamped first line no longer stops the trim", 0,
                kHeader + stamped(5, "o1") + stamped(0, "y1"), stamped(0, "y1")},
        AgeCase{"age limit 0 keeps today", 0, stamped(1, "o1") + stamped(0, "y1") + kFooter,
                stamped(0, "y1") + kFooter},
        AgeCase{"every line old keeps the last one", 2, stamped(9, "o1") + stamped(8, "o2"), stamped(8, "o2")},
        AgeCase{"every stamp old keeps the unstamped tail", 2, stamped(9, "o1") + kFooter, kFooter},
        AgeCase{"no stamps at all trims nothing", 0, kHeader + kFooter, kHeader + kFooter},
        AgeCase{"a long old line is skipped whole", 1,
                "[" + QDateTime(QDate::currentDate().addDays(-7), QTime(1, 2, 3)).toString(ReportDateTimeFormat).toLatin1() +
                    "] " + QByteArray(4000, 'z') + "\n" + stamped(0, "y1"),
                stamped(0, "y1")},
        AgeCase{"a future stamp counts as young", 0, stamped(-2, "f1") + stamped(3, "o1"),
                stamped(-2, "f1") + stamped(3, "o1")},
        AgeCase{"empty file", 5, "", ""}));

TEST_F(RotatorFileLogerTest, SizeTrimRunsBeforeAgeTrim)
{
    const QByteArray before = stamped(9, "old") + stamped(0, "young1") + stamped(0, "young2");
    LogFolder::write(name, before);
    logger.setTrimBySize(true);
    logger.setTrimByAge(true);
    logger.setAgeLimitDays(1);
    // Room for everything but one byte: the old line goes by size, none by age.
    logger.setSizeLimit(before.size() + 3 - 1);
    logger.append("new");
    EXPECT_EQ(content(), stamped(0, "young1") + stamped(0, "young2") + "new\n");
}

} // namespace

namespace {

mode_t modeOf(const QString& fileName)
{
    struct stat st;
    EXPECT_EQ(::stat(QFile::encodeName(fileName).constData(), &st), 0);
    // Only the permission bits, with setuid, setgid and sticky, so the file type does not enter
    // the comparison.
    return st.st_mode & 07777;
}

// A link planted at the report, to a file outside or to one not there yet.
TEST_F(RotatorFileLogerTest, PlantedLinkIsRefusedAndTheFileOutsideStaysUntouched)
{
    const QString sentinel = folder.path("sentinel");
    LogFolder::write(sentinel, "outside\n");
    ASSERT_TRUE(QDir().mkpath(folder.path("outside")));
    const QString planted = folder.path("outside/planted.txt");
    logger.setTrimBySize(true);
    // A limit of 0 makes every append also trim, so the trim path meets the link as well.
    logger.setSizeLimit(0);

    for (const QString& target : {sentinel, planted}) {
        SCOPED_TRACE(target.toStdString());
        // Each round starts with the link alone at the report's name.
        QFile::remove(name);
        ASSERT_TRUE(QFile::link(target, name));
        try {
            logger.append("16:41:12 text");
            ADD_FAILURE() << "written through a link";
        } catch (const IOException& e) {
            EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
        }
        // clear on the refused name must not reach the target either.
        logger.clear();
    }
    EXPECT_EQ(LogFolder::read(sentinel), "outside\n");
    EXPECT_FALSE(QFileInfo::exists(planted));
}

TEST_F(RotatorFileLogerTest, TrimReplacesALinkSwappedInNeverWritingThroughIt)
{
    const QString sentinel = folder.path("sentinel");
    LogFolder::write(sentinel, "outside\n");
    logger.setTrimBySize(true);
    // 20 bytes is less than the two lines together, so the second append has to cut.
    logger.setSizeLimit(20);
    logger.append("first line");
    // The report is swapped for a link while the logger holds it open.
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(QFile::link(sentinel, name));
    logger.append("second line, long enough to need a cut");
    EXPECT_EQ(LogFolder::read(sentinel), "outside\n");
    // After the cut the report is a regular file again, and the sentinel behind the link kept its
    // content.
    EXPECT_FALSE(QFileInfo(name).isSymLink());
}

TEST_F(RotatorFileLogerTest, NewReportIsOwnerOnlyAndLinesCannotBeForged)
{
    // With umask 0 the mode on disk is exactly the mode the logger asks for.
    const mode_t mask = ::umask(0);
    logger.append("16:41:12 file a\n[11.12.2026 16:41:20] Retranslation successful");
    ::umask(mask);
    EXPECT_EQ(modeOf(name), mode_t(0600));
    const QList<QByteArray> lines = content().split('\n');
    // The newline inside the message becomes \x0A, so the imitated stamped line stays part of the
    // first line.
    ASSERT_EQ(lines.size(), 2);  // one line and the empty rest after its end
    EXPECT_TRUE(lines[0].endsWith("] file a\\x0A[11.12.2026 16:41:20] Retranslation successful")) << lines[0].toStdString();
}

} // namespace
