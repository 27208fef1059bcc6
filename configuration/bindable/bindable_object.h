/*
 * Declares the settings value objects: a QObject holding one QVariant, with typed subclasses
 * generated from GenericBindableObject. The template reads its value by converting the stored
 * variant to T, stores each new value already converted to T, and notifies only when the converted
 * value differs. On the first construction of each value class it registers a translator keyed on
 * the metatype id of the class pointer, so a QVariant holding that pointer can be turned back into
 * the object. The macro gives each value class a notify emitting the generic signal with the
 * object, then its own with the typed value.
 */
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTime>
#include <QVariant>

#include <mutex>
#include <stdexcept>

class BindableObject;

// Turns a property QVariant holding "<ValueClass>*" back into the value object.
class IBindableObjectTranslator
{
public:
    // In the generic translator, this throws std::invalid_argument when canTranslate fails, and
    // returns null when the pointer held is not of the translator's class.
    virtual BindableObject* fromVariant(const QVariant& variant) const = 0;
    virtual bool canTranslate(const QVariant& variant) const = 0;
    // For the generic translators, this is the metatype id of the class pointer type, set on
    // registration.
    virtual int typeId() const = 0;
    virtual ~IBindableObjectTranslator() = default;
};

// Copies a value between two different value classes. None is registered by the system.
class IBindableObjectConverter
{
public:
    virtual void convert(BindableObject* target, const BindableObject* source) = 0;
    // findConverter uses the first registered converter that accepts the pair.
    virtual bool accepts(const BindableObject* target, const BindableObject* source) const = 0;
    virtual ~IBindableObjectConverter() = default;
};

// One setting: a QObject holding a single QVariant of a fixed type.
class BindableObject : public QObject
{
    Q_OBJECT
public:
    // The variant starts as a default value of variantType, e.g. false for QMetaType::Bool.
    explicit BindableObject(int variantType);
    ~BindableObject() override;

    // Writing through this reference sends no signal, so callers that change the value call notify
    // themselves, as the typed setters do.
    QVariant& variant() { return m_variant; }
    const QVariant& constVariant() const { return m_variant; }

    virtual void readValue(QVariant& out) const = 0;

public slots:
    // Change-detecting setter; the value classes implement it.
    virtual void setValue(QVariant variant);

public:
    virtual QString typeName() const = 0;
    virtual const IBindableObjectTranslator* translator() const = 0;
    virtual void notify();

    // Copies the other's value; notifies only on change. Throws std::invalid_argument
    // "Cannot convert types" for two different value classes.
    BindableObject& assign(const BindableObject& other);

    static void registerTranslator(const IBindableObjectTranslator* translator);
    static void registerConverter(IBindableObjectConverter* converter);
    static const IBindableObjectTranslator* findTranslator(const QVariant& variant);
    static BindableObject* fromVariant(const QVariant& variant);
    static IBindableObjectConverter* findConverter(const BindableObject* target,
                                                   const BindableObject* source);
    static void convert(BindableObject* target, const BindableObject* source);

signals:
    void valueChanged(BindableObject* object);

protected:
    void emitValueChanged();

private:
    QVariant m_variant;
};

// Converts any QVariant to T; a value that does not convert gives T's default.
template <typename T>
T convertVariant(const QVariant& variant)
{
    // The same type is read directly; otherwise a copy is converted. For int, the string "42"
    // gives 42, while "abc" or an invalid variant gives 0.
    const int target = qMetaTypeId<T>();
    if (variant.userType() == target)
        return variant.value<T>();
    QVariant copy = variant;
    if (copy.isValid() && copy.convert(target))
        return copy.value<T>();
    return T();
}

template <typename Derived>
class GenericBindableObjectTranslator : public IBindableObjectTranslator
{
public:
    BindableObject* fromVariant(const QVariant& variant) const override
    {
        if (!canTranslate(variant))
            throw std::invalid_argument("Incompatible variant type");
        QObject* object = nullptr;
        // A type registered as a QObject pointer is read as the raw pointer in the variant's
        // storage. qobject_cast then gives null for an object of another class.
        if (QMetaType::typeFlags(variant.userType()) & QMetaType::PointerToQObject)
            object = *static_cast<QObject* const*>(variant.constData());
        else
            object = variant.value<Derived*>();
        return qobject_cast<Derived*>(object);
    }

    bool canTranslate(const QVariant& variant) const override
    {
        // The id is filled in only on the first construction of the class.
        return variant.userType() == typeId();
    }
};

