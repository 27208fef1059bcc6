#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/ini_keys.h"
#include "settings/ini_lines.h"
#include "settings/plain_variants.h"
#include "exceptions/exceptions.h"
#include "settings/settings_object_utils.h"
#include "settings/updater_configuration_model.h"
#include "settings/written_back.h"
#include "setting_kinds.h"
#include "test_files.h"
#include "testing/scoped_variable.h"
#include "testing/unwritable_places.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QSettings>
#include <QTextCodec>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

QList<QObject*> groupsOf(UpdaterConfigurationModel& model)
{
    return {model.connectionSettings(), model.updatesSourceSettings(), model.directoriesSettings(),
            model.additionalSettings(),  model.reportSettings(),        model.componentSettings(),
            model.downloadingSettings(), model.shedulerSettings(),      model.sdkSettings(),
            model.agreementSettings()};
}

// Gives every key a value that differs from both the empty value and the defaults.
void setDistinctValues(UpdaterConfigurationModel& model)
{
    int n = 100;
    for (QObject* group : groupsOf(model)) {
        for (const QString& name : objectPropertyNames(group)) {
            BindableObject* value = BindableObject::fromVariant(group->property(name.toLatin1().constData()));
            if (!value)
                continue;
            ++n;
            switch (value->constVariant().userType()) {
            case QMetaType::Bool: value->setValue(QVariant(n % 2 == 0)); break;
            case QMetaType::Int: value->setValue(QVariant(n)); break;
            case QMetaType::QString: value->setValue(QVariant(QStringLiteral("text %1 = ;\"x\"").arg(n))); break;
            case QMetaType::QTime: value->setValue(QVariant(QTime(n % 24, 7, 9))); break;
            case QMetaType::QDateTime: value->setValue(QVariant(QDateTime(QDate(2020, 3, 4), QTime(5, 6, 7)))); break;
            default: ADD_FAILURE() << "unexpected type for " << name.toStdString();
            }
        }
    }
    // Keep the UpdatesFolder read from changing the folder it saved.
    model.additionalSettings()->configVersion()->setValue(QStringLiteral("3.2.0.5"));
}

mode_t modeOf(const QString& fileName)
{
    struct stat info;
    EXPECT_EQ(::stat(QFile::encodeName(fileName).constData(), &info), 0);
    return info.st_mode & 07777;
}

ino_t inodeOf(const QString& fileName)
{
    struct stat info;
    EXPECT_EQ(::stat(QFile::encodeName(fileName).constData(), &info), 0);
    return info.st_ino;
}

// What a save, or a load, of the whole model told; empty when it went through.
std::string toldBy(ConfigurationFileManager& manager, UpdaterConfigurationModel& model, const QString& file,
                   bool save, IDefaultSettings* defaults = nullptr)
{
    try {
        if (save)
            manager.saveModel(&model, file);
        else
            manager.loadModel(&model, file, defaults);
    } catch (const IOException& e) {
        return e.what();
    }
    return std::string();
}

// The setting of the model that `key` ("Group/Name") names; null when none.
const BindableObject* settingOf(UpdaterConfigurationModel& model, const QString& key)
{
    for (QObject* group : groupsOf(model)) {
        if (key.startsWith(objectClassName(group) + QLatin1Char('/')))
            return BindableObject::fromVariant(group->property(key.section(QLatin1Char('/'), 1).toLatin1().constData()));
    }
    return nullptr;
}

} // namespace

TEST(SettingsFile, RoundTripKeepsEveryKeyAndTheSelections)
{
    TestFolder folder;
    ConfigurationFileManager manager(folder.dir());
    UpdaterConfigurationModel saved;
    saved.componentSettings()->addComponent("KAV", "g", "p");
    saved.componentSettings()->addComponent("KIS", "g", "p");
    setDistinctValues(saved);
    saved.componentSettings()->selections().at(0)->selected.setValue(true);
    manager.saveModel(&saved, manager.fileName());

    UpdaterConfigurationModel loaded;
    loaded.componentSettings()->addComponent("KAV", "g", "p");
    loaded.componentSettings()->addComponent("KIS", "g", "p");
    DefaultSettings defaults;
    manager.loadModel(&loaded, manager.fileName(), &defaults);
    EXPECT_TRUE(loaded.equals(&saved));
    EXPECT_TRUE(loaded.componentSettings()->selections().at(0)->selected.value());
    EXPECT_FALSE(loaded.componentSettings()->selections().at(1)->selected.value());
    EXPECT_EQ(loaded.connectionSettings()->passwordProxyServer()->value(),
              saved.connectionSettings()->passwordProxyServer()->value());
}

TEST(SettingsFile, KeysLiveInTheGroupSectionWithoutObjectName)
{
    TestFolder folder;
    ConfigurationFileManager manager(folder.dir());
    ConnectionSettings connection;
    connection.setObjectName("ignored");
    connection.portProxyServer()->setValue(3128);
    manager.saveSettings(&connection, manager.fileName());

    QSettings file(manager.fileName(), QSettings::IniFormat);
    EXPECT_EQ(file.childGroups(), QStringList({"ConnectionSettings"}));
    file.beginGroup("ConnectionSettings");
    EXPECT_EQ(file.childKeys().size(), 13);
    EXPECT_FALSE(file.contains("objectName"));
    EXPECT_EQ(file.value("PortProxyServer").toInt(), 3128);
}

TEST(SettingsFile, MissingKeysTakeDefaultsOnlyWhereAGroupHasThem)
{
    TestFolder folder;
    const QString file = folder.write("updater.ini",
                                      "[ConnectionSettings]\nPortProxyServer=3128\nTimeoutConnection=soon\n");
    ConfigurationFileManager manager(folder.dir());
    UpdaterConfigurationModel model;
    model.agreementSettings()->agreedWithVesk()->setValue(true);
    model.downloadingSettings()->downloadLocalizations()->setValue(QStringLiteral("en"));
    model.componentSettings()->applicationsOs()->setValue(5);
    DefaultSettings defaults;
    manager.loadModel(&model, file, &defaults);

    EXPECT_EQ(model.connectionSettings()->portProxyServer()->value(), 3128);      // the file wins
    EXPECT_EQ(model.connectionSettings()->timeoutConnection()->value(), 0);       // present but unconvertible
    EXPECT_TRUE(model.connectionSettings()->usePassiveFtpMode()->value());        // default
    EXPECT_EQ(model.reportSettings()->reportFileName()->value(), QStringLiteral("report.txt"));
    EXPECT_EQ(model.sdkSettings()->primaryIndexFileName()->value(), QStringLiteral("u0607g.xml"));
    EXPECT_TRUE(model.agreementSettings()->agreedWithVesk()->value());            // no defaults: kept
    EXPECT_EQ(model.downloadingSettings()->downloadLocalizations()->value(), QStringLiteral("en"));
    EXPECT_EQ(model.componentSettings()->applicationsOs()->value(), 5);

    // A missing file loads the defaults too.
    UpdaterConfigurationModel fresh;
    manager.loadModel(&fresh, folder.path("absent.ini"), &defaults);
    EXPECT_EQ(fresh.connectionSettings()->portProxyServer()->value(), 8080);
}

// The choice flags (source, folders, proxy, report limits) come back as stored, also
// when a file sets several of one choice or none: the run decides what they mean.
TEST(SettingsFile, ChoiceFlagsLoadAsStored)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool sourceCustom, sourceVendor, customFolder, currentFolder, specifiedProxy, detectProxy, bySize, byDays,
            unlimited;
    };
    const Case cases[] = {
        {"two of every choice",
         "[UpdatesSourceSettings]\nSourceCustom=true\nSourceQuorvaneServer=true\n"
         "[DirectoriesSettings]\nMoveToCustomFolder=true\nMoveToCurrentFolder=true\n"
         "[ConnectionSettings]\nUseSpecifiedProxyServerSettings=true\nAutomaticallyDetectProxyServerSettings=true\n"
         "[ReportSettings]\nDeleteIfSize=true\nDeleteIfNumDay=true\nNoChangeLogFile=false\n",
         true, true, true, true, true, true, true, true, false},
        {"none of any choice",
         "[UpdatesSourceSettings]\nSourceCustom=false\nSourceQuorvaneServer=false\n"
         "[DirectoriesSettings]\nMoveToCustomFolder=false\nMoveToCurrentFolder=false\n"
         "[ConnectionSettings]\nUseSpecifiedProxyServerSettings=false\nAutomaticallyDetectProxyServerSettings=false\n"
         "[ReportSettings]\nDeleteIfSize=false\nDeleteIfNumDay=false\nNoChangeLogFile=false\n",
         false, false, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const QString file = folder.write("updater.ini", c.text);
        ConfigurationFileManager manager(folder.dir());
        UpdaterConfigurationModel model;
        DefaultSettings defaults;
        manager.loadModel(&model, file, &defaults);
        EXPECT_EQ(model.updatesSourceSettings()->sourceCustom()->value(), c.sourceCustom);
        EXPECT_EQ(model.updatesSourceSettings()->sourceQuorvaneServer()->value(), c.sourceVendor);
        EXPECT_EQ(model.directoriesSettings()->moveToCustomFolder()->value(), c.customFolder);
        EXPECT_EQ(model.directoriesSettings()->moveToCurrentFolder()->value(), c.currentFolder);
        EXPECT_EQ(model.connectionSettings()->useSpecifiedProxyServerSettings()->value(), c.specifiedProxy);
        EXPECT_EQ(model.connectionSettings()->automaticallyDetectProxyServerSettings()->value(), c.detectProxy);
        EXPECT_EQ(model.reportSettings()->deleteIfSize()->value(), c.bySize);
        EXPECT_EQ(model.reportSettings()->deleteIfNumDay()->value(), c.byDays);
        EXPECT_EQ(model.reportSettings()->noChangeLogFile()->value(), c.unlimited);
    }
}

TEST(SettingsFile, LoadNotifiesOnlyForChangedValues)
{
    TestFolder folder;
    const QString file = folder.write("updater.ini", "[ReportSettings]\nReportFileName=a.txt\nDeleteIfSize=true\n");
    ConfigurationFileManager manager(folder.dir());
    ReportSettings report;
    report.reportFileName()->setValue(QStringLiteral("a.txt"));
    int sameSignals = 0;
    int changedSignals = 0;
    QObject::connect(report.reportFileName(), qOverload<QString>(&BindableString::valueChanged),
                     [&](QString) { ++sameSignals; });
    QObject::connect(report.deleteIfSize(), qOverload<bool>(&BindableBool::valueChanged),
                     [&](bool) { ++changedSignals; });
    manager.loadSettings(&report, file, nullptr);
    EXPECT_EQ(sameSignals, 0);
    EXPECT_EQ(changedSignals, 1);
}

