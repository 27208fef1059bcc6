/*
 * Connects widgets to bindable value objects held in the properties of a settings group. bindAll
 * walks the group's property names and looks each one up in the view's widget registry.
 * bindProperty chooses a widget kind by the widget's exact class name, and bindableProperty pulls
 * the value object of the expected class out of the named property. The matching bind overload
 * then wires the widget's change signal to the value's setter and the value's valueChanged back to
 * the widget; QLabel is the exception and only receives. Null pairs and failed connections throw
 * from the bind overloads, while unknown widget classes and null bindAll arguments pass silently.
 */
#include "binding/gui_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVariant>

#include "bindable/bindable_object.h"
#include "exceptions/exceptions.h"

namespace {

// The value class T held by the named property, or null when there is none of that class.
template <typename T>
T* bindableProperty(QObject* dataObject, const QString& propertyName)
{
    // A null group gives null here, and the bind overload then rejects it with
    // ArgumentException("dataObject").
    if (!dataObject)
        return nullptr;
    // QObject::property takes a const char*, so the name is converted to Latin-1; a property that
    // does not exist gives an invalid variant.
    const QVariant variant = dataObject->property(propertyName.toLatin1().constData());
    if (!variant.isValid())
        return nullptr;
    // When the variant is flagged as holding a QObject pointer, qobject_cast checks the real
    // class, so a value of another class gives null rather than a bad cast.
    if (QMetaType::typeFlags(variant.userType()) & QMetaType::PointerToQObject)
        return qobject_cast<T*>(*static_cast<QObject* const*>(variant.constData()));
    // Otherwise the pointer may be stored under its own registered type, whose name is built from
    // the class, for example "BindableBool" + '*' gives "BindableBool*", and then looked up in the
    // meta-type registry.
    const QByteArray pointerType = QByteArray(T::staticMetaObject.className()) + '*';
    const int typeId = QMetaType::type(pointerType.constData());
    if (typeId == QMetaType::UnknownType)
        return nullptr;
    // The conversion runs on a copy, so the group's property is left untouched; a failed
    // conversion gives null.
    QVariant copy = variant;
    if (copy.userType() != typeId && !copy.convert(typeId))
        return nullptr;
    return qobject_cast<T*>(*static_cast<QObject* const*>(copy.constData()));
}

// The widget is checked first, so when both arguments are null the exception names
// "visualElement".
void checkPair(const QObject* visualElement, const QObject* dataObject)
{
    if (!visualElement)
        throw ArgumentException("visualElement");
    if (!dataObject)
        throw ArgumentException("dataObject");
}

// SIGNAL/SLOT string connections are checked only at run time, so a signature that does not exist
// on either side surfaces here as RuntimeInitializationException.
void connectPair(QObject* widget, const char* widgetSignal, QObject* value, const char* valueSlot,
                 const char* valueSignal, const char* widgetSlot)
{
    // Both directions are attempted before the result is judged.
    const bool toValue = static_cast<bool>(QObject::connect(widget, widgetSignal, value, valueSlot));
    const bool toWidget = static_cast<bool>(QObject::connect(value, valueSignal, widget, widgetSlot));
    if (!toValue || !toWidget)
        throw RuntimeInitializationException("Binding connect error");
}

}  // namespace

// The object has no parent, so Qt will not delete it; whoever creates it owns it.
GuiBinding::GuiBinding() : QObject(nullptr) {}

void GuiBinding::bindProperty(QObject* visualElement, QObject* dataObject, const QString& propertyName)
{
    if (!visualElement)
        return;
    // The match is on the exact class name, so a subclass with its own Q_OBJECT matches no branch
    // and stays unbound; each static_cast below is sound only because its name matched.
    const QString className = QString::fromLatin1(visualElement->metaObject()->className());
    if (className == QLatin1String("QCheckBox"))
        bind(static_cast<QCheckBox*>(visualElement), bindableProperty<BindableBool>(dataObject, propertyName));
    else if (className == QLatin1String("QLineEdit"))
        bind(static_cast<QLineEdit*>(visualElement), bindableProperty<BindableString>(dataObject, propertyName));
    else if (className == QLatin1String("QRadioButton"))
        bind(static_cast<QRadioButton*>(visualElement), bindableProperty<BindableBool>(dataObject, propertyName));
    else if (className == QLatin1String("QSpinBox"))
        bind(static_cast<QSpinBox*>(visualElement), bindableProperty<BindableInteger>(dataObject, propertyName));
    else if (className == QLatin1String("QComboBox"))
        bind(static_cast<QComboBox*>(visualElement), bindableProperty<BindableInteger>(dataObject, propertyName));
    else if (className == QLatin1String("QTimeEdit"))
        bind(static_cast<QTimeEdit*>(visualElement), bindableProperty<BindableTime>(dataObject, propertyName));
    else if (className == QLatin1String("QLabel"))
        bind(static_cast<QLabel*>(visualElement), bindableProperty<BindableString>(dataObject, propertyName));
}

