#pragma once

#include <QObject>

class IUpdaterConfigurationFile;
class IUpdaterConfigurationModel;

class IUpdaterConfigurationLoader : public QObject
{
    Q_OBJECT
public:
    IUpdaterConfigurationLoader() : QObject(nullptr) {}
    virtual void load(IUpdaterConfigurationModel* model) = 0;
};

// Fills the model's catalogue maps and adds one selection per catalogue element.
// Run it before the settings file is loaded: only existing selections are read there.
class UpdaterConfigurationLoader : public IUpdaterConfigurationLoader
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit UpdaterConfigurationLoader(IUpdaterConfigurationFile* configFile);

    // Parse errors of the catalogue pass on before the model is touched.
    void load(IUpdaterConfigurationModel* model) override;

private:
    IUpdaterConfigurationFile* m_configFile;
};