TEST(SettingsFile, UnknownKeysAndSelectionsOfRemovedComponentsSurviveASave)
{
    TestFolder folder;
    const QString file = folder.write("updater.ini",
                                      "[Other]\nkeep=1\n[ComponentSettings]\nGone=true\nKAV=false\n");
    ConfigurationFileManager manager(folder.dir());
    UpdaterConfigurationModel model;
    model.componentSettings()->addComponent("KAV", "g", "p")->selected.setValue(true);
    manager.saveModel(&model, file);

    QSettings settings(file, QSettings::IniFormat);
    EXPECT_EQ(settings.value("Other/keep").toString(), QStringLiteral("1"));
    EXPECT_EQ(settings.value("ComponentSettings/Gone").toString(), QStringLiteral("true"));
    EXPECT_TRUE(settings.value("ComponentSettings/KAV").toBool());
}

// Qt reserves a list's stored count before reading its items (0x32000000 items
// ask for more memory than there is), and some of its paths then end the
// program. Values of kinds the settings never store are refused before Qt
// reads the file, however they are spelled; the file is left as it is.
TEST(SettingsFile, ValuesOfKindsSettingsNeverStoreAreRefusedAndTheFileKept)
{
    const struct {
        const char* text;
        bool plain;
        bool read;  // a value Qt reads otherwise than it stands is refused by its line
    } cases[] = {
        {"[ShedulerSettings]\nStartTime=@Variant(\\0\\0\\0\\xf\\x2\\x93\\xd3\\x80)\n", true, true},
        {"[ConnectionSettings]\nTimeoutConnection=@Variant(\\0\\0\\0\\x2\\0\\0\\0<)\n", true, true},
        {"[ConnectionSettings]\nTimeoutConnection=60\n", true, true},
        {"[ConnectionSettings]\nTimeoutConnection=@@Variant(\\0\\0\\0\\t2\\0\\0\\0<)\n", true, true},
        {"[ConnectionSettings]\nTimeoutConnection=@Variant(\\0\\0\\0\\t2\\0\\0\\0<)\n", false, false},
        {"[ConnectionSettings]\nTimeoutConnection=@Variant(\\0\\0\\0\\v2\\0\\0\\0<)\n", false, false},
        {"[ConnectionSettings]\nTimeoutConnection=\"@Variant(\\0\\0\\0\\t2\\0\\0\\0<)\"\n", false, false},
        {"[ConnectionSettings]\nTimeoutConnection=a, @Variant(\\0\\0\\0\\t2\\0\\0\\0<)\n", false, false},
        {"[ConnectionSettings]\nTimeoutConnection=\\x40Variant(\\0\\0\\0\\t2\\0\\0\\0<)\n", false, false},
        {"[ConnectionSettings]\nTimeoutConnection=\\100V\\x61riant(\\0\\0\\0\\t2\\0\\0\\0<)\n", false, false},
        {"[Other]\nunknown=@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", false, false},
        // An escape's digits are all its own, however many: the file is judged at once.
        {"[Other]\nExtra=@Variant(\\66666666666)\n", true, false},
        {"[Other]\nExtra=@Variant(\\x66666666666)\n", true, false},
        {"[Other]\nExtra=a, @Variant(\\66666666666)\n", true, false},
        {"[Other]\nExtra=@Variant(\\0\\0\\0\\66666666666\\0\\0\\0<)\n", false, false},
        // A "\" at a line end joins the next line to the value; an escaped "\" does not.
        {"[Other]\nunknown=@Var\\\niant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", false, false},
        {"[Other]\nunknown=a, \\\r\n\\\n@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", false, false},
        {"[Other]\nunknown=\\\\\n@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", true, true},
        // A "\" before a character that begins no escape gives nothing, as "\x"
        // without a hex digit does; "\?" gives "?".
        {"[Other]\nunknown=\\@@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", false, false},
        {"[Other]\nunknown=@Var\\*iant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", false, false},
        {"[Other]\nunknown=\\x@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", false, false},
        {"[Other]\nunknown=\\X@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", false, false},
        {"[Other]\nunknown=\\X40Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", true, false},
        {"[Other]\nunknown=\\?@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", true, true},
        // An escaped "=" or "," begins no value or item: Qt reads "a@Variant(...".
        {"[Other]\nunknown=a\\=@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", true, false},
        {"[Other]\nunknown=a\\,@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", true, false},
        {"[Other]\nunknown=\\=@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(firstForeignVariant(QByteArray(c.text)) < 0, c.plain);

        TestFolder folder;
        const QString file = folder.write("updater.ini", c.text);
        ConfigurationFileManager manager(folder.dir());
        UpdaterConfigurationModel model;
        if (c.read) {
            EXPECT_NO_THROW(manager.loadModel(&model, file, nullptr));
            continue;
        }
        EXPECT_THROW(manager.loadModel(&model, file, nullptr), IOException);
        EXPECT_THROW(manager.saveModel(&model, file), IOException);
        EXPECT_EQ(folder.read("updater.ini"), QByteArray(c.text)) << "the file is left as it is";
    }
}

TEST(SettingsFile, SaveNeverAddsPermissionsAndReplacesTheFileAtomically)
{
    TestFolder folder;
    ConfigurationFileManager manager(folder.dir());
    const QString file = folder.path("updater.ini");
    ConnectionSettings connection;
    connection.passwordProxyServer()->setValue(QStringLiteral("secret"));

    const mode_t previousMask = ::umask(0);
    manager.saveSettings(&connection, file);
    ::umask(previousMask);
    EXPECT_EQ(modeOf(file), mode_t(0600));

    struct Case
    {
        mode_t before;
        mode_t after;
    };
    // The file holds the password: the owner alone may read it.
    for (const Case& c : {Case{0664, 0600}, Case{0640, 0600}, Case{0600, 0600}, Case{0646, 0600}, Case{0400, 0400}}) {
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.before), 0);
        const ino_t inode = inodeOf(file);
        connection.portProxyServer()->setValue(int(c.before));
        manager.saveSettings(&connection, file);
        EXPECT_EQ(modeOf(file), c.after) << std::oct << c.before;
        if (c.before & S_IWUSR) {
            EXPECT_NE(inodeOf(file), inode) << "written in place";
        }
    }
}

// Group read stays only while no password is kept; a password already in the
// file counts as well as one being saved, whichever group is written.
TEST(SettingsFile, FileWithAPasswordIsOwnerOnly)
{
    TestFolder folder;
    ConfigurationFileManager manager(folder.dir());
    const QString file = folder.path("updater.ini");
    ConnectionSettings connection;
    ReportSettings report;
    manager.saveSettings(&connection, file);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    manager.saveSettings(&report, file);
    EXPECT_EQ(modeOf(file), mode_t(0640)) << "no password: the group keeps reading";

    connection.passwordProxyServer()->setValue(QStringLiteral("secret"));
    manager.saveSettings(&connection, file);
    EXPECT_EQ(modeOf(file), mode_t(0600));

    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    manager.saveSettings(&report, file); // the password is already in the file
    EXPECT_EQ(modeOf(file), mode_t(0600));
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("ConnectionSettings/PasswordProxyServer").toString(),
              QStringLiteral("secret")); // stored as before
}

TEST(SettingsFile, MissingFileHasNoNameYetAFirstRunSaveCreatesItWhereTheNextStartLooks)
{
    TestFolder folder;
    ConfigurationFileManager firstRun(folder.dir());
    EXPECT_EQ(firstRun.fileName(), QString());
    // As a program's first run: the defaults, then the user's change, saved.
    UpdaterConfigurationModel model;
    DefaultSettings defaults;
    firstRun.loadModel(&model, firstRun.fileName(), &defaults);
    model.connectionSettings()->addressProxyServer()->setValue(QStringLiteral("proxy.example"));
    firstRun.saveModel(&model, firstRun.fileName());
    EXPECT_TRUE(QFileInfo::exists(folder.path("updater.ini")));
    EXPECT_EQ(firstRun.fileName(), QFileInfo(folder.path("updater.ini")).canonicalFilePath());
    ConnectionSettings loaded;
    ConfigurationFileManager(folder.dir()).loadSettings(&loaded, QString(), nullptr);
    EXPECT_EQ(loaded.addressProxyServer()->constVariant().toString(), QStringLiteral("proxy.example"));

    // Reached through a link, an existing file is named by its canonical path.
    ASSERT_TRUE(QFile::link(folder.dir(), folder.path("link")));
    ConfigurationFileManager linked(folder.path("link"));
    EXPECT_EQ(linked.fileName(), QFileInfo(folder.path("updater.ini")).canonicalFilePath());

    // The default manager looks beside the program.
    ConfigurationFileManager beside;
    const QFileInfo besideFile(QDir(QCoreApplication::applicationDirPath()), QStringLiteral("updater.ini"));
    EXPECT_EQ(beside.fileName(), besideFile.exists() ? besideFile.canonicalFilePath() : QString());
}

namespace {

enum class Trouble { kFullDisk, kReadOnlyFile, kReadOnlyMount };
constexpr Trouble kTroubles[] = {Trouble::kFullDisk, Trouble::kReadOnlyFile, Trouble::kReadOnlyMount};

// "updater.ini" on a small file system of its own, on which a test then makes
// writes fail.
class TroubledDisk
{
public:
    bool Made() const { return m_disk.Made(); }
    QString dir() const { return m_folder.path(QStringLiteral("disk")); }
    QString file() const { return dir() + QStringLiteral("/updater.ini"); }

    // Makes writes to the file fail as `trouble` does; the reason they then give,
    // or 0 where a read-only file cannot be made here.
    int fail(Trouble trouble)
    {
        switch (trouble) {
        case Trouble::kFullDisk:
            EXPECT_TRUE(m_disk.Fill());
            return ENOSPC;
        case Trouble::kReadOnlyFile:
            m_locked = std::make_unique<larkspan_testing::ReadOnlyFile>(QFile::encodeName(file()).toStdString());
            return m_locked->Made() ? m_locked->Error() : 0;
        case Trouble::kReadOnlyMount:
            EXPECT_TRUE(m_disk.MakeReadOnly());
            return EROFS;
        }
        return 0;
    }

private:
    TestFolder m_folder;
    larkspan_testing::SmallFileSystem m_disk{QFile::encodeName(dir()).toStdString()};
    std::unique_ptr<larkspan_testing::ReadOnlyFile> m_locked;
};

} // namespace

