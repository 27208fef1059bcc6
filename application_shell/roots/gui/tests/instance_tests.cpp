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
    void startFirstGui()
    {
        startProgram(m_gui, "Larkspan-Gui", {});
        ASSERT_TRUE(m_gui.waitForStarted(30000));
        QElapsedTimer waited;
        waited.start();
        while (!lockHeld(path("Data/yla_lock_installation")) && m_gui.state() == QProcess::Running
               && waited.elapsed() < 60000)
            m_gui.waitForReadyRead(50);
        ASSERT_TRUE(lockHeld(path("Data/yla_lock_installation"))) << m_gui.readAll().toStdString();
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

} // namespace
