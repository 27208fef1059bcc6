/*
 * Exercises LocalizationManager, FixedLocalizationManager and UpdatableConfigManager against INI
 * and XML files written into one TestFolder per test. The Localisation fixture writes the shipped
 * UI and products texts. UpdatableConfig adds a shipped catalogue whose only page is named
 * Shipped, so one page name or one key tells shipped content from delivered content. The tests
 * expect managers to read their files when constructed, so files are written first unless a test
 * checks that later files are ignored. OpenCounter uses inotify to count how often the managers
 * open each file.
 */
#include "catalogue/updater_configuration_file.h"
#include "localisation/localization_manager.h"
#include "localisation/updatable_config_manager.h"
#include "test_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>

namespace {

// Counts a signal's emissions and keeps the last arguments.
struct Counter
{
    // Raised by the connected lambda on each emission, starting at zero so tests can assert exact
    // counts.
    int count = 0;
    // Holds the date argument of the latest newVersionLoaded, compared with a time taken before
    // the call.
    uint lastDate = 0;
};

// Counts the opens of watched files, by whoever makes them. Closes are watched
// too, so that two opens one after the other are two events, never merged.
class OpenCounter
{
public:
    // A non-blocking descriptor lets opens() drain the queued events and stop instead of waiting.
    // A failed init only fails the expectation and leaves m_fd negative.
    OpenCounter() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(m_fd, 0); }
    ~OpenCounter()
    {
        // Guarded because a failed inotify_init1 leaves a negative descriptor that must not be
        // closed.
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void watch(const QString& fileName)
    {
        // The returned watch descriptor is the only thing later events carry, so it is the key for
        // finding the path again.
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(fileName).constData(), IN_OPEN | IN_CLOSE);
        EXPECT_GE(wd, 0) << fileName.toStdString();
        // Maps watch descriptor to path; opens() uses it to attribute each event to a file.
        m_names[wd] = fileName;
    }

    // The opens of each watched file so far.
    std::map<QString, int> opens()
    {
        // Aligned for inotify_event so the reinterpret_cast below reads a correctly aligned
        // header.
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        // Repeats until read gives 0 or -1; with IN_NONBLOCK an empty queue returns -1, which ends
        // the drain.
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            // One read can return several events packed back to back, each a fixed header followed
            // by len bytes of name.
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->mask & IN_OPEN)
                    ++m_opens[m_names[event->wd]];
                // Steps over the header and its trailing name to reach the next packed event.
                p += sizeof(inotify_event) + event->len;
            }
        }
        // Totals accumulate across calls, so a later call returns all opens so far, not just the
        // new ones.
        return m_opens;
    }

private:
    int m_fd;
    std::map<int, QString> m_names;
    // Running open totals per path, updated only inside opens().
    std::map<QString, int> m_opens;
};

class Localisation : public ::testing::Test
{
protected:
    // Paths of the UI and products files in this test's folder, in the order the parameters take
    // them. The files need not exist yet.
    LocalizationManagerParameters parameters() const
    {
        return {folder.path("locale_ui.ini"), folder.path("locale_products.ini")};
    }

    // The UI file sets the language and holds a prefixed key and a plain key Both, which the
    // products file also holds, so tests can see which file answers first.
    void writeShippedTexts() const
    {
        folder.write("locale_ui.ini", "Localization=ru\nStart=\xd0\x9f\xd1\x83\xd1\x81\xd0\xba\n"
                                      "dlg:Title=Settings\nBoth=from ui\n");
        folder.write("locale_products.ini", "KAV=Quorvane Anti-Virus\nBoth=from products\n"
                                            "prod:KIS=Internet \xc3\x9c\n");
    }

    // Each test gets its own folder; every path used by the fixture lives in it.
    TestFolder folder;
};

} // namespace

