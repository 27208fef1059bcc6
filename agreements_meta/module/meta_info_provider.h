#pragma once
// Publishes the descriptors of the agreements structures by serialization id.
// The table is static, so nothing can be registered or removed.
#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/meta_info.h"

namespace licensing {
namespace agreements {

class AgreementsMetaInfoProvider : public yla::ObjectRootEx<yla::AllocatorStrategy>,
                                   public yla::IMetaInfoProvider,
                                   public yla::IMetaInfoRegistry {
 public:
  using interfaces = yla::InterfaceList<yla::IMetaInfoProvider, yla::IMetaInfoRegistry>;

  explicit AgreementsMetaInfoProvider(yla::IServiceLocator* locator);

  // IMetaInfoProvider
  yla::result_t EnumerateIds(yla::vector_t<uint32_t>* ids) override;
  // Also the IMetaInfoRegistry operation of the same form.
  yla::result_t GetMetaInfo(uint32_t id, const yla::SerObjDescriptor** out) override;
  yla::result_t RegisterMetaInfo(const yla::SerObjDescriptor* descriptor) override;
  yla::result_t UnregisterMetaInfo(uint32_t id) override;

  // IMetaInfoRegistry
  yla::result_t RegisterMetaInfo(uint32_t id, const yla::SerObjDescriptor* descriptor) override;
};

}  // namespace agreements
}  // namespace licensing
