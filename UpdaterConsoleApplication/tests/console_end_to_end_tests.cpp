// The console program as a user runs it: a copy of the installed folder, the bundled
// settings and local update source, and the process's exit code and output.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/child_programs.h"
#include "testing/tsan_suppressions.h"
#include "testing/unwritable_places.h"

#include <QElapsedTimer>

#include <signal.h>

#include <cstring>

#include <functional>

namespace {

constexpr int kRunTimeoutMs = 180000;

using larkspan::testing::CopyTree;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Result
{
    int exitCode = -1000;
    QString out;
};

// A fresh installation in a temporary folder.
class ConsoleProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(QFile::exists(QStringLiteral(LARKSPAN_BIN_DIR "/Larkspan-Console")));
        ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BIN_DIR), root()));
        // Nothing of earlier runs in the build tree may leak in: no state, no mirror,
        // and the settings as shipped.
        QDir(path("Data")).removeRecursively();
        QDir(path("Updates")).removeRecursively();
        ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BUNDLE_DIR), root()));
        // A program built with the thread sanitizer leaves alone what it cannot
        // see inside Qt, as the test programs do.
        QFile suppressions(path("tsan.supp"));
        ASSERT_TRUE(suppressions.open(QIODevice::WriteOnly));
        suppressions.write(larkspan::testing::kTsanQtSuppressions);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root());
        environment.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("suppressions=") + path("tsan.supp"));
        if (!m_leakCheck || !larkspan::testing::WithLeakChecker(environment, path("lsan.supp")))
            larkspan::testing::WithoutLeakChecker(environment);
        for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        return environment;
    }

    QString root() const { return m_folder.path(); }

    // The update task and the statistics task become the held stand-ins, which
    // behave as `mode` says (see held_task_module.cpp).
    void useHeldTasks(const QByteArray& mode)
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(LARKSPAN_TEST_MODULES_DIR "/libheld_task.so"), path("lib/libheld_task.so")));
        QByteArray manifest = readAll(path("config.esm"));
        manifest.replace("<component module=\"lib/updater\" clsid=\"0xb69c1344\"",
                         "<component module=\"lib/held_task\" clsid=\"0xb69c1344\"");
        manifest.replace("<component module=\"lib/agreements\" clsid=\"0xd02d11a3\"",
                         "<component module=\"lib/held_task\" clsid=\"0xd02d11a3\"");
        ASSERT_TRUE(manifest.contains("lib/held_task\" clsid=\"0xb69c1344"));
        ASSERT_TRUE(manifest.contains("lib/held_task\" clsid=\"0xd02d11a3"));
        writeFile(path("config.esm"), manifest);
        writeFile(path("held_task_mode"), mode);
    }

    static void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Starts the console; `during` runs once `ready` holds (checked as output
    // arrives, for at most a minute), then the run is awaited.
    Result runWhile(const QStringList& arguments, const std::function<bool()>& ready,
                    const std::function<void(qint64 pid)>& during)
    {
        QProcess process;
        if (!start(process, arguments))
            return Result();
        process.closeWriteChannel();
        QElapsedTimer waited;
        waited.start();
        while (!ready() && process.state() == QProcess::Running && waited.elapsed() < 60000)
            process.waitForReadyRead(50);
        if (ready())
            during(process.processId());
        return finish(process);
    }
    QString path(const QString& name) const { return m_folder.filePath(name); }

    Result run(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        QProcess process;
        if (!start(process, arguments))
            return Result();
        process.write(input);
        process.closeWriteChannel();
        return finish(process);
    }

private:
    bool start(QProcess& process, const QStringList& arguments)
    {
        process.setWorkingDirectory(root());
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(path("Larkspan-Console"), arguments);
        return process.waitForStarted();
    }

    // Waits for the end; a run that never ends is killed and has no result.
    static Result finish(QProcess& process)
    {
        Result result;
        if (!process.waitForFinished(kRunTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.out = QString::fromUtf8(process.readAll());
        if (process.exitStatus() == QProcess::NormalExit)
            result.exitCode = process.exitCode();
        return result;
    }

    QTemporaryDir m_folder;

protected:
    bool m_leakCheck = false;
    // Set in the program's environment besides the above.
    QMap<QString, QString> m_environment;
};

TEST_F(ConsoleProgram, UpdateMirrorsTheLocalSourceIntoTheUpdatesFolder)
{
    // The one run of the program with the leak checker on; again from the start
    // when the tool itself broke down.
    m_leakCheck = true;
    Result result = run({QStringLiteral("-u"), QStringLiteral("-k")});
    if (larkspan::testing::LeakCheckerBrokeDown(result.out)) {
        QDir(path("Data")).removeRecursively();
        QDir(path("Updates")).removeRecursively();
        result = run({QStringLiteral("-u"), QStringLiteral("-k")});
    }
    m_leakCheck = false;
    EXPECT_FALSE(result.out.contains(QStringLiteral("LeakSanitizer"))) << result.out.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Retranslation successful"))) << result.out.toStdString();

    // Every mirrored file is a byte copy of the source, and the selected bases arrived.
    int mirrored = 0;
    QDirIterator it(path("Updates"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString copy = it.next();
        const QString relative = QDir(path("Updates")).relativeFilePath(copy);
        const QString source = path("update_source/") + relative;
        if (QFile::exists(source)) {
            EXPECT_EQ(readAll(copy), readAll(source)) << relative.toStdString();
            ++mirrored;
        }
    }
    EXPECT_GT(mirrored, 0);
    EXPECT_TRUE(QFile::exists(path("Updates/bases/av/avbase.dat")));
    EXPECT_TRUE(QFile::exists(path("Updates/bases/ids/ids.dat")));

    // Nothing changed since: the run's own result code becomes the exit code.
    const Result again = run({QStringLiteral("-u"), QStringLiteral("-k")});
    EXPECT_EQ(again.exitCode, 1) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("All files are up-to-date"))) << again.out.toStdString();
}

TEST_F(ConsoleProgram, QuestionsAreAskedAndARefusalEndsTheRun)
{
    const Result refused = run({QStringLiteral("-u")}, "n\n");
    EXPECT_EQ(refused.exitCode, 254) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains(QStringLiteral("Do you agree with EULA")));
    EXPECT_TRUE(refused.out.contains(QStringLiteral("Larkspan error: User must accept EULA\n")));
    EXPECT_FALSE(QFile::exists(path("Updates/bases/av/avbase.dat")));

    const Result accepted = run({QStringLiteral("-u")}, "y\ny\ny\n");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.out.toStdString();
    EXPECT_TRUE(accepted.out.contains(QStringLiteral("Do you agree to send VESK statistics")));
    EXPECT_TRUE(accepted.out.contains(QStringLiteral("Downloading started\n")));
    EXPECT_TRUE(accepted.out.contains(QStringLiteral("Total downloaded: 100%, Result: Retranslation_successful\n")))
        << accepted.out.toStdString();
}

