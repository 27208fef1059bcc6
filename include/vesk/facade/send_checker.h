#pragma once
// The network-statement client's send checker, as the modules that hand it
// statistics see it.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/types.h"

namespace vesk {
namespace facade {

// Hands one statistic over for sending; 0 or more counts as sent.
struct IStatisticObjectSender : yla::IObject {
  virtual yla::result_t SendWithConsumer(const yla::anyptr_t& object, const yla::wstring_t& consumer) = 0;
  virtual yla::result_t Send(const yla::anyptr_t& object) = 0;

 protected:
  ~IStatisticObjectSender() = default;
};

// Decides whether statistics of a kind may be sent now; 0 with a sender when they may.
struct ISendChecker : yla::IObject {
  static constexpr yla::iid_t IID = 0xf0605c1a;
  virtual yla::result_t GetSender(const char16_t* kindFirst, const char16_t* kindLast,
                                  IStatisticObjectSender** out) = 0;

 protected:
  ~ISendChecker() = default;
};

}  // namespace facade
}  // namespace vesk
