/*
 * Declares an interface that hands out one settings group object per category, and
 * DefaultSettings, which owns the eight groups as members and returns their addresses. The same
 * groups can be reached by name through read-only properties whose names start with Default. The
 * invocable constructor lets the meta-object system create the object.
 */
#pragma once

#include "settings/settings_groups.h"

// Factory defaults of the settings, read for keys missing from the settings file and by
// the settings dialog's restore-defaults action.
class IDefaultSettings : public QObject
{
    Q_OBJECT
public:
    // The object is created with no parent, so whoever creates it must delete it.
    IDefaultSettings() : QObject(nullptr) {}

    // Puts the factory values back into the groups the getters return, overwriting changes made
    // through them.
    virtual void fillDefaults() = 0;
    virtual ShedulerSettings* shedulerSettings() = 0;
    virtual ConnectionSettings* connectionSettings() = 0;
    virtual AdditionalSettings* additionalSettings() = 0;
    virtual DirectoriesSettings* directoriesSettings() = 0;
    virtual ReportSettings* reportSettings() = 0;
    virtual SdkSettings* sdkSettings() = 0;
    virtual UpdatesSourceSettings* updatesSourceSettings() = 0;
    virtual ComponentSettings* componentSettings() = 0;
};

// Sets one default by key through the group's property. A key the group does not
// have, or one of another type, has no effect.
void writeDefaultSetting(QObject* group, const char* key, bool value);
void writeDefaultSetting(QObject* group, const char* key, int value);
void writeDefaultSetting(QObject* group, const char* key, const char* value);

class DefaultSettings : public IDefaultSettings
{
    Q_OBJECT
    Q_PROPERTY(ConnectionSettings* DefaultConnectionSettings READ connectionSettings)
    Q_PROPERTY(AdditionalSettings* DefaultAdditionalSettings READ additionalSettings)
    Q_PROPERTY(DirectoriesSettings* DefaultDirectoriesSettings READ directoriesSettings)
    Q_PROPERTY(ReportSettings* DefaultReportSettings READ reportSettings)
    Q_PROPERTY(SdkSettings* DefaultSdkSettings READ sdkSettings)
    Q_PROPERTY(UpdatesSourceSettings* DefaultUpdatesSourceSettings READ updatesSourceSettings)
    Q_PROPERTY(ComponentSettings* DefaultComponentSettings READ componentSettings)
    Q_PROPERTY(ShedulerSettings* DefaultShedulerSettings READ shedulerSettings)
public:
    Q_INVOKABLE DefaultSettings();

    void fillDefaults() override;
    // Each getter returns the address of a member, which is never null and stays valid as long as
    // this object lives.
    ShedulerSettings* shedulerSettings() override { return &m_sheduler; }
    ConnectionSettings* connectionSettings() override { return &m_connection; }
    AdditionalSettings* additionalSettings() override { return &m_additional; }
    DirectoriesSettings* directoriesSettings() override { return &m_directories; }
    ReportSettings* reportSettings() override { return &m_report; }
    SdkSettings* sdkSettings() override { return &m_sdk; }
    UpdatesSourceSettings* updatesSourceSettings() override { return &m_updatesSource; }
    ComponentSettings* componentSettings() override { return &m_component; }

private:
    void fill();

    ConnectionSettings m_connection;
    AdditionalSettings m_additional;
    // Takes the address of m_additional, which is declared above and so is already constructed.
    // Moving that declaration below this one would pass a pointer to a member not yet constructed.
    DirectoriesSettings m_directories{&m_additional};
    ReportSettings m_report;
    SdkSettings m_sdk;
    UpdatesSourceSettings m_updatesSource;
    ComponentSettings m_component;
    ShedulerSettings m_sheduler;
};
