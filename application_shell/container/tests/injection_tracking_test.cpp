/*
 * Tests how the container injects properties and methods, and how its tracking deletes objects.
 * Deleting a resolved object takes its transient links with it but keeps singletons; deleting a
 * link also deletes the objects built with it; destroying the container deletes what it owns once;
 * deferred deletion waits for posted DeferredDelete events. DebugLines collects the container's
 * debug output, and its starting helper filters those lines by prefix. textOf returns the message
 * of the expected exception type.
 */
#include "test_classes.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

void runDeferredDeletes()
{
    // Flushes objects queued by deleteLater without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Registrations of the tracking tests: a singleton store, transient parts and wholes.
void registerWholes(QNimbleContainer& container)
{
    container.registerType<IStore, Store>(Singleton);
    container.registerType<Part>();
    container.registerType<Whole>();
    container.registerType<Outer>();
}

TEST(ContainerInjection, PropertiesAreWrittenWithResolvedObjects)
{
    QNimbleContainer container;
    container.registerType<IService, ServiceA>();
    container.registerType<IService, ServiceB>("b");
    container.registerType<Part>();
    container.registerType<WithProperties>();

    // unique_ptr takes the transient result, since resolve hands ownership to the caller.
    std::unique_ptr<QObject> object(container.resolve("WithProperties", AnyTag));
    auto* withProperties = qobject_cast<WithProperties*>(object.get());
    ASSERT_NE(withProperties, nullptr);
    // The property receives ServiceB, the registration tagged "b", and not the untagged ServiceA.
    EXPECT_TRUE(qobject_cast<ServiceB*>(withProperties->service));
    QPointer<QObject> part = withProperties->part;
    EXPECT_TRUE(qobject_cast<Part*>(part));

    // The injected transients belong to the object.
    object.reset();
    EXPECT_TRUE(part.isNull());
}

TEST(ContainerInjection, MethodsAreCalledWithResolvedArguments)
{
    QNimbleContainer container;
    registerWholes(container);
    container.registerType<WithMethod>();

    auto* object = qobject_cast<WithMethod*>(container.resolve("WithMethod", AnyTag));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->attachAllCalls, 0);
    ASSERT_NE(object->attached, nullptr);
    // Part is transient, so the constructor and the injected method each get a separate Part.
    EXPECT_NE(object->attached, object->own);
    // The method's IStore argument is the one singleton every resolve returns.
    EXPECT_EQ(object->store, container.resolve("IStore", AnyTag));

    QPointer<Part> own = object->own;
    QPointer<Part> attached = object->attached;
    delete object;
    EXPECT_TRUE(own.isNull());
    EXPECT_TRUE(attached.isNull());

    // findMethod reports full signatures, with the parameter types the resolver reads.
    EXPECT_EQ(container.findMethod(&WithMethod::staticMetaObject, "attach").methodSignature(),
              "attach(Part*,IStore*)");
    EXPECT_EQ(container.findMethod(&WithMethod::staticMetaObject, "attachAll").methodSignature(), "attachAll()");
}

TEST(ContainerInjection, LinksListPropertiesThenMethodsThenConstructorParameters)
{
    DebugLines debug;
    QNimbleContainer container(QNimbleContainer::DebugLog);
    registerWholes(container);
    container.registerType<IService, ServiceA>();
    container.registerType<ServiceUser>();
    container.registerType<FullyInjected>();

    auto* object = qobject_cast<FullyInjected*>(container.resolve("FullyInjected", AnyTag));
    ASSERT_NE(object, nullptr);
    // Only the three direct links count. The service of user and the part of whole are linked to
    // those objects, not to FullyInjected.
    EXPECT_EQ(DebugLines::starting("Registered transient object type 'FullyInjected'"),
              QStringList({"Registered transient object type 'FullyInjected' 0x" + hexAddress(object) +
                           ", instance has 3 linked objects"}));
    // The constructor's objects exist before the object, the injected ones after it.
    const QStringList created = DebugLines::starting("Created new object");
    // Seven creations in all: three for the constructor's objects before FullyInjected, the object
    // itself at index 3, then three injected objects with Part first.
    ASSERT_EQ(created.size(), 7);
    EXPECT_EQ(created.at(3), "Created new object of type 'FullyInjected' at 0x" + hexAddress(object));
    EXPECT_EQ(created.at(4), "Created new object of type 'Part' at 0x" + hexAddress(object->first));

    QPointer<QObject> first = object->first;
    QPointer<QObject> user = object->user;
    QPointer<QObject> service = object->user->service;
    QPointer<QObject> whole = object->whole;
    QPointer<QObject> part = object->whole->part;
    delete object;
    // The whole tree goes, down to the links of its links.
    for (const QPointer<QObject>& gone : {first, user, service, whole, part})
        EXPECT_TRUE(gone.isNull());
}

