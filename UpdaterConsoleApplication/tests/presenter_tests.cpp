/*
 * Tests the console presenter taken from a ConsoleContainer, whose out stream captures everything
 * the presenter prints. Each test calls presenter setters or parseCommandLine, then compares the
 * captured text or the model's bound values. The output tests cover which progress, report and
 * date lines appear in normal, shell (RunFromVornix) and silent mode. The command-line tests cover
 * help, loading the settings file, and switches overriding the loaded values. Every case builds a
 * fresh container because the container holds one presenter, and modes set on it persist between
 * calls.
 */
#include "console_test_support.h"

#include <QDateTime>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

using namespace console_testing;

namespace {

// Writes an INI settings file with the given keys.
void writeSettings(const QString& file, const QMap<QString, QVariant>& values)
{
    QSettings ini(file, QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        ini.setValue(it.key(), it.value());
    // sync() writes the file now, so it exists on disk before the presenter opens it by name. A
    // key with a slash goes into an INI group: AdditionalSettings/TurnTrace is stored as TurnTrace
    // under [AdditionalSettings].
    ini.sync();
}

// Reads a BindableBool's current value through its variant, so the model assertions can compare
// plain bools.
bool flag(BindableBool* value)
{
    return value->constVariant().toBool();
}

TEST(ConsolePresenterOutputTest, PrintsProgressResultAndReportLinesByMode)
{
    ConsoleContainer c;
    UpdaterConsolePresenter* p = c.presenter();
    // -3 is what resultCode reports before handleUpdateEnd has run. Further down, the result code
    // becomes the value passed to handleUpdateEnd.
    EXPECT_EQ(p->resultCode(), -3);

    p->setPercentsDownloaded(42);
    // Setting the percentage alone prints nothing.
    EXPECT_EQ(c.out.str(), "");
    p->setDownloadSpeed(900);
    p->setDownLoadingFileName(QStringLiteral("bases/a.dat"));
    // The progress line is printed when the file name is set. It joins the stored 42% with the
    // name, and the speed of 900 does not appear in it.
    EXPECT_EQ(c.out.str(), "Downloading: bases/a.dat, \tTotal downloading: 42%\n");

    // Report lines are shown only in shell mode, where progress lines are not.
    p->appendedReport(QStringLiteral("line one"));
    p->setRunFromVornix(true);
    // Clears the captured text so the next comparison sees only output made after the switch to
    // shell mode.
    c.out.str({});
    p->setDownLoadingFileName(QStringLiteral("bases/b.dat"));
    p->appendedReport(QStringLiteral("line two"));
    // In shell mode, setting the file name no longer prints a progress line, so only the report
    // line reaches the stream.
    EXPECT_EQ(c.out.str(), "line two\n");

    // Silent mode prints nothing at all.
    p->setSilent(true);
    c.out.str({});
    p->appendedReport(QStringLiteral("line three"));
    p->output(QStringLiteral("text"));
    // Silent mode also suppresses the last-update date line, which otherwise prints in shell mode.
    p->showLpxcLastUpdateDate(1000);
    EXPECT_EQ(c.out.str(), "");

    p->setCodeSucs(QStringLiteral("All_files_are_up-to-date"));
    p->handleUpdateEnd(1);
    EXPECT_EQ(p->getCodeSucs(), QStringLiteral("All_files_are_up-to-date"));
    // handleUpdateEnd(1) sets the result code to 1 and leaves the stored success text unchanged.
    EXPECT_EQ(p->resultCode(), 1);
}

TEST(ConsolePresenterOutputTest, OutputIsUtf8AndDatesUseTheShortLocaleForm)
{
    ConsoleContainer c;
    UpdaterConsolePresenter* p = c.presenter();
    p->output(QString::fromUtf8("Zürich ✓"));
    // The text is written as UTF-8 bytes, so non-ASCII characters compare equal to the UTF-8
    // source literal.
    EXPECT_EQ(c.out.str(), "Zürich ✓");

    c.out.str({});
    p->setRunFromVornix(true);
    const uint date = 1700000000;
    p->showLpxcLastUpdateDate(date);
    // The expected text uses the same system-locale short format as the presenter, so the test
    // passes under any locale.
    const QString expected = QStringLiteral("Product configuration was updated at ")
                             + QLocale::system().toString(QDateTime::fromTime_t(date), QLocale::ShortFormat) + "\n";
    EXPECT_EQ(c.out.str(), expected.toStdString());
}

TEST(ConsolePresenterTest, IsASingletonAndTakesTheDefaultSettingsFileName)
{
    ConsoleContainer c;
    UpdaterConsolePresenter* p = c.presenter();
    // Resolving the presenter type again yields the same object.
    EXPECT_EQ(c.container.resolveAs<UpdaterConsolePresenter>(AnyTag), p);
    ConfigurationFileManager manager;
    // With no -c, the configuration name is the default file name of ConfigurationFileManager.
    EXPECT_EQ(p->configurationFileName(), manager.fileName());
    QObject* first = c.container.resolve(QStringLiteral("PerformUpdateVisitor"), AnyTag);
    QObject* second = c.container.resolve(QStringLiteral("PerformUpdateVisitor"), AnyTag);
    // PerformUpdateVisitor resolves to a new object on each call, and the test owns and deletes
    // both.
    EXPECT_NE(first, second);
    delete first;
    delete second;
}

TEST(ConsoleCommandLineTest, WithoutUpdatePrintsHelpAndChangesNothing)
{
    // None of these argument lists contains -u, so -c and -t must have no effect.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, std::vector<std::string>{"-c", "other.ini"},
          std::vector<std::string>{"-t", "-r"}}) {
        ConsoleContainer c;
        UpdaterConsolePresenter* p = c.presenter();
        const QString defaultName = p->configurationFileName();
        Arguments args(words);
        p->parseCommandLine(args.argc(), args.argv());

        const std::string help = c.out.str();
        // rfind with start 0 returning 0 checks that the help begins with the version line.
        EXPECT_EQ(help.rfind("Larkspan 3.2.0.153 console version\n", 0), 0u);
        EXPECT_NE(help.find("Usage: Larkspan-Console [<key>[=<value] [<key>...]]\n"), std::string::npos);
        for (const char* shown : {"--update", "--configuration", "--trace", "--dump", "--silent", "--report",
                                  "--help", "Perform update", "Print this help."})
            EXPECT_NE(help.find(shown), std::string::npos) << shown;
        // The shell-mode switch is not listed in the help text.
        EXPECT_EQ(help.find("vornix"), std::string::npos);
        EXPECT_FALSE(p->isUpdateRequested());
        EXPECT_EQ(p->configurationFileName(), defaultName);
        EXPECT_FALSE(flag(c.model()->additionalSettings()->turnTrace()));
        EXPECT_EQ(c.reports->journal, QString());
    }
}

