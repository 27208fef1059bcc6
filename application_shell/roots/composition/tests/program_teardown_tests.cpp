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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using larkspan::testing::CopyTree;

// A listening socket on 127.0.0.1 that takes connections and never answers.
class SilentSource
{
public:
    SilentSource()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentSource()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentSource(const SilentSource&) = delete;
    SilentSource& operator=(const SilentSource&) = delete;

    int port() const { return m_port; }

    // Takes the first connection, waiting up to 100 ms; true once one is held.
    bool accepted()
    {
        if (m_connection >= 0)
            return true;
        pollfd ready = {m_listener, POLLIN, 0};
        if (::poll(&ready, 1, 100) == 1)
            m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_connection >= 0;
    }

private:
    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
};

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

    SilentSource source;
    ASSERT_NE(source.port(), 0);
    {
        QSettings settings(folder.filePath(QStringLiteral("updater.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("UpdatesSourceSettings/SourceCustomPath"),
                          QStringLiteral("http://127.0.0.1:%1/").arg(source.port()));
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
    while (!source.accepted() && child.state() == QProcess::Running && waited.elapsed() < 120000)
        child.waitForReadyRead(0);
    ASSERT_TRUE(source.accepted()) << child.readAll().toStdString();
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
                                               .arg(source.port()).toUtf8()));
}

} // namespace
