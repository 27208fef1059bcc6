/*
 * Declares the settings groups as QObjects whose Qt properties each hand out a pointer to a
 * mutable bindable member, so code working through the meta-object system can reach each key by
 * its property name and read or change it through that pointer. A property write takes another
 * bindable object and copies its value in through writeBindableFrom. Keys declared without WRITE
 * can only change through the pointer their getter returns. DirectoriesSettings keeps a pointer to
 * an AdditionalSettings to read ConfigVersion, and ComponentSettings adds and removes dynamic
 * properties at run time, one for each catalogue element.
 */
#pragma once

#include "bindable/bindable_object.h"

#include <QList>
#include <QSharedPointer>

// Base of the ten settings groups. Every key is a Qt property whose value is a pointer
// to a value object the group owns for its whole life.
class ISettings : public QObject
{
    Q_OBJECT
public:
    // No parent is given, so a group's lifetime is left to whoever creates it and not to a Qt
    // object tree.
    ISettings() : QObject(nullptr) {}
};

// One catalogue element offered for selection; shared by its holders.
struct ComponentSelection
{
    // Also the name of the dynamic property ComponentSettings sets for this element, taken as
    // Latin-1, so a character outside Latin-1 becomes '?' in the property name.
    QString name;
    QString group;
    QString page;
    // The dynamic property named after this element points at this member, so the record must
    // outlive the property; ComponentSettings clears the properties before it drops its list.
    BindableBool selected;
};

using ComponentSelectionPtr = QSharedPointer<ComponentSelection>;

// A property WRITE copies the source's value, converted to the member's type, and always
// notifies. The source is only read; a null source changes nothing.
template <typename Member>
void writeBindableFrom(Member& member, const BindableObject* source)
{
    if (!source)
        return;
    // The value is assigned before notify, so anything notified already sees the new value.
    member.assignValue(source->constVariant());
    member.notify();
}

// Connection and proxy keys. Five of them (UseSpecifiedProxyServerSettings, AddressProxyServer,
// UseAuthenticationProxyServer, UserNameProxyServer and PasswordProxyServer) have no WRITE, so a
// property write through the meta-object system fails for them and they change only through the
// pointer their getter returns.
class ConnectionSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableInteger* TimeoutConnection READ timeoutConnection WRITE setTimeoutConnection)
    Q_PROPERTY(BindableBool* UsePassiveFtpMode READ usePassiveFtpMode WRITE setUsePassiveFtpMode)
    Q_PROPERTY(BindableBool* UseProxyServer READ useProxyServer WRITE setUseProxyServer)
    Q_PROPERTY(BindableBool* AutomaticallyDetectProxyServerSettings READ automaticallyDetectProxyServerSettings WRITE setAutomaticallyDetectProxyServerSettings)
    Q_PROPERTY(BindableBool* UseSpecifiedProxyServerSettings READ useSpecifiedProxyServerSettings)
    Q_PROPERTY(BindableString* AddressProxyServer READ addressProxyServer)
    Q_PROPERTY(BindableInteger* PortProxyServer READ portProxyServer WRITE setPortProxyServer)
    Q_PROPERTY(BindableBool* UseAuthenticationProxyServer READ useAuthenticationProxyServer)
    Q_PROPERTY(BindableString* UserNameProxyServer READ userNameProxyServer)
    Q_PROPERTY(BindableString* PasswordProxyServer READ passwordProxyServer)
    Q_PROPERTY(BindableBool* ByPassProxyServer READ byPassProxyServer WRITE setByPassProxyServer)
    Q_PROPERTY(BindableBool* DownloadPatches READ downloadPatches WRITE setDownloadPatches)
    Q_PROPERTY(BindableBool* RetranslateDiffs READ retranslateDiffs WRITE setRetranslateDiffs)
