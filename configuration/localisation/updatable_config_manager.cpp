#include "localisation/updatable_config_manager.h"

#include "catalogue/updater_configuration_file.h"
#include "localisation/localization_manager.h"

#include <QDateTime>
#include <QMetaObject>
#include <QThread>

UpdatableConfigManager::UpdatableConfigManager(IUpdaterConfigurationFile* configurationFile,
                                               ILocalizationManager* localizationManager)
    : m_configurationFile(configurationFile), m_localizationManager(localizationManager)
{
}

bool UpdatableConfigManager::checkFiles(const QString& configFile, const QString& localeFile)
{
    if (!configFile.isEmpty() && !m_configurationFile->validate(configFile))
        return false;
    if (!localeFile.isEmpty())
        return m_localizationManager->fileExists(localeFile);
    return true;
}

bool UpdatableConfigManager::runOnOwnThread(const std::function<bool()>& function)
{
    if (QThread::currentThread() == thread())
        return function();
    // The call travels by member atomics rather than inside the queued functor: Qt's own
    // hand-over is invisible to the thread sanitizer, these make the ordering explicit.
    std::lock_guard<std::mutex> oneAtATime(m_callMutex);
    PendingCall call{function, {false}};
    m_pendingCall.store(&call, std::memory_order_release);
    QMetaObject::invokeMethod(this, "runPendingCall", Qt::BlockingQueuedConnection);
    m_pendingCall.store(nullptr, std::memory_order_relaxed);
    return call.result.load(std::memory_order_acquire);
}

void UpdatableConfigManager::runPendingCall()
{
    PendingCall* call = m_pendingCall.load(std::memory_order_acquire);
    if (call)
        call->result.store(call->function(), std::memory_order_release);
}

bool UpdatableConfigManager::applyFiles(const QString& configFile, const QString& localeFile)
{
    return runOnOwnThread([&] { return applyFilesHere(configFile, localeFile); });
}

bool UpdatableConfigManager::restoreDefaults()
{
    return runOnOwnThread([this] { return restoreDefaultsHere(); });
}

bool UpdatableConfigManager::applyFilesHere(const QString& configFile, const QString& localeFile)
{
    try {
        if (!configFile.isEmpty())
            m_configurationFile->setOverrideFileName(configFile);
        if (!localeFile.isEmpty())
            m_localizationManager->setProductsOverrideFile(localeFile);
        const uint date = QDateTime::currentDateTime().toTime_t();
        emit newVersionLoaded(date);
        emit configVersionChanged();
        return true;
    } catch (...) {
        // A directly connected listener that failed (say, on an unreadable catalogue)
        // sends everybody back to the default files.
        restoreDefaultsHere();
        return false;
    }
}

bool UpdatableConfigManager::restoreDefaultsHere()
{
    const bool catalogueOverridden = m_configurationFile->clearOverride();
    const bool textsOverridden = m_localizationManager->clearProductsOverride();
    if (!catalogueOverridden && !textsOverridden)
        return false;
    emit configVersionChanged();
    return true;
}
