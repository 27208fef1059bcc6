#pragma once
// The updater: the settings of the update sources and the subscribers that
// check and apply the components a run installs.
//
// Threads: any. The host sets the settings and subscribes on its main thread;
// the task reads the settings and notifies from its worker. m_mutex guards the
// settings and the list of subscribers; a subscriber is called on the
// notifying thread without that lock held, so it may unsubscribe.
#include <mutex>
#include <vector>

#include "outside/updater/updater_records.h"
#include "yla/rtl/object/object.h"

namespace updater_module {

// Between the task and the updater of the same locator.
struct IUpdaterNotify : yla::IObject {
  static constexpr yla::iid_t IID = 0x4e1d7a21;
  // Each subscriber checks the component; the first failure is returned.
  virtual yla::result_t NotifyInstalled(const updater::UpdateInfo* info) = 0;
  virtual yla::result_t NotifyApply(const yla::wstring_t& component) = 0;

 protected:
  ~IUpdaterNotify() = default;
};

class Updater : public yla::ObjectRootEx<yla::AllocatorStrategy>,
                public updater::IUpdaterConstruct,
                public updater::IUpdaterSettingsAccess,
                public updater::IUpdateEventsSource,
                public IUpdaterNotify {
 public:
  using interfaces = yla::InterfaceList<updater::IUpdaterConstruct, updater::IUpdaterSettingsAccess,
                                        updater::IUpdateEventsSource, IUpdaterNotify>;
  static constexpr yla::clsid_t CLSID = updater::kUpdaterClsid;

  explicit Updater(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}
  ~Updater();

  yla::result_t Construct(const updater::UpdaterSettings* settings) override;
  yla::result_t SetSettings(const updater::UpdaterSettings* settings) override;
  yla::result_t GetSettings(updater::UpdaterSettings* settings) override;
  yla::result_t Subscribe(updater::IUpdateEvents* sink) override;
  yla::result_t Unsubscribe(updater::IUpdateEvents* sink) override;
  yla::result_t NotifyInstalled(const updater::UpdateInfo* info) override;
  yla::result_t NotifyApply(const yla::wstring_t& component) override;

 private:
  std::vector<updater::IUpdateEvents*> Subscribers();

  std::mutex m_mutex;
  updater::UpdaterSettings m_settings;
  std::vector<updater::IUpdateEvents*> m_sinks;  // one reference each
};

}  // namespace updater_module
