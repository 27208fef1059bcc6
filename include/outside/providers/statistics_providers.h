#pragma once
// Optional providers the statistics sender asks its locator for.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"
#include "yla/util/byte_range.h"

namespace vesk {
namespace providers {

struct ISignatureProvider : yla::IObject {
  static constexpr yla::iid_t IID = 0xf9fcadfa;
  // The protected header for the bytes; a negative code means none.
  virtual yla::result_t Sign(const yla::ByteRange* data, yla::vector_t<uint8_t>* header) = 0;

 protected:
  ~ISignatureProvider() = default;
};

struct IExecutionModeProvider : yla::IObject {
  static constexpr yla::iid_t IID = 0x26248558;
  // 0: background work is allowed; anything else: it is not.
  virtual uint32_t GetExecutionMode() = 0;

 protected:
  ~IExecutionModeProvider() = default;
};

struct RequestResultInfo {
  yla::string_t source;
  int32_t result = 0;
  yla::string_t url;
};

struct IRequestsNotification : yla::IObject {
  static constexpr yla::iid_t IID = 0x09f6a0bf;
  virtual yla::result_t OnRequestFinished(const RequestResultInfo* info) = 0;

 protected:
  ~IRequestsNotification() = default;
};

}  // namespace providers
}  // namespace vesk
