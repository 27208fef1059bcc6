#include "settings/default_settings.h"

#include <stdexcept>
#include <string>

namespace {

// Writes through the group's property WRITE, which copies the value and always notifies.
template <typename Value, typename Initial>
void writeDefault(QObject* group, const char* key, const Initial& initial)
{
    Value temporary;
    temporary.variant() = QVariant::fromValue(initial);
    if (!group->setProperty(key, QVariant::fromValue(&temporary)))
        throw std::logic_error(std::string("No settings key \"") + key + "\" of this type in " +
                               group->metaObject()->className());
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
    writeDefault<BindableString>(group, key, QString::fromLatin1(value));
}

DefaultSettings::DefaultSettings()
{
    qRegisterMetaType<DefaultSettings*>();
    fill();
}

void DefaultSettings::fillDefaults()
{
    fill();
}

void DefaultSettings::fill()
{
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
    writeDefaultSetting(&m_report, "SizeLogFileValue", "1048576");

    writeDefaultSetting(&m_directories, "MoveToCustomFolder", false);
    writeDefaultSetting(&m_directories, "ClearTempFolder", true);
    writeDefaultSetting(&m_directories, "MoveToCurrentFolder", true);

    writeDefaultSetting(&m_sdk, "PrimaryIndexFileName", "u0607g.xml");
    writeDefaultSetting(&m_sdk, "PrimaryIndexRelativeUrlPath", "index");
}
