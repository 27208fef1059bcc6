/*
 * Checks the settings groups: which keys each exposes and in what order, how their Bindable value
 * objects notify, read-only keys, the updates-folder rule that links DirectoriesSettings to the
 * config version in AdditionalSettings, component selections kept as dynamic properties, and
 * default settings. The helpers below count valueChanged emissions of one value object around an
 * action, and reach a key's value object through Qt's property system, the way generic code such
 * as the copy helpers does.
 */
#include "settings/default_settings.h"
#include "settings/settings_groups.h"
#include "settings/settings_object_utils.h"

#include <gtest/gtest.h>

#include <QMetaProperty>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Connects only for the length of the action and returns how many untyped valueChanged emissions
// it saw.
int countSignals(BindableObject* value, std::function<void()> action)
{
    int count = 0;
    auto connection = QObject::connect(value, qOverload<BindableObject*>(&BindableObject::valueChanged),
                                       [&count](BindableObject*) { ++count; });
    action();
    // The lambda captures count by reference, so it must be disconnected before count goes out of
    // scope.
    QObject::disconnect(connection);
    return count;
}

BindableObject* bindable(const QObject* group, const char* key)
{
    // Yields null when the property is absent or does not hold a value object; bindableNames
    // relies on that to filter.
    return BindableObject::fromVariant(group->property(key));
}

QStringList bindableNames(const QObject* object)
{
    QStringList names;
    // objectPropertyNames also returns objectName and dynamic names; only names whose property
    // holds a value object are kept.
    for (const QString& name : objectPropertyNames(object)) {
        if (bindable(object, name.toLatin1().constData()))
            names << name;
    }
    return names;
}

} // namespace