// A save that cannot be made says so, naming the file and the system's reason,
// and leaves the file as it was with nothing beside it: the values saved are
// not what the file holds.
TEST(SettingsFile, ASaveThatCannotBeMadeNamesTheFileAndTheReasonAndLeavesItAsItWas)
{
    for (const Trouble trouble : kTroubles) {
        SCOPED_TRACE(static_cast<int>(trouble));
        TroubledDisk disk;
        if (!disk.Made())
            GTEST_SKIP() << "no file system can be mounted here";
        const QString dir = disk.dir();
        ConfigurationFileManager manager(dir);
        const QString file = disk.file();
        ConnectionSettings connection;
        connection.portProxyServer()->setValue(3128);
        connection.timeoutConnection()->setValue(60);
        manager.saveSettings(&connection, file);
        const QByteArray stored = TestFolder::readFile(file);
        ASSERT_TRUE(stored.contains("TimeoutConnection=60"));

        const int reason = disk.fail(trouble);
        if (reason == 0)
            GTEST_SKIP() << "no file can be made read-only here";
        connection.timeoutConnection()->setValue(99);
        std::string told;
        try {
            manager.saveSettings(&connection, file);
        } catch (const IOException& e) {
            told = e.what();
        }
        EXPECT_EQ(told, "The settings file " + QFile::encodeName(file).toStdString() + " cannot be written: " +
                            std::strerror(reason));
        EXPECT_EQ(TestFolder::readFile(file), stored);
        const QStringList beside = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(beside, trouble == Trouble::kFullDisk ? QStringList({".filler", "updater.ini"})
                                                        : QStringList({"updater.ini"}));
        ConnectionSettings loaded;
        manager.loadSettings(&loaded, file, nullptr);
        EXPECT_EQ(loaded.timeoutConnection()->value(), 60);
    }
}

// A save that would write what the file already holds writes nothing, so where
// the file cannot be written it fails no save that changes nothing: the values of
// every kind, empty ones too, come back from the file as they were saved.
TEST(SettingsFile, ASaveThatChangesNothingWritesNothingAndTellsNothing)
{
    for (const bool distinct : {false, true}) {
        for (const Trouble trouble : kTroubles) {
            SCOPED_TRACE(testing::Message() << (distinct ? "distinct values" : "empty values") << ", trouble "
                                            << static_cast<int>(trouble));
            TroubledDisk disk;
            if (!disk.Made())
                GTEST_SKIP() << "no file system can be mounted here";
            ConfigurationFileManager manager(disk.dir());
            const QString file = disk.file();
            UpdaterConfigurationModel model;
            model.componentSettings()->addComponent("KAV", "g", "p");
            if (distinct)
                setDistinctValues(model);
            manager.saveModel(&model, file);
            const QByteArray stored = TestFolder::readFile(file);
            const ino_t inode = inodeOf(file);

            if (disk.fail(trouble) == 0)
                GTEST_SKIP() << "no file can be made read-only here";
            EXPECT_NO_THROW(manager.saveModel(&model, file));
            EXPECT_EQ(TestFolder::readFile(file), stored);
            EXPECT_EQ(inodeOf(file), inode);

            model.connectionSettings()->timeoutConnection()->setValue(7);
            EXPECT_THROW(manager.saveModel(&model, file), IOException) << "a change is still told";
        }
    }
}

