#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

class AdditionalSettings;
class ConnectionSettings;

// The connection keys as other threads see them. Holds the proxy password: never log
// or print it.
struct ConnectionValues
{
    int timeoutConnection = 0;
    bool usePassiveFtpMode = false;
    bool useProxyServer = false;
    bool automaticallyDetectProxyServerSettings = false;
    bool useSpecifiedProxyServerSettings = false;
    QString addressProxyServer;
    int portProxyServer = 0;
    bool useAuthenticationProxyServer = false;
    QString userNameProxyServer;
    QString passwordProxyServer;
    bool byPassProxyServer = false;
    bool downloadPatches = false;
    bool retranslateDiffs = false;
};

// The groups live on the main thread and are never touched elsewhere. These objects,
// made on the main thread, refresh a guarded copy on every change there; any thread reads
// the copy. They must not outlive the group they follow.
class ConnectionSettingsCopy : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionSettingsCopy(const ConnectionSettings* settings, QObject* parent = nullptr);

    // Safe on any thread.
    ConnectionValues values() const;

private slots:
    void refresh();

private:
    const ConnectionSettings* m_settings;
    mutable std::mutex m_mutex;
    ConnectionValues m_values;
};

class TraceSwitchCopy : public QObject
{
    Q_OBJECT
public:
    explicit TraceSwitchCopy(const AdditionalSettings* settings, QObject* parent = nullptr);

    // Safe on any thread.
    bool isOn() const { return m_on.load(std::memory_order_acquire); }

private slots:
    void refresh();

private:
    const AdditionalSettings* m_settings;
    std::atomic<bool> m_on{false};
};
