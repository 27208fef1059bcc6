/*
 * Fake windows and a tray icon that implement the view interfaces the presenters drive, each
 * noting what a presenter asked of it so a test can check both what happened and in what order.
 * Every fake window derives from FakeWindowBase, which holds a pointer to one shared Journal, a
 * prefix that tells the windows' entries apart, and the state of a modal run; the
 * FAKE_WINDOW_OPERATIONS macro adds the operations common to every view on top of it. Setter calls
 * whose order no test needs go into plain fields, and the declared signals let a test act as the
 * user by emitting them.
 */
#pragma once
// Windows the presenters drive, faked through the view interfaces: each records what
// the presenter asked of it, in one shared journal where order matters.
#include "views/tray_icon_view_interface.h"
#include "views/view_interfaces.h"

#include <QCloseEvent>
#include <QStringList>
#include <QWidget>

#include <functional>

// Calls of the fakes in the order they came.
struct Journal
{
    // Entries are appended in call order, and several fakes share one Journal, so a test sees how
    // calls to different windows interleave; the tests clear this list to look at one step alone.
    QStringList calls;
    void operator()(const QString& call) { calls << call; }
};

// What every fake window keeps. executeView runs `onExecute` (a user's doing) and
// returns `executeResult`.
class FakeWindowBase : public QWidget
{
public:
    // Both arguments may be left out: without a journal, note() records nothing, so a fake window
    // can stand alone with only its fields to inspect.
    explicit FakeWindowBase(Journal* journal = nullptr, const QString& prefix = QString())
        : journal(journal), prefix(prefix)
    {
    }

    // Each entry is the prefix followed by the call name, so with the prefix "view:" a show
    // becomes "view:show"; an empty prefix leaves the bare name.
    void note(const QString& call)
    {
        if (journal)
            (*journal)(prefix + call);
    }
    // Stands in for running a modal dialog: it counts the run, journals "execute", lets onExecute
    // act as the user would while the dialog is up, and only then returns executeResult.
    int execute()
    {
        ++executions;
        note(QStringLiteral("execute"));
        if (onExecute)
            onExecute();
        return executeResult;
    }

    Journal* journal;
    QString prefix;
    // Returned unchanged by viewWidgets(); it starts empty, so code that looks up widgets by key
    // finds none unless a test fills it.
    QMap<QString, QWidget*> registry;
    // Holds the last value passed to setViewModal, for a test to inspect directly.
    bool modal = false;
    int executions = 0;
    // Starts at 1, so an execute() with no result set by the test returns 1.
    int executeResult = 1;
    // Empty by default, in which case execute() only counts, journals and returns.
    std::function<void()> onExecute;
};

// The operations of IViewBase, the same in every fake window.
#define FAKE_WINDOW_OPERATIONS                                                                                     \
    using FakeWindowBase::FakeWindowBase;                                                                         \
    QWidget* viewWidget() override { return this; }                                                               \
    QMap<QString, QWidget*> viewWidgets() const override { return registry; }                                     \
    void languageChanged() override { note(QStringLiteral("languageChanged")); }                                  \
    void setViewModal(bool value) override { modal = value; }                                                     \
    void showView() override                                                                                      \
    {                                                                                                             \
        note(QStringLiteral("show"));                                                                             \
        show();                                                                                                   \
    }                                                                                                             \
    void hideView() override                                                                                      \
    {                                                                                                             \
        note(QStringLiteral("hide"));                                                                             \
        hide();                                                                                                   \
    }                                                                                                             \
    int executeView() override { return execute(); }

// The main window fake: status texts are stored in fields, while result codes, failures and the
// two mode switches are also journalled, so their place among tray and report calls can be
// checked.
class FakeUpdaterView : public FakeWindowBase, public IUpdaterView
{
    Q_OBJECT
public:
    FAKE_WINDOW_OPERATIONS

