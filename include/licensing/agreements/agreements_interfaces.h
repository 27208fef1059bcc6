#pragma once
// The interfaces the agreements library answers: the manager's faces, the
// permission checkers of each product area, and the acceptance-change events.
#include <cstdint>

#include "licensing/agreements/agreements_structures.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"

namespace licensing {
namespace agreements {

struct IAgreementsManager : yla::IObject {
  static constexpr yla::iid_t IID = 0x6fb48615;
  virtual yla::result_t GetAgreements(yla::vector_t<Agreement>& out) = 0;
  virtual yla::result_t RegisterAcceptanceFact(const AcceptanceFact& fact) = 0;
  virtual yla::result_t RegisterAcceptanceFacts(const yla::vector_t<AcceptanceFact>& facts) = 0;
  // 0x8000004c for an agreement that is not configured; out stays as it was.
  virtual yla::result_t GetAcceptanceFact(const yla::string_t& agreementId, AcceptanceFact& out) = 0;
  virtual yla::result_t GetAllAcceptanceFacts(yla::vector_t<AcceptanceFact>& out) = 0;

 protected:
  ~IAgreementsManager() = default;
};

struct IAgreementsManagerConstruct : yla::IObject {
  static constexpr yla::iid_t IID = 0x869f8511;
  virtual yla::result_t Construct(const AgreementsManagerSettings& settings) = 0;

 protected:
  ~IAgreementsManagerConstruct() = default;
};

struct IAgreementsManagerSettings : yla::IObject {
  static constexpr yla::iid_t IID = 0x599793eb;
  virtual yla::result_t SetSettings(const AgreementsManagerSettings& settings) = 0;
  // Not offered: 0x80000043.
  virtual yla::result_t GetSettings(AgreementsManagerSettings& out) = 0;

 protected:
  ~IAgreementsManagerSettings() = default;
};

// 0 when the feature is permitted, 1 when it is not.
struct IPermissionsChecker : yla::IObject {
  static constexpr yla::iid_t IID = 0x9cf7b244;
  virtual yla::result_t CheckPermission(uint32_t featureId) = 0;

 protected:
  ~IPermissionsChecker() = default;
};

struct IStatisticSender : yla::IObject {
  static constexpr yla::iid_t IID = 0xad548409;
  virtual yla::result_t SendAgreementsStatistics() = 0;

 protected:
  ~IStatisticSender() = default;
};

// A subscriber's sink; its result is ignored.
struct IAcceptanceFactChangedEvent : yla::IObject {
  static constexpr yla::iid_t IID = 0xffcc79a5;
  virtual yla::result_t OnAcceptanceFactChanged(const AcceptanceFact& fact) = 0;

 protected:
  ~IAcceptanceFactChangedEvent() = default;
};

struct IAcceptanceFactChangedEventSubscription : yla::IObject {
  static constexpr yla::iid_t IID = 0xf501f231;
  virtual yla::result_t Subscribe(IAcceptanceFactChangedEvent* sink) = 0;
  // 0 when detached, 1 when a call to the sink is still running (it is
  // released when that call ends), 0x8000004c when the sink is not subscribed.
  virtual yla::result_t Unsubscribe(IAcceptanceFactChangedEvent* sink) = 0;
  // Detaches and waits for a running call to the sink; never from inside that call.
  virtual yla::result_t UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) = 0;

 protected:
  ~IAcceptanceFactChangedEventSubscription() = default;
};

struct IBatchEventSender : yla::IObject {
  static constexpr yla::iid_t IID = 0xe71c484b;
  // Queues copies of [first, last).
  virtual yla::result_t Push(const AcceptanceFact* first, const AcceptanceFact* last) = 0;
  // Delivers everything queued, on the calling thread.
  virtual yla::result_t SendBatch() = 0;

 protected:
  ~IBatchEventSender() = default;
};

// Class ids of the library.
constexpr yla::clsid_t kAgreementsManagerClsid = 0x363cdee0;
constexpr yla::clsid_t kAcceptanceFactChangedEventDispatcherClsid = 0xf65af14b;
constexpr yla::clsid_t kStatisticSendTaskClsid = 0xd02d11a3;
constexpr yla::clsid_t kSettingsUpgraderClsid = 0x98010b85;

}  // namespace agreements

namespace facade {
namespace product {

struct UserAgreementRecord {
  yla::string_t agreementId;
  yla::string_t version;
  bool accepted = false;
};

struct IUserAgreementsProvider : yla::IObject {
  static constexpr yla::iid_t IID = 0x11875ca6;
  virtual yla::result_t GetAllUserAgreements(yla::vector_t<UserAgreementRecord>& out) = 0;

 protected:
  ~IUserAgreementsProvider() = default;
};

}  // namespace product
}  // namespace facade
}  // namespace licensing

namespace vesk {
namespace requirements {

struct IPermissionsChecker : yla::IObject {
  static constexpr yla::iid_t IID = 0xfe47376c;
  virtual yla::result_t CheckPermission(uint32_t featureId) = 0;

 protected:
  ~IPermissionsChecker() = default;
};

}  // namespace requirements
}  // namespace vesk

namespace in_product_marketing {
namespace requirements {

struct IPermissionsChecker : yla::IObject {
  static constexpr yla::iid_t IID = 0xeae8fa8a;
  virtual yla::result_t CheckPermission(uint32_t featureId) = 0;

 protected:
  ~IPermissionsChecker() = default;
};

struct AgreementFactRecord {
  yla::string_t agreementId;
  yla::string_t version;
  bool accepted = false;
};

struct IAgreementFactsProvider : yla::IObject {
  static constexpr yla::iid_t IID = 0xbc641aad;
  virtual yla::result_t GetAgreementFacts(yla::vector_t<AgreementFactRecord>& out) = 0;

 protected:
  ~IAgreementFactsProvider() = default;
};

}  // namespace requirements
}  // namespace in_product_marketing

namespace rnx {
namespace requirements {

struct IPermissionsChecker : yla::IObject {
  static constexpr yla::iid_t IID = 0xe844274f;
  virtual yla::result_t CheckPermission(uint32_t featureId) = 0;

 protected:
  ~IPermissionsChecker() = default;
};

}  // namespace requirements
}  // namespace rnx
