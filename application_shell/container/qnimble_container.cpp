/*
 * A dependency-injection container built on Qt's meta-object system. Registrations become
 * InstanceDescription records kept per interface class name. resolve picks a record by tag, and
 * instantiate builds the object through its widest invokable constructor.
 * QDependencyArgumentsResolver resolves each parameter type recursively into argument cells, and
 * class-info entries then drive property and method injection. Each transient object keeps a
 * record of the objects resolved for it, and its destroyed signal triggers a cascade through
 * unregisterObjectInstance. Singletons are cached on their record and stamped with a creation
 * counter, which the destructor uses to delete them newest first after all transients.
 */
#include "container/qnimble_container.h"

#include <QVariant>
#include <QtDebug>

#include <algorithm>
#include <cstring>

namespace {

// Turns a pointer into an integer so the debug logs can print it with %llX; nothing is
// dereferenced.
unsigned long long addressOf(const void* object)
{
    return static_cast<unsigned long long>(reinterpret_cast<quintptr>(object));
}

// Converts text to std::string for the exception messages, which take std::string.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString classNameOf(const QMetaObject* metaObject)
{
    return QString::fromUtf8(metaObject->className());
}

// Returns a zero-terminated heap copy that the caller owns and frees with delete[]; the resolver
// keeps these copies as argument type names.
char* copyText(const QByteArray& text)
{
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.constData(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// RegistrationParameter

RegistrationParameter::RegistrationParameter(const char* tag) : kind(Tag)
{
    // A null tag is treated as empty, and size counts the terminator, so "main" gives length 4 and
    // size 5.
    const std::size_t length = tag ? std::strlen(tag) : 0;
    size = static_cast<int>(length + 1);
    data.reset(new char[size]);
    if (length)
        std::memcpy(data.get(), tag, length);
    data[length] = '\0';
}

// Stores the lifestyle as the raw bytes of an int; registerTypeWith reads them back with memcpy
// when size is at least sizeof(int).
RegistrationParameter::RegistrationParameter(int lifestyle) : kind(LifestyleKind), size(sizeof(int))
{
    data.reset(new char[sizeof(int)]);
    std::memcpy(data.get(), &lifestyle, sizeof(int));
}

// Deep copy, so each parameter owns its own buffer; an empty source leaves data unset and keeps
// its size.
RegistrationParameter::RegistrationParameter(const RegistrationParameter& other)
    : kind(other.kind), size(other.size)
{
    if (other.data && other.size > 0) {
        data.reset(new char[other.size]);
        std::memcpy(data.get(), other.data.get(), other.size);
    }
}

// The copy is built first, so if allocation throws, this object is left unchanged.
RegistrationParameter& RegistrationParameter::operator=(const RegistrationParameter& other)
{
    if (this != &other) {
        RegistrationParameter copy(other);
        kind = copy.kind;
        size = copy.size;
        data = std::move(copy.data);
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------
// QDependencyArgumentsResolver

QDependencyArgumentsResolver::QDependencyArgumentsResolver(QNimbleContainer* container,
                                                           const QMetaMethod& method,
                                                           const QMetaObject* metaObject)
    : m_container(container)
{
    // If any step throws, the names and cells already allocated are freed before the exception is
    // passed on; the destructor does not run for a constructor that throws.
    try {
        const QList<QByteArray> types = method.parameterTypes();
        // Default-tag entries come from the class-info of the class whose method is being
        // resolved, not from the parameter's class.
        const QStringList defaults = QNimbleContainer::classInfoValues(metaObject, UseDefaultTag);
        // The parameter count comes from parameterNames; types.value yields an empty name if the
        // two lists ever differ in length.
        for (int index = 0; index < method.parameterNames().size(); ++index) {
            const QByteArray fullName = types.value(index);
            QByteArray cutName = fullName;
            // Everything from the last '*' onward is cut, so "Logger*" is looked up as "Logger",
            // while fullName keeps the star for type matching.
            const int star = cutName.lastIndexOf('*');
            if (star >= 0)
                cutName.truncate(star);
            const QString typeName = QString::fromLatin1(cutName);

            // Falls back to AnyTag when no default entry names this type.
            const QString tag = QNimbleContainer::defaultTypeTag(defaults, typeName, metaObject);
            // findDescription throws when nothing is registered, and instantiate may recurse into
            // further resolvers for that object's own dependencies.
            InstanceDescription* description = container->findDescription(typeName, tag);
            QObject* object = container->instantiate(description);
            // Each pair records which registration produced which object, so the new object's
            // record can later delete its transient dependencies.
            m_links.append(qMakePair(description, object));

            // The callee reads the cell as a pointer to the parameter's class; ask the object
            // for that base so a class whose QObject part is not first still gets its address.
            void* pointer = object->qt_metacast(cutName.constData());
            // When no matching base is found, the QObject address is used as is.
            if (!pointer)
                pointer = object;
            // The argument carries the full type name, star included, so the type check in
            // newInstance or invoke sees the exact parameter type; the cell holds the object
            // pointer the callee reads.
            char* name = copyText(fullName);
            void** cell = new void*(pointer);
            m_args.append(QGenericArgument(name, cell));
        }
        // Padding entries have a null name and null data, so release's deletes do nothing for
        // them.
        while (m_args.size() < MaximumArguments)
            m_args.append(QGenericArgument());
    } catch (...) {
        release();
        throw;
    }
}

// Only the names and cells are freed; the resolved objects stay alive and are tracked through
// links().
QDependencyArgumentsResolver::~QDependencyArgumentsResolver()
{
    release();
}

// Frees each name and cell that the constructor allocated; clearing both lists makes a repeated
// call harmless.
void QDependencyArgumentsResolver::release()
{
    for (const QGenericArgument& argument : qAsConst(m_args)) {
        delete[] argument.name();
        delete static_cast<void**>(argument.data());
    }
    m_args.clear();
    m_links.clear();
}

// An index outside the list yields an empty argument, which newInstance and invoke treat as
// absent.
QGenericArgument QDependencyArgumentsResolver::argument(int index) const
{
    if (index < 0 || index >= m_args.size())
        return QGenericArgument();
    return m_args.at(index);
}

// ---------------------------------------------------------------------------------------------
// Registration

QNimbleContainer::QNimbleContainer(int flags)
    : QObject(nullptr)
    , m_deferredDeletion(flags & DeferredDeletion)
    , m_flag2(flags & 2)
    , m_debugLog(flags & DebugLog)
{
}

// At most one Tag and one Lifestyle parameter are accepted, and other kinds are only recorded as
// seen. Without a Lifestyle parameter the lifestyle is Transient. typePair, e.g. "IFoo:Foo",
// appears only in the error messages.
void QNimbleContainer::registerTypeWith(const QMetaObject* interfaceMeta,
                                        const QMetaObject* implementationMeta,
                                        const RegistrationParameter* const (&params)[5])
{
    const std::string typePair = std::string(interfaceMeta->className()) + ":" + implementationMeta->className();
    QList<int> seen;
    QStringList tags;
    int lifestyle = Transient;
    for (const RegistrationParameter* param : params) {
        if (param->kind == RegistrationParameter::Tag) {
            if (seen.contains(RegistrationParameter::Tag))
                throw std::invalid_argument(
                    "Tag parameter may be specified only once. Error with type '" + typePair + "'");
            // A tag parameter without data registers the empty tag.
            tags.append(QString::fromLatin1(param->data ? param->data.get() : ""));
        } else if (param->kind == RegistrationParameter::LifestyleKind) {
            if (seen.contains(RegistrationParameter::LifestyleKind))
                throw std::invalid_argument(
                    "Lifestyle parameter may be specified only once. Error with type '" + typePair + "'");
            int value = Transient;
            // Too short a buffer leaves the lifestyle Transient.
            if (param->data && param->size >= static_cast<int>(sizeof(int)))
                std::memcpy(&value, param->data.get(), sizeof(int));
            lifestyle = value;
        }
        seen.append(param->kind);
    }

    // The record is filed under the interface class name but describes the implementation class,
    // which is what gets constructed.
    InstanceDescription description;
    description.typeName = QString::fromLatin1(implementationMeta->className());
    description.tags = tags;
    description.metaObject = implementationMeta;
    description.lifestyle = lifestyle;
    description.instance = nullptr;
    registerDescription(QString::fromLatin1(interfaceMeta->className()), description);
}

// The tag list always holds the given tag, even an empty one. A preset instance makes the record
// return that object, and a null metaObject leaves the type name empty.
InstanceDescription QNimbleContainer::makeInstanceDescription(const QMetaObject* metaObject, int lifestyle,
                                                              const QString& tag, QObject* instance)
{
    InstanceDescription description;
    description.typeName = metaObject ? classNameOf(metaObject) : QString();
    description.tags = QStringList{tag};
    description.metaObject = metaObject;
    description.lifestyle = lifestyle;
    description.instance = instance;
    return description;
}

// Adds the class's DependencyTag class-info to the caller's description, then rejects a clash
// under the same interface. Two untagged records clash, and so do records sharing any tag: stored
// {"a"} and new {"b","a"} throw.
void QNimbleContainer::registerDescription(const QString& interfaceName, InstanceDescription& description)
{
    if (description.metaObject)
        description.tags.append(classInfoValues(description.metaObject, DependencyTag));

    const auto found = m_registry.constFind(interfaceName);
    if (found != m_registry.constEnd()) {
        for (const InstanceDescription* stored : found.value()) {
            bool duplicate = description.tags.isEmpty() && stored->tags.isEmpty();
            for (const QString& tag : qAsConst(description.tags)) {
                if (stored->tags.contains(tag)) {
                    duplicate = true;
                    break;
                }
            }
            if (duplicate) {
                const QString firstTag = description.tags.isEmpty() ? QString() : description.tags.first();
                throw DuplicateRegistrationException("Type with instance '" + utf8(description.typeName) +
                                                     "' and tag '" + utf8(firstTag) + "' already registered");
            }
        }
    }
    // A preset instance is stamped in creation order, so the destructor deletes it among the built
    // singletons.
    if (description.instance)
        description.madeAt = ++m_instancesMade;
    // The registry owns this heap copy; the destructor deletes it.
    m_registry[interfaceName].append(new InstanceDescription(description));
}

// An exact tag match wins, and a later match replaces an earlier one. With AnyTag, an untagged
// record wins, otherwise the first tagged one. Example: [A{"x"}, B{}, C{"y"}] with AnyTag takes A,
// then B replaces it, and C leaves B. With no candidate it throws.
InstanceDescription* QNimbleContainer::findDescription(const QString& interfaceName, const QString& tag)
{
    InstanceDescription* candidate = nullptr;
    const auto found = m_registry.constFind(interfaceName);
    if (found != m_registry.constEnd()) {
        for (InstanceDescription* description : found.value()) {
            if (description->tags.contains(tag)) {
                candidate = description;
            } else if (tag == AnyTag) {
                if (description->tags.isEmpty())
                    candidate = description;
                else if (!candidate)
                    candidate = description;
            }
        }
    }
    if (!candidate)
        throw ResolvingDependenciesException("Instance description not found for interface " +
                                             utf8(interfaceName));
    return candidate;
}

// Starting at classInfoOffset limits the search to entries declared by this class itself, not its
// bases. Entries sharing a key all come back in declaration order.
QStringList QNimbleContainer::classInfoValues(const QMetaObject* metaObject, const QString& key)
{
    QStringList values;
    for (int i = metaObject->classInfoOffset(); i < metaObject->classInfoCount(); ++i) {
        const QMetaClassInfo info = metaObject->classInfo(i);
        if (key == QLatin1String(info.name()))
            values.append(QString::fromUtf8(info.value()));
    }
    return values;
}

// ---------------------------------------------------------------------------------------------
// Resolution and construction

QObject* QNimbleContainer::resolve(const QString& interfaceName, const QString& tag)
{
    InstanceDescription* description = nullptr;
    try {
        // Only the not-found error is caught, so the message can add the interface and tag; errors
        // from construction pass through unchanged.
        description = findDescription(interfaceName, tag);
    } catch (const ResolvingDependenciesException& e) {
        throw ResolvingDependenciesException(std::string(e.what()) + " when resolving type '" +
                                             utf8(interfaceName) + "' with tag '" + utf8(tag) + "'");
    }
    return instantiate(description);
}

QObject* QNimbleContainer::instantiate(InstanceDescription* description)
{
    if (!description)
        throw std::invalid_argument("typeInfo");
    // A singleton with madeAt set but no instance was already deleted by the container's
    // destructor, so a request made during shutdown is refused.
    if (description->lifestyle == Singleton && description->instance)
        return description->instance;
    if (description->lifestyle == Singleton && description->madeAt)
        throw ResolvingDependenciesException("Object type '" + utf8(description->typeName) +
                                             "' was deleted with the container");

    const QMetaObject* metaObject = description->metaObject;
    const std::string className = metaObject ? metaObject->className() : utf8(description->typeName);
    // constructorCount counts only Q_INVOKABLE constructors, so a class without one cannot be
    // built.
    if (!metaObject || metaObject->constructorCount() == 0)
        throw ResolvingDependenciesException("Object type '" + className + "' has no compatible constructors");

    const QMetaMethod constructor = selectConstructor(description);
    QObject* object = nullptr;
    InstanceLinks constructorLinks;
    {
        QDependencyArgumentsResolver resolver(this, constructor, metaObject);
        // Ten arguments are the most that newInstance accepts, which matches the padding done in
        // the resolver.
        object = metaObject->newInstance(resolver.argument(0), resolver.argument(1), resolver.argument(2),
                                         resolver.argument(3), resolver.argument(4), resolver.argument(5),
                                         resolver.argument(6), resolver.argument(7), resolver.argument(8),
                                         resolver.argument(9));
        // newInstance returns null when the argument types match no constructor.
        if (!object)
            throw ResolvingDependenciesException("Object type '" + className + "' creation error");
        constructorLinks = resolver.links();
    }

    if (m_debugLog)
        qDebug("Created new object of type '%s' at 0x%.8llX", className.c_str(), addressOf(object));

    InstanceLinks links;
    // If injection fails, the half-built object and the non-singleton objects resolved for it are
    // deleted before the error is passed on.
    try {
        injectProperties(object, description, links);
        injectMethodsInto(object, description, links);
    } catch (...) {
        discardUnfinished(object, links + constructorLinks);
        throw;
    }
    links.append(constructorLinks);

    // Returns straight away for singletons, which are not tracked as transients.
    registerTransientObject(object, description, links);
    // Each new singleton gets the next counter value, so singletons built later are deleted
    // earlier.
    if (description->lifestyle == Singleton) {
        description->instance = object;
        description->madeAt = ++m_instancesMade;
    }
    return object;
}

// Picks the constructor with the most parameters; the strict comparison keeps the earliest on a
// tie, so counts [1,3,3] pick index 1.
QMetaMethod QNimbleContainer::selectConstructor(InstanceDescription* description)
{
    const QMetaObject* metaObject = description->metaObject;
    int chosen = 0;
    for (int i = 0; i < metaObject->constructorCount(); ++i) {
        if (metaObject->constructor(i).parameterCount() > metaObject->constructor(chosen).parameterCount())
            chosen = i;
    }
    return metaObject->constructor(chosen);
}

// Each entry must split into exactly type and tag, and the first matching type wins. A malformed
// entry throws even when a later entry would have matched.
QString QNimbleContainer::defaultTypeTag(const QStringList& defaults, const QString& typeName,
                                         const QMetaObject* metaObject)
{
    for (const QString& entry : defaults) {
        const QStringList parts = entry.split(ClassInfoSeparator, Qt::KeepEmptyParts);
        if (parts.size() != 2)
            throw std::invalid_argument("Class info parse error when analyzing class '" +
                                        std::string(metaObject->className()) + "' for default type tag");
        if (parts.at(0) == typeName)
            return parts.at(1);
    }
    return AnyTag;
}

// An earlier record for the same address is deleted and replaced.
void QNimbleContainer::registerTransientObject(QObject* object, InstanceDescription* description,
                                               const InstanceLinks& links)
{
    if (description->lifestyle == Singleton)
        return;

    auto* record = new TransientRecord{description, links};
    delete m_transients.value(object, nullptr);
    m_transients.insert(object, record);

    // A repeated registration must not run the slot twice inside one destruction.
    disconnect(object, SIGNAL(destroyed(QObject*)), this, SLOT(unregisterObjectInstance(QObject*)));
    // The string-based connect fails when the slot cannot be found, and that is treated as fatal.
    if (!connect(object, SIGNAL(destroyed(QObject*)), this, SLOT(unregisterObjectInstance(QObject*))))
        throw std::runtime_error("DI container internal error: cannot connect slot to signal");

    if (m_debugLog)
        qDebug("Registered transient object type '%s' 0x%.8llX, instance has %d linked objects",
               description->metaObject ? description->metaObject->className()
                                       : description->typeName.toUtf8().constData(),
               addressOf(object), static_cast<int>(links.size()));
}

// Only instances stored on registry records are checked, i.e. singletons and preset objects, not
// transients.
bool QNimbleContainer::containsInstance(const QObject* object) const
{
    if (!object)
        throw std::invalid_argument("Argument cannot be NULL");
    for (auto it = m_registry.constBegin(); it != m_registry.constEnd(); ++it) {
        for (const InstanceDescription* description : it.value()) {
            if (description->instance == object)
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Injection

void QNimbleContainer::injectProperties(QObject* object, InstanceDescription* description, InstanceLinks& out)
{
    const QMetaObject* metaObject = description->metaObject;
    // Each entry reads "property, interface[, tag]"; a missing tag means AnyTag.
    for (const QString& value : classInfoValues(metaObject, DependencyProperty)) {
        const QStringList parts = value.split(ClassInfoSeparator, Qt::KeepEmptyParts);
        if (parts.size() < 2 || parts.size() > 3)
            throw std::invalid_argument("Class info parse error when analyzing class '" +
                                        std::string(metaObject->className()) + "' for properties injection");
        const QString tag = parts.size() == 3 ? parts.at(2) : AnyTag;
        InstanceDescription* found = findDescription(parts.at(1), tag);
        QObject* injected = instantiate(found);
        // The link is recorded before setProperty, so a later failure still cleans up this object.
        out.append(qMakePair(found, injected));
        object->setProperty(parts.at(0).toLatin1().constData(), QVariant::fromValue(injected));
    }
}

// Public form of injectMethodsInto that hands back the links it collected.
InstanceLinks QNimbleContainer::injectMethods(QObject* object, InstanceDescription* description)
{
    InstanceLinks links;
    injectMethodsInto(object, description, links);
    return links;
}

void QNimbleContainer::injectMethodsInto(QObject* object, InstanceDescription* description, InstanceLinks& out)
{
    const QMetaObject* metaObject = description->metaObject;
    // Each entry holds the method name, optionally followed by one more part; only the name is
    // used here.
    for (const QString& value : classInfoValues(metaObject, DependencyMethod)) {
        const QStringList parts = value.split(ClassInfoSeparator, Qt::KeepEmptyParts);
        if (parts.size() < 1 || parts.size() > 2)
            throw std::invalid_argument("Class info parse error when analyzing class '" +
                                        std::string(metaObject->className()) + "' for methods injection");
        const QString name = parts.at(0);
        const QMetaMethod method = findMethod(metaObject, name);
        // One resolver per entry, so the arguments are freed at the end of each iteration.
        QDependencyArgumentsResolver resolver(this, method, metaObject);
        // The resolved objects belong to the new object even when the call fails.
        out.append(resolver.links());
        const bool invoked = method.invoke(object, Qt::AutoConnection, resolver.argument(0),
                                           resolver.argument(1), resolver.argument(2), resolver.argument(3),
                                           resolver.argument(4), resolver.argument(5), resolver.argument(6),
                                           resolver.argument(7), resolver.argument(8), resolver.argument(9));
        if (!invoked)
            throw InvokationException("Dependency method '" + utf8(name) + "' invokation error");
    }
}

// Accepts a signature that begins with the name and is followed by a non-identifier character, so
// "setLogger" matches "setLogger(Logger*)" but not "setLoggerLevel(int)". Only this class's own
// methods are searched, and the first overload wins.
QMetaMethod QNimbleContainer::findMethod(const QMetaObject* metaObject, const QString& name)
{
    const QByteArray wanted = name.toLatin1();
    for (int i = metaObject->methodOffset(); i < metaObject->methodCount(); ++i) {
        const QMetaMethod method = metaObject->method(i);
        const QByteArray signature = method.methodSignature();
        if (!signature.startsWith(wanted))
            continue;
        if (signature.size() == wanted.size())
            return method;
        const char next = signature.at(wanted.size());
        const bool identifier = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                                (next >= '0' && next <= '9') || next == '_';
        if (!identifier)
            return method;
    }
    throw InvokationException("Method '" + utf8(name) + "' not found or not Q_INVOKABLE in class '" +
                              std::string(metaObject->className()) + "'");
}

// The object is not tracked yet, so deleting it runs no cascade. Singleton links are skipped, and
// so are objects already being deleted or failing isTracked.
void QNimbleContainer::discardUnfinished(QObject* object, const InstanceLinks& links)
{
    delete object;
    for (const InstanceLink& link : links) {
        if (link.first->lifestyle == Singleton)
            continue;
        if (!m_deletedObjects.contains(link.second) && isTracked(link.second))
            deleteObject(link.second);
    }
}

// ---------------------------------------------------------------------------------------------
// Tracking and deletion

void QNimbleContainer::unregisterObjectInstance(QObject* object)
{
    // An object already in m_deletedObjects is being deleted by the container; otherwise it is
    // marked here, so the cascade does not delete it again.
    bool addedHere = false;
    if (!m_deletedObjects.contains(object)) {
        m_deletedObjects.append(object);
        addedHere = true;
        if (m_debugLog)
            qDebug("Object 0x%.8llX was deleted immediatedly by user", addressOf(object));
    }
    if (m_debugLog)
        qDebug("Unregister object instance %.8llX", addressOf(object));

    TransientRecord* record = m_transients.value(object, nullptr);
    // For an untracked object the mark is undone before throwing, so no stale entry is left
    // behind.
    if (!record) {
        if (addedHere)
            m_deletedObjects.removeOne(object);
        throw ResolvingDependenciesException("No object instances were found");
    }

    // Tracked objects that were built with this one go with it.
    bool deleted = true;
    // deleteObject changes m_transients and invalidates the iterator, so each deletion restarts
    // the scan. The loop ends after a full pass deletes nothing.
    while (deleted) {
        deleted = false;
        for (auto it = m_transients.constBegin(); it != m_transients.constEnd(); ++it) {
            QObject* dependent = it.key();
            bool linked = false;
            for (const InstanceLink& link : it.value()->links) {
                if (link.second == object) {
                    linked = true;
                    break;
                }
            }
            if (!linked)
                continue;
            if (m_debugLog)
                qDebug("Try to request delete object (%.8llX) that dependencies from this (%.8llX)",
                       addressOf(dependent), addressOf(object));
            // A dependent already being deleted is skipped, which stops an endless cycle between
            // objects that link to each other.
            if (m_deletedObjects.contains(dependent))
                continue;
            deleteObject(dependent);
            deleted = true;
            break;
        }
    }

    // The record may have been replaced while the dependents went; read it again.
    record = m_transients.value(object, nullptr);
    if (record) {
        // The links are copied because deleting them can remove or replace this record.
        const InstanceLinks links = record->links;
        for (const InstanceLink& link : links) {
            // Singletons outlive the objects that use them.
            if (link.first && link.first->lifestyle == Singleton)
                continue;
            if (!m_deletedObjects.contains(link.second))
                deleteObject(link.second);
        }
    }

    // Drops the record and the mark, so a later object at the same address starts clean.
    delete m_transients.take(object);
    m_deletedObjects.removeOne(object);
}

void QNimbleContainer::deleteObject(QObject* object)
{
    // In deferred mode the cascade runs now instead of at deleteLater time; the signal is
    // disconnected first so destroyed does not run it a second time.
    if (m_deferredDeletion && isTracked(object)) {
        disconnect(object, SIGNAL(destroyed(QObject*)), this, SLOT(unregisterObjectInstance(QObject*)));
        unregisterObjectInstance(object);
    }
    // The mark makes the destroyed slot treat this deletion as the container's own, and lets
    // cascades skip the object.
    m_deletedObjects.append(object);
    if (m_deferredDeletion) {
        // Forget it once it is really gone, or a new object at its address would never be deleted.
        connect(object, &QObject::destroyed, this, [this](QObject* gone) { m_deletedObjects.removeOne(gone); });
        object->deleteLater();
    } else {
        // Deleting emits destroyed, which runs unregisterObjectInstance for a tracked object.
        delete object;
    }
    if (m_debugLog)
        qDebug("Object at 0x%.8llX was deleted by Nimble Container", addressOf(object));
}

QNimbleContainer::~QNimbleContainer()
{
    // Phase one deletes every transient. firstKey follows the map's key order, i.e. pointer order,
    // not creation order.
    while (!m_transients.isEmpty()) {
        QObject* object = m_transients.firstKey();
        if (m_deletedObjects.contains(object)) {
            // Already on its way out (deferred); only the record is left.
            delete m_transients.take(object);
            continue;
        }
        // deleteObject normally removes the record through the slot; the take below covers the
        // case where it did not.
        deleteObject(object);
        // A destruction whose slot did not run here (another thread) must not stall the loop.
        delete m_transients.take(object);
    }

    // Singletons go in the reverse order of their making: one built with
    // another (the processor with the reports manager its run writes to) goes
    // first, while what it stops and waits for still stands. The registry
    // stays whole meanwhile, so such a destructor still resolves them.
    QList<InstanceDescription*> made;
    for (const QList<InstanceDescription*>& descriptions : qAsConst(m_registry)) {
        for (InstanceDescription* description : descriptions) {
            // The container itself may be registered as an instance, and it is left out so it
            // never deletes itself.
            if (description->lifestyle == Singleton && description->instance && description->instance != this)
                made.append(description);
        }
    }
    // Sorted by descending madeAt: counters 1, 2, 3 are deleted as 3, 2, 1.
    std::sort(made.begin(), made.end(), [](const InstanceDescription* a, const InstanceDescription* b) {
        return a->madeAt > b->madeAt;
    });
    for (InstanceDescription* description : qAsConst(made)) {
        QObject* object = description->instance;
        // Null when an earlier iteration already deleted this object under another registration.
        if (!object)
            continue;
        if (!m_deletedObjects.contains(object))
            deleteObject(object);
        // Each of its registrations: a later destructor asking for it is refused.
        for (InstanceDescription* other : qAsConst(made)) {
            if (other->instance == object)
                other->instance = nullptr;
        }
    }

    // Phase three frees the records; the list is copied before its key is removed.
    while (!m_registry.isEmpty()) {
        const QString name = m_registry.firstKey();
        const QList<InstanceDescription*> descriptions = m_registry.value(name);
        for (InstanceDescription* description : descriptions)
            delete description;
        m_registry.remove(name);
    }
    // Clears the deletion marks once nothing is left to delete.
    m_deletedObjects.clear();
}
