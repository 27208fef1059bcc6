/*
 * Drives StorageSerializer over MemoryStorage, whose tree can be inspected directly, and over the
 * XML storage through its text form. Each test gets a fresh serializer and root in SetUp. TearDown
 * releases both and checks that every allocation made through the test allocator was freed, so a
 * leak in any read or write path fails the test. The tests pin down the tree layout, round trips
 * in lenient and strict mode, and how missing, mismatched and unknown types are reported. They
 * also cover the limit on how deeply nested data may be read.
 */
#include <gtest/gtest.h>

#include "../storage_serializer.h"
#include "memory_storage.h"
#include "module/class_switches.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/xml_storage_factory.h"
#include "test_structures.h"
#include "testing/fake_services.h"

namespace yla {
namespace {

using namespace yla::testing;

class StorageSerializerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serializer = new StorageSerializer(&services.locator, &meta, false);
    serializer->AddRef();
    root = MemoryStorage::Root(&tree);
  }
  void TearDown() override {
    root->Release();
    serializer->Release();
    // Every allocation through the test allocator must have been freed by now, including the
    // objects that Deserialize created.
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }
  IStorageSerializer2* Two() { return static_cast<IStorageSerializer2*>(serializer); }

  // Items are keyed b then a, against alphabetical order, so the tests can tell that position and
  // not key order is kept. many[0] stays empty and many[1] holds a Base with value 9.
  Outer MakeOuter() {
    Outer o;
    FillOuterValues(&o, &services.allocator);
    o.items.resize(2);
    o.items[0].key = u"b";
    o.items[0].value = 11;
    o.items[1].key = u"a";
    o.items[1].value = 22;
    o.many.resize(2);
    Base b{9};
    o.many[1] = anyptr_t(anyptr_t(&b, &kBaseDescriptor, nullptr), &services.allocator);
    return o;
  }

  TestServices services;
  TestMetaInfo meta;
  StorageSerializer* serializer = nullptr;
  std::shared_ptr<MemoryNode> tree;
  MemoryStorage* root = nullptr;
};

std::vector<std::string> ValueNames(const MemoryNode& n) {
  std::vector<std::string> names;
  for (auto& v : n.values) names.push_back(v.first);
  return names;
}
std::vector<std::string> ChildNames(const MemoryNode& n) {
  std::vector<std::string> names;
  for (auto& c : n.children) names.push_back(c->name);
  return names;
}

TEST_F(StorageSerializerTest, TreeForm) {
  Outer o = MakeOuter();
  ASSERT_EQ(sOk, serializer->Serialize(root, &o, &kOuterDescriptor));

  // Values appear on the node in write order, and unique_id carries the type id of the descriptor.
  EXPECT_EQ((std::vector<std::string>{"unique_id", "var_type", "var", "maybe", "maybe_enabled", "later_initialized"}),
            ValueNames(*tree));
  EXPECT_EQ(kOuterId, tree->Find("unique_id")->u32);
  EXPECT_EQ((std::vector<std::string>{"inner", "numbers", "items", "poly", "later", "many"}), ChildNames(*tree));
  MemoryNode* inner = tree->Child("inner");
  EXPECT_EQ((std::vector<std::string>{"unique_id", "maximumThreads", "idleTimeout"}), ValueNames(*inner));
  // A vector of plain values becomes one node whose values are named by position; the third, 0002,
  // holds 300.
  EXPECT_EQ((std::vector<std::string>{"0000", "0001", "0002"}), ValueNames(*tree->Child("numbers")));
  EXPECT_EQ(300u, tree->Child("numbers")->Find("0002")->u32);
  // Items are named by their key, which is then not stored inside.
  MemoryNode* items = tree->Child("items");
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), ChildNames(*items));
  EXPECT_EQ((std::vector<std::string>{"unique_id", "value"}), ValueNames(*items->children[0]));
  // The derived object: its own id, the base's fields inline.
  MemoryNode* poly = tree->Child("poly");
  EXPECT_EQ((std::vector<std::string>{"unique_id", "a", "b"}), ValueNames(*poly));
  EXPECT_EQ(kDerivedId, poly->Find("unique_id")->u32);
  // An empty polymorphic item is skipped.
  EXPECT_EQ((std::vector<std::string>{"0001"}), ChildNames(*tree->Child("many")));
}

