/*
 * Checks filter building against a fake meta-information registry that serves three filter
 * descriptors. Those descriptors have empty field tables, since the builder uses only their create
 * operations. Each test fills a selection map, builds into the fixture's vectors, and reads the
 * made objects back as their record types.
 */
#include <gtest/gtest.h>

#include <map>

#include "processor/run/filter_builder.h"
#include "processor_test_locator.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/meta_info.h"

namespace {

using namespace larkspan::processor;
using updater::UpdateFilterEntry;

// The builder never reads the field table, so one empty table is shared by all three descriptors.
const yla::SerFieldDescriptor kNoFields[] = {yla::SerFieldEnd()};
const yla::SerObjDescriptorImpl<updater::ApplicationFilter> kAppOps;
const yla::SerObjDescriptorImpl<updater::ApplicationComponentFilter> kAppComponentOps;
const yla::SerObjDescriptorImpl<updater::ComponentFilter> kComponentOps;
const yla::SerObjDescriptor kAppDescriptor{updater::kApplicationFilterId, "ApplicationFilter",
                                           sizeof(updater::ApplicationFilter), kNoFields, &kAppOps};
const yla::SerObjDescriptor kAppComponentDescriptor{updater::kApplicationComponentFilterId, "ApplicationComponentFilter",
                                                    sizeof(updater::ApplicationComponentFilter), kNoFields,
                                                    &kAppComponentOps};
const yla::SerObjDescriptor kComponentDescriptor{updater::kComponentFilterId, "ComponentFilter",
                                                 sizeof(updater::ComponentFilter), kNoFields, &kComponentOps};

class FakeMetaRegistry : public yla::SimpleObjectBase<yla::NoServiceStrategy, yla::IMetaInfoRegistry> {
 public:
  // Answers only for the three ids and only while known is set; with known cleared every lookup
  // fails with eNotFound.
  yla::result_t GetMetaInfo(uint32_t id, const yla::SerObjDescriptor** out) override {
    for (const auto* d : {&kAppDescriptor, &kAppComponentDescriptor, &kComponentDescriptor})
      if (d->SerializationId == id && known) {
        *out = d;
        return yla::sOk;
      }
    return yla::eNotFound;
  }
  yla::result_t RegisterMetaInfo(uint32_t, const yla::SerObjDescriptor*) override { return yla::eNotImplemented; }
  yla::result_t RegisterMetaInfo(const yla::SerObjDescriptor*) override { return yla::eNotImplemented; }
  bool known = true;
};

class FilterBuilderTest : public ::testing::Test {
 protected:
  FilterBuilderTest() {
    registry = new FakeMetaRegistry;
    // The fixture keeps a raw pointer to flip known, so it holds its own reference and gives it up
    // in the destructor.
    registry->AddRef();
    locator.Provide(yla::IMetaInfoRegistry::IID, static_cast<yla::IMetaInfoRegistry*>(registry));
    inputs.language = QStringLiteral("en");
    inputs.target = 77;
    inputs.downloadLanguage = QStringLiteral("ru");
    inputs.downloadPatches = false;
    inputs.retranslateDiffs = true;
    inputs.updatesFolder = QStringLiteral("/mirror/Updates");
  }
  ~FilterBuilderTest() override { registry->Release(); }

  void Build(const LoadingStructures& structures) {
    BuildFilterEntries(&locator, structures, inputs, filters, weights);
  }
  // Valid only for an entry whose kind made an object of type T; entries of unknown kinds hold a
  // null object.
  template <class T>
  const T& Filter(size_t i) {
    return *static_cast<const T*>(filters[i].filter.object);
  }

