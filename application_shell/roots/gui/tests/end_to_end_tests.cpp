// Larkspan-Gui as a user meets it: a real X server (Xvfb), real mouse and key events
// (xdotool), a copy of the bundle that updates from its local demo source. The test
// reads the widgets back through the probe style the program is started with, and
// saves a screenshot of the main window and of every dialog into the build tree.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <gtest/gtest.h>

#include "testing/child_programs.h"
#include "testing/test_http_server.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Every wait of the walk only guards against a program that hangs: on a machine whose
// every CPU is busy the instrumented program takes well over 20 s to its first dialog.
constexpr int kWaitMs = 120000;

// One widget as the probe saw it; coordinates are inside its window.
struct Widget
{
    QString name;
    QString className;
    QString text;
    QString toolTip;
    QString styleSheet;
    bool visible = false;
    bool enabled = false;
    bool checked = false;
    bool reachable = true;
    QSize needed; // room the text needs
    QRect rect;
};

struct Window
{
    QString name;
    QString title;
    QString winId;
    QList<Widget> widgets;

    const Widget* widget(const QString& widgetName) const
    {
        for (const Widget& w : widgets) {
            if (w.name == widgetName)
                return &w;
        }
        return nullptr;
    }
    QString text(const QString& widgetName) const
    {
        const Widget* w = widget(widgetName);
        return w ? w->text : QStringLiteral("<no widget %1>").arg(widgetName);
    }
    bool shows(const QString& widgetName) const
    {
        const Widget* w = widget(widgetName);
        return w && w->visible;
    }
};

using Screen = QList<Window>;

