#pragma once
// The sink the updater tells about installed components: new configuration
// files of the utility ("LPXC") and of the network-statement client ("VESK").
//
// Thread affinity: the updater calls both operations on its own threads; the
// configuration manager is used on the container's (main) thread only. A call
// from another thread is handed to the main thread through the run's channel
// and waited for, until ReleaseHandOvers: once the main loop has ended nothing
// would deliver it, so from then on a hand-over fails at once.
#include <QString>

#include <memory>

#include "outside/updater/updater_records.h"
#include "yla/rtl/object/object.h"

class QNimbleContainer;
class IUpdaterConfigurationModel;

namespace larkspan {
namespace services {
class QtWorkQueue;
}

namespace processor {

class LpxcUpdateEventsSubsriber : public yla::SimpleObjectBase<yla::NoServiceStrategy, updater::IUpdateEvents> {
 public:
  LpxcUpdateEventsSubsriber(yla::IServiceLocator* locator, QNimbleContainer* container,
                            IUpdaterConfigurationModel* model, std::shared_ptr<services::QtWorkQueue> channel);

  yla::result_t OnEventsReserved() override { return yla::sOk; }
  yla::result_t CheckInstalledComponent(const updater::UpdateInfo* info) override;
  yla::result_t ApplyUpdatedConfig(const yla::wstring_t& component) override;

  const QString& UpdaterXmlPath() const { return m_updaterXmlPath; }
  const QString& LocaleProductsPath() const { return m_localeProductsPath; }

  // Any thread, once the main loop has ended: the waiting hand-overs and every
  // later one fail, and nothing of them runs afterwards.
  void ReleaseHandOvers();

  struct HandOvers;

 private:
  template <class F>
  void OnContainerThread(F&& work);

  yla::IServiceLocator* m_locator;
  QNimbleContainer* m_container;
  [[maybe_unused]] IUpdaterConfigurationModel* m_model;
  QString m_updaterXmlPath;
  QString m_localeProductsPath;
  std::shared_ptr<services::QtWorkQueue> m_channel;
  std::shared_ptr<HandOvers> m_handOvers;
};

// The first file of the list named exactly `name`, or null.
const updater::FileInfo* FindFile(const yla::vector_t<updater::FileInfo>& files, std::u16string_view name);

}  // namespace processor
}  // namespace larkspan
