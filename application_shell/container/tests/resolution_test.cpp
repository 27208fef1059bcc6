/*
 * Tests resolution: singletons built once and held, transients built each time and left to the
 * caller, parameters resolved depth-first by their type names, the longest constructor chosen,
 * UseDefaultTag choosing a parameter's registration, the texts of each failure, retrying a failed
 * singleton, resolveAs by tag, and an interface that is not the QObject base.
 */
#include "test_classes.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ContainerResolution, SingletonIsBuiltOnceAndTransientEveryTime)
{
    DebugLines debug;
    QNimbleContainer container(QNimbleContainer::DebugLog);
    container.registerType<IStore, Store>(Singleton);
    container.registerType<Part>();

    QObject* store = container.resolve("IStore", AnyTag);
    // A second resolve returns the stored singleton and builds nothing.
    EXPECT_EQ(container.resolve("IStore", AnyTag), store);
    EXPECT_TRUE(container.containsInstance(store));
    EXPECT_EQ(DebugLines::starting("Created new object of type 'Store'").size(), 1);
    // Singletons are not recorded as transients.
    EXPECT_TRUE(DebugLines::starting("Registered transient object type 'Store'").isEmpty());

    QObject* first = container.resolve("Part", AnyTag);
    QObject* second = container.resolve("Part", AnyTag);
    EXPECT_NE(first, second);
    // Transients are not held by the container; the test deletes them itself.
    EXPECT_FALSE(container.containsInstance(first));
    EXPECT_EQ(DebugLines::starting("Created new object of type 'Part'"),
              QStringList({"Created new object of type 'Part' at 0x" + hexAddress(first),
                           "Created new object of type 'Part' at 0x" + hexAddress(second)}));
    EXPECT_EQ(DebugLines::starting("Registered transient object type 'Part'"),
              QStringList({"Registered transient object type 'Part' 0x" + hexAddress(first) +
                               ", instance has 0 linked objects",
                           "Registered transient object type 'Part' 0x" + hexAddress(second) +
                               ", instance has 0 linked objects"}));
    delete first;
    delete second;
}

TEST(ContainerResolution, ParametersAreResolvedByTheirTypeNames)
{
    DebugLines debug;
    QNimbleContainer container(QNimbleContainer::DebugLog);
    container.registerType<IStore, Store>(Singleton);
    container.registerType<Part>();
    container.registerType<Whole>();

    auto* whole = qobject_cast<Whole*>(container.resolve("Whole", AnyTag));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->store, container.resolve("IStore", AnyTag));
    ASSERT_NE(whole->part, nullptr);
    EXPECT_FALSE(container.containsInstance(whole->part));
    // Depth-first: the parameters exist before the object.
    EXPECT_EQ(DebugLines::starting("Created new object"),
              QStringList({"Created new object of type 'Part' at 0x" + hexAddress(whole->part),
                           "Created new object of type 'Store' at 0x" + hexAddress(whole->store),
                           "Created new object of type 'Whole' at 0x" + hexAddress(whole)}));
    // The two links are the Part and the Store singleton.
    EXPECT_EQ(DebugLines::starting("Registered transient object type 'Whole'"),
              QStringList({"Registered transient object type 'Whole' 0x" + hexAddress(whole) +
                           ", instance has 2 linked objects"}));
    delete whole;
}

TEST(ContainerResolution, TheConstructorWithTheMostParametersIsChosen)
{
    QNimbleContainer container;
    container.registerType<IStore, Store>(Singleton);
    container.registerType<Part>();
    container.registerType<Chooser>();
    container.registerType<WithDefaults>();

    auto* chooser = qobject_cast<Chooser*>(container.resolve("Chooser", AnyTag));
    ASSERT_NE(chooser, nullptr);
    // The three-parameter constructor ran.
    EXPECT_EQ(chooser->used, 3);
    EXPECT_EQ(container.selectConstructor(container.findDescription("Chooser", AnyTag)).methodSignature(),
              "Chooser(Part*,Part*,IStore*)");

    auto* withDefaults = qobject_cast<WithDefaults*>(container.resolve("WithDefaults", AnyTag));
    ASSERT_NE(withDefaults, nullptr);
    // Both parameters are set, as the longest constructor would set them.
    EXPECT_NE(withDefaults->part, nullptr);
    EXPECT_NE(withDefaults->store, nullptr);
    delete chooser;
    delete withDefaults;
}

