#pragma once
// The sink the updater tells about installed components: new configuration
// files of the utility ("LPXC") and of the network-statement client ("VESK").
#include <QString>

#include "outside/updater/updater_records.h"
#include "yla/rtl/object/object.h"

class QNimbleContainer;
class IUpdaterConfigurationModel;

namespace larkspan {
namespace processor {

class LpxcUpdateEventsSubsriber : public yla::SimpleObjectBase<yla::NoServiceStrategy, updater::IUpdateEvents> {
 public:
  LpxcUpdateEventsSubsriber(yla::IServiceLocator* locator, QNimbleContainer* container,
                            IUpdaterConfigurationModel* model);

  yla::result_t OnEventsReserved() override { return yla::sOk; }
  yla::result_t CheckInstalledComponent(const updater::UpdateInfo* info) override;
  yla::result_t ApplyUpdatedConfig(const yla::wstring_t& component) override;

  const QString& UpdaterXmlPath() const { return m_updaterXmlPath; }
  const QString& LocaleProductsPath() const { return m_localeProductsPath; }

 private:
  yla::IServiceLocator* m_locator;
  QNimbleContainer* m_container;
  [[maybe_unused]] IUpdaterConfigurationModel* m_model;
  QString m_updaterXmlPath;
  QString m_localeProductsPath;
};

// The first file of the list named exactly `name`, or null.
const updater::FileInfo* FindFile(const yla::vector_t<updater::FileInfo>& files, std::u16string_view name);

}  // namespace processor
}  // namespace larkspan
