/*
 * Sets the factory values of the settings groups a DefaultSettings object owns, one key at a time.
 * Each writeDefaultSetting overload picks a Bindable type for its value (bool, int or text), wraps
 * the value in a temporary of that type and passes a pointer to it to the group's property of that
 * name, found through the group's meta-object. The constructor registers the DefaultSettings
 * pointer type and fills the groups. fillDefaults runs the same writes again.
 */
#include "settings/default_settings.h"

#include <QMetaProperty>

namespace {

// Writes through the group's property WRITE, which copies the value and always notifies.
// A name that is no writable property of the group changes nothing: a write by name
// to an unknown name would add a dynamic property, which the settings file would store.
template <typename Value, typename Initial>
void writeDefault(QObject* group, const char* key, const Initial& initial)
{
    // The property is looked up through the meta-object, not set by name, so that the guard below
    // catches both an unknown name (index -1) and a read-only property.
    const QMetaObject* meta = group->metaObject();
    const int index = meta->indexOfProperty(key);
    if (index < 0 || !meta->property(index).isWritable())
        return;
    // The temporary lives only for this call, so the pointer carried in the variant is valid only
    // until setProperty returns.
    Value temporary;
    temporary.variant() = QVariant::fromValue(initial);
    group->setProperty(key, QVariant::fromValue(&temporary));
}

} // namespace

void writeDefaultSetting(QObject* group, const char* key, bool value)
{
    writeDefault<BindableBool>(group, key, value);
}

void writeDefaultSetting(QObject* group, const char* key, int value)
{
    writeDefault<BindableInteger>(group, key, value);
}

void writeDefaultSetting(QObject* group, const char* key, const char* value)
{
    // The text is read as Latin-1, one character per byte.
    writeDefault<BindableString>(group, key, QString::fromLatin1(value));
}

DefaultSettings::DefaultSettings()
{
    // Registering the pointer type lets it be carried in a QVariant. Registering it again on a
    // later construction gives the same type id.
    qRegisterMetaType<DefaultSettings*>();
    fill();
}

void DefaultSettings::fillDefaults()
{
    fill();
}

void DefaultSettings::fill()
{
    // Only the keys named below are written. A group's other properties keep what they hold, both
    // here and when fillDefaults runs again.
    writeDefaultSetting(&m_sheduler, "PeriodValue", 1);
    writeDefaultSetting(&m_sheduler, "UseTime", true);
    writeDefaultSetting(&m_sheduler, "Monday", true);

    writeDefaultSetting(&m_component, "ApplicationsOs", 1);

    writeDefaultSetting(&m_updatesSource, "SourceQuorvaneServer", true);

    writeDefaultSetting(&m_connection, "PortProxyServer", 8080);
    writeDefaultSetting(&m_connection, "TimeoutConnection", 60);
    writeDefaultSetting(&m_connection, "UsePassiveFtpMode", true);
    writeDefaultSetting(&m_connection, "UseProxyServer", false);
    writeDefaultSetting(&m_connection, "ByPassProxyServer", true);
    writeDefaultSetting(&m_connection, "AutomaticallyDetectProxyServerSettings", false);
    writeDefaultSetting(&m_connection, "DownloadPatches", true);
    writeDefaultSetting(&m_connection, "RetranslateDiffs", true);

    writeDefaultSetting(&m_additional, "CreateCrashDumpFile", true);
    writeDefaultSetting(&m_additional, "TurnTrace", false);
    writeDefaultSetting(&m_additional, "AddIconToTray", true);
    writeDefaultSetting(&m_additional, "MinimizeProgramUponTermination", true);
    writeDefaultSetting(&m_additional, "AnimateIcon", true);

    writeDefaultSetting(&m_report, "DeleteIfSize", true);
    writeDefaultSetting(&m_report, "SaveReportsToFile", true);
    writeDefaultSetting(&m_report, "AppendToPreviousFile", true);
    writeDefaultSetting(&m_report, "NumDayLifeLOgFileValue", 7);
    writeDefaultSetting(&m_report, "ReportFileName", "report.txt");
    // This value is written as text, so it goes through the string overload and a BindableString
    // rather than an integer.
    writeDefaultSetting(&m_report, "SizeLogFileValue", "1048576");

    writeDefaultSetting(&m_directories, "MoveToCustomFolder", false);
    writeDefaultSetting(&m_directories, "ClearTempFolder", true);
    writeDefaultSetting(&m_directories, "MoveToCurrentFolder", true);

    writeDefaultSetting(&m_sdk, "PrimaryIndexFileName", "u0607g.xml");
    writeDefaultSetting(&m_sdk, "PrimaryIndexRelativeUrlPath", "index");
}
