#pragma once
// The class-id switch of the agreements library.
#include "yla/rtl/object/interfaces.h"

namespace licensing {
namespace agreements {

// A fresh factory for one of the library's four classes, or 0x80000043 and a
// null out for any other class id.
yla::result_t AgreementsGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out);

}  // namespace agreements
}  // namespace licensing
