/*
 * Tests an adapter that wraps an IStorage and shows its XML children in a values-free form. Leaf
 * children become values. `item` children are listed under four-digit numbers, counted separately
 * for values and nodes. An `empty="1"` marker makes an element a node and is itself hidden. SetUp
 * obtains the adapter factory once, and each test wraps either a read-only parse or a writable
 * storage through Adapt. Writes are checked by the printed XML and by reading the result back
 * through a fresh adapter.
 */
#include <vector>

#include "storage_test_support.h"

namespace yla {
namespace testing {
namespace {

class ValuesFreeAdapterTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    objptr_t<IObjectFactory> factory;
    // The class factory is made over the test locator first; its instance is then asked for the
    // adapter-factory interface by IID. An ASSERT here stops the test before any adapter is made.
    ASSERT_EQ(sOk, MakeValuesFreeStorageAdapterFactoryClass(&services.locator, factory.receive()));
    ASSERT_EQ(sOk, factory->CreateInstance(&services.locator, IValuesFreeStorageAdapterFactory::IID,
                                           adapters.receive_void()));
  }

  objptr_t<IStorage> Adapt(IStorage* inner) {
    objptr_t<IStorage> adapter;
    // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions returning void; on
    // failure the caller gets an empty pointer.
    EXPECT_EQ(sOk, adapters->CreateValuesFreeStorageAdapter(inner, adapter.receive()));
    return adapter;
  }

  // The adapter over a read-only parse of the text.
  objptr_t<IStorage> AdaptText(const std::string& text) {
    // The parse is kept in the fixture so the inner storage lives as long as the test; a second
    // call replaces it.
    inner = FromText(text);
    return Adapt(inner.get());
  }

  static objptr_t<IStorage> Open(IStorage* node, const char* name) {
    objptr_t<IStorage> child;
    // The name is streamed into the failure message so a broken path shows which step failed.
    EXPECT_EQ(sOk, node->OpenNode(name, child.receive())) << name;
    return child;
  }

