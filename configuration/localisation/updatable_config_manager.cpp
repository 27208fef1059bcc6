/*
 * Vets, installs and clears the override catalogue and products-text files, and announces each
 * switch through its signals. checkFiles only asks the configuration file and the localization
 * manager to validate. applyFiles and restoreDefaults run their work only on the object's own
 * thread; elsewhere they do nothing and return false. Both pointers from the constructor are used
 * without a null check.
 */
#include "localisation/updatable_config_manager.h"

#include "catalogue/updater_configuration_file.h"
#include "localisation/localization_manager.h"

#include <QDateTime>
#include <QThread>

UpdatableConfigManager::UpdatableConfigManager(IUpdaterConfigurationFile* configurationFile,
                                               ILocalizationManager* localizationManager)
    : m_configurationFile(configurationFile), m_localizationManager(localizationManager)
{
}

bool UpdatableConfigManager::checkFiles(const QString& configFile, const QString& localeFile)
{
    // An empty name skips that file; a catalogue that fails validation ends the check before the
    // locale file is looked at.
    if (!configFile.isEmpty() && !m_configurationFile->validate(configFile))
        return false;
    if (!localeFile.isEmpty())
        return m_localizationManager->fileExists(localeFile);
    return true;
}

bool UpdatableConfigManager::runOnOwnThread(const std::function<bool()>& function)
{
    // The && short-circuits, so from another thread the function is never run.
    return QThread::currentThread() == thread() && function();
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
        // Seconds since the epoch, as the uint that newVersionLoaded carries.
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
    // Kept as two separate statements so that both overrides are cleared even when the first clear
    // reports one.
    const bool catalogueOverridden = m_configurationFile->clearOverride();
    const bool textsOverridden = m_localizationManager->clearProductsOverride();
    // Nothing was overridden, so no signal is emitted and the caller gets false.
    if (!catalogueOverridden && !textsOverridden)
        return false;
    emit configVersionChanged();
    return true;
}