TEST(ContainerInjection, MalformedOrMissingInjectionsThrow)
{
    QNimbleContainer container;
    container.registerType<Part>();
    container.registerType<PropertyTooShort>();
    container.registerType<PropertyTooLong>();
    container.registerType<MethodTooLong>();
    container.registerType<MethodOnlyInBase>();
    container.registerType<WideMethod>();

    // The parse errors name which class-information key failed: properties injection or methods
    // injection.
    EXPECT_EQ(textOf<std::invalid_argument>([&] { container.resolve("PropertyTooShort", AnyTag); }),
              "Class info parse error when analyzing class 'PropertyTooShort' for properties injection");
    EXPECT_EQ(textOf<std::invalid_argument>([&] { container.resolve("PropertyTooLong", AnyTag); }),
              "Class info parse error when analyzing class 'PropertyTooLong' for properties injection");
    EXPECT_EQ(textOf<std::invalid_argument>([&] { container.resolve("MethodTooLong", AnyTag); }),
              "Class info parse error when analyzing class 'MethodTooLong' for methods injection");
    // attach is declared only in a base class, so the lookup fails during injection.
    EXPECT_EQ(textOf<InvokationException>([&] { container.resolve("MethodOnlyInBase", AnyTag); }),
              "Method 'attach' not found or not Q_INVOKABLE in class 'MethodOnlyInBase'");
    // WideMethod takes more arguments than MaximumArguments, so the call fails after its parts are
    // resolved.
    EXPECT_EQ(textOf<InvokationException>([&] { container.resolve("WideMethod", AnyTag); }),
              "Dependency method 'wide' invokation error");
}

TEST(ContainerInjection, AFailedInjectionLeavesNothingBehind)
{
    DebugLines debug;
    QNimbleContainer container(QNimbleContainer::DebugLog);
    container.registerType<Part>();
    container.registerType<MethodOnlyInBase>();
    container.registerType<WideMethod>();

    EXPECT_THROW(container.resolve("MethodOnlyInBase", AnyTag), InvokationException);
    // The object built before method injection was deleted when injection failed.
    EXPECT_EQ(MethodOnlyInBase::alive, 0);
    // The part built for its constructor went with it.
    EXPECT_EQ(DebugLines::starting("Object at 0x").size(), 1);

    // Eleven parts were resolved for the method before the call failed; all of them go.
    EXPECT_THROW(container.resolve("WideMethod", AnyTag), InvokationException);
    // One deletion line from the first case plus eleven parts gives 12.
    EXPECT_EQ(DebugLines::starting("Object at 0x").size(), 12);
}

TEST(ContainerTracking, DeletingAnObjectDeletesItsTransientsAndKeepsSingletons)
{
    QNimbleContainer container;
    registerWholes(container);

    auto* whole = qobject_cast<Whole*>(container.resolve("Whole", AnyTag));
    QPointer<Part> part = whole->part;
    QPointer<IStore> store = whole->store;
    delete whole;
    EXPECT_TRUE(part.isNull());
    // The singleton store outlives the object it was injected into.
    EXPECT_FALSE(store.isNull());
}

TEST(ContainerTracking, DeletingALinkFirstDeletesItsDependents)
{
    DebugLines debug;
    QNimbleContainer container(QNimbleContainer::DebugLog);
    registerWholes(container);

    auto* whole = qobject_cast<Whole*>(container.resolve("Whole", AnyTag));
    QPointer<Whole> wholeAlive = whole;
    Part* part = whole->part;
    DebugLines::lines().clear();
    delete part;

    EXPECT_TRUE(wholeAlive.isNull());
    // The user's delete is seen first and the part is unregistered; then Whole, which depends on
    // it, is deleted by the container.
    EXPECT_EQ(DebugLines::lines(),
              QStringList({"Object 0x" + hexAddress(part) + " was deleted immediatedly by user",
                           "Unregister object instance " + hexAddress(part),
                           "Try to request delete object (" + hexAddress(whole) + ") that dependencies from this (" +
                               hexAddress(part) + ")",
                           "Unregister object instance " + hexAddress(whole),
                           "Object at 0x" + hexAddress(whole) + " was deleted by Nimble Container"}));
}

TEST(ContainerTracking, ACascadeRunsThroughAChain)
{
    QNimbleContainer container;
    registerWholes(container);

    auto* outer = qobject_cast<Outer*>(container.resolve("Outer", AnyTag));
    QPointer<Outer> outerAlive = outer;
    QPointer<Part> part = outer->whole->part;
    // The middle one goes: its part with it, and the outer one that was built with it.
    delete outer->whole;
    EXPECT_TRUE(outerAlive.isNull());
    EXPECT_TRUE(part.isNull());
}

