/*
 * Maps a class id to the factory maker of one of the library's four classes.
 * AgreementsGetObjectFactory scans kClasses in order and hands the locator and out pointer to the
 * first matching row's maker. For an unknown id it nulls the out pointer and returns
 * eNotImplemented.
 */
#include "module/agreements_module.h"

#include "events/acceptance_fact_dispatcher.h"
#include "manager/agreements_manager.h"
#include "statistics/statistic_send_task.h"
#include "upgrader/settings_upgrader.h"
#include "yla/rtl/object/object.h"

namespace licensing {
namespace agreements {

namespace {

struct ClassRow {
  yla::clsid_t clsid;
  yla::result_t (*make)(yla::IServiceLocator*, yla::IObjectFactory**);
};

const ClassRow kClasses[] = {
    {AgreementsManager::CLSID, &yla::MakeClassFactory<AgreementsManager>},
    {AcceptanceFactChangedEventDispatcher::CLSID, &yla::MakeClassFactory<AcceptanceFactChangedEventDispatcher>},
    {StatisticSendTask::CLSID, &yla::MakeClassFactory<StatisticSendTask>},
    {SettingsUpgrader::CLSID, &yla::MakeClassFactory<SettingsUpgrader>},
};

}  // namespace

yla::result_t AgreementsGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out) {
  // A null out is refused before the table is searched, so nothing is written through it.
  if (!out) return yla::eInvalidArgument;
  for (const ClassRow& row : kClasses)
    if (row.clsid == clsid) return row.make(locator, out);
  *out = nullptr;
  return yla::eNotImplemented;
}

}  // namespace agreements
}  // namespace licensing
