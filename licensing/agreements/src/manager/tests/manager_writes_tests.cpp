// How often the manager writes the host's file, and what the file holds after
// an operation that stores, also when a save or the write fails.
#include <functional>

#include "manager_fixture.h"

namespace licensing {
namespace agreements {
namespace testing {
namespace {

using yla::sOk;

class WritesTest : public ManagerTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Create(), sOk);
    ASSERT_EQ(host.dispatcher->Subscribe(&sink), sOk);
  }
  void TearDown() override { host.dispatcher->Unsubscribe(&sink); }

  int Writes() const { return host.persistent->flushes.load(); }
  bool FileHoldsTheWholeDocument() {
    const std::string written = host.PstorText();
    EXPECT_EQ(host.document->Flush(), sOk);  // prints what the document holds now
    return host.PstorText() == written;
  }
  static bool EulaAccepted(const persistent::AgreementsInfo& info) {
    for (auto& a : info.agreements)
      if (a.id == "Eula") return a.accepted;
    return false;
  }

  RecordingSink sink;
};

// A registration saves a snapshot and the agreements' states; both must reach
// the file in one write, and operations that store nothing write nothing.
TEST_F(WritesTest, EveryOperationThatStoresWritesTheFileOnceAndWhole) {
  auto settings = Face<IAgreementsManagerSettings>();
  auto construct = Face<IAgreementsManagerConstruct>();
  auto statistics = Face<IStatisticSender>();
  struct Step {
    const char* what;
    std::function<yla::result_t()> run;
    yla::result_t result;
    int writes;
    uint32_t snapshots;  // in the file afterwards
  } steps[] = {
      {"construct with nothing stored", [&] { return construct->Construct(MakeSettings()); }, sOk, 0, 0},
      {"one fact", [&] { return manager->RegisterAcceptanceFact(MakeFact("Eula", true, 10)); }, sOk, 1, 1},
      {"the same fact again", [&] { return manager->RegisterAcceptanceFact(MakeFact("Eula", true, 10)); }, sOk, 1, 2},
      {"a batch", [&] { return Register({MakeFact("Eula", true, 20), MakeFact("Vesk", true, 20)}); }, sOk, 1, 3},
      {"an empty batch", [&] { return Register({}); }, sOk, 0, 3},
      {"an unknown agreement", [&] { return Register({MakeFact("Nope", true)}); }, yla::eInvalidArgument, 0, 3},
      {"settings that change no version", [&] { return settings->SetSettings(MakeSettings()); }, sOk, 0, 3},
      {"settings that reset a fact", [&] { return settings->SetSettings(MakeSettings("v2")); }, sOk, 1, 4},
      {"a statistics send", [&] { return statistics->SendAgreementsStatistics(); }, sOk, 1, 4},
  };
  for (const Step& step : steps) {
    const int before = Writes();
    EXPECT_EQ(step.run(), step.result) << step.what;
    EXPECT_EQ(Writes() - before, step.writes) << step.what;
    EXPECT_EQ(FileHistory().records.size(), step.snapshots) << step.what;
    if (step.writes) {
      EXPECT_TRUE(FileHoldsTheWholeDocument()) << step.what;
    }
  }
}

// A failed save or write is reported; the facts stay applied in memory, nothing
// is announced, and the file holds the agreements' states as they were. A
// snapshot that was saved whole is stored even when the states then fail.
TEST_F(WritesTest, FailedSaveOrWriteIsReportedAndTheFileKeepsTheStoredStates) {
  ASSERT_EQ(Face<IAgreementsManagerConstruct>()->Construct(MakeSettings()), sOk);
  struct Case {
    const char* what;
    const char* failCreateOf;
    yla::result_t failCreate;
    yla::result_t failFlush;
    int writes;
    uint32_t newSnapshots;  // in the file
  } cases[] = {
      {"the snapshot cannot be saved", "StatisticsHistory", yla::eOutOfSpace, sOk, 0, 0},
      {"the states cannot be saved", "AgreementsInfo", yla::eOutOfSpace, sOk, 1, 1},
      {"the file cannot be written", "", sOk, yla::eMediaError, 1, 0},
  };
  for (const Case& c : cases) {
    host.persistent->failCreate = sOk;
    host.persistent->failFlush = sOk;
    ASSERT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", true, 1)), sOk) << c.what;
    ASSERT_TRUE(EulaAccepted(FileInfo())) << c.what;
    const size_t snapshots = FileHistory().records.size();
    const size_t announced = sink.Seen().size();
    const int before = Writes();

    host.persistent->failCreateOf = c.failCreateOf;
    host.persistent->failCreate = c.failCreate;
    host.persistent->failFlush = c.failFlush;
    EXPECT_EQ(manager->RegisterAcceptanceFact(MakeFact("Eula", false, 2)),
              c.failCreate ? c.failCreate : c.failFlush)
        << c.what;
    EXPECT_EQ(Writes() - before, c.writes) << c.what;
    EXPECT_FALSE(Fact("Eula").accepted) << c.what;
    EXPECT_EQ(sink.Seen().size(), announced) << c.what;
    EXPECT_EQ(FileHistory().records.size(), snapshots + c.newSnapshots) << c.what;
    EXPECT_TRUE(EulaAccepted(FileInfo())) << c.what;
  }
}

}  // namespace
}  // namespace testing
}  // namespace agreements
}  // namespace licensing