TEST(SettingsGroups, KeysAppearInDeclaredOrderWithTheirValueClasses)
{
    ConnectionSettings connection;
    EXPECT_EQ(bindableNames(&connection),
              QStringList({"TimeoutConnection", "UsePassiveFtpMode", "UseProxyServer",
                           "AutomaticallyDetectProxyServerSettings", "UseSpecifiedProxyServerSettings",
                           "AddressProxyServer", "PortProxyServer", "UseAuthenticationProxyServer",
                           "UserNameProxyServer", "PasswordProxyServer", "ByPassProxyServer", "DownloadPatches",
                           "RetranslateDiffs"}));
    ShedulerSettings sheduler;
    EXPECT_EQ(bindableNames(&sheduler),
              QStringList({"LastUpdate", "ShedulerType", "PeriodValue", "UseTime", "Time", "Monday", "Tuesday",
                           "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}));
    // typeName reports the concrete pointer type of the value class for each key.
    EXPECT_EQ(bindable(&sheduler, "Time")->typeName(), QStringLiteral("BindableTime*"));
    EXPECT_EQ(bindable(&sheduler, "LastUpdate")->typeName(), QStringLiteral("BindableDateTime*"));

    // 53 keys in all, 31 writable.
    AdditionalSettings additional;
    // DirectoriesSettings is given the AdditionalSettings whose config version it reads.
    DirectoriesSettings directories(&additional);
    UpdatesSourceSettings source;
    ReportSettings report;
    ComponentSettings component;
    DownloadingSettings downloading;
    AgreementSettings agreement;
    SdkSettings sdk;
    const QObject* groups[] = {&connection, &source, &directories, &additional, &report,
                               &component, &downloading, &sheduler, &agreement, &sdk};
    int keys = 0;
    int writable = 0;
    for (const QObject* group : groups) {
        const QMetaObject* meta = group->metaObject();
        // Starting at propertyOffset counts only each group's own properties, so inherited ones
        // such as objectName are left out.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            ++keys;
            writable += meta->property(i).isWritable() ? 1 : 0;
        }
        EXPECT_TRUE(group->inherits("ISettings"));
        // qobject_cast to ISettings must return the same object.
        EXPECT_EQ(qobject_cast<const ISettings*>(group), group);
    }
    EXPECT_EQ(keys, 53);
    EXPECT_EQ(writable, 31);
    EXPECT_FALSE(connection.inherits("ReportSettings"));
}

TEST(SettingsGroups, FreshGroupReadsEmptyValuesAndKeepsItsValueObjects)
{
    ShedulerSettings sheduler;
    EXPECT_FALSE(sheduler.useTime()->value());
    EXPECT_EQ(sheduler.periodValue()->value(), 0);
    EXPECT_FALSE(sheduler.time()->value().isValid());
    EXPECT_TRUE(sheduler.lastUpdate()->value().isNull());
    // Each read returns the same value object, so connections made to it stay valid across reads.
    EXPECT_EQ(bindable(&sheduler, "Monday"), bindable(&sheduler, "Monday"));
    EXPECT_EQ(bindable(&sheduler, "Monday"), sheduler.monday());
}

TEST(SettingsGroups, PropertyWriteCopiesConvertsAndAlwaysNotifies)
{
    ConnectionSettings connection;
    BindableInteger port(3128);
    // setProperty copies the value into the group's own value object rather than storing the
    // passed one, and emits once.
    EXPECT_EQ(countSignals(connection.portProxyServer(),
                           [&] { EXPECT_TRUE(connection.setProperty("PortProxyServer", QVariant::fromValue(&port))); }),
              1);
    EXPECT_EQ(connection.portProxyServer()->value(), 3128);
    EXPECT_NE(connection.portProxyServer(), &port);
    // Same value again: still both signals.
    int typed = 0;
    // typed is connected only now, so its single count comes from the second write alone.
    QObject::connect(connection.portProxyServer(), qOverload<int>(&BindableInteger::valueChanged),
                     [&typed](int) { ++typed; });
    EXPECT_EQ(countSignals(connection.portProxyServer(),
                           [&] { connection.setProperty("PortProxyServer", QVariant::fromValue(&port)); }),
              1);
    EXPECT_EQ(typed, 1);

    // The accessor converts from any value class.
    BindableString text;
    text.setValueMuted(QStringLiteral("true"));
    // The string true converts to bool true; below, a string that is not a number converts to port
    // 0.
    connection.setUseProxyServer(&text);
    EXPECT_TRUE(connection.useProxyServer()->value());
    text.setValueMuted(QStringLiteral("no number"));
    connection.setPortProxyServer(&text);
    EXPECT_EQ(connection.portProxyServer()->value(), 0);

    // A null source changes nothing.
    connection.setPortProxyServer(nullptr);
    EXPECT_EQ(connection.portProxyServer()->value(), 0);
}

TEST(SettingsGroups, ReadOnlyKeysRefusePropertyWritesButChangeThroughTheirValue)
{
    ConnectionSettings connection;
    BindableString address;
    address.setValueMuted(QStringLiteral("proxy"));
    // A read-only key makes setProperty return false, and no dynamic property is created in its
    // place.
    EXPECT_FALSE(connection.setProperty("AddressProxyServer", QVariant::fromValue(&address)));
    EXPECT_TRUE(connection.addressProxyServer()->value().isEmpty());
    EXPECT_TRUE(connection.dynamicPropertyNames().isEmpty());
    // Writing through the value object still works on a read-only key.
    connection.addressProxyServer()->setValue(QStringLiteral("proxy"));
    EXPECT_EQ(connection.addressProxyServer()->value(), QStringLiteral("proxy"));

    ShedulerSettings sheduler;
    BindableBool yes(true);
    EXPECT_FALSE(sheduler.setProperty("Tuesday", QVariant::fromValue(&yes)));
    EXPECT_FALSE(sheduler.tuesday()->value());
}

struct FolderCase
{
    const char* version;
    const char* folder;
    const char* expected;
    // Expected valueChanged emissions from the first read of UpdatesFolder.
    int notifications;
};

// Lets gtest show each case by its inputs when it fails.
void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << "version '" << c.version << "', folder '" << c.folder << "'";
}

class UpdatesFolderRule : public ::testing::TestWithParam<FolderCase>
{
};

TEST_P(UpdatesFolderRule, AppendsTheSubfolderOnlyBelowVersion3_2)
{
    const FolderCase c = GetParam();
    AdditionalSettings additional;
    DirectoriesSettings directories(&additional);
    additional.configVersion()->setValueMuted(QString::fromLatin1(c.version));
    BindableString* stored = directories.updatesFolder();
    // Set without emitting, so only the read below can account for any signal.
    stored->setValueMuted(QString::fromLatin1(c.folder));

    QStringList typed;
    QObject::connect(stored, qOverload<QString>(&BindableString::valueChanged),
                     [&typed](QString v) { typed << v; });
    BindableString* read = nullptr;
    // Reading UpdatesFolder through the property system rewrites the stored value in place when
    // the rule applies, emitting once on each signal.
    EXPECT_EQ(countSignals(stored, [&] { read = static_cast<BindableString*>(bindable(&directories, "UpdatesFolder")); }),
              c.notifications);
    EXPECT_EQ(read, stored);
    EXPECT_EQ(stored->value(), QString::fromLatin1(c.expected));
    EXPECT_EQ(typed.size(), c.notifications);
    // A second read never changes it again.
    EXPECT_EQ(countSignals(stored, [&] { directories.updatesFolder(); }), 0);
    // The rule never touches the config version.
    EXPECT_EQ(additional.configVersion()->value(), QString::fromLatin1(c.version));
}

// Versions compare part by part as numbers: 3.10 is not below 3.2, while empty, 3, 3.1.9 and abc
// count as below. A folder already ending in Updates with that exact case gets nothing more.
// Lowercase updates or a trailing slash still get the subfolder, and an empty folder stays empty.
INSTANTIATE_TEST_SUITE_P(
    Versions, UpdatesFolderRule,
    ::testing::Values(FolderCase{"3.2", "/data/mirror", "/data/mirror", 0},
                      FolderCase{"3.2.0.153", "/data/mirror", "/data/mirror", 0},
                      FolderCase{"3.10", "/data/mirror", "/data/mirror", 0},
                      FolderCase{"4", "/data/mirror", "/data/mirror", 0},
                      FolderCase{"", "/data/mirror", "/data/mirror/Updates", 1},
                      FolderCase{"3", "/data/mirror", "/data/mirror/Updates", 1},
                      FolderCase{"3.1.9", "/data/mirror", "/data/mirror/Updates", 1},
                      FolderCase{"abc", "/data/mirror", "/data/mirror/Updates", 1},
                      FolderCase{"3.1", "/data/mirror/Updates", "/data/mirror/Updates", 0},
                      FolderCase{"3.1", "/data/mirror/updates", "/data/mirror/updates/Updates", 1},
                      FolderCase{"3.1", "/data/mirror/", "/data/mirror//Updates", 1},
                      FolderCase{"3.1", "", "", 0}));

// Writes store the folder as given; the rule is applied on read, using the version current at that
// moment.
TEST(UpdatesFolderRule, PropertyReadAppliesTheRuleAndWritesStoreUnchanged)
{
    AdditionalSettings additional;
    DirectoriesSettings directories(&additional);
    BindableString folder;
    folder.setValueMuted(QStringLiteral("/srv/m"));
    directories.setUpdatesFolder(&folder);
    // With an empty version the read gives /srv/m/Updates.
    EXPECT_EQ(directories.updatesFolder()->constVariant().toString(), QStringLiteral("/srv/m/Updates"));
    additional.configVersion()->setValue(QStringLiteral("3.2"));
    directories.setUpdatesFolder(&folder);
    // Once the version is 3.2, rewriting /srv/m and reading it back keeps it unchanged.
    EXPECT_EQ(bindable(&directories, "UpdatesFolder")->constVariant().toString(), QStringLiteral("/srv/m"));
}

TEST(ComponentSelection, RecordsAndPropertiesAreAddedAndClearedTogether)
{
    ComponentSettings components;
    components.applicationsOs()->setValue(3);
    // A dynamic property that addComponent did not add must survive clearComponents.
    components.setProperty("Foreign", QVariant(7));
    const ComponentSelectionPtr first = components.addComponent("Dup", "g1", "p1");
    // Same name again: a second record is kept, but the property now points at the newer record's
    // value.
    const ComponentSelectionPtr second = components.addComponent("Dup", "g2", "p2");
    components.addComponent(QString::fromUtf8("Caf\u00e9\u4e2d"), "g", "p");

    EXPECT_EQ(components.selections().size(), 3);
    EXPECT_EQ(bindable(&components, "Dup"), &second->selected); // the last one wins
    EXPECT_NE(bindable(&components, "Caf\xe9?"), nullptr);       // non-Latin-1 becomes "?"
    EXPECT_EQ(second->group, QStringLiteral("g2"));
    EXPECT_EQ(second->page, QStringLiteral("p2"));

    const QWeakPointer<ComponentSelection> dropped = second.toWeakRef();
    components.clearComponents();
    EXPECT_TRUE(components.selections().isEmpty());
    EXPECT_EQ(components.dynamicPropertyNames(), QList<QByteArray>({"Foreign"}));
    EXPECT_EQ(components.applicationsOs()->value(), 3);
    EXPECT_FALSE(dropped.isNull()); // still held here
    // A second clear finds no records and leaves Foreign as the only dynamic property.
    components.clearComponents();
    EXPECT_EQ(components.dynamicPropertyNames().size(), 1);
}

TEST(ComponentSelection, DestroyingTheGroupReleasesRecordsNobodyElseHolds)
{
    QWeakPointer<ComponentSelection> weak;
    {
        ComponentSettings components;
        weak = components.addComponent("A", "g", "p").toWeakRef();
        EXPECT_FALSE(weak.isNull());
    }
    // Once the temporary from addComponent is gone, the group holds the only strong reference, and
    // destroying the group frees the record.
    EXPECT_TRUE(weak.isNull());
}

// A default written to a key the group lacks, or of another type, has no effect:
// nothing is thrown and the group gains no key that the settings file would store.
TEST(DefaultSettings, AWriteThatReachesNoKeyHasNoEffect)
{
    ConnectionSettings connection;
    ReportSettings report;
    const QStringList connectionNames = objectPropertyNames(&connection);
    const QStringList reportNames = objectPropertyNames(&report);
    // The cases are a misspelt name, a name that differs only in case, and a bool written to a
    // string key, among others.
    const struct
    {
        std::function<void()> write;
        const char* key;
    } ignored[] = {
        {[&] { writeDefaultSetting(&connection, "PortProxyServr", 8080); }, "PortProxyServr"},
        {[&] { writeDefaultSetting(&connection, "useProxyServer", true); }, "useProxyServer"},
        {[&] { writeDefaultSetting(&report, "ReportFileName", true); }, "ReportFileName"},
        {[&] { writeDefaultSetting(&report, "NumDayLifeLogFileValue", 7); }, "NumDayLifeLogFileValue"},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.key);
        EXPECT_NO_THROW(c.write());
    }
    // No dynamic property was added, so the key list the settings file would store is unchanged.
    EXPECT_EQ(objectPropertyNames(&connection), connectionNames);
    EXPECT_EQ(objectPropertyNames(&report), reportNames);
    EXPECT_EQ(connection.portProxyServer()->value(), 0);
    EXPECT_FALSE(connection.useProxyServer()->value());
    EXPECT_EQ(report.reportFileName()->value(), QString());

    // The correct names with matching types do take effect.
    writeDefaultSetting(&connection, "PortProxyServer", 8080);
    writeDefaultSetting(&report, "ReportFileName", "report.txt");
    EXPECT_EQ(connection.portProxyServer()->value(), 8080);
    EXPECT_EQ(report.reportFileName()->value(), QStringLiteral("report.txt"));
}