TEST(ContainerResolution, UseDefaultTagChoosesTheRegistrationOfAParameter)
{
    QNimbleContainer container;
    container.registerType<IService, ServiceA>();
    container.registerType<IService, ServiceB>("b");
    container.registerType<ServiceUser>();
    container.registerType<TaggedServiceUser>();
    container.registerType<DefaultWithoutTag>();
    container.registerType<DefaultWithTwoSeparators>();

    auto* plain = qobject_cast<ServiceUser*>(container.resolve("ServiceUser", AnyTag));
    auto* tagged = qobject_cast<TaggedServiceUser*>(container.resolve("TaggedServiceUser", AnyTag));
    EXPECT_TRUE(qobject_cast<ServiceA*>(plain->service));
    // TaggedServiceUser's UseDefaultTag entry selects the registration tagged "b".
    EXPECT_TRUE(qobject_cast<ServiceB*>(tagged->service));

    for (const char* name : {"DefaultWithoutTag", "DefaultWithTwoSeparators"}) {
        EXPECT_EQ(textOf<std::invalid_argument>([&] { container.resolve(name, AnyTag); }),
                  std::string("Class info parse error when analyzing class '") + name + "' for default type tag");
    }

    const QStringList defaults{"IService:one", "broken", "IStore:two"};
    EXPECT_EQ(QNimbleContainer::defaultTypeTag(defaults, "IService", &ServiceUser::staticMetaObject), "one");
    // With no entries, the tag falls back to AnyTag.
    EXPECT_EQ(QNimbleContainer::defaultTypeTag({}, "IService", &ServiceUser::staticMetaObject), AnyTag);
    // The walk stops at its first match, before it reaches a malformed entry.
    EXPECT_THROW(QNimbleContainer::defaultTypeTag(defaults, "IStore", &ServiceUser::staticMetaObject),
                 std::invalid_argument);
    delete plain;
    delete tagged;
}

TEST(ContainerResolution, FailuresCarryTheirTexts)
{
    QNimbleContainer container;
    container.registerType<Part>();
    container.registerType<NotInvokable>();
    container.registerType<Eleven>();
    container.registerType<NeedsMissing>();

    EXPECT_EQ(textOf<ResolvingDependenciesException>([&] { container.resolve("IMissing", "t"); }),
              "Instance description not found for interface IMissing when resolving type 'IMissing' with tag 't'");
    // A missing parameter registration is reported without the suffix.
    EXPECT_EQ(textOf<ResolvingDependenciesException>([&] { container.resolve("NeedsMissing", AnyTag); }),
              "Instance description not found for interface IStore");
    EXPECT_EQ(textOf<ResolvingDependenciesException>([&] { container.resolve("NotInvokable", AnyTag); }),
              "Object type 'NotInvokable' has no compatible constructors");
    // Eleven's constructor needs more than MaximumArguments parameters.
    EXPECT_EQ(textOf<ResolvingDependenciesException>([&] { container.resolve("Eleven", AnyTag); }),
              "Object type 'Eleven' creation error");
    EXPECT_EQ(textOf<std::invalid_argument>([&] { container.instantiate(nullptr); }), "typeInfo");
    EXPECT_EQ(textOf<std::invalid_argument>([&] { container.containsInstance(nullptr); }),
              "Argument cannot be NULL");
    // The eleven parts and the part built for NeedsMissing stay tracked; the container's
    // destruction deletes them (a leak would show under the sanitizer).
}

TEST(ContainerResolution, AFailedSingletonIsTriedAgain)
{
    QNimbleContainer container;
    container.registerType<Part>();
    container.registerType<Throwing>(Singleton);

    EXPECT_EQ(textOf<std::runtime_error>([&] { container.resolve("Throwing", AnyTag); }), "constructor failed");
    // The failure left no instance behind, so the second resolve runs the constructor again.
    EXPECT_EQ(container.findDescription("Throwing", AnyTag)->instance, nullptr);
    EXPECT_EQ(textOf<std::runtime_error>([&] { container.resolve("Throwing", AnyTag); }), "constructor failed");
}

TEST(ContainerResolution, ResolveAsFindsATaggedRegistration)
{
    QNimbleContainer container;
    auto* trace = new ServiceA;
    auto* report = new ServiceB;
    container.registerInstance<IService, ServiceA>(trace, "TraceLog");
    container.registerInstance<IService, ServiceB>(report, "ReportLog");

    EXPECT_EQ(container.resolveAs<IService>("TraceLog"), trace);
    EXPECT_EQ(container.resolveAs<IService>("ReportLog"), report);
    // An object stored under a name it does not carry comes back as null.
    InstanceDescription odd = QNimbleContainer::makeInstanceDescription(&ServiceB::staticMetaObject, Singleton,
                                                                        "odd", report);
    container.registerDescription("ServiceA", odd);
    // ServiceB is not a ServiceA, so qobject_cast yields null.
    EXPECT_EQ(container.resolveAs<ServiceA>("odd"), nullptr);
    EXPECT_EQ(textOf<ResolvingDependenciesException>([&] { container.resolveAs<IService>("JournalLog"); }),
              "Instance description not found for interface IService when resolving type 'IService' with "
              "tag 'JournalLog'");
}

TEST(ContainerResolution, AnInterfaceOutsideTheQObjectPartGetsItsOwnAddress)
{
    QNimbleContainer container;
    // A name that is not a QObject base is mapped to PlainImpl's meta-object.
    InstanceDescription plain =
        QNimbleContainer::makeInstanceDescription(&PlainImpl::staticMetaObject, Transient, NoTag, nullptr);
    container.registerDescription("IPlain", plain);
    container.registerType<PlainUser>();

    auto* user = qobject_cast<PlainUser*>(container.resolve("PlainUser", AnyTag));
    ASSERT_NE(user, nullptr);
    // The user reached the implementation through the address the IPlain parameter received.
    EXPECT_EQ(user->seen, 42);
    delete user;
}

} // namespace
