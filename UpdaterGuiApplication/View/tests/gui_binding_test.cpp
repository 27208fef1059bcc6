/*
 * Checks GuiBinding through bindAll, which takes each widget registered in a View under the name
 * of a settings-group property and ties the two together. A check box, line edit, spin box, combo
 * box or time edit carries changes both ways, while a label only follows the value. Widgets are
 * made through BindingBench::add, which gives each the same object name and registry name, and
 * binding to a property of the wrong kind throws ArgumentException.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/view.h"
#include "bindable/bindable_object.h"
#include "binding/gui_binding.h"
#include "exceptions/exceptions.h"
#include "settings/settings_groups.h"

namespace {

// A View with nothing added, used only as the registry of named widgets that bindAll reads.
class RegistryView : public View
{
};

// Holds everything one binding needs. Widgets are children of root, so root's deletion removes
// them.
struct BindingBench
{
    // The same name is used as object name and registry key. It has to match a property of the
    // bound settings group, for example "UsePassiveFtpMode" for usePassiveFtpMode.
    template <typename W>
    W* add(const char* name)
    {
        auto* widget = new W(root.get());
        widget->setObjectName(QLatin1String(name));
        view.insertWidget(widget, QLatin1String(name));
        return widget;
    }

    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    RegistryView view;
    GuiBinding binding;
    ConnectionSettings connection;
    ShedulerSettings sheduler;
};

// Tests call add and read the settings groups directly as members. WrongValueKindThrowsDataObject
// builds a fresh BindingBench for each case instead.
class GuiBindingTest : public ::testing::Test, public BindingBench
{
};

TEST_F(GuiBindingTest, CheckBoxFollowsValueBothWays)
{
    auto* box = add<QCheckBox>("UsePassiveFtpMode");
    bindAll(&binding, &view, &connection);
    BindableBool* value = connection.usePassiveFtpMode();

    box->setChecked(true);
    EXPECT_TRUE(value->value());
    value->setValue(false);
    EXPECT_FALSE(box->isChecked());

    QSignalSpy toggled(box, SIGNAL(toggled(bool)));
    // Setting the value the box already shows must not toggle it again, so no toggled signal is
    // counted.
    value->setValue(false);  // already shown: the box stays quiet
    EXPECT_EQ(toggled.count(), 0);
}

TEST_F(GuiBindingTest, LineEditStoresEditsSilentlyAndTakesWholeValues)
{
    auto* edit = add<QLineEdit>("AddressProxyServer");
    bindAll(&binding, &view, &connection);
    BindableString* value = connection.addressProxyServer();
    QSignalSpy changed(value, SIGNAL(valueChanged(QString)));

    // Edits are stored in the value without emitting valueChanged, while a value set from code
    // still fills the edit.
    edit->setText(QStringLiteral("proxy.local"));
    EXPECT_EQ(value->value(), QStringLiteral("proxy.local"));
    EXPECT_EQ(changed.count(), 0);

    value->setValue(QStringLiteral("other"));
    EXPECT_EQ(edit->text(), QStringLiteral("other"));
}

TEST_F(GuiBindingTest, SpinComboAndTimeEditExchangeValues)
{
    auto* spin = add<QSpinBox>("PeriodValue");
    spin->setRange(0, 500);
    auto* combo = add<QComboBox>("ShedulerType");
    combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    auto* time = add<QTimeEdit>("Time");
    bindAll(&binding, &view, &sheduler);

    spin->setValue(42);
    EXPECT_EQ(sheduler.periodValue()->value(), 42);
    sheduler.periodValue()->setValue(7);
    EXPECT_EQ(spin->value(), 7);

    // The combo box exchanges its current index as the integer value, so index 2 stores 2.
    combo->setCurrentIndex(2);
    EXPECT_EQ(sheduler.shedulerType()->value(), 2);
    sheduler.shedulerType()->setValue(1);
    EXPECT_EQ(combo->currentIndex(), 1);

    time->setTime(QTime(10, 30));
    EXPECT_EQ(sheduler.time()->value(), QTime(10, 30));
    sheduler.time()->setValue(QTime(6, 15));
    EXPECT_EQ(time->time(), QTime(6, 15));
}

TEST_F(GuiBindingTest, LabelOnlyFollowsAndBindingCopiesNothing)
{
    auto* label = add<QLabel>("AddressProxyServer");
    // The value is set without notification before binding, and the label keeps its form text.
    // Binding copies nothing at that point, and only a later setValue reaches the label.
    connection.addressProxyServer()->setValueMuted(QStringLiteral("before"));
    label->setText(QStringLiteral("form"));
    bindAll(&binding, &view, &connection);
    EXPECT_EQ(label->text(), QStringLiteral("form"));

    connection.addressProxyServer()->setValue(QStringLiteral("shown"));
    EXPECT_EQ(label->text(), QStringLiteral("shown"));
}

TEST_F(GuiBindingTest, UnboundKindsAndUnregisteredWidgetsAreIgnored)
{
    // A button is a widget kind that is not bound, the check box is named but never registered,
    // and the line edit's name matches no property. bindAll must skip all three without throwing.
    add<QPushButton>("UsePassiveFtpMode");
    auto* unregistered = new QCheckBox(root.get());
    unregistered->setObjectName(QStringLiteral("UseProxyServer"));
    add<QLineEdit>("objectNameIsNotAProperty");
    EXPECT_NO_THROW(bindAll(&binding, &view, &connection));
    connection.useProxyServer()->setValue(true);
    EXPECT_FALSE(unregistered->isChecked());
}

TEST_F(GuiBindingTest, WrongValueKindThrowsDataObject)
{
    struct Case {
        const char* name;
        std::function<void(BindingBench&)> addWidget;
        QObject* (*group)(BindingBench&);
    };
    // A check box on a text property and a time edit on a date-time property are both value-kind
    // mismatches, and each throws with what() equal to "dataObject".
    const Case cases[] = {
        {"check box on a text", [](BindingBench& t) { t.add<QCheckBox>("AddressProxyServer"); },
         [](BindingBench& t) -> QObject* { return &t.connection; }},
        {"time edit on a date-time", [](BindingBench& t) { t.add<QTimeEdit>("LastUpdate"); },
         [](BindingBench& t) -> QObject* { return &t.sheduler; }},
    };
    for (const Case& c : cases) {
        BindingBench fresh;
        c.addWidget(fresh);
        try {
            bindAll(&fresh.binding, &fresh.view, c.group(fresh));
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), "dataObject") << c.name;
        }
    }
    BindableBool value;
    // Binding a null widget throws as well.
    EXPECT_THROW(binding.bind(static_cast<QCheckBox*>(nullptr), &value), ArgumentException);
}

TEST_F(GuiBindingTest, BindingTwiceDeliversTwice)
{
    auto* spin = add<QSpinBox>("TimeoutConnection");
    // Binding twice is not deduplicated: each bindAll adds its own connection, so one spin change
    // gives two valueChanged signals.
    bindAll(&binding, &view, &connection);
    bindAll(&binding, &view, &connection);
    QSignalSpy changed(connection.timeoutConnection(), SIGNAL(valueChanged(int)));
    spin->setValue(5);
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
