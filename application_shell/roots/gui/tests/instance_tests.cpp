// One program per installation: while the graphical program runs, a console
// run and a second graphical start leave the installation alone.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QSettings>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QSystemSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "processor/lifecycle/installation_lock.h"
#include "testing/child_programs.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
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

// Every wait only guards against a program that hangs: on a machine whose every CPU
// is busy the instrumented program takes tens of seconds to its window.
constexpr int kWaitMs = 120000;

const QString kAnotherProgram = QStringLiteral("Another Larkspan program is running on this installation");

// The installation's restore segment as the system lists it: how many processes are
// attached, or -1 when there is none. Read from the list, since a start of our own
// that attached and let go would remove a segment nobody else is attached to.
int attachedToSegment(const QString& folder)
{
    const QByteArray file = QFile::encodeName(QSharedMemory(larkspan::processor::RaiseRequestKey(folder)).nativeKey());
    if (!QFile::exists(QFile::decodeName(file)))
        return -1;
    // Qt's key of a segment: the file's, with 'Q'.
    const key_t key = ::ftok(file.constData(), 'Q');
    QFile list(QStringLiteral("/proc/sysvipc/shm"));
    if (!list.open(QIODevice::ReadOnly))
        return -2;
    list.readLine();
    while (!list.atEnd()) {
        // key shmid perms size cpid lpid nattch ...
        const QList<QByteArray> fields = list.readLine().simplified().split(' ');
        if (fields.size() > 6 && fields[0].toLongLong() == key)
            return fields[6].toInt();
    }
    return -1;
}

// A graphical program started with the probe style: what it shows can be read back,
// and its windows closed, with no window manager.
struct GuiUnderProbe
{
    QProcess program;
    QProcess display; // its own X server, when its display is to go
    QString dump;
    QString actions;

    QStringList windows() const
    {
        QFile file(dump);
        QStringList names;
        if (!file.open(QIODevice::ReadOnly))
            return names;
        for (const QJsonValue& window :
             QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("windows")).toArray())
            names << window.toObject().value(QStringLiteral("name")).toString();
        return names;
    }

    QByteArray shown() const
    {
        QFile file(dump);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Waits until `done` holds or the program has ended.
    bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && program.state() == QProcess::Running && waited.elapsed() < kWaitMs)
            program.waitForFinished(50);
        return done();
    }
    bool waitShown(const QString& window)
    {
        return waitUntil([&] { return windows().contains(window); });
    }

    void close(const QString& window)
    {
        QSaveFile file(actions);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("close " + window.toUtf8() + "\n");
        ASSERT_TRUE(file.commit());
    }

    ~GuiUnderProbe()
    {
        for (QProcess* process : {&program, &display}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(30000);
            }
        }
    }
};