TEST_F(StorageSerializerTest, RoundTripLenientAndStrict) {
  Outer o = MakeOuter();
  ASSERT_EQ(sOk, serializer->Serialize(root, &o, &kOuterDescriptor));
  // Complete data must read back the same with flags 0 and with kStorageStrict.
  for (uint32_t flags : {0u, kStorageStrict}) {
    anyptr_t back;
    ASSERT_EQ(sOk, Two()->Deserialize(&back, root, flags, nullptr)) << flags;
    ASSERT_EQ(&kOuterDescriptor, back.descriptor);
    const Outer& r = *static_cast<Outer*>(back.object);
    EXPECT_EQ(8u, r.inner.idleTimeout);
    EXPECT_TRUE(r.numbers == o.numbers);
    ASSERT_EQ(2u, r.items.size());
    EXPECT_TRUE(r.items[0].key == u"b");
    EXPECT_EQ(11u, r.items[0].value);
    EXPECT_TRUE(r.items[1].key == u"a");
    ASSERT_EQ(&kDerivedDescriptor, r.poly.descriptor);
    EXPECT_EQ(6u, static_cast<Derived*>(r.poly.object)->b);
    ASSERT_EQ(vt::kWString, r.var.type);
    EXPECT_TRUE(r.var.wstr() == u"hello");
    EXPECT_EQ(42u, r.maybe);
    EXPECT_EQ(1u, r.maybeOn);
    EXPECT_EQ(1u, r.later.present);
    EXPECT_EQ(4u, r.later.value.idleTimeout);
    // The empty entry of many was never written, so only the Base item comes back.
    ASSERT_EQ(1u, r.many.size());
    EXPECT_EQ(&kBaseDescriptor, r.many[0].descriptor);
  }
}

TEST_F(StorageSerializerTest, ScalarsRoundTrip) {
  Scalars s;
  s.flag = true;
  s.i16 = -3;
  s.i64 = -1234567890123;
  s.real = 2.5;
  s.text = "narrow";
  s.wide = u"wide";
  s.blob = byte_vector_t{1, 2, 3};
  s.raw[2] = 7;
  s.letter = 0x41;
  s.bool8 = 1;
  ASSERT_EQ(sOk, serializer->Serialize(root, &s, &kScalarsDescriptor));
  // The field named skipped is not written at all.
  EXPECT_EQ(nullptr, tree->Find("skipped"));
  Scalars r;
  // Preset to all ones, so the read must overwrite the whole field to give 0x41.
  r.letter = 0xFFFFFFFF;
  void* p = &r;
  ASSERT_EQ(sOk, serializer->Deserialize(root, &p, &kScalarsDescriptor));
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(-3, r.i16);
  EXPECT_EQ(-1234567890123, r.i64);
  EXPECT_EQ(2.5, r.real);
  EXPECT_TRUE(r.text == "narrow");
  EXPECT_TRUE(r.wide == u"wide");
  EXPECT_TRUE(r.blob == s.blob);
  EXPECT_EQ(7, r.raw[2]);
  EXPECT_EQ(0x41u, r.letter);
  EXPECT_EQ(1, r.bool8);
}

TEST_F(StorageSerializerTest, SkipUniqueIdNeedsTheDescriptorToReadBack) {
  Settings s{1, 2};
  anyptr_t holder(&s, &kSettingsDescriptor);
  // With kStorageSkipUniqueId no unique_id value is written.
  ASSERT_EQ(sOk, Two()->Serialize(&holder, root, kStorageSkipUniqueId, nullptr));
  holder.object = nullptr;
  EXPECT_EQ(nullptr, tree->Find("unique_id"));

  // The type then comes from the holder's descriptor. Without the flag the read looks for
  // unique_id, fails with eFileNotFound and leaves the object null.
  anyptr_t typed(nullptr, &kSettingsDescriptor);
  ASSERT_EQ(sOk, Two()->Deserialize(&typed, root, kStorageSkipUniqueId, nullptr));
  EXPECT_EQ(2u, static_cast<Settings*>(typed.object)->idleTimeout);
  anyptr_t withoutFlag(nullptr, &kSettingsDescriptor);
  EXPECT_EQ(eFileNotFound, Two()->Deserialize(&withoutFlag, root, 0, nullptr));
  EXPECT_EQ(nullptr, withoutFlag.object);
}

TEST_F(StorageSerializerTest, OtherIdIsNotMatched) {
  Settings s{1, 2};
  ASSERT_EQ(sOk, serializer->Serialize(root, &s, &kSettingsDescriptor));
  Base b;
  void* p = &b;
  // The stored Settings id differs from the Base descriptor, so the read gives eNotMatched.
  EXPECT_EQ(eNotMatched, serializer->Deserialize(root, &p, &kBaseDescriptor));
}

