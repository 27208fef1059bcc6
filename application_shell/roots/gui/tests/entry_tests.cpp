/*
 * Tests the GUI entry code: the instance flag through which a later start asks a running window to
 * show itself, the text taken from exceptions, the system error box, the bundled resources and the
 * application font. Instance-flag tests work on named shared-memory segments whose first byte
 * holds a request. Helpers read and write that byte, fork a child that leaves a segment behind as
 * a dead program would, and remove segments at teardown. Each key carries the process id, so test
 * runs going on at once use separate segments. Widget tests run under a QApplication made in SetUp
 * and destroyed in TearDown.
 */
#include "entry/application_font.h"
#include "entry/instance_flag.h"
#include "processor/lifecycle/installation_lock.h"
#include "base/message_box.h"
#include "entry/system_error.h"

#include "exceptions/exceptions.h"

#include "yla/rtl/exceptions/exceptions.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSharedMemory>
#include <QStringList>
#include <QSystemSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

QString uniqueKey(const char* name)
{
    // The pid suffix keeps two test processes on one machine from meeting in the same segment; for
    // example, "own" in process 4242 becomes larkspan_test_own_4242.
    return QStringLiteral("larkspan_test_%1_%2").arg(QString::fromLatin1(name)).arg(::getpid());
}

// Far above what a busy machine needs for an answer: only a hang reaches it.
constexpr int kAnswerWaitMs = 120000;
// For a start that nobody answers: what it finds does not change with time.
constexpr int kNoAnswerWaitMs = 300;

// The request byte, read by a start of its own; -1 when there is no segment.
int requestByte(const QString& key)
{
    // Attaching without creating is what lets a missing segment read as -1. Detaching afterwards
    // may remove a leftover if this was its last user.
    QSharedMemory segment(key);
    if (!segment.attach())
        return -1;
    // The segment's lock is held while the byte is read, so a window polling at the same moment
    // cannot change it halfway.
    segment.lock();
    const int value = static_cast<const char*>(segment.constData())[0];
    segment.unlock();
    segment.detach();
    return value;
}

void setRequestByte(const QString& key, char value)
{
    QSharedMemory segment(key);
    // The segment must already exist here; writing to a segment this helper made itself would not
    // affect what the window sees.
    ASSERT_TRUE(segment.attach());
    segment.lock();
    static_cast<char*>(segment.data())[0] = value;
    segment.unlock();
    segment.detach();
}

