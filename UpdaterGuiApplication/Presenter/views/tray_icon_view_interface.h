#pragma once

#include <QObject>
#include <QString>

// The notification-area icon as the main presenter drives it. The implementation
// declares the signal clicked(), which the presenter connects by signature.
class ITrayIconView : public QObject
{
    Q_OBJECT
public:
    ITrayIconView() : QObject(nullptr) {}

    virtual void toConfigurationMode() = 0;
    virtual void toDownloadingMode() = 0;
    virtual void hideIcon() = 0;
    virtual bool isShown() = 0;
    virtual void showMessage(QString title, QString text) = 0;
};