// A "no" to the statistics question stays a "no" in the shell-mode runs that
// follow (the README's cron line), in the settings and in the state file.
TEST_F(ConsoleProgram, AStatisticsRefusalSurvivesTheShellModeRunsAfterIt)
{
    const auto recorded = [this] {
        const QByteArray state = readAll(path("Data/pstor.xml"));
        const QString setting = QString::fromUtf8(readAll(path("updater.ini")));
        return state.contains("veskWasSet=\"1\"") && state.contains(" vesk=\"0\"") &&
               setting.contains(QStringLiteral("AgreedWithVesk=false"));
    };
    const Result asked = run({QStringLiteral("-u")}, "y\ny\nn\n");
    EXPECT_EQ(asked.exitCode, 0) << asked.out.toStdString();
    EXPECT_TRUE(asked.out.contains(QStringLiteral("Do you agree to send VESK statistics")));
    EXPECT_TRUE(recorded()) << readAll(path("Data/pstor.xml")).toStdString();

    const Result shell = run({QStringLiteral("-u"), QStringLiteral("-k")});
    EXPECT_EQ(shell.exitCode, 1) << shell.out.toStdString();
    EXPECT_TRUE(recorded()) << readAll(path("Data/pstor.xml")).toStdString();
}

// A state file that cannot be read (an I/O error at its first read, or at
// every one) stops the start, which names it: it is left as it is, never
// taken for a damaged one and started afresh, so a "no" to the statistics
// recorded in it stays a "no" for the shell-mode runs after it.
TEST_F(ConsoleProgram, AStateFileThatCannotBeReadStopsTheStartAndKeepsARefusal)
{
    const Result asked = run({QStringLiteral("-u")}, "y\ny\nn\n");
    ASSERT_EQ(asked.exitCode, 0) << asked.out.toStdString();
    const QByteArray state = readAll(path("Data/pstor.xml")), settings = readAll(path("updater.ini"));
    ASSERT_TRUE(state.contains(" vesk=\"0\"")) << state.toStdString();
    ASSERT_TRUE(settings.contains("AgreedWithVesk=false")) << settings.toStdString();

    // The preloaded library's read errors; a gcc runtime is then not the first library.
    m_environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LARKSPAN_TEST_MODULES_DIR "/libread_fault.so"));
    m_environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0"));
    m_environment.insert(QStringLiteral("LARKSPAN_READ_FAULT"), QStringLiteral("/Data/pstor.xml"));
    for (const bool every : {false, true}) {
        SCOPED_TRACE(every ? "every read fails" : "the first read fails");
        if (every)
            m_environment.insert(QStringLiteral("LARKSPAN_READ_FAULT_EVERY"), QStringLiteral("1"));
        const Result failed = run({QStringLiteral("-u"), QStringLiteral("-k")});
        EXPECT_EQ(failed.exitCode, 254) << failed.out.toStdString();
        EXPECT_TRUE(failed.out.contains(QStringLiteral("Larkspan error: The programs' state file cannot be read: '")
                                        + path("Data/pstor.xml") + QStringLiteral("'")))
            << failed.out.toStdString();
        EXPECT_EQ(readAll(path("Data/pstor.xml")), state);
        EXPECT_EQ(QDir(path("Data")).entryList({QStringLiteral("pstor.xml.*")}, QDir::Files), QStringList());
        EXPECT_EQ(readAll(path("updater.ini")), settings);
    }
    m_environment.clear();

    const Result later = run({QStringLiteral("-u"), QStringLiteral("-k")});
    EXPECT_EQ(later.exitCode, 1) << later.out.toStdString();
    EXPECT_TRUE(readAll(path("Data/pstor.xml")).contains(" vesk=\"0\"")) << readAll(path("Data/pstor.xml")).toStdString();
    EXPECT_TRUE(readAll(path("updater.ini")).contains("AgreedWithVesk=false"));
}