using larkspan::testing::CopyTree;

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it); skipping the X test";
        }
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(CopyTree(QStringLiteral(LARKSPAN_BIN_DIR), folder.path()));
        // A first start: no state, so both agreement dialogs come up.
        QDir(folder.path() + QStringLiteral("/Data")).removeRecursively();
        QFile::remove(folder.path() + QStringLiteral("/report.txt"));
        QDir(folder.path() + QStringLiteral("/Updates")).removeRecursively();
        QDir().mkpath(QStringLiteral(LARKSPAN_SCREENSHOT_DIR));
        startServer();
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(10000)) {
                server.kill();
                server.waitForFinished(10000);
            }
        }
    }

    void startServer()
    {
        // -displayfd picks a free display and writes its number to standard output.
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(server.waitForStarted(kWaitMs));
        QElapsedTimer clock;
        clock.start();
        QByteArray number;
        // A loaded machine may take seconds to start it: wait for the whole time, not
        // just for the first quiet second.
        while (!number.contains('\n') && clock.elapsed() < kWaitMs && server.state() == QProcess::Running) {
            server.waitForReadyRead(200);
            number += server.readAllStandardOutput();
        }
        ASSERT_TRUE(number.contains('\n')) << "Xvfb told no display";
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("XAUTHORITY"));
        return env;
    }

    void startProgram()
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("larkspanprobe"));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(LARKSPAN_PROBE_PLUGIN_DIR));
        env.insert(QStringLiteral("LARKSPAN_PROBE_DUMP"), dumpPath());
        larkspan::testing::WithoutLeakChecker(env);
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(folder.path());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(folder.path() + QStringLiteral("/Larkspan-Gui"), QStringList());
        ASSERT_TRUE(program.waitForStarted(kWaitMs));
    }

    QString dumpPath() const { return folder.path() + QStringLiteral("/widgets.json"); }

    Screen readScreen() const
    {
        QFile file(dumpPath());
        Screen screen;
        if (!file.open(QIODevice::ReadOnly))
            return screen;
        const QJsonArray windows = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("windows")).toArray();
        for (const QJsonValue& value : windows) {
            const QJsonObject object = value.toObject();
            Window window;
            window.name = object.value(QStringLiteral("name")).toString();
            window.title = object.value(QStringLiteral("title")).toString();
            window.winId = object.value(QStringLiteral("winId")).toString();
            for (const QJsonValue& item : object.value(QStringLiteral("widgets")).toArray()) {
                const QJsonObject w = item.toObject();
                Widget widget;
                widget.name = w.value(QStringLiteral("name")).toString();
                widget.className = w.value(QStringLiteral("class")).toString();
                widget.text = w.value(QStringLiteral("text")).toString();
                widget.toolTip = w.value(QStringLiteral("toolTip")).toString();
                widget.styleSheet = w.value(QStringLiteral("styleSheet")).toString();
                widget.visible = w.value(QStringLiteral("visible")).toBool();
                widget.enabled = w.value(QStringLiteral("enabled")).toBool();
                widget.checked = w.value(QStringLiteral("checked")).toBool();
                widget.reachable = w.value(QStringLiteral("reachable")).toBool(true);
                widget.needed = QSize(w.value(QStringLiteral("neededWidth")).toInt(),
                                      w.value(QStringLiteral("neededHeight")).toInt());
                widget.rect = QRect(w.value(QStringLiteral("x")).toInt(), w.value(QStringLiteral("y")).toInt(),
                                    w.value(QStringLiteral("width")).toInt(), w.value(QStringLiteral("height")).toInt());
                window.widgets.append(widget);
            }
            screen.append(window);
        }
        return screen;
    }

    static const Window* find(const Screen& screen, const QString& name)
    {
        for (const Window& window : screen) {
            if (window.name == name)
                return &window;
        }
        return nullptr;
    }

    // Waits until the window is shown and `ready` holds for it; the last state seen is returned.
    Window waitFor(const QString& name, const std::function<bool(const Window&)>& ready = nullptr)
    {
        QElapsedTimer clock;
        clock.start();
        Window last;
        while (clock.elapsed() < kWaitMs && program.state() == QProcess::Running) {
            const Screen screen = readScreen();
            if (const Window* window = find(screen, name)) {
                last = *window;
                if (!ready || ready(last))
                    return last;
            }
            QThread::msleep(50);
        }
        // The rest of the walk needs this window; say what it last showed.
        QString shown;
        for (const Widget& w : last.widgets) {
            if (w.visible && !w.text.isEmpty())
                shown += w.name + QStringLiteral("=\"") + w.text + QStringLiteral("\" ");
        }
        throw std::runtime_error("window " + name.toStdString() + " not ready; it showed: " + shown.toStdString() +
                                 "; program says: " + program.readAll().toStdString());
    }

    void waitGone(const QString& name)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWaitMs) {
            if (!find(readScreen(), name))
                return;
            QThread::msleep(50);
        }
        throw std::runtime_error("window " + name.toStdString() + " still shown");
    }

    bool tool(const QString& name, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(name, arguments);
        const bool done = process.waitForFinished(kWaitMs);
        EXPECT_TRUE(done && process.exitCode() == 0)
            << name.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
            << process.readAll().toStdString();
        return done && process.exitCode() == 0;
    }

    // A real mouse click on the widget: on its middle, or on the box of a check box or
    // radio button, whose empty right part takes no click.
    void click(const Window& window, const QString& widgetName)
    {
        const Widget* widget = window.widget(widgetName);
        if (!widget || !widget->visible || !widget->enabled)
            throw std::runtime_error(widgetName.toStdString() + " cannot be clicked in " + window.name.toStdString());
        QPoint target = widget->rect.center();
        if (widget->className == QLatin1String("QCheckBox") || widget->className == QLatin1String("QRadioButton"))
            target.setX(widget->rect.left() + 7);
        tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window.winId,
                                         QString::number(target.x()), QString::number(target.y()),
                                         QStringLiteral("click"), QStringLiteral("1")});
    }

    // A real key press in the window, which gets the keyboard focus first.
    void press(const Window& window, const QString& key)
    {
        tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.winId,
                                         QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
    }

    // Saves the window as the X server shows it, once two captures agree (painting done).
    void screenshot(const Window& window, const QString& fileName)
    {
        const QString target = QStringLiteral(LARKSPAN_SCREENSHOT_DIR) + QLatin1Char('/') + fileName;
        const QString scratch = folder.path() + QStringLiteral("/capture.png");
        QByteArray previous;
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!tool(QStringLiteral("import"), {QStringLiteral("-window"), window.winId, scratch}))
                return;
            QFile capture(scratch);
            ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
            const QByteArray image = capture.readAll();
            if (image == previous) {
                QFile::remove(target);
                ASSERT_TRUE(QFile::copy(scratch, target));
                return;
            }
            previous = image;
        }
        ADD_FAILURE() << fileName.toStdString() << ": the window kept changing";
    }

    // Every visible text of a finished window: English, no localisation key, not cut,
    // and every button reachable by the mouse. `unseen` lists what the form puts out of
    // sight on purpose; `inkFits` labels lower than their font's whole line whose
    // text has nothing below the baseline to cut.
    void expectFinished(const Window& window, const QStringList& mayBeEmpty = {}, const QStringList& unseen = {},
                        const QStringList& inkFits = {})
    {
        SCOPED_TRACE(window.name.toStdString());
        EXPECT_FALSE(window.title.isEmpty());
        EXPECT_NE(window.title, QStringLiteral("Dialog"));
        static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
        for (const Widget& w : window.widgets) {
            if (!w.visible)
                continue;
            const bool textWidget = w.className == QLatin1String("QLabel") || w.className == QLatin1String("QPushButton") ||
                                    w.className == QLatin1String("QCheckBox") ||
                                    w.className == QLatin1String("QRadioButton") ||
                                    w.className == QLatin1String("PageSwitchButton");
            if (!textWidget || unseen.contains(w.name))
                continue;
            SCOPED_TRACE(w.name.toStdString() + " \"" + w.text.toStdString() + "\"");
            if (!mayBeEmpty.contains(w.name)) {
                EXPECT_FALSE(w.text.trimmed().isEmpty());
            }
            static const QRegularExpression identifier(QStringLiteral("^[A-Za-z]+[a-z][A-Z][A-Za-z]*$|_"));
            EXPECT_FALSE(w.text.contains(identifier)) << "a raw key";
            if (w.text == w.name) {
                EXPECT_FALSE(ui(w.name).isEmpty()) << "a raw key";
            }
            EXPECT_FALSE(w.text.contains(cyrillic)) << "a placeholder text";
            EXPECT_LE(w.needed.width(), w.rect.width()) << "text cut";
            if (!inkFits.contains(w.name)) {
                EXPECT_LE(w.needed.height(), w.rect.height()) << "text cut";
            }
            EXPECT_TRUE(w.reachable) << "painted over";
        }
    }

    QByteArray state() const
    {
        QFile file(folder.path() + QStringLiteral("/Data/pstor.xml"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A moment as the main window's status lines write it.
    QString moment(const QDateTime& t) const
    {
        return QLocale::system().toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
               ui(QStringLiteral("ShedulerEvenXdayIn")) + QLatin1Char(' ') +
               QLocale::system().toString(t.time(), QLocale::ShortFormat);
    }

    QString ui(const QString& key) const
    {
        QSettings texts(folder.path() + QStringLiteral("/locale_ui.ini"), QSettings::IniFormat);
        texts.setIniCodec(QTextCodec::codecForName("UTF-8"));
        return texts.value(key).toString();
    }

    QTemporaryDir folder;
    QProcess server;
    QProcess program;
    QString display;
};

TEST_F(EndToEndTest, FirstStartAgreementsTwoUpdatesAndEveryDialog)
{
    startProgram();

    // The licence: both boxes ticked with the mouse, then OK.
    Window eula = waitFor(QStringLiteral("Eula"));
    expectFinished(eula);
    EXPECT_FALSE(eula.widget(QStringLiteral("buttonOk"))->enabled);
    screenshot(eula, QStringLiteral("eula.png"));
    click(eula, QStringLiteral("checkboxEula"));
    click(eula, QStringLiteral("checkboxPrivacyPolicy"));
    eula = waitFor(QStringLiteral("Eula"), [](const Window& w) { return w.widget(QStringLiteral("buttonOk"))->enabled; });
    click(eula, QStringLiteral("buttonOk"));

    // The network statement: the box ticked, then OK.
    Window vesk = waitFor(QStringLiteral("Vesk"));
    expectFinished(vesk);
    screenshot(vesk, QStringLiteral("network_statement.png"));
    click(vesk, QStringLiteral("checkboxVesk"));
    vesk = waitFor(QStringLiteral("Vesk"), [](const Window& w) { return w.widget(QStringLiteral("buttonOk"))->enabled; });
    click(vesk, QStringLiteral("buttonOk"));

    // The main window before the first update.
    Window main = waitFor(QStringLiteral("UpdaterClass"), [this](const Window& w) {
        return w.text(QStringLiteral("ShedulerState")) == ui(QStringLiteral("Handsstart"));
    });
    EXPECT_EQ(main.text(QStringLiteral("ShedulerNextStart")),
              ui(QStringLiteral("ShedulerNextStart")) + QStringLiteral(" ") + ui(QStringLiteral("SimpleHandsstart")));
    EXPECT_EQ(main.text(QStringLiteral("UpdLastText")), ui(QStringLiteral("UpdLastText")));
    EXPECT_FALSE(main.shows(QStringLiteral("CodeSucsesedWidget")));
    EXPECT_EQ(main.text(QStringLiteral("componentsList")).split(QLatin1Char('\n')).size(), 2);
    expectFinished(main, {QStringLiteral("DownloadErrorText"), QStringLiteral("ReturnCodeDesc")});
    screenshot(main, QStringLiteral("main_window.png"));

    // First update: the result line in green.
    const auto finishedWith = [this](const QString& key) {
        return [this, key](const Window& w) {
            return w.shows(QStringLiteral("CodeSucsesedWidget")) && w.shows(QStringLiteral("ButtonStart")) &&
                   w.text(QStringLiteral("ReturnCodeDesc")) == ui(QStringLiteral("Results:") + key);
        };
    };
    click(main, QStringLiteral("ButtonStart"));
    main = waitFor(QStringLiteral("UpdaterClass"), finishedWith(QStringLiteral("Retranslation_successful")));
    EXPECT_EQ(main.text(QStringLiteral("ReturnCodeDesc")), QStringLiteral("Retranslation successful"));
    EXPECT_TRUE(main.widget(QStringLiteral("ReturnCodeDesc"))->styleSheet.contains(QStringLiteral("rgb(27, 147, 87)")));
    EXPECT_TRUE(main.widget(QStringLiteral("DownloadErrorText"))->styleSheet.contains(QStringLiteral("rgb(27, 147, 87)")));
    EXPECT_TRUE(main.widget(QStringLiteral("ReturnCodeDesc"))->toolTip.isEmpty()) << "the result fits its line";
    const QString lastUpdate = main.text(QStringLiteral("UpdLastText"));
    EXPECT_TRUE(lastUpdate.startsWith(ui(QStringLiteral("UpdLastText"))) && lastUpdate.size() > ui(QStringLiteral("UpdLastText")).size())
        << lastUpdate.toStdString();
    EXPECT_TRUE(lastUpdate.contains(ui(QStringLiteral("ShedulerEvenXdayIn")))) << lastUpdate.toStdString();
    EXPECT_TRUE(main.widget(QStringLiteral("ButtonLogWindowLink"))->enabled);
    expectFinished(main);
    screenshot(main, QStringLiteral("main_window_updated.png"));
    EXPECT_TRUE(QFile::exists(folder.path() + QStringLiteral("/Updates/index/u0607g.xml")));

    // Second update: nothing new.
    click(main, QStringLiteral("ButtonStart"));
    main = waitFor(QStringLiteral("UpdaterClass"), finishedWith(QStringLiteral("All_files_are_up-to-date")));
    EXPECT_TRUE(main.widget(QStringLiteral("ReturnCodeDesc"))->styleSheet.contains(QStringLiteral("rgb(27, 147, 87)")));
    expectFinished(main);
    screenshot(main, QStringLiteral("main_window_up_to_date.png"));

    // Settings: all four pages, then Escape.
    click(main, QStringLiteral("ButtonViewSettings"));
    Window settings = waitFor(QStringLiteral("SettingsClass"));
    const std::pair<const char*, const char*> pages[] = {
        {"PageGeneral", "widget_general"},
        {"PageConnections", "widget_connection"},
        {"PageDownloads", "widget_download"},
        {"PageReports", "widget_LogSettings"},
    };
    for (const auto& page : pages) {
        const QString button = QLatin1String(page.first);
        const QString pageWidget = QLatin1String(page.second);
        if (settings.widget(button)->enabled)
            click(settings, button);
        settings = waitFor(QStringLiteral("SettingsClass"), [pageWidget](const Window& w) { return w.shows(pageWidget); });
        // The form keeps a title under the pages and two buttons beyond their right edge;
        // the colon between proxy address and port is 16 px high.
        expectFinished(settings, {QStringLiteral("label_2")},
                       {QStringLiteral("Group_Name"), QStringLiteral("pushButton_reportFileSettings"),
                        QStringLiteral("pushButton_reportFileSettings_2")},
                       {QStringLiteral("Label_FileName_5")});
        screenshot(settings, QStringLiteral("settings_%1.png").arg(button.mid(4).toLower()));
    }
    EXPECT_FALSE(settings.widget(QStringLiteral("Apply"))->enabled) << "nothing changed yet";
    press(settings, QStringLiteral("Escape"));
    waitGone(QStringLiteral("SettingsClass"));

    // Schedule.
    main = waitFor(QStringLiteral("UpdaterClass"));
    click(main, QStringLiteral("ButtonScheduler"));
    Window schedule = waitFor(QStringLiteral("Shedule"));
    expectFinished(schedule);
    screenshot(schedule, QStringLiteral("schedule.png"));
    // The other arrangements: weekdays (the last type) and days, picked from the list
    // with the keyboard; Escape then leaves the schedule as it was.
    const std::pair<const char*, const char*> arrangements[] = {{"End", "weekdaysWidget"}, {"Up", "periodWidget"}};
    for (const auto& arrangement : arrangements) {
        // The list pops up and takes the keyboard; Return picks the item there, so it
        // must not reach the dialog, whose default button is OK.
        click(schedule, QStringLiteral("ShedulerType"));
        waitFor(QStringLiteral("QComboBoxPrivateContainer"));
        tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                                         QLatin1String(arrangement.first), QStringLiteral("Return")});
        waitGone(QStringLiteral("QComboBoxPrivateContainer"));
        const QString shown = QLatin1String(arrangement.second);
        schedule = waitFor(QStringLiteral("Shedule"), [shown](const Window& w) { return w.shows(shown); });
        expectFinished(schedule);
        screenshot(schedule, QStringLiteral("schedule_%1.png").arg(shown.chopped(6).toLower()));
    }
    EXPECT_TRUE(schedule.shows(QStringLiteral("timeWidget")));
    press(schedule, QStringLiteral("Escape"));
    waitGone(QStringLiteral("Shedule"));
    main = waitFor(QStringLiteral("UpdaterClass"));
    EXPECT_EQ(main.text(QStringLiteral("ShedulerState")), ui(QStringLiteral("Handsstart"))) << "the schedule kept";

    // Component selection: whole product names.
    click(main, QStringLiteral("ButtonViewSelectApplicatoins"));
    const Window selection = waitFor(QStringLiteral("ApplicationClass"));
    expectFinished(selection);
    EXPECT_EQ(selection.text(QStringLiteral("QAV")), QStringLiteral("Quorvane Anti-Virus"));
    EXPECT_EQ(selection.text(QStringLiteral("QIDS")), QStringLiteral("Quorvane Intrusion Detection"));
    EXPECT_TRUE(selection.widget(QStringLiteral("QAV"))->checked);
    screenshot(selection, QStringLiteral("selection.png"));
    press(selection, QStringLiteral("Escape"));
    waitGone(QStringLiteral("ApplicationClass"));

    // Report of the last run, closed with its OK button.
    click(main, QStringLiteral("ButtonLogWindowLink"));
    const Window report = waitFor(QStringLiteral("ReportClass"));
    expectFinished(report);
    EXPECT_TRUE(report.text(QStringLiteral("TextArea")).contains(QStringLiteral("All files are up-to-date")));
    screenshot(report, QStringLiteral("report.png"));
    click(report, QStringLiteral("Ok"));
    waitGone(QStringLiteral("ReportClass"));

    // About, closed with Enter.
    click(main, QStringLiteral("ButtonAboutLnk"));
    const Window about = waitFor(QStringLiteral("AboutClass"));
    expectFinished(about);
    EXPECT_EQ(about.text(QStringLiteral("label")), QStringLiteral("3.2.0.153"));
    screenshot(about, QStringLiteral("about.png"));
    click(about, QStringLiteral("Ok"));
    waitGone(QStringLiteral("AboutClass"));

    // Exit ends the program cleanly.
    click(main, QStringLiteral("ButtonExit"));
    ASSERT_TRUE(program.waitForFinished(kWaitMs)) << "still running after Exit";
    const std::string output = program.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

TEST_F(EndToEndTest, EscapeOnTheLicenceEndsTheProgramWithNothingRecorded)
{
    startProgram();
    const Window eula = waitFor(QStringLiteral("Eula"));
    press(eula, QStringLiteral("Escape"));
    ASSERT_TRUE(program.waitForFinished(kWaitMs)) << "the program goes on without the licence";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 254) << "exit status -2: " << program.readAll().toStdString();
    QFile state(folder.path() + QStringLiteral("/Data/pstor.xml"));
    if (state.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(state.readAll().contains("eula=\"1\"")) << "no acceptance recorded";
    }
}