// What a program that made the segment and ended without its clean-up (killed,
// crashed, its display gone) leaves: the segment, with nobody attached; perhaps a
// request in it, perhaps its lock taken when it died.
void leaveSegmentBehind(const QString& key, char request, bool diedHoldingTheLock)
{
    // A separate process is needed so the segment outlives the process that created it, which a
    // segment made in this process would not do.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        QSharedMemory segment(key);
        // Each exit code names the step that failed: 1 means the segment could not be made, 2
        // means the lock could not be taken. The parent sees anything but 0 as a failure and
        // prints the status.
        if (!segment.create(1))
            ::_exit(1);
        static_cast<char*>(segment.data())[0] = request;
        // _exit skips the destructors, so the segment is never detached, and a lock taken here is
        // never given back.
        if (diedHoldingTheLock && !segment.lock())
            ::_exit(2);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Both a signal death and a nonzero exit fail here, so no case runs against a segment that was
    // never set up.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Removes what a test left under the key: the segment and its lock.
void removeSegment(const QString& key)
{
    QSharedMemory segment(key);
    // On Unix, detaching the last attachment removes the segment, so attaching and detaching at
    // once clears a leftover.
    if (segment.attach())
        segment.detach();
    // Opening the semaphore in Create mode resets its count to one, which frees a lock still held
    // by a process that has died.
    QSystemSemaphore lock(key, 1, QSystemSemaphore::Create);
}

class InstanceFlagTest : public ::testing::Test
{
protected:
    // Every key handed out by key() is cleaned here, even after a failed assertion, so nothing
    // carries over into a later test.
    void TearDown() override
    {
        for (const QString& key : keys)
            removeSegment(key);
    }
    QString key(const char* name)
    {
        keys << uniqueKey(name);
        return keys.last();
    }
    QStringList keys;
};

// Only a window that runs answers a later start; whatever an earlier program left,
// the window that holds the installation owns the segment and answers.
TEST_F(InstanceFlagTest, ALaterStartIsAnsweredOnlyByARunningWindow)
{
    struct Case
    {
        const char* name;
        // Sets up the state a case needs before the raise. It may leave a window in the pointer,
        // so the window stays alive until the raise is done.
        std::function<void(const QString& key, std::unique_ptr<InstanceFlag>& window)> before;
        bool answered;
    };
    const auto runningWindow = [](const QString& key, std::unique_ptr<InstanceFlag>& window) {
        window = std::make_unique<InstanceFlag>(key);
        // ASSERT here returns only from the lambda, so the loop checks HasFatalFailure before it
        // goes on.
        ASSERT_TRUE(window->own());
    };
    const Case cases[] = {
        {"a running window", runningWindow, true},
        {"nothing", [](const QString&, std::unique_ptr<InstanceFlag>&) {}, false},
        {"a window that has ended",
         [&](const QString& key, std::unique_ptr<InstanceFlag>& window) {
             runningWindow(key, window);
             // Destroying the flag must take its segment with it, so a later start finds no
             // answer.
             window.reset();
         },
         false},
        {"a window whose loop has ended (its shutdown runs)",
         [&](const QString& key, std::unique_ptr<InstanceFlag>& window) {
             runningWindow(key, window);
             // The flag object stays alive but has stopped answering. The case shows that stopping
             // alone is enough for a later start to go unanswered.
             window->stopAnswering();
         },
         false},
        {"a leftover", [](const QString& key, std::unique_ptr<InstanceFlag>&) { leaveSegmentBehind(key, 0, false); },
         false},
        {"a leftover with a request nobody answered",
         [](const QString& key, std::unique_ptr<InstanceFlag>&) { leaveSegmentBehind(key, kRestoreAsked, false); },
         false},
        {"a leftover taken over by a window",
         [&](const QString& key, std::unique_ptr<InstanceFlag>& window) {
             leaveSegmentBehind(key, 0, false);
             runningWindow(key, window);
         },
         true},
        {"a leftover of a program that died holding its lock, taken over",
         [&](const QString& key, std::unique_ptr<InstanceFlag>& window) {
             leaveSegmentBehind(key, kRestoreAsked, true);
             runningWindow(key, window);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString k = key(c.name);
        std::unique_ptr<InstanceFlag> window;
        c.before(k, window);
        if (HasFatalFailure())
            return;
        // The wait depends on the case: expected answers get the long limit, which only a hang
        // would reach. Expected silences get the short one, since waiting longer would not change
        // the result.
        EXPECT_EQ(raiseInstanceFlag(k, c.answered ? kAnswerWaitMs : kNoAnswerWaitMs), c.answered);
        if (c.answered) {
            EXPECT_EQ(requestByte(k), kRestoreSeen) << "the window shows itself at its next poll";
            // The window's poll shows it and clears the byte; a later start is answered again.
            setRequestByte(k, 0);
            EXPECT_TRUE(raiseInstanceFlag(k, kAnswerWaitMs));
        }
    }
}

TEST_F(InstanceFlagTest, TheWindowMakesItsSegmentAndALaterStartLeavesNoneBehind)
{
    const QString k = key("own");
    EXPECT_FALSE(raiseInstanceFlag(k, kNoAnswerWaitMs));
    // Reading the segment back checks that a start that found no window created no segment under
    // the key.
    EXPECT_EQ(requestByte(k), -1) << "a start that found no window made no segment";
    {
        InstanceFlag window(k);
        ASSERT_TRUE(window.own());
        // A freshly owned segment starts with a zero byte, so the first start a window sees is a
        // new request.
        EXPECT_EQ(requestByte(k), 0) << "a new segment asks nothing";
        EXPECT_TRUE(raiseInstanceFlag(k, kAnswerWaitMs));
    }
    // The window's destructor ran at the closing brace, and the segment went with it.
    EXPECT_EQ(requestByte(k), -1) << "the segment goes with its window";

    // A window that is still making its segment is waited for.
    InstanceFlag starting(k);
    std::thread window([&starting] {
        // The 200 ms delay makes raiseInstanceFlag begin before own() runs. The raise must keep
        // waiting within its limit instead of giving up on its first look.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        starting.own();
    });
    EXPECT_TRUE(raiseInstanceFlag(k, kAnswerWaitMs));
    window.join();
}

// Starts that come together: against a leftover that a window takes over meanwhile
// each is answered; against one that nobody takes over none is, and the last to let
// it go removes it.
TEST_F(InstanceFlagTest, ManyStartsAtOnceAgainstALeftover)
{
    for (const bool windowStarts : {true, false}) {
        SCOPED_TRACE(windowStarts ? "a window takes it over" : "nobody takes it over");
        const QString k = key(windowStarts ? "many_window" : "many_none");
        leaveSegmentBehind(k, 0, false);
        if (HasFatalFailure())
            return;
        // The six threads spin until go is set, so all of them start close together against the
        // same leftover.
        std::atomic<bool> go{false};
        std::vector<std::thread> starts;
        std::atomic<int> answered{0};
        for (int i = 0; i < 6; ++i) {
            starts.emplace_back([&] {
                while (!go)
                    std::this_thread::yield();
                // Adding the bool counts answered starts, so the expected total is 6 when a window
                // owns the segment and 0 when none does.
                answered += raiseInstanceFlag(k, windowStarts ? kAnswerWaitMs : kNoAnswerWaitMs);
            });
        }
        // The flag is made before the threads are released, but it owns the segment only in the
        // windowStarts case.
        InstanceFlag window(k);
        go = true;
        if (windowStarts)
            EXPECT_TRUE(window.own());
        for (std::thread& start : starts)
            start.join();
        EXPECT_EQ(answered.load(), windowStarts ? 6 : 0);
        if (!windowStarts)
            EXPECT_EQ(requestByte(k), -1) << "the leftover is gone with the last start";
    }
}

// Each installation has a request of its own: a second start of one never shows
// the window of a program of another, one folder reached by two paths is one, and a
// folder of any length has one (Qt cannot make a segment of a long name).
TEST_F(InstanceFlagTest, TheRaiseRequestIsTheInstallations)
{
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    const QStringList folders{machine.filePath(QStringLiteral("first")), machine.filePath(QStringLiteral("second")),
                              machine.filePath(QString(250, QLatin1Char('l')))};
    for (const QString& folder : folders)
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(folders[0], machine.filePath(QStringLiteral("linked"))));
    using larkspan::processor::RaiseRequestKey;
    // A folder reached through a symbolic link yields the same key as the folder itself, so both
    // paths count as one installation.
    EXPECT_EQ(RaiseRequestKey(machine.filePath(QStringLiteral("linked"))), RaiseRequestKey(folders[0]));

    std::vector<std::unique_ptr<InstanceFlag>> running;
    for (const QString& folder : folders) {
        EXPECT_TRUE(RaiseRequestKey(folder).startsWith(QStringLiteral("UPDATER_UPD")));
        running.push_back(std::make_unique<InstanceFlag>(RaiseRequestKey(folder)));
        ASSERT_TRUE(running.back()->own()) << "each installation makes its own; " << folder.size() << " letters";
    }
    for (int started = 0; started < folders.size(); ++started) {
        SCOPED_TRACE(folders[started].size());
        EXPECT_TRUE(raiseInstanceFlag(RaiseRequestKey(folders[started]), kAnswerWaitMs));
        for (int other = 0; other < folders.size(); ++other)
            EXPECT_EQ(requestByte(RaiseRequestKey(folders[other])), other == started ? kRestoreSeen : 0)
                << "another installation's window moved";
        // Resetting the byte keeps the "others are 0" check true for the next folder.
        setRequestByte(RaiseRequestKey(folders[started]), 0);
    }
}

QString textOf(const std::function<void()>& thrower)
{
    try {
        thrower();
    } catch (...) {
        // currentExceptionText is called inside the catch block, where the caught exception is
        // still the current one.
        return currentExceptionText();
    }
    // A sentinel string for the case where nothing is thrown, so that case fails with readable
    // text instead of matching an expected message.
    return QStringLiteral("<nothing thrown>");
}

TEST(SystemError, TextOfEachKindOfException)
{
    struct Case
    {
        const char* name;
        std::function<void()> thrower;
        QString expected;
    };
    const Case cases[] = {
        {"own exception", [] { throw ResolvingDependenciesException("no IFoo registered"); },
         QStringLiteral("no IFoo registered")},
        {"standard exception as UTF-8", [] { throw std::runtime_error("caf\xc3\xa9"); }, QStringLiteral("caf\u00e9")},
        {"io range prints itself, not what()",
         [] { throw IORangeException(CharRange("Cannot open file"), CharRange("license.txt")); },
         QStringLiteral("Cannot open file in file license.txt")},
        {"framework exception by its description",
         [] { throw yla::RuntimeError("file.cpp", 7, u"broken pipe"); }, QString()},
        {"anything else", [] { throw 42; }, QStringLiteral("Unknown error")},
    };
    for (const Case& c : cases) {
        const QString text = textOf(c.thrower);
        if (!c.expected.isNull())
            EXPECT_EQ(text, c.expected) << c.name;
        else
            EXPECT_FALSE(text.isEmpty()) << c.name;
    }

    const QString framework = textOf([] { throw yla::RuntimeError("file.cpp", 7, u"broken pipe"); });
    EXPECT_TRUE(framework.contains(QStringLiteral("broken pipe"))) << framework.toStdString();
}

class WithApplication : public ::testing::Test
{
protected:
    // QApplication keeps references to argc and argv, so both are members that outlive it. Making
    // it per test keeps only one QApplication alive at a time.
    void SetUp() override { m_application = std::make_unique<QApplication>(m_argc, m_argv); }
    void TearDown() override { m_application.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "gui_entry_tests";
    char* m_argv[2] = {m_name, nullptr};
    // Declared last so it is destroyed first, before the argc and argv it refers to.
    std::unique_ptr<QApplication> m_application;
};

TEST_F(WithApplication, ErrorBoxCarriesTheFixedTextsAndOneOkButton)
{
    std::unique_ptr<QMessageBox> box(makeSystemErrorBox(QStringLiteral("catalogue is broken")));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Quorvane Larkspan"));
    EXPECT_EQ(box->text(), QStringLiteral("Larkspan system error occured"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("catalogue is broken"));
    // The Ok button must be both the only button and the default one, so Enter closes the box.
    EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Ok));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_FALSE(box->windowIcon().isNull());
    // The box has no parent, so it can be shown even when no main window exists.
    EXPECT_EQ(box->parent(), nullptr);
}

TEST_F(WithApplication, ErrorBoxesLeaveRoomForTheirWholeTitle)
{
    // A short error made the box narrower than its title, which the window manager cut.
    for (const QString& error : {QStringLiteral("x"), QStringLiteral("EULA and Privacy Policy file not found in "
                                                                     "application directory in file license.txt")}) {
        std::unique_ptr<QMessageBox> box(makeSystemErrorBox(error));
        // Showing the box and processing events lets its layout and size settle before the width
        // is measured.
        box->show();
        QApplication::processEvents();
        EXPECT_GE(box->width(), titleWidth(box.get())) << error.toStdString();
        // The title width must exceed the bare width of the title's letters in the application
        // font, so the room it reserves is more than the text alone.
        EXPECT_GT(titleWidth(box.get()), QFontMetrics(QApplication::font()).horizontalAdvance(box->windowTitle()));
        box->hide();
    }
}

TEST_F(WithApplication, ResourceBundleIsThereBeforeAnyRegistration)
{
    for (const char* path : {":/Icons/UPD_Images/ico_update_16.png", ":/Icons/UPD_Images/ico_update_48.png",
                             ":/Icons/UPD_Images/ani_update_16.png", ":/Icons/UPD_Images/Group7.png",
                             ":/Icons/UPD_Images/Option4.png", ":/Backgrounds/UPD_Images/header_backgound.png",
                             ":/Backgrounds/UPD_Images/footer_backgound_long.png"})
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(path))) << path;
    // A name that is not in the bundle must be missing, so the checks above cannot pass just
    // because every lookup succeeds.
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/Icons/UPD_Images/Group8.png")));
    // The image must load to this exact size, which confirms it was read whole from the bundle.
    EXPECT_EQ(QPixmap(QStringLiteral(":/Icons/UPD_Images/ani_update_16.png")).size(), QSize(128, 16));
}

TEST_F(WithApplication, FontIsShellDialogAtTwelvePixels)
{
    const QFont font = makeApplicationFont();
    EXPECT_EQ(font.family(), QStringLiteral("MS Shell Dlg 2"));
    // pixelSize() returns -1 for a font sized in points, so this check requires the size to be set
    // in pixels.
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_FALSE(font.italic());
    EXPECT_EQ(font.weight(), QFont::Normal);
}

} // namespace
