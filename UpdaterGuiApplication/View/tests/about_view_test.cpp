/*
 * Checks AboutView against a fake localisation manager: its fixed initial texts, its fixed size
 * and missing help button, how a languageChanged signal replaces only some texts, and that OK ends
 * the modal loop with acceptance.
 */
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "about/about_view.h"
#include "view_test_support.h"

namespace {

TEST(AboutViewTest, LanguageChangeSetsTextsTitleAndBuild)
{
    FakeLocalizationManager localisation;
    AboutView dialog(&localisation);
    const AboutClass& ui = dialog.form();
    EXPECT_EQ(ui.labelBuild->text(), QStringLiteral("Build:"));
    EXPECT_EQ(ui.label->text(), QStringLiteral("$WCVER$"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Dialog"));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);

    localisation.texts[QStringLiteral("labelBuild")] = QStringLiteral("Version:");
    localisation.texts[QStringLiteral("AboutWindowTitle")] = QStringLiteral("About");
    localisation.texts[QStringLiteral("label_ProductName")] = QStringLiteral("Other");
    // The signal is delivered directly, so the labels update before the next checks; the product
    // name label keeps its fixed text although the fake offers one for its key.
    emit localisation.languageChanged();
    EXPECT_EQ(ui.labelBuild->text(), QStringLiteral("Version:"));
    EXPECT_EQ(ui.label->text(), QStringLiteral("3.2.0.153"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(ui.label_ProductName->text(), QStringLiteral("Quorvane Larkspan"));
}

TEST(AboutViewTest, OkAccepts)
{
    FakeLocalizationManager localisation;
    AboutView dialog(&localisation);
    // The zero-delay timer fires inside exec's event loop, so the click arrives without a user and
    // exec returns 1, QDialog's Accepted.
    QTimer::singleShot(0, dialog.form().Ok, SLOT(click()));
    EXPECT_EQ(dialog.executeView(), 1);
}

}  // namespace
