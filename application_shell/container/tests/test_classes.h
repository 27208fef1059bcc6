/*
 * Fixtures for the container tests: small QObject classes whose invokable constructors, invokable
 * methods, properties and Q_CLASSINFO entries ("DependencyTag", "UseDefaultTag",
 * "DependencyProperty", "DependencyMethod") give the container something to read, in well-formed
 * and malformed shapes. textOf runs a call and returns the text of the expected exception type.
 * Chains such as Outer, Whole and Part, with Store behind IStore, nest dependencies several levels
 * deep. Log and Writer record their destruction in a static list that outlives them. DebugLines
 * captures Qt messages while it is alive, and hexAddress formats a pointer the way a test expects
 * to find it in those lines.
 */
#pragma once

#include "container/qnimble_container.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// The text of the E that `call` throws; a failure when it throws nothing.
template <typename E, typename F>
std::string textOf(F&& call)
{
    // Only E is caught: an exception of another type propagates to the test unchanged.
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    // ADD_FAILURE is non-fatal, so the test keeps running and the empty string returned below is
    // compared as well.
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// Small QObject classes the container tests build.

class IService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};

class ServiceA : public IService
{
    Q_OBJECT
public:
    // ServiceA and ServiceB both derive from IService, so two implementations can sit behind the
    // one interface.
    Q_INVOKABLE ServiceA() = default;
};

class ServiceB : public IService
{
    Q_OBJECT
public:
    Q_INVOKABLE ServiceB() = default;
};

// Registers two more tags of its own.
class TaggedService : public IService
{
    Q_OBJECT
    Q_CLASSINFO("DependencyTag", "extra")
    Q_CLASSINFO("DependencyTag", "more")
public:
    Q_INVOKABLE TaggedService() = default;
};

// Adds one DependencyTag of its own; through classInfoCount its meta-object also lists
// TaggedService's two entries, with its own starting at classInfoOffset.
class DerivedTaggedService : public TaggedService
{
    Q_OBJECT
    Q_CLASSINFO("UseDefaultTag", "IService:x")
    Q_CLASSINFO("DependencyTag", "own")
public:
    Q_INVOKABLE DerivedTaggedService() = default;
};

class IStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};

class Store : public IStore
{
    Q_OBJECT
public:
    Q_INVOKABLE Store() = default;
};

class Part : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE Part() = default;
};

// Built from a transient part and a store.
class Whole : public QObject
{
    Q_OBJECT
public:
    // Both pointers are kept as given so a test can see which instances were passed in.
    Q_INVOKABLE Whole(Part* part, IStore* store) : part(part), store(store) {}
    Part* part;
    IStore* store;
};

// Built from a whole, so a chain of three.
class Outer : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit Outer(Whole* whole) : whole(whole) {}
    Whole* whole;
};

class Chooser : public QObject
{
    Q_OBJECT
public:
    // Each constructor stores a distinct number in used, so a test can see which one ran: 1, 2 or
    // 3 by parameter count, and 30 for the three-parameter form whose IStore comes first.
    Q_INVOKABLE Chooser(Part*, Part*) : used(2) {}
    Q_INVOKABLE Chooser(Part*, Part*, IStore*) : used(3) {}
    Q_INVOKABLE Chooser(IStore*, Part*, Part*) : used(30) {}
    Q_INVOKABLE explicit Chooser(Part*) : used(1) {}
    int used;
};

// Default arguments give cloned constructors; the full one has the most parameters.
class WithDefaults : public QObject
{
    Q_OBJECT
public:
    // When one of the shorter generated forms is used, the parameters it lacks keep their default
    // and the fields stay null.
    Q_INVOKABLE explicit WithDefaults(Part* part = nullptr, IStore* store = nullptr)
        : part(part), store(store)
    {
    }
    Part* part;
    IStore* store;
};

class ServiceUser : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ServiceUser(IService* service) : service(service) {}
    IService* service;
};

// The IStore entry names an interface the constructor never takes; the IService entry carries tag
// b.
class TaggedServiceUser : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("UseDefaultTag", "IStore:unused")
    Q_CLASSINFO("UseDefaultTag", "IService:b")
