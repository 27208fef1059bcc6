// The windows as they are drawn, with the program's images: nothing covers a control or
// paints over a text, and texts keep the room their forms give them.
#include <QCheckBox>
#include <QImage>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "agreement_fakes.h"
#include "about/about_view.h"
#include "applications/applications_view.h"
#include "container/qnimble_container.h"
#include "main_window/updater_view.h"
#include "settings_dialog/settings_view.h"
#include "view_test_support.h"

namespace {

// The widget that takes a click on the middle of `widget`.
QWidget* hitAtMiddle(QWidget* window, QWidget* widget)
{
    return window->childAt(widget->mapTo(window, widget->rect().center()));
}

bool isWhite(QRgb pixel)
{
    return qRed(pixel) > 245 && qGreen(pixel) > 245 && qBlue(pixel) > 245;
}

// Pixels of text in the rectangle: clearly darker than the white around it.
int darkPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128)
                ++count;
        }
    }
    return count;
}

TEST(LayoutTest, AboutOkIsNotCoveredByTheFooter)
{
    FakeLocalizationManager localisation;
    AboutView dialog(&localisation);
    dialog.show();
    EXPECT_EQ(hitAtMiddle(&dialog, dialog.form().Ok), dialog.form().Ok);
}

TEST(LayoutTest, MainWindowPaintsOnlyItsOwnBackgroundWhite)
{
    FakeLocalizationManager localisation;
    localisation.texts = {{"ButtonAboutLnk", "About Larkspan"}};
    UpdaterView window(&localisation);
    emit localisation.languageChanged();
    // A next-start text long enough to run under the report link's row.
    window.setNextStartText(QStringLiteral("Next start: Wednesday, 14 February 2024 at 10:00 and after"));
    window.show();
    const UpdaterClass& ui = window.form();
    ASSERT_GT(ui.ShedulerNextStart->geometry().right(), ui.horizontalLayoutWidget_2->geometry().left() + 20);
    const QImage image = window.grab().toImage();

    // The footer strip shows behind its links.
    const QPoint link = ui.ButtonAboutLnk->mapTo(&window, QPoint(1, ui.ButtonAboutLnk->height() / 2));
    EXPECT_FALSE(isWhite(image.pixel(link))) << "a white box over the footer";

    // The part of the next-start text that lies under the report link's row is drawn.
    const QRect row = ui.horizontalLayoutWidget_2->geometry();
    const QRect label = ui.ShedulerNextStart->geometry();
    const QRect under(row.left() + 2, label.top(), label.right() - row.left() - 4, label.height());
    EXPECT_GT(darkPixels(image, under), 10) << "the text is painted over";
}

TEST(LayoutTest, TheResultFollowsItsCaption)
{
    FakeLocalizationManager localisation;
    localisation.texts = {{"DownloadErrorText", "Result:"}, {"Results:Retranslation_successful", "Retranslation successful"}};
    UpdaterView window(&localisation);
    emit localisation.languageChanged();
    window.show();
    window.setCodeSucs(QStringLiteral("Retranslation_successful"));
    const UpdaterClass& ui = window.form();
    ui.layoutWidget_3->layout()->activate();
    // Right after the caption's text, not halfway along the line.
    EXPECT_LE(ui.ReturnCodeDesc->x(), ui.DownloadErrorText->x() + ui.DownloadErrorText->sizeHint().width() + 10);
    EXPECT_EQ(ui.ReturnCodeDesc->text(), QStringLiteral("Retranslation successful"));
}

TEST(LayoutTest, ProductNamesGetTheRoomOfTheirColumn)
{
    FakeLocalizationManager localisation;
    localisation.texts = {{"QAV", "Quorvane Anti-Virus"},
                          {"QIDS", "Quorvane Intrusion Detection"},
                          {"QLONG", "Quorvane Anti-Virus for File Servers and Storage"}};
    ApplicationsView dialog(&localisation);
    dialog.addApplicationGroup(QStringLiteral("Products"));
    dialog.addGroupHeader(QStringLiteral("Products"), QStringLiteral("Antivirus"));
    dialog.addComponentCheckBox(QStringLiteral("Products"), QStringLiteral("Antivirus"), QStringLiteral("QAV"),
                                QStringLiteral("1.0"), false);
    dialog.addComponentCheckBox(QStringLiteral("Products"), QStringLiteral("Antivirus"), QStringLiteral("QLONG"),
                                QStringLiteral("1.0"), false);
    dialog.addComponentCheckBox(QStringLiteral("Products"), QStringLiteral("Antivirus"), QStringLiteral("QIDS"),
                                QStringLiteral("1.0"), true);
    emit localisation.languageChanged();
    dialog.show();
    for (const char* name : {"QAV", "QLONG", "QIDS"}) {
        SCOPED_TRACE(name);
        auto* box = qobject_cast<QCheckBox*>(dialog.widgets().value(QLatin1String(name)));
        ASSERT_NE(box, nullptr);
        EXPECT_LE(box->sizeHint().width(), box->width()) << "text cut to " << box->width();
        EXPECT_EQ(box->toolTip(), localisation.texts.value(QLatin1String(name)));
    }
    auto* first = dialog.widgets().value(QStringLiteral("QAV"));
    auto* second = dialog.widgets().value(QStringLiteral("QLONG"));
    EXPECT_EQ(qobject_cast<QCheckBox*>(first)->text(), QStringLiteral("Quorvane Anti-Virus"));
    EXPECT_LE(first->geometry().right(), second->x()) << "one column does not run into the next";
    EXPECT_TRUE(qobject_cast<QCheckBox*>(second)->text().endsWith(QChar(0x2026))) << "a long name is shortened";
}

TEST(LayoutTest, SettingsTextsKeepTheirPlaces)
{
    FakeAgreements agreements;
    FakeLocator locator{&agreements};
    QNimbleContainer container;
    container.registerInstance<IUpdateProcessor, FakeProcessor>(new FakeProcessor(&locator), NoTag);
    FakeLocalizationManager localisation;
    localisation.texts = {{"labelHeaderTextOptionConnection",
                           "How Larkspan reaches the update servers, directly or through a proxy server."}};
    SettingsView dialog(&localisation, &container);
    emit localisation.languageChanged();
    dialog.show();
    const SettingsClass& ui = dialog.form();
    // A wrapping description keeps its form's width and the height of its lines.
    EXPECT_EQ(ui.labelHeaderTextOptionConnection->width(), 471);
    EXPECT_LE(ui.labelHeaderTextOptionConnection->height(), 41);
    // The statistics box is reachable although the tray-icon box reaches over it.
    EXPECT_EQ(hitAtMiddle(&dialog, ui.AgreedWithVesk), ui.AgreedWithVesk);
}

}  // namespace
