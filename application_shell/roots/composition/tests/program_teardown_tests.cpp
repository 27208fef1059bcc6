// The programs' container destroyed in its own order with tracing on, while a run
// is under way and without the processor's shutdown (the graphical program's end
// through its error box): nothing of the teardown may reach an object the
// container has already deleted. Run in a program of its own over the real
// modules, since the processor's start-up needs an installation around it.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/child_programs.h"
#include "testing/test_http_server.h"

namespace {

using larkspan::testing::CopyTree;

TEST(ProgramTeardown, TheContainersOrderWithTracingOnWhileARunWaits)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BIN_DIR), folder.path()));
    QDir(folder.filePath(QStringLiteral("Data"))).removeRecursively();
    QDir(folder.filePath(QStringLiteral("Updates"))).removeRecursively();
    const QString program = folder.filePath(QStringLiteral("teardown_child"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LARKSPAN_TEARDOWN_CHILD), program));
    QFile::setPermissions(program, QFile::permissions(QStringLiteral(LARKSPAN_TEARDOWN_CHILD)));

    // A source that takes the run's request and never answers it.
    network_services::testing::TestHttpServer source;
    ASSERT_TRUE(source.Ok());
    source.Hold();
    {
        QSettings settings(folder.filePath(QStringLiteral("updater.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("UpdatesSourceSettings/SourceCustomPath"),
                          QStringLiteral("http://127.0.0.1:%1/").arg(source.Port()));
        settings.setValue(QStringLiteral("AdditionalSettings/TurnTrace"), true);
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    larkspan::testing::WithoutLeakChecker(environment);
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(folder.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, QStringList());
    ASSERT_TRUE(child.waitForStarted(30000));

    // The run is under way once its request reached the source, which keeps it waiting.
    QElapsedTimer waited;
    waited.start();
    while (!source.WaitForRequests(1, 0) && child.state() == QProcess::Running && waited.elapsed() < 120000)
        child.waitForReadyRead(100);
    ASSERT_TRUE(source.WaitForRequests(1, 0)) << child.readAll().toStdString();
    child.write("go\n");

    ASSERT_TRUE(child.waitForFinished(120000)) << "the teardown did not end";
    const std::string out = child.readAll().toStdString();
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(child.exitCode(), 0) << out;
    // Tracing was on: the run's lines reached the journal while the manager lived.
    QFile journal(folder.filePath(QStringLiteral("trace.log")));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_TRUE(journal.readAll().contains(QStringLiteral("Update source 1 of 1: http://127.0.0.1:%1/")
                                               .arg(source.Port()).toUtf8()));
}

} // namespace
