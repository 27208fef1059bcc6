#pragma once
// One QApplication per test program and a localisation manager with texts set by the test.
#include <QApplication>
#include <QMap>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "localisation/localization_manager.h"

class FakeLocalizationManager : public ILocalizationManager
{
    Q_OBJECT
public:
    QMap<QString, QString> texts;
    QString currentLanguage = QStringLiteral("en");

    QString language() override { return currentLanguage; }
    QString text(QString key, QString prefix) override
    {
        return texts.value(prefix.isEmpty() ? key : prefix + QLatin1Char(':') + key);
    }
    QString displayText(QString key, QString prefix) override
    {
        const QString found = text(key, prefix);
        return found.isEmpty() ? QString(key).replace(QLatin1Char('_'), QLatin1Char(' ')) : found;
    }
    bool isUiFilePresent() override { return true; }
    bool fileExists(const QString&) override { return true; }
    void setProductsOverrideFile(const QString&) override {}
    bool clearProductsOverride() override { return false; }
};

// Runs `action` on the next modal window that opens (a message box or a nested dialog).
inline void onNextModal(std::function<void(QWidget*)> action)
{
    auto* poll = new QTimer();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, action]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start();
}
