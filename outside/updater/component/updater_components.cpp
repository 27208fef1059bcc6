/*
 * Maps a class id to the factory of one of the module's three classes; any other id clears *out
 * and returns eNotImplemented, and a null out gives eInvalidArgument.
 */
#include "component/updater_components.h"

namespace updater_module {

yla::result_t UpdaterGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  switch (clsid) {
    case Updater::CLSID: return yla::MakeClassFactory<Updater>(locator, out);
    case UpdateTask::CLSID: return yla::MakeClassFactory<UpdateTask>(locator, out);
    case UpdaterMetaInfoProvider::CLSID: return yla::MakeClassFactory<UpdaterMetaInfoProvider>(locator, out);
    default:
      *out = nullptr;
      return yla::eNotImplemented;
  }
}

}  // namespace updater_module
