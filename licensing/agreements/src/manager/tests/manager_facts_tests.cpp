// Registration of acceptance facts, the queries, the change events and the permissions.
#include <algorithm>

#include "manager_fixture.h"

namespace licensing {
namespace agreements {
namespace testing {
namespace {

using yla::sOk;

// Each test starts from a manager constructed with the fixture's default settings and a sink
// subscribed to change events. TearDown unsubscribes the sink so the dispatcher keeps no pointer
// to it once the test ends.
class FactsTest : public ManagerTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateAndConstruct(), sOk);
    ASSERT_EQ(host.dispatcher->Subscribe(&sink), sOk);
  }
  void TearDown() override { host.dispatcher->Unsubscribe(&sink); }
  RecordingSink sink;
};

// Facts accumulate across rows, so each row is checked against the state left by the rows before
// it. After the fourth row Eula and Vesk are false and Ipm is true: 10 drops, 20 opens, and 21
// still holds through its second rule alone. The last row registers Vesk false and then true in
// one batch, leaving Vesk accepted.
TEST_F(FactsTest, PermissionsFollowTheRulesAsFactsAreRegistered) {
  struct Step {
    std::vector<std::pair<const char*, bool>> facts;
    std::vector<uint32_t> permitted;
  } steps[] = {
      {{{"Eula", true}}, {10, 12, 13}},
      {{{"Vesk", true}}, {10, 11, 12, 13, 21}},
      {{{"Vesk", false}}, {10, 12, 13}},
      // Feature 21 has a second rule: recomputed over both, either permits it.
      {{{"Ipm", true}, {"Eula", false}}, {12, 13, 20, 21}},
      {{{"Vesk", true}, {"Ipm", false}}, {12, 13, 21}},
      {{{"Vesk", false}, {"Vesk", true}}, {12, 13, 21}},  // the later fact of one id wins
  };
  for (const Step& step : steps) {
    yla::vector_t<AcceptanceFact> facts;
    for (auto& f : step.facts) facts.push_back(MakeFact(f.first, f.second));
    ASSERT_EQ(manager->RegisterAcceptanceFacts(facts), sOk);
    // On failure the row is identified by its first fact's id.
    EXPECT_EQ(Permitted(), step.permitted) << facts[0].agreementId.c_str();
  }
}

// All four permission interfaces of one manager must give the same answer for each id. This
// includes 99, which no rule names and which is refused with sFalse rather than an error code.
TEST_F(FactsTest, AllFourCheckerFacesAnswerAlike) {
  ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true)), sOk);
  auto a = Face<IPermissionsChecker>();
  auto b = Face<vesk::requirements::IPermissionsChecker>();
  auto c = Face<in_product_marketing::requirements::IPermissionsChecker>();
  auto d = Face<rnx::requirements::IPermissionsChecker>();
  for (uint32_t id : {10u, 11u, 12u, 20u, 99u}) {
    const yla::result_t expected = a->CheckPermission(id);
    EXPECT_TRUE(expected == sOk || expected == yla::sFalse);
    EXPECT_EQ(b->CheckPermission(id), expected) << id;
    EXPECT_EQ(c->CheckPermission(id), expected) << id;
    EXPECT_EQ(d->CheckPermission(id), expected) << id;
  }
  EXPECT_EQ(a->CheckPermission(10), sOk);
  EXPECT_EQ(a->CheckPermission(99), yla::sFalse);
}

