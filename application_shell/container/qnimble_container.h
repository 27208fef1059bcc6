/*
 * Declares a dependency-injection container built on Qt's meta-object system. Registrations map an
 * interface class name to a list of descriptions, each naming an implementation's meta-object, its
 * tags and a Transient or Singleton lifestyle. resolve finds a description by name and tag, and
 * instantiate invokes the constructor that selectConstructor picks. QDependencyArgumentsResolver
 * resolves each constructor parameter through the container, in turn, and the properties and
 * methods listed in class information are injected afterwards. Transient results are tracked in
 * m_transients together with the objects resolved for them, and singletons stay in their
 * descriptions, so deleting an object or the container deletes along these links. NimbleHolder
 * wraps one resolved object and deletes it only when the container does not hold it.
 */
#pragma once

#include "exceptions/exceptions.h"

#include <QGenericArgument>
#include <QList>
#include <QMap>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>

// Tag that asks for the untagged registration of a name, else its first one.
inline const QString AnyTag = QStringLiteral("*");
// Tag of instance registrations.
inline const QString NoTag = QString();
// Class-information keys read by the container.
inline const QString DependencyTag = QStringLiteral("DependencyTag");
inline const QString DependencyProperty = QStringLiteral("DependencyProperty");
inline const QString DependencyMethod = QStringLiteral("DependencyMethod");
// UseDefaultTag values have the form "Interface:tag" with exactly one separator, so "IService:one"
// picks tag "one" for parameters of type IService. An entry with no separator, or with two, makes
// resolution throw std::invalid_argument.
inline const QString UseDefaultTag = QStringLiteral("UseDefaultTag");
inline const QString ClassInfoSeparator = QStringLiteral(":");

// A Transient registration is built anew on every resolve and belongs to whoever receives it. A
// Singleton is built once, kept in its description's instance and deleted by the container.
enum Lifestyle
{
    Transient = 0,
    Singleton = 1,
};

// One registration. The container owns the stored copies.
struct InstanceDescription
{
    QString typeName;
    QStringList tags;
    // The implementation's meta-object, whose constructors and class information drive building
    // and injection.
    const QMetaObject* metaObject = nullptr;
    int lifestyle = Transient;
    // Null until a singleton is built or an instance is registered. A failed construction leaves
    // it null, so the next resolve tries again.
    QObject* instance = nullptr;
    // When the container took `instance` (registered or built), counted from 1.
    quint64 madeAt = 0;
};

// An optional argument of registerType: a tag (kind 1) or a lifestyle (kind 2).
class RegistrationParameter
{
public:
    enum Kind
    {
        None = 0,
        Tag = 1,
        LifestyleKind = 2,
    };

    RegistrationParameter() = default;
    RegistrationParameter(const char* tag);
    RegistrationParameter(int lifestyle);
    RegistrationParameter(const RegistrationParameter& other);
    RegistrationParameter& operator=(const RegistrationParameter& other);
    ~RegistrationParameter() = default;

    int kind = None;
    // Owned copy of the parameter's bytes. A tag keeps its terminating zero, so "abc" gives size
    // 4, and a lifestyle gives size 4 as well. Copying allocates a new buffer rather than sharing
    // this one.
    std::unique_ptr<char[]> data;
    int size = 0;
};

// Kind None, null data and size 0. Registration skips it, so it may repeat, while a tag or a
// lifestyle given twice throws std::invalid_argument.
inline const RegistrationParameter NoParameter;

// One object the container resolved while building another.
using InstanceLink = QPair<InstanceDescription*, QObject*>;
using InstanceLinks = QList<InstanceLink>;

// A tracked object of lifestyle Transient.
struct TransientRecord
{
    InstanceDescription* description = nullptr;
    InstanceLinks links;
};

class QNimbleContainer;

// Resolves the parameters of one constructor or method into generic arguments.
class QDependencyArgumentsResolver
{
public:
    // The limit of QMetaMethod::invoke. A constructor or method with more parameters still has
    // them resolved, but the call then fails.
    static constexpr int MaximumArguments = 10;