public:
    // Q_INVOKABLE lets the meta-object system construct the group with no arguments, as
    // QMetaObject::newInstance needs.
    Q_INVOKABLE ConnectionSettings();
    ~ConnectionSettings() override;

    // Each READ returns a pointer into the group, valid for the group's whole life; a caller can
    // change the value through it, even from a const group.
    BindableInteger* timeoutConnection() const { return &m_TimeoutConnection; }
    void setTimeoutConnection(const BindableObject* source) { writeBindableFrom(m_TimeoutConnection, source); }
    BindableBool* usePassiveFtpMode() const { return &m_UsePassiveFtpMode; }
    void setUsePassiveFtpMode(const BindableObject* source) { writeBindableFrom(m_UsePassiveFtpMode, source); }
    BindableBool* useProxyServer() const { return &m_UseProxyServer; }
    void setUseProxyServer(const BindableObject* source) { writeBindableFrom(m_UseProxyServer, source); }
    BindableBool* automaticallyDetectProxyServerSettings() const { return &m_AutomaticallyDetectProxyServerSettings; }
    void setAutomaticallyDetectProxyServerSettings(const BindableObject* source) { writeBindableFrom(m_AutomaticallyDetectProxyServerSettings, source); }
    BindableBool* useSpecifiedProxyServerSettings() const { return &m_UseSpecifiedProxyServerSettings; }
    BindableString* addressProxyServer() const { return &m_AddressProxyServer; }
    BindableInteger* portProxyServer() const { return &m_PortProxyServer; }
    void setPortProxyServer(const BindableObject* source) { writeBindableFrom(m_PortProxyServer, source); }
    BindableBool* useAuthenticationProxyServer() const { return &m_UseAuthenticationProxyServer; }
    BindableString* userNameProxyServer() const { return &m_UserNameProxyServer; }
    BindableString* passwordProxyServer() const { return &m_PasswordProxyServer; }
    BindableBool* byPassProxyServer() const { return &m_ByPassProxyServer; }
    void setByPassProxyServer(const BindableObject* source) { writeBindableFrom(m_ByPassProxyServer, source); }
    BindableBool* downloadPatches() const { return &m_DownloadPatches; }
    void setDownloadPatches(const BindableObject* source) { writeBindableFrom(m_DownloadPatches, source); }
    BindableBool* retranslateDiffs() const { return &m_RetranslateDiffs; }
    void setRetranslateDiffs(const BindableObject* source) { writeBindableFrom(m_RetranslateDiffs, source); }

private:
    // Members are mutable so the const getters can return non-const pointers to them.
    mutable BindableInteger m_TimeoutConnection;
    mutable BindableBool m_UsePassiveFtpMode;
    mutable BindableBool m_UseProxyServer;
    mutable BindableBool m_AutomaticallyDetectProxyServerSettings;
    mutable BindableBool m_UseSpecifiedProxyServerSettings;
    mutable BindableString m_AddressProxyServer;
    mutable BindableInteger m_PortProxyServer;
    mutable BindableBool m_UseAuthenticationProxyServer;
    mutable BindableString m_UserNameProxyServer;
    mutable BindableString m_PasswordProxyServer;
    mutable BindableBool m_ByPassProxyServer;
    mutable BindableBool m_DownloadPatches;
    mutable BindableBool m_RetranslateDiffs;
};

// Three keys, of which only SourceQuorvaneServer can be set by a property write; SourceCustomPath
// and SourceCustom change only through their pointers.
class UpdatesSourceSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableString* SourceCustomPath READ sourceCustomPath)
    Q_PROPERTY(BindableBool* SourceCustom READ sourceCustom)
    Q_PROPERTY(BindableBool* SourceQuorvaneServer READ sourceQuorvaneServer WRITE setSourceQuorvaneServer)