// Plain keys are looked up in the UI texts before the products texts, as Both shows. A prefixed
// key is stored as prefix:key, so dlg:Title is found only when the prefix dlg is given.
TEST_F(Localisation, LooksUpPrefixedKeysInUiThenProductsTexts)
{
    writeShippedTexts();
    LocalizationManager manager(parameters());
    EXPECT_TRUE(manager.isUiFilePresent());
    EXPECT_EQ(manager.language(), QStringLiteral("ru"));
    EXPECT_EQ(manager.text("Title", "dlg"), QStringLiteral("Settings"));
    // Without the prefix the stored key dlg:Title does not match, and an empty text results.
    EXPECT_TRUE(manager.text("Title", "").isEmpty());
    EXPECT_EQ(manager.text("Both", ""), QStringLiteral("from ui"));
    EXPECT_EQ(manager.text("KAV", ""), QStringLiteral("Quorvane Anti-Virus"));
    EXPECT_EQ(manager.text("Start", ""), QString::fromUtf8("\xd0\x9f\xd1\x83\xd1\x81\xd0\xba"));
    EXPECT_EQ(manager.text("KIS", "prod"), QString::fromUtf8("Internet \xc3\x9c"));
    // With no text for the key, displayText falls back to the key with underscores turned into
    // spaces, for example All_files_are_up-to-date becomes All files are up-to-date. Hyphens stay.
    EXPECT_EQ(manager.displayText("All_files_are_up-to-date", ""), QStringLiteral("All files are up-to-date"));
    // A key that has a text returns that text, not the spaced key.
    EXPECT_EQ(manager.displayText("KAV", ""), QStringLiteral("Quorvane Anti-Virus"));
}

TEST_F(Localisation, OverrideReplacesTheProductsFileWholly)
{
    writeShippedTexts();
    const QString delivered = folder.write("new_products.ini", "KIS=New KIS\n");
    LocalizationManager manager(parameters());
    // Nothing has been overridden yet, so clearing reports false.
    EXPECT_FALSE(manager.clearProductsOverride());
    manager.setProductsOverrideFile(delivered);
    EXPECT_TRUE(manager.text("KAV", "").isEmpty()); // not in the override: not looked up elsewhere
    EXPECT_EQ(manager.text("KIS", ""), QStringLiteral("New KIS"));
    // The override replaces only the products texts; the UI file still answers first.
    EXPECT_EQ(manager.text("Both", ""), QStringLiteral("from ui"));
    // Returns true only while an override is in force, so the second clear reports false.
    EXPECT_TRUE(manager.clearProductsOverride());
    EXPECT_FALSE(manager.clearProductsOverride());
    EXPECT_EQ(manager.text("KAV", ""), QStringLiteral("Quorvane Anti-Virus"));
    // fileExists on the ordinary manager reflects the disk: true for the delivered file, false for
    // an absent one.
    EXPECT_TRUE(manager.fileExists(delivered));
    EXPECT_FALSE(manager.fileExists(folder.path("absent.ini")));
}

// Managers built before the files exist keep treating them as missing after they are written. Both
// kinds give a null language, which differs from the empty one of a present file.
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
        // Even with no texts loaded, displayText still derives KAV name from the key.
        EXPECT_EQ(m->displayText("KAV_name", ""), QStringLiteral("KAV name"));
    }
}

// Start-up reads each text file once: whether it is there comes from that one
// read, not from an open of its own.
TEST_F(Localisation, EachFileIsOpenedOnceForPresenceAndTexts)
{
    using Make = std::function<std::unique_ptr<ILocalizationManager>(LocalizationManagerParameters)>;
    // Each entry pairs a label for failure messages with a factory, so one loop body checks both
    // manager kinds.
    const struct {
        const char* kind;
        Make make;
    } kinds[] = {
        {"ordinary", [](auto p) { return std::unique_ptr<ILocalizationManager>(new LocalizationManager(p)); }},
        {"fixed", [](auto p) { return std::unique_ptr<ILocalizationManager>(new FixedLocalizationManager(p)); }},
    };
    for (const auto& kind : kinds) {
        // Files of its own: Qt keeps what it read of a path for later readers.
        TestFolder own;
        const QString ui = own.write("locale_ui.ini", "Localization=ru\ndlg:Title=Settings\n");
        const QString products = own.write("locale_products.ini", "KAV=Quorvane Anti-Virus\n");
        // The watches start after the files are written, so the writes are not counted as opens.
        OpenCounter counter;
        counter.watch(ui);
        counter.watch(products);
        // Construction plus the lookups below must add up to a single open per file.
        const auto manager = kind.make({ui, products});
        EXPECT_TRUE(manager->isUiFilePresent()) << kind.kind;
        EXPECT_EQ(manager->language(), QStringLiteral("ru")) << kind.kind;
        EXPECT_EQ(manager->text("Title", "dlg"), QStringLiteral("Settings")) << kind.kind;
        EXPECT_EQ(manager->text("KAV", ""), QStringLiteral("Quorvane Anti-Virus")) << kind.kind;
        auto opens = counter.opens();
        // A separate presence check that opened the file would show here as a second open.
        EXPECT_EQ(opens[ui], 1) << kind.kind;
        EXPECT_EQ(opens[products], 1) << kind.kind;
    }
}

