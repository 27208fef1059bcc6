/*
 * Implements the configuration model. Copying and comparing walk the ten settings groups one by
 * one through the generic settings-object helpers, and catalogue entries go into a map keyed by
 * string.
 */
#include "settings/updater_configuration_model.h"

#include "settings/settings_object_utils.h"

// m_directories is built before m_additional but only stores its address; it reads it later.
UpdaterConfigurationModel::UpdaterConfigurationModel()
{
    // Registers the pointer type with Qt's meta-type system so that it can be held in a QVariant.
    qRegisterMetaType<UpdaterConfigurationModel*>();
}

UpdaterConfigurationModel::~UpdaterConfigurationModel() = default;

void UpdaterConfigurationModel::assign(IUpdaterConfigurationModel* other)
{
    // Any of these calls may throw InvalidCastException on a class mismatch; groups copied before
    // the throwing one stay changed.
    copySettingsObject(additionalSettings(), other->additionalSettings());
    copySettingsObject(componentSettings(), other->componentSettings());
    copySettingsObject(connectionSettings(), other->connectionSettings());
    copySettingsObject(directoriesSettings(), other->directoriesSettings());
    copySettingsObject(downloadingSettings(), other->downloadingSettings());
    copySettingsObject(reportSettings(), other->reportSettings());
    copySettingsObject(sdkSettings(), other->sdkSettings());
    copySettingsObject(shedulerSettings(), other->shedulerSettings());
    copySettingsObject(updatesSourceSettings(), other->updatesSourceSettings());
    copySettingsObject(agreementSettings(), other->agreementSettings());
}

bool UpdaterConfigurationModel::equals(IUpdaterConfigurationModel* other)
{
    // The call comes before `&& equal` so that every group is still compared after a mismatch. The
    // result is false when any group differs.
    bool equal = true;
    equal = equalSettingsObjects(additionalSettings(), other->additionalSettings()) && equal;
    equal = equalSettingsObjects(componentSettings(), other->componentSettings()) && equal;
    equal = equalSettingsObjects(connectionSettings(), other->connectionSettings()) && equal;
    equal = equalSettingsObjects(directoriesSettings(), other->directoriesSettings()) && equal;
    equal = equalSettingsObjects(downloadingSettings(), other->downloadingSettings()) && equal;
    equal = equalSettingsObjects(reportSettings(), other->reportSettings()) && equal;
    equal = equalSettingsObjects(sdkSettings(), other->sdkSettings()) && equal;
    equal = equalSettingsObjects(shedulerSettings(), other->shedulerSettings()) && equal;
    equal = equalSettingsObjects(updatesSourceSettings(), other->updatesSourceSettings()) && equal;
    equal = equalSettingsObjects(agreementSettings(), other->agreementSettings()) && equal;
    return equal;
}

void UpdaterConfigurationModel::addCatalogueEntry(const QString& key, const CatalogueEntry& entry)
{
    // QMap::insert replaces the entry for an existing key, so the last entry added for a duplicate
    // key wins.
    m_catalogueMap.insert(key, entry);
}