TEST_F(StorageSerializerTest, MissingNodesLenientThenStrictWithErrorChain) {
  Outer o = MakeOuter();
  ASSERT_EQ(sOk, serializer->Serialize(root, &o, &kOuterDescriptor));
  // The nested settings lose their idleTimeout value.
  auto& values = tree->Child("inner")->values;
  // The inner node's values are unique_id, maximumThreads and idleTimeout, so index 2 removes
  // idleTimeout.
  values.erase(values.begin() + 2);

  Outer lenient;
  lenient.inner.idleTimeout = 99;
  void* p = &lenient;
  // Lenient mode skips the missing value: the preset 99 survives and the other fields are still
  // read.
  ASSERT_EQ(sOk, serializer->Deserialize(root, &p, &kOuterDescriptor));
  EXPECT_EQ(99u, lenient.inner.idleTimeout);
  EXPECT_EQ(7u, lenient.inner.maximumThreads);

  anyptr_t strict;
  ISerializationErrorInfo* error = nullptr;
  // Strict mode fails the whole read and leaves the holder null. The chain runs from the innermost
  // failure outward: the Settings field first, then the Outer field that holds it.
  EXPECT_EQ(eFileNotFound, Two()->Deserialize(&strict, root, kStorageStrict, &error));
  EXPECT_EQ(nullptr, strict.object);
  ASSERT_NE(nullptr, error);
  wstring_t text;
  error->GetDescription(&text);
  EXPECT_TRUE(text == u"Value not found");
  IStorageSerializationContext* context = nullptr;
  ASSERT_EQ(sOk, error->QueryInterface(IStorageSerializationContext::IID, reinterpret_cast<void**>(&context)));
  std::vector<std::pair<std::string, std::string>> chain;
  while (context) {
    SerializationErrorLocation where{};
    context->GetContext(&where);
    chain.emplace_back(where.objectName.c_str(), where.fieldName.c_str());
    IStorageSerializationContext* next = nullptr;
    context->GetNext(&next);
    context->Release();
    context = next;
  }
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Settings", "idleTimeout"}, {"Outer", "inner"}}), chain);
  error->Release();
}

TEST_F(StorageSerializerTest, PolymorphicFieldTypeRules) {
  // A node without "unique_id" leaves the field empty.
  Outer o;
  // A default Outer has an empty poly, yet a poly node is still created, with no unique_id in it.
  ASSERT_EQ(sOk, serializer->Serialize(root, &o, &kOuterDescriptor));
  ASSERT_NE(nullptr, tree->Child("poly"));
  anyptr_t back;
  ASSERT_EQ(sOk, Two()->Deserialize(&back, root, kStorageStrict, nullptr));
  EXPECT_EQ(nullptr, static_cast<Outer*>(back.object)->poly.object);

  // A type not derived from the declared one is unknown.
  std::shared_ptr<MemoryNode> other;
  MemoryStorage* node = MemoryStorage::Root(&other);
  Unrelated u{1};
  o.poly = anyptr_t(anyptr_t(&u, &kUnrelatedDescriptor, nullptr), &services.allocator);
  // Writing an unrelated type succeeds; only the read checks that the stored type derives from the
  // declared one. Lenient mode leaves the field empty, and strict mode gives eMetaInfoNotFound.
  ASSERT_EQ(sOk, serializer->Serialize(node, &o, &kOuterDescriptor));
  anyptr_t lenient;
  ASSERT_EQ(sOk, Two()->Deserialize(&lenient, node, 0, nullptr));
  EXPECT_EQ(nullptr, static_cast<Outer*>(lenient.object)->poly.object);
  anyptr_t strict;
  EXPECT_EQ(eMetaInfoNotFound, Two()->Deserialize(&strict, node, kStorageStrict, nullptr));
  node->Release();
}

TEST_F(StorageSerializerTest, ItemsAreMatchedByPosition) {
  Outer o = MakeOuter();
  ASSERT_EQ(sOk, serializer->Serialize(root, &o, &kOuterDescriptor));
  // Two items of one name: positions still decide.
  tree->Child("items")->children[1]->name = "b";
  anyptr_t back;
  ASSERT_EQ(sOk, Two()->Deserialize(&back, root, 0, nullptr));
  const Outer& r = *static_cast<Outer*>(back.object);
  ASSERT_EQ(2u, r.items.size());
  EXPECT_EQ(11u, r.items[0].value);
  EXPECT_EQ(22u, r.items[1].value);
  EXPECT_TRUE(r.items[1].key == u"b");
}

