#pragma once
// Holds the agreements listed by the host's rules with the newest acceptance
// fact for each, works out which features those facts allow, and records
// which agreement statistics went to the network-statement client.
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "licensing/agreements/agreements_interfaces.h"
#include "licensing/agreements/persistent_records.h"
#include "manager/persistent_data.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace licensing {
namespace agreements {


class AgreementsManager : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                          public IAgreementsManager,
                          public IAgreementsManagerConstruct,
                          public IAgreementsManagerSettings,
                          public IPermissionsChecker,
                          public vesk::requirements::IPermissionsChecker,
                          public in_product_marketing::requirements::IPermissionsChecker,
                          public rnx::requirements::IPermissionsChecker,
                          public in_product_marketing::requirements::IAgreementFactsProvider,
                          public IStatisticSender,
                          public facade::product::IUserAgreementsProvider {
 public:
  using interfaces =
      yla::InterfaceList<IAgreementsManager, IAgreementsManagerConstruct, IAgreementsManagerSettings,
                         licensing::agreements::IPermissionsChecker, vesk::requirements::IPermissionsChecker,
                         in_product_marketing::requirements::IPermissionsChecker,
                         rnx::requirements::IPermissionsChecker,
                         in_product_marketing::requirements::IAgreementFactsProvider, IStatisticSender,
                         facade::product::IUserAgreementsProvider>;
  static constexpr yla::clsid_t CLSID = kAgreementsManagerClsid;
  // Most snapshots the statistics history keeps.
  static constexpr uint32_t kMaxHistoryRecords = 100;

  explicit AgreementsManager(yla::IServiceLocator* locator);
  virtual ~AgreementsManager();

  // IAgreementsManager
  yla::result_t GetAgreements(yla::vector_t<Agreement>& out) override;
  yla::result_t RegisterAcceptanceFact(const AcceptanceFact& fact) override;
  yla::result_t RegisterAcceptanceFacts(const yla::vector_t<AcceptanceFact>& facts) override;
  yla::result_t GetAcceptanceFact(const yla::string_t& agreementId, AcceptanceFact& out) override;
  yla::result_t GetAllAcceptanceFacts(yla::vector_t<AcceptanceFact>& out) override;
  // IAgreementsManagerConstruct
  yla::result_t Construct(const AgreementsManagerSettings& settings) override;
  // IAgreementsManagerSettings
  yla::result_t SetSettings(const AgreementsManagerSettings& settings) override;
  yla::result_t GetSettings(AgreementsManagerSettings& out) override;
  // The four permission checkers
  yla::result_t CheckPermission(uint32_t featureId) override;
  // IAgreementFactsProvider
  yla::result_t GetAgreementFacts(
      yla::vector_t<in_product_marketing::requirements::AgreementFactRecord>& out) override;
  // IStatisticSender
  yla::result_t SendAgreementsStatistics() override;
  // IUserAgreementsProvider
  yla::result_t GetAllUserAgreements(yla::vector_t<facade::product::UserAgreementRecord>& out) override;

 private:
  struct AgreementRecord {
    Agreement agreement;
    uint64_t modificationTime = 0;  // UTC in 100-ns ticks from 1601-01-01; stays 0 until a fact is known
    bool accepted = false;
    // Rules of featureRules that name this agreement, by identity.
    std::vector<const FeatureRule*> dependentRules;
  };
  typedef std::unordered_map<yla::string_t, AgreementRecord> AgreementMap;
  typedef std::unordered_set<uint32_t> FeatureSet;

  void ApplySettings(const AgreementsManagerSettings& settings, bool notify);
  void ApplyAcceptanceFacts(const AcceptanceFact* first, const AcceptanceFact* last, bool notify);
  void TraceSettings(const AgreementsManagerSettings& settings);
  void TraceRecord(const AgreementRecord& record);
  // Both change the storage's memory only; the caller flushes once.
  void SaveStatisticsSnapshot();
  void SaveAgreementsInfo();

  static bool IsRuleSatisfied(const FeatureRule& rule, const AgreementMap& agreements);
  // Whether any rule of the feature holds (a feature may have several rules).
  static bool IsFeaturePermitted(uint32_t featureId, const yla::vector_t<FeatureRule>& rules,
                                 const AgreementMap& agreements);

  PersistentData m_persistentData;
  yla::objptr_t<IBatchEventSender> m_batchEventSender;

  std::recursive_mutex m_managerLock;  // agreements, rules, send count and all storage work
  AgreementMap m_agreements;
  yla::vector_t<FeatureRule> m_featureRules;
  uint32_t m_statisticSendCount = 0;

  std::recursive_mutex m_permissionsLock;  // m_permittedFeatures only; taken after m_managerLock
  FeatureSet m_permittedFeatures;
};

}  // namespace agreements
}  // namespace licensing
