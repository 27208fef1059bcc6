/*
 * Checks the value objects that each hold one bool, integer, string, time or date-time. A variant
 * setter converts its argument to the held type and notifies only when the stored value changes,
 * while the typed setter notifies on every call and the muted setter never does. Each notification
 * sends the untyped signal before the typed one. The tests also cover finding a value object
 * inside a QVariant through its translator, copying between objects of one class, refusing null
 * registrations, and calling the setter by name through Qt's meta-object system.
 */
#include "bindable/bindable_object.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Records both signals of a value object in the order they arrive.
template <typename Value, typename T>
QStringList* record(Value& value, QStringList& log)
{
    // The untyped signal carries the object it speaks for; the log notes whether that is this
    // value, so a signal sent on behalf of another object would show as "other".
    QObject::connect(&value, qOverload<BindableObject*>(&BindableObject::valueChanged),
                     [&log, &value](BindableObject* object) {
                         log << (object == &value ? QStringLiteral("object") : QStringLiteral("other"));
                     });
    // qOverload picks the typed overload, given as Value::valueChanged, beside the base's pointer
    // overload; QVariant turns the argument into text, so a bool logs as "typed:false".
    QObject::connect(&value, qOverload<T>(&Value::valueChanged), [&log](T typed) {
        log << QStringLiteral("typed:") + QVariant::fromValue(typed).toString();
    });
    return &log;
}

} // namespace

TEST(BindableObject, DefaultConstructedValuesHoldTheEmptyValueOfTheirType)
{
    BindableBool b;
    BindableInteger i;
    BindableString s;
    BindableTime t;
    BindableDateTime d;
    // userType checks the held type itself, not just a value that looks empty.
    EXPECT_EQ(b.constVariant().userType(), QMetaType::Bool);
    EXPECT_FALSE(b.value());
    EXPECT_EQ(i.constVariant().userType(), QMetaType::Int);
    EXPECT_EQ(i.value(), 0);
    EXPECT_TRUE(s.value().isEmpty());
    EXPECT_FALSE(t.value().isValid());
    EXPECT_TRUE(d.value().isNull());
    EXPECT_EQ(b.typeName(), QStringLiteral("BindableBool*"));
    EXPECT_EQ(d.typeName(), QStringLiteral("BindableDateTime*"));
}

TEST(BindableObject, VariantSetterNotifiesOnlyOnChangeAndTypedSetterAlways)
{
    BindableBool value(true);
    QStringList log;
    record<BindableBool, bool>(value, log);

    value.setValue(QVariant(true));
    EXPECT_TRUE(log.isEmpty());

    // The text "false" converts to the bool false, which differs from the held true: one change,
    // both signals in order, and the stored variant stays a Bool rather than the string passed in.
    value.setValue(QVariant(QStringLiteral("false")));
    EXPECT_EQ(log, QStringList({"object", "typed:false"}));
    EXPECT_EQ(value.constVariant().userType(), QMetaType::Bool);

    log.clear();
    value.setValue(false); // typed slot: emits also without a change
    EXPECT_EQ(log, QStringList({"object", "typed:false"}));
}

TEST(BindableObject, UnconvertibleTextStoresTheTypeDefault)
{
    struct Case
    {
        int initial;
        int notifications;
    };
    // From 5, the unconvertible text stores 0, which is a change, so one notification is sent;
    // from 0, storing 0 changes nothing and nothing is sent.
    for (const Case& c : {Case{5, 1}, Case{0, 0}}) {
        BindableInteger value(c.initial);
        int count = 0;
        QObject::connect(&value, qOverload<BindableObject*>(&BindableObject::valueChanged),
                         [&count](BindableObject*) { ++count; });
        value.setValue(QVariant(QStringLiteral("not a number")));
        EXPECT_EQ(value.value(), 0);
        EXPECT_EQ(value.constVariant().userType(), QMetaType::Int);
        EXPECT_EQ(count, c.notifications) << "initial " << c.initial;
    }
}

TEST(BindableObject, MutedSetterStoresSilentlyAndLaterEqualSetIsSilent)
{
    BindableString value;
    QStringList log;
    record<BindableString, QString>(value, log);
    // The muted store emits nothing, and because the held text then equals the next variant set,
    // that set is silent as well.
    value.setValueMuted(QStringLiteral("proxy.example"));
    EXPECT_EQ(value.value(), QStringLiteral("proxy.example"));
    value.setValue(QVariant(QStringLiteral("proxy.example")));
    EXPECT_TRUE(log.isEmpty());
}

TEST(BindableObject, UntypedSignalComesBeforeTheTypedOne)
{
    BindableDateTime value;
    QStringList log;
    record<BindableDateTime, QDateTime>(value, log);
    value.setValue(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log.at(0), QStringLiteral("object"));
    // Only the date part is compared; the rest of the text depends on QVariant's conversion of the
    // time.
    EXPECT_TRUE(log.at(1).startsWith(QStringLiteral("typed:2024-01-02")));
}

TEST(BindableObject, FromVariantFindsTheValueObjectOrNull)
{
    BindableTime time;
    EXPECT_EQ(BindableObject::fromVariant(QVariant::fromValue(&time)), &time);
    EXPECT_EQ(BindableObject::fromVariant(QVariant::fromValue(static_cast<BindableBool*>(nullptr))), nullptr);
    EXPECT_EQ(BindableObject::fromVariant(QVariant(true)), nullptr);
    EXPECT_EQ(BindableObject::fromVariant(QVariant(QStringLiteral("x"))), nullptr);
    EXPECT_EQ(BindableObject::fromVariant(QVariant()), nullptr);

    const IBindableObjectTranslator* translator = time.translator();
    EXPECT_EQ(translator, BindableObject::findTranslator(QVariant::fromValue(&time)));
    try {
        // The translator refuses, by throwing, a variant that holds no pointer of its class.
        translator->fromVariant(QVariant(true));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Incompatible variant type");
    }
}

TEST(BindableObject, AssignCopiesBetweenSameClassesAndRefusesOthers)
{
    BindableInteger source(42);
    BindableInteger target(1);
    int count = 0;
    QObject::connect(&target, qOverload<BindableObject*>(&BindableObject::valueChanged),
                     [&count](BindableObject*) { ++count; });
    target.assign(source);
    EXPECT_EQ(target.value(), 42);
    // The second assign copies an equal value, so the count stays at one.
    target.assign(source);
    EXPECT_EQ(count, 1);

    BindableBool other(true);
    try {
        // Objects of different classes are refused, and the target keeps its value.
        other.assign(source);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Cannot convert types");
    }
    EXPECT_TRUE(other.value());
}

TEST(BindableObject, NullRegistrationsAreRefused)
{
    try {
        BindableObject::registerTranslator(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "translator");
    }
    try {
        BindableObject::registerConverter(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "converter");
    }
}

TEST(BindableObject, SlotIsReachableThroughTheMetaObject)
{
    BindableString value;
    // invokeMethod finds setValue by name with a QVariant argument only if the meta-object lists
    // it.
    ASSERT_TRUE(QMetaObject::invokeMethod(&value, "setValue", Q_ARG(QVariant, QVariant(QStringLiteral("a")))));
    EXPECT_EQ(value.value(), QStringLiteral("a"));
}