// How the window before ended.
enum class Ending
{
    Killed,
    Hangup,
    DisplayGone,
};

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
        // What a killed program of the test's installation left: its segment and lock.
        const QString key = larkspan::processor::RaiseRequestKey(root());
        QSharedMemory left(key);
        if (left.attach())
            left.detach();
        QSystemSemaphore lock(key, 1, QSystemSemaphore::Create);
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

    // The agreements taken by a shell-mode run, so that a window starts at its main
    // window, which closing keeps in the notification area. A console run with the
    // settings file as shipped still asks, and holds the installation meanwhile.
    void agreeAndKeepInTray()
    {
        ASSERT_TRUE(QFile::copy(path("updater.ini"), path("hold.ini")));
        QProcess console;
        startProgram(console, "Larkspan-Console", {QStringLiteral("-u"), QStringLiteral("-k")});
        ASSERT_TRUE(console.waitForFinished(kWaitMs));
        ASSERT_EQ(console.exitCode(), 0) << console.readAll().toStdString();
        QSettings settings(path("updater.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("AdditionalSettings/AddIconToTray"), true);
        settings.setValue(QStringLiteral("AdditionalSettings/MinimizeProgramUponTermination"), true);
    }

    std::unique_ptr<GuiUnderProbe> startWindow(bool ownDisplay = false)
    {
        auto gui = std::make_unique<GuiUnderProbe>();
        ++m_windows;
        gui->dump = root() + QStringLiteral("/widgets%1.json").arg(m_windows);
        gui->actions = root() + QStringLiteral("/actions%1").arg(m_windows);
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("larkspanprobe"));
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(LARKSPAN_PROBE_PLUGIN_DIR));
        environment.insert(QStringLiteral("LARKSPAN_PROBE_DUMP"), gui->dump);
        environment.insert(QStringLiteral("LARKSPAN_PROBE_ACT"), gui->actions);
        if (ownDisplay) {
            // -displayfd picks a free display and writes its number to standard output.
            gui->display.start(QStringLiteral("Xvfb"),
                               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
            QByteArray number;
            QElapsedTimer waited;
            waited.start();
            while (!number.contains('\n') && waited.elapsed() < kWaitMs && gui->display.state() != QProcess::NotRunning) {
                gui->display.waitForReadyRead(200);
                number += gui->display.readAllStandardOutput();
            }
            EXPECT_TRUE(number.contains('\n')) << "Xvfb told no display";
            environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.remove(QStringLiteral("XAUTHORITY"));
        }
        gui->program.setProcessEnvironment(environment);
        gui->program.setWorkingDirectory(root());
        gui->program.setProcessChannelMode(QProcess::MergedChannels);
        gui->program.start(path("Larkspan-Gui"), QStringList());
        EXPECT_TRUE(gui->program.waitForStarted(kWaitMs));
        return gui;
    }

    // A window that runs at its main window, hidden in the notification area.
    std::unique_ptr<GuiUnderProbe> startHiddenWindow(bool ownDisplay = false)
    {
        auto gui = startWindow(ownDisplay);
        EXPECT_TRUE(gui->waitShown(QStringLiteral("UpdaterClass"))) << gui->program.readAll().toStdString();
        gui->close(QStringLiteral("UpdaterClass"));
        EXPECT_TRUE(gui->waitUntil([&gui] { return !gui->windows().contains(QStringLiteral("UpdaterClass")); }));
        EXPECT_EQ(gui->program.state(), QProcess::Running) << "closing keeps it running";
        return gui;
    }

    // A start while a window runs: it ends with 0, and the window is shown again.
    void expectRaised(GuiUnderProbe& window)
    {
        QProcess later;
        startProgram(later, "Larkspan-Gui", {});
        ASSERT_TRUE(later.waitForFinished(kWaitMs)) << "the later start went on running";
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 0) << later.readAll().toStdString();
        EXPECT_TRUE(window.waitShown(QStringLiteral("UpdaterClass"))) << "the window was not raised";
    }

    // A window started while a console run holds the installation says so in its box
    // and ends 255 once the box is closed (here by a termination request).
    void expectBoxDuringAConsoleRun()
    {
        ASSERT_TRUE(QFile::remove(path("hold.ini.used")) || !QFile::exists(path("hold.ini.used")));
        ASSERT_TRUE(QFile::copy(path("hold.ini"), path("hold.ini.used")));
        QProcess console;
        startHolder(console, "Larkspan-Console", {QStringLiteral("-u"), QStringLiteral("-c"), path("hold.ini.used")});
        auto next = startWindow();
        EXPECT_TRUE(next->waitUntil([&next] { return next->shown().contains(kAnotherProgram.toUtf8()); }))
            << "no box; the program said: " << next->program.readAll().toStdString();
        EXPECT_EQ(next->program.state(), QProcess::Running) << "the box waits to be read";
        next->program.terminate();
        ASSERT_TRUE(next->program.waitForFinished(kWaitMs));
        EXPECT_EQ(next->program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(next->program.exitCode(), 255) << next->program.readAll().toStdString();
        console.closeWriteChannel();
        ASSERT_TRUE(console.waitForFinished(kWaitMs));
    }

    // Ends the window as `how` says and checks what that leaves of its segment.
    void end(GuiUnderProbe& window, Ending how)
    {
        switch (how) {
        case Ending::Killed:
            window.program.kill();
            break;
        case Ending::Hangup:
            ::kill(static_cast<pid_t>(window.program.processId()), SIGHUP);
            break;
        case Ending::DisplayGone:
            window.display.kill();
            break;
        }
        ASSERT_TRUE(window.program.waitForFinished(kWaitMs));
        if (how == Ending::Hangup) {
            EXPECT_EQ(window.program.exitStatus(), QProcess::NormalExit) << "SIGHUP ends it as SIGTERM does";
            EXPECT_EQ(window.program.exitCode(), 0) << window.program.readAll().toStdString();
            EXPECT_EQ(attachedToSegment(root()), -1) << "its clean-up removed the segment";
        } else {
            EXPECT_EQ(attachedToSegment(root()), 0) << "the segment is left with nobody attached";
        }
        EXPECT_FALSE(lockHeld(path("Data/yla_lock_installation")));
    }

    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
    QProcess m_gui;
    int m_windows = 0;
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

// A window that ended without its clean-up (killed, or its display gone) leaves its
// segment with nobody attached; one that got SIGHUP ends cleanly. Whatever it left,
// the next start finds what is there: a console run (the box, 255), a running window
// (raised, 0), or nothing (it is the window, which later starts raise).
TEST_F(OneProgramPerInstallation, WhatAnEarlierWindowLeftMisleadsNoLaterStart)
{
    agreeAndKeepInTray();
    if (HasFatalFailure())
        return;
    const bool xvfb = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    struct Row
    {
        const char* name;
        Ending ending;
    };
    for (const Row& row : {Row{"killed", Ending::Killed}, Row{"SIGHUP", Ending::Hangup},
                           Row{"display gone", Ending::DisplayGone}}) {
        SCOPED_TRACE(row.name);
        const bool ownDisplay = row.ending == Ending::DisplayGone;
        if (ownDisplay && !xvfb) {
            std::printf("The row \"%s\" is left out: Xvfb is not installed (scripts/setup.sh installs it)\n", row.name);
            continue;
        }
        auto earlier = startWindow(ownDisplay);
        ASSERT_TRUE(earlier->waitShown(QStringLiteral("UpdaterClass"))) << earlier->program.readAll().toStdString();
        end(*earlier, row.ending);

        // Each window here ends as the earlier one did, and leaves the same to the next.
        {
            SCOPED_TRACE("a running window");
            auto window = startHiddenWindow(ownDisplay);
            expectRaised(*window);
            end(*window, row.ending);
        }
        {
            SCOPED_TRACE("nothing");
            auto window = startWindow(ownDisplay);
            // A start while the window still starts up, and one once it runs.
            ASSERT_TRUE(window->waitUntil([this] { return lockHeld(path("Data/yla_lock_installation")); }));
            expectRaised(*window);
            window->close(QStringLiteral("UpdaterClass"));
            EXPECT_TRUE(window->waitUntil([&window] { return !window->windows().contains(QStringLiteral("UpdaterClass")); }));
            expectRaised(*window);
            end(*window, row.ending);
        }
        {
            SCOPED_TRACE("a console run");
            expectBoxDuringAConsoleRun();
        }
        if (HasFatalFailure())
            return;
    }
}

// Two starts at once against what a killed window left: one is the window, the other
// asks it to show itself and ends 0; later starts still raise it.
TEST_F(OneProgramPerInstallation, TwoStartsAtOnceAgainstALeftover)
{
    agreeAndKeepInTray();
    if (HasFatalFailure())
        return;
    auto earlier = startWindow();
    ASSERT_TRUE(earlier->waitShown(QStringLiteral("UpdaterClass"))) << earlier->program.readAll().toStdString();
    end(*earlier, Ending::Killed);

    auto first = startWindow();
    auto second = startWindow();
    QElapsedTimer waited;
    waited.start();
    // A process's end is seen only while it is waited for.
    while (!first->program.waitForFinished(25) && !second->program.waitForFinished(25) && waited.elapsed() < kWaitMs) {
    }
    const bool firstEnded = first->program.state() == QProcess::NotRunning;
    ASSERT_NE(firstEnded, second->program.state() == QProcess::NotRunning)
        << "exactly one of them ends; they show " << first->windows().join(QLatin1Char(',')).toStdString() << " and "
        << second->windows().join(QLatin1Char(',')).toStdString();
    GuiUnderProbe& raised = firstEnded ? *first : *second;
    GuiUnderProbe& window = firstEnded ? *second : *first;
    EXPECT_EQ(raised.program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(raised.program.exitCode(), 0) << raised.program.readAll().toStdString();
    ASSERT_TRUE(window.waitShown(QStringLiteral("UpdaterClass"))) << window.program.readAll().toStdString();

    window.close(QStringLiteral("UpdaterClass"));
    EXPECT_TRUE(window.waitUntil([&window] { return !window.windows().contains(QStringLiteral("UpdaterClass")); }));
    expectRaised(window);
}

} // namespace
