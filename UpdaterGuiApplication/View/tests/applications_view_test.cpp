/*
 * Builds an ApplicationsView with one group of five component boxes and one empty group, then
 * checks how it is laid out, how page buttons count ticked boxes, how SelectAll acts on the shown
 * page, and what Apply, a language change and clearView do. Widgets are found by name through the
 * view's widgets() map, the boxes under the third argument given to addComponentCheckBox and the
 * page buttons under the group name plus "_button".
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "applications/applications_view.h"
#include "applications/page_switch_button.h"
#include "view_test_support.h"

namespace {

class ApplicationsViewTest : public ::testing::Test
{
protected:
    // The last box of Home is added with the final flag true. Business gets a header but no boxes,
    // so its page has nothing to tick.
    void SetUp() override
    {
        dialog.show();
        dialog.addApplicationGroup(QStringLiteral("Home"));
        dialog.addGroupHeader(QStringLiteral("Home"), QStringLiteral("Av"));
        for (int i = 1; i <= 5; ++i)
            dialog.addComponentCheckBox(QStringLiteral("Home"), QStringLiteral("Av"), QStringLiteral("c%1").arg(i),
                                        QString(), i == 5);
        dialog.addApplicationGroup(QStringLiteral("Business"));
        dialog.addGroupHeader(QStringLiteral("Business"), QStringLiteral("Servers"));
    }

    QCheckBox* box(int i) { return qobject_cast<QCheckBox*>(dialog.widgets().value(QStringLiteral("c%1").arg(i))); }
    PageSwitchButton* button(const char* page)
    {
        return qobject_cast<PageSwitchButton*>(dialog.widgets().value(QLatin1String(page) + QStringLiteral("_button")));
    }

    FakeLocalizationManager localisation;
    ApplicationsView dialog{&localisation};
};

TEST_F(ApplicationsViewTest, BoxesAreLaidOutInThreeColumns)
{
    auto* block = dialog.widgets().value(QStringLiteral("Home_Av"));
    ASSERT_NE(block, nullptr);
    auto* area = qobject_cast<QScrollArea*>(dialog.widgets().value(QStringLiteral("HomeArea")));
    ASSERT_NE(area, nullptr);
    // The content widget is 4 pixels narrower than its scroll area.
    EXPECT_EQ(area->width(), 464);
    EXPECT_EQ(area->widget()->width(), 460);
    // The columns step by 150 pixels from x 3 and the rows by 21 from y 24, so the fourth box
    // wraps to the start of the second row.
    EXPECT_EQ(box(1)->pos(), QPoint(3, 24));
    EXPECT_EQ(box(2)->pos(), QPoint(153, 24));
    EXPECT_EQ(box(3)->pos(), QPoint(303, 24));
    EXPECT_EQ(box(4)->pos(), QPoint(3, 45));
    EXPECT_EQ(block->height(), 75);
    EXPECT_EQ(box(1)->toolTip(), QStringLiteral("c1"));
}

TEST_F(ApplicationsViewTest, LongNamesAreElidedExceptATrailingLastBox)
{
    dialog.addGroupHeader(QStringLiteral("Home"), QStringLiteral("Long"));
    // Eighty characters are more than a 150-pixel column shows. Only the box added with the final
    // flag false is shortened to end in an ellipsis, and its tooltip keeps the whole name.
    const QString name = QString(80, QLatin1Char('N'));
    dialog.addComponentCheckBox(QStringLiteral("Home"), QStringLiteral("Long"), QStringLiteral("l1"), name, false);
    dialog.addComponentCheckBox(QStringLiteral("Home"), QStringLiteral("Long"), QStringLiteral("l2"), name, true);
    auto* cut = qobject_cast<QCheckBox*>(dialog.widgets().value(QStringLiteral("l1")));
    auto* whole = qobject_cast<QCheckBox*>(dialog.widgets().value(QStringLiteral("l2")));
    EXPECT_NE(cut->text(), name);
    EXPECT_TRUE(cut->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(cut->toolTip(), name);
    EXPECT_EQ(whole->text(), name);
}

TEST_F(ApplicationsViewTest, FirstGroupCountsAndSelectAll)
{
    // The page button's caption is this text followed by the number of ticked boxes on the page.
    // With c1 and c3 ticked it reads "(2)".
    localisation.texts[QStringLiteral("Home_button")] = QStringLiteral("Home products");
    emit localisation.languageChanged();
    box(1)->setChecked(true);
    box(3)->setChecked(true);
    // The selected page's button is disabled, and SelectAll shows partial when some but not all of
    // the page's boxes are ticked.
    dialog.selectFirstGroup();

    EXPECT_FALSE(button("Home")->isEnabled());
    EXPECT_TRUE(button("Business")->isEnabled());
    EXPECT_EQ(button("Home")->text(), QStringLiteral("Home products (2)"));
    EXPECT_EQ(dialog.form().SelectAll->checkState(), Qt::PartiallyChecked);

    QSignalSpy checkState(&dialog, SIGNAL(signalCheckState()));
    // Clicking from the partial state ticks all five boxes, and the caption follows with "(5)".
    dialog.form().SelectAll->click();
    EXPECT_EQ(dialog.form().SelectAll->checkState(), Qt::Checked);
    EXPECT_EQ(button("Home")->text(), QStringLiteral("Home products (5)"));
    EXPECT_GE(checkState.count(), 1);

    // On the empty Business page SelectAll shows unchecked, and one click emits signalCheckState
    // exactly once.
    button("Business")->click();
    EXPECT_TRUE(button("Home")->isEnabled());
    EXPECT_FALSE(button("Business")->isEnabled());
    EXPECT_EQ(dialog.form().SelectAll->checkState(), Qt::Unchecked);
    const int before = checkState.count();
    dialog.form().SelectAll->click();
    EXPECT_EQ(checkState.count(), before + 1);
}

TEST_F(ApplicationsViewTest, ApplyEmitsAndDisables)
{
    QSignalSpy applied(&dialog, SIGNAL(apply()));
    // The button is enabled first, because clicking a disabled button emits nothing.
    dialog.enableApplyButton();
    dialog.form().Apply->click();
    EXPECT_EQ(applied.count(), 1);
    EXPECT_FALSE(dialog.form().Apply->isEnabled());
}

TEST_F(ApplicationsViewTest, LanguageChangeFillsOsChoice)
{
    emit localisation.languageChanged();
    EXPECT_EQ(dialog.form().ApplicationsOs->count(), 3);
    // After a language change the OS choice holds three entries with the second selected. No text
    // is set for the title key, so the title comes out as the key string.
    EXPECT_EQ(dialog.form().ApplicationsOs->currentIndex(), 1);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("AplicationsWindowsTitle"));
}

TEST_F(ApplicationsViewTest, ClearViewDropsPagesAndReregistersForm)
{
    dialog.selectFirstGroup();
    // After clearView only the form's own 7 widgets stay registered, SelectAll among them, and the
    // left column holds no page buttons.
    dialog.clearView();
    EXPECT_EQ(dialog.widgets().size(), 7);
    EXPECT_TRUE(dialog.widgets().contains(QStringLiteral("SelectAll")));
    EXPECT_EQ(dialog.form().LeftColumn->findChildren<PageSwitchButton*>().size(), 0);
    dialog.form().SelectAll->click();  // nothing to tick, nothing breaks
}

}  // namespace
