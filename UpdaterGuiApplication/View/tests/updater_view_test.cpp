/*
 * Tests UpdaterView, the main window, against a fake localisation manager; the fixture shows the
 * window before each test. The tests cover the constructor's null check, the failure message box,
 * the start state and relabelling, and which buttons emit which signals. They also cover switching
 * between configuration and downloading modes, the result line's colours, fallback text and
 * eliding, the progress and status setters, the close request whose receiver decides, and the tab
 * order.
 */
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "exceptions/exceptions.h"
#include "main_window/updater_view.h"
#include "view_test_support.h"

namespace {

class UpdaterViewTest : public ::testing::Test
{
protected:
    // The window is shown so that isVisible reflects the window's own choices rather than an
    // unshown parent.
    void SetUp() override { window.show(); }

    FakeLocalizationManager localisation;
    UpdaterView window{&localisation};
    const UpdaterClass& ui = window.form();
};

TEST(UpdaterViewConstruction, RefusesNullManager)
{
    try {
        UpdaterView window(nullptr);
        FAIL();
    } catch (const ArgumentException& e) {
        // The exception's message is the name of the rejected parameter.
        EXPECT_STREQ(e.what(), "localizationManager");
    }
}

// A failure the window tells comes in a box of the program's own, the details
// (the system's words) below the text, and waits for its Ok.
TEST_F(UpdaterViewTest, AFailureIsToldInAMessageBoxOfTheProgram)
{
    localisation.texts[QStringLiteral("Ok")] = QStringLiteral("Fine");
    QString title, text, details, button;
    // The handler runs when the box opens. Clicking its only button lets showFailure, which waits
    // for it, return.
    onNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        details = box->informativeText();
        ASSERT_EQ(box->buttons().size(), 1);
        button = box->buttons().first()->text();
        box->buttons().first()->click();
    });
    window.showFailure(QStringLiteral("Not saved."), QStringLiteral("The settings file /x/updater.ini cannot be written"));
    // The title is a fixed string, not taken from localisation, while the button takes the Ok
    // key's text.
    EXPECT_EQ(title, QStringLiteral("Quorvane Larkspan"));
    EXPECT_EQ(text, QStringLiteral("Not saved."));
    EXPECT_EQ(details, QStringLiteral("The settings file /x/updater.ini cannot be written"));
    EXPECT_EQ(button, QStringLiteral("Fine"));
}

