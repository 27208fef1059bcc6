#pragma once
// The factory objects that the class-id getters of the remote calls hand out.
#include <cstddef>

#include "yla/rtl/object/interfaces.h"

namespace yla {
namespace remote {

typedef result_t (*CreateFn)(IServiceLocator* locator, iid_t iid, void** out);

struct ClassRow {
  clsid_t clsid;
  CreateFn create;
};

// A new factory object whose CreateInstance is `create`.
result_t NewClassFactory(IServiceLocator* locator, CreateFn create, IObjectFactory** out);

// The factory of the row for clsid; 0x80000043 and a null out for any other id.
template <size_t N>
result_t AskRows(const ClassRow (&rows)[N], IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  if (!out) return eInvalidArgument;
  for (const ClassRow& row : rows) {
    if (row.clsid == clsid) return NewClassFactory(locator, row.create, out);
  }
  *out = nullptr;
  return eNotImplemented;
}

}  // namespace remote
}  // namespace yla