TEST(ConsoleCommandLineTest, HelpSwitchPrintsTheHelpAndAsksToEnd)
{
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"-u", "--help"}}) {
        ConsoleContainer c;
        UpdaterConsolePresenter* p = c.presenter();
        Arguments args(words);
        // -h and --help make parseCommandLine return false, even when -u comes first, and no
        // update is requested.
        EXPECT_FALSE(p->parseCommandLine(args.argc(), args.argv()));
        EXPECT_NE(c.out.str().find("Print this help."), std::string::npos);
        EXPECT_FALSE(p->isUpdateRequested());
    }
}

// One argument list and the flag values, shell mode and trace-signal count expected after parsing
// it.
struct FlagCase
{
    std::vector<std::string> words;
    bool trace, dump, report, silent, vornix;
    bool fileTrace = true;  // TurnTrace in the settings file
    int traceSignals = 2;   // the file's value, then the switch's
};

TEST(ConsoleCommandLineTest, UpdateLoadsTheSettingsAndTheSwitchesOverrideThem)
{
    // A worked case: with {"-u"} the file sets trace true (one signal), and the absent -t then
    // writes false (a second signal), giving trace false and 2 signals. With {"-u","-k"} and
    // fileTrace false, loading leaves the value unchanged and shell mode skips the switch, giving
    // 0 signals.
    const FlagCase cases[] = {
        {{"-u"}, false, false, false, false, false},
        {{"-u", "-t", "-d", "-r"}, true, true, true, false, false},
        {{"-utdrs"}, true, true, true, true, false},
        {{"--update", "--silent"}, false, false, false, true, false},
        // Shell mode keeps the file's trace setting, with or without "-t".
        {{"-u", "-k"}, true, false, false, false, true, true, 1},
        {{"-u", "-k"}, false, false, false, false, true, false, 0},
        {{"-u", "-k", "-t"}, true, false, false, false, true, true, 1},
        {{"-u", "-k", "-t"}, false, false, false, false, true, false, 0},
    };
    for (const FlagCase& fc : cases) {
        ConsoleContainer c;
        const QString ini = c.path("custom.ini");
        writeSettings(ini, {{"AdditionalSettings/TurnTrace", fc.fileTrace},
                            {"AdditionalSettings/CreateCrashDumpFile", true},
                            {"ReportSettings/SaveReportsToFile", true},
                            {"ReportSettings/ReportFileName", c.path("report.txt")},
                            {"UpdatesSourceSettings/SourceCustomPath", "/srv/updates"}});
        // -c and the file are appended after the switches, so they also follow the bundled
        // "-utdrs".
        std::vector<std::string> words = fc.words;
        words.push_back("-c");
        words.push_back(ini.toStdString());
        Arguments args(words);
        UpdaterConsolePresenter* p = c.presenter();
        // Loading the file changes the value once; the switch then signals again,
        // even with the value unchanged, unless shell mode leaves it alone.
        int traceSignals = 0;
        // Connected before parsing, so the change made by loading the file is counted as well.
        QObject::connect(c.model()->additionalSettings()->turnTrace(),
                         QOverload<bool>::of(&BindableBool::valueChanged), [&] { ++traceSignals; });

        p->parseCommandLine(args.argc(), args.argv());

        // Tags any failure in this iteration with the argument count.
        SCOPED_TRACE(args.argc());
        IUpdaterConfigurationModel* model = c.model();
        EXPECT_TRUE(p->isUpdateRequested());
        EXPECT_EQ(p->configurationFileName(), ini);
        EXPECT_EQ(model->updatesSourceSettings()->sourceCustomPath()->constVariant().toString(),
                  QStringLiteral("/srv/updates"));
        EXPECT_EQ(flag(model->additionalSettings()->turnTrace()), fc.trace);
        EXPECT_EQ(flag(model->additionalSettings()->createCrashDumpFile()), fc.dump);
        EXPECT_EQ(flag(model->reportSettings()->saveReportsToFile()), fc.report);
        EXPECT_EQ(p->isSilent(), fc.silent);
        EXPECT_EQ(p->isRunFromVornix(), fc.vornix);
        EXPECT_EQ(traceSignals, fc.traceSignals);
        // The journal path is always trace.log in the current directory, while the report path
        // comes from the settings file.
        EXPECT_EQ(c.reports->journal, QDir::currentPath() + QStringLiteral("/trace.log"));
        EXPECT_EQ(c.reports->report, c.path("report.txt"));
        // A successful parse that requests an update prints nothing.
        EXPECT_EQ(c.out.str(), "");
    }
}

TEST(ConsoleCommandLineTest, KitErrorsPassToTheCaller)
{
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-u", "-x"}, std::vector<std::string>{"-u", "-c"},
          std::vector<std::string>{"stray"}}) {
        ConsoleContainer c;
        Arguments args(words);
        // An unknown switch, -c without a value and a stray positional word all throw
        // QtArgBaseException out of parseCommandLine.
        EXPECT_THROW(c.presenter()->parseCommandLine(args.argc(), args.argv()), QtArgBaseException);
    }
}

} // namespace
