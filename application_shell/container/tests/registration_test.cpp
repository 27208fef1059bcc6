/*
 * Tests registration: how names and tags select descriptions, duplicate and repeated-parameter
 * refusals that leave the registry unchanged, RegistrationParameter byte storage, tags taken from
 * class information, registered instances, and the container registered as its own injectable
 * singleton.
 */
#include "test_classes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ContainerRegistration, TaggedAndUntaggedShareAnInterface)
{
    QNimbleContainer container;
    container.registerType<IService, ServiceA>("a");
    container.registerType<IService, ServiceB>();

    // The untagged registration wins for AnyTag although it came second.
    EXPECT_EQ(container.findDescription("IService", AnyTag)->typeName, "ServiceB");
    EXPECT_EQ(container.findDescription("IService", "a")->typeName, "ServiceA");
    // Tag "b" was never registered, so the lookup throws.
    EXPECT_EQ(textOf<ResolvingDependenciesException>([&] { container.findDescription("IService", "b"); }),
              "Instance description not found for interface IService");
    EXPECT_EQ(textOf<ResolvingDependenciesException>([&] { container.findDescription("IStore", AnyTag); }),
              "Instance description not found for interface IStore");
}

TEST(ContainerRegistration, DuplicatesAreRefusedAndLeaveTheRegistryAlone)
{
    QNimbleContainer container;
    container.registerType<IService, ServiceA>();
    container.registerType<IService, ServiceB>("b");

    EXPECT_EQ(textOf<DuplicateRegistrationException>([&] { container.registerType<IService, ServiceB>(); }),
              "Type with instance 'ServiceB' and tag '' already registered");
    EXPECT_EQ(textOf<DuplicateRegistrationException>(
                  [&] { container.registerType<IService, TaggedService>("b"); }),
              "Type with instance 'TaggedService' and tag 'b' already registered");
    // A class-information tag collides too; the text names the first tag.
    container.registerType<IService, TaggedService>("c");
    // TaggedService's class-information tags "extra" and "more" are already taken, so a new tag
    // "d" still collides.
    EXPECT_EQ(textOf<DuplicateRegistrationException>([&] { container.registerType<IService, TaggedService>("d"); }),
              "Type with instance 'TaggedService' and tag 'd' already registered");

    EXPECT_EQ(container.findDescription("IService", AnyTag)->typeName, "ServiceA");
    EXPECT_EQ(container.findDescription("IService", "b")->typeName, "ServiceB");
    // The refused registration stored nothing, not even under its new tag.
    EXPECT_THROW(container.findDescription("IService", "d"), ResolvingDependenciesException);
    // Different names never conflict.
    EXPECT_NO_THROW(container.registerType<ServiceA>());
}

TEST(ContainerRegistration, AnyTagFallsBackToTheFirstTaggedRegistration)
{
    QNimbleContainer container;
    container.registerType<IService, ServiceA>("x");
    container.registerType<IService, ServiceB>("y");

    EXPECT_EQ(container.findDescription("IService", AnyTag)->typeName, "ServiceA");
    EXPECT_EQ(container.findDescription("IService", "y")->typeName, "ServiceB");
    // The empty tag is a tag of its own, not "untagged".
    EXPECT_THROW(container.findDescription("IService", ""), ResolvingDependenciesException);
}

TEST(ContainerRegistration, RepeatedParametersAreRefused)
{
    QNimbleContainer container;
    // The text names the type as interface:implementation.
    EXPECT_EQ(textOf<std::invalid_argument>([&] { container.registerType<IService, ServiceA>("a", "b"); }),
              "Tag parameter may be specified only once. Error with type 'IService:ServiceA'");
    EXPECT_EQ(textOf<std::invalid_argument>(
                  [&] { container.registerType<ServiceB>(Singleton, "a", Transient); }),
              "Lifestyle parameter may be specified only once. Error with type 'ServiceB:ServiceB'");
    // Empty parameters may repeat, and nothing was stored by the failures.
    EXPECT_NO_THROW((container.registerType<IService, ServiceA>(NoParameter, "a", NoParameter, Singleton)));
    // The lifestyle is read from the fourth slot; the slot a parameter takes does not matter.
    EXPECT_EQ(container.findDescription("IService", "a")->lifestyle, Singleton);
    EXPECT_THROW(container.findDescription("ServiceB", AnyTag), ResolvingDependenciesException);
}

