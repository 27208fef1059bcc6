// The composition root: what the program resolves can be built from what it
// registers, and the few registrations whose shape the presenters rely on.
#include "composition/gui_composition.h"

#include "container/qnimble_container.h"

#include <QMetaMethod>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// What the program and its presenters resolve from the container while they
// run; each must be buildable from what the root registers.
const char* const kResolvedByTheProgram[] = {
    "ILocalizationManager",       "IUpdaterConfigurationLoader", "IUpdaterConfigurationModel",
    "IUpdaterApplicationPresenter", "IUpdateProcessor",          "IReportsManager",
    "IConfigurationFileManager",  "IUpdatableConfigManager",     "IUpdatesSheduler",
    "IShedulerPresenter",         "ISettingsPresenter",          "IReportPresenter",
    "IApplicationsPresenter",     "IAboutPresenter",             "IEulaPresenter",
    "IVeskPresenter",             "IDefaultSettings",            "IUpdaterConfigurationFile",
    "IUpdateObjectManager",       "ShedulerSettings",            "GuiBinding",
};

class GuiCompositionTest : public ::testing::Test
{
protected:
    void SetUp() override { registerServices(&container); }

    // Follows the constructor the container will call for `name`, parameter by
    // parameter: each names a registration, and none needs itself on the way.
    void expectBuildable(const QString& name, QStringList path = {})
    {
        SCOPED_TRACE((path + QStringList{name}).join(QStringLiteral(" <- ")).toStdString());
        ASSERT_FALSE(path.contains(name)) << "a cycle";
        InstanceDescription* description = nullptr;
        ASSERT_NO_THROW(description = container.findDescription(name, AnyTag));
        ASSERT_NE(description, nullptr);
        if (description->instance || checked.contains(name))
            return;
        const QMetaMethod constructor = container.selectConstructor(description);
        ASSERT_TRUE(constructor.isValid()) << "no invokable constructor";
        path << name;
        for (QByteArray type : constructor.parameterTypes()) {
            ASSERT_TRUE(type.endsWith('*')) << type.constData();
            type.chop(1);
            expectBuildable(QString::fromLatin1(type), path);
        }
        checked << name;
    }

    QNimbleContainer container{2};
    QStringList checked;
};

TEST_F(GuiCompositionTest, EverythingTheProgramResolvesCanBeBuilt)
{
    for (const char* name : kResolvedByTheProgram)
        expectBuildable(QLatin1String(name));
    // The walk went through the windows the presenters take.
    EXPECT_TRUE(checked.contains(QStringLiteral("UpdaterView")));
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
