/*
 * Runs runConsole end to end against a FakeUpdateProcessor resolved from the container, checking
 * both the returned code and the exact printed text. ConsoleRun writes a settings file with the
 * agreement flag set and resets the fake's static knobs: the result, whether the fake emits it,
 * the finish text, and a hook called during the run. Unless told not to, it also appends -c with
 * that file. runConsole hands the presenter to a callback before handling the command line, and
 * the test swaps in its output, question and answer streams there. The last test checks
 * consoleExitStatus, which maps run results to process exit statuses.
 */
#include "run/exit_status.h"
#include "console_test_support.h"

#include "run/run_console.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace console_testing;

namespace {

// A run against the fake processor, with a settings file in the temporary folder.
struct ConsoleRun
{
    ConsoleContainer c{false};
    QString ini = c.path("updater.ini");
    FakeUpdateProcessor* processor = nullptr;
    QString answers;

    ConsoleRun()
    {
        // The temporary QSettings writes the file when it is destroyed at the end of this
        // statement, so the file exists before any run.
        QSettings(ini, QSettings::IniFormat).setValue("AgreementSettings/AgreedWithVesk", true);
        processor = qobject_cast<FakeUpdateProcessor*>(c.container.resolve("IUpdateProcessor", AnyTag));
        // These fields are static and shared by every run, so each ConsoleRun resets them to stop
        // one case's settings leaking into the next.
        FakeUpdateProcessor::result = 0;
        FakeUpdateProcessor::emitResult = true;
        FakeUpdateProcessor::finishText = QStringLiteral("Retranslation_successful");
        FakeUpdateProcessor::duringRun = nullptr;
    }

    // With withSettings false, no -c is added and the presenter keeps its default configuration
    // name.
    int run(std::vector<std::string> words, bool withSettings = true)
    {
        if (withSettings) {
            words.push_back("-c");
            words.push_back(ini.toStdString());
        }
        Arguments args(words);
        // The answers are read from the answers member when the callback runs, so a test can set
        // them after construction and before calling run.
        return runConsole(args.argc(), args.argv(), &c.container, [this](UpdaterConsolePresenter* p) {
            c.answerText = answers;
            c.answers.setString(&c.answerText, QIODevice::ReadOnly);
            p->setStreams(&c.out, &c.questions, &c.answers);
        });
    }

    std::string out() const { return c.out.str(); }
};

TEST(ConsoleRunTest, UpdatePrintsProgressAndReturnsTheRunResult)
{
    ConsoleRun r;
    FakeUpdateProcessor::result = 1;
    FakeUpdateProcessor::finishText = QStringLiteral("All_files_are_up-to-date");
    // A result of 1 is returned unchanged as the run's code.
    EXPECT_EQ(r.run({"-u"}), 1);
    EXPECT_EQ(r.out(), "Downloading started\n"
                       "Downloading: index/u1313g.xml, \tTotal downloading: 40%\n"
                       "Downloading: bases/av.dat, \tTotal downloading: 100%\n"
                       "Total downloaded: 100%, Result: All_files_are_up-to-date\n");
    EXPECT_EQ(r.processor->runs, 1);
    // The fixed entries are always handed to the run.
    EXPECT_TRUE(r.processor->lastRun.contains(QStringLiteral("index/u1313g.xml")));
}

// The lines a run prints, by mode and outcome. The result line, when printed, is the
// last: scripts read it. A failure's cause is in the report, printed in shell mode.
TEST(ConsoleRunTest, OutputLinesByModeEndWithTheResultLine)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> words;
        int result;
        const char* finishText;
        std::string expected;
    };
    const std::string progress = "Downloading: index/u1313g.xml, \tTotal downloading: 40%\n"
                                 "Downloading: bases/av.dat, \tTotal downloading: 100%\n";
    const std::string reportLines = "[13.12.2026 10:00:00] Update started\n"
                                    "[13.12.2026 10:00:01] The source refused the connection\n";
    // Normal mode prints progress and ends with the result line. Shell mode prints only the report
    // lines added during the run, and silent mode prints nothing.
    const Case cases[] = {
        {"success", {"-u"}, 0, "Retranslation_successful",
         "Downloading started\n" + progress + "Total downloaded: 100%, Result: Retranslation_successful\n"},
        {"failure", {"-u"}, -5, "Update_source_is_unavailable",
         "Downloading started\n" + progress + "Total downloaded: 100%, Result: Update_source_is_unavailable\n"},
        {"cancelled", {"-u"}, 250, "Operation_cancelled",
         "Downloading started\n" + progress + "Total downloaded: 100%, Result: Operation_cancelled\n"},
        {"failure in shell mode", {"-u", "-k"}, -5, "Update_source_is_unavailable", reportLines},
        {"failure in silent mode", {"-u", "-s"}, -5, "Update_source_is_unavailable", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRun r;
        FakeUpdateProcessor::result = c.result;
        FakeUpdateProcessor::finishText = QString::fromLatin1(c.finishText);
        FakeReportsManager* reports = r.c.reports;
        // The hook captures the reports pointer, not the ConsoleRun, and appends two report lines
        // while the fake run is in progress.
        FakeUpdateProcessor::duringRun = [reports] {
            reports->appendReportFile(QStringLiteral("[13.12.2026 10:00:00] Update started"));
            reports->appendReportFile(QStringLiteral("[13.12.2026 10:00:01] The source refused the connection"));
        };
        EXPECT_EQ(r.run(c.words), c.result);
        EXPECT_EQ(r.out(), c.expected);
    }
    // Clears the static hook, since its captured pointer belongs to a run that has already been
    // destroyed.
    FakeUpdateProcessor::duringRun = nullptr;
}

