/*
 * Loads truncated and randomly mutated copies of a small corpus of XML texts and holds every load
 * to one rule. Either the load fails with eMediaError or eUnknownException and yields no storage,
 * or it succeeds and the storage, and a values-free adapter made over it, can be walked. Feed
 * relies on the adapter factory that SetUp stores in `adapters`.
 */
#include <random>
#include <string>
#include <vector>

#include "storage_test_support.h"
#include "testing/storage_walk.h"

namespace yla {
namespace testing {
namespace {

// The first sample packs a declaration, a comment, entity references, single-quoted attributes,
// CDATA, a tag name not starting with a letter and raw multi-byte text into one document; the
// second nests five levels and has a '>' inside an attribute value.
const char* const kCorpus[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- state -->\n"
    "<root unique_id=\"1140848136\" empty=\"1\">\n"
    "    <agreementsData>\n"
    "        <existingAgreements>\n"
    "            <item><id>Eula</id><version>1.0</version><tag>t&amp;g</tag></item>\n"
    "            <item_0001 a=\"1\" b='x&lt;y'>text<![CDATA[a<b]]></item_0001>\n"
    "        </existingAgreements>\n"
    "        <veskRules empty=\"1\"/>\n"
    "    </agreementsData>\n"
    "    <policy count=\"3\" timeout=\"0x3C\">\xC3\xA9\xE4\xB8\xAD</policy>\n"
    "</root>\n",
    "<a><b><c><d><e x='>'/></d></c></b></a>",
};

class XmlReaderFuzzTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(sOk, MakeValuesFreeStorageAdapterFactoryClass(&services.locator, factory.receive()));
    ASSERT_EQ(sOk, factory->CreateInstance(&services.locator, IValuesFreeStorageAdapterFactory::IID,
                                           adapters.receive_void()));
  }

  // Feeds one text to the readers; returns whether it parsed.
  bool Feed(const std::string& bytes) {
    // The length is passed explicitly, so zero bytes written by a mutation stay part of the input
    // instead of ending it early.
    string_t text(bytes.data(), static_cast<uint32_t>(bytes.size()));
    objptr_t<IIO> io = objptr_t<IIO>::adopt(ReadOnlyMemoryIO::Create(text));
    XmlParseErrorInfo info;
    objptr_t<IStorage> storage;
    const result_t r = factory2->CreateXmlStorageFromIOWithErrorInfo(io.get(), true, storage.receive(), &info);
    if (Failed(r)) {
      EXPECT_FALSE(storage);
      EXPECT_TRUE(r == eMediaError || r == eUnknownException) << std::hex << r;
      return false;
    }
    fuzzing::WalkStorage(storage.get(), 0);
    objptr_t<IStorage> adapter;
    EXPECT_EQ(sOk, adapters->CreateValuesFreeStorageAdapter(storage.get(), adapter.receive()));
    fuzzing::WalkStorage(adapter.get(), 0);
    return true;
  }

  objptr_t<IValuesFreeStorageAdapterFactory> adapters;
};

TEST_F(XmlReaderFuzzTest, EveryPrefixAnswersWithAResult) {
  for (const char* sample : kCorpus) {
    const std::string text(sample);
    ASSERT_TRUE(Feed(text));
    // Prefixes run from the empty text (n = 0) up to one byte short of the whole; their outcome is
    // not asserted, only that Feed sees one of the allowed answers.
    for (size_t n = 0; n < text.size(); ++n) Feed(text.substr(0, n));
  }
}

TEST_F(XmlReaderFuzzTest, RandomByteFlipsAnswerWithAResult) {
  // A fixed seed makes every run feed the same mutations, so a failure can be reproduced.
  std::mt19937 random(20261212);
  int parsed = 0;
  for (const char* sample : kCorpus) {
    const std::string text(sample);
    for (int round = 0; round < 2000; ++round) {
      std::string mutated = text;
      // Each round changes 1 to 4 positions of a fresh copy of the sample; the same position may
      // be hit twice.
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int f = 0; f < flips; ++f) {
        const size_t at = random() % mutated.size();
        // Half the time the byte becomes a random value from 0 to 255; otherwise a single one of
        // its 8 bits is inverted.
        mutated[at] = static_cast<char>(random() % 2 ? random() % 256 : mutated[at] ^ (1u << (random() % 8)));
      }
      parsed += Feed(mutated) ? 1 : 0;
    }
  }
  EXPECT_GT(parsed, 0);  // some mutations still parse, so the walks ran too
}

}  // namespace
}  // namespace testing
}  // namespace yla
