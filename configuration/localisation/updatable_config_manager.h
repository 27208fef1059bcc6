#pragma once

#include <QObject>
#include <QString>

#include <functional>

class ILocalizationManager;
class IUpdaterConfigurationFile;

// Switches the run to the catalogue and product texts a self-update delivered.
class IUpdatableConfigManager : public QObject
{
    Q_OBJECT
public:
    IUpdatableConfigManager() : QObject(nullptr) {}

    virtual bool checkFiles(const QString& configFile, const QString& localeFile) = 0;
    virtual bool applyFiles(const QString& configFile, const QString& localeFile) = 0;
    virtual bool restoreDefaults() = 0;

signals:
    void newVersionLoaded(uint date);
    void configVersionChanged();
};

class UpdatableConfigManager : public IUpdatableConfigManager
{
    Q_OBJECT
public:
    Q_INVOKABLE UpdatableConfigManager(IUpdaterConfigurationFile* configurationFile,
                                       ILocalizationManager* localizationManager);

    // Reads only the given files; safe on any thread.
    bool checkFiles(const QString& configFile, const QString& localeFile) override;

    // The overrides are read by catalogue reads and text lookups on the main thread, so
    // they change only there: called from another thread, these change nothing and give
    // false. The host's update-events sink hands its calls to the main thread through
    // the run's channel, which no ended event loop can leave waiting.
    bool applyFiles(const QString& configFile, const QString& localeFile) override;
    bool restoreDefaults() override;

private:
    bool applyFilesHere(const QString& configFile, const QString& localeFile);
    bool restoreDefaultsHere();
    bool runOnOwnThread(const std::function<bool()>& function);

    IUpdaterConfigurationFile* m_configurationFile;
    ILocalizationManager* m_localizationManager;
};
