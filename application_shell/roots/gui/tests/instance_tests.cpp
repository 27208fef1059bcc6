// One program per installation: while the graphical program runs, a console
// run and a second graphical start leave the installation alone.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/child_programs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using larkspan::testing::CopyTree;

// True while some process holds the installation's lock file.
bool lockHeld(const QString& lockFile)
{
    const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

class OneProgramPerInstallation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BIN_DIR), root()));
        ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BUNDLE_DIR), root()));
        QDir(path("Data")).removeRecursively();
        QDir(path("Updates")).removeRecursively();
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.insert(QStringLiteral("HOME"), root());
        larkspan::testing::WithoutLeakChecker(m_environment);
    }

    void TearDown() override
    {
        if (m_gui.state() != QProcess::NotRunning) {
            m_gui.kill();
            m_gui.waitForFinished(30000);
        }
    }

    QString root() const { return m_folder.path(); }
    QString path(const char* name) const { return m_folder.filePath(QString::fromLatin1(name)); }

    void startProgram(QProcess& process, const char* program, const QStringList& arguments)
    {
        process.setProcessEnvironment(m_environment);
        process.setWorkingDirectory(root());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(path(program), arguments);
    }

    // The first graphical program, holding the installation once this returns.
    void startFirstGui() { startHolder(m_gui, "Larkspan-Gui", {}); }

    // A program that holds the installation once this returns.
    void startHolder(QProcess& process, const char* program, const QStringList& arguments)
    {
        startProgram(process, program, arguments);
        ASSERT_TRUE(process.waitForStarted(30000));
        QElapsedTimer waited;
        waited.start();
        while (!lockHeld(path("Data/yla_lock_installation")) && process.state() == QProcess::Running
               && waited.elapsed() < 60000)
            process.waitForReadyRead(50);
        ASSERT_TRUE(lockHeld(path("Data/yla_lock_installation"))) << process.readAll().toStdString();
    }

    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
    QProcess m_gui;
};

TEST_F(OneProgramPerInstallation, ConsoleStartedBesideTheWindowTouchesNothing)
{
    startFirstGui();

    QProcess console;
    startProgram(console, "Larkspan-Console", {QStringLiteral("-u"), QStringLiteral("-k")});
    ASSERT_TRUE(console.waitForFinished(120000));
    const QString out = QString::fromUtf8(console.readAll());
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(console.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("another Larkspan program is running"))) << out.toStdString();
    // It ended before reading or writing anything of the installation: no run, no
    // report, no mirror (the window's own start-up keeps writing the state file).
    EXPECT_FALSE(out.contains(QStringLiteral("Report started"))) << out.toStdString();
    EXPECT_FALSE(QDir(path("Updates")).exists());
    EXPECT_FALSE(QFile::exists(path("report.txt")));
    EXPECT_EQ(m_gui.state(), QProcess::Running);
}

TEST_F(OneProgramPerInstallation, SecondWindowStartAsksTheFirstAndEnds)
{
    startFirstGui();
    QProcess second;
    startProgram(second, "Larkspan-Gui", {});
    ASSERT_TRUE(second.waitForFinished(120000)) << "the second start went on running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_EQ(m_gui.state(), QProcess::Running);

    // Once the first has ended, the installation is free again.
    m_gui.terminate();
    ASSERT_TRUE(m_gui.waitForFinished(60000));
    EXPECT_FALSE(lockHeld(path("Data/yla_lock_installation")));
}

// A window started while a console run holds the installation has no window to
// raise: it says so in a box, as the console says so in its line, and ends with
// the failure status once the box is closed (here by a termination request).
TEST_F(OneProgramPerInstallation, WindowStartedDuringAConsoleRunSaysSoAndFails)
{
    // The console run waits for its first answer, holding the installation.
    QProcess console;
    startHolder(console, "Larkspan-Console", {QStringLiteral("-u")});

    const QString dump = path("widgets.json");
    m_environment.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("larkspanprobe"));
    m_environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(LARKSPAN_PROBE_PLUGIN_DIR));
    m_environment.insert(QStringLiteral("LARKSPAN_PROBE_DUMP"), dump);
    startProgram(m_gui, "Larkspan-Gui", {});
    ASSERT_TRUE(m_gui.waitForStarted(30000));
    const QString said = QStringLiteral("Another Larkspan program is running on this installation");
    QElapsedTimer waited;
    waited.start();
    QByteArray shown;
    while (!shown.contains(said.toUtf8()) && m_gui.state() == QProcess::Running && waited.elapsed() < 60000) {
        m_gui.waitForFinished(100);
        QFile file(dump);
        if (file.open(QIODevice::ReadOnly))
            shown = file.readAll();
    }
    ASSERT_TRUE(shown.contains(said.toUtf8())) << "no box; the program said: " << m_gui.readAll().toStdString();
    EXPECT_TRUE(shown.contains("\"title\": \"Quorvane Larkspan\"")) << shown.toStdString();
    EXPECT_EQ(m_gui.state(), QProcess::Running) << "the box waits to be read";

    m_gui.terminate();
    ASSERT_TRUE(m_gui.waitForFinished(60000));
    EXPECT_EQ(m_gui.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_gui.exitCode(), 255) << m_gui.readAll().toStdString();
    // The console's run went on: it still holds the installation, and ends as it would.
    EXPECT_TRUE(lockHeld(path("Data/yla_lock_installation")));
    console.closeWriteChannel();
    ASSERT_TRUE(console.waitForFinished(120000));
    EXPECT_EQ(console.exitCode(), 254) << console.readAll().toStdString();
}

} // namespace
