#include <QDir>
#include <QDirIterator>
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
// and ends cleanly when asked to terminate.
TEST(GuiProgram, StartsHeadlessAndEndsOnTerminate)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BIN_DIR), folder.path()));
    const QString program = folder.path() + QStringLiteral("/Larkspan-Gui");
    ASSERT_TRUE(QFile::exists(program));
    // The component start-up writes the state file anew; a copied one would hide a failure.
    const QString stateFile = folder.path() + QStringLiteral("/Data/pstor.xml");
    QFile::remove(stateFile);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    larkspan::testing::WithoutLeakChecker(environment);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    process.start(program, QStringList());
    ASSERT_TRUE(process.waitForStarted(30000));

    // Still running after a while. A start-up failure would sit in the error box, which
    // terminating closes too, so the state file shows that the component start-up ran.
    EXPECT_FALSE(process.waitForFinished(5000)) << process.readAllStandardError().toStdString();
    ASSERT_EQ(process.state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(stateFile));

    process.terminate();
    const bool finished = process.waitForFinished(60000);
    if (!finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    const std::string errors = process.readAllStandardError().toStdString();
    const std::string output = process.readAllStandardOutput().toStdString();
    ASSERT_TRUE(finished) << "did not end within a minute";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(output.find("Fatal: "), std::string::npos) << output;
}

} // namespace