// toggled fires for clicks and for setChecked alike; setChecked with an unchanged state emits
// nothing, which stops a value-to-widget update from looping back.
void GuiBinding::bind(QCheckBox* visualElement, BindableBool* dataObject)
{
    checkPair(visualElement, dataObject);
    connectPair(visualElement, SIGNAL(toggled(bool)), dataObject, SLOT(setValue(bool)),
                SIGNAL(valueChanged(bool)), SLOT(setChecked(bool)));
}

void GuiBinding::bind(QLineEdit* visualElement, BindableString* dataObject)
{
    checkPair(visualElement, dataObject);
    // Unlike the other kinds, typed text reaches the value through setValueMuted rather than
    // setValue.
    connectPair(visualElement, SIGNAL(textChanged(QString)), dataObject, SLOT(setValueMuted(QString)),
                SIGNAL(valueChanged(QString)), SLOT(setText(QString)));
}

void GuiBinding::bind(QRadioButton* visualElement, BindableBool* dataObject)
{
    checkPair(visualElement, dataObject);
    connectPair(visualElement, SIGNAL(toggled(bool)), dataObject, SLOT(setValue(bool)),
                SIGNAL(valueChanged(bool)), SLOT(setChecked(bool)));
}

void GuiBinding::bind(QSpinBox* visualElement, BindableInteger* dataObject)
{
    checkPair(visualElement, dataObject);
    // QSpinBox::setValue emits nothing for an unchanged number, so an echo of the same value ends
    // the round trip.
    connectPair(visualElement, SIGNAL(valueChanged(int)), dataObject, SLOT(setValue(int)),
                SIGNAL(valueChanged(int)), SLOT(setValue(int)));
}

void GuiBinding::bind(QComboBox* visualElement, BindableInteger* dataObject)
{
    checkPair(visualElement, dataObject);
    // The bound integer is the combo's current index, not item data; clearing the combo reports
    // -1.
    connectPair(visualElement, SIGNAL(currentIndexChanged(int)), dataObject, SLOT(setValue(int)),
                SIGNAL(valueChanged(int)), SLOT(setCurrentIndex(int)));
}

void GuiBinding::bind(QTimeEdit* visualElement, BindableTime* dataObject)
{
    checkPair(visualElement, dataObject);
    connectPair(visualElement, SIGNAL(timeChanged(QTime)), dataObject, SLOT(setValue(QTime)),
                SIGNAL(valueChanged(QTime)), SLOT(setTime(QTime)));
}

void GuiBinding::bind(QLabel* visualElement, BindableString* dataObject)
{
    checkPair(visualElement, dataObject);
    // Only one direction is connected, value to label, because a label has no edit signal to send
    // back.
    if (!QObject::connect(dataObject, SIGNAL(valueChanged(QString)), visualElement, SLOT(setText(QString))))
        throw RuntimeInitializationException("Binding connect error");
}

// Returns without doing anything if any argument is null. A name without a registered widget is
// skipped. A registered widget of a known kind whose property holds no bindable of the expected
// class makes the bind overload throw, which ends the loop.
void bindAll(GuiBinding* guiBinding, View* view, QObject* settings)
{
    if (!guiBinding || !view || !settings)
        return;
    const QStringList names = objectPropertyNames(settings);
    for (const QString& name : names) {
        const QMap<QString, QWidget*> registry = view->widgets();
        // The lookup is exact and case-sensitive, so the widget's registered name must equal the
        // property name.
        const auto it = registry.constFind(name);
        if (it == registry.constEnd())
            continue;
        guiBinding->bindProperty(it.value(), settings, name);
    }
}
