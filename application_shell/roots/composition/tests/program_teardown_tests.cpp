// The graphical program's end through its error box, by its own entry, while a
// run is under way and without the processor's shutdown: the application object
// is destroyed first, then the container in its own order, with tracing on.
// Nothing of the teardown may reach an object already deleted. Run in a program
// of its own over the real modules, since the processor's start-up needs an
// installation around it.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/child_programs.h"
#include "testing/test_http_server.h"
#include "testing/tsan_suppressions.h"

namespace {

using larkspan::testing::CopyTree;

constexpr int kGuardMs = 120000;  // against a hang only

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProgramTeardown : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BIN_DIR), m_folder.path()));
        QDir(path("Data")).removeRecursively();
        QDir(path("Updates")).removeRecursively();
        ASSERT_TRUE(QFile::copy(QStringLiteral(LARKSPAN_TEARDOWN_CHILD), path("teardown_child")));
        QFile::setPermissions(path("teardown_child"), QFile::permissions(QStringLiteral(LARKSPAN_TEARDOWN_CHILD)));
        QFile suppressions(path("tsan.supp"));
        ASSERT_TRUE(suppressions.open(QIODevice::WriteOnly));
        suppressions.write(larkspan::testing::kTsanQtSuppressions);
        suppressions.close();

        // A source that takes the run's request and never answers it.
        ASSERT_TRUE(m_source.Ok());
        m_source.Hold();
        QSettings settings(path("updater.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("UpdatesSourceSettings/SourceCustomPath"), sourceAddress());
        settings.setValue(QStringLiteral("AdditionalSettings/TurnTrace"), true);
    }

    QString path(const char* name) const { return m_folder.filePath(QString::fromLatin1(name)); }
    QString sourceAddress() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_source.Port()); }
    QByteArray journal() const { return ReadAll(path("trace.log")); }

    void start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        larkspan::testing::WithoutLeakChecker(environment);
        environment.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("suppressions=") + path("tsan.supp"));
        // The window's entry makes a graphical application object, and there is no screen.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_child.setProcessEnvironment(environment);
        m_child.setWorkingDirectory(m_folder.path());
        m_child.setProcessChannelMode(QProcess::MergedChannels);
        m_child.start(path("teardown_child"), QStringList());
        ASSERT_TRUE(m_child.waitForStarted(30000));
    }

    // Waits, reading the child's output, until `ready` or the child's end.
    template <class Ready>
    bool await(Ready ready)
    {
        QElapsedTimer waited;
        waited.start();
        while (!ready() && m_child.state() == QProcess::Running && waited.elapsed() < kGuardMs) {
            m_child.waitForReadyRead(20);
            m_output += m_child.readAll();
        }
        return ready();
    }

    // The run is under way once its request reached the source, which keeps it waiting.
    bool runWaits() { return m_source.WaitForRequests(1, 0); }

    void tearDown() { m_child.write("go\n"); }

    // The child's end: no sanitizer report, status 0.
    void expectCleanEnd()
    {
        if (m_child.state() != QProcess::NotRunning)
            ASSERT_TRUE(m_child.waitForFinished(kGuardMs)) << "the teardown did not end";
        m_output += m_child.readAll();
        const std::string out = m_output.toStdString();
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
        EXPECT_EQ(m_child.exitStatus(), QProcess::NormalExit) << out;
        EXPECT_EQ(m_child.exitCode(), 0) << out;
    }

    QTemporaryDir m_folder;
    network_services::testing::TestHttpServer m_source;
    QProcess m_child;
    QByteArray m_output;
};

TEST_F(ProgramTeardown, TheContainersOrderWithTracingOnWhileARunWaits)
{
    start();
    ASSERT_TRUE(await([this] { return runWaits(); })) << m_output.toStdString();
    tearDown();
    expectCleanEnd();
    // Tracing was on: the run's lines reached the journal while the manager lived.
    EXPECT_TRUE(journal().contains(QStringLiteral("Update source 1 of 1: %1").arg(sourceAddress()).toUtf8()));
}

// The run's statistics send waits for the statistics task, whose timer call is
// held inside the network-statement client's checker (a stand-in) until the send
// has ended. The send runs on Qt's global pool, which the application object's
// destruction waits for: the send ends there at its own limit, and the task and
// its timer call may still run while the container goes. Each line they write
// reaches a live journal.
TEST_F(ProgramTeardown, AStatisticsSendAndItsTimerCallRunningWhileTheProgramEnds)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(LARKSPAN_TEST_MODULES_DIR "/libheld_task.so"), path("lib/libheld_task.so")));
    QByteArray manifest = ReadAll(path("config.esm"));
    manifest.replace("<component module=\"lib/vesk_client\" clsid=\"0xb231fc19\"",
                     "<component module=\"lib/held_task\" clsid=\"0xb231fc19\"");
    ASSERT_TRUE(manifest.contains("lib/held_task\" clsid=\"0xb231fc19"));
    QFile file(path("config.esm"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(manifest);
    file.close();

    start();
    ASSERT_TRUE(await([this] { return runWaits() && QFile::exists(path("send_held")); })) << m_output.toStdString();
    // The send waits at most 10 s for its task: a machine stalled that long has
    // ended it before the teardown, and then nothing of it is tried here.
    static const QByteArray sendEnded("Task stopped with result code");
    const int endedBefore = journal().count(sendEnded);
    tearDown();
    // The timer call is let go once the send has ended, or the child has ended.
    await([this, endedBefore] { return journal().count(sendEnded) > endedBefore; });
    QFile release(path("send_release"));
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    release.close();
    expectCleanEnd();
    if (endedBefore > 0)
        GTEST_SKIP() << "the statistics send ended on its own before the teardown";
    // Its end was written while the journal stood, and nothing after it was lost.
    EXPECT_EQ(journal().count(sendEnded), endedBefore + 1);
    EXPECT_TRUE(journal().contains("TimerCallback"));
}

} // namespace