// An I/O error at any one read of the settings file, or of the copy a save
// reads back, is never taken for a file with fewer keys: the run stops naming
// the file, which is left as it was, or the error passes unseen by anything
// and the answer is saved with every other key kept.
TEST_F(ConsoleProgram, AReadErrorOfTheSettingsFileIsNeverTakenForFewerKeys)
{
    ASSERT_EQ(run({QStringLiteral("-u")}, "y\ny\nn\n").exitCode, 0);
    QByteArray settings = readAll(path("updater.ini"));
    ASSERT_TRUE(settings.contains("AgreedWithVesk=false")) << settings.toStdString();
    settings += "[MyOwn]\nFoo=kept\n";
    writeFile(path("updater.ini"), settings);
    const QByteArray state = readAll(path("Data/pstor.xml"));
    // Every key and its value, a line each, in key order.
    const auto keysOf = [](const QByteArray& text) {
        QTemporaryDir folder;
        QFile copy(folder.filePath(QStringLiteral("copy.ini")));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(text) != text.size())
            return std::string("(no copy)");
        copy.close();
        QSettings read(copy.fileName(), QSettings::IniFormat);
        QMap<QString, QString> keys;
        for (const QString& key : read.allKeys())
            keys.insert(key, read.value(key).toString());
        std::string lines;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            lines += (it.key() + QLatin1Char('=') + it.value()).toStdString() + "\n";
        return lines;
    };
    QByteArray answeredText = settings;
    answeredText.replace("AgreedWithVesk=false", "AgreedWithVesk=true");
    const std::string answered = keysOf(answeredText);

    m_environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LARKSPAN_TEST_MODULES_DIR "/libread_fault.so"));
    m_environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0"));
    m_environment.insert(QStringLiteral("LARKSPAN_READ_FAULT"), QStringLiteral("/updater.ini*"));
    m_environment.insert(QStringLiteral("LARKSPAN_READ_FAULT_MARK"), path("fault_made"));
    int refused = 0;
    for (int read = 1; read < 200; ++read) {
        SCOPED_TRACE(read);
        writeFile(path("updater.ini"), settings);
        writeFile(path("Data/pstor.xml"), state);
        QFile::remove(path("fault_made"));
        m_environment.insert(QStringLiteral("LARKSPAN_READ_FAULT_AT"), QString::number(read));
        const Result result = run({QStringLiteral("-u")}, "y\n");
        if (result.exitCode == 254) {
            ++refused;
            EXPECT_TRUE(result.out.contains(QStringLiteral("Larkspan error: The settings file ") + path("updater.ini") +
                                            QStringLiteral(" cannot be ")))
                << result.out.toStdString();
            EXPECT_EQ(readAll(path("updater.ini")), settings);
        } else {
            EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.out.toStdString();
            EXPECT_EQ(keysOf(readAll(path("updater.ini"))), answered);
        }
        if (!QFile::exists(path("fault_made")))
            break;  // past the last read
    }
    EXPECT_GT(refused, 0);
    m_environment.clear();
}

