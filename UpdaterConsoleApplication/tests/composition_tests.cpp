/*
 * Checks how registerConsoleServices and registerConsoleFrontEnd wire a QNimbleContainer for an
 * application folder, and how the console's Qt message handlers filter output. The catalogue tests
 * create files in a temporary folder before registering. They then resolve
 * IUpdaterConfigurationFile and ILocalizationManager to see which implementations the folder's
 * contents selected. The lifestyle test resolves names twice to tell shared instances from ones
 * built on each request.
 */
#include "composition/console_composition.h"
#include "presenter/updater_console_presenter.h"

#include "catalogue/updater_configuration_file.h"
#include "container/qnimble_container.h"
#include "localisation/localization_manager.h"
#include "reports/reports_manager_interface.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/updater_configuration_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Creates an empty file; a failed ASSERT here returns only from this helper, so the calling test
// goes on.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ConsoleCompositionTest, FixedPairOnlyWhenBothFixedFilesExist)
{
    struct Case
    {
        bool fixedCatalogue;
        bool fixedProducts;
        bool fixed;
    };
    // Only the last case, with both fixed files present, selects the fixed pair; either file alone
    // falls back to updater.xml in the folder.
    for (const Case& c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                          Case{true, true, true}}) {
        QTemporaryDir folder;
        if (c.fixedCatalogue)
            touch(folder.filePath("updater_fixed.xml"));
        if (c.fixedProducts)
            touch(folder.filePath("locale_products_fixed.ini"));
        QNimbleContainer container(0);
        registerConsoleServices(&container, folder.path());

        QObject* file = container.resolve("IUpdaterConfigurationFile", AnyTag);
        QObject* localization = container.resolve("ILocalizationManager", AnyTag);
        EXPECT_EQ(qobject_cast<FixedUpdaterConfigurationFile*>(file) != nullptr, c.fixed);
        EXPECT_EQ(qobject_cast<FixedLocalizationManager*>(localization) != nullptr, c.fixed);
        EXPECT_EQ(qobject_cast<UpdaterConfigurationFile*>(file) != nullptr, !c.fixed);
        if (!c.fixed) {
            // In the non-fixed cases the catalogue file was checked above to be an
            // UpdaterConfigurationFile, and it reads updater.xml from the given folder.
            EXPECT_EQ(static_cast<UpdaterConfigurationFile*>(file)->fileName(), folder.filePath("updater.xml"));
        }
    }
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Comparing the written count with the size catches a short write as well as a failed open.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A self-update delivers the catalogue and its product texts together into
// "Bases"; only that valid pair replaces the catalogue in use.
TEST(ConsoleCompositionTest, SwitchesOnlyToAValidSelfUpdatedPairInBases)
{
    const QByteArray valid("<main></main>");
    struct Case
    {
        const char* name;
        QByteArray basesCatalogue; // empty: absent
        bool basesProducts;
        QByteArray ownCatalogue;   // <app>/updater.xml; empty: absent
        bool switched;
    };
    const Case cases[] = {
        {"valid pair in Bases", valid, true, valid, true},
        {"catalogue without its texts", valid, false, valid, false},
        {"texts without a catalogue", "", true, valid, false},
        {"broken catalogue", "<main><page></main>", true, valid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(QDir(folder.path()).mkdir("Bases"));
        if (!c.ownCatalogue.isEmpty())
            write(folder.filePath("updater.xml"), c.ownCatalogue);
        if (!c.basesCatalogue.isEmpty())
            write(folder.filePath("Bases/updater.xml"), c.basesCatalogue);
        if (c.basesProducts)
            write(folder.filePath("Bases/locale_products.ini"), "Localization=en\n");
        QNimbleContainer container(0);
        registerConsoleServices(&container, folder.path());

        auto* file = qobject_cast<UpdaterConfigurationFile*>(container.resolve("IUpdaterConfigurationFile", AnyTag));
        ASSERT_NE(file, nullptr);
        // An empty override name means the catalogue in use stays the folder's own updater.xml.
        EXPECT_EQ(file->overrideFileName(), c.switched ? folder.filePath("Bases/updater.xml") : QString());
    }
}

TEST(ConsoleCompositionTest, LifestylesOfTheRegisteredClasses)
{
    QTemporaryDir folder;
    QNimbleContainer container(0);
    registerConsoleServices(&container, folder.path());
    registerConsoleFrontEnd(&container);

    // The container registers itself, so services can resolve it.
    EXPECT_EQ(container.resolve("QNimbleContainer", AnyTag), &container);
    QObject* model = container.resolve("IUpdaterConfigurationModel", AnyTag);
    // Resolving the model twice gives one object, so the model is shared.
    EXPECT_EQ(container.resolve("IUpdaterConfigurationModel", AnyTag), model);
    // containsInstance shows that the container holds this object itself.
    EXPECT_TRUE(container.containsInstance(container.resolve("IReportsManager", AnyTag)));
    EXPECT_TRUE(container.containsInstance(container.resolve("IDefaultSettings", AnyTag)));
    EXPECT_TRUE(container.containsInstance(container.resolve("licensing_init::IAgreementsProcessor", AnyTag)));
    EXPECT_TRUE(container.containsInstance(container.resolve("IFileLogger", "TraceLog")));
    EXPECT_TRUE(container.containsInstance(container.resolve("IFileLogger", "ReportLog")));

    QObject* presenter = container.resolve("UpdaterConsolePresenter", AnyTag);
    EXPECT_EQ(container.resolve("UpdaterConsolePresenter", AnyTag), presenter);

    // Two holders get different managers, so each resolve builds a new IConfigurationFileManager.
    NimbleHolder<IConfigurationFileManager> first(&container);
    NimbleHolder<IConfigurationFileManager> second(&container);
    EXPECT_NE(first.get(), second.get());
    for (const char* group : {"ComponentSettings", "ConnectionSettings", "ShedulerSettings",
                              "UpdatesSourceSettings", "ReportSettings", "DownloadingSettings",
                              "AgreementSettings"}) {
        QObject* a = container.resolve(group, AnyTag);
        QObject* b = container.resolve(group, AnyTag);
        EXPECT_NE(a, b) << group;
        // A new group object is made on each resolve; the test deletes both.
        delete a;
        delete b;
    }
}

TEST(ConsoleMessageHandlersTest, OnlyCriticalMessagesReachStandardOutputUntilSilenced)
{
    // The previous handler is kept so it can be restored after the captured output is read.
    const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    ::testing::internal::CaptureStdout();
    qDebug("debug line");
    qWarning("warning line");
    qCritical("critical line");
    // From here on emptyMessageHandler drops every message, critical ones included.
    qInstallMessageHandler(emptyMessageHandler);
    qWarning("dropped warning");
    qCritical("dropped critical");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    qInstallMessageHandler(previous);
    // Debug and warning lines never print; the critical line appears with a "Critical: " prefix
    // and a newline.
    EXPECT_EQ(printed, "Critical: critical line\n");
}

} // namespace