    void setLastUpdateText(const QString& text) override { lastUpdate = text; }
    void setShedulerStateText(const QString& text) override { shedulerState = text; }
    void setNextStartText(const QString& text) override { nextStart = text; }
    void setLastConfigurationUpdateText(const QString& text) override { configurationUpdate = text; }
    void setComponentsNames(const QStringList& names) override { components = names; }
    void setReportLinkEnabled(bool enabled) override { reportLink = enabled; }
    void setStopButtonEnabled(bool enabled) override { stopEnabled = enabled; }
    void showFailure(const QString& text, const QString& details) override
    {
        // Text and details are joined with '|' into one entry, so a test compares a single string
        // per failure, for example "Not saved.|The settings file ...".
        failures << text + QLatin1Char('|') + details;
        note(QStringLiteral("failure"));
    }

    // Every code given to setCodeSucs, oldest first; the last one is what the window currently
    // shows.
    QStringList codes;
    QStringList failures;
    // These start at values other than the 0 and empty name a start resets them to, so a test can
    // tell that the reset really happened.
    int percents = -1;
    QString fileName = QStringLiteral("unset");
    QString lastUpdate, shedulerState, nextStart, configurationUpdate;
    QStringList components;
    bool reportLink = false;
    // Starts enabled, so a false here can only come from a presenter disabling it.
    bool stopEnabled = true;

signals:
    // Emitting one of these signals stands in for the user pressing the matching control of the
    // real window.
    void pushButtonStart();
    void pushButtonScheduler();
    void pushButtonExit();
    void pushButtonStop();
    void pushButtonAbout();
    void pushButtonViewSettings();
    void pushButtonViewSelectApplicatoins();
    void pushButtonReportScreen();
    // Carries the close event itself, so whoever handles it can accept or ignore it and decide
    // whether the window really closes.
    void closeRequest(QCloseEvent* event);

public slots:
    void setCodeSucs(QString code) override
    {
        codes << code;
        note(QStringLiteral("setCodeSucs"));
    }
    void setPercentsDownloaded(int value) override { percents = value; }
    void setDownLoadingFileName(QString name) override { fileName = name; }
    // Journalled rather than stored, since the tests check where each mode switch falls among the
    // tray and report entries.
    void switchToDownloadingMode() { note(QStringLiteral("downloadingMode")); }
    void switchToConfigurationMode() { note(QStringLiteral("configurationMode")); }

protected:
    // As the real window: the presenter decides whether the window closes.
    void closeEvent(QCloseEvent* event) override { emit closeRequest(event); }
};

// The tray fake keeps only its current mode and the messages shown, and writes the "tray:" prefix
// into each entry itself since it has no FakeWindowBase; unlike the windows it dereferences
// journal without a check, so it must be built with a real Journal.
class FakeTrayIconView : public ITrayIconView
{
    Q_OBJECT
public:
    explicit FakeTrayIconView(Journal* journal) : journal(journal) {}

    void toConfigurationMode() override
    {
        mode = QStringLiteral("still");
        (*journal)(QStringLiteral("tray:still"));
    }
    void toDownloadingMode() override
    {
        mode = QStringLiteral("animated");
        (*journal)(QStringLiteral("tray:animated"));
    }
    void hideIcon() override
    {
        mode = QStringLiteral("hidden");
        (*journal)(QStringLiteral("tray:hidden"));
    }
    bool isShown() override { return mode != QLatin1String("hidden"); }
    // Title and text are joined with '|', so one entry per message holds both.
    void showMessage(QString title, QString text) override { messages << title + QStringLiteral("|") + text; }

    Journal* journal;
    QString mode = QStringLiteral("hidden");
    QStringList messages;

signals:
    void clicked();
};

// These dialog fakes add nothing to the common operations; they give a presenter an object of the
// right interface whose show, hide and execute calls are journalled.
class FakeShedulerView : public FakeWindowBase, public IShedulerView
{
    Q_OBJECT
public:
    FAKE_WINDOW_OPERATIONS
};

class FakeAboutView : public FakeWindowBase, public IAboutView
{
    Q_OBJECT
public:
    FAKE_WINDOW_OPERATIONS
};

