#include "catalogue/updater_configuration_file.h"
#include "localisation/localization_manager.h"
#include "localisation/updatable_config_manager.h"
#include "test_files.h"

#include <QDateTime>

#include <functional>

namespace {

// Counts a signal's emissions and keeps the last arguments.
struct Counter
{
    int count = 0;
    uint lastDate = 0;
};

class Localisation : public ::testing::Test
{
protected:
    LocalizationManagerParameters parameters() const
    {
        return {folder.path("locale_ui.ini"), folder.path("locale_products.ini")};
    }

    void writeShippedTexts() const
    {
        folder.write("locale_ui.ini", "Localization=ru\nStart=\xd0\x9f\xd1\x83\xd1\x81\xd0\xba\n"
                                      "dlg:Title=Settings\nBoth=from ui\n");
        folder.write("locale_products.ini", "KAV=Quorvane Anti-Virus\nBoth=from products\n"
                                            "prod:KIS=Internet \xc3\x9c\n");
    }

    TestFolder folder;
};

} // namespace

TEST_F(Localisation, LooksUpPrefixedKeysInUiThenProductsTexts)
{
    writeShippedTexts();
    LocalizationManager manager(parameters());
    EXPECT_TRUE(manager.isUiFilePresent());
    EXPECT_EQ(manager.language(), QStringLiteral("ru"));
    EXPECT_EQ(manager.text("Title", "dlg"), QStringLiteral("Settings"));
    EXPECT_TRUE(manager.text("Title", "").isEmpty());
    EXPECT_EQ(manager.text("Both", ""), QStringLiteral("from ui"));
    EXPECT_EQ(manager.text("KAV", ""), QStringLiteral("Quorvane Anti-Virus"));
    EXPECT_EQ(manager.text("Start", ""), QString::fromUtf8("\xd0\x9f\xd1\x83\xd1\x81\xd0\xba"));
    EXPECT_EQ(manager.text("KIS", "prod"), QString::fromUtf8("Internet \xc3\x9c"));
    EXPECT_EQ(manager.displayText("All_files_are_up-to-date", ""), QStringLiteral("All files are up-to-date"));
    EXPECT_EQ(manager.displayText("KAV", ""), QStringLiteral("Quorvane Anti-Virus"));
}

TEST_F(Localisation, OverrideReplacesTheProductsFileWholly)
{
    writeShippedTexts();
    const QString delivered = folder.write("new_products.ini", "KIS=New KIS\n");
    LocalizationManager manager(parameters());
    EXPECT_FALSE(manager.clearProductsOverride());
    manager.setProductsOverrideFile(delivered);
    EXPECT_TRUE(manager.text("KAV", "").isEmpty()); // not in the override: not looked up elsewhere
    EXPECT_EQ(manager.text("KIS", ""), QStringLiteral("New KIS"));
    EXPECT_EQ(manager.text("Both", ""), QStringLiteral("from ui"));
    EXPECT_TRUE(manager.clearProductsOverride());
    EXPECT_FALSE(manager.clearProductsOverride());
    EXPECT_EQ(manager.text("KAV", ""), QStringLiteral("Quorvane Anti-Virus"));
    EXPECT_TRUE(manager.fileExists(delivered));
    EXPECT_FALSE(manager.fileExists(folder.path("absent.ini")));
}

TEST_F(Localisation, FilesMissingAtConstructionStayMissing)
{
    LocalizationManager manager(parameters());
    FixedLocalizationManager fixed(parameters());
    writeShippedTexts();
    for (ILocalizationManager* m : {static_cast<ILocalizationManager*>(&manager),
                                    static_cast<ILocalizationManager*>(&fixed)}) {
        EXPECT_FALSE(m->isUiFilePresent());
        EXPECT_TRUE(m->language().isNull());
        EXPECT_TRUE(m->text("KAV", "").isEmpty());
        EXPECT_EQ(m->displayText("KAV_name", ""), QStringLiteral("KAV name"));
    }
}

TEST_F(Localisation, EmptyLanguageWhenTheKeyIsAbsent)
{
    folder.write("locale_ui.ini", "Other=1\n");
    LocalizationManager manager(parameters());
    EXPECT_TRUE(manager.language().isEmpty());
    EXPECT_FALSE(manager.language().isNull());
}

TEST_F(Localisation, FixedManagerIgnoresOverrides)
{
    writeShippedTexts();
    FixedLocalizationManager fixed(parameters());
    fixed.setProductsOverrideFile(folder.write("new_products.ini", "KAV=New\n"));
    EXPECT_EQ(fixed.text("KAV", ""), QStringLiteral("Quorvane Anti-Virus"));
    EXPECT_EQ(fixed.language(), QStringLiteral("ru"));
    EXPECT_FALSE(fixed.clearProductsOverride());
    EXPECT_TRUE(fixed.fileExists(folder.path("absent.ini")));
}