public:
    Q_INVOKABLE UpdatesSourceSettings();
    ~UpdatesSourceSettings() override;

    BindableString* sourceCustomPath() const { return &m_SourceCustomPath; }
    BindableBool* sourceCustom() const { return &m_SourceCustom; }
    BindableBool* sourceQuorvaneServer() const { return &m_SourceQuorvaneServer; }
    void setSourceQuorvaneServer(const BindableObject* source) { writeBindableFrom(m_SourceQuorvaneServer, source); }

private:
    mutable BindableString m_SourceCustomPath;
    mutable BindableBool m_SourceCustom;
    mutable BindableBool m_SourceQuorvaneServer;
};

// Holds ConfigVersion, which DirectoriesSettings::updatesFolder reads to decide whether to append
// the "/Updates" suffix; ReturnCodeDesc and ConfigVersion have no WRITE, so only their pointers
// change them.
class AdditionalSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableBool* CreateCrashDumpFile READ createCrashDumpFile WRITE setCreateCrashDumpFile)
    Q_PROPERTY(BindableBool* TurnTrace READ turnTrace WRITE setTurnTrace)
    Q_PROPERTY(BindableBool* AddIconToTray READ addIconToTray WRITE setAddIconToTray)
    Q_PROPERTY(BindableBool* MinimizeProgramUponTermination READ minimizeProgramUponTermination WRITE setMinimizeProgramUponTermination)
    Q_PROPERTY(BindableBool* AnimateIcon READ animateIcon WRITE setAnimateIcon)
    Q_PROPERTY(BindableString* ReturnCodeDesc READ returnCodeDesc)
    Q_PROPERTY(BindableString* ConfigVersion READ configVersion)
public:
    // This constructor is not Q_INVOKABLE, so QMetaObject::newInstance cannot create this group
    // the way it can the others.
    AdditionalSettings();
    ~AdditionalSettings() override;

    BindableBool* createCrashDumpFile() const { return &m_CreateCrashDumpFile; }
    void setCreateCrashDumpFile(const BindableObject* source) { writeBindableFrom(m_CreateCrashDumpFile, source); }
    BindableBool* turnTrace() const { return &m_TurnTrace; }
    void setTurnTrace(const BindableObject* source) { writeBindableFrom(m_TurnTrace, source); }
    BindableBool* addIconToTray() const { return &m_AddIconToTray; }
    void setAddIconToTray(const BindableObject* source) { writeBindableFrom(m_AddIconToTray, source); }
    BindableBool* minimizeProgramUponTermination() const { return &m_MinimizeProgramUponTermination; }
    void setMinimizeProgramUponTermination(const BindableObject* source) { writeBindableFrom(m_MinimizeProgramUponTermination, source); }
    BindableBool* animateIcon() const { return &m_AnimateIcon; }
    void setAnimateIcon(const BindableObject* source) { writeBindableFrom(m_AnimateIcon, source); }
    BindableString* returnCodeDesc() const { return &m_ReturnCodeDesc; }
    BindableString* configVersion() const { return &m_ConfigVersion; }

private:
    mutable BindableBool m_CreateCrashDumpFile;
    mutable BindableBool m_TurnTrace;
    mutable BindableBool m_AddIconToTray;
    mutable BindableBool m_MinimizeProgramUponTermination;
    mutable BindableBool m_AnimateIcon;
    mutable BindableString m_ReturnCodeDesc;
    mutable BindableString m_ConfigVersion;
};

// Directory keys. UpdatesFolder is the one getter here with logic: on read it may rewrite its own
// stored value, depending on the ConfigVersion of the AdditionalSettings given at construction.
// TempFolder has no WRITE.
class DirectoriesSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableBool* MoveToCurrentFolder READ moveToCurrentFolder WRITE setMoveToCurrentFolder)
    Q_PROPERTY(BindableBool* MoveToCustomFolder READ moveToCustomFolder WRITE setMoveToCustomFolder)
    Q_PROPERTY(BindableString* UpdatesFolder READ updatesFolder WRITE setUpdatesFolder)
    Q_PROPERTY(BindableString* TempFolder READ tempFolder)
    Q_PROPERTY(BindableBool* ClearTempFolder READ clearTempFolder WRITE setClearTempFolder)