TEST(ContainerRegistration, ParametersCarryTheirBytes)
{
    // The size includes the terminating zero.
    const RegistrationParameter tag("abc");
    EXPECT_EQ(tag.kind, 1);
    EXPECT_EQ(tag.size, 4);
    EXPECT_STREQ(tag.data.get(), "abc");

    const RegistrationParameter lifestyle(Singleton);
    EXPECT_EQ(lifestyle.kind, 2);
    EXPECT_EQ(lifestyle.size, 4);

    RegistrationParameter copy(tag);
    EXPECT_NE(copy.data.get(), tag.data.get());
    EXPECT_STREQ(copy.data.get(), "abc");
    // Assignment replaces the kind together with the bytes.
    copy = lifestyle;
    EXPECT_EQ(copy.kind, 2);

    EXPECT_EQ(NoParameter.kind, 0);
    EXPECT_EQ(NoParameter.size, 0);
    EXPECT_EQ(NoParameter.data, nullptr);
}

TEST(ContainerRegistration, DescriptionsTakeTheirTagsAndClassInformation)
{
    QNimbleContainer container;
    container.registerType<IService, TaggedService>("given");
    const InstanceDescription* tagged = container.findDescription("IService", "more");
    // The given tag comes first, then the class-information tags in declaration order.
    EXPECT_EQ(tagged->tags, QStringList({"given", "extra", "more"}));
    EXPECT_EQ(tagged->lifestyle, Transient);
    EXPECT_EQ(tagged->metaObject, &TaggedService::staticMetaObject);
    EXPECT_EQ(tagged->instance, nullptr);

    // Only the class's own entries count, not its base's.
    EXPECT_EQ(QNimbleContainer::classInfoValues(&DerivedTaggedService::staticMetaObject, DependencyTag),
              QStringList({"own"}));
    EXPECT_EQ(QNimbleContainer::classInfoValues(&DerivedTaggedService::staticMetaObject, UseDefaultTag),
              QStringList({"IService:x"}));
    EXPECT_TRUE(QNimbleContainer::classInfoValues(&ServiceA::staticMetaObject, DependencyTag).isEmpty());
}

TEST(ContainerRegistration, InstancesAreFoundByTheEmptyTagAndByAnyTag)
{
    QNimbleContainer container;
    auto* instance = new ServiceA;
    container.registerInstance<IService, ServiceA>(instance, NoTag);

    InstanceDescription* description = container.findDescription("IService", NoTag);
    // NoTag gives one empty tag, not an empty list.
    EXPECT_EQ(description->tags, QStringList({QString()}));
    EXPECT_EQ(description->lifestyle, Singleton);
    EXPECT_EQ(description->instance, instance);
    EXPECT_EQ(container.findDescription("IService", AnyTag), description);
    EXPECT_EQ(container.resolve("IService", AnyTag), instance);
    EXPECT_TRUE(container.containsInstance(instance));

    // A second instance with the empty tag is a duplicate.
    ServiceB other;
    // TImplementation is deduced as ServiceB from the pointer.
    EXPECT_THROW(container.registerInstance<IService>(&other, NoTag), DuplicateRegistrationException);
}

TEST(ContainerRegistration, TheContainerCanBeRegisteredAndInjectedIntoOthers)
{
    auto* container = new QNimbleContainer;
    InstanceDescription self =
        QNimbleContainer::makeInstanceDescription(&QNimbleContainer::staticMetaObject, Singleton, NoTag, container);
    EXPECT_EQ(self.typeName, "QNimbleContainer");
    EXPECT_EQ(self.tags, QStringList({QString()}));
    container->registerDescription("QNimbleContainer", self);
    container->registerType<ContainerUser>(Singleton);

    auto* user = qobject_cast<ContainerUser*>(container->resolve("ContainerUser", AnyTag));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->container, container);
    // Destroying it deletes the user and never the container itself.
    delete container;
}

} // namespace