public:
    Q_INVOKABLE explicit TaggedServiceUser(IService* service) : service(service) {}
    IService* service;
};

class DefaultWithoutTag : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("UseDefaultTag", "IService")
public:
    Q_INVOKABLE explicit DefaultWithoutTag(IService*) {}
};

class DefaultWithTwoSeparators : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("UseDefaultTag", "IService:b:c")
public:
    Q_INVOKABLE explicit DefaultWithTwoSeparators(IService*) {}
};

class NotInvokable : public QObject
{
    Q_OBJECT
public:
    // Not Q_INVOKABLE, so the meta-object lists no constructor for this class (constructorCount is
    // 0).
    NotInvokable() = default;
};

class Eleven : public QObject
{
    Q_OBJECT
public:
    // Takes eleven parameters, all of them Part.
    Q_INVOKABLE Eleven(Part*, Part*, Part*, Part*, Part*, Part*, Part*, Part*, Part*, Part*, Part*) {}
};

class NeedsMissing : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE NeedsMissing(Part*, IStore*) {}
};

class Throwing : public QObject
{
    Q_OBJECT
public:
    // The parameter has been supplied by the time the body throws.
    Q_INVOKABLE explicit Throwing(Part*) { throw std::runtime_error("constructor failed"); }
};

class ContainerUser : public QObject
{
    Q_OBJECT
public:
    // Takes the container itself as its dependency.
    Q_INVOKABLE explicit ContainerUser(QNimbleContainer* container) : container(container) {}
    QNimbleContainer* container;
};

// Injection.

class WithProperties : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("DependencyProperty", "service:IService:b")
    Q_CLASSINFO("DependencyProperty", "part:Part")
    Q_PROPERTY(QObject* service MEMBER service)
    Q_PROPERTY(QObject* part MEMBER part)
public:
    Q_INVOKABLE WithProperties() = default;
    QObject* service = nullptr;
    QObject* part = nullptr;
};

class WithMethod : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("DependencyMethod", "attach:ignored")
public:
    Q_INVOKABLE explicit WithMethod(Part* own) : own(own) {}
    // Declared first: a name that only starts with the wanted one must not match.
    Q_INVOKABLE void attachAll() { ++attachAllCalls; }
    Q_INVOKABLE void attach(Part* part, IStore* store)
    {
        attached = part;
        this->store = store;
    }
    Part* own;
    Part* attached = nullptr;
    IStore* store = nullptr;
    // Stays 0 unless attachAll itself is invoked.
    int attachAllCalls = 0;
};

// Everything injected at once: property pairs, method pairs, constructor pairs.
class FullyInjected : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("DependencyProperty", "first:Part")
    Q_CLASSINFO("DependencyMethod", "take")
    Q_PROPERTY(QObject* first MEMBER first)
public:
    Q_INVOKABLE explicit FullyInjected(Whole* whole) : whole(whole) {}
    Q_INVOKABLE void take(ServiceUser* user) { this->user = user; }
    QObject* first = nullptr;
    Whole* whole;
    ServiceUser* user = nullptr;
};

class MethodBase : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void attach(Part*) {}
};

// Counts its instances so a leak or a lost delete shows.
class MethodOnlyInBase : public MethodBase
{
    Q_OBJECT
    Q_CLASSINFO("DependencyMethod", "attach")
public:
    Q_INVOKABLE explicit MethodOnlyInBase(Part*) { ++alive; }
    ~MethodOnlyInBase() override { --alive; }
    // Goes up in the constructor and down in the destructor, so 0 after a test means every
    // instance built was deleted.
    static inline int alive = 0;
};

class WideMethod : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("DependencyMethod", "wide")
public:
    Q_INVOKABLE WideMethod() = default;
    Q_INVOKABLE void wide(Part*, Part*, Part*, Part*, Part*, Part*, Part*, Part*, Part*, Part*, Part*) {}
};

class PropertyTooShort : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("DependencyProperty", "part")
public:
    Q_INVOKABLE PropertyTooShort() = default;
};

