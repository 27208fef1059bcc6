/*
 * Checks ReportView through a subclass that pushes numbered lines with setMessage and reads them
 * back from the text area. The tests pin down how the line buffer trims, and that initTextArea
 * clears the area while the buffer keeps counting. They also check that text set with
 * setReportText comes before later lines, that OK, close and Escape each emit closed exactly once,
 * and that a language change retitles the window without touching the text.
 */
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "report/report_view.h"
#include "view_test_support.h"

namespace {

class FeedableReport : public ReportView
{
public:
    using ReportView::ReportView;
    // Both ends are inclusive, so feed(500, 500) adds exactly one line.
    void feed(int from, int to)
    {
        for (int i = from; i <= to; ++i)
            setMessage(QString::number(i));
    }
    // Empty parts are skipped so that a trailing newline does not add an empty entry to the
    // comparison.
    QStringList lines() const { return textArea()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

QStringList range(int from, int to)
{
    QStringList result;
    for (int i = from; i <= to; ++i)
        result << QString::number(i);
    return result;
}

class ReportViewTest : public ::testing::Test
{
protected:
    FakeLocalizationManager localisation;
    FeedableReport report{&localisation};
};

TEST_F(ReportViewTest, TrimsInBatchesOfFiveHundred)
{
    report.feed(1, 499);
    EXPECT_EQ(report.lines(), range(1, 499));
    report.feed(500, 500);
    EXPECT_EQ(report.lines(), range(1, 500));
    report.feed(501, 999);
    EXPECT_EQ(report.lines(), range(1, 999));
    report.feed(1000, 1000);
    EXPECT_EQ(report.lines(), range(501, 1000));
}

TEST_F(ReportViewTest, BufferCarriesOnAcrossRuns)
{
    report.feed(1, 620);  // 120 lines are buffered after the first trim
    report.initTextArea();
    EXPECT_TRUE(report.lines().isEmpty());
    report.feed(621, 1000);
    EXPECT_EQ(report.lines(), range(501, 1000));
}

TEST_F(ReportViewTest, FileTextThenLines)
{
    report.setReportText(QStringLiteral("from file"));
    report.feed(1, 1);
    EXPECT_EQ(report.lines(), (QStringList{QStringLiteral("from file"), QStringLiteral("1")}));
}

TEST_F(ReportViewTest, EveryWayOfClosingReportsOnce)
{
    QSignalSpy closed(&report, SIGNAL(closed()));
    report.show();
    report.okButton()->click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(report.isVisible());

    report.show();
    report.close();
    EXPECT_EQ(closed.count(), 2);
    EXPECT_FALSE(report.isVisible());

    report.show();
    report.activateWindow();
    QTest::keyClick(&report, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 3);
}

TEST_F(ReportViewTest, LanguageChangeRetitlesWithoutTouchingText)
{
    report.setReportText(QStringLiteral("keep"));
    localisation.texts[QStringLiteral("Ok")] = QStringLiteral("Close");
    localisation.texts[QStringLiteral("ReportWindowTitle")] = QStringLiteral("Report");
    emit localisation.languageChanged();
    EXPECT_EQ(report.okButton()->text(), QStringLiteral("Close"));
    EXPECT_EQ(report.windowTitle(), QStringLiteral("Report"));
    EXPECT_EQ(report.textArea()->toPlainText(), QStringLiteral("keep"));
}

}  // namespace