// A keyboard user through the first start, a schedule of every minute firing on its
// own, and the question on leaving while that run downloads.
TEST_F(EndToEndTest, KeyboardFirstStartTheScheduleFiringAndTheStopQuestion)
{
    // The update source over HTTP, so that the test can hold a run in the middle.
    network_services::testing::TestHttpServer source;
    ASSERT_TRUE(source.Ok());
    const QString root = folder.path() + QStringLiteral("/update_source");
    source.SetHandler([root](const network_services::testing::TestHttpServer::Request& request) {
        network_services::testing::TestHttpServer::Reply reply;
        QFile file(root + QString::fromStdString(request.path));
        if (request.path.find("..") != std::string::npos || !file.open(QIODevice::ReadOnly)) {
            reply.status = 404;
            return reply;
        }
        const QByteArray bytes = file.readAll();
        reply.body.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
        return reply;
    });
    // Every minute, on a grid whose next point lies about 20 s from now: time for the
    // start and the agreement dialogs.
    const QDateTime anchor = QDateTime::currentDateTime().addSecs(20 - 600);
    {
        QSettings settings(folder.path() + QStringLiteral("/updater.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("UpdatesSourceSettings/SourceCustomPath"), QString::fromStdString(source.Base()));
        settings.setValue(QStringLiteral("ShedulerSettings/ShedulerType"), 1);
        settings.setValue(QStringLiteral("ShedulerSettings/PeriodValue"), 1);
        settings.setValue(QStringLiteral("ShedulerSettings/LastUpdate"), anchor);
    }
    startProgram();

    // The licence with the keyboard alone: Enter first does nothing, then Space ticks the
    // box that has the focus, Tab moves on, and Enter presses OK.
    const Window eula = waitFor(QStringLiteral("Eula"));
    press(eula, QStringLiteral("Return"));
    press(eula, QStringLiteral("space"));
    press(eula, QStringLiteral("Tab"));
    press(eula, QStringLiteral("space"));
    waitFor(QStringLiteral("Eula"), [](const Window& w) { return w.widget(QStringLiteral("buttonOk"))->enabled; });
    press(eula, QStringLiteral("Return"));
    const Window vesk = waitFor(QStringLiteral("Vesk"));
    EXPECT_TRUE(state().contains("eula=\"1\"")) << "the acceptance is recorded";
    EXPECT_TRUE(state().contains("privacyPolicy=\"1\""));
    press(vesk, QStringLiteral("space"));
    waitFor(QStringLiteral("Vesk"), [](const Window& w) { return w.widget(QStringLiteral("buttonOk"))->enabled; });
    press(vesk, QStringLiteral("Return"));

    // The next start lies on the grid of the last update.
    const QString nextStart = ui(QStringLiteral("ShedulerNextStart")) + QLatin1Char(' ');
    Window main = waitFor(QStringLiteral("UpdaterClass"), [&](const Window& w) {
        return w.text(QStringLiteral("ShedulerNextStart")).startsWith(nextStart);
    });
    QDateTime firing;
    for (int k = 10; k <= 20 && !firing.isValid(); ++k) {
        if (main.text(QStringLiteral("ShedulerNextStart")) == nextStart + moment(anchor.addSecs(60 * k)))
            firing = anchor.addSecs(60 * k);
    }
    ASSERT_TRUE(firing.isValid()) << main.text(QStringLiteral("ShedulerNextStart")).toStdString();

    // The alarm's run waits on the held source.
    source.Hold();
    const qint64 untilFiring = QDateTime::currentDateTime().msecsTo(firing);
    if (untilFiring > 0)
        QThread::msleep(static_cast<unsigned long>(untilFiring));
    main = waitFor(QStringLiteral("UpdaterClass"), [](const Window& w) { return w.shows(QStringLiteral("ButtonStop")); });

    // Leaving during the run asks; Escape answers No and the run goes on.
    click(main, QStringLiteral("ButtonExit"));
    Window question = waitFor(QStringLiteral("QMessageBox"));
    EXPECT_EQ(question.title, QStringLiteral("Quorvane Larkspan"));
    screenshot(question, QStringLiteral("stop_question.png"));
    press(question, QStringLiteral("Escape"));
    waitGone(QStringLiteral("QMessageBox"));
    main = waitFor(QStringLiteral("UpdaterClass"));
    EXPECT_TRUE(main.shows(QStringLiteral("ButtonStop"))) << "still downloading";

    // Asked again, and the run ends while the question is open: the question goes.
    click(main, QStringLiteral("ButtonExit"));
    question = waitFor(QStringLiteral("QMessageBox"));
    source.Release();
    waitGone(QStringLiteral("QMessageBox"));
    main = waitFor(QStringLiteral("UpdaterClass"), [](const Window& w) { return w.shows(QStringLiteral("ButtonStart")); });
    EXPECT_EQ(program.state(), QProcess::Running) << "the window stays: nothing was answered";

    // After the firing the next start is the next point of the grid, not a period after
    // the run's end.
    main = waitFor(QStringLiteral("UpdaterClass"), [&](const Window& w) {
        return w.text(QStringLiteral("ShedulerNextStart")).startsWith(nextStart);
    });
    EXPECT_EQ(main.text(QStringLiteral("ShedulerNextStart")), nextStart + moment(firing.addSecs(60)));
    screenshot(main, QStringLiteral("main_window_after_firing.png"));

    click(main, QStringLiteral("ButtonExit"));
    ASSERT_TRUE(program.waitForFinished(kWaitMs)) << "still running after Exit";
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
}

} // namespace
