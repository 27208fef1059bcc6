#pragma once
// A table of service objects by interface id and class id, kept sorted. Lives
// inside its locator: AddRef and Release do nothing.
#include <mutex>

#include "yla/system/locator/root_service_locator.h"

namespace yla {

class ServiceTable final : public IServiceLocator, public IServiceRegistry {
 public:
  ServiceTable() = default;
  ServiceTable(const ServiceTable&) = delete;
  ServiceTable& operator=(const ServiceTable&) = delete;
  ~ServiceTable();

  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  result_t QueryInterface(iid_t iid, void** out) override;

  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override;
  result_t RegisterService(clsid_t clsid, const vector_t<uint32_t>& iids, IObject* object) override;
  result_t UnregisterService(clsid_t clsid) override;

  // Takes every entry out and releases the objects outside the mutex.
  void Clear() noexcept;

 private:
  struct Entry {
    iid_t iid;
    clsid_t clsid;
    IObject* object;
  };
  // First entry not less than {iid, clsid}.
  uint32_t LowerBound(iid_t iid, clsid_t clsid) const;
  void ReleaseEntries(vector_t<Entry>& entries) noexcept;

  std::recursive_mutex m_mutex;
  vector_t<Entry> m_entries;
};

}  // namespace yla