    QDependencyArgumentsResolver(QNimbleContainer* container, const QMetaMethod& method,
                                 const QMetaObject* metaObject);
    virtual ~QDependencyArgumentsResolver();

    QDependencyArgumentsResolver(const QDependencyArgumentsResolver&) = delete;
    QDependencyArgumentsResolver& operator=(const QDependencyArgumentsResolver&) = delete;

    QGenericArgument argument(int index) const;
    // The objects resolved for the parameters, singletons included; Whole's two parameters give
    // two links.
    const InstanceLinks& links() const { return m_links; }

private:
    void release();

    QList<QGenericArgument> m_args;
    InstanceLinks m_links;
    [[maybe_unused]] QNimbleContainer* m_container;
};

class QNimbleContainer : public QObject
{
    Q_OBJECT
public:
    enum Flags
    {
        // Bit values combined in the constructor's flags. With DeferredDeletion the container's
        // deletions are queued through deleteLater, and DebugLog writes a debug line for each
        // creation, registration and deletion.
        DeferredDeletion = 1,
        DebugLog = 4,
    };

    Q_INVOKABLE explicit QNimbleContainer(int flags = 0);
    // Deletes the singletons in the reverse order of their madeAt, and the transients it still
    // tracks. An instance registered under two names is deleted once, and the container registered
    // as its own instance is not deleted.
    ~QNimbleContainer() override;

    // Stores TImplementation under TInterface's class name, so registerType<IService,
    // ServiceB>("b") files ServiceB under "IService" with tag "b". A tag already used for that
    // name throws DuplicateRegistrationException, and the registry is left unchanged.
    template <typename TInterface, typename TImplementation>
    void registerType(RegistrationParameter p1 = NoParameter, RegistrationParameter p2 = NoParameter,
                      RegistrationParameter p3 = NoParameter, RegistrationParameter p4 = NoParameter,
                      RegistrationParameter p5 = NoParameter)
    {
        static_assert(std::is_base_of<TInterface, TImplementation>::value,
                      "the implementation must derive from the interface");
        const RegistrationParameter* params[] = {&p1, &p2, &p3, &p4, &p5};
        registerTypeWith(&TInterface::staticMetaObject, &TImplementation::staticMetaObject, params);
    }

    // Files T under its own class name.
    template <typename T>
    void registerType(RegistrationParameter p1 = NoParameter, RegistrationParameter p2 = NoParameter,
                      RegistrationParameter p3 = NoParameter, RegistrationParameter p4 = NoParameter,
                      RegistrationParameter p5 = NoParameter)
    {
        registerType<T, T>(std::move(p1), std::move(p2), std::move(p3), std::move(p4), std::move(p5));
    }

    // The instance becomes a singleton owned by the container. NoTag gives it a single empty tag,
    // which counts as a tag of its own for duplicate checks.
    template <typename TInterface, typename TImplementation>
    void registerInstance(TImplementation* instance, const QString& tag)
    {
        static_assert(std::is_base_of<TInterface, TImplementation>::value,
                      "the implementation must derive from the interface");
        InstanceDescription description;
        description.typeName = QString::fromLatin1(TImplementation::staticMetaObject.className());
        description.tags = QStringList{tag};
        description.metaObject = &TImplementation::staticMetaObject;
        description.lifestyle = Singleton;
        description.instance = instance;
        registerDescription(QString::fromLatin1(TInterface::staticMetaObject.className()), description);
    }

    // typeName comes from the meta-object's class name and tags is the one-element list {tag},
    // empty tag included.
    static InstanceDescription makeInstanceDescription(const QMetaObject* metaObject, int lifestyle,
                                                       const QString& tag, QObject* instance);
    // Any name is accepted, even one the object does not derive from. resolveAs then yields null,
    // because its qobject_cast fails.
    void registerDescription(const QString& interfaceName, InstanceDescription& description);
    // Throws ResolvingDependenciesException ("Instance description not found for interface X")
    // rather than returning null.
    InstanceDescription* findDescription(const QString& interfaceName, const QString& tag);
    // Reads only entries declared by the class itself, not those it inherits. A class with no such
    // key gives an empty list.
    static QStringList classInfoValues(const QMetaObject* metaObject, const QString& key);