TEST_F(Localisation, RetranslateAnnouncesTheLanguage)
{
    writeShippedTexts();
    LocalizationManager manager(parameters());
    Counter base;
    Counter own;
    QObject::connect(&manager, &ILocalizationManager::languageChanged, [&] { ++base.count; });
    QObject::connect(&manager, &LocalizationManager::languageChanged, [&] { ++own.count; });
    manager.retranslate();
    EXPECT_EQ(base.count, 1);
    EXPECT_EQ(own.count, 1);
}

class UpdatableConfig : public Localisation
{
protected:
    void SetUp() override
    {
        writeShippedTexts();
        folder.write("updater.xml", "<main><page><name>Shipped</name></page></main>");
    }
};

TEST_F(UpdatableConfig, CheckFilesValidatesOnlyTheGivenNames)
{
    UpdaterConfigurationFile catalogue(folder.path("updater.xml"));
    LocalizationManager texts(parameters());
    UpdatableConfigManager manager(&catalogue, &texts);
    const QString good = folder.write("new.xml", "<main/>");
    const QString bad = folder.write("bad.xml", "<main>");
    EXPECT_TRUE(manager.checkFiles("", ""));
    EXPECT_FALSE(manager.checkFiles(bad, folder.path("locale_products.ini")));
    EXPECT_FALSE(manager.checkFiles(good, folder.path("absent.ini")));
    EXPECT_TRUE(manager.checkFiles(good, folder.path("locale_products.ini")));
    EXPECT_TRUE(manager.checkFiles("", folder.path("locale_products.ini")));
}

TEST_F(UpdatableConfig, ApplySwitchesFilesAndRestoreGoesBack)
{
    UpdaterConfigurationFile catalogue(folder.path("updater.xml"));
    LocalizationManager texts(parameters());
    UpdatableConfigManager manager(&catalogue, &texts);
    Counter loaded;
    Counter changed;
    QObject::connect(&manager, &IUpdatableConfigManager::newVersionLoaded, [&](uint date) {
        ++loaded.count;
        loaded.lastDate = date;
    });
    QObject::connect(&manager, &IUpdatableConfigManager::configVersionChanged, [&] { ++changed.count; });

    EXPECT_FALSE(manager.restoreDefaults());
    EXPECT_EQ(changed.count, 0);

    // Only the texts change, yet both signals come.
    const QString products = folder.write("new_products.ini", "KAV=Delivered KAV\n");
    const uint before = QDateTime::currentDateTime().toTime_t();
    EXPECT_TRUE(manager.applyFiles("", products));
    EXPECT_EQ(loaded.count, 1);
    EXPECT_GE(loaded.lastDate, before);
    EXPECT_EQ(changed.count, 1);
    EXPECT_EQ(texts.text("KAV", ""), QStringLiteral("Delivered KAV"));
    EXPECT_EQ(catalogue.readPages().at(0).name, QStringLiteral("Shipped"));

    EXPECT_TRUE(manager.applyFiles(folder.write("new.xml", "<main><page><name>New</name></page></main>"), ""));
    EXPECT_EQ(catalogue.readPages().at(0).name, QStringLiteral("New"));

    EXPECT_TRUE(manager.restoreDefaults());
    EXPECT_EQ(changed.count, 3);
    EXPECT_EQ(catalogue.readPages().at(0).name, QStringLiteral("Shipped"));
    EXPECT_EQ(texts.text("KAV", ""), QStringLiteral("Quorvane Anti-Virus"));
}

TEST_F(UpdatableConfig, ThrowingListenerRestoresTheDefaults)
{
    UpdaterConfigurationFile catalogue(folder.path("updater.xml"));
    LocalizationManager texts(parameters());
    UpdatableConfigManager manager(&catalogue, &texts);
    const QString broken = folder.write("broken.xml", "<main>");
    int changes = 0;
    QObject::connect(&manager, &IUpdatableConfigManager::configVersionChanged, [&] {
        ++changes;
        catalogue.readCatalogue(); // the reload: throws while the broken file is in force
    });
    EXPECT_FALSE(manager.applyFiles(broken, folder.write("p.ini", "KAV=x\n")));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(catalogue.clearOverride());
    EXPECT_FALSE(texts.clearProductsOverride());
}

TEST_F(UpdatableConfig, FixedFilesIgnoreTheSwitchButStillAnnounceIt)
{
    FixedUpdaterConfigurationFile catalogue(folder.path("updater.xml"));
    FixedLocalizationManager texts(parameters());
    UpdatableConfigManager manager(&catalogue, &texts);
    Counter changed;
    QObject::connect(&manager, &IUpdatableConfigManager::configVersionChanged, [&] { ++changed.count; });
    EXPECT_TRUE(manager.checkFiles(folder.path("absent.xml"), folder.path("absent.ini")));
    EXPECT_TRUE(manager.applyFiles(folder.path("absent.xml"), folder.path("absent.ini")));
    EXPECT_EQ(changed.count, 1);
    EXPECT_FALSE(manager.restoreDefaults());
    EXPECT_EQ(catalogue.readPages().at(0).name, QStringLiteral("Shipped"));
}
