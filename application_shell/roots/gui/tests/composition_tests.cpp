// The composition root against its table of registrations and the constructors it wires.
#include "composition/gui_composition.h"

#include "container/qnimble_container.h"

#include <QMetaMethod>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Registration
{
    const char* registeredUnder;
    const char* classBuilt;
    const char* tag; // nullptr: no tag
    int lifestyle;
};

// The 33 type registrations, in their order.
const Registration kTypes[] = {
    {"AdditionalSettings", "AdditionalSettings", nullptr, 0},
    {"ComponentSettings", "ComponentSettings", nullptr, 0},
    {"DirectoriesSettings", "DirectoriesSettings", nullptr, 0},
    {"ConnectionSettings", "ConnectionSettings", nullptr, 0},
    {"ShedulerSettings", "ShedulerSettings", nullptr, 0},
    {"UpdatesSourceSettings", "UpdatesSourceSettings", nullptr, 0},
    {"ReportSettings", "ReportSettings", nullptr, 0},
    {"DownloadingSettings", "DownloadingSettings", nullptr, 0},
    {"AgreementSettings", "AgreementSettings", nullptr, 0},
    {"IUpdaterConfigurationModel", "UpdaterConfigurationModel", nullptr, 1},
    {"IXmlParser", "XmlParser", nullptr, 0},
    {"IUpdaterConfigurationLoader", "UpdaterConfigurationLoader", nullptr, 0},
    {"IUpdateObjectManager", "UpdateObjectManager", nullptr, 0},
    {"ITrayIconView", "TrayIconView", nullptr, 0},
    {"GuiBinding", "GuiBinding", "guiBinding", 0},
    {"UpdaterView", "UpdaterView", "updaterView", 0},
    {"IUpdaterApplicationPresenter", "UpdaterApplicationPresenter", "updaterApplicationPresenter", 0},
    {"ShedulerView", "ShedulerView", "shedulerView", 0},
    {"IShedulerPresenter", "ShedulerPresenter", nullptr, 0},
    {"SettingsView", "SettingsView", nullptr, 0},
    {"ISettingsPresenter", "SettingsPresenter", nullptr, 0},
    {"ReportView", "ReportView", nullptr, 0},
    {"IReportPresenter", "ReportPresenter", nullptr, 0},
    {"ApplicationsView", "ApplicationsView", nullptr, 0},
    {"IApplicationsPresenter", "ApplicationsPresenter", nullptr, 0},
    {"AboutView", "AboutView", nullptr, 0},
    {"IAboutPresenter", "AboutPresenter", nullptr, 0},
    {"EulaView", "EulaView", nullptr, 0},
    {"IEulaPresenter", "EulaPresenter", nullptr, 0},
    {"VeskView", "VeskView", nullptr, 0},
    {"IVeskPresenter", "VeskPresenter", nullptr, 0},
    {"IUpdatesSheduler", "UpdatesSheduler", nullptr, 1},
    {"IUpdateProcessor", "UpdateProcessor", nullptr, 1},
};

