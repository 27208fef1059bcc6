/*
 * Declares the configuration model interface and its implementation, which owns the ten settings
 * groups as member objects plus two string-keyed maps. Callers reach the groups through pointer
 * accessors in mutable and const forms. The implementation also exposes each group as a read-only
 * Qt property, so the meta-object system can find them by name. assign and equals combine two
 * models group by group.
 */
#pragma once

#include "catalogue/catalogue_records.h"
#include "settings/settings_groups.h"

#include <QMap>

using CatalogueMap = QMap<QString, CatalogueEntry>;
using FidgetyMap = QMap<QString, QString>;

// The whole configuration of a run: the ten settings groups and the catalogue maps.
class IUpdaterConfigurationModel : public QObject
{
    Q_OBJECT
public:
    // With no QObject parent, no parent deletes the model; whoever creates it owns it.
    IUpdaterConfigurationModel() : QObject(nullptr) {}

    // Both maps are returned by reference, so callers change the model's own maps directly.
    virtual FidgetyMap& fidgetyMap() = 0;
    virtual CatalogueMap& catalogueMap() = 0;
    // The other model is read only through its accessors, so any implementation of this interface
    // can be the other side.
    virtual void assign(IUpdaterConfigurationModel* other) = 0;
    virtual bool equals(IUpdaterConfigurationModel* other) = 0;

    // These pointers refer to objects inside the model and stay valid only as long as the model
    // does.
    virtual ConnectionSettings* connectionSettings() = 0;
    virtual UpdatesSourceSettings* updatesSourceSettings() = 0;
    virtual DirectoriesSettings* directoriesSettings() = 0;
    virtual AdditionalSettings* additionalSettings() = 0;
    virtual ReportSettings* reportSettings() = 0;
    virtual ComponentSettings* componentSettings() = 0;
    virtual DownloadingSettings* downloadingSettings() = 0;
    virtual ShedulerSettings* shedulerSettings() = 0;
    virtual SdkSettings* sdkSettings() = 0;
    virtual AgreementSettings* agreementSettings() = 0;

    // Const overloads give read-only access to callers that hold a const model.
    virtual const ConnectionSettings* connectionSettings() const = 0;
    virtual const UpdatesSourceSettings* updatesSourceSettings() const = 0;
    virtual const DirectoriesSettings* directoriesSettings() const = 0;
    virtual const AdditionalSettings* additionalSettings() const = 0;
    virtual const ReportSettings* reportSettings() const = 0;
    virtual const ComponentSettings* componentSettings() const = 0;
    virtual const DownloadingSettings* downloadingSettings() const = 0;
    virtual const ShedulerSettings* shedulerSettings() const = 0;
    virtual const SdkSettings* sdkSettings() const = 0;
    virtual const AgreementSettings* agreementSettings() const = 0;

    virtual void addCatalogueEntry(const QString& key, const CatalogueEntry& entry) = 0;
};

// Every group is a member object, so all groups are created and destroyed together with the model.
class UpdaterConfigurationModel : public IUpdaterConfigurationModel
{
    Q_OBJECT
    Q_PROPERTY(ComponentSettings* UpdaterComponentSettings READ componentSettingsProperty)
    Q_PROPERTY(ConnectionSettings* UpdaterConnectionSettings READ connectionSettingsProperty)
    Q_PROPERTY(DirectoriesSettings* UpdaterDirectoriesSettings READ directoriesSettingsProperty)
    Q_PROPERTY(UpdatesSourceSettings* SourceSettings READ updatesSourceSettingsProperty)
    Q_PROPERTY(AdditionalSettings* UpdaterAdditionalSettings READ additionalSettingsProperty)
    Q_PROPERTY(ReportSettings* UpdaterReportSettings READ reportSettingsProperty)
    Q_PROPERTY(DownloadingSettings* UpdaterDownloadingSettings READ downloadingSettingsProperty)
    Q_PROPERTY(ShedulerSettings* UpdaterShedulerSettings READ shedulerSettingsProperty)
    Q_PROPERTY(SdkSettings* UpdaterSdkSettings READ sdkSettingsProperty)
    Q_PROPERTY(AgreementSettings* UpdaterAgreementSettings READ agreementSettingsProperty)
public:
    // Q_INVOKABLE lets the meta-object system construct an instance, for example through
    // QMetaObject::newInstance.
    Q_INVOKABLE UpdaterConfigurationModel();
    ~UpdaterConfigurationModel() override;

