/*
 * Checks the reflection helpers of settings_object_utils and the copy rules of
 * UpdaterConfigurationModel. The helpers list an object's properties through Qt's meta-object
 * system, including dynamic ones such as component selections, and use that list to copy between
 * objects of one class and to compare them. The model's assign and equals walk its settings groups
 * but leave the catalogue map out.
 */
#include "exceptions/exceptions.h"
#include "settings/settings_object_utils.h"
#include "settings/updater_configuration_model.h"

#include <gtest/gtest.h>

#include <QMetaProperty>

TEST(SettingsCopy, PropertyListStartsWithObjectNameThenKeysThenDynamicNames)
{
    ComponentSettings components;
    components.addComponent("KAV", "g", "p");
    // The order is objectName from QObject, then the class's declared keys, then dynamic
    // properties such as the one addComponent adds.
    EXPECT_EQ(objectPropertyNames(&components), QStringList({"objectName", "ApplicationsOs", "KAV"}));
    EXPECT_EQ(objectPropertyCount(&components), 3);
    EXPECT_EQ(objectClassName(&components), QStringLiteral("ComponentSettings"));
}

TEST(SettingsCopy, CopyingDifferentClassesThrowsBeforeAnyChange)
{
    ReportSettings report;
    ComponentSettings components;
    components.applicationsOs()->setValue(4);
    try {
        // Arguments are target then source. The classes differ, so it throws before writing
        // anything, as the unchanged value below shows.
        copySettingsObject(&components, &report);
        FAIL() << "no exception";
    } catch (const InvalidCastException& e) {
        EXPECT_STREQ(e.what(), "Cannot copy objects with different types");
    }
    EXPECT_EQ(components.applicationsOs()->value(), 4);
}

TEST(SettingsCopy, CopyTakesReadOnlyKeysButNeverTheObjectName)
{
    ShedulerSettings source;
    source.setObjectName("source");
    source.tuesday()->setValue(true);
    source.time()->setValue(QTime(7, 30));
    source.lastUpdate()->setValue(QDateTime(QDate(2023, 5, 6), QTime(1, 2)));
    ShedulerSettings target;
    target.setObjectName("target");

    int signalsSeen = 0;
    QObject::connect(target.sunday(), qOverload<BindableObject*>(&BindableObject::valueChanged),
                     [&signalsSeen](BindableObject*) { ++signalsSeen; });
    // Read-only keys such as LastUpdate are copied as well; the target keeps its own objectName.
    copySettingsObject(&target, &source);
    EXPECT_TRUE(target.tuesday()->value());
    EXPECT_EQ(target.time()->value(), QTime(7, 30));
    EXPECT_EQ(target.lastUpdate()->value(), source.lastUpdate()->value());
    EXPECT_EQ(target.objectName(), QStringLiteral("target"));
    EXPECT_EQ(signalsSeen, 0); // unchanged values stay silent
    EXPECT_TRUE(equalSettingsObjects(&target, &source));
}

TEST(SettingsCopy, SelectionsCopyAsPlainDynamicValues)
{
    ComponentSettings source;
    // A selection becomes a dynamic bool property named after its component.
    source.addComponent("KAV", "g", "p")->selected.setValue(true);
    source.addComponent("KIS", "g", "p");
    ComponentSettings target;
    // The copy carries only the property values; the target gets no selection records.
    copySettingsObject(&target, &source);
    EXPECT_EQ(target.property("KAV"), QVariant(true));
    EXPECT_EQ(target.property("KIS"), QVariant(false));
    EXPECT_TRUE(target.selections().isEmpty());
}

TEST(SettingsCopy, ComparisonSeesValuesAndDynamicPropertyCounts)
{
    ConnectionSettings a;
    ConnectionSettings b;
    EXPECT_TRUE(equalSettingsObjects(&a, &b));
    b.passwordProxyServer()->setValue(QStringLiteral("secret"));
    EXPECT_FALSE(equalSettingsObjects(&a, &b));

    ComponentSettings c1;
    ComponentSettings c2;
    c1.addComponent("KAV", "g", "p");
    // A different number of dynamic properties alone makes two objects unequal, and objects of
    // different classes are always unequal.
    EXPECT_FALSE(equalSettingsObjects(&c1, &c2));
    EXPECT_FALSE(equalSettingsObjects(&a, &c1));
}

TEST(ConfigurationModel, AssignAndEqualsCoverAllGroupsButNotTheMaps)
{
    UpdaterConfigurationModel shared;
    UpdaterConfigurationModel working;
    EXPECT_TRUE(shared.equals(&working));

    working.additionalSettings()->configVersion()->setValue(QStringLiteral("3.2.0.1"));
    working.shedulerSettings()->lastUpdate()->setValue(QDateTime(QDate(2022, 2, 2), QTime(2, 2)));
    working.agreementSettings()->agreedWithVesk()->setValue(true);
    working.catalogueMap().insert("KAV", CatalogueEntry("1.0", {}));
    EXPECT_FALSE(shared.equals(&working));

    int changed = 0;
    int unchanged = 0;
    QObject::connect(shared.agreementSettings()->agreedWithVesk(),
                     qOverload<BindableObject*>(&BindableObject::valueChanged), [&](BindableObject*) { ++changed; });
    QObject::connect(shared.reportSettings()->reportFileName(),
                     qOverload<BindableObject*>(&BindableObject::valueChanged), [&](BindableObject*) { ++unchanged; });
    // Only keys whose value differs emit valueChanged: one emission for agreedWithVesk and none
    // for the untouched report file name.
    shared.assign(&working);
    EXPECT_TRUE(shared.equals(&working));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(unchanged, 0);
    EXPECT_EQ(shared.additionalSettings()->configVersion()->value(), QStringLiteral("3.2.0.1"));
    // The map is not assigned, and equals held the models equal despite it, so equals leaves the
    // map out too.
    EXPECT_TRUE(shared.catalogueMap().isEmpty());
}

TEST(ConfigurationModel, GroupsAreReachableAsPropertiesAndDirectoriesFollowTheModelsAdditional)
{
    UpdaterConfigurationModel model;
    // Groups are also reachable by property names that differ from their accessor names.
    EXPECT_EQ(model.property("SourceSettings").value<UpdatesSourceSettings*>(), model.updatesSourceSettings());
    EXPECT_EQ(model.property("UpdaterComponentSettings").value<ComponentSettings*>(), model.componentSettings());
    EXPECT_EQ(model.directoriesSettings()->additionalSettings(), model.additionalSettings());
    // The model's first own property, after the inherited ones, is UpdaterComponentSettings.
    EXPECT_EQ(model.metaObject()->property(model.metaObject()->propertyOffset()).name(),
              QByteArray("UpdaterComponentSettings"));
}

TEST(ConfigurationModel, DifferentSelectionCountsMakeModelsUnequal)
{
    UpdaterConfigurationModel a;
    UpdaterConfigurationModel b;
    a.componentSettings()->addComponent("KAV", "g", "p");
    EXPECT_FALSE(a.equals(&b));
}

TEST(ConfigurationModel, AddCatalogueEntryReplacesAnEqualKey)
{
    UpdaterConfigurationModel model;
    model.addCatalogueEntry("KAV", CatalogueEntry("1", {}));
    // An equal key replaces the earlier entry instead of adding a second one.
    model.addCatalogueEntry("KAV", CatalogueEntry("2", {}));
    ASSERT_EQ(model.catalogueMap().size(), 1);
    EXPECT_EQ(model.catalogueMap().value("KAV").first, QStringLiteral("2"));
}
