#pragma once
// The interface every stub offers to the object table and the ORPC server.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/vector.h"

namespace yla {

struct IStub : IObject {
  static constexpr iid_t IID = 0x7b28a942;
  // Answers one request addressed to the stub's handle. `reply` receives the
  // serialized reply; a failure is sent back as an error reply.
  virtual result_t Invoke(uint16_t methodId, const uint8_t* data, uint32_t size, vector_t<uint8_t>* reply,
                          IObject* callContext) = 0;
  // Always 0.
  virtual result_t Reserved() = 0;

 protected:
  ~IStub() = default;
};

}  // namespace yla
