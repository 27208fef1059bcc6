/*
 * Implements the base of the settings value objects and the process-wide lists of translators and
 * converters they share. Registration appends under one mutex, and each look-up scans its list in
 * registration order and returns the first match. assign copies between objects of one variant
 * type through the virtual setValue, so the value class decides whether to notify; otherwise it
 * hands off to a registered converter. The typed setters store the new value and always notify,
 * while setValueMuted only stores.
 */
#include "bindable/bindable_object.h"

#include <QList>

namespace {

// The registries grow only on the first construction of a value class, but that may
// happen on any thread, so they are guarded.
struct Registries
{
    std::mutex mutex;
    QList<const IBindableObjectTranslator*> translators;
    QList<IBindableObjectConverter*> converters;
};

Registries& registries()
{
    // A function-local static is built on its first call, thread-safely, so registration works
    // from any construction order.
    static Registries instance;
    return instance;
}

} // namespace

BindableObject::BindableObject(int variantType) : QObject(nullptr), m_variant(variantType, nullptr)
{
}

BindableObject::~BindableObject() = default;

// Ignores its argument; the value classes override it.
void BindableObject::setValue(QVariant)
{
}

void BindableObject::notify()
{
    emitValueChanged();
}

void BindableObject::emitValueChanged()
{
    emit valueChanged(this);
}

BindableObject& BindableObject::assign(const BindableObject& other)
{
    // For the same variant type, the virtual setValue stores the value and notifies only if it
    // changed.
    if (m_variant.userType() == other.m_variant.userType()) {
        setValue(other.m_variant);
        return *this;
    }
    // Different types throw std::invalid_argument unless some registered converter accepts the
    // pair.
    convert(this, &other);
    return *this;
}

void BindableObject::registerTranslator(const IBindableObjectTranslator* translator)
{
    if (!translator)
        throw std::invalid_argument("translator");
    Registries& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.translators.append(translator);
}

void BindableObject::registerConverter(IBindableObjectConverter* converter)
{
    if (!converter)
        throw std::invalid_argument("converter");
    Registries& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.converters.append(converter);
}

const IBindableObjectTranslator* BindableObject::findTranslator(const QVariant& variant)
{
    const int type = variant.userType();
    Registries& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const IBindableObjectTranslator* translator : qAsConst(r.translators)) {
        // The first translator for a type wins, and a later one with the same id is never found.
        if (translator->typeId() == type)
            return translator;
    }
    return nullptr;
}

BindableObject* BindableObject::fromVariant(const QVariant& variant)
{
    const IBindableObjectTranslator* translator = findTranslator(variant);
    return translator ? translator->fromVariant(variant) : nullptr;
}

IBindableObjectConverter* BindableObject::findConverter(const BindableObject* target,
                                                        const BindableObject* source)
{
    Registries& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (IBindableObjectConverter* converter : qAsConst(r.converters)) {
        if (converter->accepts(target, source))
            return converter;
    }
    return nullptr;
}

void BindableObject::convert(BindableObject* target, const BindableObject* source)
{
    IBindableObjectConverter* converter = findConverter(target, source);
    if (!converter)
        throw std::invalid_argument("Cannot convert types");
    converter->convert(target, source);
}

// Unlike the QVariant overload, this notifies even when the value is unchanged.
void BindableBool::setValue(bool value)
{
    variant() = QVariant(value);
    notify();
}

void BindableInteger::setValue(int value)
{
    variant() = QVariant(value);
    notify();
}

void BindableString::setValue(QString value)
{
    variant() = QVariant(value);
    notify();
}

void BindableString::setValueMuted(QString value)
{
    variant() = QVariant(value);
}

void BindableTime::setValue(QTime value)
{
    variant() = QVariant(value);
    notify();
}

void BindableDateTime::setValue(QDateTime value)
{
    variant() = QVariant(value);
    notify();
}
