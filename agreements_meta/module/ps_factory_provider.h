#pragma once
// Offers the proxy/stub factories of the four remotable agreements interfaces.
// The table is static, so nothing can be registered or removed.
#include "yla/rtl/object/object.h"
#include "yla/system/interfaces/ps_factory.h"

namespace licensing {
namespace agreements {

// Makes the psfactory of one interface, bound to the locator.
typedef yla::result_t (*PSFactoryCreator)(yla::IServiceLocator* locator, yla::IPSFactory** out);

struct PSFactoryRow {
  yla::iid_t iid;
  PSFactoryCreator create;
};

constexpr uint32_t kPSFactoryRowCount = 4;
// The interface table, in the order EnumerateIds lists it.
extern const PSFactoryRow kPSFactoryRows[kPSFactoryRowCount];

class AgreementsPSFactoryProvider : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                                    public yla::IPSFactoryProvider {
 public:
  using interfaces = yla::InterfaceList<yla::Face<yla::IPSFactoryProvider, yla::IPSFactoryRegistry>>;

  explicit AgreementsPSFactoryProvider(yla::IServiceLocator* locator);

  yla::result_t RegisterFactory(yla::iid_t iid, yla::IPSFactory* factory) override;
  yla::result_t UnregisterFactory(yla::iid_t iid) override;
  yla::result_t GetFactory(yla::iid_t iid, yla::IPSFactory** out) override;
  yla::result_t EnumerateIds(yla::vector_t<uint32_t>* ids) override;
};

}  // namespace agreements
}  // namespace licensing
