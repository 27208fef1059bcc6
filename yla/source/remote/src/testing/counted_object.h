#pragma once
// An object of one interface that counts its own references, so that a test
// can see what the remote side keeps and gives back.
#include <atomic>
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/result/result.h"

namespace yla {
namespace testing {

template <class I>
class Counted : public I {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == 0 || iid == I::IID) {
      *out = static_cast<I*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }
  std::atomic<uint32_t> refs{1};
};

}  // namespace testing
}  // namespace yla