// What the file gives is what a load makes of it: a key it lacks gives its
// default, and a value spelt otherwise than a save writes it gives what its
// setting reads. A save of those values changes nothing, so it writes nothing
// and tells nothing where the file cannot be written; a value changed since is
// still written, or its failure told.
TEST(SettingsFile, ASaveOfWhatAHandWrittenFileGivesWritesNothingAndTellsNothing)
{
    const QByteArray text = "[ConnectionSettings]\nTimeoutConnection=\" 0060\"\nUseProxyServer=0\n"
                            "[AdditionalSettings]\nAnimateIcon=False\n[MyOwn]\nFoo=1\n";
    for (const Trouble trouble : kTroubles) {
        SCOPED_TRACE(static_cast<int>(trouble));
        TroubledDisk disk;
        if (!disk.Made())
            GTEST_SKIP() << "no file system can be mounted here";
        ASSERT_TRUE(QDir().mkpath(disk.dir()));
        QFile out(disk.file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        ConfigurationFileManager manager(disk.dir());
        UpdaterConfigurationModel model;
        DefaultSettings defaults;
        manager.loadModel(&model, disk.file(), &defaults);
        ASSERT_EQ(model.connectionSettings()->timeoutConnection()->value(), 60);
        ASSERT_FALSE(model.additionalSettings()->animateIcon()->value());

        if (disk.fail(trouble) == 0)
            GTEST_SKIP() << "no file can be made read-only here";
        for (QObject* group : {static_cast<QObject*>(model.additionalSettings()),
                               static_cast<QObject*>(model.shedulerSettings()),
                               static_cast<QObject*>(model.connectionSettings())})
            EXPECT_NO_THROW(manager.saveSettings(group, disk.file()));
        EXPECT_EQ(TestFolder::readFile(disk.file()), text);

        model.shedulerSettings()->periodValue()->setValue(30);
        EXPECT_THROW(manager.saveSettings(model.shedulerSettings(), disk.file()), IOException)
            << "a change is still told";
    }
}

// A file that is there but cannot be read is refused with the reason; it is
// never taken for an empty one, whose keys would all take their defaults.
TEST(SettingsFile, AFileThatCannotBeReadIsRefusedWithTheReason)
{
    TestFolder folder;
    const QString file = folder.path(QStringLiteral("updater.ini"));
    ASSERT_TRUE(QDir().mkpath(file));
    ConfigurationFileManager manager(folder.dir());
    UpdaterConfigurationModel model;
    model.connectionSettings()->timeoutConnection()->setValue(45);
    DefaultSettings defaults;
    const std::string expected =
        "The settings file " + QFile::encodeName(file).toStdString() + " cannot be read: " + std::strerror(EISDIR);
    for (const bool save : {false, true}) {
        EXPECT_EQ(toldBy(manager, model, file, save, &defaults), expected) << (save ? "save" : "load");
        EXPECT_EQ(model.connectionSettings()->timeoutConnection()->value(), 45);
    }
}

namespace {

// Every key of the file and its value (a list joined), as Qt reads them, as
// UTF-8 as the programs read.
QMap<QString, QString> valuesOf(const QString& fileName)
{
    QSettings file(fileName, QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    QMap<QString, QString> values;
    for (const QString& key : file.allKeys())
        values.insert(key, file.value(key).toStringList().join(QLatin1Char(',')));
    return values;
}

// What real QSettings, reading as the programs read (as UTF-8), makes of one
// key of the text; a copy of its own, so no reading of it is kept from before.
QVariant qtValue(const QByteArray& text, const char* key)
{
    TestFolder folder;
    QSettings file(folder.write(QStringLiteral("copy.ini"), text), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    return file.value(QString::fromLatin1(key));
}

// Whether Qt, setting a value in a copy of the text, finds a line it cannot read.
bool qtFindsALineNotASetting(const QByteArray& text)
{
    TestFolder folder;
    QSettings file(folder.write(QStringLiteral("copy.ini"), text), QSettings::IniFormat);
    file.setValue(QStringLiteral("Copy/key"), 1);
    file.sync();
    return file.status() == QSettings::FormatError;
}

const char kQuote[] = "an unclosed quote";
const char kJoin[] = "a \"\\\" that joins the next line to it";
const char kNotUtf8[] = "text that is not UTF-8";
const char kList[] = "a \",\" outside quotes that makes the value a list";
const char kCut[] = "a \";\" outside quotes that cuts the value short";
const char kInnerQuote[] = "a quote that is not around the whole value";
const char kNoEscape[] = "a \"\\\" that begins no escape";
const char kInnerMark[] = "a byte-order mark that is not at the file's start";

} // namespace

// A hand-edited line is taken only where Qt reads its value as it stands: the
// text between its "=" and its line end, blanks at either end and one pair of
// quotes around the whole of it aside, a "\" read as an escape of Qt's. Each
// row holds one key to real QSettings: where Qt reads it otherwise (a line run
// on over its end by an open quote or a "\", a value cut short by a ";" or
// split by a ",", a dropped quote or escape, bytes that are not UTF-8), the
// file is refused by that line at load and at save and kept byte for byte;
// where Qt reads it as it stands, it is taken and a save keeps it.
TEST(SettingsFile, ALineQtReadsOtherwiseThanItStandsIsRefusedByItsLineAndTheFileKept)
{
    const struct {
        const char* text;
        const char* key;
        const char* stands;  // the key's value as its line stands, in UTF-8
        int line;            // 0: read
        const char* what;
        const char* shown;
    } cases[] = {
        // A quote left open at a line's end takes the lines after it.
        {"[ComponentSettings]\nNote=\"kept by hand\n[UpdatesSourceSettings]\nSourceCustom=true\n",
         "UpdatesSourceSettings/SourceCustom", "true", 2, kQuote, "Note=\"kept by hand"},
        {"[Other]\r\nNote=\"a;b\r\n[Next]\r\nkey=1\r\n", "Next/key", "1", 2, kQuote, "Note=\"a;b"},
        {"[Other]\nNote=\"one\nlost=\"\n[Next]\nkey=1\n", "Other/Note", "\"one", 2, kQuote, "Note=\"one"},
        {"\xEF\xBB\xBF" "Note=\"a\n[Next]\nkey=1\n", "Next/key", "1", 1, kQuote, "Note=\"a"},
        {"[Other]\n; \"a comment\nNote=\"a\n[Next]\nkey=1\n", "Next/key", "1", 3, kQuote, "Note=\"a"},
        {"[Other]\n; \"a comment\n[Next]\nkey=1\n", "Next/key", "1", 0, nullptr, ""},
        {"[Next]\nkey=1\nNote=\"at the end", "Next/Note", "\"at the end", 3, kInnerQuote, "Note=\"at the end"},
        // A "\" at a line's end joins the next line, a section's too, in quotes or not.
        {"[ComponentSettings]\nQIDS=true\\\n[DirectoriesSettings]\nUpdatesFolder=/srv/mirror\n",
         "DirectoriesSettings/UpdatesFolder", "/srv/mirror", 2, kJoin, "QIDS=true\\"},
        {"[ComponentSettings]\nQAV=true\\\nQIDS=false\n", "ComponentSettings/QIDS", "false", 2, kJoin, "QAV=true\\"},
        {"[ComponentSettings]\\\nQAV=true\n", "ComponentSettings/QAV", "true", 1, kJoin, "[ComponentSettings]\\"},
        {"[Other]\nNote=a\\\n\"b\n[Next]\nkey=1\n", "Next/key", "1", 2, kJoin, "Note=a\\"},
        {"[Other]\nNote=\"one\\\ntwo\"\n", "Other/Note", "\"one\\", 2, kJoin, "Note=\"one\\"},
        {"[Other]\r\nNote=\"one\\\r\ntwo\"\r\n", "Other/Note", "\"one\\", 2, kJoin, "Note=\"one\\"},
        {"[Other]\n# a comment \\\nkey=value\n", "Other/key", "value", 2, kJoin, "# a comment \\"},
        {"[Other]\nNote=\\\\\nkey=1\n", "Other/key", "1", 0, nullptr, ""},
        // A "," outside quotes makes a list, a ";" ends the value.
        {"[DirectoriesSettings]\nUpdatesFolder=%ProductFolder%/mirror,2024\n", "DirectoriesSettings/UpdatesFolder",
         "%ProductFolder%/mirror,2024", 2, kList, "UpdatesFolder=%ProductFolder%/mirror,2024"},
        {"[AdditionalSettings]\nConfigVersion=3.2.0.153\n[DirectoriesSettings]\n"
         "UpdatesFolder=\"%ProductFolder%/mirror,2024\"\n", "DirectoriesSettings/UpdatesFolder",
         "%ProductFolder%/mirror,2024", 0, nullptr, ""},
        {"[DirectoriesSettings]\nUpdatesFolder=%ProductFolder%/mirror;2024\n", "DirectoriesSettings/UpdatesFolder",
         "%ProductFolder%/mirror;2024", 2, kCut, "UpdatesFolder=%ProductFolder%/mirror;2024"},
        {"[Other]\nNote=1 ; \"the rest\n[Next]\nkey=1\n", "Other/Note", "1 ; \"the rest", 2, kCut,
         "Note=1 ; \"the rest"},
        {"[Other]\nNote=\"a;b\" ; c\n", "Other/Note", "\"a;b\" ; c", 2, kCut, "Note=\"a;b\" ; c"},
        {"[Other]\nNote=\"a;b\"\n", "Other/Note", "a;b", 0, nullptr, ""},
        // Quotes only around the whole value; blanks at its ends go.
        {"[Other]\nNote=say \"hi\"\n", "Other/Note", "say \"hi\"", 2, kInnerQuote, "Note=say \"hi\""},
        {"[Other]\nNote=\"a\" b\n", "Other/Note", "\"a\" b", 2, kInnerQuote, "Note=\"a\" b"},
        {"[Other]\nNote=  padded  \t\n", "Other/Note", "padded", 0, nullptr, ""},
        {"[Other]\nNote= \" padded \" \n", "Other/Note", " padded ", 0, nullptr, ""},
        {"[Other]\nNote=\"\"\n", "Other/Note", "", 0, nullptr, ""},
        // Escapes as Qt writes them are read; one it drops or cuts is not.
        {"[Other]\nNote=\\\"quoted\n[Next]\nkey=1\n", "Other/Note", "\"quoted", 0, nullptr, ""},
        {"[Other]\nNote=a\\tb\\x41\\101\\\\\\\"\\?\n", "Other/Note", "a\tbAA\\\"?", 0, nullptr, ""},
        {"[Other]\nNote=\\xd83d\\xde00\n", "Other/Note", "\xF0\x9F\x98\x80", 0, nullptr, ""},
        {"[Other]\nNote=pa\\ss\n", "Other/Note", "pa\\ss", 2, kNoEscape, "Note=pa\\ss"},
        {"[ConnectionSettings]\nPasswordProxyServer = pa\\ss\n", "ConnectionSettings/PasswordProxyServer", "pa\\ss", 2,
         kNoEscape, "PasswordProxyServer =(hidden)"},
        {"[Other]\nNote=a\\,b\n", "Other/Note", "a\\,b", 2, kNoEscape, "Note=a\\,b"},
        {"[Other]\nNote=\\xg\n", "Other/Note", "\\xg", 2, kNoEscape, "Note=\\xg"},
        {"[Other]\nNote=\\x10041\n", "Other/Note", "\\x10041", 2, kNoEscape, "Note=\\x10041"},
        {"[Other]\nNote=\\200101\n", "Other/Note", "\\200101", 2, kNoEscape, "Note=\\200101"},
        {"[Other]\nNote=\\xd83dx\n", "Other/Note", "\\xd83dx", 2, kNoEscape, "Note=\\xd83dx"},
        {"[Other]\nNote=\\xde00\n", "Other/Note", "\\xde00", 2, kNoEscape, "Note=\\xde00"},
        {"[Other]\nNote=a\\", "Other/Note", "a\\", 2, kNoEscape, "Note=a\\"},
        // Text is UTF-8, with a byte-order mark or without, in every group.
        {"[AdditionalSettings]\nConfigVersion=3.2.0.153\n[DirectoriesSettings]\n"
         "UpdatesFolder=%ProductFolder%/\xD0\xB7\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0\xD0\xBB\xD0\xBE\n",
         "DirectoriesSettings/UpdatesFolder", "%ProductFolder%/\xD0\xB7\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0\xD0\xBB\xD0\xBE",
         0, nullptr, ""},
        {"\xEF\xBB\xBF[AdditionalSettings]\nConfigVersion=3.2.0.153\n[DirectoriesSettings]\n"
         "UpdatesFolder=%ProductFolder%/\xD0\xB7\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0\xD0\xBB\xD0\xBE\n",
         "DirectoriesSettings/UpdatesFolder", "%ProductFolder%/\xD0\xB7\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0\xD0\xBB\xD0\xBE",
         0, nullptr, ""},
        {"[Other]\nNote=caf\xE9\n", "Other/Note", "caf\xC3\xA9", 2, kNotUtf8, "Note=caf\xEF\xBF\xBD"},
        {"[Other]\nNote=\xC0\xAF\n", "Other/Note", "\xC3\x80\xC2\xAF", 2, kNotUtf8, "Note=\xEF\xBF\xBD\xEF\xBF\xBD"},
        // One mark at the start is skipped; another is a character to Qt, or
        // dropped where a run of text begins. The line shown leaves it out.
        {"\xEF\xBB\xBF\xEF\xBB\xBF[Other]\nNote=1\n", "Other/Note", "1", 1, kInnerMark, "[Other]"},
        {"[Other]\nNote=1\n\xEF\xBB\xBF[Next]\nkey=2\n", "Next/key", "2", 3, kInnerMark, "[Next]"},
        {"[Other]\n\xEF\xBB\xBFNote=1\n", "Other/Note", "1", 2, kInnerMark, "Note=1"},
        {"[Other]\nNote=\xEF\xBB\xBF" "1\n", "Other/Note", "\xEF\xBB\xBF" "1", 2, kInnerMark, "Note=\xEF\xBB\xBF" "1"},
        {"[Other]\n; \xEF\xBB\xBF a comment\nNote=1\n", "Other/Note", "1", 0, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QVariant read = qtValue(c.text, c.key);
        // fromUtf8 drops a byte-order mark it begins with.
        const QString stands = QString::fromUtf8(QByteArray(" ") + c.stands).mid(1);
        const bool asItStands = read.userType() == QMetaType::QString && read.toString() == stands;
        EXPECT_EQ(asItStands, c.line == 0) << "as Qt reads it: " << read.toStringList().join('|').toStdString();

        TestFolder folder;
        const QString file = folder.write(QStringLiteral("updater.ini"), c.text);
        ConfigurationFileManager manager(folder.dir());
        UpdaterConfigurationModel model;
        model.componentSettings()->addComponent("QAV", "g", "p");
        model.componentSettings()->addComponent("QIDS", "g", "p");
        model.connectionSettings()->timeoutConnection()->setValue(45);
        const std::string expected = c.line == 0 ? std::string()
                                                 : "The settings file " + QFile::encodeName(file).toStdString() +
                                                       " holds " + c.what + " in its line " +
                                                       std::to_string(c.line) + " (\"" + c.shown +
                                                       "\"); it is left as it is and not read";
        DefaultSettings defaults;
        EXPECT_EQ(toldBy(manager, model, file, false, &defaults), expected) << "load";
        if (c.line != 0) {
            EXPECT_EQ(model.connectionSettings()->timeoutConnection()->value(), 45);
            EXPECT_EQ(toldBy(manager, model, file, true), expected) << "save";
            EXPECT_EQ(folder.read("updater.ini"), QByteArray(c.text)) << "the file is left as it is";
            continue;
        }
        model.connectionSettings()->timeoutConnection()->setValue(46);
        EXPECT_EQ(toldBy(manager, model, file, true), "") << "save";
        EXPECT_EQ(qtValue(folder.read("updater.ini"), c.key).toString().toStdString(), c.stands) << "after a save";
    }
}

// Qt reads a "@DateTime(" value in its Qt 5.6 stream layout, which keeps how
// a date-time's time is kept: one in a time zone is refused at the first load
// by its line (Qt opens the file that the zone's name names), and so is one
// kept in a way Qt takes for one (Qt ends the program writing it back). Its
// "@Variant(" form Qt reads in the 4.0 layout, as local time, UTC or an
// offset whatever its byte for that says: it is read. A value that is read gives
// its setting what Qt reads, and a save leaves a file the next load takes.
TEST(SettingsFile, ADateTimeIsJudgedByItsTimeSpecOnlyWhereQtReadsOne)
{
    const QByteArray day = "\\0\\0\\0\\0\\0\\0%\\x8e\\xce\\x1I\\x97\\0";  // 2026-12-15 06:00, its day and time
    const QByteArray berlin = "\\x3\\0\\0\\0\\x1a\\0\\x45\\0u\\0r\\0o\\0p\\0\\x65\\0/\\0\\x42\\0\\x65\\0r\\0l\\0i\\0n";
    const struct {
        QByteArray text;
        const char* key;
        int kind;  // as Qt reads it
        int line;  // 0: read
    } cases[] = {
        {"[ShedulerSettings]\nLastUpdate=@DateTime(\\0\\0\\0\\x10" + day + "\\0)\n", "ShedulerSettings/LastUpdate",
         QMetaType::QDateTime, 0},
        {"[ShedulerSettings]\nLastUpdate=@DateTime(\\0\\0\\0\\x10" + day + "\\x1)\n", "ShedulerSettings/LastUpdate",
         QMetaType::QDateTime, 0},
        {"[ShedulerSettings]\nLastUpdate=@DateTime(\\0\\0\\0\\x10" + day + "\\x2\\0\\0\\x1c )\n",
         "ShedulerSettings/LastUpdate", QMetaType::QDateTime, 0},
        {"[ShedulerSettings]\nLastUpdate=@DateTime(\\0\\0\\0\\x10" + day + "o)\n", "ShedulerSettings/LastUpdate",
         QMetaType::QDateTime, 2},
        {"[ShedulerSettings]\nLastUpdate=@DateTime(\\0\\0\\0\\b" + day + "\\0)\n", "ShedulerSettings/LastUpdate",
         QMetaType::QVariantMap, 2},
        {"[ShedulerSettings]\nLastUpdate=@DateTime(\\0\\0\\0\\x1c" + day + "\\0)\n", "ShedulerSettings/LastUpdate",
         QMetaType::QVariantHash, 2},
        {"[ShedulerSettings]\nLastUpdate=@DateTime(\\0\\0\\0\\x10" + day + berlin + ")\n",
         "ShedulerSettings/LastUpdate", QMetaType::QDateTime, 2},
        // The same bytes in Qt's general form: a 4-byte day, how the time is kept at byte 12.
        {"[ShedulerSettings]\nLastUpdate=@Variant(\\0\\0\\0\\x10" + day + "\\0)\n", "ShedulerSettings/LastUpdate",
         QMetaType::QDateTime, 0},
        {"[ShedulerSettings]\nLastUpdate=@Variant(\\0\\0\\0\\x10" + day + berlin + ")\n",
         "ShedulerSettings/LastUpdate", QMetaType::QDateTime, 0},
        {"[ShedulerSettings]\nLastUpdate=@Variant(\\0\\0\\0\\x10" + day + "o)\n", "ShedulerSettings/LastUpdate",
         QMetaType::QDateTime, 0},
        // A zone in the 4.0 layout (4) and past it (200), and the same with a
        // trailing byte Qt never reads.
        {"[ShedulerSettings]\nLastUpdate=@Variant(\\0\\0\\0\\x10\\0%\\x8e\\xce\\x1I\\x97\\0\\x4)\n",
         "ShedulerSettings/LastUpdate", QMetaType::QDateTime, 0},
        {"[ShedulerSettings]\nLastUpdate=@Variant(\\0\\0\\0\\x10\\0%\\x8e\\xce\\x1I\\x97\\0\\xc8)\n",
         "ShedulerSettings/LastUpdate", QMetaType::QDateTime, 0},
        {"[ShedulerSettings]\nLastUpdate=@Variant(\\0\\0\\0\\x10\\0%\\x8e\\xce\\x1I\\x97\\0\\x4\\x4)\n",
         "ShedulerSettings/LastUpdate", QMetaType::QDateTime, 0},
        {"[ReportSettings]\nReportFileName=@DateTime(\\0\\0\\0\\n\\0\\0\\0\\0\\b\\0/\\0t\\0m\\0p)\n",
         "ReportSettings/ReportFileName", QMetaType::QString, 0},
        {"[ComponentSettings]\nQAV=true\n[MyOwn]\nFoo=@DateTime(\\x00\\x00\\x00\\x17\\x00\\x7f\\xff\\xff\\xff)\n",
         "MyOwn/Foo", QMetaType::QLine, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QVariant read = qtValue(c.text, c.key);
        EXPECT_EQ(read.userType(), c.kind) << "as Qt reads it";

        TestFolder folder;
        const QString file = folder.write(QStringLiteral("updater.ini"), c.text);
        ConfigurationFileManager manager(folder.dir());
        UpdaterConfigurationModel model;
        model.componentSettings()->addComponent("QAV", "g", "p");
        model.connectionSettings()->timeoutConnection()->setValue(45);
        DefaultSettings defaults;
        if (c.line == 0) {
            EXPECT_EQ(toldBy(manager, model, file, false, &defaults), "") << "load";
            const BindableObject* setting = settingOf(model, QString::fromLatin1(c.key));
            ASSERT_TRUE(setting);
            QVariant expected = read;
            ASSERT_TRUE(expected.convert(setting->constVariant().userType()));
            EXPECT_EQ(setting->constVariant(), expected);
            // The console's agreement answer saves its group alone.
            model.agreementSettings()->agreedWithVesk()->setValue(true);
            manager.saveSettings(model.agreementSettings(), file);
            UpdaterConfigurationModel again;
            again.componentSettings()->addComponent("QAV", "g", "p");
            EXPECT_EQ(toldBy(manager, again, file, false, &defaults), "") << "the next load";
            EXPECT_TRUE(again.equals(&model));
            continue;
        }
        const QByteArray line = c.text.split('\n').at(c.line - 1);
        const std::string expected = "The settings file " + QFile::encodeName(file).toStdString() +
                                     " holds a value that is not a plain setting in its line " +
                                     std::to_string(c.line) + " (\"" + line.left(80).toStdString() +
                                     "\"); it is left as it is and not read";
        EXPECT_EQ(toldBy(manager, model, file, false, &defaults), expected) << "load";
        EXPECT_EQ(model.connectionSettings()->timeoutConnection()->value(), 45);
        EXPECT_EQ(toldBy(manager, model, file, true), expected) << "save";
        EXPECT_EQ(folder.read("updater.ini"), c.text) << "the file is left as it is";
    }
}

namespace {

// A form of Qt's that it decodes through QDataStream, in its own layout.
struct StreamForm
{
    const char* prefix;
    QDataStream::Version layout;
};

const StreamForm kStreamForms[] = {{"@Variant(", QDataStream::Qt_4_0}, {"@DateTime(", QDataStream::Qt_5_6}};

// An object of `kind` that is not its type's empty one where one is at hand.
QVariant sampleOf(int kind)
{
    switch (kind) {
    case QMetaType::QDate: return QDate(2026, 12, 15);
    case QMetaType::QTime: return QTime(6, 7, 8);
    case QMetaType::QDateTime: return QDateTime(QDate(2026, 12, 15), QTime(6, 7, 8));
    case QMetaType::QUrl: return QUrl(QStringLiteral("http://mirror.example/7"));
    case QMetaType::QUuid: return QUuid(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"));
    default: break;
    }
    QVariant sample(QStringLiteral("7"));
    if (sample.convert(kind))
        return sample;
    return QVariant(kind, nullptr);
}

// Qt's reading of a form's stream: the kind it finds, and a well-formed object
// of that kind after the stream's head (nothing where Qt knows no such object).
QByteArray withObject(const QByteArray& head, QDataStream::Version layout, int* kind)
{
    QByteArray probe = head + QByteArray(64, '\0');
    QDataStream in(probe);
    in.setVersion(layout);
    QVariant read;
    in >> read;
    *kind = read.userType();
    QByteArray object;
    const QVariant sample = sampleOf(*kind);
    if (sample.isValid()) {
        QDataStream out(&object, QIODevice::WriteOnly);
        out.setVersion(layout);
        if (!QMetaType::save(out, *kind, sample.constData()))
            object.clear();
    }
    return head + object;
}

// A line's value with every byte as a "\x" escape, which Qt's reader reads back.
QByteArray escaped(const QByteArray& bytes)
{
    QByteArray text;
    for (const char c : bytes)
        text += "\\x" + QByteArray::number(uchar(c), 16);
    return text;
}

// Silences Qt's warnings of kinds it cannot read while the table is read.
class QuietQt
{
public:
    QuietQt() : m_previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {}
    ~QuietQt() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

} // namespace

// Every kind Qt's reader can find in "@Variant(" and "@DateTime(", each in its
// own layout: the numbers 0 to 255, and every kind Qt knows by the name that
// its numbers for a named kind carry (Qt writes a QUuid so in "@Variant("),
// each with a well-formed object of the kind Qt reads there. Each is refused
// at the first load by its line, or read, saved as the programs save, and read
// again by Qt to the same value with no refusal; what is read is exactly the
// kinds a setting may be read from.
TEST(SettingsFile, EveryKindOfQtsStreamFormsIsRefusedByItsLineOrReadSavedAndReadAgainAlike)
{
    const QuietQt quiet;
    struct Case
    {
        QByteArray head;  // the form's prefix and the stream's head
        QDataStream::Version layout;
    };
    std::vector<Case> cases;
    const auto bigEndian = [](quint32 n) {
        QByteArray bytes;
        QDataStream(&bytes, QIODevice::WriteOnly) << n;
        return bytes;
    };
    for (const StreamForm& form : kStreamForms) {
        const bool qt4 = form.layout == QDataStream::Qt_4_0;
        const QByteArray nullFlag = qt4 ? QByteArray() : QByteArray(1, '\0');
        for (quint32 kind = 0; kind <= 255; ++kind)
            cases.push_back({form.prefix + bigEndian(kind) + nullFlag, form.layout});
        std::vector<int> known;
        for (int type = 1; type <= QMetaType::HighestInternalId; ++type)
            if (QMetaType::isRegistered(type))
                known.push_back(type);
        for (int type = QMetaType::User; QMetaType::isRegistered(type); ++type)
            known.push_back(type);
        for (const quint32 named : qt4 ? std::vector<quint32>{127, QMetaType::User}
                                       : std::vector<quint32>{QMetaType::User}) {
            for (const int type : known) {
                QByteArray name;
                QDataStream(&name, QIODevice::WriteOnly) << QMetaType::typeName(type);
                cases.push_back({form.prefix + bigEndian(named) + nullFlag + name, form.layout});
            }
        }
    }
    QSet<QPair<int, int>> read;  // layout, kind
    for (const Case& c : cases) {
        const int prefix = c.head.indexOf('(') + 1;
        int kind = 0;
        const QByteArray stream = withObject(c.head.mid(prefix), c.layout, &kind);
        const QByteArray text = "[MyOwn]\nFoo=" + c.head.left(prefix) + escaped(stream) + ")\n";
        SCOPED_TRACE(text.toStdString() + "read by Qt as kind " + std::to_string(kind));
        const QVariant before = qtValue(text, "MyOwn/Foo");
        EXPECT_EQ(before.userType(), kind);

        TestFolder folder;
        const QString file = folder.write(QStringLiteral("updater.ini"), text);
        ConfigurationFileManager manager(folder.dir());
        UpdaterConfigurationModel model;
        DefaultSettings defaults;
        const std::string told = toldBy(manager, model, file, false, &defaults);
        if (!settingKind(kind)) {
            EXPECT_NE(told.find("holds a value that is not a plain setting in its line 2 ("), std::string::npos)
                << told;
            continue;
        }
        EXPECT_EQ(told, "") << "load";
        read.insert(qMakePair(int(c.layout), kind));
        model.connectionSettings()->timeoutConnection()->setValue(45);
        EXPECT_EQ(toldBy(manager, model, file, true), "") << "save";
        // Qt writes numbers and flags as text, and gives text back.
        QVariant after = qtValue(folder.read("updater.ini"), "MyOwn/Foo");
        if (after.userType() == QMetaType::QString)
            after.convert(kind);
        EXPECT_EQ(after.userType(), kind);
        EXPECT_EQ(after, before);
        UpdaterConfigurationModel again;
        EXPECT_EQ(toldBy(manager, again, file, false, &defaults), "") << "the next load";
        EXPECT_TRUE(again.equals(&model));
    }
    for (const StreamForm& form : kStreamForms) {
        for (int kind = 0; kind <= QMetaType::HighestInternalId; ++kind)
            EXPECT_EQ(read.contains(qMakePair(int(form.layout), kind)), settingKind(kind)) << form.prefix << kind;
    }

    // Qt's geometry forms, a kind the settings never store: refused by their line,
    // quoted or escaped too. Where Qt reads them as text they are text (below).
    const struct {
        QByteArray value;
        int kind;  // as Qt reads it
    } geometry[] = {
        {"@Rect(1 2 3 4)", QMetaType::QRect},     {"@Size(1 2)", QMetaType::QSize},
        {"@Point(1 2)", QMetaType::QPoint},       {"\"@Point(-1 2)\"", QMetaType::QPoint},
        {"\\x40Rect(1 2 3 4)", QMetaType::QRect},
    };
    for (const auto& g : geometry) {
        const QByteArray text = "[DirectoriesSettings]\nUpdatesFolder=" + g.value + "\n";
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(qtValue(text, "DirectoriesSettings/UpdatesFolder").userType(), g.kind);
        TestFolder folder;
        const QString file = folder.write(QStringLiteral("updater.ini"), text);
        ConfigurationFileManager manager(folder.dir());
        UpdaterConfigurationModel model;
        DefaultSettings defaults;
        const std::string expected = "The settings file " + QFile::encodeName(file).toStdString() +
                                     " holds a value that is not a plain setting in its line 2 (\"UpdatesFolder=" +
                                     g.value.toStdString() + "\"); it is left as it is and not read";
        EXPECT_EQ(toldBy(manager, model, file, false, &defaults), expected) << "load";
        EXPECT_EQ(toldBy(manager, model, file, true), expected) << "save";
        EXPECT_EQ(folder.read("updater.ini"), text);
    }
}

// A refused line is named as Qt splits lines, at "\n", "\r\n" or a lone "\r",
// and shown with the proxy password hidden wherever its key names it, in any
// case or with "%XX" escapes (which Qt reads as the characters they stand
// for). The line is cut at 80 bytes where a
// character begins, and control characters, which would reach the terminal,
// are shown as escapes.
TEST(SettingsFile, ARefusedLineIsNamedAsQtSplitsLinesWithThePasswordHidden)
{
    const QByteArray proxy = "[ConnectionSettings]\nUseProxyServer=false\nPasswordProxyServer=Hunter2secret\n";
    const QByteArray folderLine = "[DirectoriesSettings]\nUpdatesFolder=/srv/mirror,2024\n";
    QByteArray crlf = proxy + folderLine;
    crlf.replace("\n", "\r\n");
    QByteArray cr = proxy + folderLine;
    cr.replace('\n', '\r');
    const QByteArray wide = "[Other]\nNote=" + QByteArray(74, 'a') + "\xD0\xB7,b\n";
    const struct {
        QByteArray text;
        int line;
        const char* what;
        QByteArray shown;
    } cases[] = {
        {proxy + folderLine, 5, kList, "UpdatesFolder=/srv/mirror,2024"},
        {crlf, 5, kList, "UpdatesFolder=/srv/mirror,2024"},
        {cr, 5, kList, "UpdatesFolder=/srv/mirror,2024"},
        {"[ConnectionSettings]\rUseProxyServer=false\rPasswordProxyServer=Hunter2\\secret\r", 3, kNoEscape,
         "PasswordProxyServer=(hidden)"},
        {"[ConnectionSettings]\nPasswordProxyServe%72=Hunter2\\secret\n", 2, kNoEscape,
         "PasswordProxyServe%72=(hidden)"},
        {"[connectionsettings]\npasswordproxyserver=Hunter2\\secret\n", 2, kNoEscape, "passwordproxyserver=(hidden)"},
        {wide, 2, kList, "Note=" + QByteArray(74, 'a')},
        {"[Other]\nNote=\x1b[2J\x7f,b\n", 2, kList, "Note=\\x1b[2J\\x7f,b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TestFolder folder;
        const QString file = folder.write(QStringLiteral("updater.ini"), c.text);
        ConfigurationFileManager manager(folder.dir());
        UpdaterConfigurationModel model;
        DefaultSettings defaults;
        const std::string told = toldBy(manager, model, file, false, &defaults);
        EXPECT_EQ(told, "The settings file " + QFile::encodeName(file).toStdString() + " holds " + c.what +
                            " in its line " + std::to_string(c.line) + " (\"" + c.shown.toStdString() +
                            "\"); it is left as it is and not read");
        EXPECT_EQ(told.find("secret"), std::string::npos);
    }
}

// Whether a file is UTF-8 is told without decoding it (it may be large), as
// Qt's decoder, which the reader decodes with, tells it: each kind of
// sequence, at each place in a run of ASCII and at the file's end.
TEST(SettingsFile, TextIsTakenForUtf8AsQtsDecoderTakesIt)
{
    const char* const sequences[] = {
        "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xEF\xB7\x90", "\xEE\x80\x80", "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBF",
        // overlong forms, surrogates, past U+10FFFF, bytes no sequence begins with
        "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFE", "\xFF", "\x80", "\xBF",
        // cut short, or with a byte that does not go on
        "\xC2", "\xE2\x82", "\xF0\x9F\x98", "\xC2\x41", "\xE2\x41\x82", "\xF0\x9F\x41\x80"};
    QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
    for (const char* sequence : sequences) {
        for (int ascii = 0; ascii < 10; ++ascii) {
            for (const char* after : {"\n", ""}) {
                const QByteArray text = "[Other]\nNote=" + QByteArray(ascii, 'a') + sequence + after;
                SCOPED_TRACE(text.toHex().toStdString());
                QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
                utf8->toUnicode(text.constData(), text.size(), &state);
                const bool qtTakesIt = state.invalidChars == 0 && state.remainingChars == 0;
                const LineReadOtherwise found = firstLineReadOtherwise(text);
                EXPECT_EQ(found.what && std::strcmp(found.what, kNotUtf8) == 0, !qtTakesIt);
            }
        }
    }
}

// Text typed as UTF-8 (every editor here writes it so) is read as UTF-8, with
// a byte-order mark or without, in a later group too. Each save the programs
// make (the window's Settings, the scheduler's OK with the last update, the
// console's agreement answer) keeps every value it was not asked to change,
// characters past 16 bits too, and the mark where there was one.
TEST(SettingsFile, Utf8TextIsReadAsWrittenInEveryGroupAndEverySaveKeepsIt)
{
    const QString folderName = QString::fromUtf8("%ProductFolder%/\xD0\xB7\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0\xD0\xBB\xD0\xBE");
    const QString note = QString::fromUtf8("J\xC3\xBCrgen \xF0\x9F\x98\x80");
    const QByteArray body = "[ComponentSettings]\nQAV=true\n[AdditionalSettings]\nConfigVersion=3.2.0.153\n"
                            "[DirectoriesSettings]\nUpdatesFolder=" + folderName.toUtf8() +
                            "\n[Other]\nNote=" + note.toUtf8() + "\n";
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "with a byte-order mark" : "without a mark");
        TestFolder folder;
        const QString file =
            folder.write(QStringLiteral("updater.ini"), (marked ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + body);
        ConfigurationFileManager manager(folder.dir());
        DefaultSettings defaults;
        UpdaterConfigurationModel model;
        model.componentSettings()->addComponent("QAV", "g", "p");
        manager.loadModel(&model, file, &defaults);
        EXPECT_EQ(model.directoriesSettings()->updatesFolder()->value(), folderName);

        const std::function<void()> saves[] = {
            [&] {
                model.connectionSettings()->timeoutConnection()->setValue(46);
                manager.saveModel(&model, file);
            },
            [&] {
                model.shedulerSettings()->lastUpdate()->setValue(QDateTime(QDate(2026, 12, 15), QTime(6, 0)));
                manager.saveSettings(model.additionalSettings(), file);
                manager.saveSettings(model.shedulerSettings(), file);
            },
            [&] {
                model.agreementSettings()->agreedWithVesk()->setValue(true);
                manager.saveSettings(model.agreementSettings(), file);
            },
        };
        for (const auto& save : saves) {
            save();
            UpdaterConfigurationModel again;
            again.componentSettings()->addComponent("QAV", "g", "p");
            manager.loadModel(&again, file, &defaults);
            EXPECT_TRUE(again.equals(&model));
            EXPECT_EQ(again.directoriesSettings()->updatesFolder()->value(), folderName);
            EXPECT_EQ(valuesOf(file).value(QStringLiteral("Other/Note")), note);
            EXPECT_EQ(folder.read("updater.ini").startsWith("\xEF\xBB\xBF"), marked);
        }
    }
}

// Qt reports a file with a line it cannot read as a setting, a section or a
// ";" comment as badly formed, and would write the file without it: a save
// that changes a value says which line that is, as Qt splits lines (a byte-
// order mark is skipped, a ";" outside quotes ends one), and leaves the file
// as it was. The values are read
// all the same. A save Qt can make keeps every key and the mark, but no comment.
TEST(SettingsFile, ALineThatIsNotASettingIsNamedWhenASaveCannotKeepIt)
{
    const char* const head = "[ConnectionSettings]\nTimeoutConnection=30\n";
    const struct {
        bool marked;  // the file begins with a UTF-8 byte-order mark
        const char* rest;
        int number;  // 0: the save goes through
        const char* shown;
    } cases[] = {
        {false, "# a comment\n", 3, "# a comment"},
        {false, "  #indented\n", 3, "#indented"},
        {false, "word\n", 3, "word"},
        {false, "[Broken\n", 3, "[Broken"},
        {false, "[Broken ; ]\n", 3, "[Broken ; ]"},
        {false, "word ; key=value\n", 3, "word ; key=value"},
        {false, "\"quoted=value\"\n", 3, "\"quoted=value\""},
        {false, "; a comment\nword\n", 4, "word"},
        {true, "Other=J\xC3\xBCrgen\n# a comment\n", 4, "# a comment"},
        {false, "; a comment\n", 0, ""},
        {false, "#key=value\n", 0, ""},
        {true, "Other=J\xC3\xBCrgen\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        const QByteArray body = QByteArray(head) + c.rest;
        EXPECT_EQ(qtFindsALineNotASetting(body), c.number != 0) << "as Qt reads it";

        TestFolder folder;
        const QByteArray text = (c.marked ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + body;
        EXPECT_EQ(firstLineNotASetting(text) >= 0, c.number != 0);
        const QString file = folder.write(QStringLiteral("updater.ini"), text);
        const QMap<QString, QString> before = valuesOf(file);
        ConfigurationFileManager manager(folder.dir());
        ConnectionSettings connection;
        manager.loadSettings(&connection, file, nullptr);
        EXPECT_EQ(connection.timeoutConnection()->value(), 30);
        connection.timeoutConnection()->setValue(45);
        std::string told;
        try {
            manager.saveSettings(&connection, file);
        } catch (const IOException& e) {
            told = e.what();
        }
        if (c.number == 0) {
            EXPECT_EQ(told, "");
            const QByteArray saved = folder.read("updater.ini");
            EXPECT_EQ(saved.startsWith("\xEF\xBB\xBF"), c.marked);
            EXPECT_FALSE(saved.contains("; a comment")) << "Qt's writer keeps no comments";
            QMap<QString, QString> after = valuesOf(file);
            EXPECT_EQ(after.take(QStringLiteral("ConnectionSettings/TimeoutConnection")).toStdString(), "45");
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (it.key() != QLatin1String("ConnectionSettings/TimeoutConnection"))
                    EXPECT_EQ(after.value(it.key()).toStdString(), it.value().toStdString())
                        << it.key().toStdString();
            }
            continue;
        }
        EXPECT_EQ(told, "The settings file " + QFile::encodeName(file).toStdString() + " cannot be written: its line " +
                            std::to_string(c.number) + " (\"" + c.shown +
                            "\") is not a setting; remove it, or begin it with \";\" (a save keeps no comments, so "
                            "the line goes at the next save)");
        EXPECT_EQ(folder.read("updater.ini"), text);
    }
}

// A proxy port is a number from 1 to 65535; any other stored value is refused
// by name, before a single value of the file is taken. A number too long for
// 32 bits is read whole, not as its low bits (2^32 + 25762 would be 25762).
TEST(SettingsFile, AProxyPortOutside1To65535IsRefusedNamingIt)
{
    const struct {
        const char* stored;
        int port;  // 0: refused
    } cases[] = {{"0", 0}, {"65536", 0}, {"99999", 0}, {"-1", 0}, {"proxy", 0}, {"", 0},
                 {"4294993058", 0}, {"4294967297", 0}, {"-4294967295", 0}, {"18446744073709577378", 0},
                 {"1", 1}, {"65535", 65535}, {"3128", 3128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        TestFolder folder;
        const QString file = folder.write(QStringLiteral("updater.ini"),
                                          QByteArray("[ConnectionSettings]\nTimeoutConnection=30\nPortProxyServer=") +
                                              c.stored + "\n");
        ConfigurationFileManager manager(folder.dir());
        ConnectionSettings connection;
        connection.timeoutConnection()->setValue(45);
        connection.portProxyServer()->setValue(8080);
        std::string told;
        try {
            manager.loadSettings(&connection, file, nullptr);
        } catch (const IOException& e) {
            told = e.what();
        }
        if (c.port == 0) {
            EXPECT_EQ(told, "The settings file " + QFile::encodeName(file).toStdString() + " holds the proxy port " +
                                c.stored + " (ConnectionSettings/PortProxyServer), which is not between 1 and 65535; "
                                "it is left as it is and not read");
            EXPECT_EQ(connection.timeoutConnection()->value(), 45);
            EXPECT_EQ(connection.portProxyServer()->value(), 8080);
        } else {
            EXPECT_EQ(told, "");
            EXPECT_EQ(connection.timeoutConnection()->value(), 30);
            EXPECT_EQ(connection.portProxyServer()->value(), c.port);
        }
    }
}

// A file replaced within the same tick of the clock, at the same size, is read
// back as it now is, not as it was read before.
TEST(SettingsFile, EverySaveIsReadBackAtOnce)
{
    TestFolder folder;
    ConfigurationFileManager manager(folder.dir());
    const QString file = folder.path(QStringLiteral("updater.ini"));
    ConnectionSettings saved;
    ConnectionSettings loaded;
    for (int port = 1000; port < 1040; ++port) {
        saved.portProxyServer()->setValue(port);
        manager.saveSettings(&saved, file);
        manager.loadSettings(&loaded, file, nullptr);
        ASSERT_EQ(loaded.portProxyServer()->value(), port);
    }
    EXPECT_EQ(QDir(folder.dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"updater.ini"})
        << "nothing of a save stays beside the file";
}

namespace {

// The bundled "updater.ini": 20 lines.
const QByteArray kBundled = "[ComponentSettings]\nQAV=true\nQIDS=true\n\n"
                            "[UpdatesSourceSettings]\nSourceCustom=true\nSourceCustomPath=%ProductFolder%/update_source\n"
                            "SourceQuorvaneServer=false\n\n"
                            "[DirectoriesSettings]\nMoveToCurrentFolder=false\nMoveToCustomFolder=true\n"
                            "UpdatesFolder=%ProductFolder%/Updates\nTempFolder=%ProductFolder%/Temp\n\n"
                            "[DownloadingSettings]\nDownloadLocalizations=en\n\n"
                            "[AdditionalSettings]\nConfigVersion=3.2.0.153\n";

// A start of the programs: a manager of its own loads the whole model, with
// the bundled catalogue's components and the defaults. What it told, if anything.
std::string startWith(const TestFolder& folder, UpdaterConfigurationModel& model)
{
    ConfigurationFileManager manager(folder.dir());
    model.componentSettings()->addComponent("QAV", "g", "p");
    model.componentSettings()->addComponent("QIDS", "g", "p");
    DefaultSettings defaults;
    return toldBy(manager, model, folder.path(QStringLiteral("updater.ini")), false, &defaults);
}

// Three starts, each after one of the programs' saves: the console's agreement
// answer saves its group alone and Qt rewrites the rest as it read it; the
// window writes every setting as it holds it. Each start reads what the first did.
void expectThreeStartsAlike(const TestFolder& folder, UpdaterConfigurationModel& first)
{
    const QString file = folder.path(QStringLiteral("updater.ini"));
    first.agreementSettings()->agreedWithVesk()->setValue(!first.agreementSettings()->agreedWithVesk()->value());
    ConfigurationFileManager console(folder.dir());
    EXPECT_NO_THROW(console.saveSettings(first.agreementSettings(), file)) << "the agreement answer";
    UpdaterConfigurationModel second;
    EXPECT_EQ(startWith(folder, second), "") << "the second start";
    EXPECT_TRUE(second.equals(&first)) << "the second start";
    ConfigurationFileManager window(folder.dir());
    BindableInteger* const timeout = second.connectionSettings()->timeoutConnection();
    timeout->setValue(timeout->value() + 1);
    EXPECT_NO_THROW(window.saveModel(&second, file)) << "the window's save";
    UpdaterConfigurationModel third;
    EXPECT_EQ(startWith(folder, third), "") << "the third start";
    EXPECT_TRUE(third.equals(&second)) << "the third start";
}

} // namespace

// A value is taken at the first start only where the programs' own saves write
// it back so that every later start reads it alike, by the file's checks and
// by the same setting; anything else is refused at the first start by its
// line, the file as it was. Qt reads the file one way, the whole of it, in
// whatever order sections and lookups come.
TEST(SettingsFile, AValueIsTakenOnlyWhereTheProgramsOwnSavesWriteItBackToBeReadAlike)
{
    const struct {
        QByteArray before;  // lines before the bundled file's
        QByteArray after;   // and after them
        int line;           // the line refused; 0 where every start reads the file alike
        const char* key;    // a setting that every start reads as `value`
        QVariant value;
    } cases[] = {
        // A text of one lone half of a UTF-16 pair, in Qt's form of any kind and of a date-time.
        {"", "[MyOwn]\nFoo=@Variant(\\0\\0\\0\\n\\0\\0\\0\\x2\\xdc\\0)\n", 22, nullptr, {}},
        {"", "[MyOwn]\nFoo=@DateTime(\\0\\0\\0\\n\\0\\0\\0\\0\\x2\\xdc\\0)\n", 22, nullptr, {}},
        // A character that is such a half: Qt writes it back as it read it, but
        // a setting holds it as a text.
        {"", "[MyOwn]\nFoo=@Variant(\\0\\0\\0\\a\\xd8\\0)\n", 0, nullptr, {}},
        {"", "[DirectoriesSettings]\nUpdatesFolder=@Variant(\\0\\0\\0\\a\\xd8\\0)\n", 22, nullptr, {}},
        // A flag read as the proxy port 1, written back as "true".
        {"", "[ConnectionSettings]\nPortProxyServer=@Variant(\\0\\0\\0\\x1\\x1)\n", 22, nullptr, {}},
        // A number that is none, read as no trace, written back as "nan".
        {"", "[AdditionalSettings]\nTurnTrace=@Variant(\\0\\0\\0\\x6\\x7f\\xf8\\0\\0\\0\\0\\0\\0)\n", 22, nullptr, {}},
        // A date cut short, read as day 0, which Qt's 4.0 layout takes for no date.
        {"", "[ShedulerSettings]\nLastUpdate=@DateTime(\\0\\0\\0\\x0e\\0\\0\\0\\0\\x5)\n", 22, nullptr, {}},
        // Keys Qt writes back under another name, or as a line that is none.
        {"[General]\n\\Foo=1\n", "", 2, nullptr, {}},
        {"", "[MyOwn]\nFoo/=1\n", 22, nullptr, {}},
        // A key in [General] and in its own section, either way round, and a
        // section below a group's: read as Qt reads the whole file.
        {"[General]\nConnectionSettings/PortProxyServer=3333\n", "[ConnectionSettings]\nPortProxyServer=4444\n", 0,
         "ConnectionSettings/PortProxyServer", 4444},
        {"[ConnectionSettings]\nPortProxyServer=4444\n[General]\nConnectionSettings/PortProxyServer=3333\n", "",
         0, "ConnectionSettings/PortProxyServer", 4444},
        {"[General]\nAdditionalSettings/TurnTrace=true\n", "", 0, "AdditionalSettings/TurnTrace", true},
        {"", "[ConnectionSettings]\nPortProxyServer=4444\n[ConnectionSettings/Mine]\nNote=1\n", 0,
         "ConnectionSettings/PortProxyServer", 4444},
        // Qt's geometry forms where Qt reads them as the text they are.
        {"", "[MyOwn]\nA=@Size(1 2 3)\nB=@Rect(1 2 3 4\nC=@Point(1)\n", 0, nullptr, {}},
        {"", "[DirectoriesSettings]\nUpdatesFolder=@Size(1 2 3)\n", 0, "DirectoriesSettings/UpdatesFolder",
         QStringLiteral("@Size(1 2 3)")},
        {"", "", 0, "DirectoriesSettings/UpdatesFolder", QStringLiteral("%ProductFolder%/Updates")},
    };
    for (const auto& c : cases) {
        const QByteArray text = c.before + kBundled + c.after;
        SCOPED_TRACE(text.toStdString());
        TestFolder folder;
        const QString file = folder.write(QStringLiteral("updater.ini"), text);
        UpdaterConfigurationModel first;
        const std::string told = startWith(folder, first);
        if (c.line) {
            const QByteArray line = text.split('\n').at(c.line - 1);
            EXPECT_EQ(told, "The settings file " + QFile::encodeName(file).toStdString() +
                                " holds a value that a save would write back otherwise in its line " +
                                std::to_string(c.line) + " (\"" + line.toStdString() +
                                "\"); it is left as it is and not read");
            EXPECT_EQ(folder.read("updater.ini"), text) << "the file is left as it is";
            continue;
        }
        ASSERT_EQ(told, "") << "the first start";
        if (c.key) {
            const BindableObject* setting = settingOf(first, QString::fromLatin1(c.key));
            ASSERT_TRUE(setting);
            EXPECT_EQ(setting->constVariant(), c.value) << "the first start";
        }
        expectThreeStartsAlike(folder, first);
    }
}

// Another Qt program writing the file with the UTF-8 codec, the one the
// programs read with, writes a date-time's stream in it (past 0x7F as UTF-8):
// read as Qt reads it, and alike at every start.
TEST(SettingsFile, AFileAnotherQtProgramWroteWithTheUtf8CodecIsReadAsQtReadsIt)
{
    const QDateTime lastUpdate(QDate(2026, 12, 14), QTime(9, 30));
    const QString report = QString::fromUtf8("/srv/\xD0\xB7\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0\xD0\xBB\xD0\xBE.txt");
    TestFolder folder;
    {
        QSettings other(folder.path(QStringLiteral("updater.ini")), QSettings::IniFormat);
        other.setIniCodec("UTF-8");
        other.setValue(QStringLiteral("ComponentSettings/QAV"), true);
        other.setValue(QStringLiteral("ShedulerSettings/LastUpdate"), lastUpdate);
        other.setValue(QStringLiteral("ShedulerSettings/Time"), QTime(23, 59, 58));
        other.setValue(QStringLiteral("ReportSettings/ReportFileName"), report);
        other.setValue(QStringLiteral("MyOwn/When"), QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::UTC));
    }
    const QByteArray text = folder.read("updater.ini");
    ASSERT_TRUE(text.contains("LastUpdate=@DateTime(") && text.contains("\xC2")) << text.toStdString();
    UpdaterConfigurationModel first;
    ASSERT_EQ(startWith(folder, first), "");
    EXPECT_EQ(first.shedulerSettings()->lastUpdate()->value(), lastUpdate);
    EXPECT_EQ(first.shedulerSettings()->time()->value(), QTime(23, 59, 58));
    EXPECT_EQ(first.reportSettings()->reportFileName()->value(), report);
    expectThreeStartsAlike(folder, first);
}

// A key is found in the line Qt's reading of the whole file takes its value
// from: sections in the order of their names, [General] first, a later line
// of a section over an earlier one; names unescaped as Qt unescapes them.
TEST(SettingsFile, AKeyIsFoundInTheLineQtReadsItsValueFrom)
{
    const QByteArray text = "A=v1\n"
                            "[Sec]\n"
                            "Key=v3\n"
                            "[General]\n"
                            "Sec/Key=v5\n"
                            "%4Bey%U0032 \t= v6\n"
                            "[ %53ec ]\n"
                            "Key=v8\n"
                            "Sub\\Key=\"v9\"\n"
                            "[%General]\n"
                            "X=v11\n"
                            "[sec]\n"
                            "; Key=v13\n"
                            "Key=v14 ; a comment\n";
    TestFolder folder;
    QSettings qt(folder.write(QStringLiteral("copy.ini"), text), QSettings::IniFormat);
    qt.setIniCodec("UTF-8");
    const QStringList keys = qt.allKeys();
    EXPECT_EQ(keys, QStringList({"A", "General/X", "Key2", "Sec/Key", "Sec/Sub/Key", "sec/Key"}));
    const QHash<QString, int> lines = linesGivingKeys(text, QSet<QString>(keys.begin(), keys.end()));
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(lines.contains(key));
        const int line = text.left(lines.value(key)).count('\n') + 1;
        EXPECT_EQ(qt.value(key).toString(), QStringLiteral("v%1").arg(line));
        EXPECT_EQ(keyOfLineAt(text, lines.value(key) + 2), key);
    }
    EXPECT_EQ(keyOfLineAt(text, text.indexOf("[Sec]")), QString()) << "a section is no setting";
}

namespace {

// The bundled file with a value a save writes back otherwise: only a check
// that was made refuses it, by its line 22.
const QByteArray kWrittenBackOtherwise = kBundled + "[MyOwn]\nFoo=@Variant(\\0\\0\\0\\n\\0\\0\\0\\x2\\xdc\\0)\n";

} // namespace

// The check's rewrite goes to the first place that takes it: a temporary
// folder that is no folder, full or read-only gives way to the next, and one
// TMPDIR names that does not exist never makes it the current folder. The
// check is made, and the file refused by its line, as it is with room; nothing
// is left in any place.
TEST(SettingsFile, ALoadIsCheckedInTheFirstPlaceThatTakesTheRewrite)
{
    enum class Place { NotAFolder, Full, ReadOnly, MissingFromAReadOnlyFolder };
    const struct {
        const char* name;
        Place place;
    } cases[] = {
        {"TMPDIR names a file", Place::NotAFolder},
        {"TMPDIR names a full file system", Place::Full},
        {"TMPDIR names a read-only file system", Place::ReadOnly},
        {"TMPDIR names no folder, started from a read-only one", Place::MissingFromAReadOnlyFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const QString file = folder.write(QStringLiteral("updater.ini"), kWrittenBackOtherwise);
        TestFolder places;
        const QString place = places.path(QStringLiteral("place"));
        std::unique_ptr<larkspan_testing::SmallFileSystem> disk;
        if (c.place == Place::NotAFolder) {
            places.write(QStringLiteral("place"), "x");
        } else {
            // A small file system of its own, which even the superuser cannot write once full or read-only.
            disk = std::make_unique<larkspan_testing::SmallFileSystem>(QFile::encodeName(place).toStdString());
            if (!disk->Made())
                GTEST_SKIP() << "no file system can be mounted here";
            ASSERT_TRUE(c.place == Place::Full ? disk->Fill() : disk->MakeReadOnly());
        }
        const QByteArray left = TestFolder::readFile(place);
        const QStringList inPlace = QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const bool missing = c.place == Place::MissingFromAReadOnlyFolder;
        const QString current = QDir::currentPath();
        ASSERT_TRUE(!missing || QDir::setCurrent(place));
        std::string told;
        {
            larkspan_testing::ScopedVariable temporary(
                "TMPDIR", QFile::encodeName(missing ? places.path(QStringLiteral("none/tmp")) : place).constData());
            UpdaterConfigurationModel model;
            told = startWith(folder, model);
        }
        QDir::setCurrent(current);
        EXPECT_EQ(told, "The settings file " + QFile::encodeName(file).toStdString() +
                            " holds a value that a save would write back otherwise in its line 22 (\"" +
                            kWrittenBackOtherwise.split('\n').at(21).toStdString() +
                            "\"); it is left as it is and not read");
        EXPECT_EQ(folder.read("updater.ini"), kWrittenBackOtherwise);
        EXPECT_EQ(QDir(folder.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"updater.ini"});
        EXPECT_EQ(TestFolder::readFile(place), left);
        EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), inPlace);
    }
}

// Where the rewrite can be made in no place, the check says so, naming each
// place tried and the reason of the failure there (a write Qt could not make
// among them, whose reason is looked up while its folder stands); it is never
// taken for a check that found nothing.
TEST(SettingsFile, ACheckThatCanBeMadeNowhereNamesEachPlaceTriedAndWhy)
{
    TestFolder folder;
    const QString notAFolder = folder.write(QStringLiteral("not-a-folder"), "x");
    // Room for the file the check writes first, none for Qt's rewrite of it.
    const QString tiny = folder.path(QStringLiteral("tiny")), readOnly = folder.path(QStringLiteral("read-only"));
    larkspan_testing::SmallFileSystem tinyDisk(QFile::encodeName(tiny).toStdString(), 4);
    larkspan_testing::SmallFileSystem readOnlyDisk(QFile::encodeName(readOnly).toStdString());
    if (!tinyDisk.Made() || !readOnlyDisk.Made())
        GTEST_SKIP() << "no file system can be mounted here";
    ASSERT_TRUE(readOnlyDisk.MakeReadOnly());

    QSettings reading(folder.write(QStringLiteral("updater.ini"), kWrittenBackOtherwise), QSettings::IniFormat);
    reading.setIniCodec("UTF-8");
    SettingTypes none;
    const WrittenBackOtherwise judged =
        firstWrittenBackOtherwise(kWrittenBackOtherwise, reading, none, {notAFolder, tiny, readOnly});
    EXPECT_FALSE(judged.checked);
    EXPECT_FALSE(judged.found);
    const QStringList tried = judged.trouble.split(QStringLiteral("; "));
    ASSERT_EQ(tried.size(), 3) << judged.trouble.toStdString();
    EXPECT_EQ(tried.at(0), notAFolder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    EXPECT_TRUE(tried.at(1).startsWith(tiny + QStringLiteral("/larkspan-settings-")) &&
                tried.at(1).endsWith(QStringLiteral("/updater.ini: ") + QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << tried.at(1).toStdString();
    EXPECT_EQ(tried.at(2), readOnly + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EROFS)));
    EXPECT_EQ(QDir(tiny).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "nothing is left where it was tried";

    // The same places with room after them: the check is made there.
    TestFolder room;
    const WrittenBackOtherwise made =
        firstWrittenBackOtherwise(kWrittenBackOtherwise, reading, none, {notAFolder, tiny, readOnly, room.dir()});
    EXPECT_TRUE(made.checked);
    EXPECT_TRUE(made.found);
    EXPECT_EQ(made.trouble, QString());
    EXPECT_EQ(QDir(room.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}