TEST(ConsoleRunTest, RunWithoutResultCodeEndsWithMinusThree)
{
    ConsoleRun r;
    FakeUpdateProcessor::emitResult = false;
    // When the fake emits no result, the run returns -3, yet the finish line with the finish text
    // is still printed.
    EXPECT_EQ(r.run({"-u"}), -3);
    EXPECT_NE(r.out().find("Total downloaded: 100%, Result: Retranslation_successful\n"), std::string::npos);
}

TEST(ConsoleRunTest, SilentAndShellModesLimitTheOutput)
{
    ConsoleRun silent;
    EXPECT_EQ(silent.run({"-u", "-s"}), 0);
    EXPECT_EQ(silent.out(), "");

    ConsoleRun shell;
    EXPECT_EQ(shell.run({"-u", "-k"}), 0);
    EXPECT_EQ(shell.out(), "");
    shell.c.reports->appendReportFile(QStringLiteral("report line"));
    // A report line appended after runConsole has returned still reaches the captured output in
    // shell mode.
    EXPECT_EQ(shell.out(), "report line\n");
}

TEST(ConsoleRunTest, MissingSettingsFileIsAnErrorWithOrWithoutUpdate)
{
    // The default file does not exist next to the test program, so no name follows.
    const std::string noName = "Larkspan error: Configuration file not found at \n";
    ConsoleRun plain;
    EXPECT_EQ(plain.run({}, false), -2);
    const std::string plainOut = plain.out();
    // Searches from the end, so the error line is found after the help text that precedes it.
    const size_t error = plainOut.rfind("Larkspan error: ");  // after the help
    ASSERT_NE(error, std::string::npos);
    EXPECT_EQ(plainOut.substr(error), noName);

    ConsoleRun unnamed;
    EXPECT_EQ(unnamed.run({"-u"}, false), -2);
    EXPECT_EQ(unnamed.out(), noName);
    // The processor never runs when the settings file is missing.
    EXPECT_EQ(unnamed.processor->runs, 0);

    ConsoleRun update;
    EXPECT_EQ(update.run({"-u", "-c", update.c.path("absent.ini").toStdString()}, false), -2);
    EXPECT_EQ(update.out(), "Larkspan error: Configuration file not found at "
                                + update.c.path("absent.ini").toStdString() + "\n");
    EXPECT_EQ(update.processor->runs, 0);

    // Without "-u" the given name is not taken: help, then the default's check.
    ConsoleRun named;
    // The -c given by the ConsoleRun is ignored without -u, so the missing default file again
    // yields -2.
    EXPECT_EQ(named.run({}, true), -2);
    EXPECT_EQ(named.out().rfind("Larkspan 3.2.0.153 console version\n", 0), 0u);
}

