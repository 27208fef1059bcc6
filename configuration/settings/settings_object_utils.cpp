/*
 * Copies and compares settings objects through Qt's meta-object system. A property takes part only
 * when its variant converts to a BindableObject, so plain properties are skipped. Names come from
 * the static meta-object first, then from the dynamic properties.
 */
#include "settings/settings_object_utils.h"

#include "bindable/bindable_object.h"
#include "exceptions/exceptions.h"

#include <QMetaObject>
#include <QMetaProperty>

namespace {

BindableObject* bindableProperty(const QObject* object, const QString& name)
{
    // The name is passed to QObject::property as Latin-1, and callers treat a null result as "not
    // a bindable property".
    return BindableObject::fromVariant(object->property(name.toLatin1().constData()));
}

} // namespace

QString objectClassName(const QObject* object)
{
    return QString::fromLatin1(object->metaObject()->className());
}

int objectPropertyCount(const QObject* object)
{
    return object->metaObject()->propertyCount() + object->dynamicPropertyNames().size();
}

QStringList objectPropertyNames(const QObject* object)
{
    QStringList names;
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i)
        names.append(QString::fromLatin1(meta->property(i).name()));
    const QList<QByteArray> dynamicNames = object->dynamicPropertyNames();
    for (const QByteArray& name : dynamicNames)
        names.append(QString::fromLatin1(name));
    return names;
}

void copySettingsObject(QObject* target, const QObject* source)
{
    if (objectClassName(target) != objectClassName(source))
        throw InvalidCastException("Cannot copy objects with different types");

    const QStringList names = objectPropertyNames(source);
    for (const QString& name : names) {
        BindableObject* from = bindableProperty(source, name);
        if (!from)
            continue;
        BindableObject* to = bindableProperty(target, name);
        // A target with its own bindable value is assigned in place. Otherwise the source's
        // variant is set by name, which creates a dynamic property when the target's meta-object
        // lacks that name.
        if (to)
            to->assign(*from);
        else
            target->setProperty(name.toLatin1().constData(), from->constVariant());
    }
}

bool equalSettingsObjects(const QObject* a, const QObject* b)
{
    if (objectClassName(a) != objectClassName(b))
        return false;
    const QStringList names = objectPropertyNames(b);
    // The count covers all properties, bindable or not, so an extra dynamic property on either
    // side makes the objects unequal.
    if (objectPropertyCount(a) != names.size())
        return false;
    for (const QString& name : names) {
        const BindableObject* left = bindableProperty(a, name);
        const BindableObject* right = bindableProperty(b, name);
        // A name that is bindable on only one side is skipped and never makes the objects differ.
        if (left && right && left->constVariant() != right->constVariant())
            return false;
    }
    return true;
}