    FidgetyMap& fidgetyMap() override { return m_fidgetyMap; }
    CatalogueMap& catalogueMap() override { return m_catalogueMap; }
    void assign(IUpdaterConfigurationModel* other) override;
    bool equals(IUpdaterConfigurationModel* other) override;

    ConnectionSettings* connectionSettings() override { return &m_connection; }
    UpdatesSourceSettings* updatesSourceSettings() override { return &m_updatesSource; }
    DirectoriesSettings* directoriesSettings() override { return &m_directories; }
    AdditionalSettings* additionalSettings() override { return &m_additional; }
    ReportSettings* reportSettings() override { return &m_report; }
    ComponentSettings* componentSettings() override { return &m_component; }
    DownloadingSettings* downloadingSettings() override { return &m_downloading; }
    ShedulerSettings* shedulerSettings() override { return &m_sheduler; }
    SdkSettings* sdkSettings() override { return &m_sdk; }
    AgreementSettings* agreementSettings() override { return &m_agreement; }

    const ConnectionSettings* connectionSettings() const override { return &m_connection; }
    const UpdatesSourceSettings* updatesSourceSettings() const override { return &m_updatesSource; }
    const DirectoriesSettings* directoriesSettings() const override { return &m_directories; }
    const AdditionalSettings* additionalSettings() const override { return &m_additional; }
    const ReportSettings* reportSettings() const override { return &m_report; }
    const ComponentSettings* componentSettings() const override { return &m_component; }
    const DownloadingSettings* downloadingSettings() const override { return &m_downloading; }
    const ShedulerSettings* shedulerSettings() const override { return &m_sheduler; }
    const SdkSettings* sdkSettings() const override { return &m_sdk; }
    const AgreementSettings* agreementSettings() const override { return &m_agreement; }

    void addCatalogueEntry(const QString& key, const CatalogueEntry& entry) override;

private:
    // Each Q_PROPERTY reads through one of these. They are const yet hand out a mutable pointer
    // via const_cast, so a property read yields the same group object that the non-const accessors
    // return.
    ConnectionSettings* connectionSettingsProperty() const { return const_cast<ConnectionSettings*>(&m_connection); }
    UpdatesSourceSettings* updatesSourceSettingsProperty() const { return const_cast<UpdatesSourceSettings*>(&m_updatesSource); }
    DirectoriesSettings* directoriesSettingsProperty() const { return const_cast<DirectoriesSettings*>(&m_directories); }
    AdditionalSettings* additionalSettingsProperty() const { return const_cast<AdditionalSettings*>(&m_additional); }
    ReportSettings* reportSettingsProperty() const { return const_cast<ReportSettings*>(&m_report); }
    ComponentSettings* componentSettingsProperty() const { return const_cast<ComponentSettings*>(&m_component); }
    DownloadingSettings* downloadingSettingsProperty() const { return const_cast<DownloadingSettings*>(&m_downloading); }
    ShedulerSettings* shedulerSettingsProperty() const { return const_cast<ShedulerSettings*>(&m_sheduler); }
    SdkSettings* sdkSettingsProperty() const { return const_cast<SdkSettings*>(&m_sdk); }
    AgreementSettings* agreementSettingsProperty() const { return const_cast<AgreementSettings*>(&m_agreement); }

    // Members are built in declaration order; the order matters here only because of the pointer
    // that m_directories takes.
    ComponentSettings m_component;
    ConnectionSettings m_connection;
    UpdatesSourceSettings m_updatesSource;
    // Points at the sibling m_additional, which is constructed after m_directories.
    // DirectoriesSettings must not dereference it in its own constructor, and the two share the
    // model's lifetime.
    DirectoriesSettings m_directories{&m_additional};
    ReportSettings m_report;
    AdditionalSettings m_additional;
    DownloadingSettings m_downloading;
    ShedulerSettings m_sheduler;
    SdkSettings m_sdk;
    AgreementSettings m_agreement;
    // Catalogue entries kept in key order, filled by addCatalogueEntry or through catalogueMap().
    CatalogueMap m_catalogueMap;
    // Reached only by reference through fidgetyMap(); nothing in this class fills it.
    FidgetyMap m_fidgetyMap;
};