TEST(ConsoleRunTest, ExistingSettingsFileWithoutUpdateReturnsZero)
{
    // The default name is taken from the presenter, which the test points at its file.
    ConsoleRun r;
    Arguments args({});
    const int result = runConsole(args.argc(), args.argv(), &r.c.container, [&](UpdaterConsolePresenter* p) {
        p->setStreams(&r.c.out, &r.c.questions, &r.c.answers);
        // Pointing the default name at the existing file lets the default check pass, so the run
        // returns 0 without starting the processor.
        p->setConfigurationFileName(r.ini);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(r.processor->runs, 0);
}

TEST(ConsoleRunTest, FailuresInsideTheRunPrintAndReturnMinusTwo)
{
    ConsoleRun refused;
    refused.processor->agreements.state.eula = false;
    // The answer "n" refuses the EULA, so the run ends with -2 before the processor runs.
    refused.answers = QStringLiteral("n");
    EXPECT_EQ(refused.run({"-u"}), -2);
    EXPECT_EQ(refused.out(), "Larkspan error: User must accept EULA\n");
    EXPECT_EQ(refused.processor->runs, 0);

    // Silent mode hides the error line but not the question.
    ConsoleRun quiet;
    quiet.processor->agreements.state.eula = false;
    EXPECT_EQ(quiet.run({"-u", "-s"}), -2);
    EXPECT_EQ(quiet.out(), "");
    // The EULA question goes to the question stream, which silent mode does not mute.
    EXPECT_NE(quiet.c.questions.str().find("EULA"), std::string::npos);

    ConsoleRun failing;
    // Makes the fake's privacy-policy query fail, which surfaces as a -2 run with its own error
    // line.
    failing.processor->agreements.failOn = "GetPrivacyPolicy";
    EXPECT_EQ(failing.run({"-u"}), -2);
    EXPECT_EQ(failing.out(), "Larkspan error: Can't get privacy policy acceptance fact\n");

    // Kit errors print even with "-s": the flag is not set yet.
    ConsoleRun unknown;
    EXPECT_EQ(unknown.run({"-u", "-s", "-q"}), -2);
    EXPECT_EQ(unknown.out(), "Larkspan error: Unknown argument: -q\n");
}

// Only the documented statuses keep their value; every other code, whatever its
// low byte, becomes the one status of an unexpected failure.
TEST(ConsoleExitStatus, UndocumentedCodesBecomeOneFixedFailureStatus)
{
    // Documented negative codes become 256 plus the code: -2 becomes 254 and -9 becomes 247. If
    // 0x80000100 were cut to its low byte it would read as 0, a success, so it must map to the
    // fixed failure status.
    const std::pair<int, int> cases[] = {
        {0, 0},       {1, 1},       {-1, 255},    {-2, 254},    {-3, 253},    {-4, 252},
        {250, 250},   {251, 251},   {253, 253},   {-7, 249},    {-8, 248},    {-9, 247},   {static_cast<int>(0x80000072u), kUnexpectedFailureStatus},
        {static_cast<int>(0x8000004bu), kUnexpectedFailureStatus},
        {static_cast<int>(0x80000100u), kUnexpectedFailureStatus},  // low byte 0: no success
        {256, kUnexpectedFailureStatus},  {7, kUnexpectedFailureStatus},  {-6, kUnexpectedFailureStatus},
    };
    for (const auto& c : cases)
        EXPECT_EQ(consoleExitStatus(c.first), c.second) << std::hex << c.first;
    // A nonzero value ensures an unexpected failure is never reported as success.
    EXPECT_NE(kUnexpectedFailureStatus, 0);
}

} // namespace
