/*
 * Drives a notification-area icon that shows either a still image or an eight-frame animation cut
 * from one image strip. The constructor starts a repeating 100 ms timer that never stops before
 * destruction. Each tick advances the frame only while the icon is visible and the downloading
 * mode has set the animating flag. The mode methods set visibility, the animating flag and the
 * shown flag that gates balloon messages. Tray activations are turned into the clicked,
 * doubleClicked and rightClicked signals.
 */
#include "tray/tray_icon_view.h"

#include <QAction>
#include <QPixmap>

#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"

namespace {
const QString kTrayMenuPrefix = QStringLiteral("TrayMenu");
const QString kShowUpdaterKey = QStringLiteral("Show updater");
const QString kStillIconPath = QStringLiteral(":/Icons/UPD_Images/ico_update_16.png");
const QString kAnimationStripPath = QStringLiteral(":/Icons/UPD_Images/ani_update_16.png");
}  // namespace

TrayIconView::TrayIconView(ILocalizationManager* localizationManager)
    : stillIcon(kStillIconPath), tray(nullptr), menu(nullptr), timer(nullptr)
{
    const QPixmap strip(kAnimationStripPath);
    // Frame i is the 16x16 square at x = 16*i of the strip; frame 3, for example, starts at x =
    // 48.
    for (int i = 0; i < 8; ++i)
        frames[i] = QIcon(strip.copy(16 * i, 0, 16, 16));

    const QString text = localizationManager
        ? localizationManager->displayText(kShowUpdaterKey, kTrayMenuPrefix)
        : kShowUpdaterKey;
    auto* action = new QAction(text, &menu);

    // Each connect is evaluated before the && with the earlier result, so all three are attempted
    // even after one fails, and any failure throws.
    bool connected = static_cast<bool>(connect(&timer, SIGNAL(timeout()), this, SLOT(animateTrayIcon())));
    connected = static_cast<bool>(connect(&tray, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
                                          SLOT(trayIconActivated(QSystemTrayIcon::ActivationReason))))
        && connected;
    connected = static_cast<bool>(connect(action, SIGNAL(triggered()), this, SIGNAL(clicked()))) && connected;
    if (!connected)
        throw RuntimeInitializationException("Signals initialization failed");

    menu.addAction(action);
    tray.setContextMenu(&menu);
    tray.hide();
    timer.setInterval(100);
    timer.setSingleShot(false);
    timer.start();
}

TrayIconView::~TrayIconView()
{
    timer.stop();
}

void TrayIconView::toConfigurationMode()
{
    tray.setVisible(true);
    animating = false;
    tray.setIcon(stillIcon);
    shown = true;
}

void TrayIconView::toDownloadingMode()
{
    tray.setVisible(true);
    // No icon is set here; the next timer tick, within 100 ms, shows the frame after the last one
    // used, not frame 0.
    animating = true;
    shown = true;
}

void TrayIconView::hideIcon()
{
    animating = false;
    tray.hide();
    shown = false;
}

bool TrayIconView::isShown()
{
    return shown;
}

void TrayIconView::showMessage(QString title, QString text)
{
    // Messages are dropped while the icon is not shown; 20000 is the display time hint in
    // milliseconds.
    if (shown)
        tray.showMessage(title, text, QSystemTrayIcon::Information, 20000);
}

void TrayIconView::animateTrayIcon()
{
    if (!tray.isVisible() || !animating)
        return;
    // Wraps after the last frame: 7 becomes (7 + 1) % 8 = 0.
    frame = (frame + 1) % 8;
    tray.setIcon(frames[frame]);
}

void TrayIconView::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        emit rightClicked();
        break;
    case QSystemTrayIcon::DoubleClick:
        emit doubleClicked();
        break;
    case QSystemTrayIcon::Trigger:
        // A single click has the same effect as the menu action, which is also connected to
        // clicked().
        emit clicked();
        break;
    default:
        break;
    }
}