public:
    // The pointer is stored as given and the destructor does not delete it; it must stay valid for
    // this group's life or be null, and a null one makes updatesFolder treat the version as empty.
    Q_INVOKABLE explicit DirectoriesSettings(AdditionalSettings* additionalSettings);
    ~DirectoriesSettings() override;

    BindableBool* moveToCurrentFolder() const { return &m_MoveToCurrentFolder; }
    void setMoveToCurrentFolder(const BindableObject* source) { writeBindableFrom(m_MoveToCurrentFolder, source); }
    BindableBool* moveToCustomFolder() const { return &m_MoveToCustomFolder; }
    void setMoveToCustomFolder(const BindableObject* source) { writeBindableFrom(m_MoveToCustomFolder, source); }
    // Adds "/Updates" to the stored folder while ConfigVersion is below 3.2.
    BindableString* updatesFolder() const;
    // Stores the source's value unchanged; any suffix is added on the next read. Example: writing
    // "/data" while ConfigVersion is "3.0", then reading, gives "/data/Updates" where '/' is the
    // native separator.
    void setUpdatesFolder(const BindableObject* source) { writeBindableFrom(m_UpdatesFolder, source); }
    BindableString* tempFolder() const { return &m_TempFolder; }
    BindableBool* clearTempFolder() const { return &m_ClearTempFolder; }
    void setClearTempFolder(const BindableObject* source) { writeBindableFrom(m_ClearTempFolder, source); }
    AdditionalSettings* additionalSettings() const { return m_additionalSettings; }

private:
    // Not owned; may be null.
    AdditionalSettings* m_additionalSettings;
    mutable BindableBool m_MoveToCurrentFolder;
    mutable BindableBool m_MoveToCustomFolder;
    mutable BindableString m_UpdatesFolder;
    mutable BindableString m_TempFolder;
    mutable BindableBool m_ClearTempFolder;
};

// Report file keys; DeleteIfNumDay and NoChangeLogFile have no WRITE and change only through their
// pointers, while the other six can be set by property writes.
class ReportSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableBool* SaveReportsToFile READ saveReportsToFile WRITE setSaveReportsToFile)
    Q_PROPERTY(BindableBool* AppendToPreviousFile READ appendToPreviousFile WRITE setAppendToPreviousFile)
    Q_PROPERTY(BindableString* SizeLogFileValue READ sizeLogFileValue WRITE setSizeLogFileValue)
    Q_PROPERTY(BindableString* ReportFileName READ reportFileName WRITE setReportFileName)
    Q_PROPERTY(BindableBool* DeleteIfSize READ deleteIfSize WRITE setDeleteIfSize)
    Q_PROPERTY(BindableBool* DeleteIfNumDay READ deleteIfNumDay)
    Q_PROPERTY(BindableBool* NoChangeLogFile READ noChangeLogFile)
    Q_PROPERTY(BindableInteger* NumDayLifeLOgFileValue READ numDayLifeLOgFileValue WRITE setNumDayLifeLOgFileValue)