// One batch of two facts and two single registrations give four events in fact order, three
// history snapshots, and one stored info whose Eula entry carries the latest time, 30. Registering
// an identical fact a second time still counts in full.
TEST_F(FactsTest, EveryRegistrationStoresAppendsASnapshotAndAnnouncesInOrder) {
  ASSERT_EQ(Register({MakeFact("Eula", true, 10), MakeFact("Vesk", false, 20)}), sOk);
  ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, 30)), sOk);
  ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, 30)), sOk);  // the same again counts too
  EXPECT_EQ(sink.Seen(), (std::vector<std::pair<std::string, bool>>{
                             {"Eula", true}, {"Vesk", false}, {"Eula", true}, {"Eula", true}}));

  persistent::StatisticsHistory history = StoredHistory();
  ASSERT_EQ(history.records.size(), 3u);
  for (auto& record : history.records) {
    EXPECT_EQ(record.sentCount, 0u);
    EXPECT_EQ(record.statistic.acceptanceFacts.size(), 3u);  // every agreement, facts or not
  }
  // The first snapshot was taken right after the batch, so Eula carries time 10. Ipm, never
  // registered, appears unaccepted with time 0 and its configured version.
  for (auto& fact : history.records[0].statistic.acceptanceFacts) {
    if (fact.agreementId == "Eula") {
      EXPECT_EQ(fact.factModificationTime, 10u);
    }
    if (fact.agreementId == "Ipm") {
      EXPECT_FALSE(fact.accepted);
      EXPECT_EQ(fact.factModificationTime, 0u);
      EXPECT_TRUE(fact.version == "v2");
    }
  }
  persistent::AgreementsInfo info = StoredInfo();
  ASSERT_EQ(info.agreements.size(), 3u);
  for (auto& a : info.agreements) {
    if (a.id == "Eula") {
      EXPECT_TRUE(a.accepted);
      EXPECT_EQ(a.modificationTimestamp, 30u);
      EXPECT_TRUE(a.version == "v1");
    }
  }
  // Each save replaced its node: one of each.
  EXPECT_EQ(host.persistent->ChildNames(), (std::vector<std::string>{"StatisticsHistory", "AgreementsInfo"}));
  // A batch traces one summary line, and per-fact lines are traced for batch members too. Vesk was
  // only ever in the batch, and its line reads "not accepted".
  EXPECT_EQ(host.LinesWith("Registering 2 acceptance fact(s)").size(), 1u);
  EXPECT_EQ(host.LinesWith("Registering acceptance fact for Vesk, state = not accepted").size(), 1u);
}

// A batch holding one unknown id is rejected whole. Eula stays unaccepted, permissions stay at the
// no-fact set, no event is sent and no storage node is created. The failure is traced once and
// names the unknown id, and a single registration of that id fails the same way.
TEST_F(FactsTest, UnknownAgreementInABatchChangesNothing) {
  const int creates = host.persistent->creates.load();
  EXPECT_EQ(Register({MakeFact("Eula", true), MakeFact("Nope", true)}), yla::eInvalidArgument);
  EXPECT_FALSE(Fact("Eula").accepted);
  EXPECT_EQ(Permitted(), (std::vector<uint32_t>{12, 13}));
  EXPECT_TRUE(sink.Seen().empty());
  EXPECT_EQ(host.persistent->creates.load(), creates);
  auto lines = host.LinesWith("agr_mgr\tRegisterAcceptanceFacts() ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("Unknown agreement: Nope"), std::string::npos) << lines[0].text;
  EXPECT_EQ(manager->RegisterAcceptanceFact(MakeFact("Nope", true)), yla::eInvalidArgument);
}

TEST_F(FactsTest, EmptyRegistrationDoesNothing) {
  // Tracing is raised to level 1000 so that any line written by the empty call would be recorded;
  // none is, and nothing is stored.
  host.env.services.tracer.maxLevel = 1000;
  const size_t lines = host.Lines().size();
  EXPECT_EQ(Register({}), sOk);
  EXPECT_EQ(host.persistent->creates.load(), 0);
  EXPECT_EQ(host.Lines().size(), lines);
}

TEST_F(FactsTest, QueriesReportEveryConfiguredAgreement) {
  ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Vesk", true, 133000000000000000ull)), sOk);

  AcceptanceFact untouched = MakeFact("keep", true, 7);
  // For an unknown id the output fact is left untouched and the miss is traced at level 300.
  EXPECT_EQ(manager->GetAcceptanceFact(yla::string_t("Nope"), untouched), yla::eNotFound);
  EXPECT_TRUE(untouched.agreementId == "keep");
  auto missing = host.LinesWith("Agreement Nope was not found");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].level, 300);

  // A configured agreement with no fact reads as unaccepted with date 0, which the trace writes as
  // 1601-01-01T00:00:00.000Z.
  AcceptanceFact eula = Fact("Eula");
  EXPECT_FALSE(eula.accepted);
  EXPECT_EQ(eula.factModiticationDate, 0u);
  EXPECT_EQ(host.LinesWith("Agreement Eula is not accepted, modification date = 1601-01-01T00:00:00.000Z").size(), 1u);
  // 133000000000000000 is 2022-06-18 04:26:40 UTC.
  EXPECT_TRUE(Fact("Vesk").accepted);
  EXPECT_EQ(host.LinesWith("Agreement Vesk is accepted, modification date = 2022-06-18T04:26:40.000Z").size(), 1u);

  // The stale entry shows that GetAllAcceptanceFacts replaces the vector's contents. Afterwards it
  // holds one entry per configured agreement.
  yla::vector_t<AcceptanceFact> all;
  all.push_back(MakeFact("stale", true));
  ASSERT_EQ(manager->GetAllAcceptanceFacts(all), sOk);
  ASSERT_EQ(all.size(), 3u);
  std::vector<std::string> accepted;
  for (auto& f : all)
    if (f.accepted) accepted.emplace_back(f.agreementId.c_str());
  EXPECT_EQ(accepted, std::vector<std::string>{"Vesk"});

  // The marketing provider and the user-agreements provider list the agreements in the same order,
  // with the same ids, versions and states. The marketing request is traced once.
  yla::vector_t<in_product_marketing::requirements::AgreementFactRecord> ipm;
  ASSERT_EQ(Face<in_product_marketing::requirements::IAgreementFactsProvider>()->GetAgreementFacts(ipm), sOk);
  yla::vector_t<facade::product::UserAgreementRecord> user;
  ASSERT_EQ(Face<facade::product::IUserAgreementsProvider>()->GetAllUserAgreements(user), sOk);
  ASSERT_EQ(ipm.size(), 3u);
  ASSERT_EQ(user.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(ipm[i].agreementId == user[i].agreementId);
    EXPECT_TRUE(ipm[i].version == user[i].version);
    EXPECT_EQ(ipm[i].accepted, ipm[i].agreementId == "Vesk");
    EXPECT_EQ(user[i].accepted, ipm[i].accepted);
  }
  EXPECT_EQ(host.LinesWith("IPM requested agreement facts").size(), 1u);
}

