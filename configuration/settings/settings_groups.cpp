/*
 * Constructors register each group's pointer type with Qt's meta-type system and otherwise leave
 * the bindable members to their own defaults; ComponentSettings' destructor removes its dynamic
 * properties. updatesFolder rewrites the stored folder on read for configurations older than 3.2,
 * and addComponent and clearComponents keep the list of selections and the group's dynamic
 * properties in step.
 */
#include "settings/settings_groups.h"

#include <QDir>
#include <QVersionNumber>

ConnectionSettings::ConnectionSettings()
{
    qRegisterMetaType<ConnectionSettings*>();
}

ConnectionSettings::~ConnectionSettings()
{
}

UpdatesSourceSettings::UpdatesSourceSettings()
{
    qRegisterMetaType<UpdatesSourceSettings*>();
}

UpdatesSourceSettings::~UpdatesSourceSettings()
{
}

AdditionalSettings::AdditionalSettings()
{
    qRegisterMetaType<AdditionalSettings*>();
}

AdditionalSettings::~AdditionalSettings()
{
}

DirectoriesSettings::DirectoriesSettings(AdditionalSettings* additionalSettings)
    : m_additionalSettings(additionalSettings)
{
    qRegisterMetaType<DirectoriesSettings*>();
}

DirectoriesSettings::~DirectoriesSettings()
{
}

ReportSettings::ReportSettings()
{
    qRegisterMetaType<ReportSettings*>();
}

ReportSettings::~ReportSettings()
{
}

ComponentSettings::ComponentSettings()
{
    qRegisterMetaType<ComponentSettings*>();
}

ComponentSettings::~ComponentSettings()
{
    clearComponents();
}

DownloadingSettings::DownloadingSettings()
{
    qRegisterMetaType<DownloadingSettings*>();
}

DownloadingSettings::~DownloadingSettings()
{
}

ShedulerSettings::ShedulerSettings()
{
    qRegisterMetaType<ShedulerSettings*>();
}

ShedulerSettings::~ShedulerSettings()
{
}

AgreementSettings::AgreementSettings()
{
    qRegisterMetaType<AgreementSettings*>();
}

AgreementSettings::~AgreementSettings()
{
}

SdkSettings::SdkSettings()
{
    qRegisterMetaType<SdkSettings*>();
}

SdkSettings::~SdkSettings()
{
}

BindableString* DirectoriesSettings::updatesFolder() const
{
    // An empty or missing ConfigVersion parses to an empty version, which sorts below 3.2; "3.10"
    // compares as 3.10, above it.
    static const QVersionNumber firstWithoutSuffix(3, 2);
    const QString configVersion =
        m_additionalSettings ? convertVariant<QString>(m_additionalSettings->configVersion()->constVariant())
                             : QString();
    if (QVersionNumber::fromString(configVersion) >= firstWithoutSuffix)
        return &m_UpdatesFolder;

    const QString folder = convertVariant<QString>(m_UpdatesFolder.constVariant());
    const QString suffix = QDir::toNativeSeparators(QStringLiteral("/Updates"));
    // Example, where '/' is the native separator: "/opt/app" becomes "/opt/app/Updates" and is
    // written back, so the next read finds the suffix and leaves it; an empty folder stays empty.
    if (!folder.isEmpty() && !folder.endsWith(suffix, Qt::CaseSensitive)) {
        m_UpdatesFolder.assignValue(folder + suffix);
        m_UpdatesFolder.notify();
    }
    return &m_UpdatesFolder;
}

ComponentSelectionPtr ComponentSettings::addComponent(const QString& name, const QString& group,
                                                     const QString& page)
{
    ComponentSelectionPtr selection(new ComponentSelection{name, group, page, {}});
    m_selections.append(selection);
    // Adding a name twice appends a second record and points the property at the newer one.
    setProperty(name.toLatin1().constData(), QVariant::fromValue(&selection->selected));
    return selection;
}

void ComponentSettings::clearComponents()
{
    for (const ComponentSelectionPtr& selection : qAsConst(m_selections))
        setProperty(selection->name.toLatin1().constData(), QVariant());
    m_selections.clear();
}