TEST(DefaultSettings, GroupsAreReachableByTheirPropertyNames)
{
    DefaultSettings defaults;
    // The group fetched by property name shares its value objects with the group the accessor
    // returns.
    EXPECT_EQ(BindableObject::fromVariant(
                  QVariant::fromValue(defaults.property("DefaultReportSettings").value<ReportSettings*>()
                                          ->sizeLogFileValue())),
              defaults.reportSettings()->sizeLogFileValue());
}

TEST(DefaultSettings, FillDefaultsRestoresDefaultedKeysAndLeavesOthers)
{
    DefaultSettings defaults;
    ConnectionSettings* connection = defaults.connectionSettings();
    connection->portProxyServer()->setValue(1);
    connection->useProxyServer()->setValue(true);
    connection->addressProxyServer()->setValue(QStringLiteral("kept"));

    // Every defaulted key notifies on every fill, changed or not.
    int timeoutSignals = countSignals(connection->timeoutConnection(), [&] { defaults.fillDefaults(); });
    EXPECT_EQ(timeoutSignals, 1);
    // Defaulted keys return to their defaults, port 8080 and proxy off. The address has no default
    // and keeps its value.
    EXPECT_EQ(connection->portProxyServer()->value(), 8080);
    EXPECT_FALSE(connection->useProxyServer()->value());
    EXPECT_EQ(connection->addressProxyServer()->value(), QStringLiteral("kept"));
}
