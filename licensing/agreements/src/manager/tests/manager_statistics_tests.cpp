// Statistics snapshots, their hand-over to the send checker, and saving.
#include "manager_fixture.h"

namespace licensing {
namespace agreements {
namespace testing {
namespace {

using yla::sOk;

// Reads back what the fixture's stored history holds, one entry per stored record.
class StatisticsTest : public ManagerTest {
 protected:
  // Goes through the manager's IStatisticSender face, as an outside caller would.
  yla::result_t Send() { return Face<IStatisticSender>()->SendAgreementsStatistics(); }
  std::vector<uint32_t> SentCounts() {
    std::vector<uint32_t> counts;
    for (auto& r : StoredHistory().records) counts.push_back(r.sentCount);
    return counts;
  }
  // The time of Eula's fact in each stored snapshot, oldest first.
  std::vector<uint64_t> SnapshotTimes() {
    std::vector<uint64_t> times;
    for (auto& r : StoredHistory().records)
      for (auto& f : r.statistic.acceptanceFacts)
        if (f.agreementId == "Eula") times.push_back(f.factModificationTime);
    return times;
  }
};

// The second MakeSettings argument of 2 keeps a record until it has been handed over twice. The
// first send leaves counts {1,1,1}. After fact 4, the second send brings records 1 to 3 to 2,
// which drops them, and record 4 to 1.
TEST_F(StatisticsTest, SnapshotsAreHandedOverInOrderUntilSentCountTimes) {
  ASSERT_EQ(CreateAndConstruct(MakeSettings("v1", 2)), sOk);
  for (uint64_t t : {1u, 2u, 3u}) ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, t)), sOk);

  ASSERT_EQ(Send(), sOk);
  EXPECT_EQ(SentCounts(), (std::vector<uint32_t>{1, 1, 1}));
  // One key request per record, and the same key is asked for each time.
  ASSERT_EQ(host.checker.keys.size(), 3u);
  for (auto& key : host.checker.keys) EXPECT_TRUE(key == u"0x1413ab69");
  ASSERT_EQ(host.checker.sender.sent.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(host.checker.sender.descriptors[i], &vesk::stat::kAgreementAcceptanceStatisticDescriptor);
    EXPECT_EQ(host.checker.sender.allocators[i], nullptr);
    for (auto& f : host.checker.sender.sent[i].acceptanceFacts)
      if (f.agreementId == "Eula") {
        // Facts were registered at times 1, 2 and 3 and are handed over oldest first, so record i
        // carries time i + 1.
        EXPECT_EQ(f.factModificationTime, i + 1);
      }
  }
  // Every reference the fake sender took while sending has been given back.
  EXPECT_EQ(host.checker.sender.refs.load(), 0u);  // released after each record

  ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, 4)), sOk);
  ASSERT_EQ(Send(), sOk);
  EXPECT_EQ(SnapshotTimes(), std::vector<uint64_t>{4});
  EXPECT_EQ(SentCounts(), std::vector<uint32_t>{1});
  // The log line is written once per Send call, so two calls give two lines.
  EXPECT_EQ(host.LinesWith("Sending Agreements statistics").size(), 2u);
}

TEST_F(StatisticsTest, RefusedAndFailedSendsKeepTheirRecords) {
  ASSERT_EQ(CreateAndConstruct(MakeSettings("v1", 1)), sOk);
  for (uint64_t t : {1u, 2u, 3u}) ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, t)), sOk);
  // Asked again for every record: refused (False), allowed, then refused with an error.
  host.checker.answers = {yla::sFalse, sOk, yla::eAccessDenied};
  // With a limit of 1: record 1 is refused with sFalse and kept at 0; record 2 is allowed, reaches
  // 1 and is dropped; record 3 is refused with an error and kept at 0. That leaves times {1, 3}.
  ASSERT_EQ(Send(), sOk);
  EXPECT_EQ(SnapshotTimes(), (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(SentCounts(), (std::vector<uint32_t>{0, 0}));

  // With no scripted answers left, the checker allows every record, so only the sender's answer
  // decides.
  host.checker.keys.clear();
  host.checker.answers.clear();
  host.checker.sender.answer = yla::eFail;
  // eFail from the sender keeps both records unsent.
  ASSERT_EQ(Send(), sOk);
  EXPECT_EQ(SnapshotTimes(), (std::vector<uint64_t>{1, 3}));
  host.checker.sender.answer = yla::sFalse;  // non-negative counts as sent
  ASSERT_EQ(Send(), sOk);
  EXPECT_TRUE(SnapshotTimes().empty());
}

// A limit of 0 empties the history at the send, and nothing reaches the sender even though the
// checker was scripted to refuse.
TEST_F(StatisticsTest, CountZeroDropsEveryRecordAtTheNextSend) {
  ASSERT_EQ(CreateAndConstruct(MakeSettings("v1", 0)), sOk);
  for (uint64_t t : {1u, 2u}) ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, t)), sOk);
  host.checker.answers = {yla::sFalse};
  ASSERT_EQ(Send(), sOk);
  EXPECT_TRUE(StoredHistory().records.empty());
  EXPECT_TRUE(host.checker.sender.sent.empty());
}

