/*
 * Exercises the View base class through a subclass that overrides nothing, so each test sees the
 * base behaviour of the widget registry. The tests cover retranslation that matches widgets by
 * exact class, registry copies taken before later inserts, and the default results of the report
 * and execute operations. Widgets are created as children of a root owned by the fixture, so the
 * root frees them, not the view. A last test checks the query string built by the help address
 * function.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrlQuery>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "base/view.h"
#include "view_test_support.h"

namespace {

// Adds nothing to View, so every call below reaches the base implementation.
class PlainView : public View
{
};

// Q_OBJECT gives this subclass its own meta-object class name, which lets the first test show that
// a QPushButton subclass is not handled as a QPushButton; it also requires the .moc include at the
// end of the file.
class DerivedButton : public QPushButton
{
    Q_OBJECT
};

class ViewBaseTest : public ::testing::Test
{
protected:
    // Declared before view, so it is destroyed after it: the view is gone before the root deletes
    // the registered children.
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    FakeLocalizationManager localisation;
    PlainView view;
};

TEST_F(ViewBaseTest, RetranslateSetsTextsByExactClassOnly)
{
    auto* label = new QLabel(QStringLiteral("old"), root.get());
    auto* edit = new QLineEdit(QStringLiteral("typed"), root.get());
    auto* box = new QCheckBox(root.get());
    auto* group = new QGroupBox(root.get());
    auto* derived = new DerivedButton();
    derived->setParent(root.get());
    derived->setText(QStringLiteral("keep"));
    // Registered under a key the localisation map never receives, to show that an absent text
    // leaves the widget as it was.
    auto* missing = new QLabel(QStringLiteral("form text"), root.get());
    view.insertWidget(label, QStringLiteral("Label"));
    view.insertWidget(edit, QStringLiteral("Edit"));
    view.insertWidget(box, QStringLiteral("Box"));
    view.insertWidget(group, QStringLiteral("Group"));
    view.insertWidget(derived, QStringLiteral("Derived"));
    view.insertWidget(missing, QStringLiteral("Missing"));
    for (const char* key : {"Label", "Edit", "Box", "Group", "Derived"})
        localisation.texts[QLatin1String(key)] = QStringLiteral("A much longer localised text for ") + QLatin1String(key);

    view.retranslateWidgets(&localisation);

    EXPECT_EQ(label->text(), localisation.texts[QStringLiteral("Label")]);
    // The new text is longer than the old one, so retranslation must grow the label to at least
    // its size hint rather than clip it.
    EXPECT_GE(label->width(), label->sizeHint().width());
    // A line edit holds user input, so its text is kept even though a translation exists for its
    // key.
    EXPECT_EQ(edit->text(), QStringLiteral("typed"));
    EXPECT_EQ(box->text(), localisation.texts[QStringLiteral("Box")]);
    EXPECT_EQ(group->title(), localisation.texts[QStringLiteral("Group")]);
    EXPECT_EQ(derived->text(), QStringLiteral("keep"));
    EXPECT_EQ(missing->text(), QStringLiteral("form text"));
}

TEST_F(ViewBaseTest, ReplacingAWidgetLeavesEarlierCopiesAlone)
{
    auto* first = new QLabel(root.get());
    auto* second = new QLabel(root.get());
    view.insertWidget(first, QStringLiteral("Name"));
    // widgets() returns the map by value; this copy keeps its own contents while the registry
    // changes.
    const auto before = view.widgets();
    // Same key again: the entry is replaced, not added, so the count stays 1.
    view.insertWidget(second, QStringLiteral("Name"));
    EXPECT_EQ(before.value(QStringLiteral("Name")), first);
    EXPECT_EQ(view.widgets().value(QStringLiteral("Name")), second);
    EXPECT_EQ(view.widgets().size(), 1);

    view.clearView();
    EXPECT_TRUE(view.widgets().isEmpty());
    // Clearing the registry does not empty the copy taken earlier.
    EXPECT_EQ(before.size(), 1);
}

TEST_F(ViewBaseTest, DefaultsOfTheOperations)
{
    view.retranslateWidgets(&localisation);  // empty registry: nothing to do
    // With no override, the size report is an empty but non-null string and executeView returns 1.
    const QString size = view.reportSizeValue();
    EXPECT_TRUE(size.isEmpty());
    EXPECT_FALSE(size.isNull());
    EXPECT_EQ(view.executeView(), 1);
}

TEST(HelpLinkTest, AddressCarriesLanguageTopicProductAndVersion)
{
    const QString address = helpLinkAddress(QStringLiteral("ru"), "forum");
    EXPECT_TRUE(address.startsWith(QLatin1String(kHelpSiteRoot)));
    EXPECT_TRUE(address.endsWith(QStringLiteral("?hl=ru&link=forum&pid=lpx&version=3.2.0.153"))) << address.toStdString();
    // An empty language still produces the hl parameter, with an empty value.
    EXPECT_TRUE(helpLinkAddress(QString(), "kb").contains(QStringLiteral("?hl=&link=kb")));
    EXPECT_TRUE(QUrl(address, QUrl::TolerantMode).isValid());
}

}  // namespace

#include "view_base_test.moc"