// A statistics send that ended well during the run has its end recorded in the
// state file, by the program's own thread.
TEST_F(ConsoleProgram, AStatisticsSendThatEndedIsRecorded)
{
    useHeldTasks("sent");
    const Result result = run({QStringLiteral("-u"), QStringLiteral("-k")});
    EXPECT_EQ(result.exitCode, 1) << result.out.toStdString();
    const QByteArray state = readAll(path("Data/pstor.xml"));
    EXPECT_TRUE(state.contains("agreementManagerTaskStopTime=\"")) << state.toStdString();
    EXPECT_FALSE(state.contains("agreementManagerTaskStopTime=\"0\"")) << state.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("Sanitizer"))) << result.out.toStdString();
}

TEST_F(ConsoleProgram, ExitCodesWithoutAnUpdate)
{
    const Result help = run({QStringLiteral("-h")});
    EXPECT_EQ(help.exitCode, 255);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Larkspan 3.2.0.153 console version\n"))) << help.out.toStdString();

    const Result plain = run({});
    EXPECT_EQ(plain.exitCode, 0) << plain.out.toStdString();
    EXPECT_TRUE(plain.out.contains(QStringLiteral("Perform update")));

    const Result missing = run({QStringLiteral("-u"), QStringLiteral("-c"), QStringLiteral("absent.ini")});
    EXPECT_EQ(missing.exitCode, 254);
    EXPECT_TRUE(missing.out.contains(QStringLiteral("Larkspan error: Configuration file not found at absent.ini\n")))
        << missing.out.toStdString();
}

TEST_F(ConsoleProgram, TracedLinesCarryEachComponentsPrefixOnce)
{
    const Result traced = run({QStringLiteral("-u"), QStringLiteral("-t")}, "y\ny\ny\n");
    EXPECT_EQ(traced.exitCode, 0) << traced.out.toStdString();
    const QStringList lines = QString::fromUtf8(readAll(path("trace.log"))).split(QLatin1Char('\n'));
    // "[time]", tab, "0x" and the thread, tab, the prefix, tab, the text.
    const QRegularExpression agreements(QStringLiteral("^\\[[0-9:.]+\\]\t0x[0-9a-f]+\tagr_mgr\t\\[\\w+\\.cpp:\\d+\\] "));
    const QRegularExpression repeated(QStringLiteral("\t(\\w+)\t\\1\t"));
    int agreementLines = 0;
    for (const QString& line : lines) {
        EXPECT_FALSE(repeated.match(line).hasMatch()) << line.toStdString();
        if (agreements.match(line).hasMatch())
            ++agreementLines;
    }
    EXPECT_GT(agreementLines, 0) << lines.join(QLatin1Char('\n')).toStdString();
}

