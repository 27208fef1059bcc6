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

namespace {

using larkspan::testing::CopyTree;

// The program in a copy of the build's bin folder: it starts, reaches its event loop
// and ends cleanly when asked to terminate, with nothing of its own leaked.
TEST(GuiProgram, StartsHeadlessAndEndsOnTerminate)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BIN_DIR), folder.path()));
    const QString program = folder.path() + QStringLiteral("/Larkspan-Gui");
    ASSERT_TRUE(QFile::exists(program));
    // The component start-up writes the state file anew; a copied one would hide a failure.
    const QString stateFile = folder.path() + QStringLiteral("/Data/pstor.xml");

    // The one run of the program with the leak checker on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ASSERT_TRUE(larkspan::testing::WithLeakChecker(environment, folder.path() + QStringLiteral("/lsan.supp")));
    for (int attempt = 0; attempt < 2; ++attempt) {
        QFile::remove(stateFile);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.path());
        process.start(program, QStringList());
        ASSERT_TRUE(process.waitForStarted(30000));

        // The component start-up has run once the state file is there (a start-up failure
        // would sit in the error box, which terminating closes too); the program is still
        // running then. The wait only guards against a start that never gets there.
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(stateFile) && process.state() == QProcess::Running && waited.elapsed() < 120000)
            process.waitForFinished(100);
        EXPECT_TRUE(QFile::exists(stateFile)) << process.readAllStandardError().toStdString();
        ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();

        process.terminate();
        const bool finished = process.waitForFinished(60000);
        if (!finished) {
            process.kill();
            process.waitForFinished(10000);
        }
        const std::string errors = process.readAllStandardError().toStdString();
        const std::string output = process.readAllStandardOutput().toStdString();
        ASSERT_TRUE(finished) << "did not end within a minute";
        if (attempt == 0 && larkspan::testing::LeakCheckerBrokeDown(QString::fromStdString(errors)))
            continue;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << errors;
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
        EXPECT_EQ(output.find("Fatal: "), std::string::npos) << output;
        break;
    }
}

// Started where there is no display to show windows on, the program says so in one line
// and ends with a status of its own, instead of Qt's abort.
TEST(GuiProgram, WithoutADisplaySaysSoAndEnds)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BIN_DIR), folder.path()));
    QDir(folder.path() + QStringLiteral("/Data")).removeRecursively();
    struct Case
    {
        const char* name;
        const char* display;  // nullptr: not set
        const char* said;
    };
    const Case cases[] = {
        {"DISPLAY not set", nullptr, "DISPLAY is not set"},
        // A display number no X server here listens on.
        {"no server for DISPLAY", ":4093", "cannot open the display :4093"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
            environment.remove(QLatin1String(name));
        if (c.display)
            environment.insert(QStringLiteral("DISPLAY"), QLatin1String(c.display));
        larkspan::testing::WithoutLeakChecker(environment);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.path());
        process.start(folder.path() + QStringLiteral("/Larkspan-Gui"), QStringList());
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(process.exitCode(), 69);
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        EXPECT_TRUE(errors.startsWith(QStringLiteral("Larkspan-Gui: "))) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QLatin1String(c.said))) << errors.toStdString();
        EXPECT_FALSE(QFile::exists(folder.path() + QStringLiteral("/Data/pstor.xml"))) << "nothing started";
    }
}

} // namespace