  objptr_t<IValuesFreeStorageAdapterFactory> adapters;
  objptr_t<IStorage> inner;
};

using Names = std::vector<std::string>;

// Produces the visible name the adapter gives an item, for example 28 gives "0028".
std::string ItemName(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d", n);
  return buffer;
}

TEST_F(ValuesFreeAdapterTest, ReadsARulesShapedDocument) {
  objptr_t<IStorage> root = AdaptText(
      "<root unique_id=\"1140848136\" empty=\"1\">\n"
      "  <name>EULA</name>\n"
      "  <agreementsData>\n"
      "    <existingAgreements>\n"
      "      <item><id>Eula</id><version>1.0</version><tag>eula</tag></item>\n"
      "      <item><id>Vesk</id><version>2</version><tag>ksn</tag></item>\n"
      "    </existingAgreements>\n"
      "    <veskRules empty=\"1\"/>\n"
      "    <rules>\n"
      "      <item><featureId>5</featureId>\n"
      "        <requiredAgreementsSet><item><agreements><item>Eula</item><item>Vesk</item></agreements></item>"
      "</requiredAgreementsSet>\n"
      "      </item>\n"
      "    </rules>\n"
      "  </agreementsData>\n"
      "  <agreementStatisticSendPolicy><count>3</count><timeout>60</timeout></agreementStatisticSendPolicy>\n"
      "</root>");
  // unique_id is passed through and the marker hidden; under a marked parent
  // even the text-only child "name" is a node.
  EXPECT_EQ(Names({"unique_id"}), ValueNames(root.get()));
  // Nodes are listed in document order, with the marker attribute absent from the values above.
  EXPECT_EQ(Names({"name", "agreementsData", "agreementStatisticSendPolicy"}), NodeNames(root.get()));

  objptr_t<IStorage> data = Open(root.get(), "agreementsData");
  EXPECT_EQ(Names({"existingAgreements", "veskRules", "rules"}), NodeNames(data.get()));
  objptr_t<IStorage> existing = Open(data.get(), "existingAgreements");
  // Both `item` children appear as numbered nodes, counted from 0000.
  EXPECT_EQ(Names({"0000", "0001"}), NodeNames(existing.get()));
  objptr_t<IStorage> second = Open(existing.get(), "0001");
  EXPECT_EQ("0001", NameOf(second.get()));
  EXPECT_EQ(Names({"id", "version", "tag"}), ValueNames(second.get()));
  EXPECT_EQ("Vesk", Read(second.get(), "id"));
  EXPECT_EQ("ksn", Read(second.get(), "tag"));

  objptr_t<IStorage> empty = Open(data.get(), "veskRules");
  EXPECT_EQ(Names{}, NodeNames(empty.get()));
  EXPECT_EQ(Names{}, ValueNames(empty.get()));

  objptr_t<IStorage> rule = Open(Open(data.get(), "rules").get(), "0000");
  variant_t feature = I32(0);
  ASSERT_EQ(sOk, rule->GetValue("featureId", &feature, nullptr));
  EXPECT_EQ(5, feature.i32);
  objptr_t<IStorage> agreements = Open(Open(Open(rule.get(), "requiredAgreementsSet").get(), "0000").get(), "agreements");
  EXPECT_EQ(Names({"0000", "0001"}), ValueNames(agreements.get()));
  EXPECT_EQ("Eula", Read(agreements.get(), "0000"));
  // The short form "1" finds the same value as "0001" in a node this small.
  EXPECT_EQ("Vesk", Read(agreements.get(), "1"));
  variant_t byIndex;
  ASSERT_EQ(sOk, agreements->GetValueByIndex(1, &byIndex, nullptr));
  EXPECT_EQ("Vesk", Narrow(byIndex.wstr()));
  // Index 2 is one past the two values, so the lookup reports eFileNotFound.
  EXPECT_EQ(eFileNotFound, agreements->GetValueByIndex(2, &byIndex, nullptr));

  objptr_t<IStorage> policy = Open(root.get(), "agreementStatisticSendPolicy");
  EXPECT_EQ(Names({"count", "timeout"}), ValueNames(policy.get()));
  EXPECT_EQ("60", Read(policy.get(), "timeout"));
}

TEST_F(ValuesFreeAdapterTest, LeafChildrenAreValuesUnlessTheParentIsMarked) {
  objptr_t<IStorage> root = AdaptText(
      "<root unique_id=\"7\"><name>EULA</name><list empty=\"1\"/></root>");
  // Without a marker on root, the text-only child "name" is a value, unlike under the marked root
  // of the previous test.
  EXPECT_EQ(Names({"unique_id", "name"}), ValueNames(root.get()));
  EXPECT_EQ("7", Read(root.get(), "unique_id"));
  EXPECT_EQ("EULA", Read(root.get(), "name"));
  EXPECT_EQ(Names({"list"}), NodeNames(root.get()));
  objptr_t<IStorage> list = Open(root.get(), "list");
  EXPECT_EQ(Names{}, ValueNames(list.get()));
  EXPECT_EQ(Names{}, NodeNames(list.get()));
  // Read reports a failure as "!" followed by the numeric result code.
  EXPECT_EQ("!" + std::to_string(uint32_t(eFileNotFound)), Read(root.get(), "missing"));
}

TEST_F(ValuesFreeAdapterTest, ItemsAreNumberedPerKind) {
  objptr_t<IStorage> root = AdaptText(
      "<root><item>a</item><item><x>1</x></item><item>b</item><itemCount>c</itemCount>"
      "<other>d</other></root>");
  // Values and nodes are numbered separately: the `item` holding `x` is node 0000, so "b" is value
  // 0001. `itemCount` is listed as 0002.
  EXPECT_EQ(Names({"0000", "0001", "0002", "other"}), ValueNames(root.get()));
  EXPECT_EQ(Names({"0000"}), NodeNames(root.get()));
  variant_t v;
  ASSERT_EQ(sOk, root->GetValueByIndex(1, &v, nullptr));
  EXPECT_EQ("b", Narrow(v.wstr()));
  EXPECT_EQ("c", Read(root.get(), "itemCount"));  // still found by its inner name
  objptr_t<IStorage> node = Open(root.get(), "0000");
  EXPECT_EQ("1", Read(node.get(), "x"));

  char name[8];
  uint32_t size = 4;  // one byte short of "other": cut, not refused
  ASSERT_EQ(sOk, root->GetValueName(3, name, &size));
  EXPECT_EQ(3u, size);
  EXPECT_STREQ("oth", name);
  // A null buffer asks only for the needed size, 6, which is five characters plus the terminating
  // NUL.
  size = 0;
  ASSERT_EQ(sOk, root->GetValueName(3, nullptr, &size));
  EXPECT_EQ(6u, size);
}

TEST_F(ValuesFreeAdapterTest, LargeNodesAreCachedAndLookedUpByVisibleName) {
  struct Case {
    int items;
    result_t byShortNumber;
  } cases[] = {{5, sOk}, {29, sOk}, {30, eFileNotFound}, {40, eFileNotFound}};  // children: items + 2
  for (const Case& c : cases) {
    std::string text = "<root><name>n</name>";
    for (int i = 0; i < c.items; ++i) text += "<item>v" + std::to_string(i) + "</item>";
    text += "<sub><x>1</x></sub></root>";
    objptr_t<IStorage> root = AdaptText(text);
    uint32_t count = 0;
    ASSERT_EQ(sOk, root->GetValueCount(&count));
    // `name` is the only non-item value and `sub` is a node, hence items + 1.
    EXPECT_EQ(uint32_t(c.items + 1), count);
    EXPECT_EQ("v3", Read(root.get(), "0003"));
    variant_t v;
    EXPECT_EQ(c.byShortNumber, root->GetValue("3", &v, nullptr)) << c.items;
    EXPECT_EQ("n", Read(root.get(), "name"));
    char name[8];
    uint32_t size = sizeof name;
    ASSERT_EQ(sOk, root->GetValueName(count - 1, name, &size));
    // The last value is the last item, for example 40 items end with "0039".
    EXPECT_EQ(ItemName(c.items - 1), std::string(name, size));

    // A value is not a node, unless leaf children may be nodes.
    objptr_t<IStorage> node;
    EXPECT_EQ(sOk, root->OpenNode("sub", node.receive()));
    const result_t asNode = root->OpenNode("name", node.receive());
    // Same threshold as the cases table. At 32 or more children, a leaf child opens as a node only
    // after kValuesFreeLeafNodes is set through the flags interface.
    if (c.items + 2 >= 32) {
      EXPECT_EQ(ePathNotFound, asNode);
      objptr_t<IValuesFreeStorageFlags> flags;
      ASSERT_EQ(sOk, root->QueryInterface(IValuesFreeStorageFlags::IID, flags.receive_void()));
      ASSERT_EQ(sOk, flags->SetFlags(kValuesFreeLeafNodes));
      EXPECT_EQ(sOk, root->OpenNode("name", node.receive()));
      // A leaf opened as a node gives its text under the empty value name.
      EXPECT_EQ("n", Read(node.get(), ""));
      EXPECT_EQ(ePathNotFound, root->OpenNode("nothing", node.receive()));
      EXPECT_EQ(ePathNotFound, root->OpenNodeByIndex(1, node.receive()));  // past a built node cache
    } else {
      EXPECT_EQ(sOk, asNode);  // the inner node opens whatever its kind
      // Only `sub` is a node, so index 1 is past the end. This path reports eFileNotFound, where
      // the cached path reports ePathNotFound.
      EXPECT_EQ(eFileNotFound, root->OpenNodeByIndex(1, node.receive()));
    }
  }
}

TEST_F(ValuesFreeAdapterTest, WritesInTheValuesFreeForm) {
  string_t printed;
  // `printed` receives the XML text of this writable storage, which is compared after the writes.
  objptr_t<IStorage> xml = OverText(printed);
  objptr_t<IStorage> root = Adapt(xml.get());
  variant_t id = I32(77);
  ASSERT_EQ(sOk, root->SetValue("unique_id", &id, nullptr));
  objptr_t<IStorage> list, item;
  ASSERT_EQ(sOk, root->CreateNode("list", list.receive()));
  ASSERT_EQ(sOk, list->CreateNode("0000", item.receive()));
  EXPECT_EQ("0000", NameOf(item.get()));
  objptr_t<IStorage> emptyItem;
  ASSERT_EQ(sOk, list->CreateNode("0001", emptyItem.receive()));
  variant_t v = WStr("x");
  ASSERT_EQ(sOk, item->SetValue("a", &v, nullptr));
  v = WStr("y");
  ASSERT_EQ(sOk, item->SetValue("a", &v, nullptr));  // a second child, not a replacement
  // A numbered name is written as an `item` element, as the printed text shows.
  ASSERT_EQ(sOk, item->SetValue("0000", &v, nullptr));
  // With two children named "a", lookup returns the first.
  EXPECT_EQ("x", Read(item.get(), "a"));
  // `list` was created as a node, so the root's only value is the attribute.
  EXPECT_EQ(Names({"unique_id"}), ValueNames(root.get()));

  EXPECT_EQ(
      "<root unique_id=\"77\">\n"
      "    <list>\n"
      "        <item>\n"
      "            <a>x</a>\n"
      "            <a>y</a>\n"
      "            <item>y</item>\n"
      "        </item>\n"
      "        <item empty=\"1\" />\n"
      "    </list>\n"
      "</root>\n",
      Printed(root.get(), printed));

  // Read back through a fresh adapter: the marked empty item stays a node.
  objptr_t<IStorage> again = Adapt(xml.get());
  objptr_t<IStorage> list2 = Open(again.get(), "list");
  EXPECT_EQ(Names({"0000", "0001"}), NodeNames(list2.get()));
  // Read back, the duplicate names and the item written by number all come back as values.
  EXPECT_EQ(Names({"a", "a", "0000"}), ValueNames(Open(list2.get(), "0000").get()));
}

TEST_F(ValuesFreeAdapterTest, DeletingAnItemRemovesExactlyThatChild) {
  string_t printed;
  objptr_t<IStorage> xml = Parsed(printed,
                                  "<root><item><v>0</v></item><item><v>1</v></item><item><v>2</v></item>"
                                  "<keep><v>k</v></keep></root>");
  objptr_t<IStorage> root = Adapt(xml.get());
  // Items are renumbered after a delete: the old 0002 now shows as 0001.
  ASSERT_EQ(sOk, root->DeleteNode("0001"));
  EXPECT_EQ(Names({"0000", "0001", "keep"}), NodeNames(root.get()));
  EXPECT_EQ("2", Read(Open(root.get(), "0001").get(), "v"));
  ASSERT_EQ(sOk, root->DeleteNode("0000"));
  EXPECT_EQ("2", Read(Open(root.get(), "0000").get(), "v"));
  // After two deletes only one item is left, so 0005 names nothing.
  EXPECT_EQ(ePathNotFound, root->DeleteNode("0005"));
  ASSERT_EQ(sOk, root->DeleteNode("keep"));
  EXPECT_EQ(ePathNotFound, root->DeleteNode("keep"));
  EXPECT_EQ("<root>\n    <item>\n        <v>2</v>\n    </item>\n</root>\n", Printed(root.get(), printed));
}

TEST_F(ValuesFreeAdapterTest, ReadOnlyInnerStorageRefusesWrites) {
  objptr_t<IStorage> root = AdaptText("<root><a>1</a></root>");
  variant_t v = I32(1);
  // Writes through a read-only parse return eFail, while Flush still reports success.
  EXPECT_EQ(eFail, root->SetValue("b", &v, nullptr));
  objptr_t<IStorage> node;
  EXPECT_EQ(eFail, root->CreateNode("n", node.receive()));
  EXPECT_EQ(sOk, root->Flush());
}

TEST_F(ValuesFreeAdapterTest, PositionsComeFromTheInnerNodes) {
  objptr_t<IStorage> root = AdaptText("<root unique_id=\"1\">\n  <name>x</name>\n</root>");
  objptr_t<IStoragePositionInfo> position;
  ASSERT_EQ(sOk, root->QueryInterface(IStoragePositionInfo::IID, position.receive_void()));
  int32_t line = 0, column = 0;
  // Positions are 1-based. `<name>` follows two spaces on the second line, so it starts at column
  // 3.
  ASSERT_EQ(sOk, position->GetValuePosition("name", &line, &column));
  EXPECT_EQ(2, line);
  EXPECT_EQ(3, column);
  ASSERT_EQ(sOk, position->GetValuePosition("unique_id", &line, &column));
  EXPECT_EQ(1, line);
  // A name with no value has no position and gives eFileNotFound.
  EXPECT_EQ(eFileNotFound, position->GetValuePosition("none", &line, &column));
}

}  // namespace
}  // namespace testing
}  // namespace yla
