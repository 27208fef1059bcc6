#include "catalogue/updater_configuration_file.h"
#include "localisation/localization_manager.h"
#include "localisation/updatable_config_manager.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

#include <thread>

namespace {

// A catalogue file that records the thread each switch ran on.
class RecordingFile : public UpdaterConfigurationFile
{
public:
    using UpdaterConfigurationFile::UpdaterConfigurationFile;

    void setOverrideFileName(const QString& fileName) override
    {
        overrideThread = QThread::currentThread();
        UpdaterConfigurationFile::setOverrideFileName(fileName);
    }

    bool clearOverride() override
    {
        clearThread = QThread::currentThread();
        return UpdaterConfigurationFile::clearOverride();
    }

    QThread* overrideThread = nullptr;
    QThread* clearThread = nullptr;
};

} // namespace

// The switch happens on the main thread only; from the updater's thread it is
// refused and changes nothing, so no caller can be left waiting for a main
// loop that has ended.
TEST(UpdatableConfigManagerThreads, SwitchesOnlyOnTheMainThread)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RecordingFile catalogue(folder.filePath("updater.xml"));
    LocalizationManager texts({folder.filePath("locale_ui.ini"), folder.filePath("locale_products.ini")});
    UpdatableConfigManager manager(&catalogue, &texts);

    QThread* signalThread = nullptr;
    int changes = 0;
    QObject::connect(&manager, &IUpdatableConfigManager::configVersionChanged, [&] {
        signalThread = QThread::currentThread();
        ++changes;
    });

    EXPECT_TRUE(manager.applyFiles(folder.filePath("a.xml"), ""));
    EXPECT_EQ(catalogue.overrideThread, QThread::currentThread());
    EXPECT_EQ(signalThread, QThread::currentThread());
    EXPECT_EQ(changes, 1);

    bool applied = true;
    bool restored = true;
    std::thread updater([&] {
        applied = manager.applyFiles(folder.filePath("b.xml"), folder.filePath("b.ini"));
        restored = manager.restoreDefaults();
    });
    updater.join();
    EXPECT_FALSE(applied);
    EXPECT_FALSE(restored);
    EXPECT_EQ(catalogue.overrideFileName(), folder.filePath("a.xml"));
    EXPECT_EQ(catalogue.clearThread, nullptr);
    EXPECT_EQ(changes, 1);

    EXPECT_TRUE(manager.restoreDefaults());
    EXPECT_EQ(catalogue.clearThread, QThread::currentThread());
    EXPECT_TRUE(catalogue.overrideFileName().isEmpty());
}