// Removing ISendChecker makes Send fail with eNotFound before any write and leaves a single
// explaining log line.
TEST_F(StatisticsTest, WithoutASendCheckerNothingIsLoadedOrSaved) {
  ASSERT_EQ(CreateAndConstruct(), sOk);
  ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, 1)), sOk);
  host.Remove(vesk::facade::ISendChecker::IID);
  // Taken after the registration, so only writes caused by Send would change it.
  const int flushes = host.persistent->flushes.load();
  EXPECT_EQ(Send(), yla::eNotFound);
  EXPECT_EQ(host.persistent->flushes.load(), flushes);
  auto lines = host.LinesWith("agr_mgr\tSendAgreementsStatistics() ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("Failed to get VESK SendChecker"), std::string::npos) << lines[0].text;
}

// An empty history asks the checker for nothing but is still saved, which gives exactly one flush.
TEST_F(StatisticsTest, EmptyHistoryIsSavedEmpty) {
  ASSERT_EQ(CreateAndConstruct(), sOk);
  ASSERT_EQ(Send(), sOk);
  EXPECT_TRUE(host.checker.keys.empty());
  EXPECT_TRUE(StoredHistory().records.empty());
  EXPECT_EQ(host.persistent->flushes.load(), 1);
}

// 101 snapshots against a cap of 100: only the 101st registration overflows, so time 1 alone is
// dropped and the warning is logged once at level 500.
TEST_F(StatisticsTest, HistoryKeepsTheNewestHundredSnapshots) {
  ASSERT_EQ(CreateAndConstruct(), sOk);
  for (uint64_t t = 1; t <= 101; ++t) ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, t)), sOk);
  std::vector<uint64_t> times = SnapshotTimes();
  ASSERT_EQ(times.size(), 100u);
  EXPECT_EQ(times.front(), 2u);
  EXPECT_EQ(times.back(), 101u);
  auto lines = host.LinesWith("Statistics history is full, dropping 1 oldest record(s)");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 500);
}

TEST_F(StatisticsTest, FailedSaveIsReportedAndKeepsWhatWasStored) {
  ASSERT_EQ(CreateAndConstruct(), sOk);
  ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, 1)), sOk);
  // The file text after the one good registration, used later to show that a failed flush changed
  // nothing.
  const std::string stored = host.PstorText();

  // Creating a node fails, so the registration reports eOutOfSpace and names the StatisticsHistory
  // node in its log line.
  host.persistent->failCreate = yla::eOutOfSpace;
  EXPECT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", false, 2)), yla::eOutOfSpace);
  auto lines = host.LinesWith("agr_mgr\tRegisterAcceptanceFacts() ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("Failed to append node StatisticsHistory"), std::string::npos) << lines[0].text;
  // Applied in memory, but both stored nodes are as they were.
  EXPECT_FALSE(Fact("Eula").accepted);
  EXPECT_EQ(SnapshotTimes(), std::vector<uint64_t>{1});
  for (auto& a : StoredInfo().agreements)
    if (a.id == "Eula") {
      EXPECT_TRUE(a.accepted);
    }

  host.persistent->failCreate = sOk;
  host.persistent->failFlush = yla::eMediaError;
  // The nodes are built but the write fails; both the registration and the later Send return the
  // flush error.
  EXPECT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", false, 3)), yla::eMediaError);
  EXPECT_EQ(host.PstorText(), stored);
  EXPECT_EQ(Send(), yla::eMediaError);

  host.persistent->failFlush = sOk;
  ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", false, 4)), sOk);
  EXPECT_EQ(host.persistent->ChildNames(), (std::vector<std::string>{"StatisticsHistory", "AgreementsInfo"}));
  // Snapshot 2 is missing because its node was never created. Snapshot 3 stayed in the document
  // after its failed flush and reached the file with snapshot 4's write.
  EXPECT_EQ(SnapshotTimes(), (std::vector<uint64_t>{1, 3, 4}));
}

// One thread registers 20 facts alternating Eula (odd t) and Vesk (even t) while another sends 20
// times and checks permissions; no call may fail.
TEST_F(StatisticsTest, StatisticsTaskLikeCallersMayRaceWithRegistrations) {
  ASSERT_EQ(CreateAndConstruct(MakeSettings("v1", 1)), sOk);
  auto sender = Face<IStatisticSender>();
  auto checker = Face<IPermissionsChecker>();
  std::atomic<bool> failed{false};
  std::thread registering([&] {
    for (uint64_t t = 1; t <= 20; ++t)
      if (manager->RegisterAcceptanceFact(MakeFact(t % 2 ? "Eula" : "Vesk", true, t)) != sOk) failed = true;
  });
  std::thread sending([&] {
    for (int i = 0; i < 20; ++i) {
      if (sender->SendAgreementsStatistics() != sOk) failed = true;
      checker->CheckPermission(11);
    }
  });
  registering.join();
  sending.join();
  EXPECT_FALSE(failed.load());
  // With a limit of 1 and the checker allowing, one more send hands each remaining record over
  // once and so drops them all.
  ASSERT_EQ(sender->SendAgreementsStatistics(), sOk);
  EXPECT_TRUE(StoredHistory().records.empty());
  EXPECT_EQ(checker->CheckPermission(11), sOk);
}

}  // namespace
}  // namespace testing
}  // namespace agreements
}  // namespace licensing