  larkspan::testing::ProcessorTestLocator locator;
  FakeMetaRegistry* registry;
  FilterInputs inputs;
  yla::vector_t<UpdateFilterEntry> filters;
  yla::vector_t<uint32_t> weights;
};

LoadingStructure Value(const char* components, const char* filter, int kind, int weight) {
  LoadingStructure v;
  v.components = QString::fromLatin1(components);
  v.filter = QString::fromLatin1(filter);
  v.kind = kind;
  v.weight = weight;
  return v;
}

TEST_F(FilterBuilderTest, EmptySelectionGivesNoEntriesAndNoWeights) {
  Build(LoadingStructures());
  EXPECT_TRUE(filters.empty());
  EXPECT_TRUE(weights.empty());
}

// The keys sort as "", "a", "b", so entries 0, 1 and 2 carry kinds 2, 1 and 0.
TEST_F(FilterBuilderTest, EachKindMakesItsFilterRecord) {
  LoadingStructures s;
  s.insert(QString(), Value("", "", 2, 1));
  s.insert(QStringLiteral("a"), Value("SUPD", "Updater=*.*.*.*", 1, 5));
  s.insert(QStringLiteral("b"), Value("AVS", "", 0, 7));
  Build(s);
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(weights.size(), 3u);

  EXPECT_TRUE(filters[0].name.empty());
  EXPECT_TRUE(filters[0].flag);
  EXPECT_EQ(filters[0].filter.descriptor, &kAppDescriptor);
  // Kind 2 ignores the value's components and uses only the application text, with the fixture's
  // language and target.
  EXPECT_EQ(FromWide(Filter<updater::ApplicationFilter>(0).filterText),
            QStringLiteral("App=LPX 3.2.0.153:Lang=en:Target=77"));

  EXPECT_FALSE(filters[1].flag);
  const auto& component = Filter<updater::ComponentFilter>(1);
  // The download language "ru" is appended after the filter, while the application text uses "en".
  EXPECT_EQ(FromWide(component.filterText), QStringLiteral("ComponentID=SUPD:Updater=*.*.*.*:Lang=ru"));
  EXPECT_EQ(component.downloadPatches, 0);
  EXPECT_EQ(component.retranslateDiffs, 1);
  EXPECT_EQ(FromWide(component.updatesFolder), QStringLiteral("/mirror/Updates"));
  // These fields are not set by the builder; they show the record's defaults carried through the
  // shared prototype.
  EXPECT_EQ(component.flagE, 0);
  EXPECT_EQ(component.flagF, 1);
  EXPECT_EQ(component.numberA, 42u);
  EXPECT_EQ(component.numberC, 4096u);

  EXPECT_TRUE(filters[2].flag);
  EXPECT_EQ(FromWide(Filter<updater::ApplicationComponentFilter>(2).filterText),
            QStringLiteral("App=LPX 3.2.0.153:Lang=en:Target=77:ComponentID=AVS"));
  EXPECT_EQ(weights[0], 1u);
  EXPECT_EQ(weights[1], 5u);
  EXPECT_EQ(weights[2], 7u);
}

// "a" (kind 0) and "b" (kind 1) have no components and are skipped; "c" has an unknown kind and
// keeps its entry and weight with no object.
TEST_F(FilterBuilderTest, SkipsEmptyComponentsAndKeepsUnknownKindsWithoutObject) {
  LoadingStructures s;
  s.insert(QStringLiteral("a"), Value("", "x", 0, 3));
  s.insert(QStringLiteral("b"), Value("", "", 1, 4));
  s.insert(QStringLiteral("c"), Value("KAV", "", 9, 6));
  Build(s);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(FromWide(filters[0].name), QStringLiteral("c"));
  EXPECT_EQ(filters[0].filter.object, nullptr);
  ASSERT_EQ(weights.size(), 1u);
  EXPECT_EQ(weights[0], 6u);
}

// "m" sorts before "z", and the two values of "m" come latest first, giving weights 3, 2, then 1.
TEST_F(FilterBuilderTest, KeysAscendAndValuesOfAKeyComeLatestFirst) {
  LoadingStructures s;
  s.insert(QStringLiteral("z"), Value("Z", "", 1, 1));
  s.insert(QStringLiteral("m"), Value("FIRST", "", 1, 2));
  s.insert(QStringLiteral("m"), Value("SECOND", "", 1, 3));
  Build(s);
  ASSERT_EQ(weights.size(), 3u);
  EXPECT_EQ(weights[0], 3u);
  EXPECT_EQ(weights[1], 2u);
  EXPECT_EQ(weights[2], 1u);
  EXPECT_EQ(FromWide(filters[2].name), QStringLiteral("z"));
}

// An empty setting gives an empty download language, so the text ends in a bare ":Lang=".
TEST_F(FilterBuilderTest, EmptyDownloadLanguageLeavesTheLangMarkAtTheEnd) {
  inputs.downloadLanguage = DownloadLanguage(QString());
  LoadingStructures s;
  s.insert(QStringLiteral("a"), Value("SUPD", "", 1, 1));
  Build(s);
  EXPECT_EQ(FromWide(Filter<updater::ComponentFilter>(0).filterText), QStringLiteral("ComponentID=SUPD:Lang="));
}

// "a" has an unknown kind and needs no lookup, so its entry is appended; "b" needs its descriptor
// and throws before anything of its own is pushed.
TEST_F(FilterBuilderTest, UnknownDescriptionThrowsAndKeepsEntriesBuiltSoFar) {
  LoadingStructures s;
  s.insert(QStringLiteral("a"), Value("KAV", "", 9, 1));
  s.insert(QStringLiteral("b"), Value("SUPD", "", 1, 1));
  registry->known = false;
  EXPECT_THROW(Build(s), yla::InvalidResultException);
  EXPECT_EQ(filters.size(), 1u);
}

TEST(FilterTextTest, PiecesOfTheFilterTexts) {
  // Words 0 and 2 are equal, so their exclusive-or is 0.
  uint8_t same[16] = {1, 2, 3, 4, 9, 9, 9, 9, 1, 2, 3, 4, 7, 7, 7, 7};
  EXPECT_EQ(TargetNumber(same), 0u);
  // Word 0 is all ones and word 2 is zero; the mask keeps the low 18 bits, 0x3FFFF.
  uint8_t differ[16] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(TargetNumber(differ), 0x3FFFFu);
  // Bytes left unlisted are zero: word 0 is 0x0201, word 2 is 0x0100, and 0x0201 ^ 0x0100 =
  // 0x0301.
  uint8_t low[16] = {0x01, 0x02, 0, 0, 0, 0, 0, 0, 0x00, 0x01};
  EXPECT_EQ(TargetNumber(low), 0x0301u);

  EXPECT_EQ(DownloadLanguage(QStringLiteral("en:ru:de")), QStringLiteral("en"));
  EXPECT_EQ(DownloadLanguage(QStringLiteral("de")), QStringLiteral("de"));
  EXPECT_EQ(ComponentText(QString(), QString()), QString());
  EXPECT_EQ(ComponentText(QStringLiteral("A;B"), QString()), QStringLiteral("ComponentID=A;B"));
  EXPECT_EQ(ComponentText(QStringLiteral("A"), QStringLiteral("f")), QStringLiteral("ComponentID=A:f"));
}

}  // namespace
