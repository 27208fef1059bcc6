/*
 * Checks the download entries UpdateObjectManager builds from a real UpdaterConfigurationModel.
 * The checks cover which selected catalogue items count, the key they go under, and how their
 * component ids split between main and fidgety lists. They also cover the kinds and weights
 * stamped on them and the order the multimap hands them back. Each run makes a fresh manager over
 * the fixture's model. mergeComponentLists is also checked on its own, case by case.
 */
#include "exceptions/exceptions.h"
#include "settings/updater_configuration_model.h"
#include "update_objects/update_object_manager.h"

#include <gtest/gtest.h>

// Lets gtest print a LoadingStructure in failure messages instead of raw bytes.
void PrintTo(const LoadingStructure& s, std::ostream* os)
{
    *os << "{" << s.components.toStdString() << ", " << s.filter.toStdString() << ", " << s.kind << ", "
        << s.weight << "}";
}

namespace {

using Entries = QList<QPair<QString, LoadingStructure>>;

// The result as (key, value) pairs in the map's own order.
Entries entriesOf(const LoadingStructures& map)
{
    Entries entries;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        entries.append({it.key(), it.value()});
    return entries;
}

// Both fixed entries appear in every result; the empty key sorts before any other, so finalEntry
// always comes first.
const QPair<QString, LoadingStructure> finalEntry{QString(), {QString(), QString(), 2, 1}};
const QPair<QString, LoadingStructure> updaterIndex{"index/u1313g.xml", {"Updater;VESK;LPXC", QString(), 0, 1}};

class UpdateObjects : public ::testing::Test
{
protected:
    // Makes a catalogue entry and a component setting of the same name; only items whose setting
    // is selected are used.
    void addElement(const QString& name, const QList<UpdatesItem>& items, bool selected = true)
    {
        model.catalogueMap().insert(name, CatalogueEntry("1.0", items));
        model.componentSettings()->addComponent(name, "g", "p")->selected.setValue(selected);
    }

    Entries run() { return entriesOf(UpdateObjectManager(&model).updateObjects()); }

    UpdaterConfigurationModel model;
};

} // namespace

TEST_F(UpdateObjects, NothingSelectedGivesOnlyTheFixedEntries)
{
    // The only component is not selected, so just the two fixed entries remain.
    addElement("KAV", {{"", "AVS"}}, false);
    EXPECT_EQ(run(), Entries({finalEntry, updaterIndex}));
}

TEST_F(UpdateObjects, TreeLessItemsGoUnderThePrimaryIndexSplitByFidgeties)
{
    struct Case
    {
        QString fidgety;
        QString main;
        QString fidgetyOut;
    };
    model.sdkSettings()->primaryIndexRelativeUrlPath()->setValue(QStringLiteral("index"));
    model.sdkSettings()->primaryIndexFileName()->setValue(QStringLiteral("u0607g.xml"));
    // Both items have no tree, so they go under the primary index key; the second has no
    // components and is skipped.
    addElement("KAV", {{"", "A;B"}, {"", ""}});
    // With no fidgety list all of "A;B" stays main; with fidgety "B", A goes to main and B to the
    // fidgety entry. The fidgety entry exists even when empty.
    for (const Case& c : {Case{QString(), "A;B", QString()}, Case{"B", "A", "B"}}) {
        // Cleared so the previous case's fidgety list does not carry over.
        model.fidgetyMap().clear();
        if (!c.fidgety.isNull())
            model.fidgetyMap().insert("index/u0607g.xml", c.fidgety);
        // Values of one key come back main entry first, then the fidgety one.
        EXPECT_EQ(run(), Entries({finalEntry,
                                  {"index/u0607g.xml", {c.main, QString(), 1, 15}},
                                  {"index/u0607g.xml", {c.fidgetyOut, QString(), 1, 7}},
                                  updaterIndex}))
            << c.fidgety.toStdString();
    }

    // The key follows the primary index file name: "index" plus "/" plus "other.xml".
    model.sdkSettings()->primaryIndexFileName()->setValue(QStringLiteral("other.xml"));
    EXPECT_EQ(run().at(1).first, QStringLiteral("index/other.xml"));
}