// Stopped while its run and a statistics send are both under way: the run
// finishes once, the send is ended, every module thread is done before its
// module goes, and the status is that of a run without a result.
TEST_F(ConsoleProgram, InterruptDuringARunAndAStatisticsSendFinishesOnceAndEnds)
{
    useHeldTasks("hold");
    const Result result = runWhile(
        {QStringLiteral("-u"), QStringLiteral("-k")},
        [this] { return QFile::exists(path("task_started")) && QFile::exists(path("statistics_started")); },
        [](qint64 pid) { ::kill(static_cast<pid_t>(pid), SIGINT); });
    ASSERT_NE(result.exitCode, -1000) << "the program hung or crashed: " << result.out.toStdString();
    EXPECT_EQ(result.exitCode, 253) << result.out.toStdString();
    EXPECT_EQ(result.out.count(QStringLiteral("Operation_cancelled")), 1) << result.out.toStdString();
    EXPECT_EQ(result.out.count(QStringLiteral("Report finished")), 1) << result.out.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("Sanitizer"))) << result.out.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("runtime error"))) << result.out.toStdString();
}

// A run whose task reported its end while its thread lingers: one finish with the
// task's result, and the shutdown stops the lingering thread before its module goes.
TEST_F(ConsoleProgram, RunThatJustEndedIsFinishedOnceAndShutsDownCleanly)
{
    useHeldTasks("finish");
    const Result result = run({QStringLiteral("-u"), QStringLiteral("-k")});
    ASSERT_NE(result.exitCode, -1000) << "the program hung or crashed: " << result.out.toStdString();
    EXPECT_EQ(result.exitCode, 1) << result.out.toStdString();
    EXPECT_EQ(result.out.count(QStringLiteral("All files are up-to-date")), 1) << result.out.toStdString();
    EXPECT_EQ(result.out.count(QStringLiteral("Report finished")), 1) << result.out.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("Sanitizer"))) << result.out.toStdString();
}

// A line per file, each with the percentage the run had when the line before
// it came; the last line of the run says 100.
TEST_F(ConsoleProgram, EachFileLineCarriesThePercentageOfTheLineBeforeIt)
{
    useHeldTasks("files");
    const Result result = run({QStringLiteral("-u")}, "y\ny\ny\n");
    ASSERT_NE(result.exitCode, -1000) << "the program hung or crashed: " << result.out.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    const QRegularExpression line(QStringLiteral("^Downloading: .*$"), QRegularExpression::MultilineOption);
    QStringList lines;
    for (QRegularExpressionMatchIterator it = line.globalMatch(result.out); it.hasNext();)
        lines << it.next().captured(0);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Downloading: a.dat, \tTotal downloading: 0%"),
                                  QStringLiteral("Downloading: b.dat, \tTotal downloading: 10%"),
                                  QStringLiteral("Downloading: c.dat, \tTotal downloading: 40%")}))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Total downloaded: 100%, Result: Retranslation_successful\n")))
        << result.out.toStdString();
}

