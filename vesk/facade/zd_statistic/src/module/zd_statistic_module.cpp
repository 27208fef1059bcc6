/*
 * Hands out a class factory for the statistics sender's class id; any other id gets
 * eNotImplemented with a null out, and a null out gets eInvalidArgument.
 */
#include "module/zd_statistic_module.h"

#include "sender/zd_statistic_sender.h"
#include "yla/rtl/object/object.h"

namespace vesk {
namespace zd_statistic {

yla::result_t ZdStatisticGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  // Only this one class id is served, so each new creatable class needs its own branch here.
  if (clsid == ZdStatisticSenderImpl::CLSID) return yla::MakeClassFactory<ZdStatisticSenderImpl>(locator, out);
  *out = nullptr;
  return yla::eNotImplemented;
}

}  // namespace zd_statistic
}  // namespace vesk
