/*
 * Provides the shared setup for the manager tests: builders for agreements, rules, settings and
 * facts, a sink that records change events, and the ManagerTest base. ManagerTest creates the
 * manager on an AgreementsHost and reads back what the manager stored. Tests call Create or
 * CreateAndConstruct first, and Face, Permitted and Fact then go through that manager.
 * StoredHistory and StoredInfo deserialize nodes from the host's manager storage node. FileHistory
 * and FileInfo instead parse the host's persisted text.
 */
#pragma once
// A manager under the test host, with a small rules table:
//   agreements Eula v1, Vesk v1, Ipm v2;
//   feature 10: [Eula] or [Eula, Vesk]; 11: [Eula, Vesk]; 12: no sets;
//   13: one empty set; 20: [Ipm]; 21: [Vesk], and another rule 21: [Ipm].
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "manager/agreements_manager.h"
#include "testing/agreements_host.h"

namespace licensing {
namespace agreements {
namespace testing {

inline Agreement MakeAgreement(const char* id, const char* version, const char* tag = "") {
  Agreement a;
  a.id = id;
  a.version = version;
  a.tag = tag;
  return a;
}

// Each inner list becomes one RequiredAgreements set. An empty outer list gives a rule with no
// sets, as for feature 12, while {{}} gives one set with no agreements, as for feature 13.
inline FeatureRule MakeRule(uint32_t featureId, std::initializer_list<std::initializer_list<const char*>> sets) {
  FeatureRule rule;
  rule.featureId = featureId;
  for (auto& set : sets) {
    RequiredAgreements required;
    for (const char* id : set) required.agreements.push_back(yla::string_t(id));
    rule.requiredAgreementsSet.push_back(required);
  }
  return rule;
}

// Only the Eula version and the statistics send count vary between calls; the send timeout is
// always 3600.
inline AgreementsManagerSettings MakeSettings(const char* eulaVersion = "v1", uint32_t sendCount = 2) {
  AgreementsManagerSettings s;
  AgreementsConfiguration& d = s.agreementsData;
  d.existingAgreements.push_back(MakeAgreement("Eula", eulaVersion, "license.txt"));
  d.existingAgreements.push_back(MakeAgreement("Vesk", "v1", "vesk.txt"));
  d.existingAgreements.push_back(MakeAgreement("Ipm", "v2"));
  d.veskRules.push_back(MakeRule(10, {{"Eula"}, {"Eula", "Vesk"}}));
  d.veskRules.push_back(MakeRule(11, {{"Eula", "Vesk"}}));
  d.ipmRules.push_back(MakeRule(12, {}));
  d.ipmRules.push_back(MakeRule(13, {{}}));
  d.rnxRules.push_back(MakeRule(20, {{"Ipm"}}));
  d.rules.push_back(MakeRule(21, {{"Vesk"}}));
  d.rules.push_back(MakeRule(21, {{"Ipm"}}));
  s.agreementStatisticSendPolicy.count = sendCount;
  s.agreementStatisticSendPolicy.timeout = 3600;
  return s;
}

// The default date is the value the facts tests expect to see traced as 2022-06-18T04:26:40.000Z.
inline AcceptanceFact MakeFact(const char* id, bool accepted, uint64_t date = 133000000000000000ull) {
  AcceptanceFact f;
  f.agreementId = id;
  f.accepted = accepted;
  f.factModiticationDate = date;
  return f;
}

// Keeps every fact it is called with, in order.
class RecordingSink : public IAcceptanceFactChangedEvent {
 public:
  // The count only tracks references and Release never deletes the sink, because each sink lives
  // in a test's own scope.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (iid != 0 && iid != IAcceptanceFactChangedEvent::IID) {
      *out = nullptr;
      return yla::eNoInterface;
    }
    *out = static_cast<IAcceptanceFactChangedEvent*>(this);
    AddRef();
    return yla::sOk;
  }
  // The mutex lets events arrive on a thread other than the one calling Seen.
  yla::result_t OnAcceptanceFactChanged(const AcceptanceFact& fact) override {
    std::lock_guard<std::mutex> lock(mutex);
    facts.push_back(fact);
    return yla::sOk;
  }
  // Returns a copy of id/state pairs, so comparisons run without holding the lock.
  std::vector<std::pair<std::string, bool>> Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<std::string, bool>> seen;
    for (auto& f : facts) seen.emplace_back(f.agreementId.c_str(), f.accepted);
    return seen;
  }
  std::atomic<uint32_t> refs{1};
  std::mutex mutex;
  std::vector<AcceptanceFact> facts;
};

