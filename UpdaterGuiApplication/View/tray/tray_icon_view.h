#pragma once
// The notification-area icon: still while waiting, animated during a run.
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include "views/tray_icon_view_interface.h"

class ILocalizationManager;

class TrayIconView : public ITrayIconView
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TrayIconView(ILocalizationManager* localizationManager);
    ~TrayIconView() override;

    void toConfigurationMode() override;
    void toDownloadingMode() override;
    void hideIcon() override;
    bool isShown() override;
    void showMessage(QString title, QString text) override;

    // For tests: the frame index last shown and whether the still icon is set.
    int frameIndex() const { return frame; }
    const QSystemTrayIcon& trayIcon() const { return tray; }

signals:
    void clicked();
    void doubleClicked();
    void rightClicked();

protected slots:
    void animateTrayIcon();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);

private:
    int frame = 0;
    QIcon frames[8];
    QIcon stillIcon;
    QSystemTrayIcon tray;
    QMenu menu;
    QTimer timer;
    bool shown = false;
    bool animating = false;
};