public:
    Q_INVOKABLE ReportSettings();
    ~ReportSettings() override;

    BindableBool* saveReportsToFile() const { return &m_SaveReportsToFile; }
    void setSaveReportsToFile(const BindableObject* source) { writeBindableFrom(m_SaveReportsToFile, source); }
    BindableBool* appendToPreviousFile() const { return &m_AppendToPreviousFile; }
    void setAppendToPreviousFile(const BindableObject* source) { writeBindableFrom(m_AppendToPreviousFile, source); }
    BindableString* sizeLogFileValue() const { return &m_SizeLogFileValue; }
    void setSizeLogFileValue(const BindableObject* source) { writeBindableFrom(m_SizeLogFileValue, source); }
    BindableString* reportFileName() const { return &m_ReportFileName; }
    void setReportFileName(const BindableObject* source) { writeBindableFrom(m_ReportFileName, source); }
    BindableBool* deleteIfSize() const { return &m_DeleteIfSize; }
    void setDeleteIfSize(const BindableObject* source) { writeBindableFrom(m_DeleteIfSize, source); }
    BindableBool* deleteIfNumDay() const { return &m_DeleteIfNumDay; }
    BindableBool* noChangeLogFile() const { return &m_NoChangeLogFile; }
    // The getter keeps the property's spelling as it stands, since the property is looked up by
    // that name and renaming it would change what is found.
    BindableInteger* numDayLifeLOgFileValue() const { return &m_NumDayLifeLOgFileValue; }
    void setNumDayLifeLOgFileValue(const BindableObject* source) { writeBindableFrom(m_NumDayLifeLOgFileValue, source); }

private:
    mutable BindableBool m_SaveReportsToFile;
    mutable BindableBool m_AppendToPreviousFile;
    mutable BindableString m_SizeLogFileValue;
    mutable BindableString m_ReportFileName;
    mutable BindableBool m_DeleteIfSize;
    mutable BindableBool m_DeleteIfNumDay;
    mutable BindableBool m_NoChangeLogFile;
    mutable BindableInteger m_NumDayLifeLOgFileValue;
};

// Besides ApplicationsOs, carries one dynamic property for each added catalogue element, named by
// the element and holding a pointer to its selected flag; m_selections keeps each record alive
// while its property exists.
class ComponentSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableInteger* ApplicationsOs READ applicationsOs WRITE setApplicationsOs)
public:
    Q_INVOKABLE ComponentSettings();
    ~ComponentSettings() override;

    BindableInteger* applicationsOs() const { return &m_ApplicationsOs; }
    void setApplicationsOs(const BindableObject* source) { writeBindableFrom(m_ApplicationsOs, source); }

    // List entry and dynamic property are added together; the list keeps the record alive.
    ComponentSelectionPtr addComponent(const QString& name, const QString& group, const QString& page);
    // In the order of the addComponent calls; a name added twice appears twice.
    const QList<ComponentSelectionPtr>& selections() const { return m_selections; }
    // Removes each element's dynamic property, then drops the list; a record still held elsewhere
    // through a ComponentSelectionPtr lives on, but no property points at it any more.
    void clearComponents();

private:
    // The group's share of ownership of each record; the records' selected flags are what the
    // dynamic properties point at.
    QList<ComponentSelectionPtr> m_selections;
    mutable BindableInteger m_ApplicationsOs;
};

// One key, held as a string and without WRITE, so it changes only through its pointer.
class DownloadingSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableString* DownloadLocalizations READ downloadLocalizations)
public:
    Q_INVOKABLE DownloadingSettings();
    ~DownloadingSettings() override;

    BindableString* downloadLocalizations() const { return &m_DownloadLocalizations; }

private:
    mutable BindableString m_DownloadLocalizations;
};

// Schedule keys, the only group here with date-time and time values. Of the weekdays only Monday
// has a WRITE; Tuesday to Sunday, LastUpdate, ShedulerType and Time change only through their
// pointers, while PeriodValue and UseTime can also be set by property writes.
class ShedulerSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableDateTime* LastUpdate READ lastUpdate)
    Q_PROPERTY(BindableInteger* ShedulerType READ shedulerType)
    Q_PROPERTY(BindableInteger* PeriodValue READ periodValue WRITE setPeriodValue)
    Q_PROPERTY(BindableBool* UseTime READ useTime WRITE setUseTime)
    Q_PROPERTY(BindableTime* Time READ time)
    Q_PROPERTY(BindableBool* Monday READ monday WRITE setMonday)
    Q_PROPERTY(BindableBool* Tuesday READ tuesday)
    Q_PROPERTY(BindableBool* Wednesday READ wednesday)
    Q_PROPERTY(BindableBool* Thursday READ thursday)
    Q_PROPERTY(BindableBool* Friday READ friday)
    Q_PROPERTY(BindableBool* Saturday READ saturday)
    Q_PROPERTY(BindableBool* Sunday READ sunday)
