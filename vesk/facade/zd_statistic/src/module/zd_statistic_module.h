#pragma once
// The class-id switch of the statistics sender library.
#include "yla/rtl/object/interfaces.h"

namespace vesk {
namespace zd_statistic {

// A fresh factory for the sender's class id, or 0x80000043 and a null out.
yla::result_t ZdStatisticGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out);

}  // namespace zd_statistic
}  // namespace vesk