// The invokable constructors the container calls, parameter types in order.
const std::pair<const char*, const char*> kConstructors[] = {
    {"DirectoriesSettings", "AdditionalSettings*"},
    {"GuiBinding", ""},
    {"UpdaterConfigurationLoader", "IUpdaterConfigurationFile*"},
    {"UpdateObjectManager", "IUpdaterConfigurationModel*"},
    {"TrayIconView", "ILocalizationManager*"},
    {"UpdaterView", "ILocalizationManager*"},
    {"ShedulerView", "ILocalizationManager*"},
    {"ReportView", "ILocalizationManager*"},
    {"ApplicationsView", "ILocalizationManager*"},
    {"AboutView", "ILocalizationManager*"},
    {"SettingsView", "ILocalizationManager*,QNimbleContainer*"},
    {"EulaView", "ILocalizationManager*,QNimbleContainer*"},
    {"VeskView", "ILocalizationManager*,QNimbleContainer*"},
    {"UpdaterApplicationPresenter",
     "UpdaterView*,ITrayIconView*,IUpdaterConfigurationModel*,GuiBinding*,ILocalizationManager*,QNimbleContainer*"},
    {"ShedulerPresenter", "ShedulerView*,IUpdaterConfigurationModel*,GuiBinding*,QNimbleContainer*"},
    {"SettingsPresenter",
     "SettingsView*,IUpdaterConfigurationModel*,GuiBinding*,QNimbleContainer*,ILocalizationManager*"},
    {"ReportPresenter", "ReportView*,IUpdaterConfigurationModel*,GuiBinding*,QNimbleContainer*"},
    {"ApplicationsPresenter", "ApplicationsView*,IUpdaterConfigurationModel*,GuiBinding*,QNimbleContainer*"},
    {"AboutPresenter", "AboutView*,IUpdaterConfigurationModel*,GuiBinding*,QNimbleContainer*"},
    {"EulaPresenter", "EulaView*"},
    {"VeskPresenter", "VeskView*"},
    {"UpdatesSheduler", "IUpdaterConfigurationModel*,QNimbleContainer*"},
    {"UpdateProcessor", "IUpdaterConfigurationModel*,QNimbleContainer*,IReportsManager*,ILocalizationManager*"},
};

class GuiCompositionTest : public ::testing::Test
{
protected:
    void SetUp() override { registerServices(&container); }

    // The parameter types of the invokable constructor with the most parameters of the class
    // the table registers.
    QString widestConstructor(const char* className)
    {
        const QMetaObject* meta = nullptr;
        for (const Registration& row : kTypes) {
            if (qstrcmp(row.classBuilt, className) == 0)
                meta = container.findDescription(QLatin1String(row.registeredUnder), AnyTag)->metaObject;
        }
        if (!meta)
            return QStringLiteral("not registered");
        QMetaMethod widest;
        for (int i = 0; i < meta->constructorCount(); ++i) {
            const QMetaMethod candidate = meta->constructor(i);
            if (!widest.isValid() || candidate.parameterCount() > widest.parameterCount())
                widest = candidate;
        }
        QStringList types;
        for (const QByteArray& type : widest.parameterTypes())
            types << QString::fromLatin1(type);
        return types.join(QLatin1Char(','));
    }

    QNimbleContainer container{2};
};

TEST_F(GuiCompositionTest, RegistersEveryTypeUnderItsNameWithItsTagAndLifestyle)
{
    for (const Registration& row : kTypes) {
        SCOPED_TRACE(row.registeredUnder);
        const InstanceDescription* description = container.findDescription(QLatin1String(row.registeredUnder), AnyTag);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->typeName, QLatin1String(row.classBuilt));
        EXPECT_EQ(description->tags, row.tag ? QStringList{QLatin1String(row.tag)} : QStringList());
        EXPECT_EQ(description->lifestyle, row.lifestyle);
    }
}

TEST_F(GuiCompositionTest, WindowsAndBindingAreNotRegisteredUnderInterfaceNames)
{
    // No presenter asks for these names: they take the window classes themselves.
    for (const char* name : {"IGuiBinding", "IUpdaterView", "IShedulerView", "ISettingsView", "IReportView",
                             "IApplicationsView", "IAboutView", "IEulaView", "IVeskView"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(container.findDescription(QLatin1String(name), AnyTag), ResolvingDependenciesException);
    }
}

TEST_F(GuiCompositionTest, EveryConstructorParameterNamesARegistration)
{
    for (const auto& row : kConstructors) {
        SCOPED_TRACE(row.first);
        const QString types = widestConstructor(row.first);
        EXPECT_EQ(types, QLatin1String(row.second));
        for (QString type : types.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            type.chop(1);
            EXPECT_NO_THROW(container.findDescription(type, AnyTag)) << type.toStdString();
        }
    }
}

TEST_F(GuiCompositionTest, EveryPresenterGetsABindingOfItsOwn)
{
    QObject* first = container.resolve(QStringLiteral("GuiBinding"), AnyTag);
    QObject* second = container.resolve(QStringLiteral("GuiBinding"), AnyTag);
    EXPECT_NE(first, second);
    EXPECT_FALSE(container.containsInstance(first));
    delete first;
    delete second;
}

} // namespace