public:
    Q_INVOKABLE ShedulerSettings();
    ~ShedulerSettings() override;

    BindableDateTime* lastUpdate() const { return &m_LastUpdate; }
    BindableInteger* shedulerType() const { return &m_ShedulerType; }
    BindableInteger* periodValue() const { return &m_PeriodValue; }
    void setPeriodValue(const BindableObject* source) { writeBindableFrom(m_PeriodValue, source); }
    BindableBool* useTime() const { return &m_UseTime; }
    void setUseTime(const BindableObject* source) { writeBindableFrom(m_UseTime, source); }
    // Returns the time-of-day member; QObject itself has no member named time, so nothing is
    // hidden.
    BindableTime* time() const { return &m_Time; }
    BindableBool* monday() const { return &m_Monday; }
    void setMonday(const BindableObject* source) { writeBindableFrom(m_Monday, source); }
    BindableBool* tuesday() const { return &m_Tuesday; }
    BindableBool* wednesday() const { return &m_Wednesday; }
    BindableBool* thursday() const { return &m_Thursday; }
    BindableBool* friday() const { return &m_Friday; }
    BindableBool* saturday() const { return &m_Saturday; }
    BindableBool* sunday() const { return &m_Sunday; }

private:
    mutable BindableDateTime m_LastUpdate;
    mutable BindableInteger m_ShedulerType;
    mutable BindableInteger m_PeriodValue;
    mutable BindableBool m_UseTime;
    mutable BindableTime m_Time;
    mutable BindableBool m_Monday;
    mutable BindableBool m_Tuesday;
    mutable BindableBool m_Wednesday;
    mutable BindableBool m_Thursday;
    mutable BindableBool m_Friday;
    mutable BindableBool m_Saturday;
    mutable BindableBool m_Sunday;
};

// A single flag that can be set by a property write.
class AgreementSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableBool* AgreedWithVesk READ agreedWithVesk WRITE setAgreedWithVesk)
public:
    Q_INVOKABLE AgreementSettings();
    ~AgreementSettings() override;

    BindableBool* agreedWithVesk() const { return &m_AgreedWithVesk; }
    void setAgreedWithVesk(const BindableObject* source) { writeBindableFrom(m_AgreedWithVesk, source); }

private:
    mutable BindableBool m_AgreedWithVesk;
};

// Two string keys, both of which can be set by property writes.
class SdkSettings : public ISettings
{
    Q_OBJECT
    Q_PROPERTY(BindableString* PrimaryIndexFileName READ primaryIndexFileName WRITE setPrimaryIndexFileName)
    Q_PROPERTY(BindableString* PrimaryIndexRelativeUrlPath READ primaryIndexRelativeUrlPath WRITE setPrimaryIndexRelativeUrlPath)
public:
    Q_INVOKABLE SdkSettings();
    ~SdkSettings() override;

    BindableString* primaryIndexFileName() const { return &m_PrimaryIndexFileName; }
    void setPrimaryIndexFileName(const BindableObject* source) { writeBindableFrom(m_PrimaryIndexFileName, source); }
    BindableString* primaryIndexRelativeUrlPath() const { return &m_PrimaryIndexRelativeUrlPath; }
    void setPrimaryIndexRelativeUrlPath(const BindableObject* source) { writeBindableFrom(m_PrimaryIndexRelativeUrlPath, source); }

private:
    mutable BindableString m_PrimaryIndexFileName;
    // Read and written as any string, with no check on its form.
    mutable BindableString m_PrimaryIndexRelativeUrlPath;
};