// Only a file that cannot be opened for reading counts as missing; one with
// faults in its text is there, and its readable keys are used.
TEST_F(Localisation, FilesThatCannotBeOpenedAreMissingAndFaultyTextIsNot)
{
    // A failed ASSERT inside this lambda returns only from the lambda, so it ends that case's
    // setup, not the whole test.
    const auto writeAt = [](const QString& name, const QByteArray& bytes) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
        bool present;
    } cases[] = {
        {"missing", [](const QString&) {}, false},
        {"a folder", [](const QString& name) { ASSERT_TRUE(QDir().mkpath(name)); }, false},
        {"without read permission",
         [&](const QString& name) {
             writeAt(name, "Localization=ru\n");
             // The owner may write but not read, so opening for reading fails unless the process
             // runs as superuser.
             ASSERT_TRUE(QFile::setPermissions(name, QFileDevice::WriteOwner));
         },
         ::geteuid() == 0}, // the superuser opens it all the same
        {"faulty text", [&](const QString& name) { writeAt(name, "Localization=ru\n[unclosed\n\"=\n"); }, true},
    };
    for (const auto& c : cases) {
        TestFolder own;
        // Only the UI file is shaped by each case; the products file stays absent in all of them.
        const LocalizationManagerParameters files{own.path("locale_ui.ini"), own.path("locale_products.ini")};
        c.make(files.uiFile);
        LocalizationManager manager(files);
        FixedLocalizationManager fixed(files);
        for (ILocalizationManager* m : {static_cast<ILocalizationManager*>(&manager),
                                        static_cast<ILocalizationManager*>(&fixed)}) {
            EXPECT_EQ(m->isUiFilePresent(), c.present) << c.what;
            // Present gives ru; missing gives a null QString, and both manager kinds must agree.
            EXPECT_EQ(m->language(), c.present ? QStringLiteral("ru") : QString()) << c.what;
            EXPECT_EQ(m->language().isNull(), !c.present) << c.what;
        }
    }
}

// A present file without a Localization key gives an empty but non-null language, unlike a missing
// file.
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
    // The fixed manager reports true for any path, even one that does not exist.
    EXPECT_TRUE(fixed.fileExists(folder.path("absent.ini")));
}

// One connection goes through the interface type and one through the concrete type. One
// retranslate must reach each lambda exactly once.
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

// Shipped texts plus a shipped catalogue whose single page is named Shipped.
class UpdatableConfig : public Localisation
{
protected:
    void SetUp() override
    {
        writeShippedTexts();
        folder.write("updater.xml", "<main><page><name>Shipped</name></page></main>");
    }
};

