// The console program as a user runs it: a copy of the installed folder, the bundled
// settings and local update source, and the process's exit code and output.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kRunTimeoutMs = 180000;

// Copies every file, replacing what is there already.
bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(from).relativeFilePath(source);
        if (relative == QLatin1String("CMakeLists.txt"))
            continue;
        const QString target = to + QLatin1Char('/') + relative;
        QFile::remove(target);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
        QFile::setPermissions(target, QFile::permissions(source));
    }
    return true;
}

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
        ASSERT_TRUE(copyTree(QStringLiteral(LARKSPAN_BIN_DIR), root()));
        // Nothing of earlier runs in the build tree may leak in: no state, no mirror,
        // and the settings as shipped.
        QDir(path("Data")).removeRecursively();
        QDir(path("Updates")).removeRecursively();
        ASSERT_TRUE(copyTree(QStringLiteral(LARKSPAN_BUNDLE_DIR), root()));
    }

    QString root() const { return m_folder.path(); }
    QString path(const QString& name) const { return m_folder.filePath(name); }

    Result run(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        QProcess process;
        process.setWorkingDirectory(root());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(path("Larkspan-Console"), arguments);
        Result result;
        if (!process.waitForStarted())
            return result;
        process.write(input);
        process.closeWriteChannel();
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

private:
    QTemporaryDir m_folder;
};

TEST_F(ConsoleProgram, UpdateMirrorsTheLocalSourceIntoTheUpdatesFolder)
{
    const Result result = run({QStringLiteral("-u"), QStringLiteral("-k")});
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

} // namespace