// The host is declared before the manager, so the manager is destroyed and released first, while
// the host's services still exist.
class ManagerTest : public ::testing::Test {
 protected:
  // A new manager on the host; the previous one, if any, is released first.
  yla::result_t Create() {
    manager.reset();
    return yla::CreateObject<AgreementsManager>(host.Locator(), IAgreementsManager::IID, manager.receive_void());
  }
  // Construct is reached through the IAgreementsManagerConstruct face. A failed creation returns
  // its result before Construct is tried.
  yla::result_t CreateAndConstruct(const AgreementsManagerSettings& settings = MakeSettings()) {
    yla::result_t r = Create();
    if (yla::Failed(r)) return r;
    return Face<IAgreementsManagerConstruct>()->Construct(settings);
  }
  template <class I>
  yla::objptr_t<I> Face() {
    yla::objptr_t<I> face;
    EXPECT_EQ(manager->QueryInterface(I::IID, face.receive_void()), yla::sOk);
    return face;
  }
  yla::result_t Register(std::initializer_list<AcceptanceFact> facts) {
    yla::vector_t<AcceptanceFact> v;
    for (auto& f : facts) v.push_back(f);
    return manager->RegisterAcceptanceFacts(v);
  }
  // The permitted features among those the rules name, and 99 which none names.
  std::vector<uint32_t> Permitted() {
    std::vector<uint32_t> permitted;
    auto checker = Face<IPermissionsChecker>();
    for (uint32_t id : {10u, 11u, 12u, 13u, 20u, 21u, 99u})
      if (checker->CheckPermission(id) == yla::sOk) permitted.push_back(id);
    return permitted;
  }
  // If the lookup fails, a test failure is recorded and a default-constructed fact is returned.
  AcceptanceFact Fact(const char* id) {
    AcceptanceFact f;
    EXPECT_EQ(manager->GetAcceptanceFact(yla::string_t(id), f), yla::sOk) << id;
    return f;
  }
  persistent::StatisticsHistory StoredHistory() {
    persistent::StatisticsHistory history;
    LoadNode(kStatisticsHistoryNode, &history, persistent::kStatisticsHistoryDescriptor);
    return history;
  }
  persistent::AgreementsInfo StoredInfo() {
    persistent::AgreementsInfo info;
    LoadNode(kAgreementsInfoNode, &info, persistent::kAgreementsInfoDescriptor);
    return info;
  }
  // The records as the host's file holds them after the last write, not as the
  // storage's memory does; empty before the first write.
  persistent::StatisticsHistory FileHistory() {
    persistent::StatisticsHistory history;
    LoadFileNode(kStatisticsHistoryNode, &history, persistent::kStatisticsHistoryDescriptor);
    return history;
  }
  persistent::AgreementsInfo FileInfo() {
    persistent::AgreementsInfo info;
    LoadFileNode(kAgreementsInfoNode, &info, persistent::kAgreementsInfoDescriptor);
    return info;
  }
  // Returns without touching record when nothing has been written yet, or when the manager node in
  // the file has no child of that name. The manager node itself is opened by a fixed name.
  void LoadFileNode(const char* name, void* record, const yla::SerObjDescriptor& descriptor) {
    const std::string text = host.PstorText();
    if (text.empty()) return;
    yla::objptr_t<yla::IStorage> file, managerNode, node;
    ASSERT_EQ(host.xml->CreateXmlStorageFromText(text.c_str(), file.receive()), yla::sOk);
    ASSERT_EQ(file->OpenNode("0x363cdee0", managerNode.receive()), yla::sOk);
    if (yla::Failed(managerNode->OpenNode(name, node.receive()))) return;
    yla::anyptr_t described(record, &descriptor, nullptr);
    ASSERT_EQ(host.serializer->Deserialize(&described, node.get(), yla::kStorageSkipUniqueId, nullptr), yla::sOk);
  }
  // Unlike LoadFileNode, a missing node here counts as a test failure.
  void LoadNode(const char* name, void* record, const yla::SerObjDescriptor& descriptor) {
    yla::objptr_t<yla::IStorage> node;
    ASSERT_EQ(host.managerNode->OpenNode(name, node.receive()), yla::sOk) << name;
    yla::anyptr_t described(record, &descriptor, nullptr);
    ASSERT_EQ(host.serializer->Deserialize(&described, node.get(), yla::kStorageSkipUniqueId, nullptr), yla::sOk);
  }

  AgreementsHost host;
  yla::objptr_t<IAgreementsManager> manager;
};

}  // namespace testing
}  // namespace agreements
}  // namespace licensing
