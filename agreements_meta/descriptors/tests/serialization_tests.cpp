// The agreements structures and stored records through the framework's real
// storage serializer: "rules.xml" as the host reads it, and the stored forms.
#include <gtest/gtest.h>

#include <string>

#include "licensing/agreements/agreements_structures.h"
#include "licensing/agreements/persistent_records.h"
#include "meta_info_provider.h"
#include "module/class_switches.h"
#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/memory_io.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace licensing {
namespace agreements {
namespace {

using yla::objptr_t;

// Flags the agreements library passes to the serializer.
constexpr uint32_t kFlags = 1;

// Covers each list shape the reader meets: two existing agreements, a vesk rule whose set list is
// an empty node, empty ipm and rnx lists, and one feature rule with two required sets. The send
// policy gives count 3 and timeout 60 as child elements.
const char kRules[] =
    "<root>\n"
    "  <agreementsData>\n"
    "    <existingAgreements>\n"
    "      <item><id>Eula</id><version>1.0</version><tag>eula</tag></item>\n"
    "      <item><id>Vesk</id><version>2</version><tag>ksn</tag></item>\n"
    "    </existingAgreements>\n"
    "    <veskRules>\n"
    "      <item><featureId>7</featureId><requiredAgreementsSet empty=\"1\"/></item>\n"
    "    </veskRules>\n"
    "    <ipmRules empty=\"1\"/>\n"
    "    <rnxRules empty=\"1\"/>\n"
    "    <rules>\n"
    "      <item><featureId>5</featureId>\n"
    "        <requiredAgreementsSet>\n"
    "          <item><agreements><item>Eula</item><item>Vesk</item></agreements></item>\n"
    "          <item><agreements><item>Vesk</item></agreements></item>\n"
    "        </requiredAgreementsSet>\n"
    "      </item>\n"
    "    </rules>\n"
    "  </agreementsData>\n"
    "  <agreementStatisticSendPolicy><count>3</count><timeout>60</timeout></agreementStatisticSendPolicy>\n"
    "</root>";

// Every list under agreementsData is an empty="1" node, and the send policy has no count, so
// reading it must leave count at its default.
const char kEmptyRules[] =
    "<root>\n"
    "  <agreementsData>\n"
    "    <existingAgreements empty=\"1\"/><veskRules empty=\"1\"/><ipmRules empty=\"1\"/>\n"
    "    <rnxRules empty=\"1\"/><rules empty=\"1\"/>\n"
    "  </agreementsData>\n"
    "  <agreementStatisticSendPolicy><timeout>60</timeout></agreementStatisticSendPolicy>\n"
    "</root>";

// gtest makes a new fixture for each test, so SetUp rebuilds the provider, the serializer bound to
// it and the three storage factories every time, and no state passes between tests. The tests then
// go through Read, Write and RoundTrip.
class AgreementsSerializationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the host, the agreements structures are found through the meta
    // module's provider; the stored records are not published there.
    ASSERT_EQ(yla::sOk, yla::CreateObject<AgreementsMetaInfoProvider>(&services.locator, yla::IMetaInfoProvider::IID,
                                                                       provider.receive_void()));
    objptr_t<yla::IStorageSerializerFactory> serializers;
    ASSERT_EQ(yla::sOk, Create(yla::kStorageSerializerFactoryClsid, serializers));
    // The serializer is created over the agreements provider, which is where it looks up
    // descriptors.
    ASSERT_EQ(yla::sOk, serializers->CreateSerializer(provider.get(), false, serializer.receive()));
    // xml parses text for RulesStorage. xml2 builds an empty document over an IO for Write.
    ASSERT_EQ(yla::sOk, Create(yla::kXmlStorageFactoryClsid, xml));
    ASSERT_EQ(yla::sOk, Create(yla::kXmlStorageFactory2Clsid, xml2));
    ASSERT_EQ(yla::sOk, Create(yla::kValuesFreeStorageAdapterFactoryClsid, adapters));
  }

  template <class I>
  yla::result_t Create(yla::clsid_t clsid, objptr_t<I>& out) {
    // The interface id comes from the type of the out pointer, so one helper serves all three
    // factories.
    return yla::ModuleCreateInstance(&services.locator, clsid, I::IID, out.receive_void());
  }

  // The host's way of reading "rules.xml": an XML storage under the values-free adapter.
  objptr_t<yla::IStorage> RulesStorage(const char* text) {
    objptr_t<yla::IStorage> inner, adapted;
    // gtest ASSERT macros need a void function, so failures here are recorded with EXPECT and the
    // caller goes on with whatever pointer came back.
    EXPECT_EQ(yla::sOk, xml->CreateXmlStorageFromText(text, inner.receive()));
    EXPECT_EQ(yla::sOk, adapters->CreateValuesFreeStorageAdapter(inner.get(), adapted.receive()));
    return adapted;
  }