// What the program must write and cannot is named with the system's reason,
// and the run ends as one that failed: the data folder at the start, the
// settings file where the statistics answer is kept.
TEST_F(ConsoleProgram, WhatCannotBeWrittenIsNamedAndTheRunEndsWith254)
{
    ASSERT_TRUE(QDir().mkpath(path("Data")));
    const struct {
        const char* name;
        QStringList arguments;
        QByteArray answers;
        QString told;
    } cases[] = {
        {"Data", {QStringLiteral("-u"), QStringLiteral("-k")}, "",
         QStringLiteral("Larkspan error: The installation's data folder cannot be written: '") + path("Data") +
             QStringLiteral("': %1\n")},
        {"updater.ini", {QStringLiteral("-u")}, "y\ny\nn\n",
         QStringLiteral("Larkspan error: The settings file ") + QFileInfo(path("updater.ini")).canonicalFilePath() +
             QStringLiteral(" cannot be written: %1\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = readAll(path("updater.ini"));
        larkspan_testing::ReadOnlyFile locked(QFile::encodeName(path(QLatin1String(c.name))).toStdString());
        if (!locked.Made())
            GTEST_SKIP() << "nothing can be made read-only here";
        const Result result = run(c.arguments, c.answers);
        EXPECT_EQ(result.exitCode, 254) << result.out.toStdString();
        EXPECT_TRUE(result.out.endsWith(c.told.arg(QString::fromLocal8Bit(std::strerror(locked.Error())))))
            << result.out.toStdString();
        EXPECT_EQ(readAll(path("updater.ini")), before);
    }
}

// A hand-edited updates folder: UTF-8 text, with a byte-order mark or without
// (the folder's group is not the file's first), is read as it stands; the run
// mirrors into it and keeps it in the settings, so the next run finds all up
// to date there. A line Qt reads otherwise (a "," that makes a list, a "\"
// that joins the section line after it) stops the start by its line, and the
// file is kept.
TEST_F(ConsoleProgram, AHandEditedFolderIsReadAsItStandsOrRefusedByItsLine)
{
    const QByteArray shipped = readAll(path("updater.ini"));
    const QString utf8Folder = QString::fromUtf8("\xD0\xB7\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0\xD0\xBB\xD0\xBE");
    const QByteArray folderLine = "UpdatesFolder=%ProductFolder%/Updates\n";
    const QByteArray sourceEnd = "SourceQuorvaneServer=false\n\n[DirectoriesSettings]\n";
    const struct {
        const char* mark;
        QByteArray from;
        QByteArray to;
        const char* told;  // empty: mirrored
    } cases[] = {
        {"", folderLine, "UpdatesFolder=%ProductFolder%/" + utf8Folder.toUtf8() + "\n", ""},
        {"\xEF\xBB\xBF", folderLine, "UpdatesFolder=%ProductFolder%/" + utf8Folder.toUtf8() + "\n", ""},
        {"", folderLine, "UpdatesFolder=%ProductFolder%/mirror,2024\n",
         "a \",\" outside quotes that makes the value a list in its line %1 "
         "(\"UpdatesFolder=%ProductFolder%/mirror,2024\")"},
        {"", sourceEnd, "SourceQuorvaneServer=false\\\n[DirectoriesSettings]\n",
         "a \"\\\" that joins the next line to it in its line %1 (\"SourceQuorvaneServer=false\\\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to.toStdString());
        ASSERT_TRUE(shipped.contains(c.from));
        QDir(path(utf8Folder)).removeRecursively();
        QDir(path("Updates")).removeRecursively();
        QByteArray settings = shipped;
        settings.replace(c.from, c.to);
        settings.prepend(c.mark);
        writeFile(path("updater.ini"), settings);
        const Result result = run({QStringLiteral("-u"), QStringLiteral("-k")});
        if (*c.told) {
            const int line = settings.left(settings.indexOf(c.to)).count('\n') + 1;
            EXPECT_EQ(result.exitCode, 254) << result.out.toStdString();
            EXPECT_TRUE(result.out.contains(QStringLiteral("Larkspan error: The settings file ") +
                                            QFileInfo(path("updater.ini")).canonicalFilePath() +
                                            QStringLiteral(" holds ") + QString::fromUtf8(c.told).arg(line)))
                << result.out.toStdString();
            EXPECT_EQ(readAll(path("updater.ini")), settings);
            EXPECT_FALSE(QFileInfo::exists(path("Updates")));
            continue;
        }
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
        EXPECT_TRUE(QFile::exists(path(utf8Folder + QStringLiteral("/bases/av/avbase.dat"))));
        EXPECT_FALSE(QFileInfo::exists(path("Updates")));
        EXPECT_EQ(readAll(path("updater.ini")).startsWith("\xEF\xBB\xBF"), *c.mark != 0);
        const Result again = run({QStringLiteral("-u"), QStringLiteral("-k")});
        EXPECT_EQ(again.exitCode, 1) << again.out.toStdString();
    }
}

// A report that cannot be written does not keep the run from ending: the finish
// line is still shown, and the program ends with the run's status.
TEST_F(ConsoleProgram, UnwritableReportStillEndsTheRun)
{
    QTemporaryDir workingFolder;
    ASSERT_TRUE(workingFolder.isValid());
    // Both the report's name and its fallback in the working folder are folders.
    ASSERT_TRUE(QDir().mkpath(workingFolder.filePath(QStringLiteral("report.txt"))));
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(workingFolder.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path("Larkspan-Console"),
                  {QStringLiteral("-u"), QStringLiteral("-r"), QStringLiteral("-c"), path("updater.ini")});
    ASSERT_TRUE(process.waitForStarted());
    process.write("y\ny\ny\n");
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(60000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    const QString out = QString::fromUtf8(process.readAll());
    ASSERT_TRUE(ended) << "the run never ended: " << out.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Total downloaded: 100%, Result: Retranslation_successful\n")))
        << out.toStdString();
}

// A start-up that fails is reported once; the processor is not built again for
// its shutdown, and the status is the run's failure.
TEST_F(ConsoleProgram, FailedStartUpIsReportedOnceWithTheRunsFailureStatus)
{
    ASSERT_TRUE(QFile::remove(path("config.esm")));
    const Result result = run({QStringLiteral("-u"), QStringLiteral("-k")});
    EXPECT_EQ(result.exitCode, 254) << result.out.toStdString();
    EXPECT_EQ(result.out.count(QStringLiteral("Larkspan error: ")), 1) << result.out.toStdString();
}

// The help needs nothing of the installation: no settings, catalogue or texts.
TEST_F(ConsoleProgram, HelpNeedsNoConfiguration)
{
    for (const char* name : {"updater.ini", "updater.xml", "locale_ui.ini", "locale_products.ini", "config.esm"})
        ASSERT_TRUE(QFile::remove(path(QString::fromLatin1(name)))) << name;
    const Result help = run({QStringLiteral("-h")});
    EXPECT_EQ(help.exitCode, 255);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Larkspan 3.2.0.153 console version\n"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("Perform update"))) << help.out.toStdString();
    EXPECT_FALSE(QFile::exists(path("Data/pstor.xml")));
}

// A torn state file and an installation folder named with "%" each start
// cleanly: the torn file is kept aside, the state is where it belongs.
TEST_F(ConsoleProgram, TornStateFileAndPercentFolderStartCleanly)
{
    ASSERT_TRUE(QDir().mkpath(path("Data")));
    writeFile(path("Data/pstor.xml"), "<?xml version=\"1.0\"?>\n<root><item_0xfbec4be4><BLGlo");
    const Result torn = run({QStringLiteral("-u"), QStringLiteral("-k")});
    EXPECT_EQ(torn.exitCode, 0) << torn.out.toStdString();
    const QStringList aside = QDir(path("Data")).entryList({QStringLiteral("pstor.xml.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << QDir(path("Data")).entryList().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(readAll(path("Data/") + aside[0]).endsWith("<BLGlo"));
    EXPECT_TRUE(readAll(path("Data/pstor.xml")).contains("BLGlobals"));
    EXPECT_TRUE(torn.out.contains(QStringLiteral("The programs' state file was damaged: it is kept as '")
                                  + path("Data/") + aside[0] + QStringLiteral("'")))
        << torn.out.toStdString();

    // A fresh installation in a folder whose name holds "%".
    QTemporaryDir percent(QDir::tempPath() + QStringLiteral("/100%Data%-XXXXXX"));
    ASSERT_TRUE(percent.isValid());
    const QString moved = percent.path();
    ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BIN_DIR), moved));
    ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BUNDLE_DIR), moved));
    QDir(moved + QStringLiteral("/Data")).removeRecursively();
    QDir(moved + QStringLiteral("/Updates")).removeRecursively();
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(moved);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(moved + QStringLiteral("/Larkspan-Console"), {QStringLiteral("-u"), QStringLiteral("-k")});
    ASSERT_TRUE(process.waitForFinished(kRunTimeoutMs));
    const QString out = QString::fromUtf8(process.readAll());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(readAll(moved + QStringLiteral("/Data/pstor.xml")).contains("BLGlobals")) << out.toStdString();
    EXPECT_FALSE(QFile::exists(moved + QStringLiteral("/pstor.xml")));
}

} // namespace