class FakeEulaView : public FakeWindowBase, public IEulaView
{
    Q_OBJECT
public:
    FAKE_WINDOW_OPERATIONS
};

class FakeVeskView : public FakeWindowBase, public IVeskView
{
    Q_OBJECT
public:
    FAKE_WINDOW_OPERATIONS
};

class FakeReportView : public FakeWindowBase, public IReportView
{
    Q_OBJECT
public:
    FAKE_WINDOW_OPERATIONS

    void setReportText(const QString& value) override
    {
        text = value;
        note(QStringLiteral("setReportText"));
    }
    // Empties the stored text and journals the call, so a test sees both that the area was reset
    // and when.
    void initTextArea() override
    {
        text.clear();
        note(QStringLiteral("initTextArea"));
    }

    QString text;
    // Filled only through the setMessage slot, one entry per message in arrival order.
    QStringList messages;

signals:
    void closed();

public slots:
    void setMessage(QString message) { messages << message; }
};

// Records each page, group and check box the presenter builds as a readable line in added, in
// order; clearView empties the list, so added holds only what was built since the last clear.
class FakeApplicationsView : public FakeWindowBase, public IApplicationsView
{
    Q_OBJECT
public:
    FAKE_WINDOW_OPERATIONS

    void addApplicationGroup(const QString& page) override { added << QStringLiteral("page ") + page; }
    void addGroupHeader(const QString& page, const QString& group) override
    {
        added << QStringLiteral("group ") + page + QStringLiteral("/") + group;
    }
    void addComponentCheckBox(const QString& page, const QString& group, const QString& name, const QString& version,
                              bool last) override
    {
        // With page P, group G, name N, version 1.0 and last true this adds "box P/G/N 1.0 last";
        // with last false the suffix is empty and the line ends at the version.
        added << QStringLiteral("box %1/%2/%3 %4%5").arg(page, group, name, version, last ? QStringLiteral(" last") : QString());
    }
    void selectFirstGroup() override { note(QStringLiteral("selectFirstGroup")); }
    void clearView() override
    {
        added.clear();
        note(QStringLiteral("clearView"));
    }
    void enableApplyButton() override { applyEnabled = true; }
    void disableApplyButton() override { applyEnabled = false; }

    QStringList added;
    bool applyEnabled = false;

signals:
    void apply();
    void signalCheckState();
};

class FakeSettingsView : public FakeWindowBase, public ISettingsView
{
    Q_OBJECT
public:
    FAKE_WINDOW_OPERATIONS

    void applyButtonEnabled(bool isEnable) override { applyEnabled = isEnable; }
    QString reportSizeValue() override { return sizeText; }
    void setReportSizeValue(const QString& text) override { sizeText = text; }
    void setTrayIconConfigurationEnabled(bool enabled) override { trayConfiguration = enabled; }
    void disableProxyAuthentication() override { proxyAuthentication = false; }
    // The four report-file texts share one array: index 0 size, 1 created, 2 modified, 3 accessed.
    void setReportFileSizeText(const QString& text) override { labels[0] = text; }
    void setReportFileCreatedText(const QString& text) override { labels[1] = text; }
    void setReportFileModifiedText(const QString& text) override { labels[2] = text; }
    void setReportFileAccessedText(const QString& text) override { labels[3] = text; }
    void setReportFileWidgetEnabled(bool enabled) override { reportFileWidget = enabled; }

    bool applyEnabled = false;
    QString sizeText;
    // These flags start true, so a false in any of them shows that a presenter switched that part
    // off.
    bool trayConfiguration = true;
    bool proxyAuthentication = true;
    bool reportFileWidget = true;
    bool customFolderView = true;
    QString labels[4];

signals:
    void restoreSettings();
    void pushButtonClearReport();
    void applySettings();

public slots:
    // The slot's only trace is this flag going from true to false.
    void setNowCustomFolderView() { customFolderView = false; }
};