  template <class T>
  yla::result_t Read(yla::IStorage* node, T* object) {
    // Pairs the object's address with its type's descriptor, which the serializer walks to fill
    // the fields.
    yla::anyptr_t described(object, &DescriptorOf<T>());
    return serializer->Deserialize(&described, node, kFlags, nullptr);
  }

  // Writes the record into a fresh XML document and returns the printed text.
  template <class T>
  std::string Write(const T& object, objptr_t<yla::IStorage>* storage = nullptr) {
    // printed is a fixture member that the memory IO writes into. Each Write clears it first, so
    // earlier output never leaks into the result.
    printed.clear();
    objptr_t<yla::IIO> io = objptr_t<yla::IIO>::adopt(yla::SizeableMemoryIO::Create(printed));
    objptr_t<yla::IStorage> root;
    EXPECT_EQ(yla::sOk, xml2->CreateEmptyXmlStorage(io.get(), yla::string_t("root"), root.receive()));
    // anyptr_t holds a non-const pointer, so the const object is cast to fit the same shape Read
    // uses.
    yla::anyptr_t described(const_cast<T*>(&object), &DescriptorOf<T>());
    EXPECT_EQ(yla::sOk, serializer->Serialize(&described, root.get(), kFlags, nullptr));
    // The text is copied out of printed only after Flush.
    EXPECT_EQ(yla::sOk, root->Flush());
    // RoundTrip passes storage so it can read back from the written root node instead of parsing
    // the text again.
    if (storage) *storage = root;
    return std::string(printed.data(), printed.size());
  }

  template <class T>
  T RoundTrip(const T& object) {
    objptr_t<yla::IStorage> root;
    Write(object, &root);
    // back starts default-constructed, so the equality checks in the tests show that every field
    // survived the trip.
    T back;
    EXPECT_EQ(yla::sOk, Read(root.get(), &back));
    return back;
  }

  yla::testing::TestServices services;
  objptr_t<yla::IMetaInfoProvider> provider;
  objptr_t<yla::IStorageSerializer2> serializer;
  objptr_t<yla::IXmlStorageFactory> xml;
  objptr_t<yla::IXmlStorageFactory2> xml2;
  objptr_t<yla::IValuesFreeStorageAdapterFactory> adapters;
  yla::string_t printed;
};

TEST_F(AgreementsSerializationTest, RulesFileLoadsThroughTheValuesFreeAdapter) {
  objptr_t<yla::IStorage> root = RulesStorage(kRules);
  AgreementsManagerSettings settings;
  ASSERT_EQ(yla::sOk, Read(root.get(), &settings));

  const AgreementsConfiguration& data = settings.agreementsData;
  ASSERT_EQ(2u, data.existingAgreements.size());
  EXPECT_EQ("Eula", data.existingAgreements[0].id);
  EXPECT_EQ("1.0", data.existingAgreements[0].version);
  EXPECT_EQ("eula", data.existingAgreements[0].tag);
  EXPECT_EQ("Vesk", data.existingAgreements[1].id);
  EXPECT_EQ("ksn", data.existingAgreements[1].tag);

  ASSERT_EQ(1u, data.veskRules.size());
  EXPECT_EQ(7u, data.veskRules[0].featureId);
  // An empty="1" node reads as an empty vector, not as one default item.
  EXPECT_TRUE(data.veskRules[0].requiredAgreementsSet.empty());
  EXPECT_TRUE(data.ipmRules.empty());
  EXPECT_TRUE(data.rnxRules.empty());

  ASSERT_EQ(1u, data.rules.size());
  EXPECT_EQ(5u, data.rules[0].featureId);
  const auto& sets = data.rules[0].requiredAgreementsSet;
  ASSERT_EQ(2u, sets.size());
  ASSERT_EQ(2u, sets[0].agreements.size());
  EXPECT_EQ("Eula", sets[0].agreements[0]);
  EXPECT_EQ("Vesk", sets[0].agreements[1]);
  ASSERT_EQ(1u, sets[1].agreements.size());
  EXPECT_EQ("Vesk", sets[1].agreements[0]);

  EXPECT_EQ(3u, settings.agreementStatisticSendPolicy.count);
  EXPECT_EQ(60u, settings.agreementStatisticSendPolicy.timeout);
}