TEST_F(UpdateObjects, DuplicatesAcrossElementsCollapseButWithinOneItemStay)
{
    // C is already in the main list of idx/a.xml when KIS merges "C;D", giving "A;C;D". "A;A"
    // stays whole, since it is checked only against what was listed before the call. "Off" is not
    // selected. "NoSelection" has no component setting, so neither adds anything.
    addElement("KAV", {{"idx/a.xml", "A;C"}});
    addElement("KIS", {{"idx/a.xml", "C;D"}, {"idx/b.xml", "A;A"}});
    addElement("Off", {{"idx/a.xml", "E"}}, false);
    model.catalogueMap().insert("NoSelection", CatalogueEntry("1", {{"idx/z.xml", "Z"}}));
    EXPECT_EQ(run(), Entries({finalEntry,
                              {"idx/a.xml", {"A;C;D", QString(), 1, 15}},
                              {"idx/a.xml", {QString(), QString(), 1, 7}},
                              {"idx/b.xml", {"A;A", QString(), 1, 15}},
                              {"idx/b.xml", {QString(), QString(), 1, 7}},
                              updaterIndex}));
}

TEST_F(UpdateObjects, UpdaterComponentAddsTheSelfUpdateEntry)
{
    // "XSUPDX" contains "SUPD", which is enough to add the self-update entry; "updaters/…" sorts
    // last, after "index/u1313g.xml".
    addElement("LPX", {{"idx/u.xml", "XSUPDX"}});
    const Entries entries = run();
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries.at(3), updaterIndex);
    EXPECT_EQ(entries.at(4), (QPair<QString, LoadingStructure>{"updaters/updater.xml",
                                                               {"SUPD", "Updater=*.*.*.*", 1, 2}}));
}

TEST_F(UpdateObjects, SelectionsWithoutBindableOrCatalogueEntryAreSkipped)
{
    model.catalogueMap().insert("Plain", CatalogueEntry("1", {{"idx/p.xml", "P"}}));
    // A plain bool property is not a BindableBool, so the selection is treated as missing and the
    // entry skipped.
    model.componentSettings()->setProperty("Plain", QVariant(true)); // not a bindable
    // Its only item has no components, so selecting it adds nothing.
    addElement("Empty", {{"", ""}});
    EXPECT_EQ(run(), Entries({finalEntry, updaterIndex}));
}

TEST(UpdateObjectManager, NullModelIsRefused)
{
    try {
        // The constructor checks its model before doing anything else and throws with the
        // argument's name.
        UpdateObjectManager manager(nullptr);
        FAIL() << "no exception";
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "model");
    }
}

TEST(UpdateObjectManager, MergeAppendsOnlyPartsNotListedBeforeTheCall)
{
    struct Case
    {
        const char* fidgety;
        const char* components;
        const char* mainBefore;
        const char* fidgetyBefore;
        const char* mainAfter;
        const char* fidgetyAfter;
    };
    // Third case: A and B are already listed, so nothing is added. Fifth case: both Bs are fidgety
    // and the fidgety list starts empty, so both are appended. Last case: C is appended after the
    // existing "A;B" with a separator.
    const Case cases[] = {
        {"", "A;B", "", "", "A;B", ""},
        {"B", "A;B", "", "", "A", "B"},
        {"B", "A;B", "A", "B", "A", "B"},
        {"", "A;A", "", "", "A;A", ""},
        {"B;B", "B;B", "", "", "", "B;B"},
        {"", "C", "A;B", "", "A;B;C", ""},
    };
    for (const Case& c : cases) {
        QString main = QString::fromLatin1(c.mainBefore);
        QString fidgety = QString::fromLatin1(c.fidgetyBefore);
        mergeComponentLists(c.fidgety, c.components, main, fidgety);
        EXPECT_EQ(main, QString::fromLatin1(c.mainAfter)) << c.components;
        EXPECT_EQ(fidgety, QString::fromLatin1(c.fidgetyAfter)) << c.components;
    }
}

TEST(UpdateObjectManager, LoadingStructuresIsAKnownMetaType)
{
    UpdaterConfigurationModel model;
    UpdateObjectManager manager(&model);
    // Registration happens in the constructor, so the name is known only once a manager has been
    // made.
    EXPECT_NE(QMetaType::type("LoadingStructures"), int(QMetaType::UnknownType));
}