TEST_F(UpdaterViewTest, StartsInConfigurationModeAndLocalisesOnLanguageChange)
{
    EXPECT_TRUE(ui.ButtonStart->isVisible());
    EXPECT_FALSE(ui.ButtonStop->isVisible());
    EXPECT_FALSE(ui.LoadingUpdatesWidget->isVisible());
    EXPECT_FALSE(ui.CodeSucsesedWidget->isVisible());
    EXPECT_FALSE(ui.StopDownloadingAndExit->isVisible());
    // The window registers 17 widgets and starts at 640 by 462.
    EXPECT_EQ(window.widgets().size(), 17);
    EXPECT_EQ(window.size(), QSize(640, 462));

    localisation.texts[QStringLiteral("ButtonStart")] = QStringLiteral("Start");
    localisation.texts[QStringLiteral("MainConfigurationParametersWindowTitle")] = QStringLiteral("Larkspan");
    emit localisation.languageChanged();
    EXPECT_EQ(ui.ButtonStart->text(), QStringLiteral("Start"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Larkspan"));
    EXPECT_EQ(ui.LoadedValue->text(), QStringLiteral("0"));
}

TEST_F(UpdaterViewTest, ButtonsBecomeSignals)
{
    struct Case {
        QPushButton* button;
        const char* signal;
    };
    const Case cases[] = {
        {ui.ButtonStart, SIGNAL(pushButtonStart())},
        {ui.ButtonScheduler, SIGNAL(pushButtonScheduler())},
        {ui.ButtonViewSelectApplicatoins, SIGNAL(pushButtonViewSelectApplicatoins())},
        {ui.ButtonViewSettings, SIGNAL(pushButtonViewSettings())},
        {ui.ButtonExit, SIGNAL(pushButtonExit())},
        {ui.ButtonAboutLnk, SIGNAL(pushButtonAbout())},
        {ui.ButtonLogWindowLink, SIGNAL(pushButtonReportScreen())},
    };
    for (const Case& c : cases) {
        QSignalSpy spy(&window, c.signal);
        c.button->click();
        EXPECT_EQ(spy.count(), 1) << c.signal;
    }
    // The Stop button is visible only in downloading mode, so the mode is switched before it is
    // clicked.
    window.switchToDownloadingMode();
    QSignalSpy stop(&window, SIGNAL(pushButtonStop()));
    ui.ButtonStop->click();
    EXPECT_EQ(stop.count(), 1);
}

TEST_F(UpdaterViewTest, ModesAndResultLine)
{
    // Stop is disabled here; switching back to configuration mode enables it again.
    window.setStopButtonEnabled(false);
    window.setCodeSucs(QStringLiteral("Retranslation_successful"));
    EXPECT_TRUE(ui.CodeSucsesedWidget->isVisible());

    // Entering downloading mode hides the result line that setCodeSucs showed.
    window.switchToDownloadingMode();
    EXPECT_TRUE(ui.LoadingUpdatesWidget->isVisible());
    EXPECT_TRUE(ui.ButtonStop->isVisible());
    EXPECT_FALSE(ui.ButtonStart->isVisible());
    EXPECT_FALSE(ui.ButtonViewSelectApplicatoins->isEnabled());
    EXPECT_FALSE(ui.CodeSucsesedWidget->isVisible());

    window.switchToConfigurationMode();
    EXPECT_TRUE(ui.ButtonStart->isVisible());
    EXPECT_FALSE(ui.ButtonStop->isVisible());
    EXPECT_TRUE(ui.ButtonStop->isEnabled());
    EXPECT_TRUE(ui.ButtonViewSelectApplicatoins->isEnabled());
    EXPECT_FALSE(ui.CodeSucsesedWidget->isVisible());
}

TEST_F(UpdaterViewTest, ResultColoursAndFallbackTexts)
{
    struct Case {
        const char* key;
        const char* shown;
        bool green;
    };
    // Known keys are looked up under "Results:". An unknown key falls back to a fixed text and is
    // shown as a failure.
    localisation.texts[QStringLiteral("Results:Retranslation_successful")] = QStringLiteral("Done");
    localisation.texts[QStringLiteral("Results:Prefix_All_files_are_up-to-date")] = QStringLiteral("Nothing new");
    const Case cases[] = {
        {"Retranslation_successful", "Done", true},
        {"Prefix_All_files_are_up-to-date", "Nothing new", true},
        {"Unknown_key", "Something gone wrong", false},
    };
    for (const Case& c : cases) {
        window.setCodeSucs(QLatin1String(c.key));
        EXPECT_EQ(ui.ReturnCodeDesc->text(), QLatin1String(c.shown)) << c.key;
        // Success shows green (27, 147, 87) and failure shows red (255, 0, 0) on
        // DownloadErrorText, which is always bold.
        EXPECT_EQ(ui.ReturnCodeDesc->styleSheet().contains(QStringLiteral("27, 147, 87")), c.green) << c.key;
        EXPECT_EQ(ui.DownloadErrorText->styleSheet().contains(QStringLiteral("font-weight: bold")), true);
        EXPECT_EQ(ui.DownloadErrorText->styleSheet().contains(QStringLiteral("255, 0, 0")), !c.green) << c.key;
    }
}

// The result is one line of 16 pixels: a text wider than its room is cut to it and
// ends in "...", and the whole text is the tool tip; a later text that fits clears it.
TEST_F(UpdaterViewTest, LongResultIsShortenedOnItsOneLineWithToolTip)
{
    // One unbroken run of W and one sentence with spaces, so eliding is checked with and without
    // word breaks.
    const QString longTexts[] = {
        QString(400, QLatin1Char('W')),
        QStringLiteral("The updates folder /home/user/larkspan/Updates cannot be written: Permission denied. "
                       "Choose another folder in the settings or let the user who runs the program write there."),
    };
    // The metrics measure in the family and pixel size the width check treats as the label's.
    QFont font(QStringLiteral("Tahoma"), 12);
    font.setFamily(QStringLiteral("MS Shell Dlg 2"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    for (const QString& longText : longTexts) {
        SCOPED_TRACE(longText.left(20).toStdString());
        localisation.texts[QStringLiteral("Results:Long")] = longText;
        window.setCodeSucs(QStringLiteral("Long"));
        // Activating the layout settles the widths before anything is measured.
        ui.layoutWidget_3->layout()->activate();
        const QLabel* label = ui.ReturnCodeDesc;
        EXPECT_EQ(ui.CodeSucsesedWidget->height(), 21);
        EXPECT_LE(label->height(), 16);
        EXPECT_FALSE(label->wordWrap());
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("...")));
        EXPECT_LT(label->text().size(), longText.size());
        // Once the "..." is dropped, what remains must be the start of the full text.
        EXPECT_TRUE(longText.startsWith(label->text().chopped(3)));
        // The elided text must fit within the result widget's width minus the width of
        // DownloadErrorText.
        EXPECT_LE(metrics.horizontalAdvance(label->text()), ui.CodeSucsesedWidget->width() - ui.DownloadErrorText->width());
        EXPECT_EQ(label->toolTip(), longText);

        localisation.texts[QStringLiteral("Results:Short")] = QStringLiteral("ok");
        // A text that fits replaces the elided one and clears the tool tip.
        window.setCodeSucs(QStringLiteral("Short"));
        EXPECT_EQ(label->text(), QStringLiteral("ok"));
        EXPECT_TRUE(label->toolTip().isEmpty());
    }
}

TEST_F(UpdaterViewTest, ProgressNamesAndStatusTexts)
{
    struct Case {
        int percents;
        const char* text;
    };
    // The label shows the number followed by " %", and the progress bar takes the same value.
    for (const Case& c : {Case{0, "0 %"}, Case{100, "100 %"}}) {
        window.setPercentsDownloaded(c.percents);
        EXPECT_EQ(ui.LoadedValue->text(), QLatin1String(c.text));
        EXPECT_EQ(ui.LoadingUpdatesProgress->value(), c.percents);
    }
    window.setDownLoadingFileName(QStringLiteral("bases/a.dat"));
    EXPECT_EQ(ui.DownloadFileName->text(), QStringLiteral("bases/a.dat"));

    window.setComponentsNames({QStringLiteral("One"), QStringLiteral("Two")});
    ASSERT_EQ(ui.componentsList->count(), 2);
    EXPECT_EQ(ui.componentsList->item(1)->text(), QStringLiteral("Two"));
    // An empty list clears the components list.
    window.setComponentsNames({});
    EXPECT_EQ(ui.componentsList->count(), 0);

    EXPECT_FALSE(ui.LpxcLastUpdate->isVisible());
    window.setLastConfigurationUpdateText(QStringLiteral("cfg"));
    EXPECT_TRUE(ui.LpxcLastUpdate->isVisible());
    window.setNextStartText(QStringLiteral("Next start: a long while from now"));
    // The next-start label grows to at least its size hint, so a long text is not cut.
    EXPECT_GE(ui.ShedulerNextStart->width(), ui.ShedulerNextStart->sizeHint().width());
    window.setReportLinkEnabled(false);
    EXPECT_FALSE(ui.ButtonLogWindowLink->isEnabled());
}

TEST_F(UpdaterViewTest, CloseEmitsRequestOnceAndReceiverDecides)
{
    int requests = 0;
    bool ignore = true;
    // closeRequest carries the QCloseEvent. Ignoring it keeps the window open, and each close
    // emits exactly one request.
    QObject::connect(&window, &UpdaterView::closeRequest, [&](QCloseEvent* event) {
        ++requests;
        if (ignore)
            event->ignore();
    });
    window.close();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(window.isVisible());
    ignore = false;
    window.close();
    EXPECT_EQ(requests, 2);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace

namespace {

// Tab goes through the window from top to bottom and ends in the footer.
TEST_F(UpdaterViewTest, TabWalksTheWindowFromTopToBottom)
{
    // The expected order runs from the top of the window to the footer; hidden or disabled widgets
    // are left out.
    const QList<QWidget*> expected{ui.ButtonViewSelectApplicatoins, ui.componentsList, ui.ButtonScheduler,
                                   ui.ButtonLogWindowLink, ui.ButtonStart, ui.ButtonViewSettings,
                                   ui.ButtonAboutLnk, ui.ButtonNewVerLnk, ui.ButtonExit};
    QList<QWidget*> walked;
    QWidget* at = ui.ButtonViewSelectApplicatoins;
    // Walks nextInFocusChain from the first expected widget. It counts only visible, enabled,
    // tab-focusable widgets in the list, and stops back at the start or once all have been found.
    do {
        if (at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus) && expected.contains(at))
            walked << at;
        at = at->nextInFocusChain();
    } while (at != ui.ButtonViewSelectApplicatoins && walked.size() < expected.size());
    EXPECT_EQ(walked, expected);
}

} // namespace
