/*
 * Tests TrayIconView through a subclass that calls its protected animation and activation slots
 * directly. The tests cover the icon's visibility across modes, and the eight-frame animation that
 * advances only in downloading mode and resumes where it stopped. They also cover how activation
 * reasons map to signals, and the context menu's single localised action.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tray/tray_icon_view.h"
#include "view_test_support.h"

namespace {

// Drives the protected slots as the timer and the tray icon would.
class DrivenTray : public TrayIconView
{
public:
    using TrayIconView::TrayIconView;
    // Calls animateTrayIcon directly, so frames advance without waiting on a timer.
    void tick() { animateTrayIcon(); }
    void activate(QSystemTrayIcon::ActivationReason reason) { trayIconActivated(reason); }
};

class TrayIconViewTest : public ::testing::Test
{
protected:
    FakeLocalizationManager localisation;
    DrivenTray tray{&localisation};
};

TEST_F(TrayIconViewTest, StatesFollowTheOperations)
{
    EXPECT_FALSE(tray.isShown());
    EXPECT_FALSE(tray.trayIcon().isVisible());
    tray.toConfigurationMode();
    EXPECT_TRUE(tray.isShown());
    EXPECT_TRUE(tray.trayIcon().isVisible());
    tray.hideIcon();
    EXPECT_FALSE(tray.isShown());
    EXPECT_FALSE(tray.trayIcon().isVisible());
}

TEST_F(TrayIconViewTest, AnimationCyclesEightFramesAndResumes)
{
    tray.tick();
    EXPECT_EQ(tray.frameIndex(), 0);  // hidden: nothing moves

    tray.toDownloadingMode();
    tray.tick();
    EXPECT_EQ(tray.frameIndex(), 1);
    // Trace: from frame 1, seven ticks reach 8, which wraps to 0, so the frames run from 0 to 7.
    for (int i = 0; i < 7; ++i)
        tray.tick();
    EXPECT_EQ(tray.frameIndex(), 0);
    tray.tick();
    EXPECT_EQ(tray.frameIndex(), 1);

    // In configuration mode the frame stays at 1. Back in downloading mode it continues from 1 to
    // 2 instead of restarting.
    tray.toConfigurationMode();
    tray.tick();
    EXPECT_EQ(tray.frameIndex(), 1);
    tray.toDownloadingMode();
    tray.tick();
    EXPECT_EQ(tray.frameIndex(), 2);
}

TEST_F(TrayIconViewTest, ActivationReasonsBecomeSignals)
{
    QSignalSpy clicked(&tray, SIGNAL(clicked()));
    QSignalSpy doubleClicked(&tray, SIGNAL(doubleClicked()));
    QSignalSpy rightClicked(&tray, SIGNAL(rightClicked()));
    // Context maps to rightClicked, DoubleClick to doubleClicked and Trigger to clicked;
    // MiddleClick and Unknown emit nothing.
    tray.activate(QSystemTrayIcon::Context);
    tray.activate(QSystemTrayIcon::DoubleClick);
    tray.activate(QSystemTrayIcon::Trigger);
    tray.activate(QSystemTrayIcon::MiddleClick);
    tray.activate(QSystemTrayIcon::Unknown);
    EXPECT_EQ(rightClicked.count(), 1);
    EXPECT_EQ(doubleClicked.count(), 1);
    EXPECT_EQ(clicked.count(), 1);

    ASSERT_NE(tray.trayIcon().contextMenu(), nullptr);
    const auto actions = tray.trayIcon().contextMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.first()->text(), QStringLiteral("Show updater"));
    // The menu action emits the same clicked signal as Trigger.
    actions.first()->trigger();
    EXPECT_EQ(clicked.count(), 2);
}

TEST(TrayIconMenuText, TakesLocalisedText)
{
    FakeLocalizationManager localisation;
    localisation.texts[QStringLiteral("TrayMenu:Show updater")] = QStringLiteral("Restore");
    TrayIconView tray(&localisation);
    EXPECT_EQ(tray.trayIcon().contextMenu()->actions().first()->text(), QStringLiteral("Restore"));
}

}  // namespace
