#pragma once

#include <QObject>
#include <QString>

class IDefaultSettings;
class IUpdaterConfigurationModel;

// Reads and writes settings groups in the INI file "updater.ini".
class IConfigurationFileManager : public QObject
{
    Q_OBJECT
public:
    IConfigurationFileManager() : QObject(nullptr) {}

    virtual void saveSettings(QObject* settings, const QString& fileName) = 0;
    // A key missing from the file takes the same key of defaults, when given.
    virtual void loadSettings(QObject* settings, const QString& fileName, QObject* defaults) = 0;
    virtual QString fileName() const = 0;

    void loadModel(IUpdaterConfigurationModel* model, const QString& fileName, IDefaultSettings* defaults);
    void saveModel(IUpdaterConfigurationModel* model, const QString& fileName);
};

class ConfigurationFileManager : public IConfigurationFileManager
{
    Q_OBJECT
public:
    // "updater.ini" next to the executable.
    Q_INVOKABLE ConfigurationFileManager();
    // "updater.ini" in the given folder.
    explicit ConfigurationFileManager(const QString& directory);

    // The file holds the proxy credentials: a save never adds permissions. A new file
    // gets 0600; an existing one keeps its mode without the bits for others.
    void saveSettings(QObject* settings, const QString& fileName) override;
    void loadSettings(QObject* settings, const QString& fileName, QObject* defaults) override;
    QString fileName() const override { return m_fileName; }

private:
    QString m_fileName;
};