    // Never returns null: every failure throws. A Transient result belongs to the caller.
    QObject* resolve(const QString& interfaceName, const QString& tag);

    template <typename T>
    T* resolveAs(const QString& tag)
    {
        QObject* object = resolve(QString::fromLatin1(T::staticMetaObject.className()), tag);
        return qobject_cast<T*>(object);
    }

    // Throws std::invalid_argument with text "typeInfo" for a null description.
    QObject* instantiate(InstanceDescription* description);
    // Among the invokable constructors, picks the one with the most parameters, e.g.
    // Chooser(Part*,Part*,IStore*). When there are none, resolve reports "no compatible
    // constructors".
    QMetaMethod selectConstructor(InstanceDescription* description);
    // Walks the defaults in order and returns the tag of the first entry for typeName, so
    // {"IService:one","broken"} gives "one". An empty list gives AnyTag, and a malformed entry
    // reached before any match throws.
    static QString defaultTypeTag(const QStringList& defaults, const QString& typeName,
                                  const QMetaObject* metaObject);
    void registerTransientObject(QObject* object, InstanceDescription* description,
                                 const InstanceLinks& links);
    // True for the singletons the container holds, false for transients. A null argument throws
    // std::invalid_argument.
    bool containsInstance(const QObject* object) const;

    InstanceLinks injectMethods(QObject* object, InstanceDescription* description);
    // Finds an invokable method by name and returns it with its full signature, e.g.
    // "attach(Part*,IStore*)".
    static QMetaMethod findMethod(const QMetaObject* metaObject, const QString& name);

protected slots:
    // An object that is not tracked throws ResolvingDependenciesException ("No object instances
    // were found") and changes nothing.
    void unregisterObjectInstance(QObject* object);

private:
    void registerTypeWith(const QMetaObject* interfaceMeta, const QMetaObject* implementationMeta,
                          const RegistrationParameter* const (&params)[5]);
    void injectProperties(QObject* object, InstanceDescription* description, InstanceLinks& out);
    void injectMethodsInto(QObject* object, InstanceDescription* description, InstanceLinks& out);
    // Cleans up an object whose injection failed, with what was already resolved for it.
    void discardUnfinished(QObject* object, const InstanceLinks& links);
    void deleteObject(QObject* object);
    bool isTracked(QObject* object) const { return m_transients.contains(object); }

    // Keyed by interface class name, with each list kept in registration order; the AnyTag
    // fallback relies on that order.
    QMap<QString, QList<InstanceDescription*>> m_registry;
    QMap<QObject*, TransientRecord*> m_transients;
    QList<QObject*> m_deletedObjects;
    // Counts the singleton instances the container took, for their order.
    quint64 m_instancesMade = 0;
    bool m_deferredDeletion = false;
    bool m_flag2 = false;
    bool m_debugLog = false;
};

// Keeps a resolved object; deletes it unless the container owns it.
template <typename T>
class NimbleHolder
{
public:
    // Resolves by T's class name. When the object is not a T, the held pointer is null.
    NimbleHolder(QNimbleContainer* container, const QString& tag = AnyTag)
        : m_container(container)
    {
        QObject* object = container->resolve(QString::fromLatin1(T::staticMetaObject.className()), tag);
        m_object = qobject_cast<T*>(object);
    }

    // Deletes transients, which in turn deletes their links; registered instances and singletons
    // are kept.
    ~NimbleHolder()
    {
        if (m_object && !m_container->containsInstance(m_object))
            delete m_object;
    }

    NimbleHolder(const NimbleHolder&) = delete;
    NimbleHolder& operator=(const NimbleHolder&) = delete;

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
    QNimbleContainer* m_container;
};
