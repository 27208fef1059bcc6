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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <thread>
#include <memory>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace {

QString uniqueKey(const char* name)
{
    return QStringLiteral("larkspan_test_%1_%2").arg(QString::fromLatin1(name)).arg(::getpid());
}

char flagByte(QSharedMemory& memory)
{
    memory.lock();
    const char value = static_cast<const char*>(memory.constData())[0];
    memory.unlock();
    return value;
}

TEST(InstanceFlag, FirstStartCreatesTheSegmentAndALaterStartRaisesTheRequest)
{
    const QString key = uniqueKey("flag");
    QSharedMemory running(key);
    EXPECT_TRUE(createInstanceFlag(running));
    ASSERT_TRUE(running.isAttached());
    EXPECT_EQ(running.size(), 1);
    EXPECT_EQ(flagByte(running), 0);

    QSharedMemory later(key);
    EXPECT_TRUE(raiseInstanceFlag(later, 0));
    EXPECT_FALSE(later.isAttached()) << "a later start only attaches to raise the request";
    EXPECT_EQ(flagByte(running), 1);

    // The running program clears it; another start raises it again.
    running.lock();
    static_cast<char*>(running.data())[0] = 0;
    running.unlock();
    QSharedMemory third(key);
    EXPECT_TRUE(raiseInstanceFlag(third, 0));
    EXPECT_EQ(flagByte(running), 1);
}

// Without a running window there is nobody to ask, and a later start makes no
// segment of its own; a window that is still making its segment is waited for.
TEST(InstanceFlag, ALaterStartFindsNoWindowOnceTheSegmentIsGone)
{
    const QString key = uniqueKey("gone");
    {
        QSharedMemory running(key);
        EXPECT_TRUE(createInstanceFlag(running));
    }
    QSharedMemory next(key);
    EXPECT_FALSE(raiseInstanceFlag(next, 100)) << "no window runs";
    EXPECT_FALSE(next.isAttached());
    QSharedMemory again(key);
    EXPECT_FALSE(raiseInstanceFlag(again, 0)) << "the failed start left no segment behind";

    QSharedMemory starting(key);
    std::thread window([&starting] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        createInstanceFlag(starting);
    });
    QSharedMemory waiting(key);
    EXPECT_TRUE(raiseInstanceFlag(waiting, 60000));
    window.join();
    EXPECT_EQ(flagByte(starting), 1);
}

TEST(InstanceFlag, TheStartThatHoldsTheInstallationRaisesNothing)
{
    const QString key = uniqueKey("other");
    QSharedMemory left(key);
    ASSERT_TRUE(createInstanceFlag(left));

    QSharedMemory ours(key);
    EXPECT_FALSE(createInstanceFlag(ours)) << "the segment is there already";
    EXPECT_EQ(flagByte(left), 0) << "no window is asked to show itself";

    // Once nobody holds it, the next first start makes it anew.
    left.detach();
    QSharedMemory next(key);
    EXPECT_TRUE(createInstanceFlag(next));
    EXPECT_EQ(flagByte(next), 0);
}

// Each installation has a request of its own: a second start of one never shows
// the window of a program of another, one folder reached by two paths is one, and a
// folder of any length has one (Qt cannot make a segment of a long name).
TEST(InstanceFlag, TheRaiseRequestIsTheInstallations)
{
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    const QStringList folders{machine.filePath(QStringLiteral("first")), machine.filePath(QStringLiteral("second")),
                              machine.filePath(QString(250, QLatin1Char('l')))};
    for (const QString& folder : folders)
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(folders[0], machine.filePath(QStringLiteral("linked"))));
    using larkspan::processor::RaiseRequestKey;
    EXPECT_EQ(RaiseRequestKey(machine.filePath(QStringLiteral("linked"))), RaiseRequestKey(folders[0]));

    std::vector<std::unique_ptr<QSharedMemory>> running;
    for (const QString& folder : folders) {
        EXPECT_TRUE(RaiseRequestKey(folder).startsWith(QStringLiteral("UPDATER_UPD")));
        running.push_back(std::make_unique<QSharedMemory>(RaiseRequestKey(folder)));
        ASSERT_TRUE(createInstanceFlag(*running.back()))
            << "each installation makes its own; " << folder.size() << " letters: "
            << running.back()->errorString().toStdString();
    }
    for (size_t started = 0; started < running.size(); ++started) {
        SCOPED_TRACE(folders[static_cast<int>(started)].size());
        QSharedMemory again(RaiseRequestKey(folders[static_cast<int>(started)]));
        EXPECT_TRUE(raiseInstanceFlag(again, 0));
        for (size_t other = 0; other < running.size(); ++other)
            EXPECT_EQ(flagByte(*running[other]), other == started ? 1 : 0) << "another installation's window moved";
        running[started]->lock();
        static_cast<char*>(running[started]->data())[0] = 0;
        running[started]->unlock();
    }
}

QString textOf(const std::function<void()>& thrower)
{
    try {
        thrower();
    } catch (...) {
        return currentExceptionText();
    }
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
    void SetUp() override { m_application = std::make_unique<QApplication>(m_argc, m_argv); }
    void TearDown() override { m_application.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "gui_entry_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

TEST_F(WithApplication, ErrorBoxCarriesTheFixedTextsAndOneOkButton)
{
    std::unique_ptr<QMessageBox> box(makeSystemErrorBox(QStringLiteral("catalogue is broken")));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Quorvane Larkspan"));
    EXPECT_EQ(box->text(), QStringLiteral("Larkspan system error occured"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("catalogue is broken"));
    EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Ok));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_FALSE(box->windowIcon().isNull());
    EXPECT_EQ(box->parent(), nullptr);
}

TEST_F(WithApplication, ErrorBoxesLeaveRoomForTheirWholeTitle)
{
    // A short error made the box narrower than its title, which the window manager cut.
    for (const QString& error : {QStringLiteral("x"), QStringLiteral("EULA and Privacy Policy file not found in "
                                                                     "application directory in file license.txt")}) {
        std::unique_ptr<QMessageBox> box(makeSystemErrorBox(error));
        box->show();
        QApplication::processEvents();
        EXPECT_GE(box->width(), titleWidth(box.get())) << error.toStdString();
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
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/Icons/UPD_Images/Group8.png")));
    EXPECT_EQ(QPixmap(QStringLiteral(":/Icons/UPD_Images/ani_update_16.png")).size(), QSize(128, 16));
}

TEST_F(WithApplication, FontIsShellDialogAtTwelvePixels)
{
    const QFont font = makeApplicationFont();
    EXPECT_EQ(font.family(), QStringLiteral("MS Shell Dlg 2"));
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_FALSE(font.italic());
    EXPECT_EQ(font.weight(), QFont::Normal);
}

} // namespace