// An empty name skips that file's check; a given name must exist and, for the catalogue, parse.
TEST_F(UpdatableConfig, CheckFilesValidatesOnlyTheGivenNames)
{
    UpdaterConfigurationFile catalogue(folder.path("updater.xml"));
    LocalizationManager texts(parameters());
    UpdatableConfigManager manager(&catalogue, &texts);
    const QString good = folder.write("new.xml", "<main/>");
    const QString bad = folder.write("bad.xml", "<main>");
    EXPECT_TRUE(manager.checkFiles("", ""));
    // An unclosed root element fails the check even when the products file is valid.
    EXPECT_FALSE(manager.checkFiles(bad, folder.path("locale_products.ini")));
    EXPECT_FALSE(manager.checkFiles(good, folder.path("absent.ini")));
    EXPECT_TRUE(manager.checkFiles(good, folder.path("locale_products.ini")));
    // An empty catalogue name with a valid products file passes.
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

    // No override is in force yet, so restore reports false and emits nothing.
    EXPECT_FALSE(manager.restoreDefaults());
    EXPECT_EQ(changed.count, 0);

    // Only the texts change, yet both signals come.
    const QString products = folder.write("new_products.ini", "KAV=Delivered KAV\n");
    // Taken before applyFiles so the emitted date, in seconds since the epoch, can be checked as
    // not earlier.
    const uint before = QDateTime::currentDateTime().toTime_t();
    EXPECT_TRUE(manager.applyFiles("", products));
    EXPECT_EQ(loaded.count, 1);
    EXPECT_GE(loaded.lastDate, before);
    EXPECT_EQ(changed.count, 1);
    EXPECT_EQ(texts.text("KAV", ""), QStringLiteral("Delivered KAV"));
    // Only the products override was given, so the catalogue still reads the shipped page.
    EXPECT_EQ(catalogue.readPages().at(0).name, QStringLiteral("Shipped"));

    // An empty products name here leaves the texts alone while the catalogue switches to the new
    // file.
    EXPECT_TRUE(manager.applyFiles(folder.write("new.xml", "<main><page><name>New</name></page></main>"), ""));
    EXPECT_EQ(catalogue.readPages().at(0).name, QStringLiteral("New"));

    EXPECT_TRUE(manager.restoreDefaults());
    // Three changes: one for each apply and one for the restore.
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
    // The first announced change reloads the broken catalogue and throws. The manager then
    // restores the defaults and announces again, so two changes follow and no override is left in
    // either file.
    EXPECT_FALSE(manager.applyFiles(broken, folder.write("p.ini", "KAV=x\n")));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(catalogue.clearOverride());
    EXPECT_FALSE(texts.clearProductsOverride());
}

// A self-update that delivers a catalogue built to hold the readers for hours
// is refused at the check, before anything switches to it.
TEST_F(UpdatableConfig, CheckRefusesADeliveredCatalogueThatPassesTheBounds)
{
    UpdaterConfigurationFile catalogue(folder.path("updater.xml"));
    LocalizationManager texts(parameters());
    UpdatableConfigManager manager(&catalogue, &texts);
    // One page element with 50000 attributes, built to exceed the reader's bounds.
    QByteArray wide = "<main><page";
    for (int i = 0; i < 50000; ++i)
        wide += " a" + QByteArray::number(i) + "=''";
    const QString delivered = folder.write("delivered.xml", wide + "/></main>");
    EXPECT_FALSE(manager.checkFiles(delivered, folder.path("locale_products.ini")));
    // A refused check switches nothing, so the shipped page is still read.
    EXPECT_EQ(catalogue.readPages().at(0).name, QStringLiteral("Shipped"));
    // Were it switched to all the same, its reading fails instead of running on.
    catalogue.setOverrideFileName(delivered);
    // Reading the oversized file directly must end in std::runtime_error rather than keep going.
    EXPECT_THROW(catalogue.readCatalogue(), std::runtime_error);
}

TEST_F(UpdatableConfig, FixedFilesIgnoreTheSwitchButStillAnnounceIt)
{
    FixedUpdaterConfigurationFile catalogue(folder.path("updater.xml"));
    FixedLocalizationManager texts(parameters());
    UpdatableConfigManager manager(&catalogue, &texts);
    Counter changed;
    QObject::connect(&manager, &IUpdatableConfigManager::configVersionChanged, [&] { ++changed.count; });
    // Fixed files accept any names at the check, even absent ones.
    EXPECT_TRUE(manager.checkFiles(folder.path("absent.xml"), folder.path("absent.ini")));
    EXPECT_TRUE(manager.applyFiles(folder.path("absent.xml"), folder.path("absent.ini")));
    // Apply changes nothing but still announces once. Restore then has nothing to undo and reports
    // false.
    EXPECT_EQ(changed.count, 1);
    EXPECT_FALSE(manager.restoreDefaults());
    EXPECT_EQ(catalogue.readPages().at(0).name, QStringLiteral("Shipped"));
}