// Each case uses a fresh host and manager, so the single matching trace line comes from that
// case's fact alone. Times count 100-nanosecond units from 1601-01-01, as the factor of 10000000
// per second shows; the 100000 in the second case is therefore 10 ms. The last case checks the
// leap day of 2000.
TEST(RecordDescriptionTest, DatesAreWrittenAsUtcWithMilliseconds) {
  struct Case {
    uint64_t time;
    const char* text;
  } cases[] = {
      {0, "1601-01-01T00:00:00.000Z"},
      // 2024-03-05T07:08:09.010Z: days from 1601 to 2024-03-05 = 154561.
      {(154561ull * 86400 + 7 * 3600 + 8 * 60 + 9) * 10000000ull + 100000ull, "2024-03-05T07:08:09.010Z"},
      {116444736000000000ull, "1970-01-01T00:00:00.000Z"},
      {(116444736000000000ull / 10000000 + 951782400) * 10000000ull, "2000-02-29T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    AgreementsHost host;
    yla::objptr_t<IAgreementsManager> manager;
    ASSERT_EQ(yla::CreateObject<AgreementsManager>(host.Locator(), IAgreementsManager::IID, manager.receive_void()),
              sOk);
    yla::objptr_t<IAgreementsManagerConstruct> construct;
    manager->QueryInterface(IAgreementsManagerConstruct::IID, construct.receive_void());
    ASSERT_EQ(construct->Construct(MakeSettings()), sOk);
    ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, c.time)), sOk);
    AcceptanceFact f;
    ASSERT_EQ(manager->GetAcceptanceFact(yla::string_t("Eula"), f), sOk);
    EXPECT_EQ(host.LinesWith(std::string("modification date = ") + c.text).size(), 1u) << c.text;
  }
}

// The sink's callback queries the manager from inside the notification. The test expects the query
// to succeed and to already see Eula accepted, so the event has to go out after the state is
// updated and must not block a call back into the manager.
TEST_F(FactsTest, SubscriberMayCallBackIntoTheManager) {
  struct CallingSink : RecordingSink {
    yla::result_t OnAcceptanceFactChanged(const AcceptanceFact& fact) override {
      AcceptanceFact now;
      seenResult = manager->GetAcceptanceFact(fact.agreementId, now);
      seenAccepted = now.accepted;
      return yla::sOk;
    }
    IAgreementsManager* manager = nullptr;
    yla::result_t seenResult = yla::eUnexpected;
    bool seenAccepted = false;
  } calling;
  // This sink is subscribed alongside the fixture's sink and must be unsubscribed before it goes
  // out of scope at the end of the test.
  calling.manager = manager.get();
  ASSERT_EQ(host.dispatcher->Subscribe(&calling), sOk);
  ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true)), sOk);
  EXPECT_EQ(calling.seenResult, sOk);
  EXPECT_TRUE(calling.seenAccepted);
  EXPECT_EQ(host.dispatcher->Unsubscribe(&calling), sOk);
}

}  // namespace
}  // namespace testing
}  // namespace agreements
}  // namespace licensing