TEST(ContainerTracking, UnregisteringAnUntrackedObjectThrows)
{
    // OpenContainer gives access to unregisterObjectInstance, which QNimbleContainer declares
    // protected.
    OpenContainer container;
    // stranger is declared after the container, so it is destroyed first.
    Part stranger;
    EXPECT_EQ(textOf<ResolvingDependenciesException>([&] { container.unregisterObjectInstance(&stranger); }),
              "No object instances were found");
    // The failed call left no trace: a later registration of it works as usual.
    container.registerType<Part>();
    container.registerTransientObject(&stranger, container.findDescription("Part", AnyTag), {});
}

TEST(ContainerTracking, DestroyingTheContainerDeletesWhatItOwnsOnce)
{
    auto* container = new QNimbleContainer;
    registerWholes(*container);
    auto* shared = new ServiceA;
    container->registerInstance<IService, ServiceA>(shared, NoTag);
    // The same pointer under two names, which destruction must delete only once.
    container->registerInstance<ServiceA, ServiceA>(shared, NoTag);

    QPointer<QObject> whole = container->resolve("Whole", AnyTag);
    QPointer<QObject> part = qobject_cast<Whole*>(whole)->part;
    QPointer<QObject> store = container->resolve("IStore", AnyTag);
    QPointer<QObject> instance = shared;
    // Tracked transients go too, although the test still holds whole.
    delete container;
    for (const QPointer<QObject>& gone : {whole, part, store, instance})
        EXPECT_TRUE(gone.isNull());
}

// Singletons go in the reverse order of their making, whatever their names: the
// writer built with the log goes while the log still stands, and the log, going
// after it, is refused the writer rather than handed a deleted or a new one.
TEST(ContainerTracking, SingletonsAreDeletedInTheReverseOrderOfTheirMaking)
{
    Log::lines().clear();
    auto* container = new QNimbleContainer;
    container->registerInstance<ILog, Log>(new Log, NoTag);
    container->registerType<IWriter, Writer>(Singleton);
    ASSERT_NE(container->resolve(QStringLiteral("IWriter"), AnyTag), nullptr);
    // Set only around the delete, so only the destruction sees the container.
    Log::askedAtTheEnd = container;
    delete container;
    Log::askedAtTheEnd = nullptr;
    EXPECT_EQ(Log::lines(), QStringList({"writer gone", "writer refused", "log gone"}));
}

TEST(ContainerTracking, HoldersDeleteOnlyWhatTheContainerDoesNotOwn)
{
    QNimbleContainer container;
    registerWholes(container);
    auto* instance = new ServiceA;
    container.registerInstance<IService, ServiceA>(instance, NoTag);

    QPointer<Part> part;
    QPointer<Whole> whole;
    QPointer<IStore> store;
    {
        NimbleHolder<Whole> holder(&container, AnyTag);
        ASSERT_TRUE(holder);
        whole = holder.get();
        part = holder->part;
        store = holder->store;
        NimbleHolder<IService> service(&container, AnyTag);
        // The default tag is AnyTag.
        NimbleHolder<IStore> storeHolder(&container);
        // The holder of a registered instance gets that instance and, on leaving scope, does not
        // delete it.
        EXPECT_EQ(service.get(), instance);
    }
    EXPECT_TRUE(whole.isNull());
    EXPECT_TRUE(part.isNull());
    EXPECT_FALSE(store.isNull());
    EXPECT_TRUE(container.containsInstance(instance));
}

TEST(ContainerTracking, DeferredDeletionGoesThroughTheEventLoop)
{
    auto* container = new QNimbleContainer(QNimbleContainer::DeferredDeletion);
    registerWholes(*container);

    auto* whole = qobject_cast<Whole*>(container->resolve("Whole", AnyTag));
    QPointer<Part> part = whole->part;
    delete whole;
    // The part is only queued; it survives until the posted deletes run.
    EXPECT_FALSE(part.isNull());
    runDeferredDeletes();
    EXPECT_TRUE(part.isNull());

    QPointer<QObject> another = container->resolve("Whole", AnyTag);
    QPointer<QObject> anotherPart = qobject_cast<Whole*>(another)->part;
    QPointer<QObject> store = container->resolve("IStore", AnyTag);
    delete container;
    // With this flag, the container's own destruction also queues its deletions instead of
    // deleting at once.
    EXPECT_FALSE(another.isNull());
    runDeferredDeletes();
    for (const QPointer<QObject>& gone : {another, anotherPart, store})
        EXPECT_TRUE(gone.isNull());
}

} // namespace