class PropertyTooLong : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("DependencyProperty", "part:Part:a:b")
public:
    Q_INVOKABLE PropertyTooLong() = default;
};

class MethodTooLong : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("DependencyMethod", "attach:a:b")
public:
    Q_INVOKABLE MethodTooLong() = default;
    Q_INVOKABLE void attach() {}
};

// An interface that is not a QObject: its part of the object is not at the object's start.
class IPlain
{
public:
    virtual ~IPlain() = default;
    virtual int value() const = 0;
};
Q_DECLARE_INTERFACE(IPlain, "larkspan.test.IPlain")

class PlainImpl : public QObject, public IPlain
{
    Q_OBJECT
    Q_INTERFACES(IPlain)
public:
    // QObject is the first base, so the IPlain subobject starts after it; Q_INTERFACES lets
    // qobject_cast<IPlain*> return the shifted address.
    Q_INVOKABLE PlainImpl() = default;
    int value() const override { return 42; }
};

class PlainUser : public QObject
{
    Q_OBJECT
public:
    // Calls value() at once, so seen is 42 only when the pointer it received addresses the IPlain
    // subobject.
    Q_INVOKABLE explicit PlainUser(IPlain* plain) : seen(plain->value()) {}
    int seen;
};

// Singletons whose destructors use what they were built with: a writer writes
// its last line to its log, and the log asks the container for the writer.
class ILog : public QObject
{
    Q_OBJECT
public:
    ILog() : QObject(nullptr) {}
    virtual void write(const QString& line) = 0;
};

class Log : public ILog
{
    Q_OBJECT
public:
    Q_INVOKABLE Log() = default;
    // When askedAtTheEnd is set, the log records whether the container still hands out the writer
    // during its own teardown; "log gone" is written on every path.
    ~Log() override
    {
        if (askedAtTheEnd) {
            try {
                askedAtTheEnd->resolve(QStringLiteral("IWriter"), AnyTag);
                write(QStringLiteral("writer handed out"));
            } catch (const ResolvingDependenciesException&) {
                write(QStringLiteral("writer refused"));
            }
        }
        write(QStringLiteral("log gone"));
    }
    void write(const QString& line) override { lines().append(line); }
    // A function-local static, so the list outlives every Log and can be read after the container
    // is gone; nothing here clears it between tests.
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }
    static inline QNimbleContainer* askedAtTheEnd = nullptr;
};

class IWriter : public QObject
{
    Q_OBJECT
public:
    IWriter() : QObject(nullptr) {}
};

class Writer : public IWriter
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit Writer(ILog* log) : log(log) {}
    // Writes through the log it was built with, so the log must still be alive when the writer is
    // destroyed.
    ~Writer() override { log->write(QStringLiteral("writer gone")); }
    ILog* log;
};

// Captures the container's debug lines while alive.
class DebugLines
{
public:
    DebugLines()
    {
        lines().clear();
        // The message type and context are ignored, so warnings and every other message type are
        // captured, not only debug output.
        m_previous = qInstallMessageHandler(&DebugLines::handle);
    }
    // Restores whatever handler was installed before, which may be the test binary's own.
    ~DebugLines() { qInstallMessageHandler(m_previous); }

    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }

    // The lines that start with the given text.
    static QStringList starting(const QString& prefix)
    {
        QStringList result;
        for (const QString& line : lines())
            if (line.startsWith(prefix))
                result.append(line);
        return result;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        lines().append(message);
    }

    QtMessageHandler m_previous;
};

inline QString hexAddress(const void* object)
{
    // Zero-padded uppercase hex, at least eight digits: an address of 0x1A2B gives "00001A2B", and
    // a wider 64-bit address prints all of its digits.
    return QString::asprintf("%.8llX", static_cast<unsigned long long>(reinterpret_cast<quintptr>(object)));
}

// Exposes the protected slot.
class OpenContainer : public QNimbleContainer
{
    Q_OBJECT
public:
    using QNimbleContainer::QNimbleContainer;
    using QNimbleContainer::unregisterObjectInstance;
};