TEST_F(AgreementsSerializationTest, EmptyVectorNodesGiveEmptyListsAndAMissingCountIsZero) {
  objptr_t<yla::IStorage> root = RulesStorage(kEmptyRules);
  AgreementsManagerSettings settings;
  ASSERT_EQ(yla::sOk, Read(root.get(), &settings));
  // Equal to a default AgreementsConfiguration means every one of the five lists came back empty.
  EXPECT_TRUE(settings.agreementsData == AgreementsConfiguration());
  // count was left out of the document and stays 0, while the timeout that was given is still read
  // as 60.
  EXPECT_EQ(0u, settings.agreementStatisticSendPolicy.count);
  EXPECT_EQ(60u, settings.agreementStatisticSendPolicy.timeout);
}

TEST_F(AgreementsSerializationTest, SettingsSurviveAWriteAndRead) {
  AgreementsManagerSettings settings;
  ASSERT_EQ(yla::sOk, Read(RulesStorage(kRules).get(), &settings));
  const std::string text = Write(settings);
  EXPECT_NE(std::string::npos, text.find("<agreementsData>")) << text;
  // The writer prints count and timeout as attributes of the policy element, although kRules gave
  // them as child elements, so the reader accepts both forms.
  EXPECT_NE(std::string::npos, text.find("<agreementStatisticSendPolicy count=\"3\" timeout=\"60\"")) << text;
  EXPECT_TRUE(settings == RoundTrip(settings));
}

TEST_F(AgreementsSerializationTest, AcceptanceFactKeepsItsDateFieldName) {
  AcceptanceFact fact;
  fact.agreementId = "Eula";
  fact.factModiticationDate = 133000000000000000ull;
  fact.accepted = true;
  const std::string text = Write(fact);
  // The stored attribute must have exactly the field's own spelling, and the other spelling must
  // not appear anywhere in the text.
  EXPECT_NE(std::string::npos, text.find("factModiticationDate=")) << text;
  EXPECT_EQ(std::string::npos, text.find("factModificationDate")) << text;
  EXPECT_TRUE(fact == RoundTrip(fact));
}

TEST_F(AgreementsSerializationTest, StoredRecordsUseTheirOwnFieldNamesAndReachNestedDescriptors) {
  // These records are published nowhere: every nested and item descriptor
  // must be reached through the fields.
  persistent::AgreementsInfo info;
  persistent::Agreement agreement;
  agreement.id = "Eula";
  agreement.version = "1.0";
  agreement.modificationTimestamp = 132000000000000000ull;
  agreement.accepted = true;
  info.agreements.push_back(agreement);
  agreement.id = "Vesk";
  agreement.accepted = false;
  info.agreements.push_back(agreement);
  std::string text = Write(info);
  EXPECT_NE(std::string::npos, text.find("modificationTimestamp=")) << text;
  // Attributes follow the descriptor's field order: modificationTimestamp comes before accepted.
  EXPECT_LT(text.find("modificationTimestamp="), text.find("accepted=")) << text;
  EXPECT_TRUE(info == RoundTrip(info));

  persistent::StatisticsHistory history;
  persistent::StatisticsHistoryRecord record;
  vesk::stat::AcceptanceFact fact;
  fact.agreementId = "Vesk";
  fact.version = "2";
  fact.accepted = true;
  fact.factModificationTime = 131000000000000000ull;
  record.statistic.acceptanceFacts.push_back(fact);
  record.sentCount = 2;
  history.records.push_back(record);
  // The second record has a zero sentCount and no facts, so the round trip also covers an empty
  // nested list next to a filled one.
  record.sentCount = 0;
  record.statistic.acceptanceFacts.clear();
  history.records.push_back(record);
  text = Write(history);
  EXPECT_NE(std::string::npos, text.find("<statistic>")) << text;
  EXPECT_NE(std::string::npos, text.find("<acceptanceFacts>")) << text;
  // In the statistic fact the order is reversed: accepted is printed before factModificationTime.
  EXPECT_LT(text.find("accepted="), text.find("factModificationTime=")) << text;
  EXPECT_NE(std::string::npos, text.find("sentCount=\"2\"")) << text;
  EXPECT_TRUE(history == RoundTrip(history));
  // Any line the fake tracer recorded counts as a failure, because a descriptor that could not be
  // resolved would have written one.
  for (const auto& line : services.tracer.Lines()) ADD_FAILURE() << line.text;  // no failed look-up
}

TEST_F(AgreementsSerializationTest, EmptyAgreementsInfoLeavesAnEmptyNode) {
  objptr_t<yla::IStorage> root;
  Write(persistent::AgreementsInfo(), &root);
  persistent::AgreementsInfo back;
  // back starts with one item, so the later check shows that reading an empty node clears the
  // vector rather than keeping old items.
  back.agreements.resize(1);
  ASSERT_EQ(yla::sOk, Read(root.get(), &back));
  EXPECT_TRUE(back.agreements.empty());
}

}  // namespace
}  // namespace agreements
}  // namespace licensing
