// The manager's creation, settings application and the facts it restores.
#include <algorithm>

#include "manager_fixture.h"
#include "yla/system/storage/xml_storage_factory.h"
#include "yla/util/datetime.h"

namespace licensing {
namespace agreements {
namespace testing {
namespace {

using yla::sOk;

// The ids are sorted so the comparisons do not depend on the order GetAgreements returns.
std::vector<std::string> Ids(const yla::vector_t<Agreement>& agreements) {
  std::vector<std::string> ids;
  for (auto& a : agreements) ids.emplace_back(a.id.c_str());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Each case uses its own host with one service removed. Creation must then fail with eNotFound and
// yield no object. The constructor's exception is traced once at level 300, with a message naming
// the missing service.
TEST_F(ManagerTest, CreationFailsWithoutAServiceItNeeds) {
  struct Case {
    yla::iid_t missing;
    const char* message;
  } cases[] = {
      {yla::IPersistentStorage::IID, "Failed to obtain an instance of IPersistentStorage"},
      {yla::IStorageSerializer2::IID, "Failed to obtain an instance of IStorageSerializer"},
      {IAcceptanceFactChangedEventSubscription::IID, "Failed to get AgreementChangedEventsSubscription"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    AgreementsHost local;
    local.Remove(c.missing);
    yla::objptr_t<IAgreementsManager> m;
    EXPECT_EQ(yla::CreateObject<AgreementsManager>(local.Locator(), IAgreementsManager::IID, m.receive_void()),
              yla::eNotFound);
    EXPECT_FALSE(m);
    auto lines = local.LinesWith("Exception during object construction: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(c.message), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].level, 300);
  }
}

TEST_F(ManagerTest, AnswersItsFacesAndRefusesOthers) {
  ASSERT_EQ(Create(), sOk);
  // Every id in the list, 0 included, must be answered with sOk.
  for (yla::iid_t iid : {0u, 0x6fb48615u, 0x869f8511u, 0x599793ebu, 0x9cf7b244u, 0xfe47376cu, 0xeae8fa8au,
                         0xe844274fu, 0xbc641aadu, 0xad548409u, 0x11875ca6u}) {
    yla::objptr_t<yla::IObject> face;
    EXPECT_EQ(manager->QueryInterface(iid, face.receive_void()), sOk) << std::hex << iid;
  }
  // The output starts non-null so the test can see that a refused query clears it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(manager->QueryInterface(0xf501f231, &out), yla::eNoInterface);
  EXPECT_EQ(out, nullptr);
  yla::objptr_t<IAgreementsManager> first;
  // Asking for id 0 must return the same object as the manager pointer itself.
  ASSERT_EQ(manager->QueryInterface(0, first.receive_void()), sOk);
  EXPECT_EQ(first.get(), manager.get());
  AgreementsManagerSettings out2;
  EXPECT_EQ(Face<IAgreementsManagerSettings>()->GetSettings(out2), yla::eNotImplemented);
}

// Without Construct no agreement is configured, so every fact id is unknown. Even 12 and 13, which
// need no facts once constructed, are refused.
TEST_F(ManagerTest, BeforeConstructNothingIsKnownAndEveryFeatureIsRefused) {
  ASSERT_EQ(Create(), sOk);
  EXPECT_EQ(Register({MakeFact("Eula", true)}), yla::eInvalidArgument);
  yla::vector_t<Agreement> agreements;
  EXPECT_EQ(manager->GetAgreements(agreements), sOk);
  EXPECT_TRUE(agreements.empty());
  EXPECT_TRUE(Permitted().empty());
}

// Construct traces the settings as JSON in one information line that carries the module tag and
// source file. With no facts yet, only features whose rules need none are permitted.
TEST_F(ManagerTest, ConstructTracesTheSettingsAsJsonAndPermitsRulesThatHoldWithoutFacts) {
  ASSERT_EQ(CreateAndConstruct(), sOk);
  EXPECT_EQ(Permitted(), (std::vector<uint32_t>{12, 13}));
  EXPECT_EQ(host.LinesWith("Constructing AgreementManager").size(), 1u);
  auto dump = host.LinesWith("Settings = \n");
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0].text.rfind("agr_mgr\t[agreements_manager.cpp:", 0), 0u) << dump[0].text;
  EXPECT_NE(dump[0].text.find("\"agreementsData\""), std::string::npos) << dump[0].text;
  EXPECT_NE(dump[0].text.find("\"license.txt\""), std::string::npos);
  yla::vector_t<Agreement> agreements;
  ASSERT_EQ(manager->GetAgreements(agreements), sOk);
  EXPECT_EQ(Ids(agreements), (std::vector<std::string>{"Eula", "Ipm", "Vesk"}));
  // Nothing was stored: no version changed.
  EXPECT_EQ(host.persistent->creates.load(), 0);
}

// A missing JSON factory or metadata source only stops the settings dump. Construct still returns
// sOk and applies the rules, as the permitted feature 12 shows.
TEST(SettingsDumpTest, FailureIsTracedAndConstructGoesOn) {
  struct Case {
    yla::iid_t missing;
    const char* text;
  } cases[] = {
      {yla::IJsonStorageFactory::IID, "Failed to get yla::IJsonStorageFactory"},
      // Without the registry the provider is asked, and the locator has none.
      {yla::IMetaInfoRegistry::IID, "No meta info provider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AgreementsHost host;
    host.Remove(c.missing);
    yla::objptr_t<IAgreementsManagerConstruct> manager;
    ASSERT_EQ(yla::CreateObject<AgreementsManager>(host.Locator(), IAgreementsManagerConstruct::IID,
                                                   manager.receive_void()),
              sOk);
    ASSERT_EQ(manager->Construct(MakeSettings()), sOk);
    auto lines = host.LinesWith("Settings cannot be written as JSON: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(c.text), std::string::npos) << lines[0].text;
    yla::objptr_t<IPermissionsChecker> checker;
    ASSERT_EQ(manager->QueryInterface(IPermissionsChecker::IID, checker.receive_void()), sOk);
    EXPECT_EQ(checker->CheckPermission(12), sOk);
  }
}

TEST_F(ManagerTest, NoSettingsDumpWhenInformationIsNotTraced) {
  // At tracer level 500 the information dump is not written. With the JSON factory also removed,
  // no line of any kind appears: neither the dump nor a failure to write it.
  host.env.services.tracer.maxLevel = 500;
  host.Remove(yla::IJsonStorageFactory::IID);
  ASSERT_EQ(CreateAndConstruct(), sOk);
  EXPECT_TRUE(host.Lines().empty());
}

// The bad settings rename Ipm to Other and also add a rule naming Nope. The traced rejection names
// Ipm, which rules 20 and 21 still require, rather than Nope. SetSettings returns eFail, and the
// manager keeps the old agreements and permissions along with the Eula fact registered under them.
TEST_F(ManagerTest, RuleNamingAnUnknownAgreementIsRefusedAndThePreviousSettingsStay) {
  ASSERT_EQ(CreateAndConstruct(MakeSettings("v1", 2)), sOk);
  ASSERT_EQ(Register({MakeFact("Eula", true)}), sOk);
  AgreementsManagerSettings bad = MakeSettings("v1", 7);
  bad.agreementsData.rules.push_back(MakeRule(30, {{"Eula", "Nope"}}));
  bad.agreementsData.existingAgreements[2].id = "Other";
  EXPECT_EQ(Face<IAgreementsManagerSettings>()->SetSettings(bad), yla::eFail);
  auto lines = host.LinesWith("agr_mgr\tSetSettings() ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("Unknown agreement Ipm"), std::string::npos) << lines[0].text;
  EXPECT_EQ(lines[0].level, 300);
  // Feature 10 is permitted because of the Eula fact registered before the rejected call.
  EXPECT_EQ(Permitted(), (std::vector<uint32_t>{10, 12, 13}));
  yla::vector_t<Agreement> agreements;
  ASSERT_EQ(manager->GetAgreements(agreements), sOk);
  EXPECT_EQ(Ids(agreements), (std::vector<std::string>{"Eula", "Ipm", "Vesk"}));
  EXPECT_TRUE(Fact("Eula").accepted);
}

// A second agreement with an existing id is dropped, not merged. Eula keeps the first entry's
// version and tag, and the list stays at three entries.
TEST_F(ManagerTest, FirstOfTwoAgreementsWithOneIdWins) {
  AgreementsManagerSettings s = MakeSettings();
  s.agreementsData.existingAgreements.push_back(MakeAgreement("Eula", "v9", "second"));
  ASSERT_EQ(CreateAndConstruct(s), sOk);
  yla::vector_t<Agreement> agreements;
  ASSERT_EQ(manager->GetAgreements(agreements), sOk);
  ASSERT_EQ(agreements.size(), 3u);
  for (auto& a : agreements)
    if (a.id == "Eula") {
      EXPECT_TRUE(a.version == "v1");
      EXPECT_TRUE(a.tag == "license.txt");
    }
}

TEST_F(ManagerTest, ConstructRestoresStoredFactsOfTheSameVersion) {
  ASSERT_EQ(CreateAndConstruct(), sOk);
  ASSERT_EQ(Register({MakeFact("Eula", true, 111), MakeFact("Vesk", true, 222)}), sOk);
  // Creating and constructing again on the same host stands in for a restart. Construct reads the
  // stored info back and, since no version changed, restores both facts with their dates.
  ASSERT_EQ(CreateAndConstruct(), sOk);
  EXPECT_TRUE(Fact("Eula").accepted);
  EXPECT_EQ(Fact("Eula").factModiticationDate, 111u);
  EXPECT_EQ(Fact("Vesk").factModiticationDate, 222u);
  EXPECT_FALSE(Fact("Ipm").accepted);
  EXPECT_EQ(Permitted(), (std::vector<uint32_t>{10, 11, 12, 13, 21}));
  // The stored state reached the document itself.
  EXPECT_NE(host.PstorText().find("<AgreementsInfo>"), std::string::npos) << host.PstorText();
}

// Reconstructing with Eula at v2 resets Eula's fact to unaccepted with the current time. The reset
// is registered, meaning it is stored and a second history snapshot is appended, but no event is
// sent. A later SetSettings to v3 resets Eula again and does send the event.
TEST_F(ManagerTest, ChangedVersionResetsTheFactAndOnlySetSettingsAnnouncesIt) {
  ASSERT_EQ(CreateAndConstruct(), sOk);
  ASSERT_EQ(Register({MakeFact("Eula", true, 111), MakeFact("Vesk", true, 222)}), sOk);
  // The current time in the manager's 1601-based units. The reset date must fall within 600
  // seconds after it, which is 600 × 10000000 units.
  const uint64_t before = yla::RealtimeClockNow() + yla::datetime::kEpochDifference;

  RecordingSink sink;
  ASSERT_EQ(host.dispatcher->Subscribe(&sink), sOk);
  ASSERT_EQ(CreateAndConstruct(MakeSettings("v2")), sOk);
  auto lines = host.LinesWith("The version of the agreement ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("The version of the agreement \"Eula\" has changed from \"v1\" to \"v2\""),
            std::string::npos)
      << lines[0].text;
  AcceptanceFact eula = Fact("Eula");
  EXPECT_FALSE(eula.accepted);
  EXPECT_GE(eula.factModiticationDate, before);
  EXPECT_LT(eula.factModiticationDate, before + 600ull * 10000000ull);
  EXPECT_TRUE(Fact("Vesk").accepted);
  // With Eula reset, only the Vesk fact holds. That permits 21 through its first rule, plus the
  // fact-free 12 and 13.
  EXPECT_EQ(Permitted(), (std::vector<uint32_t>{12, 13, 21}));
  EXPECT_TRUE(sink.Seen().empty());  // Construct does not notify
  // The reset was registered: stored, and a snapshot appended.
  for (auto& a : StoredInfo().agreements)
    if (a.id == "Eula") {
      EXPECT_FALSE(a.accepted);
    }
  EXPECT_EQ(StoredHistory().records.size(), 2u);

  ASSERT_EQ(Register({MakeFact("Eula", true)}), sOk);
  ASSERT_EQ(Face<IAgreementsManagerSettings>()->SetSettings(MakeSettings("v3")), sOk);
  // The sink sees the registration first, then the reset made by SetSettings.
  EXPECT_EQ(sink.Seen(), (std::vector<std::pair<std::string, bool>>{{"Eula", true}, {"Eula", false}}));
  EXPECT_FALSE(Fact("Eula").accepted);
  EXPECT_EQ(host.dispatcher->Unsubscribe(&sink), sOk);
}

// Removing Ipm from the settings also removes the rules naming it, the rnx rule 20 and the last
// entry for 21, so the settings still validate. The stored Ipm fact is then skipped with a
// level-500 warning and is unknown to queries.
TEST_F(ManagerTest, StoredAgreementThatIsNoLongerConfiguredIsSkippedWithAWarning) {
  ASSERT_EQ(CreateAndConstruct(), sOk);
  ASSERT_EQ(Register({MakeFact("Ipm", true, 5)}), sOk);
  AgreementsManagerSettings s = MakeSettings();
  s.agreementsData.existingAgreements.pop_back();
  s.agreementsData.rnxRules.clear();
  s.agreementsData.rules.pop_back();
  ASSERT_EQ(Face<IAgreementsManagerSettings>()->SetSettings(s), sOk);
  auto lines = host.LinesWith("Unknown agreement Ipm was found in persistent storage, skipping");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 500);
  AcceptanceFact f;
  EXPECT_EQ(manager->GetAcceptanceFact(yla::string_t("Ipm"), f), yla::eNotFound);
  // Still stored until the next registration rewrites the list.
  EXPECT_EQ(StoredInfo().agreements.size(), 3u);
  ASSERT_EQ(Register({MakeFact("Eula", true)}), sOk);
  // The next registration rewrites the stored list without the skipped Ipm entry.
  EXPECT_EQ(StoredInfo().agreements.size(), 2u);
}

// The host reads "rules.xml" through an XML storage and the values-free adapter.
TEST_F(ManagerTest, RulesFileLoadsThroughTheValuesFreeAdapter) {
  // The document gives feature 5 one set needing Eula and Vesk, and an ipm rule that has no sets
  // and no featureId element.
  const char* rules =
      "<root>\n"
      "  <agreementsData>\n"
      "    <existingAgreements>\n"
      "      <item><id>Eula</id><version>1.0</version><tag>license.txt</tag></item>\n"
      "      <item><id>Vesk</id><version>2.1</version><tag>vesk.txt</tag></item>\n"
      "    </existingAgreements>\n"
      "    <veskRules>\n"
      "      <item><featureId>5</featureId>\n"
      "        <requiredAgreementsSet><item><agreements><item>Eula</item><item>Vesk</item></agreements></item>"
      "</requiredAgreementsSet>\n"
      "      </item>\n"
      "    </veskRules>\n"
      "    <ipmRules><item><requiredAgreementsSet empty=\"1\"/></item></ipmRules>\n"
      "    <rnxRules empty=\"1\"/>\n"
      "    <rules empty=\"1\"/>\n"
      "  </agreementsData>\n"
      "  <agreementStatisticSendPolicy empty=\"1\"/>\n"
      "</root>";
  yla::objptr_t<yla::IXmlStorageFactory> xml;
  ASSERT_EQ(yla::ModuleCreateInstance(host.Locator(), yla::kXmlStorageFactoryClsid, yla::IXmlStorageFactory::IID,
                                      xml.receive_void()),
            sOk);
  yla::objptr_t<yla::IStorage> document;
  ASSERT_EQ(xml->CreateXmlStorageFromText(rules, document.receive()), sOk);
  yla::objptr_t<yla::IValuesFreeStorageAdapterFactory> adapters;
  ASSERT_EQ(yla::ModuleCreateInstance(host.Locator(), yla::kValuesFreeStorageAdapterFactoryClsid,
                                      yla::IValuesFreeStorageAdapterFactory::IID, adapters.receive_void()),
            sOk);
  yla::objptr_t<yla::IStorage> adapted;
  // The deserializer reads the adapter wrapped around the XML storage, not the XML storage
  // directly.
  ASSERT_EQ(adapters->CreateValuesFreeStorageAdapter(document.get(), adapted.receive()), sOk);
  AgreementsManagerSettings settings;
  yla::anyptr_t described(&settings, &kAgreementsManagerSettingsDescriptor, nullptr);
  ASSERT_EQ(host.serializer->Deserialize(&described, adapted.get(), yla::kStorageSkipUniqueId, nullptr), sOk);
  ASSERT_EQ(settings.agreementsData.existingAgreements.size(), 2u);
  ASSERT_EQ(settings.agreementsData.ipmRules.size(), 1u);
  ASSERT_EQ(settings.agreementsData.veskRules.size(), 1u);
  EXPECT_EQ(settings.agreementsData.veskRules[0].featureId, 5u);
  EXPECT_TRUE(settings.agreementsData.existingAgreements[1].version == "2.1");
  // Left out of the file: the rule's feature id and the policy start at 0.
  EXPECT_EQ(settings.agreementsData.ipmRules[0].featureId, 0u);
  EXPECT_EQ(settings.agreementStatisticSendPolicy.count, 0u);

  // The ipm rule's feature 0 has no sets, so even the vesk checker permits 0 straight away.
  // Feature 5 stays refused until both Eula and Vesk facts are registered.
  ASSERT_EQ(CreateAndConstruct(settings), sOk);
  auto checker = Face<vesk::requirements::IPermissionsChecker>();
  EXPECT_EQ(checker->CheckPermission(0), sOk);
  EXPECT_EQ(checker->CheckPermission(5), yla::sFalse);
  ASSERT_EQ(Register({MakeFact("Eula", true), MakeFact("Vesk", true)}), sOk);
  EXPECT_EQ(checker->CheckPermission(5), sOk);
}

}  // namespace
}  // namespace testing
}  // namespace agreements
}  // namespace licensing