TEST_F(StorageSerializerTest, EntryPointChecks) {
  Settings s;
  anyptr_t empty;
  // Null storage, a null object and empty holders are all refused with eUnknownException, and
  // traced at level 300 with text containing storage_serializer.
  EXPECT_EQ(eUnknownException, serializer->Serialize(nullptr, &s, &kSettingsDescriptor));
  EXPECT_EQ(eUnknownException, serializer->Serialize(root, nullptr, &kSettingsDescriptor));
  EXPECT_EQ(eUnknownException, serializer->Serialize(&empty, root));
  EXPECT_EQ(eUnknownException, Two()->Serialize(&empty, root, 0, nullptr));
  EXPECT_EQ(eUnknownException, Two()->Deserialize(&empty, nullptr, 0, nullptr));
  bool traced = false;
  for (auto& line : services.tracer.Lines())
    if (line.level == 300 && line.text.find("storage_serializer") != std::string::npos) traced = true;
  EXPECT_TRUE(traced);

  // Without a meta info provider nothing can be written, so Serialize returns eNotInitialized.
  StorageSerializer* bare = new StorageSerializer(&services.locator, nullptr, false);
  bare->AddRef();
  EXPECT_EQ(eNotInitialized, bare->Serialize(root, &s, &kSettingsDescriptor));
  bare->Release();
}

// The same structures through the XML storage and its text forms.
TEST_F(StorageSerializerTest, RoundTripThroughXmlText) {
  objptr_t<IXmlStorageFactory> factory;
  ASSERT_EQ(sOk, ModuleCreateInstance(&services.locator, kXmlStorageFactoryClsid, IXmlStorageFactory::IID,
                                      factory.receive_void()));
  wstring_t text;
  {
    objptr_t<IStorage> xml;
    // The text is filled when the storage is flushed. This storage is opened with false for
    // writing, and the one below with true for reading the text back.
    ASSERT_EQ(sOk, factory->CreateXmlStorageFromWideText(&text, false, xml.receive()));
    Outer o = MakeOuter();
    o.items[0].key = u"1st";  // not a letter first: the tag gets its prefix
    ASSERT_EQ(sOk, serializer->Serialize(xml.get(), &o, &kOuterDescriptor));
    Scalars s;
    s.i64 = -5;
    s.real = 0.25;
    s.text = "narrow";
    s.wide = u"wide \u20ac";
    s.blob = byte_vector_t{1, 2, 255};
    s.raw[1] = 9;
    s.bool8 = 1;
    objptr_t<IStorage> node;
    ASSERT_EQ(sOk, xml->CreateNode("scalars", node.receive()));
    ASSERT_EQ(sOk, serializer->Serialize(node.get(), &s, &kScalarsDescriptor));
    ASSERT_EQ(sOk, xml->Flush());
  }
  ASSERT_FALSE(text.empty());

  objptr_t<IStorage> xml;
  ASSERT_EQ(sOk, factory->CreateXmlStorageFromWideText(&text, true, xml.receive()));
  for (uint32_t flags : {0u, kStorageStrict}) {
    anyptr_t back;
    ISerializationErrorInfo* error = nullptr;
    ASSERT_EQ(sOk, Two()->Deserialize(&back, xml.get(), flags, &error)) << flags;
    EXPECT_EQ(nullptr, error);
    const Outer& r = *static_cast<Outer*>(back.object);
    EXPECT_EQ(8u, r.inner.idleTimeout);
    EXPECT_TRUE(r.numbers == (vector_t<uint32_t>{1, 2, 300}));
    ASSERT_EQ(2u, r.items.size());
    // The key 1st comes back as item_1st, the tag with its prefix, because keys are read from node
    // names.
    EXPECT_TRUE(r.items[0].key == u"item_1st");
    EXPECT_EQ(11u, r.items[0].value);
    EXPECT_TRUE(r.items[1].key == u"a");
    ASSERT_EQ(&kDerivedDescriptor, r.poly.descriptor);
    EXPECT_EQ(6u, static_cast<Derived*>(r.poly.object)->b);
    ASSERT_EQ(vt::kWString, r.var.type);
    EXPECT_TRUE(r.var.wstr() == u"hello");
    EXPECT_EQ(42u, r.maybe);
    EXPECT_EQ(1u, r.later.present);
    EXPECT_EQ(4u, r.later.value.idleTimeout);
    ASSERT_EQ(1u, r.many.size());
    EXPECT_EQ(&kBaseDescriptor, r.many[0].descriptor);

    objptr_t<IStorage> node;
    ASSERT_EQ(sOk, xml->OpenNode("scalars", node.receive()));
    anyptr_t scalars(nullptr, &kScalarsDescriptor);
    ASSERT_EQ(sOk, Two()->Deserialize(&scalars, node.get(), flags, nullptr));
    const Scalars& t = *static_cast<Scalars*>(scalars.object);
    EXPECT_EQ(-5, t.i64);
    EXPECT_EQ(0.25, t.real);
    EXPECT_TRUE(t.text == "narrow");
    EXPECT_TRUE(t.wide == u"wide \u20ac");
    EXPECT_TRUE(t.blob == (byte_vector_t{1, 2, 255}));
    EXPECT_EQ(9, t.raw[1]);
    EXPECT_EQ(1, t.bool8);
  }
}