template <typename T, int VariantType, typename Derived>
class GenericBindableObject : public BindableObject
{
public:
    class BindableObjectTranslator : public GenericBindableObjectTranslator<Derived>
    {
    public:
        int typeId() const override { return id; }
        int id = 0;
    };

    // Registration happens here, so findTranslator cannot find this class's translator until one
    // instance has been built.
    GenericBindableObject() : BindableObject(VariantType) { registerClassOnce(); }

    void readValue(QVariant& out) const override { out = QVariant::fromValue(value()); }

    // Compares values converted to T, so an object holding 5 that gets setValue(QVariant("5"))
    // still stores int 5 and sends no signal.
    void setValue(QVariant variant) override
    {
        const T oldValue = value();
        const T newValue = convertVariant<T>(variant);
        assignValue(variant);
        if (!(oldValue == newValue))
            notify();
    }

    // For BindableBool this gives "BindableBool*", the spelling of the pointer type the translator
    // handles.
    QString typeName() const override
    {
        return QString::fromLatin1(Derived::staticMetaObject.className()) + QLatin1Char('*');
    }

    const IBindableObjectTranslator* translator() const override { return &s_translator; }

    // The value classes emit their signals from their own notify().
    void notify() override {}

    // Stores the value as T, so a later read needs no conversion.
    virtual void assignValue(QVariant variant)
    {
        this->variant() = QVariant::fromValue(convertVariant<T>(variant));
    }

    T value() const { return convertVariant<T>(constVariant()); }

    static const IBindableObjectTranslator* staticTranslator() { return &s_translator; }

private:
    static void registerClassOnce()
    {
        std::call_once(s_registered, [] {
            // The id is set before the translator is listed, so the list never holds id 0.
            s_translator.id = qMetaTypeId<Derived*>();
            BindableObject::registerTranslator(&s_translator);
        });
    }

    // There is one translator and one flag per instantiation, so each value class registers
    // separately.
    static inline BindableObjectTranslator s_translator;
    static inline std::once_flag s_registered;
};

// The using-declarations bring the QVariant setValue and the generic valueChanged into scope next
// to the typed overloads, which would otherwise hide them.
#define LARKSPAN_BINDABLE_TYPED_MEMBERS(Class, Type)                            \
public:                                                                        \
    using Base = GenericBindableObject;                                        \
    using Base::setValue;                                                      \
    using BindableObject::valueChanged;                                        \
    void notify() override                                                     \
    {                                                                          \
        emitValueChanged();                                                    \
        emit valueChanged(value());                                            \
    }

class BindableBool : public GenericBindableObject<bool, QMetaType::Bool, BindableBool>
{
    Q_OBJECT
    LARKSPAN_BINDABLE_TYPED_MEMBERS(BindableBool, bool)
public:
    BindableBool() = default;
    // Writes the variant directly, so construction sends no signal.
    explicit BindableBool(bool initial) { variant() = QVariant(initial); }
signals:
    void valueChanged(bool value);
public slots:
    void setValue(bool value);
};

class BindableInteger : public GenericBindableObject<int, QMetaType::Int, BindableInteger>
{
    Q_OBJECT
    LARKSPAN_BINDABLE_TYPED_MEMBERS(BindableInteger, int)
public:
    BindableInteger() = default;
    explicit BindableInteger(int initial) { variant() = QVariant(initial); }
signals:
    void valueChanged(int value);
public slots:
    void setValue(int value);
};

class BindableString : public GenericBindableObject<QString, QMetaType::QString, BindableString>
{
    Q_OBJECT
    LARKSPAN_BINDABLE_TYPED_MEMBERS(BindableString, QString)
public:
    BindableString() = default;
signals:
    void valueChanged(QString value);
public slots:
    void setValue(QString value);
    // Stores without emitting either signal.
    void setValueMuted(QString value);
};

class BindableTime : public GenericBindableObject<QTime, QMetaType::QTime, BindableTime>
{
    Q_OBJECT
    LARKSPAN_BINDABLE_TYPED_MEMBERS(BindableTime, QTime)
public:
    BindableTime() = default;
signals:
    void valueChanged(QTime value);
public slots:
    void setValue(QTime value);
};

class BindableDateTime
    : public GenericBindableObject<QDateTime, QMetaType::QDateTime, BindableDateTime>
{
    Q_OBJECT
    LARKSPAN_BINDABLE_TYPED_MEMBERS(BindableDateTime, QDateTime)
public:
    BindableDateTime() = default;
signals:
    void valueChanged(QDateTime value);
public slots:
    void setValue(QDateTime value);
};

#undef LARKSPAN_BINDABLE_TYPED_MEMBERS
