#include "settings/default_settings.h"

namespace {

// Writes through the group's property WRITE, which copies the value and always notifies.
template <typename Value, typename Initial>
void writeDefault(QObject* group, const char* key, const Initial& initial)
{
    Value temporary;
    temporary.variant() = QVariant::fromValue(initial);
    group->setProperty(key, QVariant::fromValue(&temporary));
}

void writeBool(QObject* group, const char* key, bool value)
{
    writeDefault<BindableBool>(group, key, value);
}

void writeInt(QObject* group, const char* key, int value)
{
    writeDefault<BindableInteger>(group, key, value);
}

void writeText(QObject* group, const char* key, const char* value)
{
    writeDefault<BindableString>(group, key, QString::fromLatin1(value));
}

} // namespace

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
    writeInt(&m_sheduler, "PeriodValue", 1);
    writeBool(&m_sheduler, "UseTime", true);
    writeBool(&m_sheduler, "Monday", true);

    writeInt(&m_component, "ApplicationsOs", 1);

    writeBool(&m_updatesSource, "SourceQuorvaneServer", true);

    writeInt(&m_connection, "PortProxyServer", 8080);
    writeInt(&m_connection, "TimeoutConnection", 60);
    writeBool(&m_connection, "UsePassiveFtpMode", true);
    writeBool(&m_connection, "UseProxyServer", false);
    writeBool(&m_connection, "ByPassProxyServer", true);
    writeBool(&m_connection, "AutomaticallyDetectProxyServerSettings", false);
    writeBool(&m_connection, "DownloadPatches", true);
    writeBool(&m_connection, "RetranslateDiffs", true);

    writeBool(&m_additional, "CreateCrashDumpFile", true);
    writeBool(&m_additional, "TurnTrace", false);
    writeBool(&m_additional, "AddIconToTray", true);
    writeBool(&m_additional, "MinimizeProgramUponTermination", true);
    writeBool(&m_additional, "AnimateIcon", true);

    writeBool(&m_report, "DeleteIfSize", true);
    writeBool(&m_report, "SaveReportsToFile", true);
    writeBool(&m_report, "AppendToPreviousFile", true);
    writeInt(&m_report, "NumDayLifeLOgFileValue", 7);
    writeText(&m_report, "ReportFileName", "report.txt");
    writeText(&m_report, "SizeLogFileValue", "1048576");

    writeBool(&m_directories, "MoveToCustomFolder", false);
    writeBool(&m_directories, "ClearTempFolder", true);
    writeBool(&m_directories, "MoveToCurrentFolder", true);

    writeText(&m_sdk, "PrimaryIndexFileName", "u0607g.xml");
    writeText(&m_sdk, "PrimaryIndexRelativeUrlPath", "index");
}