// A vector of plain values is the values of one node: whatever its length, the
// XML text the storage writes reads back whole and in order.
TEST_F(StorageSerializerTest, LongVectorsOfValuesRoundTripThroughXmlText) {
  objptr_t<IXmlStorageFactory> factory;
  ASSERT_EQ(sOk, ModuleCreateInstance(&services.locator, kXmlStorageFactoryClsid, IXmlStorageFactory::IID,
                                      factory.receive_void()));
  // Lengths 256, 257 and 6000, filled with values i*7+1: 1, 8, 15 and so on.
  for (const uint32_t count : {256u, 257u, 6000u}) {
    SCOPED_TRACE(count);
    Outer o = MakeOuter();
    o.numbers.clear();
    for (uint32_t i = 0; i < count; ++i) o.numbers.push_back(i * 7 + 1);
    wstring_t text;
    {
      objptr_t<IStorage> xml;
      ASSERT_EQ(sOk, factory->CreateXmlStorageFromWideText(&text, false, xml.receive()));
      ASSERT_EQ(sOk, serializer->Serialize(xml.get(), &o, &kOuterDescriptor));
      ASSERT_EQ(sOk, xml->Flush());
    }
    objptr_t<IStorage> xml;
    ASSERT_EQ(sOk, factory->CreateXmlStorageFromWideText(&text, true, xml.receive()));
    anyptr_t back;
    ASSERT_EQ(sOk, Two()->Deserialize(&back, xml.get(), kStorageStrict, nullptr));
    const Outer& r = *static_cast<Outer*>(back.object);
    EXPECT_TRUE(r.numbers == o.numbers);
    EXPECT_EQ(2u, r.items.size()) << "the nodes after the vector are read as before";
  }
}

}  // namespace
}  // namespace yla

namespace yla {
namespace {

// Stored data chooses how deep a read goes: a variant may hold a structure that
// holds a variant, and so on. Past the limit the read is refused.
TEST_F(StorageSerializerTest, DataNestedDeeperThanTheLimitIsRefused) {
  // A depth of exactly kMaxReadDepth must read back, and twice that depth must fail with
  // eMediaError in both modes.
  for (const int depth : {int(kMaxReadDepth), 2 * int(kMaxReadDepth)}) {
    anyptr_t chain;
    for (int i = 0; i < depth; ++i) {
      Outer level;
      // Each level holds the previous chain in its variant, so the outermost Outer nests depth
      // levels deep.
      if (chain.object) VariantAssignTyped(&level.var, &chain, vt::kAnyPtr);
      chain = anyptr_t(anyptr_t(&level, &kOuterDescriptor, nullptr), &services.allocator);
    }
    // A fresh tree and root for each depth, so that no nodes from the previous depth remain.
    tree.reset();
    root->Release();
    root = MemoryStorage::Root(&tree);
    ASSERT_EQ(sOk, serializer->Serialize(root, chain.object, &kOuterDescriptor)) << depth;
    for (uint32_t flags : {0u, kStorageStrict}) {
      anyptr_t back(nullptr, &kOuterDescriptor);
      EXPECT_EQ(depth <= int(kMaxReadDepth) ? sOk : eMediaError, Two()->Deserialize(&back, root, flags, nullptr))
          << depth << " flags " << flags;
    }
  }
}

}  // namespace
}  // namespace yla
