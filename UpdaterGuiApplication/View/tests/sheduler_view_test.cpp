/*
 * Tests ShedulerView bound to a ShedulerSettings group through GuiBinding, so widget changes reach
 * the settings values. The fixture emits languageChanged after binding, which fills the type list;
 * a separate test shows the list is empty before that. The tests cover how each type arranges
 * widgets and limits the period, and relabelling on a language change that keeps the type. They
 * also cover the weekday check on OK and rejection when the dialog is closed.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "bindable/bindable_object.h"
#include "binding/gui_binding.h"
#include "settings/settings_groups.h"
#include "sheduler/sheduler_view.h"
#include "view_test_support.h"

namespace {

class ShedulerViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bindAll(&binding, &dialog, &settings);
        emit localisation.languageChanged();
    }

    FakeLocalizationManager localisation;
    ShedulerView dialog{&localisation};
    // A reference into dialog, valid only because dialog is declared and built before it.
    const SheduleForm& ui = dialog.form();
    GuiBinding binding;
    ShedulerSettings settings;
};

TEST(ShedulerViewBeforeLanguage, TypeListIsEmpty)
{
    FakeLocalizationManager localisation;
    ShedulerView dialog(&localisation);
    // Nothing fills the type list until the first languageChanged.
    EXPECT_EQ(dialog.form().ShedulerType->count(), 0);
    EXPECT_EQ(dialog.widgets().size(), 13);
    // The context help button is removed from the title bar.
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
}

TEST_F(ShedulerViewTest, TypeArrangesWidgetsAndClampsPeriod)
{
    dialog.show();
    struct Case {
        int type;
        bool period, time, weekdays;
        int maximum;
    };
    // For each type: which groups show, and PeriodValue's maximum. Types 1 to 3 show the period
    // with limits of 59, 23 and 365, type 3 adds the time, and types 0 and 4 hide the period.
    const Case cases[] = {
        {0, false, false, false, 59}, {1, true, false, false, 59}, {2, true, false, false, 23},
        {3, true, true, false, 365},  {4, false, true, true, 59},
    };
    for (const Case& c : cases) {
        ui.ShedulerType->setCurrentIndex(c.type);
        EXPECT_EQ(ui.periodWidget->isVisible(), c.period) << c.type;
        EXPECT_EQ(ui.timeWidget->isVisible(), c.time) << c.type;
        EXPECT_EQ(ui.weekdaysWidget->isVisible(), c.weekdays) << c.type;
        EXPECT_EQ(ui.PeriodValue->maximum(), c.maximum) << c.type;
        EXPECT_EQ(settings.shedulerType()->value(), c.type);
    }

    // Trace: 300 fits type 3's limit of 365. Switching to type 2 clamps it to 23 and writes 23 to
    // settings, and switching back to 3 keeps 23 rather than restoring 300.
    ui.ShedulerType->setCurrentIndex(3);
    ui.PeriodValue->setValue(300);
    ui.ShedulerType->setCurrentIndex(2);
    EXPECT_EQ(ui.PeriodValue->value(), 23);
    EXPECT_EQ(settings.periodValue()->value(), 23);
    ui.ShedulerType->setCurrentIndex(3);
    EXPECT_EQ(ui.PeriodValue->value(), 23);
    EXPECT_EQ(ui.unitLabel->text(), QStringLiteral(" unitDays"));
}

TEST_F(ShedulerViewTest, LanguageChangeKeepsTypeAndRelabels)
{
    ui.ShedulerType->setCurrentIndex(3);
    localisation.texts[QStringLiteral("Sheduler:Days")] = QStringLiteral("Daily");
    localisation.texts[QStringLiteral("ShedulerConfigurationParametersWindowTitle")] = QStringLiteral("Schedule");
    emit localisation.languageChanged();
    EXPECT_EQ(ui.ShedulerType->currentIndex(), 3);
    EXPECT_EQ(ui.ShedulerType->itemText(3), QStringLiteral("Daily"));
    // Only item 3 was given new text, and the current index survives the list being refilled.
    EXPECT_EQ(ui.ShedulerType->itemText(0), QStringLiteral("Manually"));
    EXPECT_EQ(settings.shedulerType()->value(), 3);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Schedule"));
}

// OK refuses to accept without a weekday even for type 1, whose weekday group is hidden.
TEST_F(ShedulerViewTest, OkNeedsAWeekdayWhateverTheType)
{
    ui.ShedulerType->setCurrentIndex(1);
    QString message;
    // Runs inside executeView's loop. The handler records the box text and closes the box, then
    // queues a reject because the failed OK leaves the dialog open.
    QTimer::singleShot(0, [&]() {
        onNextModal([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                message = box->text();
                box->close();
                // The schedule dialog is still open; end it from outside.
                QTimer::singleShot(0, &dialog, SLOT(reject()));
            }
        });
        ui.Ok->click();
    });
    EXPECT_EQ(dialog.executeView(), 0);
    EXPECT_EQ(message, QStringLiteral("PleaseSelectDayOfWeek"));

    // Index 2 maps to wednesday in the bound settings.
    ui.weekdays[2]->setChecked(true);
    QTimer::singleShot(0, ui.Ok, SLOT(click()));
    EXPECT_EQ(dialog.executeView(), 1);
    EXPECT_TRUE(settings.wednesday()->value());
}

TEST_F(ShedulerViewTest, ClosingRejects)
{
    // Both closing the window and Cancel make executeView return 0.
    QTimer::singleShot(0, &dialog, SLOT(close()));
    EXPECT_EQ(dialog.executeView(), 0);
    QTimer::singleShot(0, ui.Cancel, SLOT(click()));
    EXPECT_EQ(dialog.executeView(), 0);
}

}  // namespace
