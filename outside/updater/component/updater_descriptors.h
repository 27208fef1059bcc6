#pragma once
// Descriptors of the filter records and of the client identity record, which
// the host builds and the serializers read. Constant tables: any thread.
#include <cstdint>

#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/meta_info.h"

namespace updater_module {

constexpr yla::clsid_t kUpdaterMetaInfoClsid = 0x3a9e5c71;

class UpdaterMetaInfoProvider : public yla::ObjectRootEx<yla::AllocatorStrategy>, public yla::IMetaInfoProvider {
 public:
  using interfaces = yla::InterfaceList<yla::IMetaInfoProvider>;
  static constexpr yla::clsid_t CLSID = kUpdaterMetaInfoClsid;

  explicit UpdaterMetaInfoProvider(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

  yla::result_t EnumerateIds(yla::vector_t<uint32_t>* ids) override;
  yla::result_t GetMetaInfo(uint32_t id, const yla::SerObjDescriptor** out) override;
  yla::result_t RegisterMetaInfo(const yla::SerObjDescriptor*) override { return yla::eNotImplemented; }
  yla::result_t UnregisterMetaInfo(uint32_t) override { return yla::eNotImplemented; }
};

const yla::SerObjDescriptor* FindUpdaterDescriptor(uint32_t id);

}  // namespace updater_module
